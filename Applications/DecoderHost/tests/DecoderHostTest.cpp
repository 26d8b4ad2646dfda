// The application core against a scripted management peer.

#include "DecoderHostFixture.h"

namespace {

using namespace decoderhosttest;

// The start-up's trace lines, as the trace library writes them to standard
// error.
std::string InitTrace(std::unique_ptr<CDecoderHost> host, int* result)
{
    // Stderr is captured before Init so the start-up trace is caught. The host is destroyed before
    // the capture is read, so anything written during its destruction is caught too, and the host
    // is released even when Init fails.
    testing::internal::CaptureStderr();
    *result = host->Init();
    host.reset();
    return testing::internal::GetCapturedStderr();
}

TEST_F(DecoderHostTest, StartUpFailsWithoutEveryProjectOrTheEngine)
{
    // First, before this root's engine was ever loaded (the loader would
    // hand out a library it already holds by the same name).
    std::filesystem::rename(m_Root.path("usr/lib/libbrevanta.so"), m_Root.path("usr/lib/away.so"));
    int result = -1;
    // With the library symlink renamed away, Init must print the engine failure and return 1.
    EXPECT_NE(InitTrace(make(fullCommandLine()), &result).find("Failed to initialize BV."),
              std::string::npos);
    EXPECT_EQ(result, 1) << "without the engine";
    // The symlink goes back so that each case below fails on its project arguments rather than on
    // the engine.
    std::filesystem::rename(m_Root.path("usr/lib/away.so"), m_Root.path("usr/lib/libbrevanta.so"));

    struct Case
    {
        char const* what;
        std::vector<std::string> arguments;
        std::vector<char const*> lines;
    };
    std::string const missing = m_Root.path("conf/none.xml");
    std::string const broken = m_Root.path("conf/broken.xml");
    // An unclosed element: the file exists but cannot be loaded, which separates "does not load"
    // from "not exists".
    std::ofstream(broken) << "<Project>";
    std::vector<std::string> const full = fullCommandLine();
    char const* const decoderLines[] = {"Configuration file not exists.",
                                        "Failed to load configuration."};
    char const* const scannerLines[] = {"Configuration file not exists.",
                                        "Failed to load DVB-ASI configuration."};
    char const* const talkbackLines[] = {"Talkback configuration file not exists.",
                                         "Failed to load talkback configuration."};
    // Each case drops or replaces one argument, in the order decoder, scanner, talkback. For
    // example, "decoder only" gives no scanner project, so the scanner lines are expected. The
    // decoder and scanner share their first line, so only the second line tells them apart.
    // "missing" names conf/none.xml, which is never created.
    Case const cases[] = {
        {"no arguments", {"DecoderHost"}, {decoderLines[0], decoderLines[1]}},
        {"decoder only", {full[0], full[1]}, {scannerLines[0], scannerLines[1]}},
        {"no talkback", {full[0], full[1], full[2]}, {talkbackLines[0], talkbackLines[1]}},
        {"missing decoder", {full[0], missing, full[2], full[3]}, {decoderLines[0], decoderLines[1]}},
        {"missing scanner", {full[0], full[1], missing, full[3]}, {scannerLines[0], scannerLines[1]}},
        {"missing talkback", {full[0], full[1], full[2], missing}, {talkbackLines[0], talkbackLines[1]}},
        {"talkback that does not load", {full[0], full[1], full[2], broken}, {talkbackLines[1]}},
    };
    for (Case const& c : cases) {
        std::string const trace = InitTrace(make(c.arguments), &result);
        EXPECT_EQ(result, 1) << c.what;
        for (char const* line : c.lines)
            EXPECT_NE(trace.find(line), std::string::npos) << c.what << ": " << line << "\n" << trace;
    }
    // The unloadable talkback file is run once more for a negative check: an existing file must
    // not be reported as missing, which the loop's positive finds cannot show.
    std::string const trace = InitTrace(make({full[0], full[1], full[2], broken}), &result);
    EXPECT_EQ(trace.find("Talkback configuration file not exists."), std::string::npos);
}

TEST_F(DecoderHostTest, RunFailsWithoutTheService)
{
    // With the peer closed there is nothing to connect to. Init still returns 0, and only Run
    // fails with 1 and the connection trace.
    m_Peer.close();
    auto host = make(fullCommandLine());
    ASSERT_EQ(host->Init(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host->Run(), 1);
    std::string const trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("Failed to connect to system management."), std::string::npos) << trace;
}

TEST_F(DecoderHostTest, AnswersFpgaInformationAndIgnoresAcknowledgements)
{
    start();
    // An acknowledgement arriving from the peer, with an id no request used; the host must not
    // reply to it.
    SysMngAck const ack{CMD_STREAM_SET, 1, 0};
    ASSERT_TRUE(m_Peer.send(CMD_ACKNOWLEDGE, 5, &ack, sizeof ack));
    ASSERT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, 7));
    // Messages are answered in order, so the first thing received shows whether the
    // acknowledgement produced anything.
    PeerMessage const info = m_Peer.receive();
    // The acknowledgement got no answer: the FPGA information comes first.
    ASSERT_EQ(info.type, CMD_FPGA_INFO);
    EXPECT_EQ(info.id, 7);
    // The version is a fixed 16-byte field: a non-empty text of at most 15 characters, with the
    // last byte zero so it always ends.
    ASSERT_EQ(info.payload.size(), 16u);
    std::string const version(reinterpret_cast<char const*>(info.payload.data()));
    EXPECT_FALSE(version.empty());
    EXPECT_LE(version.size(), 15u);
    EXPECT_EQ(info.payload[15], 0);
}

