// Debian's lighttpd as the front of the web host, as on the appliance's
// demo: HTTPS with a certificate made for the run, Digest authentication
// against the web-user file the service maintains, requests proxied to the
// host on loopback.

#include "WebModuleFixture.h"

#include "Md5.h"
#include "SysMngSecurity.h"

#include "bvtest/ChildProgram.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TcpAccepts.h"

#include <filesystem>
#include <fstream>

namespace {

using bvtest::ChildProgram;
using bvtest::freePort;
using bvtest::tcpAccepts;

constexpr const char* kLighttpd = "/usr/sbin/lighttpd";

// The web user's entry as the service writes it: user:realm:MD5(user:realm:password).
std::string webUserEntry(const std::string& password)
{
    std::string const text = std::string(kWebUser) + ":" + kWebRealm + ":" + password;
    char digest[33];
    md5_hex(text.data(), text.size(), digest, sizeof digest);
    return std::string(kWebUser) + ":" + kWebRealm + ":" + digest + "\n";
}

class LighttpdFront : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access(kLighttpd, X_OK) != 0 || !haveProgram("openssl") || !haveProgram("curl"))
            GTEST_SKIP() << "lighttpd, openssl or curl missing (scripts/setup installs them)";
        m_userFile = m_root.path(kWebUserFile);
        std::ofstream(m_userFile) << webUserEntry("first-pass");
        // A password change rewrites the file, as the service does.
        m_service.answer([this](const Received& r) {
            std::vector<std::pair<uint32_t, Bytes>> out;
            if (r.type == CMD_SECURITY_SET) {
                security_params_t security;
                memcpy(&security, r.payload.data(), sizeof security);
                std::ofstream(m_userFile + ".new") << webUserEntry(security.newPassword);
                std::filesystem::rename(m_userFile + ".new", m_userFile);
            }
            Bytes data;
            if (r.type == CMD_GENERAL_GET) {
                system_params_t system{};
                strcpy(system.software, "1.2.3");
                data = bytesOf(system);
            }
            out.push_back({CMD_ACKNOWLEDGE, ackPayload(r.type, 1, data)});
            return out;
        });

        std::string const pem = m_root.path("tmp/front.pem");
        int code = -1;
        runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                   "-keyout " + pem + " -out " + pem + ".crt 2>&1 && cat " + pem + ".crt >> " + pem,
                   &code);
        ASSERT_EQ(code, 0);

        unsigned short const hostPort = freePort(SOCK_STREAM);
        m_host = std::make_unique<ChildProgram>(
            WEBHOST_PATH,
            std::vector<std::string>{"--module", WEBMODULE_PATH, "--port",
                                     std::to_string(hostPort)},
            std::vector<std::string>{"BV_ROOT=" + m_root.path("")});
        ASSERT_TRUE(eventually([&] { return tcpAccepts(hostPort); }, 10000));

        m_port = freePort(SOCK_STREAM);
        std::filesystem::create_directories(m_root.path("www"));
        std::string const config = m_root.path("tmp/lighttpd.conf");
        std::ofstream(config)
            << "server.modules = (\"mod_openssl\", \"mod_auth\", \"mod_authn_file\", "
               "\"mod_proxy\")\n"
            << "server.document-root = \"" << m_root.path("www") << "\"\n"
            << "server.bind = \"127.0.0.1\"\n"
            << "server.port = " << m_port << "\n"
            << "server.errorlog = \"" << m_root.path("tmp/lighttpd.log") << "\"\n"
            << "ssl.engine = \"enable\"\n"
            << "ssl.pemfile = \"" << pem << "\"\n"
            << "auth.backend = \"htdigest\"\n"
            << "auth.backend.htdigest.userfile = \"" << m_userFile << "\"\n"
            << "auth.require = ( \"/\" => ( \"method\" => \"digest\", \"realm\" => \""
            << kWebRealm << "\", \"require\" => \"valid-user\" ) )\n"
            << "proxy.server = ( \"\" => (( \"host\" => \"127.0.0.1\", \"port\" => " << hostPort
            << " )) )\n";
        m_front = std::make_unique<ChildProgram>(
            kLighttpd, std::vector<std::string>{"-D", "-f", config}, std::vector<std::string>{});
        ASSERT_TRUE(eventually([this] { return tcpAccepts(m_port); }, 10000))
            << runCommand("cat " + m_root.path("tmp/lighttpd.log"));
    }

    // The HTTP status curl saw, and the body in `body`. HTTP/1.1: over
    // HTTP/2 this lighttpd now and then drops a PUT sent after the Digest
    // challenge with an empty reply.
    int curl(const std::string& path, const std::string& arguments, std::string* body = nullptr)
    {
        std::string const out = runCommand(
            "curl -sS -k --http1.1 -w '\\n%{http_code}' " + arguments + " 'https://127.0.0.1:" +
            std::to_string(m_port) + path + "' 2>&1");
        size_t const last = out.rfind('\n');
        if (body)
            *body = out.substr(0, last == std::string::npos ? 0 : last);
        return std::atoi(out.c_str() + (last == std::string::npos ? 0 : last + 1));
    }

    ScopedRoot m_root{"tmp", "mnt/data"};
    ScriptedService m_service;
    std::string m_userFile;
    unsigned short m_port = 0;
    std::unique_ptr<ChildProgram> m_host;
    std::unique_ptr<ChildProgram> m_front;
};

TEST_F(LighttpdFront, DigestGuardsTheApiOverHttps)
{
    EXPECT_EQ(curl("/api/general", ""), 401);
    EXPECT_EQ(curl("/api/general", "--digest -u user:wrong"), 401);
    std::string body;
    EXPECT_EQ(curl("/api/general", "--digest -u user:first-pass", &body), 200);
    EXPECT_NE(body.find("\"software\" : \"1.2.3\""), std::string::npos) << body;
    // Plain HTTP is not served on the front's port.
    EXPECT_NE(runCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                         std::to_string(m_port) + "/api/general"),
              "200");
}

TEST_F(LighttpdFront, PasswordChangeTakesEffect)
{
    EXPECT_EQ(curl("/api/security", "--digest -u user:first-pass -X PUT "
                                    "-d 'currentPassword=first-pass&newPassword=second-pass'"),
              204);
    EXPECT_EQ(curl("/api/general", "--digest -u user:first-pass"), 401);
    EXPECT_EQ(curl("/api/general", "--digest -u user:second-pass"), 200);
}

}  // namespace
