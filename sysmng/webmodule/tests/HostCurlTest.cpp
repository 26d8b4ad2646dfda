// The module loaded by the web host program and reached with curl, as a
// browser or script reaches the appliance, against a scripted service.

#include "WebModuleFixture.h"

#include "Md5.h"

#include "bvtest/ChildProgram.h"
#include "bvtest/FileText.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/ProcessMemory.h"
#include "bvtest/RawClient.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TcpAccepts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bvtest::ChildProgram;
using bvtest::fileText;
using bvtest::freePort;
using bvtest::RawClient;
using bvtest::tcpAccepts;

// The web user's entry of an htdigest file: user:realm:MD5(user:realm:password).
std::string webUserEntry(const std::string& password)
{
    std::string const text = "user:Yaro Lumo Dec:" + password;
    char digest[33];
    md5_hex(text.data(), text.size(), digest, sizeof digest);
    return std::string("user:Yaro Lumo Dec:") + digest + "\n";
}

// The answers in `bytes` as a client splits them: each is its head and as
// many bytes after it as its Content-Length says; bytes left over after the
// last whole answer are one more element.
std::vector<std::string> answersIn(const std::string& bytes)
{
    std::vector<std::string> answers;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t const headEnd = bytes.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            break;
        size_t const length = bytes.find("\r\nContent-Length: ", at);
        size_t body = 0;
        if (length != std::string::npos && length < headEnd)
            body = std::strtoul(bytes.c_str() + length + 18, nullptr, 10);
        size_t const end = std::min(bytes.size(), headEnd + 4 + body);
        answers.push_back(bytes.substr(at, end - at));
        at = end;
    }
    if (at < bytes.size())
        answers.push_back(bytes.substr(at));
    return answers;
}

// The value of the first header `name` in an answer's head; "(none)" when
// there is none.
std::string headerOf(const std::string& answer, const std::string& name)
{
    size_t const headEnd = answer.find("\r\n\r\n");
    size_t const at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos || at >= headEnd)
        return "(none)";
    size_t const start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

class HostCurl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(haveProgram("curl"));
        m_service.answer([this](const Received& r) {
            ScriptedService::Messages out;
            if (r.type == CMD_GENERAL_GET) {
                system_params_t system{};
                strcpy(system.software, "1.2.3");
                strcpy(system.hardware, "Yaro \"Lumo\"\nDec");
                out.push_back({CMD_ACKNOWLEDGE, ackPayload(r.type, 1, bytesOf(system))});
            } else if (r.type == CMD_SECURITY_CERTIFICATE) {
                file_request_t request;
                memcpy(&request, r.payload.data(), sizeof request);
                m_uploaded = fileText(request.path);
                file_reply_t reply{};
                strcpy(reply.status, "ok");
                out.push_back({CMD_ACKNOWLEDGE, ackPayload(r.type, 1, bytesOf(reply))});
            } else if (r.type == CMD_GENERAL_FIRMWARE_UPGRADE) {
                file_reply_t reply{};
                strcpy(reply.status, "ok");
                out.push_back({CMD_ACKNOWLEDGE, ackPayload(r.type, 1, bytesOf(reply))});
            } else {
                out.push_back({CMD_ACKNOWLEDGE, ackPayload(r.type, 1)});
            }
            return out;
        });
        std::filesystem::create_directories(m_root.path("www/views"));
        std::ofstream(m_root.path("www/index.html")) << "<html>home</html>";
        m_port = freePort(SOCK_STREAM);
        // The address sanitizer's quarantine keeps every freed buffer
        // resident for a while, which would count the read buffers of a
        // streamed body as if they were held at once.
        const char* asan = getenv("ASAN_OPTIONS");
        std::string const asanOptions =
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0";
        m_host = std::make_unique<ChildProgram>(
            WEBHOST_PATH,
            std::vector<std::string>{"--module", WEBMODULE_PATH, "--port", std::to_string(m_port),
                                     "--root", m_root.path("www")},
            std::vector<std::string>{"BV_ROOT=" + m_root.path(""), asanOptions});
        ASSERT_TRUE(eventually([this] { return tcpAccepts(m_port); }, 10000));
    }

    // curl's status line, headers and body.
    std::string curl(const std::string& path, const std::string& arguments = "",
                     unsigned short port = 0)
    {
        return runCommand("curl -s -i " + arguments + " 'http://127.0.0.1:" +
                          std::to_string(port ? port : m_port) + path + "'");
    }

    // The host without the front server, asking for the web user's Digest
    // credentials itself from the file `users`; it listens on `port`.
    std::unique_ptr<ChildProgram> startStandalone(const std::string& users, unsigned short& port)
    {
        port = freePort(SOCK_STREAM);
        auto host = std::make_unique<ChildProgram>(
            WEBHOST_PATH,
            std::vector<std::string>{"--module", WEBMODULE_PATH, "--port", std::to_string(port),
                                     "--digest-file", users, "--realm", "Yaro Lumo Dec"},
            std::vector<std::string>{"BV_ROOT=" + m_root.path("")});
        EXPECT_TRUE(eventually([port] { return tcpAccepts(port); }, 10000));
        return host;
    }

    ScopedRoot m_root{"tmp", "mnt/data"};
    ScriptedService m_service;
    std::string m_uploaded;
    unsigned short m_port = 0;
    std::unique_ptr<ChildProgram> m_host;
};

