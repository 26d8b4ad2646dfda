// The REST API through curl and the web host against the real service in
// the appliance's namespaces, with the decoder application's stand-in
// behind it.

#include "LighttpdFront.h"

#include "bvtest/ApplianceService.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "bvtest/SysMngTestClient.h"
#include "bvtest/TcpAccepts.h"

#include "sysmng/SysMngCommands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bvtest::ApplianceNamespace;
using bvtest::ApplianceService;
using bvtest::PeerProcess;

// An HTTP status and body as curl reported them. The status is 0 when no status line could be
// split off.
struct Reply {
    int status;
    std::string body;
};

class Api
{
public:
    explicit Api(unsigned short port) : m_port(port) {}
    Reply call(const std::string& path, const std::string& arguments = "") const
    {
        // -w adds a newline and the status code after the body, and 2>&1 puts curl's own error
        // text in the output. `arguments` go into the shell line unquoted, so callers quote their
        // own values.
        std::string const out = runCommand(
            "curl -sS -w '\\n%{http_code}' " + arguments + " 'http://127.0.0.1:" +
            std::to_string(m_port) + path + "' 2>&1");
        // Splits at the last newline. For example, "[ ]\n200" gives status 200 and body "[ ]". A
        // non-numeric tail parses as 0.
        size_t const last = out.rfind('\n');
        if (last == std::string::npos)
            return {0, out};
        return {std::atoi(out.c_str() + last + 1), out.substr(0, last)};
    }

private:
    unsigned short m_port;
};

// A whole stream, as a client sends it: numbers left out would arrive as -1.
const char kStreamForm[] =
    "name=news&protocol=0&channelInput=0&ipAddress=239.1.1.1&port=5000&programPid=0&"
    "videoPid=256&audio1Pid=257&audio2Pid=0&fecPort1=0&fecPort2=0&latency=0&"
    "forwardingTargetPort=0&forwardingMulticastInterface=0&forwardingUdpPacketSize=1316&"
    "forwardingTtl=1&status=1&aesEncryption=0";

// Video outputs the service takes.
const char kVideoForm[] =
    "outputResolution=14&isPrimarySdi1=true&isHdmi=true&hdmiMode=2&outputResolution2=1&"
    "displayFormat=0&aspectRatio=0&displayFormat2=0&aspectRatio2=0";

