// Debian's lighttpd as the front of the web host, as on the appliance's
// demo: HTTPS with a certificate made for the run, Digest authentication
// against the web-user file the service maintains, requests proxied to the
// host on loopback.

#include "LighttpdFront.h"
#include "WebModuleFixture.h"

#include "Md5.h"
#include "SysMngSecurity.h"

#include "bvtest/ChildProgram.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TcpAccepts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using bvtest::ChildProgram;
using bvtest::freePort;
using bvtest::tcpAccepts;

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
        if (!lighttpdFrontAvailable())
            GTEST_SKIP() << "lighttpd, openssl or curl missing (scripts/setup installs them)";
        m_userFile = m_root.path(kWebUserFile);
        std::ofstream(m_userFile) << webUserEntry("first-pass");
        // A password change rewrites the file, as the service does.
        m_service.answer([this](const Received& r) {
            ScriptedService::Messages out;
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

        m_hostPort = freePort(SOCK_STREAM);
        m_host = std::make_unique<ChildProgram>(
            WEBHOST_PATH,
            std::vector<std::string>{"--module", WEBMODULE_PATH, "--port",
                                     std::to_string(m_hostPort)},
            std::vector<std::string>{"BV_ROOT=" + m_root.path("")});
        ASSERT_TRUE(eventually([&] { return tcpAccepts(m_hostPort); }, 10000));

        m_port = freePort(SOCK_STREAM);
        std::string const config =
            writeLighttpdFront(m_root.path("tmp"), m_userFile, m_port, m_hostPort);
        ASSERT_FALSE(config.empty());
        m_front = std::make_unique<ChildProgram>(
            kLighttpdProgram, std::vector<std::string>{"-D", "-f", config}, std::vector<std::string>{});
        ASSERT_TRUE(eventually([this] { return tcpAccepts(m_port); }, 10000))
            << runCommand("cat " + m_root.path("tmp/lighttpd.log"));
    }

    int curl(const std::string& path, const std::string& arguments, std::string* body = nullptr)
    {
        return frontRequest(m_port, path, arguments, body);
    }

    ScopedRoot m_root{"tmp", "mnt/data"};
    ScriptedService m_service;
    std::string m_userFile;
    unsigned short m_port = 0;
    unsigned short m_hostPort = 0;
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

// Form writes after the Digest challenge, as curl connects by default
// (HTTPS, the protocol agreed through ALPN): each arrives whole.
TEST_F(LighttpdFront, FormWritesPassAsCurlConnectsByDefault)
{
    for (int i = 0; i < 40; ++i) {
        std::string body;
        ASSERT_EQ(curl("/api/decoder/video",
                       "--digest -u user:first-pass -X PUT -d 'outputResolution=5&isHdmi=true'",
                       &body),
                  204)
            << "request " << i << ": " << body;
    }
}

// The service answers long after the host's idle time, or never, so that
// the module answers 408 after its own wait: through the front either
// answer reaches the client.
TEST_F(LighttpdFront, LateAnswersReachTheClient)
{
    // The version text is fetched with the first request, before the
    // service slows down.
    ASSERT_EQ(curl("/api/general", "--digest -u user:first-pass"), 200);
    auto silent = std::make_shared<std::atomic<bool>>(false);
    m_service.answer(lateVersionAnswers(silent));
    std::string body;
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(curl("/api/general", "--digest -u user:first-pass", &body), 200) << body;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    EXPECT_NE(body.find("\"software\" : \"1.2.3\""), std::string::npos) << body;
    *silent = true;
    EXPECT_EQ(curl("/api/general", "--digest -u user:first-pass", &body), 408) << body;
}

// The front forwards each request on a connection of its own that closes
// after the answer. A late answer, queued while more such connections than
// the host serves at once came, reaches the client: the newcomers make room
// among themselves, never by dropping an answer.
TEST_F(LighttpdFront, LateAnswerOutlivesNewcomersAtTheCap)
{
    ASSERT_EQ(curl("/api/general", "--digest -u user:first-pass"), 200);
    auto silent = std::make_shared<std::atomic<bool>>(false);
    m_service.answer(lateVersionAnswers(silent, std::chrono::seconds(3)));
    m_service.forget();
    int status = 0;
    std::string body;
    std::thread late([&] { status = curl("/api/general", "--digest -u user:first-pass", &body); });
    // The service has the request: the module holds the host until it answers.
    EXPECT_TRUE(eventually([this] { return !m_service.received().empty(); }, 20000));
    std::vector<int> newcomers;
    for (int i = 0; i < 70; ++i) {
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_hostPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "connection " << i << " failed";
        char const request[] = "GET /index.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
        if (fd >= 0)
            send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        newcomers.push_back(fd);
    }
    late.join();
    for (int fd : newcomers)
        if (fd >= 0)
            close(fd);
    EXPECT_EQ(status, 200) << body;
    EXPECT_NE(body.find("\"software\" : \"1.2.3\""), std::string::npos) << body;
}

}  // namespace