TEST_F(HostCurl, GeneralIsAnsweredAsJson)
{
    std::string const reply = curl("/api/general");
    EXPECT_NE(reply.find("Content-Type: text/json"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"hardware\" : \"Yaro \\\"Lumo\\\"\\nDec\""), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"software\" : \"1.2.3\""), std::string::npos);
}

TEST_F(HostCurl, PagesAreServedUnderTheVersionAndOthersRedirected)
{
    std::string const page = curl("/v1.2.3/index.html");
    EXPECT_NE(page.find("200"), std::string::npos) << page;
    EXPECT_NE(page.find("<html>home</html>"), std::string::npos);
    std::string const old = curl("/v0.9/index.html");
    EXPECT_NE(old.find("307"), std::string::npos) << old;
    EXPECT_NE(old.find("Location: /v1.2.3/index.html"), std::string::npos);
}

TEST_F(HostCurl, FormsReachTheServiceAsRecords)
{
    std::string const reply =
        curl("/api/decoder/video", "-X PUT -d 'outputResolution=5&isHdmi=true&aspectRatio=2'");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 204"), 0) << reply;
    Received const sent = m_service.received().back();
    ASSERT_EQ(sent.type, CMD_DECODER_VIDEO_SET);
    video_out_params_t video;
    ASSERT_EQ(sent.payload.size(), sizeof video);
    memcpy(&video, sent.payload.data(), sizeof video);
    int32_t const resolution = video.outputResolution, aspect = video.aspectRatio,
                  mode = video.hdmiMode;
    EXPECT_EQ(resolution, 5);
    EXPECT_EQ(video.isHdmi, 1);
    EXPECT_EQ(aspect, 2);
    EXPECT_EQ(mode, -1);
}

TEST_F(HostCurl, WrongMethodGetsAllow)
{
    std::string const reply = curl("/api/stream/12", "-X POST");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 405"), 0) << reply;
    EXPECT_NE(reply.find("Allow: GET,PUT,DELETE"), std::string::npos);
}

TEST_F(HostCurl, LargeUploadIsStoredWhole)
{
    // Larger than the host keeps in memory: read back from its temporary file.
    std::string data;
    for (int i = 0; i < 200000; ++i)
        data += static_cast<char>(i * 31 % 251);
    std::string const source = m_root.path("tmp/server.pem");
    std::ofstream(source, std::ios::binary) << data;
    std::string const reply =
        curl("/api/security/certificate",
             "-F 'certificateName=@" + source + ";filename=../../server.pem'");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 200"), 0) << reply;
    EXPECT_NE(reply.find("[ {\"status\" : \"ok\", \"message\" : \"\"} ]"), std::string::npos);
    EXPECT_TRUE(m_uploaded == data);
    EXPECT_TRUE(fileText(m_root.path("mnt/data/server.pem")) == data);
}

