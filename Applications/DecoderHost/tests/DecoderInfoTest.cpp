// The rules of the channel information, the LED byte, the port mask, the
// SRT loss and the input bitrate, fed with status values from a table.

#include "DecoderInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "ChannelInfoExpectations.h"

namespace {

// Status parameters by "component/parameter"; a name not in the table
// cannot be read.
class Board
{
public:
    // Uses std::map's operator[], so naming a parameter that is not in the table adds it with
    // value 0 and makes it readable from then on. The returned reference is what lets the tests
    // assign values and apply `+= 1` to a stored figure.
    int32_t& operator()(std::string const& component, std::string const& parameter)
    {
        return m_Values[component + "/" + parameter];
    }
    // Erasing the key makes the reader answer false for it, which the tests use for a parameter
    // the board does not deliver.
    void forget(std::string const& component, std::string const& parameter)
    {
        m_Values.erase(component + "/" + parameter);
    }
    // The callable captures `this`, not a copy of the table, so it sees changes made after it was
    // built and must not outlive the Board. The fixture builds a fresh one on each refresh.
    ParameterRead reader()
    {
        return [this](char const* component, char const* parameter, int32_t* value) {
            // Builds the same "component/parameter" key as operator() and forget, so all three
            // address one entry.
            auto const found = m_Values.find(std::string(component) + "/" + parameter);
            if (found == m_Values.end())
                return false;
            *value = found->second;
            return true;
        };
    }

private:
    // Keyed by "component/parameter"; a copy of the Board copies every value, which lets a test
    // save a baseline and assign it back.
    std::map<std::string, int32_t> m_Values;
};

// The error-correction test tells transports apart only by which of these objects it passes. Their
// text labels its failures through `assembly`.
StreamProtocol const kUdp{0, "Decoder: UDP"};
StreamProtocol const kRtp{1, "Decoder: RTP"};
StreamProtocol const kRtsp{2, "Decoder: RTSP"};
StreamProtocol const kZixi{3, "Decoder: Zixi"};
StreamProtocol const kSrt{6, "Decoder: SRT"};
StreamProtocol const kDvbAsi{-1, "Decoder: DVB-ASI"};

// A board decoding 1080i50 AVC 4:2:0 at 8 Mbit/s with 120 ms latency.
class DeviceRefreshTest : public testing::Test
{
protected:
    // Sets the Device parameters before clearing the record, so every test starts from a cleared
    // record and a board whose first refresh differs from it. Height 540 with Scan Type 1 is
    // expected to come out as 1080.
    DeviceRefreshTest()
    {
        for (auto const& [name, value] : std::map<std::string, int32_t>{
                 {"Dec: No Stream", 0}, {"Dec: Ancillary Data", 0}, {"Dec: Error", 0},
                 {"Dec: Format", 0x10300}, {"Dec: Bitrate", 8000}, {"Dec: Chroma Format", 2},
                 {"Dec: Frame Rate", 3}, {"Dec: Scan Type", 1}, {"Dec: Width", 1920},
                 {"Dec: Height", 540}, {"Dec: Latency Info (ms)", 120}, {"Audio: Format", 1}})
            m_Board("Device", name) = value;
        // Caption mode 0 and time code mode 0, the same as m_CaptionMode and m_TimeCodeMode below.
        ClearChannelInfo(m_Info, m_Last, 0, 0);
    }
    // Returns whether the refresh found a change worth pushing. It writes the play state into
    // m_PlayState and the values into m_Info, and uses m_Last to tell what changed.
    bool refresh(StreamProtocol const* protocol = &kUdp)
    {
        return RefreshFromDevice(m_Info, m_Last, m_PlayState, m_Board.reader(), protocol,
                                 m_CaptionMode, m_TimeCodeMode);
    }

