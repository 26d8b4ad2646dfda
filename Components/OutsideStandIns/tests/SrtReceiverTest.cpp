// "SRT Receiver" fed by ffmpeg over SRT on loopback, as listener and as
// caller, with and without a passphrase. What reaches the sink must be the
// file ffmpeg sent, byte for byte, and the receive counters must have
// moved; a caller with another passphrase is refused and leaves the
// listener to the next one. The rendezvous peer is libsrt's own
// srt-live-transmit (ffmpeg's rendezvous mode binds the address it is to
// meet), across a veth pair of a network namespace of the test's own.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "StreamInputAssembly.h"
#include "bv/MediaFormats.h"
#include "bvtest/Eventually.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"

// libsrt 1.5.1 has known synchronisation faults of its own that
// ThreadSanitizer reports between libsrt's threads: a lock order that can
// deadlock when a listener accepts while its garbage collector closes a
// socket (CUDT::setListenState, the receive queue's connection worker,
// CUDTUnited::garbageCollect), and a connection's mutexes destroyed by the
// collector while the receive queue still locks them (~CUDT against
// sendCtrlAck); later libsrt releases rework both. Reports with libsrt's
// frames are left out; everything of ours stays checked.
extern "C" char const* __tsan_default_suppressions()
{
    return "deadlock:libsrt-gnutls.so\nrace:libsrt-gnutls.so\nmutex:libsrt-gnutls.so\n";
}

