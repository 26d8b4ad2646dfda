// "Decryptor" in an assembly through the real engine: a probe source feeds
// it, a probe sink takes what it passes on.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ProbedStandIn.h"
#include "bv/MediaFormats.h"
#include "bvtest/TestAssembly.h"

namespace {

// The trace line that the drop tests count, to see how often dropping was announced.
constexpr char kDropLine[] = "Decryption is not available";

// Each search starts one character past the start of the last match, so overlapping matches are
// counted too.
int occurrences(std::string const& text, std::string const& what)
{
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class DecryptorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(BV_OK, assembly.load(standintest::probedProject(
                             {"Decryptor", "CID_CDecryptor", {10}, {10}, 10, 10})));
        ASSERT_EQ(BV_OK, assembly.start());
        source = assembly.probeSource("In");
        sink = assembly.probeSink("Out");
        ASSERT_TRUE(source && sink);
    }

    // Sends one packet and answers how many the sink has now.
    int send(std::uint8_t marker)
    {
        // The packet's first byte is 0x47, the transport stream sync byte. The marker varies the
        // second byte. The sink's count is cumulative, so the value returned is every packet
        // passed since start.
        bvtest::ProbePacket packet;
        packet.data = {0x47, marker, 0x00, 0x10};
        packet.formatId = 0x30041;
        packet.pts = 2700000;
        EXPECT_EQ(BV_OK, source->Send(1, packet));
        return sink->ReceivedCount();
    }

    bvtest::TestAssembly assembly;
    bvtest::MemberRef<bvtest::IProbeSource> source;
    bvtest::MemberRef<bvtest::IProbeSink> sink;
};

TEST_F(DecryptorTest, PassesDataUnchangedWhileOff)
{
    // With Mode never written, the first packet goes through unchanged, and so do its format and
    // pts.
    ASSERT_EQ(1, send(0x21));
    bvtest::ProbePacket const seen = sink->Received()[0];
    EXPECT_EQ((std::vector<std::uint8_t>{0x47, 0x21, 0x00, 0x10}), seen.data);
    EXPECT_EQ(0x30041u, seen.formatId);
    EXPECT_EQ(2700000, seen.pts);
    EXPECT_FALSE(assembly.traced(kDropLine));
}

// Each switch-on drops from the first packet and says so once; a switch-off
// passes data again at once.
TEST_F(DecryptorTest, DropsWhileOnAndSaysSoOncePerSwitchOn)
{
    // passedAfter and dropLinesAfter are totals since start, not counts for the step. Traced
    // through: the first step passes 0 and logs 1 line, switching off passes 2, and switching on
    // again logs a second line with the total still 2.
    struct Step
    {
        int mode;
        int packets;
        int passedAfter;
        int dropLinesAfter;
    } const steps[] = {
        {1, 3, 0, 1},
        {0, 2, 2, 1},
        {1, 2, 2, 2},
        {1, 1, 2, 2},  // writing 1 again is no new switch-on
    };
    int step = 0;
    for (Step const& s : steps) {
        ASSERT_EQ(BV_OK, assembly.putInt("Decryptor", "Mode", s.mode));
        int passed = 0;
        for (int i = 0; i < s.packets; ++i)
            passed = send(static_cast<std::uint8_t>(i));
        EXPECT_EQ(s.passedAfter, passed) << "step " << step;
        EXPECT_EQ(s.dropLinesAfter, occurrences(assembly.traces(), kDropLine)) << "step " << step;
        ++step;
    }
}

// Data is dropped while Mode is 1, but the end-of-stream control packet still reaches the sink.
TEST_F(DecryptorTest, FlagPacketsPassWhileOn)
{
    ASSERT_EQ(BV_OK, assembly.putInt("Decryptor", "Mode", 1));
    ASSERT_EQ(0, send(0x21));
    ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_END_OF_STREAM));
    ASSERT_EQ(1, sink->ReceivedCount());
    EXPECT_EQ(static_cast<std::uint32_t>(BV_SPF_END_OF_STREAM),
              sink->Received()[0].flags & BV_SPF_END_OF_STREAM);
}

// The key can be read back through its property, yet it appears neither in the stored project nor
// in the traces. Finding "Cipher" in the file shows that the store did write the settings.
TEST_F(DecryptorTest, KeyIsReadBackButNeverStored)
{
    ASSERT_EQ(BV_OK, assembly.putText("Decryptor", "AES Key", "00112233445566778899aabbccddeeff"));
    ASSERT_EQ(BV_OK, assembly.putInt("Decryptor", "Cipher", 2));
    EXPECT_EQ("00112233445566778899aabbccddeeff", assembly.textValue("Decryptor", "AES Key"));
    // This writes the project.xml that is read back next.
    ASSERT_EQ(BV_OK, assembly.container()->StoreState(nullptr));
    std::ifstream file(assembly.scratch().path("project.xml"));
    std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("Cipher"));
    EXPECT_EQ(std::string::npos, text.find("AES Key"));
    EXPECT_EQ(std::string::npos, text.find("00112233"));
    EXPECT_EQ(std::string::npos, assembly.traces().find("00112233"));
}

} // namespace