    Board m_Board;
    channel_info_t m_Info;
    DecoderInfo m_Last;
    // Starts at 1, so a first refresh that reports 0 shows the value was written rather than left
    // alone.
    int32_t m_PlayState = 1;
    int32_t m_CaptionMode = 0;
    int32_t m_TimeCodeMode = 0;
};

TEST_F(DeviceRefreshTest, InterlacedStreamReportsTheFrameHeightAndItsFormat)
{
    EXPECT_TRUE(refresh());
    EXPECT_EQ(m_Info.videoCodec, 1);
    EXPECT_EQ(m_Info.videoChromaSampling, 2);
    EXPECT_EQ(m_Info.videoWidth, 1920);
    // 540 lines with Scan Type 1 come out doubled to 1080, and m_Last.lastHeight keeps the doubled
    // value.
    EXPECT_EQ(m_Info.videoHeight, 1080);
    // The board's Scan Type 1 reads as 2 in the record; further down, 0 reads as 1.
    EXPECT_EQ(m_Info.videoScanType, 2);
    EXPECT_EQ(m_Info.videoFramerate, 3);
    EXPECT_FLOAT_EQ(m_Info.videoInputBitrate, 8.0f);
    EXPECT_STREQ(m_Info.endToEndLatency, "120 ms");
    // Error 0 and No Stream 0 give play state 0.
    EXPECT_EQ(m_PlayState, 0);
    EXPECT_EQ(m_Last.lastHeight, 1080);

    // The same values again: nothing to push, and the height is not doubled twice.
    EXPECT_FALSE(refresh());
    EXPECT_EQ(m_Info.videoHeight, 1080);
    // A height the board does not deliver keeps the frame height.
    m_Board.forget("Device", "Dec: Height");
    // No push either: a height that cannot be read is not treated as a change, and the stored 1080
    // stays.
    EXPECT_FALSE(refresh());
    EXPECT_EQ(m_Info.videoHeight, 1080);

    // Progressive 1280x720: the height is taken as it is, and the change of format pushes.
    m_Board("Device", "Dec: Scan Type") = 0;
    m_Board("Device", "Dec: Height") = 720;
    m_Board("Device", "Dec: Width") = 1280;
    EXPECT_TRUE(refresh());
    EXPECT_EQ(m_Info.videoHeight, 720);
    EXPECT_EQ(m_Info.videoScanType, 1);
}

TEST_F(DeviceRefreshTest, EachWatchedValueAloneQueuesAPush)
{
    struct Case
    {
        char const* parameter;
        int32_t value;
    } const cases[] = {
        {"Dec: Format", 0x10302}, {"Dec: Width", 1280},  {"Dec: Height", 720},
        {"Dec: Scan Type", 0},    {"Dec: Error", 1},     {"Dec: No Stream", 1},
    };
    // Copying the Board copies its map, so assigning baseline back undoes each case's change
    // completely.
    Board const baseline = m_Board;
    for (Case const& change : cases) {
        // Each case starts from a cleared record and play state 1. The first refresh must push and
        // the second must not, so the third push can come only from the one changed value.
        ClearChannelInfo(m_Info, m_Last, 0, 0);
        m_PlayState = 1;
        m_Board = baseline;
        ASSERT_TRUE(refresh());
        ASSERT_FALSE(refresh());
        m_Board("Device", change.parameter) = change.value;
        EXPECT_TRUE(refresh()) << change.parameter;
    }
    m_Board = baseline;
    ASSERT_TRUE(refresh());
    // Values outside the watched ones change the record without a push.
    ASSERT_FALSE(refresh());
    // Bitrate 9000 reads as 9.0 below, as 8000 read as 8.0 before: the record carries the board's
    // figure divided by 1000.
    m_Board("Device", "Dec: Bitrate") = 9000;
    m_Board("Device", "Dec: Frame Rate") = 6;
    m_Board("Device", "Dec: Latency Info (ms)") = 80;
    EXPECT_FALSE(refresh());
    EXPECT_FLOAT_EQ(m_Info.videoInputBitrate, 9.0f);
    EXPECT_EQ(m_Info.videoFramerate, 6);
    EXPECT_STREQ(m_Info.endToEndLatency, "80 ms");
}

TEST_F(DeviceRefreshTest, PlayStateComesFromErrorThenNoStream)
{
    struct Case
    {
        // Error 1 gives 2 whatever No Stream is, and No Stream 1 with error 0 gives 1. The -1 row
        // shows that value counts as neither.
        int32_t error, noStream, playState;
    } const cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}, {-1, -1, 0}};
    for (Case const& c : cases) {
        m_Board("Device", "Dec: Error") = c.error;
        m_Board("Device", "Dec: No Stream") = c.noStream;
        // The push flag is not checked. Rows run on without clearing, so each refresh starts from
        // the state the previous row left.
        refresh();
        EXPECT_EQ(m_PlayState, c.playState) << c.error << " " << c.noStream;
    }
}