TEST_F(DecoderHostTest, UnhandledCodesGetOneFailureAcknowledgementAndOthersNone)
{
    start();
    struct Case
    {
        uint32_t code;
        char const* message;  // null: no answer
    };
    // Handled-looking codes get a failure whose text gives the code in decimal and in two-digit
    // hexadecimal, for example 62 as "(0x3E)". The last two codes must get no answer at all.
    Case const cases[] = {
        {50, "[DEC] : Unhandled message type 50 (0x32)"},
        {62, "[DEC] : Unhandled message type 62 (0x3E)"},
        {1, "[DEC] : Unhandled message type 1 (0x01)"},
        {100, nullptr},
        {0x8000000F, nullptr},
    };
    for (Case const& c : cases) {
        // Fixed ids 11 and 12 in every pass; the FPGA request is a marker that arrives after
        // whatever the code produced.
        ASSERT_TRUE(m_Peer.send(c.code, 11));
        // The FPGA request behind it shows when nothing came for the code.
        ASSERT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, 12));
        PeerMessage first = m_Peer.receive();
        if (!c.message) {
            EXPECT_EQ(first.type, CMD_FPGA_INFO) << c.code;
            continue;
        }
        ASSERT_EQ(first.type, CMD_ACKNOWLEDGE) << c.code;
        EXPECT_EQ(first.id, 11);
        // A failure acknowledgement is the SysMngAck header followed by exactly one
        // SysMngErrorRecord, with result 0, len equal to the record size and an empty property.
        ASSERT_EQ(first.payload.size(), sizeof(SysMngAck) + sizeof(SysMngErrorRecord));
        SysMngAck ack;
        std::memcpy(&ack, first.payload.data(), sizeof ack);
        EXPECT_EQ(ack.cmd, c.code);
        EXPECT_EQ(ack.result, 0u);
        EXPECT_EQ(ack.len, sizeof(SysMngErrorRecord));
        SysMngErrorRecord error;
        std::memcpy(&error, first.payload.data() + sizeof ack, sizeof error);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_STREQ(error.property, "");
        // The marker's answer still follows, so each unhandled code yields exactly one answer.
        EXPECT_EQ(m_Peer.receive().type, CMD_FPGA_INFO) << c.code;
    }
}

