// Every route of the API against a service that accepts everything: the
// command and payload each method sends, and the status and reply shape it
// answers; then the forms whose records are easy to get wrong.

#include "WebModuleFixture.h"

#include "sysmng/SysMngSystemRecords.h"

namespace {

// One row of the route table: method, path, optional form, the command expected, the payload and
// reply sizes in bytes, and the status and the start of the body the route must give.
struct RouteCase {
    http_method_t method;
    const char* path;
    // An empty string sends no body; otherwise the form is sent as a single piece.
    const char* form;
    uint32_t code;         // ~0u: nothing is sent
    size_t payload;        // bytes sent
    size_t reply;          // data bytes the service answers
    int status;
    const char* body;      // the start of the reply body
};

// kNone marks rows where the service must receive nothing; the test checks for it before it looks
// at the command type.
constexpr uint32_t kNone = ~0u;

// Each reply is zero-filled, so bodies start with zero numbers, false flags and empty strings.
// Lists open with "[\n{" and single records with "[ {": 1694 bytes answer GET /api/stream as a
// list, while the same size answers GET /api/stream/1001 as one record. Numbered routes send an
// 8-byte id payload. The network GET reply of 962 bytes is twice the 481 bytes that PUT sends for
// one index. Rows with status 0 have no function for that method and finish without a reply.
const RouteCase kRouteCases[] = {
    {HTTP_METHOD_GET, "/api/stream", "", CMD_STREAM_GET, 0, 1694, 200, "[\n{\"id\" : \"0\", \"protocol\" : 0"},
    {HTTP_METHOD_POST, "/api/stream", "name=a", CMD_STREAM_NEW, 1694, 1694, 201, "[ {\"id\" : \"0\""},
    {HTTP_METHOD_GET, "/api/stream/1001", "", CMD_STREAM_GET, 8, 1694, 200, "[ {\"id\" : \"0\""},
    {HTTP_METHOD_PUT, "/api/stream/1001", "id=1001", CMD_STREAM_SET, 1694, 0, 204, ""},
    {HTTP_METHOD_DELETE, "/api/stream/1001", "", CMD_STREAM_DEL, 8, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/stream/select", "", kNone, 0, 0, 0, ""},
    {HTTP_METHOD_PUT, "/api/stream/select/1001", "", CMD_STREAM_SELECT, 8, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/decoder", "", CMD_DECODER_GET, 0, 154, 200, "[ {\"video\" : {\"outputResolution\" : 0"},
    {HTTP_METHOD_PUT, "/api/decoder", "", kNone, 0, 0, 0, ""},
    {HTTP_METHOD_GET, "/api/decoder/video", "", CMD_DECODER_VIDEO_GET, 0, 33, 200, "[ {\"outputResolution\" : 0, \"isPrimarySdi1\" : false"},
    {HTTP_METHOD_PUT, "/api/decoder/video", "", CMD_DECODER_VIDEO_SET, 33, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/decoder/audio", "", CMD_DECODER_AUDIO_GET, 0, 44, 200, "[ {\"sdiHdmiOutput\" : [[false, false, false, false], "},
    {HTTP_METHOD_PUT, "/api/decoder/audio", "", CMD_DECODER_AUDIO_SET, 44, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/decoder/configuration", "", CMD_DECODER_CONFIGURATION_GET, 0, 22, 200, "[ {\"clockSource\" : 0"},
    {HTTP_METHOD_PUT, "/api/decoder/configuration", "", CMD_DECODER_CONFIGURATION_SET, 22, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/decoder/vbianc", "", CMD_DECODER_VBIANC_GET, 0, 29, 200, "[ {\"closedCaptioning\" : 0"},
    {HTTP_METHOD_PUT, "/api/decoder/vbianc", "", CMD_DECODER_VBIANC_SET, 29, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/decoder/talkback", "", CMD_DECODER_TALKBACK_GET, 0, 26, 200, "[ {\"talkbackOption\" : 0"},
    {HTTP_METHOD_PUT, "/api/decoder/talkback", "", CMD_DECODER_TALKBACK_SET, 26, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/channel", "", CMD_CHANNEL_GET, 0, 1968, 200, "[ {\"id\" : \"0\""},
    {HTTP_METHOD_PUT, "/api/channel/start", "", CMD_CHANNEL_START, 0, 0, 204, ""},
    {HTTP_METHOD_PUT, "/api/channel/stop", "", CMD_CHANNEL_STOP, 0, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/channel/info", "", CMD_CHANNEL_INFO_GET, 0, 1323, 200, "[ {\"video\" : {\"codec\" : 0"},
    {HTTP_METHOD_GET, "/api/network", "", CMD_NETWORK_GET, 0, 962, 200, "[\n{\"id\" : \"0\", \"type\" : 0"},
    {HTTP_METHOD_PUT, "/api/network", "id[0]=0", CMD_NETWORK_SET, 481, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/sap", "", CMD_SAP_GET, 0, 55, 200, "[ {\"useDefaultAddressPort\" : false"},
    {HTTP_METHOD_PUT, "/api/sap", "", CMD_SAP_SET, 55, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/sap/stream", "", CMD_SAP_STREAM_GET, 0, 160, 200, "[\n{\"id\" : \"0\""},
    {HTTP_METHOD_POST, "/api/sap/stream", "", kNone, 0, 0, 0, ""},
    {HTTP_METHOD_GET, "/api/security", "", CMD_SECURITY_GET, 0, 9214, 200, "[ {\"currentPassword\" : \"\""},
    {HTTP_METHOD_PUT, "/api/security", "", CMD_SECURITY_SET, 9214, 0, 204, ""},
    {HTTP_METHOD_POST, "/api/security/certificate", "", CMD_SECURITY_CERTIFICATE, 4096, 266, 200, "[ {\"status\" : \"\", \"message\" : \"\"} ]"},
    {HTTP_METHOD_PUT, "/api/security/certificate/default", "", CMD_SECURITY_CERTIFICATE_DEFAULT, 0, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/notice", "", CMD_NOTICE_GET, 0, 8194, 200, "[ {\"isBannerEnabled\" : false, \"bannerText\" : \"\"} ]"},
    {HTTP_METHOD_GET, "/api/sysdatetime", "", CMD_SYSDATETIME_GET, 0, 1335, 200, "[ {\"useNtp\" : false"},
    {HTTP_METHOD_PUT, "/api/sysdatetime", "", CMD_SYSDATETIME_SET, 1335, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/ports", "", CMD_PORTS_GET, 0, 40, 200, "[ {\"ethernet1\" : 0"},
    {HTTP_METHOD_GET, "/api/leds", "", CMD_LEDS_GET, 0, 12, 200, "[ {\"ntp\" : 0, \"genlock\" : 0, \"talkback\" : 0} ]"},
    {HTTP_METHOD_GET, "/api/services", "", CMD_SERVICES_GET, 0, 1, 200, "[ {\"discovery\" : false} ]"},
    {HTTP_METHOD_PUT, "/api/services", "discovery=true", CMD_SERVICES_SET, 1, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/configuration", "", CMD_CONFIGURATION_GET, 0, 770, 200, "[\n{\"id\" : \"0\", \"name\" : \"\""},
    {HTTP_METHOD_POST, "/api/configuration", "name=x", CMD_CONFIGURATION_NEW, 770, 770, 201, "[ {\"id\" : \"0\""},
    {HTTP_METHOD_GET, "/api/configuration/2001", "", CMD_CONFIGURATION_GET, 8, 770, 200, "[ {\"id\" : \"0\""},
    {HTTP_METHOD_PUT, "/api/configuration/2001", "id=2001", CMD_CONFIGURATION_SET, 770, 0, 204, ""},
    {HTTP_METHOD_DELETE, "/api/configuration/2001", "", CMD_CONFIGURATION_DEL, 8, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/configuration/activate", "", kNone, 0, 0, 0, ""},
    {HTTP_METHOD_PUT, "/api/configuration/activate/2001", "", CMD_CONFIGURATION_ACTIVATE, 8, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/general", "", CMD_GENERAL_GET, 0, 1020, 200, "[ {\"systemSerialNumber\" : \"\""},
    {HTTP_METHOD_PUT, "/api/general/restart", "", CMD_GENERAL_RESTART, 0, 0, 204, ""},
    {HTTP_METHOD_PUT, "/api/general/factoryReset", "", CMD_GENERAL_FACTORY_RESET, 0, 0, 204, ""},
    {HTTP_METHOD_POST, "/api/general/firmwareUpgrade", "", CMD_GENERAL_FIRMWARE_UPGRADE, 4096, 266, 200, "[ {\"status\" : \"\""},
    {HTTP_METHOD_GET, "/api/general/upgradeStatus", "", CMD_GENERAL_UPGRADE_STATUS_GET, 0, 263, 200, "[ {\"status\" : 0, \"stage\" : \"\", \"percent\" : 0} ]"},
    {HTTP_METHOD_GET, "/api/general/freespace", "", CMD_GENERAL_FREESPACE_GET, 0, 4, 200, "[ {\"tmp\" : 0} ]"},
    {HTTP_METHOD_POST, "/api/general/uidLed", "", kNone, 0, 0, 200, "[ {} ]"},
    {HTTP_METHOD_GET, "/api/uptime", "", CMD_UPTIME_GET, 0, 518, 200, "[ {\"dateTime\" : \"\", \"uptime\" : \"\", \"temperatureC\" : 0, \"fansRPM\" : 0} ]"},
    {HTTP_METHOD_POST, "/api/login", "", kNone, 0, 0, 200, "[ {} ]"},
    {HTTP_METHOD_GET, "/api/login", "", kNone, 0, 0, 0, ""},
    {HTTP_METHOD_POST, "/api/logout", "", kNone, 0, 0, 200, "[ {} ]"},
    {HTTP_METHOD_GET, "/api/logout", "", kNone, 0, 0, 0, ""},
    {HTTP_METHOD_GET, "/api/talkback", "", kNone, 0, 0, 0, ""},
    {HTTP_METHOD_PUT, "/api/talkback/start", "", CMD_TALKBACK_START, 0, 0, 204, ""},
    {HTTP_METHOD_PUT, "/api/talkback/stop", "", CMD_TALKBACK_STOP, 0, 0, 204, ""},
    {HTTP_METHOD_GET, "/api/changes", "", CMD_CHANGES_GET, 0, 32, 200, "[ {\"channelList\" : 0, \"configList\" : 0"},
    {HTTP_METHOD_GET, "/api/zixiStats", "", CMD_ZIXI_STATS_GET, 0, 68, 200, "[ {\"totalBitrate\" : 0, \"availableBitrate\" : 0, \"reconnections\" : 0"},
    {HTTP_METHOD_GET, "/api/srtStats", "", CMD_SRT_STATS_GET, 0, 40, 200, "[ {\"totalBitrate\" : 0, \"roundTimeTrip\" : 0, \"mtu\" : 0"},
};

class WebRoutes : public WebModuleTest
{
protected:
    // sentRecord copies the record at position index out of the last command's payload. For
    // example, a 100-byte record at index 2 is read from bytes 200 to 299. If the payload is too
    // short, it records a test failure and returns a value-initialised record rather than reading
    // past the end.
    template <typename Record>
    Record sentRecord(size_t index = 0)
    {
        Received const sent = lastCommand();
        Record record{};
        // EXPECT rather than ASSERT, so the caller still gets a record and its own checks still
        // run.
        EXPECT_GE(sent.payload.size(), (index + 1) * sizeof record);
        if (sent.payload.size() >= (index + 1) * sizeof record)
            memcpy(&record, sent.payload.data() + index * sizeof record, sizeof record);
        return record;
    }
};

// For each row, the service log is reset and the service is told to accept with a zero-filled
// reply of the row's size; the form, if any, is the only body piece. Only the start of the body is
// compared, so the rest of a long JSON reply is not pinned. Rows with kNone must leave the service
// untouched. Every other row must send exactly one command of the expected type and payload size,
// and a non-empty body must be labelled text/json.
TEST_F(WebRoutes, EveryRouteSendsItsCommandAndAnswersItsShape)
{
    for (auto const& c : kRouteCases) {
        // The trace names both path and method number, since several rows share a path.
        SCOPED_TRACE(std::string(c.path) + " method " + std::to_string(c.method));
        m_service.forget();
        m_service.acknowledge(1, Bytes(c.reply, 0));
        std::vector<std::string> body;
        if (*c.form)
            body.push_back(c.form);
        Response const r = request(c.method, c.path, body);
        EXPECT_EQ(r.result, HANDLER_FINISHED);
        EXPECT_EQ(r.status, c.status);
        // An empty expected start always compares equal, so rows with "" check only status and
        // command; on failure the first 200 bytes of the body are printed.
        EXPECT_EQ(r.body.compare(0, strlen(c.body), c.body), 0) << r.body.substr(0, 200);
        auto const sent = m_service.received();
        if (c.code == kNone) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // ASSERT ends this test on a wrong count, so sent[0] is never read from an empty log.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, c.code);
        EXPECT_EQ(sent[0].payload.size(), c.payload);
        if (!r.body.empty()) {
            EXPECT_EQ(r.headers.at("Content-Type"), "text/json");
        }
    }
}

TEST_F(WebRoutes, StreamChangeNamesTheStreamByTheFormsId)
{
    // A PUT to "/api/stream/5" must send the form's id, 7, not the 5 in the path. The "%20" in the
    // form arrives decoded as a space in the name.
    m_service.acknowledge(1);
    EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/stream/5", {"id=7&name=cam%201&isSap=1"}).status,
              204);
    auto const stream = sentRecord<stream_params_t>();
    int32_t const id = stream.id;
    EXPECT_EQ(id, 7);
    EXPECT_STREQ(stream.name, "cam 1");
    EXPECT_EQ(stream.isSap, 1);

    // Without a form every number is -1, every text empty, every flag false;
    // the service's rejection answers 404 without a body.
    m_service.acknowledge(0);
    Response const r = request(HTTP_METHOD_PUT, "/api/stream/5");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    auto const empty = sentRecord<stream_params_t>();
    int32_t const emptyId = empty.id, latency = empty.latency;
    uint32_t const port = empty.port, url = empty.rtmpServerUrl[0];
    EXPECT_EQ(emptyId, -1);
    EXPECT_EQ(latency, -1);
    // An unset unsigned port holds the bit pattern of -1, 0xFFFFFFFF, while an unset text such as
    // the server URL starts with a zero byte.
    EXPECT_EQ(port, 0xFFFFFFFFu);
    EXPECT_EQ(url, 0u);
    EXPECT_STREQ(empty.name, "");
    EXPECT_EQ(empty.isUll, 0);
}

// A number outside what its field takes is refused with the field named,
// never sent as some other value (99999 as PID 0, 4294968297 as 1001).
TEST_F(WebRoutes, NumbersOutsideTheirFieldAreRefusedByName)
{
    // Each form carries values outside their field's range: a PID of 99999 or 8192 when 8191 still
    // passes, a PID or port of -1 or -2, ports of 65536 or 70000, or ids and numbers past 32 or 64
    // bits. The reply is a 400 list naming each refused key in the form's order, indexed keys with
    // their index, and nothing is sent to the service.
    struct {
        http_method_t method;
        const char* path;
        const char* form;
        const char* properties;  // the keys the error list names, in order
    } const cases[] = {
        {HTTP_METHOD_POST, "/api/stream", "name=a&videoPid=99999", "videoPid"},
        {HTTP_METHOD_POST, "/api/stream", "programPid=8192&audio1Pid=-1&audio2Pid=8191",
         "programPid,audio1Pid"},
        {HTTP_METHOD_POST, "/api/stream", "port=65536&fecPort1=70000&forwardingTargetPort=-2",
         "port,fecPort1,forwardingTargetPort"},
        {HTTP_METHOD_PUT, "/api/stream/1001", "id=4294968297", "id"},
        {HTTP_METHOD_PUT, "/api/decoder/configuration", "decoderBuffer=99999999999",
         "decoderBuffer"},
        {HTTP_METHOD_PUT, "/api/decoder/audio", "volumeBalanced=-2147483649", "volumeBalanced"},
        {HTTP_METHOD_PUT, "/api/network", "id[0]=0&id[1]=1&ip6ManualPrefix[1]=18446744073709551616",
         "ip6ManualPrefix[1]"},
    };
    // One accepting reply is set before the loop; since every case here is refused, what it holds
    // never reaches a body.
    m_service.acknowledge(1, Bytes(1694, 0));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.form);
        m_service.forget();
        Response const r = request(c.method, c.path, {c.form});
        EXPECT_EQ(r.result, HANDLER_FINISHED);
        EXPECT_EQ(r.status, 400);
        // The expected body is rebuilt from the comma-separated names: each becomes one message
        // object, and every one but the last is followed by ",\n". For "programPid,audio1Pid", the
        // first pass stops at the comma (end 10), and the second at the string's end (end 20),
        // which gets "\n".
        std::string expected = "[\n";
        std::string const names = c.properties;
        // The loop runs while at <= size, so a name reaching the end of the string is still
        // emitted.
        for (size_t at = 0; at <= names.size();) {
            size_t const end = std::min(names.find(',', at), names.size());
            expected += "{\"message\" : \"Invalid value\", \"property\" : \"" +
                        names.substr(at, end - at) + "\"}" + (end < names.size() ? ",\n" : "\n");
            at = end + 1;
        }
        EXPECT_EQ(r.body, expected + "]");
        EXPECT_TRUE(m_service.received().empty());
    }
    // The edges of each range, a missing number and text that reads as a
    // number are still sent.
    m_service.forget();
    // The accepted form shows the edges. Port 65535 and video PID 8191 pass, "12abc" is read as 12
    // from its leading digits, and audio1Pid, absent from the form, is sent as 0xFFFFFFFF.
    EXPECT_EQ(request(HTTP_METHOD_POST, "/api/stream",
                      {"port=65535&videoPid=8191&programPid=0&fecPort1=12abc&latency=-7"})
                  .status,
              201);
    auto const sent = sentRecord<stream_params_t>();
    uint32_t const video = sent.videoPid, fec = sent.fecPort1, audio = sent.audio1Pid;
    EXPECT_EQ(video, 8191u);
    EXPECT_EQ(fec, 12u);
    EXPECT_EQ(audio, 0xFFFFFFFFu);
}

// A form the server keeps in a file, in pieces that cut its pairs, is read
// as a whole; it is never sent as a form without fields.
TEST_F(WebRoutes, FormKeptInAFileIsReadWhole)
{
    // The form is 66049 characters long: 32 before the banner, the 66000-character banner, and 17
    // after it. Cut every 4096 bytes, that gives 17 pieces, with pairs split mid-value. The same
    // pieces are sent once stored in a file and once in memory, and both must give the same
    // record. The banner is longer than its field, so only sizeof bannerText - 1 characters
    // arrive, and "dec%2D1" is decoded to "dec-1".
    m_service.acknowledge(1);
    std::string const banner(66000, 'b');
    std::string const form = "isBannerEnabled=true&bannerText=" + banner + "&hostname=dec%2D1";
    std::vector<std::string> pieces;
    for (size_t at = 0; at < form.size(); at += 4096)
        pieces.push_back(form.substr(at, 4096));
    // The extra pair goes onto the last piece, so the form also ends with a key whose value is
    // empty.
    pieces.back() += "&currentPassword=";
    for (bool inFile : {true, false}) {
        SCOPED_TRACE(inFile ? "file" : "memory");
        m_service.forget();
        EXPECT_EQ(request(HTTP_METHOD_PUT, "/api/security", pieces,
                          "application/x-www-form-urlencoded", inFile)
                      .status,
                  204);
        auto const sent = sentRecord<security_params_t>();
        EXPECT_EQ(sent.isBannerEnabled, 1);
        EXPECT_EQ(std::string(sent.bannerText), banner.substr(0, sizeof sent.bannerText - 1));
        EXPECT_STREQ(sent.hostname, "dec-1");
    }
}

// Indexed network keys fill one record per index, counting from 0. Two indexes give a 962-byte
// payload, twice the single-index size in the route table. Numbers that the form leaves unset,
// such as type in the second record, come out as all ones. A form that has index 1 but no index 0
// is sent as an empty payload.
TEST_F(WebRoutes, NetworkSendsOneRecordPerIndexFromZero)
{
    m_service.acknowledge(1);
    request(HTTP_METHOD_PUT, "/api/network",
            {"id[0]=0&ipAddress[0]=10.0.0.2&id[1]=1&ipAddress[1]=10.0.1.2&isManagementAccess[1]=true"});
    EXPECT_EQ(lastCommand().payload.size(), 962u);
    auto const second = sentRecord<network_params_t>(1);
    uint32_t const id = second.id, type = second.type;
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(type, 0xFFFFFFFFu);
    EXPECT_STREQ(second.ipAddress, "10.0.1.2");
    EXPECT_EQ(second.isManagementAccess, 1);
    EXPECT_STREQ(sentRecord<network_params_t>(0).ipAddress, "10.0.0.2");

    request(HTTP_METHOD_PUT, "/api/network", {"id[1]=1"});
    EXPECT_EQ(lastCommand().payload.size(), 0u);
}

// A key with two indexes sets one cell of the 4 by 4 sdiHdmiOutput grid, and a key with one index
// sets one slot of a four-flag row. Every other flag is sent as 0, and every unset number as -1.
TEST_F(WebRoutes, AudioFlagsFillTheirRowAndPair)
{
    m_service.acknowledge(1);
    request(HTTP_METHOD_PUT, "/api/decoder/audio", {"sdiHdmiOutput[0][1]=true&aesOutput2[3]=1"});
    auto const audio = sentRecord<audio_out_params_t>();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(audio.sdiHdmiOutput[i][j], i == 0 && j == 1 ? 1 : 0) << i << j;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(audio.aesOutput1[k], 0);
        EXPECT_EQ(audio.aesOutput2[k], k == 3 ? 1 : 0);
        EXPECT_EQ(audio.analogOutput[k], 0);
    }
    int32_t const numbers[] = {audio.digitalOutput, audio.balancedMode, audio.volumeUnbalanced,
                               audio.volumeBalanced};
    for (int32_t n : numbers)
        EXPECT_EQ(n, -1);

    // In the other direction, a reply record becomes JSON with flags as true/false arrays in row
    // order, so cell [2][3] shows as the fourth value of the third row.
    audio_out_params_t reply{};
    reply.sdiHdmiOutput[2][3] = 1;
    reply.analogOutput[0] = 1;
    reply.volumeBalanced = -12;
    m_service.acknowledge(1, bytesOf(reply));
    EXPECT_EQ(request(HTTP_METHOD_GET, "/api/decoder/audio").body,
              "[ {\"sdiHdmiOutput\" : [[false, false, false, false], [false, false, false, false], "
              "[false, false, false, true], [false, false, false, false]], \"digitalOutput\" : 0, "
              "\"aesOutput1\" : [false, false, false, false], \"aesOutput2\" : [false, false, "
              "false, false], \"analogOutput\" : [true, false, false, false], \"balancedMode\" : 0, "
              "\"volumeUnbalanced\" : 0, \"volumeBalanced\" : -12} ]");
}

// A two-record reply is rendered as a list: one object per record, in reply order, with "},\n"
// between them, framed by "[\n" and "\n]", and ids as quoted strings. 17 is the length of the
// compared opening "[\n{\"id\" : \"1001\",".
TEST_F(WebRoutes, ListsAndCreatedRecords)
{
    stream_params_t a{}, b{};
    a.id = 1001;
    b.id = 1002;
    strcpy(b.name, "two");
    Bytes list = bytesOf(a);
    Bytes const second = bytesOf(b);
    list.insert(list.end(), second.begin(), second.end());
    m_service.acknowledge(1, list);
    std::string const body = request(HTTP_METHOD_GET, "/api/stream").body;
    EXPECT_EQ(body.compare(0, 17, "[\n{\"id\" : \"1001\","), 0) << body;
    EXPECT_NE(body.find("},\n{\"id\" : \"1002\","), std::string::npos);
    EXPECT_NE(body.find("\"name\" : \"two\""), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 3), "}\n]");

    // A created record is answered with 201 as a single object "[ {...} ]". The expected ending
    // "\"} ]" shows that the record's last field is rendered as a string.
    m_service.acknowledge(1, bytesOf(b));
    Response const created = request(HTTP_METHOD_POST, "/api/stream", {"name=two"});
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body.compare(0, 17, "[ {\"id\" : \"1002\","), 0);
    EXPECT_EQ(created.body.substr(created.body.size() - 4), "\"} ]");
}

// The flat channel_info_t record is split into nested video and audio objects, with the remaining
// fields after them. The float 7.25 is expected as 7.2, 8.5 as 8.5, and the audio bitrate 192
// prints with no decimal.
TEST_F(WebRoutes, ChannelInformationNestsVideoAndAudio)
{
    channel_info_t info{};
    info.videoWidth = 1920;
    info.videoInputBitrate = 7.25f;
    info.audioInputBitrate = 192;
    info.systemBitrate = 8.5f;
    strcpy(info.cc, "608");
    m_service.acknowledge(1, bytesOf(info));
    EXPECT_EQ(request(HTTP_METHOD_GET, "/api/channel/info").body,
              "[ {\"video\" : {\"codec\" : 0, \"chromaSampling\" : 0, \"width\" : 1920, "
              "\"height\" : 0, \"framerate\" : 0, \"scanType\" : 0, \"inputBitrate\" : 7.2}, "
              "\"audio\" : {\"codec\" : 0, \"samplingFrequency\" : 0, \"channels\" : 0, "
              "\"inputBitrate\" : 192}, \"systemBitrate\" : 8.5, \"endToEndLatency\" : \"\", "
              "\"errorCorrection\" : \"\", \"vitc\" : \"\", \"cc\" : \"608\", "
              "\"encryption\" : \"\"} ]");
}

}  // namespace
