// Captions carried through the caption packets come out of ffmpeg's
// CEA-608 decoder as the text that went in: the packets, read back by the
// test-tree reader, are written as a MacCaption file (one ANC packet per
// frame: DID, SDID, DC and the CDP), which ffmpeg turns into SubRip.

#include <gtest/gtest.h>

#include <bvtest/TempDirectory.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CaptionText.h"
#include "Rdd11Reader.h"
#include "SeiAncPackets.h"

namespace {

using Pair = std::pair<uint8_t, uint8_t>;

// CEA-608 bytes carry odd parity in bit 7.
uint8_t OddParity(uint8_t b)
{
    b &= 0x7F;
    uint32_t ones = 0;
    for (uint8_t v = b; v; v >>= 1)
        ones += v & 1;
    return ones % 2 ? b : uint8_t(b | 0x80);
}

// Channel 1 control codes, each sent twice as encoders do.
const Pair kResumeCaptionLoading = {0x14, 0x20};
const Pair kRow15 = {0x14, 0x60};
const Pair kEndOfCaption = {0x14, 0x2F};
const Pair kEraseDisplayedMemory = {0x14, 0x2C};
const Pair kNull = {0x00, 0x00};

void Control(std::vector<Pair>& pairs, Pair code)
{
    pairs.push_back(code);
    pairs.push_back(code);
}

// A pop-on caption: loaded off screen, shown at its end-of-caption code.
void PopOn(std::vector<Pair>& pairs, const std::string& text)
{
    Control(pairs, kResumeCaptionLoading);
    Control(pairs, kRow15);
    for (size_t i = 0; i < text.size(); i += 2)
        pairs.push_back({uint8_t(text[i]), uint8_t(i + 1 < text.size() ? text[i + 1] : 0)});
    Control(pairs, kEndOfCaption);
    pairs.insert(pairs.end(), 15, kNull);
}

// One access unit's captions: the field 1 pair, then an unused field 2 slot.
CCcDataInfo FrameCaptions(Pair pair)
{
    CCcDataInfo cc{};
    cc.cc_count = 2;
    const uint8_t first[3] = {0x04, OddParity(pair.first), OddParity(pair.second)};
    const uint8_t second[3] = {0x01, 0x80, 0x80};
    std::copy(first, first + 3, cc.cc_data[0]);
    std::copy(second, second + 3, cc.cc_data[1]);
    return cc;
}

TEST(CaptionDecode, FfmpegReadsTheCaptionPacketsBackToTheSourceText)
{
    const std::vector<std::string> source = {"HELLO WORLD", "CAPTIONS, 2 OF 2."};
    std::vector<Pair> pairs;
    for (const std::string& text : source)
        PopOn(pairs, text);
    Control(pairs, kEraseDisplayedMemory);
    pairs.insert(pairs.end(), 5, kNull);

    SeiAncSettings settings{};
    settings.captions = {9, 1};
    settings.afd = settings.vitc = settings.timeStamp = {0, kAncSpaceOff};
    auto state = std::make_unique<SeiStreamState>();
    state->frameRate = 30;
    state->fractionalRate = 1;
    state->parameterSetSeen = 1;

    std::vector<rdd11test::AncPacket> packets;
    for (uint32_t frame = 0; frame < pairs.size(); ++frame) {
        AncItems items{};
        items.cc = FrameCaptions(pairs[frame]);
        std::vector<uint8_t> room(512);
        uint32_t position = 0;
        CBitBuffer writer;
        writer.Init(room.data(), uint32_t(room.size()), &position);
        ASSERT_EQ(WriteSeiAncStructure(writer, settings, items, SeiCodec::H264, *state), 1u);
        const rdd11test::Rdd11Structure s = rdd11test::ReadRdd11(room.data(), position);
        ASSERT_TRUE(s.errors.empty()) << s.errors.front();
        packets.push_back(s.spaces.at(0).packets.at(0));
    }

    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    const std::string file = dir.write("captions.mcc", captiontest::MccOf(packets));
    int status = -1;
    const std::string srt = captiontest::FfmpegSubRip(file, &status);
    ASSERT_EQ(status, 0) << srt;
    EXPECT_EQ(captiontest::SubRipTexts(srt), source) << srt;
}

}  // namespace
