// appliance_runner <run folder>: the appliance on the simulated board, in
// network, mount and PID namespaces of its own, until SIGINT or SIGTERM.
//
// Inside: the management service, the real decoder application with the
// sample projects, and the REST host behind Debian's lighttpd (HTTPS and
// Digest; without lighttpd the host itself asks for Digest on every
// address). eth0 and eth1 get fixed addresses through the service, a UDP
// stream on eth0 is selected and its channel started on the first start
// (after that the service's stored settings hold), so a transport stream
// sent from eth0's peer plays at once. The run folder (on the host) keeps
// the appliance's persistent folders "/mnt/conf" and "/mnt/data" (in
// "mnt/"), so settings survive a stop and a start as they survive a power
// cycle, and receives the programs' logs and "state", which
// `scripts/appliance` reads to reach the namespaces; a line "ready" says
// that everything answers. One runner at a time holds a run folder. While
// it runs, what the channel does is printed whenever it changes. The
// appliance's programs that the simulated board lacks are stand-ins: the
// certificate check (openssl), the web server's init script (a graceful
// restart of lighttpd) and the reboot, after which the runner starts the
// appliance anew. Leaving ends every program started inside: the
// namespaces go with their last process.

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
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
// Under the root prefix: the reboot stand-in's request to the runner.
constexpr char const* kRebootRequest = "/reboot.request";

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

// The appliance's certificate check, as a stand-in: the web server takes
// its certificate and private key from the one file, so a file that holds
// a certificate and the key that matches it passes.
constexpr char const* kValidateCertificate =
    "[ \"$1\" = file ] || exit 1\n"
    "c=$(openssl x509 -in \"$2\" -noout -pubkey 2>/dev/null) || exit 1\n"
    "k=$(openssl pkey -in \"$2\" -pubout 2>/dev/null) || exit 1\n"
    "[ -n \"$c\" ] && [ \"$c\" = \"$k\" ]";

// The fields of a sysmngctl report ("  Label : value"), the first of each
// label; empty when the command failed.
std::map<std::string, std::string> reportFields(bvtest::ToolRun const& run)
{
    std::map<std::string, std::string> fields;
    if (run.status != 0)
        return fields;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::size_t const colon = line.find(" : ");
        if (colon == std::string::npos)
            continue;
        std::string label = line.substr(0, colon);
        label.erase(0, label.find_first_not_of(' '));
        label.erase(label.find_last_not_of(' ') + 1);
        fields.emplace(label, line.substr(colon + 3));
    }
    return fields;
}

bool writePrivate(std::string const& path, std::string const& text)
{
    int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool const written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && written;
}

class Appliance
{
public:
    Appliance(ApplianceNamespace& ns, std::string runFolder)
        : m_ns(ns), m_run(linkLogs(ns, std::move(runFolder))),
          m_appliance(ns, {SYSMNGD_PROGRAM, DECODER_PROGRAM, ENGINE_LIBRARY, TRACE_FOLDER,
                           COMPONENTS_FOLDER, PROJECTS_FOLDER})
    {
        StandInPrograms const& programs = m_appliance.service().programs();
        programs.add(kCertificateValidator, kValidateCertificate);
        // lighttpd takes SIGUSR1 as a graceful restart: it finishes the
        // request in flight (the upload that asked for the restart), then
        // reads its configuration and certificate anew.
        programs.add(kWebServerScript, "case \"$1\" in restart|reload)\n"
                                       "  p=$(cat '" + webServerPidFile() + "' 2>/dev/null)\n"
                                       "  [ -n \"$p\" ] && kill -USR1 \"$p\" ;;\n"
                                       "esac");
        // The runner restarts the whole appliance in its place.
        programs.add("reboot", "echo reboot > '" + m_ns.path(kRebootRequest) + "'");
    }