TEST_F(DeviceRefreshTest, LatencyTurnsNotAvailableOnlyAtTheThirdMissInARow)
{
    refresh();
    // -1 is the first miss; the text keeps the last value read.
    m_Board("Device", "Dec: Latency Info (ms)") = -1;
    refresh();
    EXPECT_STREQ(m_Info.endToEndLatency, "120 ms");
    // A parameter the board does not deliver counts as a miss too.
    m_Board.forget("Device", "Dec: Latency Info (ms)");
    refresh();
    EXPECT_STREQ(m_Info.endToEndLatency, "120 ms");
    // Third miss in a row: only now does the text turn to N/A.
    refresh();
    EXPECT_STREQ(m_Info.endToEndLatency, "N/A");

    // A value in between starts the count again.
    m_Board("Device", "Dec: Latency Info (ms)") = 0;
    // 0 is a real latency, shown as "0 ms", and it sets the miss count back to zero.
    refresh();
    EXPECT_STREQ(m_Info.endToEndLatency, "0 ms");
    m_Board("Device", "Dec: Latency Info (ms)") = -1;
    // Two misses after the reset stay below the limit of three.
    refresh();
    refresh();
    EXPECT_STREQ(m_Info.endToEndLatency, "0 ms");
    m_Board("Device", "Dec: Latency Info (ms)") = 95;
    // Good values never count as misses, so three refreshes in a row keep showing 95 ms.
    refresh();
    refresh();
    refresh();
    EXPECT_STREQ(m_Info.endToEndLatency, "95 ms");
}

TEST_F(DeviceRefreshTest, ErrorCorrectionAndEncryptionFollowTheTransport)
{
    struct Case
    {
        StreamProtocol const* protocol;
        int32_t fecComing;   // -2: the parameter cannot be read
        int32_t decryption;  // -2: the parameter cannot be read
        char const* errorCorrection;
        char const* encryption;
    } const cases[] = {
        {&kRtp, 1, 0, "Yes", "No"},     {&kRtp, 0, 0, "No", "No"},
        {&kRtp, -2, 1, "No", "Yes"},    {&kZixi, 0, 2, "Yes", "No"},
        {&kSrt, -2, -2, "Yes", "No"},   {&kUdp, 1, 1, "No", "Yes"},
        {&kRtsp, 1, 0, "No", "No"},     {&kDvbAsi, 1, 0, "No", "No"},
        {nullptr, 1, 1, "No", "No"},
    };
    // On RTP, error correction follows FEC is coming and encryption follows Decryptor Mode 1. Zixi
    // and SRT report error correction whatever FEC reads. UDP reports encryption for mode 1 but no
    // error correction for FEC 1. RTSP and DVB-ASI with mode 0 report neither, and no protocol
    // reports neither even with mode 1.
    for (Case const& c : cases) {
        // Each row runs once with a decodable format and once with -1, so the same transport
        // values must be ignored without video.
        for (int32_t const format : {0x10300, -1}) {
            m_Board("Device", "Dec: Format") = format;
            // Both parameters are removed first, so a value from the previous row cannot leak into
            // a row that marks it unreadable.
            m_Board.forget("RTP Client", "FEC is coming");
            m_Board.forget("Decryptor", "Mode");
            if (c.fecComing != -2)
                m_Board("RTP Client", "FEC is coming") = c.fecComing;
            if (c.decryption != -2)
                m_Board("Decryptor", "Mode") = c.decryption;
            refresh(c.protocol);
            std::string const where = std::string(c.protocol ? c.protocol->assembly : "none") +
                (format < 0 ? ", no video" : "");
            // Without decoded video nothing is claimed about the transport.
            EXPECT_STREQ(m_Info.errorCorrection, format < 0 ? "No" : c.errorCorrection) << where;
            EXPECT_STREQ(m_Info.encryption, format < 0 ? "No" : c.encryption) << where;
        }
    }
}