// A form larger than the host keeps in memory is read from its temporary
// file, not taken as a form without fields.
TEST_F(HostCurl, LargeFormIsReadFromItsFile)
{
    std::string const banner(66000, 'b');
    std::string const form = m_root.path("tmp/form");
    std::ofstream(form) << "isBannerEnabled=true&bannerText=" << banner;
    std::string const reply = curl("/api/security", "-X PUT --data-binary @" + form);
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 204"), 0) << reply;
    Received const sent = m_service.received().back();
    ASSERT_EQ(sent.type, CMD_SECURITY_SET);
    security_params_t security;
    ASSERT_EQ(sent.payload.size(), sizeof security);
    memcpy(&security, sent.payload.data(), sizeof security);
    EXPECT_EQ(security.isBannerEnabled, 1);
    EXPECT_EQ(std::string(security.bannerText), banner.substr(0, sizeof security.bannerText - 1));
}

// A package above 64 MiB is taken, and costs the host a small part of its
// size in memory: the body is written to a file as it arrives and mapped a
// piece at a time, never held or copied whole.
TEST_F(HostCurl, UploadAbove64MiBIsStoredWithoutHoldingItInMemory)
{
    constexpr size_t kSize = 72u << 20;
    std::string block(1u << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31 % 251);
    std::string data;
    data.reserve(kSize);
    for (size_t i = 0; data.size() < kSize; ++i)
        data += block.substr(i % 7) + block.substr(0, i % 7);
    data.resize(kSize);
    std::string const source = m_root.path("tmp/package.pkg");
    std::ofstream(source, std::ios::binary) << data;
    curl("/api/general");
    size_t const before = bvtest::peakResidentBytes(m_host->pid());
    ASSERT_GT(before, 0u);
    std::string const reply = curl("/api/general/firmwareUpgrade",
                                   "-H 'Expect:' -F 'packageName=@" + source + ";filename=fw.pkg'");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 200"), 0) << reply.substr(0, 300);
    EXPECT_NE(reply.find("[ {\"status\" : \"ok\", \"message\" : \"\"} ]"), std::string::npos);
    std::ifstream stored(m_root.path("mnt/data/fw.pkg"), std::ios::binary);
    std::string got(kSize + 1, '\0');
    stored.read(&got[0], static_cast<std::streamsize>(got.size()));
    got.resize(static_cast<size_t>(stored.gcount()));
    EXPECT_TRUE(got == data) << got.size() << " bytes stored";
    size_t const growth = bvtest::peakResidentBytes(m_host->pid()) - before;
    // Held whole before it was written out it cost its size at least;
    // copied as well (made contiguous, copied out of its file, mapped whole)
    // four times its size.
    EXPECT_LT(growth, kSize / 4) << "the host grew by " << (growth >> 20) << " MiB";
}

// The service answers long after the host's idle time, or never, so that
// the module answers 408 after its own wait: either answer reaches the
// client of the host without the front, however long the request held it.
TEST_F(HostCurl, LateAnswersReachTheClient)
{
    std::string const users = m_root.path("tmp/lumodec.htdigest");
    std::ofstream(users) << webUserEntry("secret");
    unsigned short port = 0;
    auto const standalone = startStandalone(users, port);
    // The answer after the challenge.
    auto curl = [this, port](const std::string& path) {
        std::string const reply = HostCurl::curl(path, "--digest -u user:secret", port);
        return reply.substr(std::min(reply.rfind("HTTP/1.1 "), reply.size()));
    };
    // The version text is fetched with the first request, before the
    // service slows down.
    ASSERT_EQ(curl("/api/general").compare(0, 12, "HTTP/1.1 200"), 0);
    auto silent = std::make_shared<std::atomic<bool>>(false);
    m_service.answer(lateVersionAnswers(silent));
    auto const start = std::chrono::steady_clock::now();
    std::string reply = curl("/api/general");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 200"), 0) << reply;
    EXPECT_NE(reply.find("\"software\" : \"1.2.3\""), std::string::npos) << reply;
    *silent = true;
    reply = curl("/api/general");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 408"), 0) << reply;
}