    // Everything started and answering; false after printing why not.
    bool start()
    {
        if (!keepPersistentFolders())
            return false;
        if (!m_appliance.start())
            return fail("the service or the decoder application did not start, see " + m_run);
        // With nothing stored the appliance has its factory settings: the
        // demo's stream is added, selected and started. Otherwise the
        // service has what was stored, the channel's state included.
        if (m_factory && !startStream())
            return false;
        if (!startWeb())
            return false;
        writeState();
        return true;
    }

    void printUsage() const
    {
        std::string const password =
            m_password.empty() ? std::string("as last changed; APPLIANCE_PASSWORD=... for curl")
                               : "\"" + m_password + "\"";
        std::printf(
            "\nThe appliance runs on the simulated board (eth0 %s, eth1 %s).\n"
            "  feed it:      sudo bash scripts/appliance feed [seconds]\n"
            "                (ffmpeg from eth0's peer: H.264 and MPEG audio in a transport stream"
            " to udp://%s:%s)\n"
            "  REST API:     sudo bash scripts/appliance curl /api/channel/info\n"
            "                (%s, user \"%s\", password %s)\n"
            "  sysmngctl:    sudo bash scripts/appliance ctl get_dec_info\n"
            "  settings:     %s/mnt\n"
            "                (kept from run to run; sudo bash scripts/appliance reset starts from"
            " factory settings)\n"
            "  logs:         %s\n"
            "Ctrl-C stops it.\n\n",
            kEth0, ApplianceDecoder::kAddress[1], kEth0, kStreamPort, m_apiBase.c_str(),
            kWebUser, password.c_str(), m_run.c_str(), m_run.c_str());
    }

    // What the channel does, when it changed since the last call: the
    // selected stream and its state from the channel record, the pictures'
    // format from the channel information. Bitrates move all the time;
    // `get_dec_info` shows them.
    void showPlaying()
    {
        bvtest::ToolRun const status = ctl({"status"});
        std::map<std::string, std::string> channel = reportFields(status);
        std::string const state = channel["Stream status"];
        std::string const stream = "stream " + channel["Stream ID"] + " \"" +
                                   channel["Stream name"] + "\", " + channel["Stream URL"];
        if (stream != m_stream)
            m_played = false;
        m_stream = stream;
        std::string now;
        if (channel.empty()) {
            now = "no channel information (" + lastLine(status.output) + ")";
        } else if (state == "NOT SELECTED" || channel["Stream ID"].empty()) {
            now = "no stream selected";
        } else if (state == "PLAYING") {
            std::map<std::string, std::string> info = reportFields(ctl({"get_dec_info"}));
            // The video part comes first, so "Codec" is the video's.
            now = "playing: " + info["Codec"] + " " + info["Resolution"] + " " +
                  info["Framerate"] + ", " + stream;
            m_played = true;
        } else if (state == "STARTED") {
            now = (m_played ? "input stopped: " : "waiting for ") + stream;
        } else {
            now = (state == "STOPPED" ? "stopped: " : "error: ") + stream;
        }
        if (now != m_shown) {
            std::printf("%s\n", now.c_str());
            std::fflush(stdout);
            m_shown = now;
        }
    }

    // The reboot stand-in ran: the service upgraded the firmware, or was
    // told to restart the appliance.
    bool rebootAsked() const { return std::filesystem::exists(m_ns.path(kRebootRequest)); }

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

