// appliance_runner <run folder>: the appliance on the simulated board, in
// network, mount and PID namespaces of its own, until SIGINT or SIGTERM.
//
// Inside: the management service, the real decoder application with the
// sample projects, and the REST host behind Debian's lighttpd (HTTPS and
// Digest; without lighttpd the host itself asks for Digest on every
// address). eth0 and eth1 get fixed addresses through the service, a UDP
// stream on eth0 is selected and its channel started, so a transport
// stream sent from eth0's peer plays at once. The run folder (on the host)
// receives the programs' logs and "state", which `scripts/appliance` reads
// to reach the namespaces; a line "ready" says that everything answers.
// While it runs, what is playing is printed whenever it changes. Leaving
// ends every program started inside: the namespaces go with their last
// process.

#include "LighttpdFront.h"
#include "Md5.h"
#include "SysMngSecurity.h"

#include "bvtest/ApplianceDecoder.h"
#include "bvtest/ApplianceService.h"
#include "bvtest/ApplianceTool.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/TcpAccepts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bvtest::ApplianceDecoder;
using bvtest::ApplianceNamespace;
using bvtest::ApplianceService;
using bvtest::PeerProcess;

constexpr char const* kEth0 = ApplianceDecoder::kAddress[0];
constexpr char const* kStreamPort = "5000";
constexpr unsigned short kHostPort = 8080;

// Written by the signal handler, which the namespaces' processes inherit
// across fork: a byte from any of them tells the appliance's first process
// to stop, whether the signal reached only the runner (kill) or the whole
// terminal's process group (Ctrl-C).
int g_StopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    char const byte = 1;
    [[maybe_unused]] ssize_t const written = write(g_StopPipe[1], &byte, 1);
}

// Set in the appliance's first process.
bool g_Inside = false;

// Failures of the helpers' checks go to standard error once, as they happen
// inside; the runner's replay of them stays silent.
class PrintFailures : public ::testing::EmptyTestEventListener
{
    void OnTestPartResult(::testing::TestPartResult const& result) override
    {
        if (g_Inside && (result.failed() || result.skipped()))
            std::fprintf(stderr, "appliance: %s\n", result.message());
    }
};

