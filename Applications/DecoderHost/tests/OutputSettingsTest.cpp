// Output, audio, decoder, ancillary and talkback settings of the
// application, with the real engine, the sample projects and the simulated
// board, driven by the scripted peer: what a record writes, what the GET
// reads back, which changes restart decoding and which are refused.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "DecoderHostFixture.h"
#include "Rdd11Reader.h"
#include "StreamRecordBuilder.h"
#include "bv/EngineEvents.h"
#include "bvtest/EventLog.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "sysmng/SysMngDecoderRecords.h"

namespace {

using namespace decoderhosttest;

using Parameters = std::map<std::string, int32_t>;

// Copies a record's storage into a byte vector, so records compare and print byte for byte, and
// refusal cases can lengthen or shorten one with `cut`.
template <class Record>
std::vector<uint8_t> Bytes(Record const& record)
{
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// What the service sends after a factory reset, near enough.
video_out_params_t Video()
{
    // Value-initialized, so every field not set below is 0, for example isPrimarySdi2,
    // isSecondarySdi2 and isComposite.
    video_out_params_t r{};
    r.outputResolution = 6;  // 720p50
    r.isPrimarySdi1 = 1;
    r.isHdmi = 1;
    r.hdmiMode = 0;           // "HDMI YUV", the one mode the board drives its outputs in
    r.outputResolution2 = 1;  // PAL
    r.displayFormat = 0;      // "Box"
    // The video test expects HD Aspect Ratio 1 and SD Aspect Ratio 0 on the board from these two
    // fields.
    r.aspectRatio = 1;
    r.displayFormat2 = 0;
    r.aspectRatio2 = 0;
    return r;
}

// Every field other than the three latency figures stays 0: clock source, error concealment,
// banner and stop picture.
decoder_params_t Decoder(int32_t bufferMode, int32_t buffer, int32_t endToEnd)
{
    decoder_params_t r{};
    r.bufferMode = bufferMode;
    r.decoderBuffer = buffer;
    r.endToEndLatency = endToEnd;
    return r;
}

ancdata_params_t Anc(int32_t captions, int32_t timeCode, int32_t afd)
{
    ancdata_params_t r{};
    r.closedCaptioning = captions;
    r.timecode = timeCode;
    r.afd = afd;
    // Fixed AFD value and automatic lines, with each line at -1. The ancillary test expects
    // automatic lines to read back as 0.
    r.afdValue = 8;
    r.lineInsertionAuto = 1;
    r.lineInsertionVitc = -1;
    r.lineInsertionCea708608 = -1;
    r.lineInsertionAfd = -1;
    return r;
}

talkback_params_t Talkback(int32_t option, int32_t port)
{
    talkback_params_t r{};
    r.talkbackOption = option;
    r.serverPort = port;
    // Microphone level, type and mute are 1 and both gains are nonzero, so the talkback test can
    // see them reach the Audio Capture and Audio Render parameters.
    r.talkbackMicrophoneLevel = 1;
    r.talkbackMicrophoneType = 1;
    r.isTalkbackMicrophoneMute = 1;
    r.talkbackMicrophoneGain = 10;
    r.talkbackSpeakerGain = -20;  // below the speaker's 6 dB offset: a negative volume
    return r;
}

// A restart of the Decode branch logs exactly these two events, stopped before running.
// decodeRestarts is compared against one of these two vectors.
std::vector<unsigned int> const kRestart = {BV_EVENT_BRANCH_STOPPED, BV_EVENT_BRANCH_RUNNING};
std::vector<unsigned int> const kNoRestart = {};

class OutputSettingsTest : public DecoderHostTest
{
protected:
    void SetUp() override
    {
        DecoderHostTest::SetUp();
        // Returns before start() when the base fixture has already failed fatally, so start runs
        // only on a host that was set up.
        if (HasFatalFailure())
            return;
        start();
        if (HasFatalFailure())
            return;
        // One event log each for the decoder and talkback containers; the tests read and clear
        // them step by step.
        subscribe(m_Host->DecoderContainer(), &m_DecoderEvents);
        subscribe(m_Host->TalkbackContainer(), &m_TalkbackEvents);
    }
    // The stops and starts of the decoder's "Decode" branch since the last
    // look, once the handlers before have finished.
    std::vector<unsigned int> decodeRestarts()
    {
        // Waiting first makes sure the events of the request just answered are in the log.
        // Clearing afterwards means the next call sees only newer ones.
        waitForHandlers();
        // Only events whose text is Decode, so Scanner and other branches don't count as restarts.
        std::vector<unsigned int> const seen = m_DecoderEvents.withText("Decode");
        m_DecoderEvents.clear();
        return seen;
    }

    template <class Record>
    std::string set(uint32_t code, Record const& record)
    {
        // Sends the record at its full size. The answer is "" when accepted and "[DEC] : " plus a
        // message when refused, as the refusal test compares.
        return request(code, &record, sizeof record);
    }
    // A SET, and once its writes are done the parameters of a member.
    template <class Record>
    Parameters setAndRead(uint32_t code, Record const& record, char const* member,
                          Parameters expected)
    {
        EXPECT_EQ(set(code, record), "");
        waitForHandlers();
        // Keeps the names of `expected` and replaces each value with what the member holds. A
        // failing comparison of the two maps then lists every parameter that differs.
        for (auto& [name, value] : expected)
            value = integer(member, name.c_str());
        return expected;
    }

    int32_t integer(char const* component, char const* parameter)
    {
        // -12345 stays when the read fails; the EXPECT_TRUE reports the failure and the caller's
        // comparison shows the value.
        int32_t value = -12345;
        EXPECT_TRUE(m_Host->GetComponentParameter(CMetaString(component), CMetaString(parameter),
                                                  &value))
            << component << " / " << parameter;
        return value;
    }
    std::string text(char const* component, char const* parameter)
    {
        CMetaString value;
        EXPECT_TRUE(m_Host->GetComponentParameterText(CMetaString(component),
                                                      CMetaString(parameter), value))
            << component << " / " << parameter;
        // A null text reads as an empty string, which is what the decoder test expects when no
        // banner is set.
        return value.charArray() ? value.charArray() : "";
    }
    int32_t talkbackParameter(char const* component, char const* parameter)
    {
        // The read's result is not checked, so a failed read returns -12345 and fails the talkback
        // test's comparisons instead.
        int value = -12345;
        m_Host->TalkbackContainer()->get_ComponentParameter(CMetaString(component),
                                                            CMetaString(parameter), &value);
        return value;
    }
    int branch(IAssemblyContainer* container, char const* name)
    {
        // 0 if the container does not set it. In these tests 2 is a running branch and 1 a stopped
        // one.
        int state = 0;
        container->get_BranchState(CMetaString(name), &state);
        return state;
    }

    // Feeds a transport stream file into the board's DVB-ASI input at about
    // its own rate (the board keeps ancillary data and audio only for
    // pictures it has decoded) until `done` holds; answers whether it did.
    bool feedUntil(std::string const& file, std::function<bool()> const& done)
    {
        // Reads the whole file into memory; a missing or short file fails the size check below.
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> const stream{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
        EXPECT_GT(stream.size(), 188u * 100) << file;
        // 40 transport packets of 188 bytes: 7520 bytes per 38 ms is about 1.6 Mbit/s.
        constexpr size_t kChunk = 188 * 40;
        // `done` is checked before each chunk, so feeding stops as soon as the wanted state is
        // seen.
        for (size_t at = 0; at < stream.size() && !done(); at += kChunk) {
            m_Board.fpga().feedDvbAsi(std::vector<uint8_t>(
                stream.begin() + at, stream.begin() + std::min(stream.size(), at + kChunk)));
            std::this_thread::sleep_for(std::chrono::milliseconds(38));
        }
        // Once the file is used up, `done` is polled every 50 ms for up to ten more seconds.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    }

    // A stream set and its channel started: the "Decode" branch runs.
    void play(stream_params_t const& stream = Stream(0, "239.10.0.9", 5000, 12))
    {
        ASSERT_EQ(set(CMD_STREAM_SET, stream), "");
        ASSERT_EQ(request(CMD_CHANNEL_START), "");
        waitForHandlers();
        // The Decode branch must be running (2) before the test goes on. Its start events are then
        // cleared, so later checks see only what the test itself causes.
        ASSERT_EQ(branch(m_Host->DecoderContainer(), "Decode"), 2);
        m_DecoderEvents.clear();
    }

    EventLog m_DecoderEvents;
    EventLog m_TalkbackEvents;
};

// Video output -----------------------------------------------------------

TEST_F(OutputSettingsTest, VideoRecordsReachTheBoardAndReadBack)
{
    struct Step
    {
        char const* what;
        std::function<void(video_out_params_t&)> change;
        // Device parameters expected after the SET, as read back by setAndRead.
        Parameters device;
        std::function<void(video_out_params_t&)> readBack;  // the GET where it differs
    };
    // The Device values from the factory record Video(). outputResolution 6 reads as HD Output
    // Mode 5, PAL as SD Output Mode 0, and hdmiMode 0 as HDMI Mode 1.
    Parameters const outputs = {{"HD Output Mode", 5}, {"SD Output Mode", 0},
                                {"HDMI Mode", 1},      {"HD Aspect Ratio", 1},
                                {"SD Aspect Ratio", 0}, {"HD Scaler Mode", 1},
                                {"SD Scaler Mode", 1}, {"HD-SDI Output", 1},
                                {"SD-SDI Output", 0},  {"HDMI Output", 1},
                                {"Composite Output", 0}, {"SD-SDI Repeats HD-SDI", 0}};
    // Overlays a step's changes on the factory values, so each step lists only the parameters that
    // differ from them.
    auto with = [&outputs](Parameters changes) {
        Parameters all = outputs;
        for (auto const& [name, value] : changes)
            all[name] = value;
        return all;
    };
    // The board keeps what earlier steps left wherever a record doesn't overwrite it. With SDI 2
    // off, SD-SDI Repeats HD-SDI stays 1 from the step before. Scaler mode 3 leaves the crop (2)
    // of the previous step, while the GET reports 1.
    Step const steps[] = {
        {"factory settings", nullptr, outputs, nullptr},
        {"1080i50, fit, NTSC, SDI 2 repeating HD",
         [](video_out_params_t& r) {
             r.outputResolution = 9;
             r.displayFormat = 2;
             r.outputResolution2 = 2;
             r.isPrimarySdi2 = 1;
         },
         with({{"HD Output Mode", 13}, {"HD Scaler Mode", 0},
               {"SD Output Mode", 1}, {"SD-SDI Output", 1}, {"SD-SDI Repeats HD-SDI", 1}}),
         nullptr},
        {"SDI 2 carrying SD, composite on, HDMI off",
         [](video_out_params_t& r) {
             r.isSecondarySdi2 = 1;
             r.isComposite = 1;
             r.isHdmi = 0;
         },
         with({{"SD-SDI Output", 1}, {"Composite Output", 1}, {"HDMI Output", 0}}),
         nullptr},
        {"SDI 2 repeating HD again", [](video_out_params_t& r) { r.isPrimarySdi2 = 1; },
         with({{"SD-SDI Output", 1}, {"SD-SDI Repeats HD-SDI", 1}}), nullptr},
        {"SDI 2 off keeps what it would repeat", nullptr,
         with({{"SD-SDI Repeats HD-SDI", 1}}), nullptr},
        {"crop on both scalers",
         [](video_out_params_t& r) { r.displayFormat = r.displayFormat2 = 1; },
         with({{"HD Scaler Mode", 2}, {"SD Scaler Mode", 2}, {"SD-SDI Repeats HD-SDI", 1}}),
         nullptr},
        {"scaler mode 3 leaves both scalers as they are",
         [](video_out_params_t& r) { r.displayFormat = r.displayFormat2 = 3; },
         with({{"HD Scaler Mode", 2}, {"SD Scaler Mode", 2}, {"SD-SDI Repeats HD-SDI", 1}}),
         [](video_out_params_t& r) { r.displayFormat = r.displayFormat2 = 1; }},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        // Every step starts from the factory record, so a field set in an earlier step goes back
        // to its factory value unless this step changes it.
        video_out_params_t record = Video();
        if (step.change)
            step.change(record);
        EXPECT_EQ(setAndRead(CMD_DECODER_VIDEO_SET, record, "Device", step.device), step.device);
        // The GET returns the record as sent, except where readBack rewrites the fields that are
        // stored differently.
        video_out_params_t expected = record;
        if (step.readBack)
            step.readBack(expected);
        EXPECT_EQ(Bytes(requestRecord<video_out_params_t>(CMD_DECODER_VIDEO_GET)),
                  Bytes(expected));
    }
}

TEST_F(OutputSettingsTest, VideoSetSendsThePortStateAfterItsAcknowledgement)
{
    ASSERT_EQ(set(CMD_DECODER_VIDEO_SET, Video()), "");
    // receiveType waits for the separate CMD_PORTS_STATE message that follows the acknowledged
    // SET; it carries id -1 and a single 32-bit value.
    PeerMessage const push = m_Peer.receiveType(CMD_PORTS_STATE);
    EXPECT_EQ(push.id, -1);
    EXPECT_EQ(push.payload.size(), sizeof(uint32_t));
}

TEST_F(OutputSettingsTest, UltraLowLatencyKeepsTheFormatsAndChangesOnlyHdmiAndTheOutputs)
{
    stream_params_t stream = Stream(0, "239.10.0.9", 5000, 12);
    stream.isUll = 1;
    play(stream);
    char const* const kept[] = {"HD Output Mode",  "SD Output Mode",  "HD Scaler Mode",
                                "SD Scaler Mode",  "HD Aspect Ratio", "SD Aspect Ratio",
                                "SD-SDI Repeats HD-SDI"};
    // Values before the SET. Formats, scalers, aspect ratios and the repeat setting must not move,
    // even though the record changes all of them.
    Parameters before;
    for (char const* name : kept)
        before[name] = integer("Device", name);

    // The record changes every format, scaler and aspect figure as well as the outputs, so only
    // the output enables may reach the board.
    video_out_params_t record = Video();
    record.outputResolution = 9;
    record.outputResolution2 = 2;
    record.displayFormat = record.displayFormat2 = 1;
    record.aspectRatio = 0;
    record.aspectRatio2 = 1;
    record.isPrimarySdi2 = 1;
    record.isHdmi = 0;
    record.isComposite = 1;
    Parameters const changed = {{"HDMI Output", 0}, {"Composite Output", 1}, {"SD-SDI Output", 1}};
    EXPECT_EQ(setAndRead(CMD_DECODER_VIDEO_SET, record, "Device", changed), changed);
    for (char const* name : kept)
        EXPECT_EQ(integer("Device", name), before[name]) << name;
    // Nothing that reaches the board here needs a restart of decoding.
    EXPECT_EQ(decodeRestarts(), kNoRestart);

    // The GET reports both resolutions as 0, while the output enables read back as sent.
    video_out_params_t const read = requestRecord<video_out_params_t>(CMD_DECODER_VIDEO_GET);
    EXPECT_EQ(int32_t(read.outputResolution), 0);
    EXPECT_EQ(int32_t(read.outputResolution2), 0);
    EXPECT_EQ(int32_t(read.isComposite), 1);
}

// Audio output -----------------------------------------------------------

TEST_F(OutputSettingsTest, AudioRoutesTheLastMarkedPairAndReadsBackTheFallbacks)
{
    struct Case
    {
        char const* what;
        std::function<void(audio_out_params_t&)> change;
        Parameters device;
        std::function<void(audio_out_params_t&)> readBack;
    };
    // audio_route_t is an array, so `sizeof row` through the reference covers all of it. The row
    // is cleared, then each listed pair is marked with 1.
    auto route = [](audio_route_t& row, std::initializer_list<int> pairs) {
        std::memset(row, 0, sizeof row);
        for (int pair : pairs)
            row[pair] = 1;
    };
    Case const cases[] = {
        {"one pair per output, professional, +4 dBu",
         [&](audio_out_params_t& r) {
             // Output o takes pair 3 - o, from pair 1 source 3 down to pair 4 source 0, so swapped
             // outputs would show.
             for (int output = 0; output < 4; ++output)
                 route(r.sdiHdmiOutput[output], {3 - output});
             route(r.analogOutput, {0});
             route(r.aesOutput1, {1});
             route(r.aesOutput2, {2});
             // digitalOutput 0 sets AES Mode 1, 1 sets 0, and any other value sets 2.
             r.digitalOutput = 0;
             r.balancedMode = 1;
             r.volumeUnbalanced = -20;
             r.volumeBalanced = 5;
         },
         {{"SDI/HDMI Audio Pair 1 source", 3}, {"SDI/HDMI Audio Pair 2 source", 2},
          {"SDI/HDMI Audio Pair 3 source", 1}, {"SDI/HDMI Audio Pair 4 source", 0},
          {"Analog Audio source", 0}, {"AES 1 Audio source", 1}, {"AES 2 Audio source", 2},
          {"AES Mode", 1}, {"Balanced Mode", 1}, {"Analog UnBalanced volume", -20},
          {"Analog Balanced volume", 5}},
         nullptr},
        {"two pairs marked route the later, none routes nothing, consumer",
         [&](audio_out_params_t& r) {
             // With pairs 0 and 2 marked on one output, the later one, 2, is routed. An output
             // with nothing marked gets -1, and the GET then shows only the routed pair.
             route(r.sdiHdmiOutput[0], {0, 2});
             route(r.analogOutput, {1, 3});
             r.digitalOutput = 1;
         },
         {{"SDI/HDMI Audio Pair 1 source", 2}, {"SDI/HDMI Audio Pair 2 source", -1},
          {"Analog Audio source", 3}, {"AES 1 Audio source", -1}, {"AES Mode", 0},
          {"Balanced Mode", 0}},
         [&](audio_out_params_t& r) {
             route(r.sdiHdmiOutput[0], {2});
             route(r.analogOutput, {3});
         }},
        {"any other digital output is IEC 61937, which reads back as -1",
         [](audio_out_params_t& r) { r.digitalOutput = 7; },
         {{"AES Mode", 2}},
         [](audio_out_params_t& r) { r.digitalOutput = -1; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an all-zero record, so unrouted outputs and balanced mode 0 are
        // part of what is sent.
        audio_out_params_t record{};
        c.change(record);
        EXPECT_EQ(setAndRead(CMD_DECODER_AUDIO_SET, record, "Device", c.device), c.device);
        audio_out_params_t expected = record;
        if (c.readBack)
            c.readBack(expected);
        EXPECT_EQ(Bytes(requestRecord<audio_out_params_t>(CMD_DECODER_AUDIO_GET)),
                  Bytes(expected));
    }
}

// Decoder configuration ----------------------------------------------------

TEST_F(OutputSettingsTest, DecoderConfigurationKeepsTheLatencyOfTheModeNotInUse)
{
    // Before any SET the latency of the other mode is not known.
    decoder_params_t const initial = requestRecord<decoder_params_t>(CMD_DECODER_CONFIGURATION_GET);
    EXPECT_EQ(int32_t(initial.bufferMode), 1);
    // Before any SET, the board's Latency (ms) is what the GET offers as the decoder buffer.
    EXPECT_EQ(int32_t(initial.decoderBuffer), integer("Device", "Latency (ms)"));
    EXPECT_EQ(int32_t(initial.endToEndLatency), 0);

    struct Step
    {
        char const* what;
        decoder_params_t record;
        Parameters device;
        std::string banner, splash;
        decoder_params_t readBack;
    };
    // Adds the four figures Decoder() leaves at 0.
    auto with = [](decoder_params_t r, int32_t clock, uint8_t conceal, uint8_t banner,
                   int32_t stopImage) {
        r.clockSource = clock;
        r.isEnhancedErrorConcealment = conceal;
        r.isStreamLossBanner = banner;
        r.decoderStopImage = stopImage;
        return r;
    };
    // Buffer mode 0 writes the decoder buffer (300) as Latency with tuning off and reads back as
    // mode 1. Mode 2 writes the end-to-end figure (1200) with tuning on. The other mode's figure,
    // 900 or 200 here, is stored and returned by the GET unchanged.
    Step const steps[] = {
        {"buffer mode 0 is the decoder buffer, genlocked, logo and banner",
         with(Decoder(0, 300, 900), 1, 1, 1, 0),
         {{"Latency (ms)", 300},
          {"Latency Tuning (by end-to-end value)", 0},
          {"Drop Corrupted Data", 1},
          {"Genlock", 1}},
         "/usr/etc/yaro-lumo-dec_banner.jpg", "/usr/etc/yaro-lumo-dec_logo.jpg",
         with(Decoder(1, 300, 900), 1, 1, 1, 0)},
        {"end to end, any stop picture but 0 is black",
         with(Decoder(2, 200, 1200), 0, 0, 0, 2),
         {{"Latency (ms)", 1200},
          {"Latency Tuning (by end-to-end value)", 1},
          {"Drop Corrupted Data", 0},
          {"Genlock", 0}},
         "", "@000000", with(Decoder(2, 200, 1200), 0, 0, 0, 1)},
        {"a clock source other than 1 is the stream's, stop picture 3",
         with(Decoder(1, 40, 700), 2, 0, 0, 3),
         {{"Latency (ms)", 40},
          {"Latency Tuning (by end-to-end value)", 0},
          {"Drop Corrupted Data", 0},
          {"Genlock", 0}},
         "", "@000000", with(Decoder(1, 40, 700), 0, 0, 0, 1)},
    };
    // Only clock source 1 sets Genlock, and 2 reads back as 0. Stop picture 0 selects the logo
    // file as splash screen; any other selects the text @000000 and reads back as 1.
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(setAndRead(CMD_DECODER_CONFIGURATION_SET, step.record, "Device", step.device),
                  step.device);
        // Banner 1 names a banner file; 0 leaves the text empty.
        EXPECT_EQ(text("Device", "No Stream Banner"), step.banner);
        EXPECT_EQ(text("Device", "Splash Screen"), step.splash);
        EXPECT_EQ(Bytes(requestRecord<decoder_params_t>(CMD_DECODER_CONFIGURATION_GET)),
                  Bytes(step.readBack));
    }
}

// VBI and ancillary data ---------------------------------------------------

TEST_F(OutputSettingsTest, AncillarySourcesSetUpTheBoardTheConverterAndTheChannelTexts)
{
    struct Step
    {
        char const* what;
        ancdata_params_t record;
        Parameters device;
        Parameters converter;  // "Processing" and the four space types
        char const* cc;
        char const* vitc;
        std::function<void(ancdata_params_t&)> readBack;
    };
    // The Precision TimeStamp space type stays 4 in every step. The other three are 4 unless their
    // source is the video, and then 1.
    auto converter = [](int32_t processing, int32_t cc, int32_t vitc, int32_t afd) {
        return Parameters{{"Processing", processing},
                          {"CC ANC Space Type", cc},
                          {"VITC ANC Space Type", vitc},
                          {"AFD ANC Space Type", afd},
                          {"Precision TimeStamp ANC Space Type", 4}};
    };
    auto lines = [](ancdata_params_t r) {
        r.afdValue = 11;
        r.lineInsertionAuto = 0;
        r.lineInsertionVitc = 14;
        r.lineInsertionCea708608 = 12;
        r.lineInsertionAfd = 13;
        return r;
    };
    // A value of 1 takes the data from the video and switches the converter's Processing on;
    // captions 2, time code 2 and AFD 3 leave it off. The board's numbers differ from the
    // record's: time code 1, 2, 3 and 9 give TimeCode 3, 4, 2 and 1, and AFD 0, 1 and 3 give AFD
    // 0, 2 and 1.
    Step const steps[] = {
        {"nothing from the video: converter off", Anc(2, 2, 3),
         {{"ClosedCaption", 2}, {"TimeCode", 4}, {"AFD", 1}, {"AFD Value", 8},
          {"Standard VBI/ANC Lines", 1}},
         converter(0, 4, 4, 4), "No", "No", nullptr},
        {"time code alone from the video", Anc(0, 1, 0),
         {{"ClosedCaption", 0}, {"TimeCode", 3}, {"AFD", 0}},
         converter(1, 4, 1, 4), "Off", "No", nullptr},
        {"everything from the video, lines by hand", lines(Anc(1, 1, 1)),
         {{"ClosedCaption", 1}, {"TimeCode", 3}, {"AFD", 2}, {"AFD Value", 11},
          {"Standard VBI/ANC Lines", 0}, {"VITC Line", 14}, {"CEA 708/608 Line", 12},
          {"AFD Line", 13}},
         converter(1, 1, 1, 1), "No", "No", nullptr},
        {"time code from the clock", Anc(0, 3, 0), {{"TimeCode", 2}}, converter(0, 4, 4, 4),
         "Off", "Yes", nullptr},
        {"an unknown time code runs free, which reads back as -1", Anc(0, 9, 0),
         {{"TimeCode", 1}}, converter(0, 4, 4, 4), "Off", "Off",
         [](ancdata_params_t& r) { r.timecode = -1; }},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(setAndRead(CMD_DECODER_VBIANC_SET, step.record, "Device", step.device),
                  step.device);
        Parameters read;
        for (auto const& [name, value] : step.converter)
            read[name] = integer("SEI to RDD11", name.c_str());
        EXPECT_EQ(read, step.converter);
        // In each step the texts equal the reset rules of the channel information for the board's
        // ClosedCaption and TimeCode values, not the record's. Record time code 3 is TimeCode 2,
        // which reads Yes.
        EXPECT_STREQ(m_Host->m_ChannelInfo.cc, step.cc);
        EXPECT_STREQ(m_Host->m_ChannelInfo.vitc, step.vitc);
        // With the standard lines the board chooses them for the format, and
        // the record reads back with lines 0 as the service stores it.
        ancdata_params_t expected = step.record;
        bool const standard = step.record.lineInsertionAuto != 0;
        if (standard) {
            EXPECT_GT(integer("Device", "VITC Line"), 0);
        }
        // With manual lines, the expected record takes the line numbers the board holds rather
        // than the ones sent.
        expected.lineInsertionVitc = standard ? 0 : integer("Device", "VITC Line");
        expected.lineInsertionCea708608 = standard ? 0 : integer("Device", "CEA 708/608 Line");
        expected.lineInsertionAfd = standard ? 0 : integer("Device", "AFD Line");
        if (step.readBack)
            step.readBack(expected);
        EXPECT_EQ(Bytes(requestRecord<ancdata_params_t>(CMD_DECODER_VBIANC_GET)),
                  Bytes(expected));
    }
}

// Refusals -------------------------------------------------------------------

TEST_F(OutputSettingsTest, RefusedRecordsNameTheirFaultAndChangeNothing)
{
    // Playing first, so a record accepted by mistake would show as a Decode restart as well as a
    // changed parameter.
    play();
    char const* const watched[] = {
        "HD Output Mode", "SD Output Mode", "HDMI Mode", "HD Aspect Ratio", "SD Aspect Ratio",
        "HD Scaler Mode", "SD-SDI Output", "SD-SDI Repeats HD-SDI", "HD-SDI Output",
        "AES Mode", "Balanced Mode", "SDI/HDMI Audio Pair 1 source", "Latency (ms)",
        "Genlock", "ClosedCaption", "TimeCode", "AFD"};
    // Device values before the refused records; none of them may change.
    Parameters before;
    for (char const* name : watched)
        before[name] = integer("Device", name);

    struct Case
    {
        uint32_t code;
        std::vector<uint8_t> record;
        char const* message;
    };
    auto video = [](std::function<void(video_out_params_t&)> change) {
        video_out_params_t r = Video();
        r.outputResolution = 9;  // a change that would restart
        change(r);
        return Bytes(r);
    };
    auto audio = [](int32_t balanced) {
        audio_out_params_t r{};
        r.sdiHdmiOutput[0][1] = 1;
        r.balancedMode = balanced;
        return Bytes(r);
    };
    auto anc = [](int32_t captions, int32_t afd) { return Bytes(Anc(captions, 1, afd)); };
    // Lengthens or shortens a record's bytes by `by`, so their size no longer matches the
    // command's record.
    auto cut = [](std::vector<uint8_t> bytes, int by) {
        bytes.resize(size_t(int(bytes.size()) + by));
        return bytes;
    };
    // A wrong size gets the command's "Failed to set" text, while a record of the right size names
    // the first out-of-range field and its value. Refused here: HD resolutions 0 and 20, SD
    // resolutions 0 and 3, HDMI mode -1, aspect ratios 2 and -1, balanced modes 2 and -1, captions
    // 3 and -1, and AFD 4.
    Case const cases[] = {
        {CMD_DECODER_VIDEO_SET, cut(Bytes(Video()), -1), "Failed to set video settings"},
        {CMD_DECODER_VIDEO_SET, cut(Bytes(Video()), 1), "Failed to set video settings"},
        {CMD_DECODER_VIDEO_SET, video([](auto& r) { r.outputResolution = 0; }),
         "Invalid parameters: hd_out_res = 0"},
        {CMD_DECODER_VIDEO_SET, video([](auto& r) { r.outputResolution = 20; }),
         "Invalid parameters: hd_out_res = 20"},
        // The first fault found is the one named.
        {CMD_DECODER_VIDEO_SET,
         video([](auto& r) {
             r.outputResolution2 = 0;
             r.hdmiMode = 3;
             r.aspectRatio = 2;
         }),
         "Invalid parameters: sd_out_res = 0"},
        {CMD_DECODER_VIDEO_SET, video([](auto& r) { r.outputResolution2 = 3; }),
         "Invalid parameters: sd_out_res = 3"},
        {CMD_DECODER_VIDEO_SET, video([](auto& r) { r.hdmiMode = -1; }),
         "Invalid parameters: hdmi_mode = -1"},
        {CMD_DECODER_VIDEO_SET, video([](auto& r) { r.aspectRatio = 2; }),
         "Invalid parameters: hd_aspect_ratio = 2"},
        {CMD_DECODER_VIDEO_SET, video([](auto& r) { r.aspectRatio2 = -1; }),
         "Invalid parameters: sd_aspect_ratio = -1"},
        {CMD_DECODER_VIDEO_SET, video([](auto& r) {
             // The message names both SDI 2 flags, with the 0xFF of the secondary one printed as
             // -1.
             r.isPrimarySdi2 = 1;
             r.isSecondarySdi2 = 0xFF;
         }),
         "Invalid parameters: primary_sdi2 = 1, secondary_sdi2 = -1"},
        {CMD_DECODER_AUDIO_SET, cut(audio(0), -1), "Failed to set audio settings"},
        {CMD_DECODER_AUDIO_SET, audio(2), "Invalid parameters: balancedMode = 2"},
        {CMD_DECODER_AUDIO_SET, audio(-1), "Invalid parameters: balancedMode = -1"},
        {CMD_DECODER_CONFIGURATION_SET, cut(Bytes(Decoder(1, 100, 100)), -1),
         "Failed to set decoder configuration"},
        {CMD_DECODER_VBIANC_SET, cut(anc(1, 1), 1), "Failed to set advanced settings"},
        {CMD_DECODER_VBIANC_SET, anc(3, 1), "Invalid parameter: closedCaptioning = 3"},
        {CMD_DECODER_VBIANC_SET, anc(-1, 1), "Invalid parameter: closedCaptioning = -1"},
        {CMD_DECODER_VBIANC_SET, anc(1, 4), "Invalid parameter: afd = 4"},
        {CMD_DECODER_TALKBACK_SET, cut(Bytes(Talkback(1, 9000)), -1),
         "Failed to set talkback settings"},
    };
    for (Case const& c : cases) {
        // Every refusal must come back as "[DEC] : " plus the exact message. The byte count in the
        // failure output tells the cut rows apart.
        EXPECT_EQ(request(c.code, c.record.data(), uint32_t(c.record.size())),
                  std::string("[DEC] : ") + c.message)
            << "code " << c.code << ", " << c.record.size() << " bytes";
    }
    for (char const* name : watched)
        EXPECT_EQ(integer("Device", name), before[name]) << name;
    // No restart, no talkback branch event, and a talkback GET still all zero: the short talkback
    // record stored nothing.
    EXPECT_EQ(decodeRestarts(), kNoRestart);
    EXPECT_EQ(m_TalkbackEvents.events().size(), 0u);
    EXPECT_EQ(Bytes(requestRecord<talkback_params_t>(CMD_DECODER_TALKBACK_GET)),
              std::vector<uint8_t>(sizeof(talkback_params_t), 0));
}

// Restarts of decoding -----------------------------------------------------

TEST_F(OutputSettingsTest, OnlyChangesTheBoardTakesAtItsStartRestartDecoding)
{
    play();
    struct Step
    {
        char const* what;
        uint32_t code;
        std::vector<uint8_t> record;
        std::vector<unsigned int> restarts;
    };
    // The board's own settings after start-up, as records.
    video_out_params_t video = Video();
    // displayFormat 2 and aspectRatio2 1 bring Video() to what the board holds after start-up, so
    // the first step changes nothing.
    video.displayFormat = video.displayFormat2 = 2;
    video.aspectRatio2 = 1;
    // Each record below is built from an earlier one and the steps run in order, so each step
    // differs from the board's state only in the field its name gives.
    video_out_params_t outputs = video;
    outputs.hdmiMode = 2;
    outputs.isComposite = 1;
    outputs.isHdmi = 0;
    video_out_params_t hd = video;
    hd.outputResolution = 9;
    video_out_params_t scalerKept = hd;
    scalerKept.displayFormat = scalerKept.displayFormat2 = 3;
    video_out_params_t repeating = hd;
    repeating.isPrimarySdi2 = 1;
    audio_out_params_t audio{};
    // Routes pair 1 to the third SDI/HDMI output and sets balanced mode; the step expects no
    // restart.
    audio.sdiHdmiOutput[2][1] = 1;
    audio.balancedMode = 1;
    // Buffer mode 1 with 500 ms and stop picture 1 is what the step "decoder as the board has it"
    // sends without a restart.
    decoder_params_t decoder = Decoder(1, 500, 0);
    decoder.decoderStopImage = 1;
    decoder_params_t latency = decoder;
    latency.decoderBuffer = 250;
    // In mode 1 the end-to-end figure is the unused one, so changing it must not restart.
    decoder_params_t endToEndKept = latency;
    endToEndKept.endToEndLatency = 1500;
    decoder_params_t banner = latency;
    banner.isStreamLossBanner = 1;
    ancdata_params_t anc = Anc(0, 0, 0);
    ancdata_params_t captions = Anc(1, 0, 0);
    // With AFD 0 the AFD value is not used, so changing it must not restart.
    ancdata_params_t afdValueAlone = captions;
    afdValueAlone.afdValue = 3;
    ancdata_params_t manual = Anc(1, 0, 3);
    manual.afdValue = 3;
    ancdata_params_t manualValue = manual;
    manualValue.afdValue = 4;
    ancdata_params_t linesAlone = manualValue;
    // Lines the 1080i format has room for; the board puts its standard
    // line in place of any other.
    linesAlone.lineInsertionVitc = 20;
    linesAlone.lineInsertionCea708608 = 12;
    linesAlone.lineInsertionAfd = 13;
    ancdata_params_t linesByHand = linesAlone;
    // Turning automatic lines off makes the hand-set lines take effect, which restarts.
    linesByHand.lineInsertionAuto = 0;

    // Restarts come from the HD format, SDI 2 repeating, the decoder buffer, the banner, the
    // captions source, manual AFD and its value, and hand-set lines. Each record sent a second
    // time leaves decoding running.
    Step const steps[] = {
        {"video as the board has it", CMD_DECODER_VIDEO_SET, Bytes(video), kNoRestart},
        {"HDMI mode and output enables", CMD_DECODER_VIDEO_SET, Bytes(outputs), kNoRestart},
        {"another HD format", CMD_DECODER_VIDEO_SET, Bytes(hd), kRestart},
        {"the same format again", CMD_DECODER_VIDEO_SET, Bytes(hd), kNoRestart},
        {"scalers left as they are", CMD_DECODER_VIDEO_SET, Bytes(scalerKept), kNoRestart},
        {"SDI 2 switched to repeat HD", CMD_DECODER_VIDEO_SET, Bytes(repeating), kRestart},
        {"audio routing", CMD_DECODER_AUDIO_SET, Bytes(audio), kNoRestart},
        {"decoder as the board has it", CMD_DECODER_CONFIGURATION_SET, Bytes(decoder),
         kNoRestart},
        {"another decoder buffer", CMD_DECODER_CONFIGURATION_SET, Bytes(latency), kRestart},
        {"the same buffer again", CMD_DECODER_CONFIGURATION_SET, Bytes(latency), kNoRestart},
        {"the latency of the mode not in use", CMD_DECODER_CONFIGURATION_SET,
         Bytes(endToEndKept), kNoRestart},
        {"stream loss banner", CMD_DECODER_CONFIGURATION_SET, Bytes(banner), kRestart},
        {"ancillary data as the board has it", CMD_DECODER_VBIANC_SET, Bytes(anc), kNoRestart},
        {"captions from the video", CMD_DECODER_VBIANC_SET, Bytes(captions), kRestart},
        {"the same captions again", CMD_DECODER_VBIANC_SET, Bytes(captions), kNoRestart},
        {"AFD value while AFD is not manual", CMD_DECODER_VBIANC_SET, Bytes(afdValueAlone),
         kNoRestart},
        {"manual AFD", CMD_DECODER_VBIANC_SET, Bytes(manual), kRestart},
        {"AFD value while manual", CMD_DECODER_VBIANC_SET, Bytes(manualValue), kRestart},
        {"a line while the standard lines are used", CMD_DECODER_VBIANC_SET,
         Bytes(linesAlone), kNoRestart},
        {"lines by hand", CMD_DECODER_VBIANC_SET, Bytes(linesByHand), kRestart},
        {"the same lines again", CMD_DECODER_VBIANC_SET, Bytes(linesByHand), kNoRestart},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(request(step.code, step.record.data(), uint32_t(step.record.size())), "");
        EXPECT_EQ(decodeRestarts(), step.restarts);
        // Decode runs again after every step, restarted or not, so each step starts from a playing
        // channel.
        EXPECT_EQ(branch(m_Host->DecoderContainer(), "Decode"), 2);
    }
}

TEST_F(OutputSettingsTest, NoSettingStartsOrStopsAChannelThatIsNotPlaying)
{
    video_out_params_t hd = Video();
    hd.outputResolution = 9;
    decoder_params_t const decoder = Decoder(1, 250, 0);
    ancdata_params_t const anc = Anc(1, 1, 1);
    auto changeEverything = [&](char const* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(set(CMD_DECODER_VIDEO_SET, hd), "");
        EXPECT_EQ(set(CMD_DECODER_CONFIGURATION_SET, decoder), "");
        EXPECT_EQ(set(CMD_DECODER_VBIANC_SET, anc), "");
        EXPECT_EQ(decodeRestarts(), kNoRestart);
        // Alternates 9 and 10, so the second call sends a new HD format rather than the one
        // already set.
        hd.outputResolution = hd.outputResolution == 9 ? 10 : 9;
    };
    // Before any stream is set, the channel has never played.
    changeEverything("no stream selected");
    play();
    // Stopping leaves the Decode branch stopped (1). The stop's own events are cleared before the
    // second round.
    ASSERT_EQ(request(CMD_CHANNEL_STOP), "");
    waitForHandlers();
    m_DecoderEvents.clear();
    changeEverything("channel stopped");
    EXPECT_EQ(branch(m_Host->DecoderContainer(), "Decode"), 1);
}

TEST_F(OutputSettingsTest, OnTheDvbAsiInputTheScannerStopsAndStartsWithDecoding)
{
    // No address or port; channelInput selects the DVB-ASI input.
    stream_params_t dvb = Stream(0, "", 0, 18);
    dvb.channelInput = kDvbAsiChannelInput;
    play(dvb);
    video_out_params_t hd = Video();
    hd.outputResolution = 9;
    ASSERT_EQ(set(CMD_DECODER_VIDEO_SET, hd), "");
    waitForHandlers();
    // All decoder events are taken, not only Decode's, so the Scanner's stop and start and their
    // order are checked too.
    std::vector<std::pair<std::string, unsigned int>> seen;
    for (EventLog::Event const& event : m_DecoderEvents.events())
        seen.emplace_back(event.text, event.identifier);
    // Decoding stops before the scanner and starts before it.
    std::vector<std::pair<std::string, unsigned int>> const expected = {
        {"Decode", BV_EVENT_BRANCH_STOPPED},
        {"Scanner", BV_EVENT_BRANCH_STOPPED},
        {"Decode", BV_EVENT_BRANCH_RUNNING},
        {"Scanner", BV_EVENT_BRANCH_RUNNING}};
    EXPECT_EQ(seen, expected);
}

// Captions in the video's SEI messages, from the converter's stream script,
// reach the board once the ancillary settings take them from the video,
// and the channel information then reports them.
TEST_F(OutputSettingsTest, CaptionsFromTheVideoReachTheBoardAndTheChannelInformation)
{
    std::string const folder = m_Root.path("tmp");
    int code = -1;
    // Runs the converter's script to build its test streams in the temporary folder. stderr joins
    // stdout, so a failure shows the script's output.
    std::string const made =
        runCommand("bash '" BV_SEI_STREAMS_SCRIPT "' '" + folder + "' 2>&1", &code);
    ASSERT_EQ(code, 0) << made;
    std::ifstream in(folder + "/h264_captions.ts", std::ios::binary);
    std::vector<uint8_t> const stream{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
    ASSERT_FALSE(stream.empty());
    stream_params_t dvb = Stream(0, "", 0, 18);
    dvb.channelInput = kDvbAsiChannelInput;
    play(dvb);
    // Caption mode 1 takes the captions from the video.
    ASSERT_EQ(set(CMD_DECODER_VBIANC_SET, Anc(1, 0, 0)), "");

    // Fed at about the stream's own rate: the board keeps ancillary data
    // only for pictures it has decoded.
    constexpr size_t kChunk = 188 * 40;
    channel_info_t info{};
    // Feeds chunk by chunk and reads the channel information after each one, stopping as soon as
    // cc reads Yes.
    for (size_t at = 0; at < stream.size() && std::string(info.cc) != "Yes"; at += kChunk) {
        m_Board.fpga().feedDvbAsi(std::vector<uint8_t>(
            stream.begin() + at, stream.begin() + std::min(stream.size(), at + kChunk)));
        std::this_thread::sleep_for(std::chrono::milliseconds(38));
        info = requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET);
    }
    EXPECT_STREQ(info.cc, "Yes");
    // The board must hold ancillary data as well, not only the changed text.
    EXPECT_FALSE(m_Board.fpga().ancillaryData().empty());
}

// A stream with two MPEG audio tracks: each goes through its own audio
// decoders into its own audio input of the board. The board's DMA for the
// two tracks (kinds 7 and 8) is held, so what reached it stays counted.
TEST_F(OutputSettingsTest, BothAudioTracksOfAPlayedStreamReachTheBoard)
{
    std::string const file = m_Root.path("tmp/two-audio.ts");
    int code = -1;
    // A four-second stream with one H.264 video and two MPEG audio tracks at 48 kHz, each track
    // with its own sine tone.
    std::string const made = runCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25"
        " -f lavfi -i sine=frequency=1000:sample_rate=48000"
        " -f lavfi -i sine=frequency=500:sample_rate=48000 -t 4"
        " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -bf 0 -g 10"
        " -pix_fmt yuv420p -c:a mp2 -b:a 128k -ac 2 -f mpegts '" + file + "' 2>&1",
        &code);
    ASSERT_EQ(code, 0) << made;
    // Held DMA requests of kinds 7 and 8 stay pending, so their counts show that each track's
    // audio reached its input.
    for (uint32_t const kind : {7u, 8u})
        m_Board.fpga().setWithholdKind(kind, true);
    // ffmpeg's PIDs: the program map 0x1000, the streams from 0x100.
    stream_params_t dvb = Stream(0, "", 0, 18);
    dvb.channelInput = kDvbAsiChannelInput;
    dvb.programPid = 0x1000;
    dvb.videoPid = 0x100;
    dvb.audio1Pid = 0x101;
    dvb.audio2Pid = 0x102;
    play(dvb);
    // Feeds until both kinds have a pending request, or until the file and ten more seconds are
    // used up.
    bool const both = feedUntil(file, [&] {
        return m_Board.fpga().pendingDecoderRequests(7) > 0 &&
               m_Board.fpga().pendingDecoderRequests(8) > 0;
    });
    EXPECT_TRUE(both) << "first track " << m_Board.fpga().pendingDecoderRequests(7)
                      << ", second track " << m_Board.fpga().pendingDecoderRequests(8);
    for (uint32_t const kind : {7u, 8u})
        m_Board.fpga().setWithholdKind(kind, false);
    EXPECT_EQ(request(CMD_CHANNEL_STOP), "");
}

// KLV metadata of a played stream, from the converter's stream script, goes
// through the KLV converter into the board's ancillary data once a source
// takes RDD 11 data.
TEST_F(OutputSettingsTest, KlvOfAPlayedStreamReachesTheBoardsAncillaryData)
{
    std::string const folder = m_Root.path("tmp");
    int code = -1;
    std::string const made =
        runCommand("bash '" BV_SEI_STREAMS_SCRIPT "' '" + folder + "' 2>&1", &code);
    ASSERT_EQ(code, 0) << made;
    std::ifstream in(folder + "/klv.bin", std::ios::binary);
    std::vector<uint8_t> const source{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
    ASSERT_FALSE(source.empty());
    stream_params_t dvb = Stream(0, "", 0, 18);
    dvb.channelInput = kDvbAsiChannelInput;
    play(dvb);
    ASSERT_EQ(set(CMD_DECODER_VBIANC_SET, Anc(2, 0, 0)), "");
    waitForHandlers();

    // The KLV bytes of the board's ancillary data (DID 0x44, SDID 0x04, with
    // the ancillary data flag), in order.
    auto klv = [&] {
        // Parses every ancillary block the board holds. The user data of matching packets are
        // appended without their first three bytes, giving the KLV bytes in arrival order.
        std::vector<uint8_t> got;
        for (simboard::SimAncillaryData const& block : m_Board.fpga().ancillaryData()) {
            rdd11test::Rdd11Structure const structure =
                rdd11test::Rdd11Reader(block.bytes.data(), block.bytes.size()).Read();
            // The streamed message, and so errors.front(), is evaluated only when the expectation
            // fails, that is when errors is not empty.
            EXPECT_TRUE(structure.errors.empty()) << structure.errors.front();
            for (rdd11test::AncSpace const& space : structure.spaces)
                for (rdd11test::AncPacket const& packet : space.packets)
                    if (packet.did == 0x44 && packet.sdid == 0x04 && packet.dataFlag &&
                        packet.userData.size() > 3)
                        got.insert(got.end(), packet.userData.begin() + 3,
                                   packet.userData.end());
        }
        return got;
    };
    // Feeds until at least 1000 KLV bytes have arrived.
    EXPECT_TRUE(feedUntil(folder + "/klv.ts", [&] { return klv().size() >= 1000; }));
    std::vector<uint8_t> const got = klv();
    ASSERT_FALSE(got.empty());
    // What arrives is one run of what went in.
    EXPECT_NE(std::search(source.begin(), source.end(), got.begin(), got.end()), source.end());
}

// The requester learns of a checked record before decoding stops for its
// writes: the stop waits here for the test to have the acknowledgement.
TEST_F(OutputSettingsTest, SettingsAreAcknowledgedBeforeTheyAreWritten)
{
    play();
    std::mutex lock;
    std::condition_variable changed;
    bool acknowledged = false;
    std::vector<bool> acknowledgedAtStop;
    // Runs on each event. For a Decode stop it blocks for up to three seconds until the test marks
    // the SET as answered, then records whether it was; a stop that came before the answer is
    // recorded as false.
    m_DecoderEvents.onEvent = [&](unsigned int identifier, std::string const& branchName) {
        if (identifier != BV_EVENT_BRANCH_STOPPED || branchName != "Decode")
            return;
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(3), [&] { return acknowledged; });
        acknowledgedAtStop.push_back(acknowledged);
    };
    video_out_params_t video = Video();
    // Each record differs from the board in a field that restarts decoding, so each SET causes one
    // Decode stop.
    video.outputResolution = 10;
    decoder_params_t const decoder = Decoder(1, 321, 0);
    ancdata_params_t const anc = Anc(1, 0, 0);
    struct Case
    {
        uint32_t code;
        std::vector<uint8_t> record;
    } const cases[] = {{CMD_DECODER_VIDEO_SET, Bytes(video)},
                       {CMD_DECODER_CONFIGURATION_SET, Bytes(decoder)},
                       {CMD_DECODER_VBIANC_SET, Bytes(anc)}};
    for (Case const& c : cases) {
        {
            // Cleared before the request, so the stop of this case waits for this case's answer.
            std::lock_guard<std::mutex> hold(lock);
            acknowledged = false;
        }
        EXPECT_EQ(request(c.code, c.record.data(), uint32_t(c.record.size())), "");
        {
            std::lock_guard<std::mutex> hold(lock);
            // Set and notified only after request() has returned the answer.
            acknowledged = true;
        }
        changed.notify_all();
        waitForHandlers();
    }
    // Removed before the locals it captures go out of scope.
    m_DecoderEvents.onEvent = nullptr;
    // One stop per case, each after its answer.
    EXPECT_EQ(acknowledgedAtStop, std::vector<bool>(3, true));
}

// Talkback -------------------------------------------------------------------

TEST_F(OutputSettingsTest, TalkbackOptionDrivesTheBranchAndThePortRestartsIt)
{
    IAssemblyContainer* const talkback = m_Host->TalkbackContainer();
    // Before any SET the talkback GET is all zeros, and the Talkback branch is stopped (1).
    EXPECT_EQ(Bytes(requestRecord<talkback_params_t>(CMD_DECODER_TALKBACK_GET)),
              std::vector<uint8_t>(sizeof(talkback_params_t), 0));
    ASSERT_EQ(branch(talkback, "Talkback"), 1);
    // Free TCP ports for the RTSP server; otherPort is the one used in the restart step.
    int32_t const port = bvtest::freePort(SOCK_STREAM);
    int32_t const otherPort = bvtest::freePort(SOCK_STREAM);
    ASSERT_GT(port, 0);
    ASSERT_GT(otherPort, 0);

    struct Step
    {
        char const* what;
        uint32_t code;
        talkback_params_t record;
        std::vector<unsigned int> branchEvents;
        int state;
        int32_t pushedTalkback;  // the status push's talkback state; 0: no push
    };
    // Both gains move from the defaults and the speaker is muted too, checked against the Audio
    // Capture and Audio Render parameters.
    talkback_params_t muted = Talkback(1, port);
    muted.isTalkbackSpeakerMute = 1;
    muted.talkbackSpeakerGain = -41;
    muted.talkbackMicrophoneGain = -8;
    // Option 1 starts the branch, option 0 stops it, and a new port restarts it; gains, mutes and
    // a repeat leave it alone. START and STOP don't move the branch in either state. The status
    // push after a SET reports 2 while on and 1 while off.
    Step const steps[] = {
        {"switched on", CMD_DECODER_TALKBACK_SET, Talkback(1, port), {BV_EVENT_BRANCH_RUNNING}, 2,
         2},
        {"the same again", CMD_DECODER_TALKBACK_SET, Talkback(1, port), kNoRestart, 2, 2},
        {"gains and mutes", CMD_DECODER_TALKBACK_SET, muted, kNoRestart, 2, 2},
        {"another port", CMD_DECODER_TALKBACK_SET, Talkback(1, otherPort), kRestart, 2, 2},
        {"stop asked for", CMD_TALKBACK_STOP, {}, kNoRestart, 2, 0},
        {"switched off", CMD_DECODER_TALKBACK_SET, Talkback(0, otherPort),
         {BV_EVENT_BRANCH_STOPPED}, 1, 1},
        {"start asked for", CMD_TALKBACK_START, {}, kNoRestart, 1, 0},
    };
    // The last record SET; START and STOP leave the stored settings as they were.
    talkback_params_t applied{};
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        bool const isSet = step.code == CMD_DECODER_TALKBACK_SET;
        // START and STOP carry no record.
        EXPECT_EQ(isSet ? set(step.code, step.record) : request(step.code), "");
        // Answered after its writes: the branch is where it goes.
        EXPECT_EQ(branch(talkback, "Talkback"), step.state);
        if (isSet) {
            applied = step.record;
            // Each SET is followed by a decoder status push, whose talkback field is checked.
            PeerMessage const push = m_Peer.receiveType(CMD_DECODER_STATUS);
            decoder_status_t status{};
            ASSERT_EQ(push.payload.size(), sizeof status);
            std::memcpy(&status, push.payload.data(), sizeof status);
            EXPECT_EQ(int32_t(status.talkback), step.pushedTalkback);
        }
        waitForHandlers();
        EXPECT_EQ(m_TalkbackEvents.withText("Talkback"), step.branchEvents);
        m_TalkbackEvents.clear();
        EXPECT_EQ(talkbackParameter("RTSP Server", "RTSP port"), int32_t(applied.serverPort));
        // Input Volume is the microphone gain plus 8: 10 gives 18, and the muted step's -8 gives
        // 0.
        EXPECT_EQ(talkbackParameter("Audio Capture", "Input Volume"),
                  applied.talkbackMicrophoneGain + 8);
        EXPECT_EQ(talkbackParameter("Audio Capture", "Mute"),
                  int(applied.isTalkbackMicrophoneMute));
        // Output Volume is the speaker gain minus 6: -20 gives -26, and -41 gives -47.
        EXPECT_EQ(talkbackParameter("Audio Render", "Output Volume"),
                  applied.talkbackSpeakerGain - 6);
        EXPECT_EQ(talkbackParameter("Audio Render", "Mute"), int(applied.isTalkbackSpeakerMute));
        EXPECT_EQ(Bytes(requestRecord<talkback_params_t>(CMD_DECODER_TALKBACK_GET)),
                  Bytes(applied));
    }
}

}  // namespace