TEST(WebEndToEnd, StreamsSettingsAndUploadsThroughTheApi)
{
    // run returns a non-empty reason when the namespaces cannot be set up; the test is then
    // skipped at the end.
    std::string const skipped =
        ApplianceNamespace::run(ApplianceService::options(), [&](ApplianceNamespace& ns) {
            ApplianceService service(ns, SYSMNGD_PROGRAM, DECODER_STAND_IN);
            service.startDecoder();
            std::string output;
            ASSERT_TRUE(service.start(&output)) << output;
            ASSERT_TRUE(service.waitForDecoderLog("connected"));

            unsigned short const port = bvtest::freePort(SOCK_STREAM);
            std::string const hostOutput = ns.path("webhost.out");
            // The shell wrapper only redirects the host's stderr into hostOutput ("$0" is
            // WEBHOST_PATH), so a failed start can be printed below.
            PeerProcess host({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", WEBHOST_PATH,
                              "--module", WEBMODULE_PATH, "--port", std::to_string(port)},
                             -1, hostOutput);
            Api const api(port);
            // Polls /api/changes until the host answers 200, printing the host's output if it
            // never does.
            ASSERT_TRUE(ApplianceService::eventuallyTrue(
                [&] { return api.call("/api/changes").status == 200; }, 10000))
                << runCommand("cat '" + hostOutput + "'");

            Reply r = api.call("/api/stream");
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, "[ ]");

            // curl's -d sends a POST. The first stream created gets id 1001.
            r = api.call("/api/stream", std::string("-d '") + kStreamForm + "'");
            EXPECT_EQ(r.status, 201) << r.body;
            EXPECT_EQ(r.body.compare(0, 17, "[ {\"id\" : \"1001\","), 0) << r.body;

            // name=renamed comes after the form's name=news, and the listing expects "renamed", so
            // the later value wins. No id 1002 appears, so the PUT changed 1001 and created
            // nothing.
            r = api.call("/api/stream/1001", std::string("-X PUT -d 'id=1001&") + kStreamForm +
                                                 "&name=renamed'");
            EXPECT_EQ(r.status, 204) << r.body;
            r = api.call("/api/stream");
            EXPECT_EQ(r.status, 200);
            EXPECT_NE(r.body.find("\"name\" : \"renamed\""), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find("\"id\" : \"1002\""), std::string::npos) << r.body;

            // A stream the service refuses (an encryption mode it does not
            // know) answers its error list.
            r = api.call("/api/stream", std::string("-d '") + kStreamForm + "&name=bad&aesEncryption=7'");
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(r.body, "[\n{\"message\" : \"ERROR\", \"property\" : \"\"}\n]");

            // A number the record cannot hold is refused by name, not stored
            // as another value; a route number beyond 32 bits names nothing.
            r = api.call("/api/stream", std::string("-d '") + kStreamForm +
                                            "&name=wide&videoPid=99999'");
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(r.body,
                      "[\n{\"message\" : \"Invalid value\", \"property\" : \"videoPid\"}\n]");
            // 4294968297 is 2^32 + 1001. Cut to 32 bits it would be 1001 and return the renamed
            // stream, so the test expects 404 and no "renamed".
            r = api.call("/api/stream/4294968297");
            EXPECT_EQ(r.status, 404) << r.body;
            EXPECT_EQ(r.body.find("renamed"), std::string::npos) << r.body;

            // A name that is no UTF-8 still lists as valid JSON.
            r = api.call("/api/stream", std::string("-d '") + kStreamForm + "&name=caf%E9%FF'");
            EXPECT_EQ(r.status, 201) << r.body;
            r = api.call("/api/stream");
            EXPECT_NE(r.body.find("\"name\" : \"caf\\u00e9\\u00ff\""), std::string::npos) << r.body;
            EXPECT_EQ(api.call("/api/stream/1002", "-X DELETE").status, 204);

            // After deletion the id answers 404 and the list is empty again.
            EXPECT_EQ(api.call("/api/stream/1001", "-X DELETE").status, 204);
            EXPECT_EQ(api.call("/api/stream/1001").status, 404);
            EXPECT_EQ(api.call("/api/stream").body, "[ ]");

            // A banner form larger than the host keeps in memory is applied
            // (cut to the banner's size); a refused password change then
            // leaves it as it was.
            std::string const banner(66000, 'b');
            // --data-binary sends the file's 66000 bytes unchanged. The notice is expected to hold
            // only the first 8192 characters of the banner.
            std::string const form = service.path("/tmp/banner.form");
            std::ofstream(form) << "isBannerEnabled=true&bannerText=" << banner;
            r = api.call("/api/security", "-X PUT --data-binary @" + form);
            EXPECT_EQ(r.status, 204) << r.body;
            std::string const notice =
                "[ {\"isBannerEnabled\" : true, \"bannerText\" : \"" + banner.substr(0, 8192) + "\"} ]";
            // EXPECT_TRUE of a comparison keeps a failure from printing the long strings.
            EXPECT_TRUE(api.call("/api/notice").body == notice);
            // The refused change also carries isBannerEnabled=false and an empty banner. The
            // unchanged notice shows that none of the form was applied.
            r = api.call("/api/security", "-X PUT -d 'currentPassword=wrong&newPassword=next&"
                                          "isBannerEnabled=false&bannerText='");
            EXPECT_EQ(r.status, 500) << r.body;
            EXPECT_TRUE(api.call("/api/notice").body == notice);

            // Video settings are relayed to the decoder application.
            service.clearDecoderLog();
            r = api.call("/api/decoder/video", std::string("-X PUT -d '") + kVideoForm + "'");
            EXPECT_EQ(r.status, 204) << r.body;
            EXPECT_TRUE(service.waitForDecoderLog("9 "))
                << ::testing::PrintToString(service.decoderLog());

            // A firmware package uploaded into the upload folder and installed.
            mkdir(service.path("/mnt/data").c_str(), 0755);
            std::string const package = service.path("/tmp/fw.pkg");
            std::ofstream(package) << "package";
            // -F sends a multipart form whose part packageName carries the file as fw.pkg.
            r = api.call("/api/general/firmwareUpgrade",
                         "-F 'packageName=@" + package + ";filename=fw.pkg'");
            EXPECT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.body.compare(0, 14, "[ {\"status\" : "), 0) << r.body;
            // Installation continues after the 200, so the test polls upgradeStatus until it
            // reports status 1 or the time runs out.
            EXPECT_TRUE(ApplianceService::eventuallyTrue([&] {
                std::string const status = api.call("/api/general/upgradeStatus").body;
                return status.find("\"status\" : 1") != std::string::npos;
            }, 20000)) << api.call("/api/general/upgradeStatus").body;
        });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// The decoder application's refusal of a relayed request, one error record