TEST_F(DecoderHostTest, CloseAnswersTheIdentityAndStoresStateIntoTheProjects)
{
    start();
    // The assembly is switched directly on the container, not through the peer, so the project
    // file only shows it once the state is stored.
    m_Host->DecoderContainer()->put_Assembly(CMetaString("Decoder: RTSP"));
    ASSERT_TRUE(m_Peer.send(CMD_DECODER_CLOSE, 3));
    PeerMessage const identity = m_Peer.receiveType(CMD_DECODER_IDENTITY);
    ASSERT_EQ(identity.type, CMD_DECODER_IDENTITY);
    EXPECT_EQ(identity.id, 3);
    // The identity is 8192 bytes: the program name at offset 0, and at offset 4096 the project
    // arguments joined by single spaces.
    ASSERT_EQ(identity.payload.size(), 8192u);
    char const* const text = reinterpret_cast<char const*>(identity.payload.data());
    EXPECT_STREQ(text, "DecoderHost");
    EXPECT_EQ(std::string(text + 4096),
              project("decoder.xml") + " " + project("scanner.xml") + " " + project("talkback.xml"));
    // The close ends the loop, and Run returns 0.
    m_Loop.join();
    EXPECT_EQ(m_RunResult, 0);
    // Only the close stores the state.
    EXPECT_NE(ReadFile(project("decoder.xml")).find("SelectedAssembly Name=\"Decoder: UDP\""),
              std::string::npos);
    // Destroying the host writes the selected assembly back; the reads on either side of this
    // reset show the file change from UDP to RTSP.
    m_Host.reset();
    EXPECT_NE(ReadFile(project("decoder.xml")).find("SelectedAssembly Name=\"Decoder: RTSP\""),
              std::string::npos);
}

TEST_F(DecoderHostTest, EachNotificationBecomesOnePushInItsOwnPass)
{
    start();
    struct Case
    {
        uint32_t code;
        uint32_t push;
    };
    Case const cases[] = {{21, CMD_DECODER_STATUS},
                          {23, CMD_POWER_OFF_REQUEST},
                          {11, CMD_DECODER_RESTART_REQUEST},
                          {20, CMD_PORTS_STATE}};
    for (Case const& c : cases) {
        __BV_EVENT event{};
        event.identifier = 0x30002;
        event.data[0] = c.code;
        // Each code is raised five times before anything is read. Five pushes of the mapped type,
        // each with id -1, must arrive, so repeated notifications are neither merged nor dropped.
        for (int i = 0; i < 5; ++i)
            m_Host->OnEngineEvent(&event);
        for (int i = 0; i < 5; ++i) {
            PeerMessage const push = m_Peer.receive();
            EXPECT_EQ(push.type, c.push) << c.code;
            EXPECT_EQ(push.id, -1);
        }
    }
    __BV_EVENT other{};
    other.identifier = 0x30002;
    other.data[0] = 22;
    // Code 22 has no push and returns BV_NOTFOUND, and a null event returns BV_FAIL. The 500 ms
    // receive returning kNoMessage shows that neither sent anything.
    EXPECT_EQ(m_Host->OnEngineEvent(&other), BV_NOTFOUND);
    EXPECT_EQ(m_Host->OnEngineEvent(nullptr), BV_FAIL);
    EXPECT_EQ(m_Peer.receive(500).type, kNoMessage);
}

TEST_F(DecoderHostTest, StatusPushCarriesTheStreamChannelAndGenlockStates)
{
    start();
    __BV_EVENT event{};
    event.identifier = 0x30002;
    event.data[0] = 21;
    m_Host->OnEngineEvent(&event);
    PeerMessage const push = m_Peer.receive();
    ASSERT_EQ(push.type, CMD_DECODER_STATUS);
    ASSERT_EQ(push.payload.size(), sizeof(decoder_status_t));
    decoder_status_t status;
    std::memcpy(&status, push.payload.data(), sizeof status);
    EXPECT_EQ(status.streamId, -1);
    EXPECT_EQ(status.status, 1u);    // the selected assembly's "Decode" is stopped
    EXPECT_EQ(status.talkback, 1u);  // talkback off
    EXPECT_EQ(status.genlock, 1u);   // "Disabled" on a fresh board
}