std::string readFile(std::string const& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string randomPassword()
{
    unsigned char bytes[9] = {};
    std::ifstream("/dev/urandom", std::ios::binary)
        .read(reinterpret_cast<char*>(bytes), sizeof bytes);
    static char const digits[] = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string text;
    for (unsigned char byte : bytes)
        text += digits[byte % (sizeof digits - 1)];
    return text;
}

// The web user's entry as the service writes it.
std::string webUserEntry(std::string const& password)
{
    std::string const realmLine = std::string(kWebUser) + ":" + kWebRealm + ":";
    std::string const text = realmLine + password;
    char digest[33];
    md5_hex(text.data(), text.size(), digest, sizeof digest);
    return realmLine + digest + "\n";
}

class Appliance
{
public:
    Appliance(ApplianceNamespace& ns, std::string runFolder)
        : m_ns(ns), m_run(linkLogs(ns, std::move(runFolder))),
          m_appliance(ns, {SYSMNGD_PROGRAM, DECODER_PROGRAM, ENGINE_LIBRARY, TRACE_FOLDER,
                           COMPONENTS_FOLDER, PROJECTS_FOLDER})
    {
    }

    // Everything started and answering; false after printing why not.
    bool start()
    {
        if (!m_appliance.start())
            return fail("the service or the decoder application did not start, see " + m_run);
        if (!startStream() || !startWeb())
            return false;
        writeState();
        return true;
    }

    void printUsage() const
    {
        std::printf(
            "\nThe appliance runs on the simulated board (eth0 %s, eth1 %s).\n"
            "  feed it:      sudo bash scripts/appliance feed [seconds]\n"
            "                (ffmpeg from eth0's peer: H.264 and MPEG audio in a transport stream"
            " to udp://%s:%s)\n"
            "  REST API:     sudo bash scripts/appliance curl /api/channel/info\n"
            "                (%s, user \"%s\", password \"%s\")\n"
            "  sysmngctl:    sudo bash scripts/appliance ctl get_dec_info\n"
            "  logs:         %s\n"
            "Ctrl-C stops it.\n\n",
            kEth0, ApplianceDecoder::kAddress[1], kEth0, kStreamPort, m_apiBase.c_str(),
            kWebUser, m_password.c_str(), m_run.c_str());
    }

    // What is playing, when it changed since the last call.
    void showPlaying()
    {
        bvtest::ToolRun const info = ctl({"get_dec_info"});
        std::map<std::string, std::string> fields;
        std::istringstream lines(info.output);
        for (std::string line; std::getline(lines, line);) {
            std::size_t const colon = line.find(" : ");
            if (colon == std::string::npos)
                continue;
            std::string label = line.substr(0, colon);
            label.erase(0, label.find_first_not_of(' '));
            label.erase(label.find_last_not_of(' ') + 1);
            // The audio part repeats "Codec"; the first is the video's.
            fields.emplace(label, line.substr(colon + 3));
        }
        std::string now;
        if (info.status != 0 || fields.empty())
            now = "no channel information (" + lastLine(info.output) + ")";
        else if (fields["Codec"] == "None")
            now = std::string("waiting for a stream on udp://") + kEth0 + ":" + kStreamPort +
                  " (input " + fields["System bitrate"] + ")";
        else
            now = "playing: " + fields["Codec"] + " " + fields["Resolution"] + " " +
                  fields["Framerate"] + ", video " + fields["Video bitrate"] + ", input " +
                  fields["System bitrate"] + ", latency " + fields["Latency"];
        if (now != m_shown) {
            std::printf("%s\n", now.c_str());
            std::fflush(stdout);
            m_shown = now;
        }
    }

    // Ends the web server; the service and the application end with
    // m_appliance.
    void stop()
    {
        m_front.reset();
        m_host.reset();
    }

private:
    // The logs of the service and the application (files under the root
    // prefix, which only the namespaces see) are written into the run
    // folder on the host.
    static std::string linkLogs(ApplianceNamespace const& ns, std::string runFolder)
    {
        for (char const* log : {"sysmngd.out", "decoderhost.out"})
            std::filesystem::create_symlink(runFolder + "/" + log, ns.path(log));
        return runFolder;
    }

    bool fail(std::string const& why) const
    {
        std::fprintf(stderr, "appliance: %s\n", why.c_str());
        return false;
    }

    static std::string lastLine(std::string const& text)
    {
        std::string trimmed = text;
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' '))
            trimmed.pop_back();
        std::size_t const start = trimmed.rfind('\n');
        return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
    }

    bvtest::ToolRun ctl(std::vector<std::string> const& arguments) const
    {
        return bvtest::runTool(m_ns, SYSMNGCTL_PROGRAM, arguments, 30000);
    }

    bool ctlOrFail(std::vector<std::string> const& arguments) const
    {
        bvtest::ToolRun const result = ctl(arguments);
        if (result.status == 0)
            return true;
        return fail("sysmngctl " + arguments.front() + " failed: " + lastLine(result.output));
    }

    // The service hands a selected stream on to the application in its own
    // time, while it forwards a start at once: the start is repeated until
    // the application has the stream.
    bool startStream() const
    {
        if (!ctlOrFail({"add_stream", "stream=demo", "type=udp",
                        std::string("ip=") + kEth0,
                        std::string("port=") + kStreamPort, "iface=eth0"}) ||
            !ctlOrFail({"select", "id=1001"}))
            return false;
        return ApplianceService::eventuallyTrue([&] { return ctl({"start"}).status == 0; },
                                                10000) ||
               ctlOrFail({"start"});
    }

    bool startWeb()
    {
        m_password = randomPassword();
        std::string const users = m_ns.path(kWebUserFile);
        std::ofstream(users) << webUserEntry(m_password);
        std::string const hostLog = m_run + "/webhost.log";
        bool const front = lighttpdFrontAvailable();
        std::vector<std::string> host{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", WEBHOST_PROGRAM,
                                      "--module", WEBMODULE_PATH, "--port",
                                      std::to_string(front ? kHostPort : 80)};
        if (!front) {
            for (char const* option : {"--address", "0.0.0.0", "--digest-file"})
                host.push_back(option);
            host.push_back(users);
            host.push_back("--realm");
            host.push_back(kWebRealm);
        }
        m_host = std::make_unique<PeerProcess>(host, -1, hostLog);
        if (!ApplianceService::eventuallyTrue(
                [&] { return readFile(hostLog).find("listening") != std::string::npos; }, 10000))
            return fail("the REST host did not start, see " + hostLog);
        if (!front) {
            std::printf("lighttpd, openssl or curl is missing (scripts/setup installs them): the"
                        " REST host serves plain HTTP with Digest itself.\n");
            m_apiBase = std::string("http://") + kEth0;
            return true;
        }
        std::string const folder = m_ns.path("/etc/lighttpd");
        std::filesystem::create_directories(folder);
        std::string const config = writeLighttpdFront(folder, users, 443, kHostPort);
        if (config.empty())
            return fail("openssl could not make the web server's certificate");
        // The appliance's web server answers on every interface; its log
        // goes beside the others.
        std::ofstream(config, std::ios::app) << "server.bind := \"0.0.0.0\"\n"
                                             << "server.errorlog := \"" << m_run
                                             << "/lighttpd.log\"\n";
        m_front = std::make_unique<PeerProcess>(
            std::vector<std::string>{kLighttpdProgram, "-D", "-f", config});
        if (!ApplianceService::eventuallyTrue([] { return bvtest::tcpAccepts(443); }, 10000))
            return fail("lighttpd did not start, see " + m_run + "/lighttpd.log");
        m_apiBase = std::string("https://") + kEth0;
        return true;
    }

    // What scripts/appliance needs to reach the namespaces from the host:
    // this process as the host sees it, and the descriptors it holds on the
    // peers' network namespaces.
    void writeState() const
    {
        char self[64] = {};
        ssize_t const length = readlink("/proc/self", self, sizeof self - 1);
        std::string const pid = length > 0 ? std::string(self, std::size_t(length)) : "";
        std::string const path = m_run + "/state";
        int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        std::string const text =
            "pid=" + pid + "\nroot=" + m_ns.root() + "\npeer0=/proc/" + pid + "/fd/" +
            std::to_string(m_ns.peer(0)) + "\npeer1=/proc/" + pid + "/fd/" +
            std::to_string(m_ns.peer(1)) + "\neth0=" + kEth0 + "\nport=" + kStreamPort +
            "\napi=" + m_apiBase + "\nuser=" + kWebUser + "\npassword=" + m_password +
            "\nsysmngctl=" + SYSMNGCTL_PROGRAM + "\n";
        [[maybe_unused]] ssize_t const written = write(fd, text.data(), text.size());
        close(fd);
    }

    ApplianceNamespace& m_ns;
    std::string m_run;
    ApplianceDecoder m_appliance;
    std::unique_ptr<PeerProcess> m_host;
    std::unique_ptr<PeerProcess> m_front;
    std::string m_password;
    std::string m_apiBase;
    std::string m_shown;
};