namespace {

using standins::kInput;
using standins::kSink;

constexpr char kClass[] = "CID_CSrtReceiver";
constexpr char kPassphrase[] = "a passphrase of the test";

enum Mode { Caller = 0, Listener = 1 };

constexpr char kHost[] = "127.0.0.1";

struct SrtCase
{
    char const* name;
    Mode receiver;
    char const* passphrase;  // the receiver's and ffmpeg's
};

// ffmpeg sending the fixture to the receiver in the mode that meets the
// receiver's: with linger, its close waits until the receiver has
// acknowledged everything.
std::vector<std::string> ffmpegCommand(Mode receiver, unsigned short port, std::string const& passphrase)
{
    std::string url = std::string("srt://") + kHost + ":" + std::to_string(port) +
                      (receiver == Caller ? "?mode=listener" : "?mode=caller") + "&pkt_size=1316&linger=5";
    if (!passphrase.empty())
        url += "&passphrase=" + passphrase;
    return {"ffmpeg", "-nostdin", "-loglevel", "quiet", "-f", "data", "-i", OUTSIDE_STANDINS_FIXTURE,
            "-map", "0", "-c", "copy", "-f", "data", url};
}

// The receiver in an assembly, as the case says, on port.
void loadReceiver(bvtest::TestAssembly& assembly, Mode mode, unsigned short port, std::string const& passphrase)
{
    ASSERT_EQ(BV_OK, assembly.load(standins::inputProject(
                         kClass, {{"Port", std::to_string(port)}, {"Receiver Mode", std::to_string(mode)}})));
    ASSERT_EQ(BV_OK, assembly.putText(kInput, "Server IP", kHost));
    ASSERT_EQ(BV_OK, assembly.putText(kInput, "Passphrase", passphrase));
}

// Waits until the sink holds the fixture's size, then compares.
void expectFixture(bvtest::TestAssembly& assembly, std::string const& name)
{
    std::vector<std::uint8_t> const expected = standins::fixture();
    auto sink = assembly.probeSink(kSink);
    auto received = [&] { return standins::joined(sink->Received()).size(); };
    EXPECT_TRUE(eventually([&] { return received() >= expected.size(); }, 5000));
    auto const packets = sink->Received();
    EXPECT_EQ(expected, standins::joined(packets))
        << name << ": " << packets.size() << " packets\n" << assembly.traces();
    for (auto const& packet : packets)
        EXPECT_EQ(FID_TS_188, packet.formatId);
}

// One reception: the receiver as the case says meets ffmpeg; the sink
// must hold the file whole and the counters must count its packets.
void receiveFromFfmpeg(SrtCase const& c)
{
    ASSERT_FALSE(standins::fixture().empty());
    unsigned short const port = bvtest::freePort(SOCK_DGRAM);
    ASSERT_NE(0, port);
    bvtest::TestAssembly assembly;
    loadReceiver(assembly, c.receiver, port, c.passphrase);
    auto const command = ffmpegCommand(c.receiver, port, c.passphrase);
    std::unique_ptr<bvtest::PeerProcess> peer;
    if (c.receiver == Caller) {
        // The receiver calls a listener that must be there first.
        peer = std::make_unique<bvtest::PeerProcess>(command);
        ASSERT_TRUE(eventually([&] { return bvtest::udpPortBound(port); }));
        ASSERT_EQ(BV_OK, assembly.start());
    } else {
        ASSERT_EQ(BV_OK, assembly.start());
        ASSERT_TRUE(eventually([&] { return bvtest::udpPortBound(port); }));
        peer = std::make_unique<bvtest::PeerProcess>(command);
    }
    ASSERT_TRUE(peer->started());
    EXPECT_EQ(0, peer->wait(20000)) << c.name;
    expectFixture(assembly, c.name);
    // Each message is one SRT packet of at most 1316 bytes.
    auto const messages = static_cast<long long>((standins::fixture().size() + 1315) / 1316);
    EXPECT_TRUE(eventually([&] { return standins::value64(assembly, "Stat: Packets") >= messages; }));
    EXPECT_GT(standins::value64(assembly, "Stat: MTU"), 0);
    EXPECT_GT(standins::value64(assembly, "Stat: Bitrate (kbps)"), 0);
    EXPECT_EQ(BV_OK, assembly.stop());
}

bool ffmpegHasSrt()
{
    return haveProgram("ffmpeg") &&
           runCommand("ffmpeg -hide_banner -protocols 2>/dev/null").find("srt") != std::string::npos;
}

class SrtReceiverFfmpeg : public testing::TestWithParam<SrtCase>
{
protected:
    void SetUp() override
    {
        if (!ffmpegHasSrt())
            GTEST_SKIP() << "ffmpeg with SRT is not installed";
    }
};

std::string caseName(testing::TestParamInfo<SrtCase> const& info)
{
    return info.param.name;
}

TEST_P(SrtReceiverFfmpeg, StreamArrivesByteIdentical)
{
    receiveFromFfmpeg(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, SrtReceiverFfmpeg,
                         testing::Values(SrtCase{"ListenerWithPassphrase", Listener, kPassphrase},
                                         SrtCase{"Listener", Listener, ""},
                                         SrtCase{"CallerWithPassphrase", Caller, kPassphrase},
                                         SrtCase{"Caller", Caller, ""}),
                         caseName);

TEST(SrtReceiverPassphrase, WrongOneIsRefusedAndTheListenerTakesTheNextCaller)
{
    if (!ffmpegHasSrt())
        GTEST_SKIP() << "ffmpeg with SRT is not installed";
    unsigned short const port = bvtest::freePort(SOCK_DGRAM);
    ASSERT_NE(0, port);
    bvtest::TestAssembly assembly;
    loadReceiver(assembly, Listener, port, kPassphrase);
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(eventually([&] { return bvtest::udpPortBound(port); }));
    for (char const* wrong : {"another passphrase", ""}) {
        bvtest::PeerProcess refused(ffmpegCommand(Listener, port, wrong));
        EXPECT_NE(0, refused.wait(20000)) << "'" << wrong << "'";
    }
    EXPECT_EQ(0, assembly.probeSink(kSink)->ReceivedCount());
    bvtest::PeerProcess right(ffmpegCommand(Listener, port, kPassphrase));
    EXPECT_EQ(0, right.wait(20000));
    expectFixture(assembly, "after refusals");
    EXPECT_EQ(BV_OK, assembly.stop());
}

// A passphrase libsrt cannot take leaves the receiver without a socket
// rather than receiving in clear.
TEST(SrtReceiverPassphrase, OneOfTheWrongLengthOpensNothing)
{
    unsigned short const port = bvtest::freePort(SOCK_DGRAM);
    ASSERT_NE(0, port);
    bvtest::TestAssembly assembly;
    loadReceiver(assembly, Listener, port, "too short");
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_TRUE(eventually([&] { return assembly.traced("the passphrase must have 10 to 79 characters"); }));
    EXPECT_FALSE(bvtest::udpPortBound(port));
    EXPECT_EQ(BV_OK, assembly.stop());
}

// The receiver binds the address of the interface item chosen ("veth1
// (10.200.0.2)") and meets srt-live-transmit on 10.200.0.1, both on one
// port. srt-live-transmit sends what it reads from its standard input once
// connected and holds back a last part smaller than its chunk: the stream
// is a whole number of chunks, given after the connection had a second.
TEST(SrtReceiverRendezvous, StreamArrivesByteIdenticalOnTheChosenInterface)
{
    if (!haveProgram("srt-live-transmit"))
        GTEST_SKIP() << "srt-live-transmit is not installed";
    bvtest::NetworkNamespace ns({/*veth=*/true});
    if (!ns.ready())
        GTEST_SKIP() << ns.reason();
    std::vector<std::uint8_t> expected = standins::fixture();
    expected.resize(expected.size() / 1316 * 1316);
    ns.run([&] {
        unsigned short const port = bvtest::freePort(SOCK_DGRAM);
        bvtest::TestAssembly assembly;
        ASSERT_EQ(BV_OK, assembly.load(standins::inputProject(
                             kClass, {{"Port", std::to_string(port)}, {"Receiver Mode", "2"}})));
        ASSERT_EQ(BV_OK, assembly.putText(kInput, "Server IP", "10.200.0.1"));
        int item = 1;
        while (item < 20 && (assembly.putInt(kInput, "Network interface", item) != BV_OK ||
                             assembly.textValue(kInput, "Network interface").rfind("veth1 (", 0) != 0))
            ++item;
        ASSERT_LT(item, 20) << "no item for veth1";
        ASSERT_EQ(BV_OK, assembly.start());
        std::string const p = std::to_string(port);
        std::string const feed = "(sleep 1; head -c " + std::to_string(expected.size()) + " " +
                                 OUTSIDE_STANDINS_FIXTURE + "; sleep 1) | srt-live-transmit -q -a:no " +
                                 "-c:1316 file://con 'srt://10.200.0.2:" + p +
                                 "?mode=rendezvous&adapter=10.200.0.1&port=" + p + "'";
        bvtest::PeerProcess sender({"sh", "-c", feed}, ns.descriptor());
        ASSERT_TRUE(sender.started());
        auto sink = assembly.probeSink(kSink);
        EXPECT_TRUE(eventually([&] { return standins::joined(sink->Received()).size() >= expected.size(); },
                               10000));
        EXPECT_EQ(expected, standins::joined(sink->Received())) << assembly.traces();
        EXPECT_GT(standins::value64(assembly, "Stat: Packets"), 0);
        // Stopped first: a rendezvous peer meets again at once after a
        // connection ends, and its handshakes keep srt-live-transmit's
        // closing socket from going.
        EXPECT_EQ(BV_OK, assembly.stop());
        EXPECT_EQ(0, sender.wait(20000));
    });
}

// The passphrase is read back but never written into the project file.
TEST(SrtReceiverPassphrase, IsNeverStored)
{
    bvtest::TestAssembly assembly;
    loadReceiver(assembly, Listener, 9000, kPassphrase);
    EXPECT_EQ(kPassphrase, assembly.textValue(kInput, "Passphrase"));
    std::string const text = standins::storedProject(assembly);
    EXPECT_NE(std::string::npos, text.find("Receiver Mode"));
    EXPECT_EQ(std::string::npos, text.find("Passphrase"));
    EXPECT_EQ(std::string::npos, text.find(kPassphrase));
}

} // namespace