TEST_F(DeviceRefreshTest, CaptionAndTimeCodeTextsFollowModesAndAncillaryData)
{
    struct Case
    {
        // Caption mode 0 or -1 reads Off; modes 1 and 2 read Yes with ancillary data 1 and No with
        // 0. Time code modes 3 and 4 follow ancillary data the same way, mode 2 reads Yes without
        // it, and modes 0, 1 and 5 read Off.
        int32_t captionMode, timeCodeMode, ancillary;
        char const* cc;
        char const* vitc;
    } const cases[] = {
        {0, 0, 1, "Off", "Off"}, {1, 3, 1, "Yes", "Yes"}, {2, 4, 0, "No", "No"},
        {1, 2, 0, "No", "Yes"},  {2, 1, 1, "Yes", "Off"}, {-1, 5, 1, "Off", "Off"},
    };
    for (Case const& c : cases) {
        m_CaptionMode = c.captionMode;
        m_TimeCodeMode = c.timeCodeMode;
        m_Board("Device", "Dec: Ancillary Data") = c.ancillary;
        // The modes are passed on each refresh, so changing the fixture fields is enough. The push
        // flag is not checked here.
        refresh();
        EXPECT_STREQ(m_Info.cc, c.cc) << c.captionMode << " " << c.ancillary;
        EXPECT_STREQ(m_Info.vitc, c.vitc) << c.timeCodeMode << " " << c.ancillary;
    }
}

TEST_F(DeviceRefreshTest, BoardAc3TakesTheAudioUntilTheAudioDecoderSpeaks)
{
    // A second Board stands in for the audio decoder; its parameters are looked up under the
    // component name passed with its reader.
    Board decoder;
    decoder("MPA Decoder", "Dec: Format") = 0x20102;
    decoder("MPA Decoder", "Dec: Sample Rate") = 48000;
    decoder("MPA Decoder", "Dec: Channels") = 2;
    decoder("MPA Decoder", "Dec: Bitrate") = 192;
    // Format 0x20102 reads as audio codec 3. The identical second call finds nothing new.
    EXPECT_TRUE(RefreshFromAudioDecoder(m_Info, m_Last, decoder.reader(), "MPA Decoder"));
    EXPECT_EQ(m_Info.audioCodec, 3);
    EXPECT_FALSE(RefreshFromAudioDecoder(m_Info, m_Last, decoder.reader(), "MPA Decoder"));

    ASSERT_TRUE(refresh());
    ASSERT_FALSE(refresh());
    // With Audio: Format 2, codec, bitrate, sample rate and channels all come from the board's
    // Audio: parameters in place of the decoder's.
    m_Board("Device", "Audio: Format") = 2;
    m_Board("Device", "Audio: Bitrate") = 384;
    m_Board("Device", "Audio: Sample Rate") = 48000;
    m_Board("Device", "Audio: Channels") = 6;
    EXPECT_TRUE(refresh());
    EXPECT_EQ(m_Info.audioCodec, kBoardAc3AudioCodec);
    EXPECT_EQ(m_Info.audioInputBitrate, 384);
    EXPECT_EQ(m_Info.audioSamplingFrequency, 48000);
    EXPECT_EQ(m_Info.audioChannels, 6);
    EXPECT_FALSE(refresh());
    // While the board's format holds, a change of its channel count alone pushes.
    m_Board("Device", "Audio: Channels") = 2;
    EXPECT_TRUE(refresh());
    EXPECT_EQ(m_Info.audioChannels, 2);

    // The audio decoder's next event puts its own format back.
    EXPECT_TRUE(RefreshFromAudioDecoder(m_Info, m_Last, decoder.reader(), "MPA Decoder"));
    EXPECT_EQ(m_Info.audioCodec, 3);
    EXPECT_EQ(m_Info.audioInputBitrate, 192);
}