// Without the front server the host asks for the web user's Digest
// credentials itself, reading the web-user file at every request.
TEST_F(HostCurl, StandaloneHostAsksForDigestCredentials)
{
    std::string const users = m_root.path("tmp/lumodec.htdigest");
    std::ofstream(users) << "other:Yaro Lumo Dec:0123456789abcdef0123456789abcdef\n"
                         << webUserEntry("first-pass");
    unsigned short port = 0;
    auto const standalone = startStandalone(users, port);
    auto status = [port](const std::string& arguments) {
        return runCommand("curl -s -o /dev/null -w '%{http_code}' " + arguments +
                          " 'http://127.0.0.1:" + std::to_string(port) + "/api/general'");
    };
    EXPECT_EQ(status(""), "401");
    EXPECT_EQ(status("-u user:first-pass"), "401");  // Basic is not enough
    EXPECT_EQ(status("--digest -u user:wrong"), "401");
    EXPECT_EQ(status("--digest -u user:first-pass"), "200");
    std::ofstream(users) << webUserEntry("second-pass");
    EXPECT_EQ(status("--digest -u user:first-pass"), "401");
    EXPECT_EQ(status("--digest -u user:second-pass"), "200");
}

// A target without the version prefix is redirected with its path in the
// Location, written percent-encoded where its bytes could not stand in a
// header line as they are: a link whose path decodes to CR LF or a bare LF
// writes no header line of its own (a cookie), and with an injected length
// and body no bytes that the next answer on the connection would be read
// behind, nor an answer the client would take for that of its next request.
// Paths of ordinary bytes are redirected as they are.
TEST_F(HostCurl, RedirectsCannotWriteHeaderLines)
{
    struct Case {
        const char* name;
        const char* target;
        const char* location;
    } const cases[] = {
        {"CR LF and a cookie", "/%0d%0aSet-Cookie:%20injected=1",
         "/v1.2.3/%0D%0ASet-Cookie:%20injected=1"},
        {"a bare LF and a cookie", "/v0.9/%0aSet-Cookie:%20injected=1",
         "/v1.2.3/%0ASet-Cookie:%20injected=1"},
        {"an injected length and body", "/%0d%0aContent-Length:%206%0d%0a%0d%0aforged",
         "/v1.2.3/%0D%0AContent-Length:%206%0D%0A%0D%0Aforged"},
        {"an injected answer",
         "/img/%0d%0aContent-Length:%200%0d%0a%0d%0aHTTP/1.1%20200%20OK%0d%0aX-Forged:%201",
         "/v1.2.3/img/%0D%0AContent-Length:%200%0D%0A%0D%0AHTTP/1.1%20200%20OK%0D%0AX-Forged:%201"},
        {"blanks, a percent sign and bytes above ASCII", "/a%20b%25c%C3%A9",
         "/v1.2.3/a%20b%25c%C3%A9"},
        {"ordinary bytes", "/img/logo-1_(x).png;v=2", "/v1.2.3/img/logo-1_(x).png;v=2"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(m_port);
        ASSERT_TRUE(client.connected());
        std::string bytes;
        ASSERT_TRUE(client.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
        ASSERT_TRUE(client.readUntil("\r\n\r\n", 5000, bytes));
        // The next request on the same connection, as a browser sends it.
        ASSERT_TRUE(
            client.send("GET /api/general HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
        ASSERT_TRUE(client.closedWithin(10000, &bytes));
        std::vector<std::string> const answers = answersIn(bytes);
        EXPECT_EQ(answers.size(), 2u) << bytes;
        if (answers.size() < 2)
            continue;
        EXPECT_EQ(answers[0].compare(0, 13, "HTTP/1.1 307 "), 0) << answers[0];
        EXPECT_EQ(headerOf(answers[0], "Location"), c.location);
        EXPECT_EQ(headerOf(answers[0], "Set-Cookie"), "(none)");
        EXPECT_EQ(headerOf(answers[0], "Content-Length"), "0");
        EXPECT_EQ(answers[1].compare(0, 13, "HTTP/1.1 200 "), 0) << answers[1];
        EXPECT_EQ(headerOf(answers[1], "X-Forged"), "(none)");
        EXPECT_NE(answers[1].find("\"software\" : \"1.2.3\""), std::string::npos) << answers[1];
    }
}

}  // namespace