// The appliance's first process: runs until a stop byte arrives.
void runAppliance(ApplianceNamespace& ns, std::string const& runFolder, bool* ok)
{
    g_Inside = true;
    Appliance appliance(ns, runFolder);
    if (!appliance.start()) {
        appliance.stop();
        return;
    }
    appliance.printUsage();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        pollfd wait{g_StopPipe[0], POLLIN, 0};
        if (poll(&wait, 1, 1000) > 0)
            break;
        appliance.showPlaying();
    }
    std::printf("stopping\n");
    std::fflush(stdout);
    appliance.stop();
    *ok = true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <run folder>\n", argv[0]);
        return 2;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr,
                     "appliance: it needs root: it makes network, mount and PID namespaces of its"
                     " own (eth0 and eth1 with a peer each, private /tmp and /run) and runs the"
                     " web server on port 443 inside them. Run it with sudo.\n");
        return 2;
    }
    std::string const runFolder = std::filesystem::absolute(argv[1]).lexically_normal().string();
    std::filesystem::create_directories(runFolder);
    std::filesystem::remove(runFolder + "/state");
    if (pipe2(g_StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("appliance: pipe");
        return 1;
    }
    struct sigaction stop = {};
    stop.sa_handler = onStopSignal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new PrintFailures);

    // The first process reports how it ended through a file: its exit
    // status is the namespaces' business.
    std::string const done = runFolder + "/stopped";
    std::filesystem::remove(done);
    std::string const skipped =
        ApplianceNamespace::run(ApplianceService::options(), [&](ApplianceNamespace& ns) {
            bool ok = false;
            runAppliance(ns, runFolder, &ok);
            if (ok)
                std::ofstream(done) << "stopped\n";
        });
    std::filesystem::remove(runFolder + "/state");
    if (!skipped.empty()) {
        std::fprintf(stderr,
                     "appliance: cannot make its namespaces (%s). It needs root with the right to"
                     " make network, mount and PID namespaces (unshare), which containers often"
                     " withhold.\n",
                     skipped.c_str());
        return 2;
    }
    bool const stopped = std::filesystem::exists(done);
    std::filesystem::remove(done);
    return stopped ? 0 : 1;
}