TEST(AudioDecoderRefreshTest, AnyChangedFigurePushesAndUnknownFormatsReadAsZero)
{
    channel_info_t info;
    DecoderInfo last;
    ClearChannelInfo(info, last, 0, 0);
    Board decoder;
    // Nothing readable: all presets, an unknown codec, which is news.
    EXPECT_TRUE(RefreshFromAudioDecoder(info, last, decoder.reader(), "AAC Decoder"));
    EXPECT_EQ(info.audioCodec, 0);
    // An unreadable sample rate keeps the preset -1, while an unreadable format gives codec 0.
    EXPECT_EQ(info.audioSamplingFrequency, -1);
    EXPECT_FALSE(RefreshFromAudioDecoder(info, last, decoder.reader(), "AAC Decoder"));

    decoder("AAC Decoder", "Dec: Format") = 0x20300;
    decoder("AAC Decoder", "Dec: Sample Rate") = 44100;
    decoder("AAC Decoder", "Dec: Channels") = 2;
    decoder("AAC Decoder", "Dec: Bitrate") = 128;
    EXPECT_TRUE(RefreshFromAudioDecoder(info, last, decoder.reader(), "AAC Decoder"));
    EXPECT_EQ(info.audioCodec, 5);
    // Each figure is raised by one in turn and stays raised, so each step changes exactly one
    // value against the last push.
    for (char const* figure : {"Dec: Sample Rate", "Dec: Channels", "Dec: Bitrate"}) {
        decoder("AAC Decoder", figure) += 1;
        EXPECT_TRUE(RefreshFromAudioDecoder(info, last, decoder.reader(), "AAC Decoder"))
            << figure;
        EXPECT_FALSE(RefreshFromAudioDecoder(info, last, decoder.reader(), "AAC Decoder"))
            << figure;
    }
}

TEST(ChannelInfoResetTest, ClearsNumbersAndTakesCaptionTextsFromTheModes)
{
    struct Case
    {
        int32_t captionMode, timeCodeMode;
        char const* cc;
        char const* vitc;
    } const cases[] = {{0, 0, "Off", "Off"}, {1, 3, "No", "No"}, {2, 4, "No", "No"},
                       {0, 2, "Off", "Yes"}, {3, 1, "Off", "Off"}};
    for (Case const& c : cases) {
        channel_info_t info;
        // Every byte is set to 0x5A first, so ExpectResetRecord can pass only for fields
        // ClearChannelInfo writes.
        std::memset(&info, 0x5A, sizeof info);
        // Every initialized field is nonzero, so each zero checked below was written by the reset.
        DecoderInfo last{7, 8, 9, 10, 11, 2};
        // At reset, caption modes 0 and 3 give Off and 1 and 2 give No. Time code mode 2 gives
        // Yes, 3 and 4 give No, and 0 and 1 give Off.
        ClearChannelInfo(info, last, c.captionMode, c.timeCodeMode);
        decoderhosttest::ExpectResetRecord(info, c.cc, c.vitc);
        EXPECT_EQ(last.lastVideoCodec, 0);
        EXPECT_EQ(last.lastHeight, 0);
        EXPECT_EQ(last.lastAudioCodec, 0);
        EXPECT_EQ(last.latencyMisses, 0u);
    }
}

TEST(StatusBitsTest, LedByteHasPowerOnAndNoBlinkingHd)
{
    struct Case
    {
        // 0x40 is in every row, and out-of-range values (-1, 3) add nothing to it. Error 1 adds
        // 0x01; (2, 1, 1) gives 0x56, which is 0x40 plus 0x16; (0, 2, 2) adds 0x08.
        int32_t error, decode, hd;
        uint8_t byte;
    } const cases[] = {{0, 0, 0, 0x40}, {1, 0, 0, 0x41}, {2, 1, 1, 0x56}, {0, 2, 2, 0x48},
                       {-1, -1, -1, 0x40}, {3, 3, 3, 0x40}};
    for (Case const& c : cases)
        EXPECT_EQ(LedByte(c.error, c.decode, c.hd), c.byte) << c.error << c.decode << c.hd;
}