TEST_F(DecoderHostTest, KeepsTheHostNameUpToItsField)
{
    struct Case
    {
        std::string sent;
        char const* kept;
    };
    Case const cases[] = {
        {std::string("decoder-1\0junk", 14), "decoder-1"},
        {std::string(40, 'h'), "hhhhhhhhhhhhhhhhhhhhhhhhhhhh"},
        {"", ""},
    };
    for (Case const& c : cases) {
        // Each case needs a new host, because the close ends Run. HostName is read after Run
        // returned, so the name sent before the close has been handled.
        start();
        ASSERT_TRUE(m_Peer.send(CMD_HOSTNAME_SET, -1, c.sent.data(), uint32_t(c.sent.size())));
        ASSERT_TRUE(m_Peer.send(CMD_DECODER_CLOSE, 2));
        ASSERT_EQ(m_Peer.receiveType(CMD_DECODER_IDENTITY).type, CMD_DECODER_IDENTITY);
        m_Loop.join();
        EXPECT_STREQ(m_Host->HostName().charArray() ? m_Host->HostName().charArray() : "", c.kept);
        m_Host.reset();
    }
}

TEST_F(DecoderHostTest, ReconnectsAfterTheServiceClosedAndReopened)
{
    start();
    m_Peer.close();
    // The pause gives the host time to see the connection close. It must then connect again within
    // 5 seconds and serve requests as before.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(m_Peer.listen());
    ASSERT_TRUE(m_Peer.accept(5000));
    ASSERT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, 9));
    EXPECT_EQ(m_Peer.receive().type, CMD_FPGA_INFO);
}

TEST_F(DecoderHostTest, AMessageLargerThanTheBufferIsDroppedAndTheNextOneServed)
{
    start();
    // A payload 100 bytes larger than the buffer. The first message received must be the answer to
    // request 5, so the oversized request got no answer and did not break the framing of the next
    // one.
    std::vector<uint8_t> large(CDecoderHost::kBufferSize + 100, 0x5A);
    ASSERT_TRUE(m_Peer.send(CMD_STREAM_SET, 4, large.data(), uint32_t(large.size())));
    ASSERT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, 5));
    PeerMessage const answer = m_Peer.receive();
    EXPECT_EQ(answer.type, CMD_FPGA_INFO);
    EXPECT_EQ(answer.id, 5);
}

TEST_F(DecoderHostTest, ParameterAccessorsCheckTheParameterKind)
{
    start();
    CDecoderHost& host = *m_Host;
    CMetaString const device("Device");
    int32_t value = -5, minimum = 0, maximum = 0;
    // HD Output Mode is a numeric parameter with limits. Reading it into a null value fails, as
    // does an unknown parameter or member.
    EXPECT_TRUE(host.GetComponentParameter(device, CMetaString("HD Output Mode"), &value, nullptr,
                                           &minimum, &maximum));
    EXPECT_GE(value, 0);
    EXPECT_FALSE(host.GetComponentParameter(device, CMetaString("HD Output Mode"), nullptr));
    EXPECT_FALSE(host.GetComponentParameter(device, CMetaString("No Such"), &value));
    EXPECT_FALSE(host.GetComponentParameter(CMetaString("No Member"), CMetaString("HD Output Mode"),
                                            &value));
    CMetaString text;
    EXPECT_TRUE(host.GetComponentParameterText(device, CMetaString("Dec: Version"), text));
    // Each setter checks the parameter's kind: the text parameter refuses a number, and the
    // numeric one refuses text.
    EXPECT_FALSE(host.SetComponentParameter(device, CMetaString("Dec: Version"), 1));
    EXPECT_FALSE(host.SetComponentParameterText(device, CMetaString("HD Output Mode"),
                                                CMetaString("PAL")));
    // Reading back 1 shows that the accepted set reached the component.
    EXPECT_TRUE(host.SetComponentParameter(device, CMetaString("HD Output Mode"), 1));
    EXPECT_TRUE(host.GetComponentParameter(device, CMetaString("HD Output Mode"), &value));
    EXPECT_EQ(value, 1);
}

}  // namespace