// "[DEC] : <text>", relayed by the service as it came: a settings write shows
// the text in its error list, escaped; a record reply and an action have no
// body for a refusal.
TEST(WebEndToEnd, DecoderRefusalsReachTheClientAsTheirPatternSays)
{
    // Kept as a named string so that the c_str() stored in the table stays valid for the whole
    // test.
    std::string const videoPut = std::string("-X PUT -d '") + kVideoForm + "'";
    struct Case {
        const char* path;
        const char* arguments;
        uint32_t code;
        const char* text;
        int status;
        const char* body;
    };
    Case const cases[] = {
        {"/api/decoder/video", videoPut.c_str(), CMD_DECODER_VIDEO_SET,
         "[DEC] : Invalid HD output mode \"14\" <1080p>", 400,
         "[\n{\"message\" : \"[DEC] : Invalid HD output mode \\\"14\\\" &lt;1080p&gt;\", "
         "\"property\" : \"\"}\n]"},
        {"/api/zixiStats", "", CMD_ZIXI_STATS_GET, "[DEC] : Failed to get Zixi statistics", 500,
         ""},
        {"/api/channel/start", "-X PUT", CMD_CHANNEL_START, "[DEC] : Channel not selected", 500,
         ""},
    };
    std::vector<std::string> script;
    for (Case const& c : cases) {
        SysMngErrorRecord record{};
        std::snprintf(record.message, sizeof record.message, "%s", c.text);
        script.push_back("answer " + std::to_string(c.code) + " 0 " +
                         bvtest::hexOf(&record, sizeof record));
    }
    // runWithService returns a non-empty reason when it cannot run, and the test is then skipped.
    std::string const skipped = bvtest::runWithService(
        SYSMNGD_PROGRAM, DECODER_STAND_IN, script, [&](ApplianceService&) {
            unsigned short const port = bvtest::freePort(SOCK_STREAM);
            PeerProcess host({WEBHOST_PATH, "--module", WEBMODULE_PATH, "--port",
                              std::to_string(port)});
            Api const api(port);
            ASSERT_TRUE(ApplianceService::eventuallyTrue(
                [&] { return api.call("/api/changes").status == 200; }, 10000));
            for (Case const& c : cases) {
                SCOPED_TRACE(c.path);
                Reply const r = api.call(c.path, c.arguments);
                EXPECT_EQ(r.status, c.status) << r.body;
                EXPECT_EQ(r.body, c.body);
            }
        });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// The web user's password changed through the API behind Debian's lighttpd:
// the service rewrites the web-user file the front authenticates against.
TEST(WebEndToEnd, PasswordChangedThroughTheFrontTakesEffect)
{
    // Skipped when lighttpd, openssl or curl is missing.
    if (!lighttpdFrontAvailable())
        GTEST_SKIP() << "lighttpd, openssl or curl missing (scripts/setup installs them)";
    std::string const skipped =
        ApplianceNamespace::run(ApplianceService::options(), [&](ApplianceNamespace& ns) {
            // The htdigest file the front checks. Each line is user:realm:md5 of
            // "user:realm:password".
            std::string const users = ns.path("/tmp/lumodec.htdigest");
            {
                // The entry of "first-pass", as the service writes it.
                std::string const line = runCommand(
                    "printf '%s' 'user:Yaro Lumo Dec:first-pass' | md5sum | cut -c1-32");
                // substr drops any trailing newline from the command output, so the line holds the
                // 32 hex digits only.
                std::ofstream(users) << "user:Yaro Lumo Dec:" << line.substr(0, 32) << "\n";
            }
            ApplianceService service(ns, SYSMNGD_PROGRAM, DECODER_STAND_IN);
            service.startDecoder();
            std::string output;
            ASSERT_TRUE(service.start(&output)) << output;

            unsigned short const hostPort = bvtest::freePort(SOCK_STREAM);
            PeerProcess host({WEBHOST_PATH, "--module", WEBMODULE_PATH, "--port",
                              std::to_string(hostPort)});
            // The front is configured only after the host accepts connections on its port.
            ASSERT_TRUE(ApplianceService::eventuallyTrue(
                [&] { return bvtest::tcpAccepts(hostPort); }, 10000));
            unsigned short const port = bvtest::freePort(SOCK_STREAM);
            // An empty path means the front's configuration could not be written.
            std::string const config = writeLighttpdFront(ns.path("/tmp"), users, port, hostPort);
            ASSERT_FALSE(config.empty());
            PeerProcess front({kLighttpdProgram, "-D", "-f", config});
            ASSERT_TRUE(ApplianceService::eventuallyTrue(
                [&] { return bvtest::tcpAccepts(port); }, 10000));

            // Without credentials the front refuses with 401, and the original password is
            // accepted.
            EXPECT_EQ(frontRequest(port, "/api/general", ""), 401);
            EXPECT_EQ(frontRequest(port, "/api/general", "--digest -u user:first-pass"), 200);
            std::string body;
            EXPECT_EQ(frontRequest(port, "/api/security",
                                   "--digest -u user:first-pass -X PUT "
                                   "-d 'currentPassword=first-pass&newPassword=second-pass'",
                                   &body),
                      204)
                << body;
            // After the change, the old password is refused and the new one accepted, so the
            // rewritten file took effect without restarting the front.
            EXPECT_EQ(frontRequest(port, "/api/general", "--digest -u user:first-pass"), 401);
            EXPECT_EQ(frontRequest(port, "/api/general", "--digest -u user:second-pass"), 200);
            // A wrong current password is refused and changes nothing.
            EXPECT_EQ(frontRequest(port, "/api/security",
                                   "--digest -u user:second-pass -X PUT "
                                   "-d 'currentPassword=first-pass&newPassword=third'"),
                      500);
            // The refused change left the second password in place.
            EXPECT_EQ(frontRequest(port, "/api/general", "--digest -u user:second-pass"), 200);
        });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

}  // namespace