TEST(StatusBitsTest, PortMaskHasOneBitPerOutputAndTwoForDvbAsi)
{
    struct Case
    {
        // Each enabled output adds one of the low four bits on top of 0x40: HD-SDI 0x01, SD-SDI
        // 0x02, HDMI 0x04, composite 0x08. DVB-ASI no-stream 0 adds 0x30, while 1 and -1 add
        // nothing. Everything on with a stream gives 0x40 | 0x0F | 0x30 = 0x7F.
        int32_t hdSdi, sdSdi, hdmi, composite, dvbNoStream;
        uint32_t mask;
    } const cases[] = {
        {1, 1, 1, 1, 0, 0x7F},  {0, 0, 0, 0, -1, 0x40}, {0, 0, 0, 0, 1, 0x40},
        {1, 0, 0, 0, 1, 0x41},  {0, 1, 0, 0, 1, 0x42},  {0, 0, 1, 0, 1, 0x44},
        {0, 0, 0, 1, 1, 0x48},  {0, 0, 0, 0, 0, 0x70},  {-1, -1, -1, -1, -1, 0x40},
    };
    for (Case const& c : cases)
        EXPECT_EQ(PortMask(c.hdSdi, c.sdSdi, c.hdmi, c.composite, c.dvbNoStream), c.mask)
            << c.hdSdi << c.sdSdi << c.hdmi << c.composite << c.dvbNoStream;
}

TEST(StatusBitsTest, SrtPacketLossIsTruncatedPercent)
{
    struct Case
    {
        // Truncation, not rounding: 999 of 1000 is 99.9 and gives 99. A total of 0 gives 0
        // whatever was lost. The last row uses counts above 32 bits: 2^40 of 2^41 is 50.
        uint64_t lost, total;
        int32_t percent;
    } const cases[] = {{3, 1000, 0}, {30, 1000, 3}, {999, 1000, 99}, {1000, 1000, 100},
                       {0, 0, 0},    {5, 0, 0},     {1ull << 40, 1ull << 41, 50}};
    for (Case const& c : cases)
        EXPECT_EQ(SrtPacketLoss(c.lost, c.total), c.percent) << c.lost << "/" << c.total;
}

// Counter samples at given times after a start second; each row is one
// request and its answer.
TEST(ReceiveRateTest, WindowOfATenthToOneSecondBehindTheBase)
{
    struct Step
    {
        // A byte counter, with the rate in Mbit/s: 625,000 bytes in 0.5 s are 5,000,000 bits, or
        // 10 Mbit/s.
        uint64_t count;
        long milliseconds;
        float rate;
        char const* what;
    } const steps[] = {
        {1000000, 0, 0.0f, "first sample is the base"},
        {1010000, 50, 0.0f, "too soon after the base: the stored rate"},
        {1625000, 500, 10.0f, "10 Mbit/s over half a second"},
        {1750000, 600, 10.0f, "still measured from the first base"},
        {2500000, 1200, 10.0f, "over a second: the new base"},
        {2510000, 1250, 10.0f, "too soon after the new base"},
        {2500000, 1900, 10.0f, "counter standing within a second"},
        {2500000, 3300, 0.0f, "counter standing longer: no input"},
        {2500000, 3400, 0.0f, "the zero is stored"},
        {5000000, 4300, 20.0f, "counting again from the new base"},
    };
    // The base moves only after a second. At 600 ms the 750,000 bytes since 0 ms still give 10. At
    // 1200 ms, 1,500,000 bytes over 1.2 s give 10, and 1200 ms becomes the base. A counter
    // standing for 2.1 s gives 0 and makes 3300 ms the base, so the 2,500,000 bytes counted by
    // 4300 ms are 20 Mbit/s over one second.
    ReceiveCounter state;
    for (Step const& step : steps) {
        // Whole seconds from 100 s plus the remainder in nanoseconds: 1250 ms gives {101,
        // 250000000}.
        timespec const now{100 + step.milliseconds / 1000, (step.milliseconds % 1000) * 1000000};
        EXPECT_NEAR(NextReceiveRate(state, step.count, now), step.rate, 0.001) << step.what;
    }
}

}  // namespace