    // The root prefix lives in the namespaces' own "/tmp", which ends with
    // them: its persistent folders are the run folder's, mounted in place.
    bool keepPersistentFolders()
    {
        std::error_code error;
        std::filesystem::create_directories(m_run + "/mnt/conf", error);
        m_factory = std::filesystem::is_empty(m_run + "/mnt/conf", error);
        // The settings hold the web user's digest.
        chmod((m_run + "/mnt").c_str(), 0700);
        for (char const* folder : {"/mnt/conf", "/mnt/data"}) {
            std::string const kept = m_run + folder;
            std::string const inside = m_ns.path(folder);
            std::filesystem::create_directories(kept, error);
            std::filesystem::create_directories(inside, error);
            if (mount(kept.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return fail("cannot mount " + kept + " as " + folder + ": " +
                            std::strerror(errno));
        }
        return true;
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

    std::string webServerPidFile() const { return m_ns.path("/var/run/lighttpd.pid"); }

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

    // The web user's file as the appliance's start-up makes it: the working
    // copy of the stored one, which the first start writes with a password
    // made for it. The runner remembers that password in the run folder and
    // names it as long as the stored entry still holds it.
    bool setUpWebUser()
    {
        std::string const stored = m_ns.path(kStoredWebUserFile);
        std::string const memo = m_run + "/web-password";
        if (!std::filesystem::exists(stored)) {
            std::string const password = randomPassword();
            if (!writePrivate(memo, password + "\n") ||
                !writePrivate(stored, webUserEntry(password)))
                return fail("cannot write the web user's file " + stored);
        }
        std::string remembered = readFile(memo);
        remembered.erase(std::min(remembered.size(), remembered.find('\n')));
        m_password = !remembered.empty() &&
                             readFile(stored).find(webUserEntry(remembered)) != std::string::npos
                         ? remembered
                         : std::string();
        std::error_code error;
        std::filesystem::copy_file(stored, m_ns.path(kWebUserFile),
                                   std::filesystem::copy_options::overwrite_existing, error);
        return !error || fail("cannot copy the web user's file: " + error.message());
    }

    // The web server's certificate as the appliance's start-up places it:
    // the working copy of the uploaded one, or of the firmware's default
    // (made here for the run). The service replaces the working copy on an
    // upload and restarts the web server.
    bool setUpCertificate() const
    {
        std::string const fallback = m_ns.path(kDefaultCertificate);
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(fallback).parent_path(), error);
        int code = -1;
        runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj /CN=" +
                       std::string(kEth0) + " -keyout '" + fallback + "' -out '" + fallback +
                       ".crt' 2>&1 && cat '" + fallback + ".crt' >> '" + fallback +
                       "' && rm '" + fallback + ".crt'",
                   &code);
        if (code != 0)
            return fail("openssl could not make the web server's default certificate");
        std::string const uploaded = m_ns.path(kStoredCertificate);
        std::filesystem::copy_file(std::filesystem::exists(uploaded) ? uploaded : fallback,
                                   m_ns.path(kActiveCertificate),
                                   std::filesystem::copy_options::overwrite_existing, error);
        return !error || fail("cannot place the web server's certificate: " + error.message());
    }

    bool startWeb()
    {
        if (!setUpWebUser())
            return false;
        std::string const users = m_ns.path(kWebUserFile);
        std::string const hostLog = m_run + "/webhost.log";
        bool const front = lighttpdFrontAvailable();
        // The module's own log (its exchanges with the service, upload
        // failures) goes beside the host's output.
        std::vector<std::string> host{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", WEBHOST_PROGRAM,
                                      "--module", WEBMODULE_PATH, "--log",
                                      m_run + "/webmodule.log", "--port",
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
        if (!setUpCertificate())
            return false;
        std::string const folder = m_ns.path("/etc/lighttpd");
        std::filesystem::create_directories(folder);
        std::string const config = writeLighttpdFront(folder, users, 443, kHostPort);
        if (config.empty())
            return fail("openssl could not make the web server's certificate");
        // The appliance's web server answers on every interface with the
        // certificate the service installs; its log goes beside the others.
        std::ofstream(config, std::ios::app)
            << "server.bind := \"0.0.0.0\"\n"
            << "server.errorlog := \"" << m_run << "/lighttpd.log\"\n"
            << "ssl.pemfile := \"" << m_ns.path(kActiveCertificate) << "\"\n"
            << "server.pid-file := \"" << webServerPidFile() << "\"\n";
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
        std::string const text =
            "pid=" + pid + "\nroot=" + m_ns.root() + "\npeer0=/proc/" + pid + "/fd/" +
            std::to_string(m_ns.peer(0)) + "\npeer1=/proc/" + pid + "/fd/" +
            std::to_string(m_ns.peer(1)) + "\neth0=" + kEth0 + "\nport=" + kStreamPort +
            "\napi=" + m_apiBase + "\nuser=" + kWebUser + "\npassword=" + m_password +
            "\nsysmngctl=" + SYSMNGCTL_PROGRAM + "\n";
        writePrivate(m_run + "/state", text);
    }

    ApplianceNamespace& m_ns;
    std::string m_run;
    ApplianceDecoder m_appliance;
    std::unique_ptr<PeerProcess> m_host;
    std::unique_ptr<PeerProcess> m_front;
    std::string m_password;  // empty: changed since the runner made it
    std::string m_apiBase;
    std::string m_shown;
    std::string m_stream;    // the selected stream as last shown
    bool m_played = false;   // it played since it was selected
    bool m_factory = false;  // nothing was stored in "/mnt/conf"
};

// The appliance's first process: runs until a stop byte arrives.
// How the appliance's first process ended.
enum class Ended { Failed, Stopped, Rebooted };

// The appliance's first process: runs until a stop byte arrives or the
// service reboots the appliance.
Ended runAppliance(ApplianceNamespace& ns, std::string const& runFolder)
{
    g_Inside = true;
    Appliance appliance(ns, runFolder);
    if (!appliance.start()) {
        appliance.stop();
        return Ended::Failed;
    }
    appliance.printUsage();
    std::printf("ready\n");
    std::fflush(stdout);
    Ended ended = Ended::Stopped;
    for (;;) {
        pollfd wait{g_StopPipe[0], POLLIN, 0};
        if (poll(&wait, 1, 1000) > 0)
            break;
        if (appliance.rebootAsked()) {
            ended = Ended::Rebooted;
            break;
        }
        appliance.showPlaying();
    }
    std::printf(ended == Ended::Rebooted ? "rebooting\n" : "stopping\n");
    std::fflush(stdout);
    appliance.stop();
    return ended;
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
    // One appliance per run folder: a second would share its logs and
    // settings and, at its end, take away the state the helper commands
    // read. The lock goes with the last process that holds it.
    std::string const lock = runFolder + "/lock";
    int const held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (held < 0 || flock(held, LOCK_EX | LOCK_NB) != 0) {
        if (held >= 0 && errno == EWOULDBLOCK) {
            std::string pid = readFile(runFolder + "/state");
            pid = pid.compare(0, 4, "pid=") == 0 ? pid.substr(4, pid.find('\n') - 4) : "";
            std::fprintf(stderr,
                         "appliance: an appliance already runs with the run folder %s%s; stop it"
                         " first (Ctrl-C where it runs), or give this one another folder"
                         " (APPLIANCE_RUN_DIR).\n",
                         runFolder.c_str(), pid.empty() ? "" : (" (process " + pid + ")").c_str());
        } else {
            std::fprintf(stderr, "appliance: cannot lock %s: %s\n", lock.c_str(),
                         std::strerror(errno));
        }
        return 1;
    }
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
    // status is the namespaces' business. A reboot starts the appliance
    // anew in namespaces of their own, with the settings it stored.
    std::string const done = runFolder + "/stopped";
    std::string skipped;
    std::string ended;
    do {
        std::filesystem::remove(done);
        skipped = ApplianceNamespace::run(ApplianceService::options(), [&](ApplianceNamespace& ns) {
            Ended const how = runAppliance(ns, runFolder);
            if (how != Ended::Failed)
                std::ofstream(done) << (how == Ended::Rebooted ? "rebooted\n" : "stopped\n");
        });
        ended = readFile(done);
    } while (skipped.empty() && ended == "rebooted\n");
    std::filesystem::remove(runFolder + "/state");
    if (!skipped.empty()) {
        std::fprintf(stderr,
                     "appliance: cannot make its namespaces (%s). It needs root with the right to"
                     " make network, mount and PID namespaces (unshare), which containers often"
                     " withhold.\n",
                     skipped.c_str());
        return 2;
    }
    std::filesystem::remove(done);
    return ended == "stopped\n" ? 0 : 1;
}
