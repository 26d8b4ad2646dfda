#pragma once

// The management service as a program, for end-to-end tests: "sysmngd -e"
// started inside an ApplianceNamespace body on the simulated board, with the
// decoder application's stand-in (Platform/TestSupport/sysmng) started and
// restarted through an init-script stand-in, as the appliance does.
//
//   bvtest::ApplianceNamespace::run(bvtest::ApplianceService::options(), [](auto& ns) {
//       bvtest::ApplianceService service(ns, SYSMNGD, DECODER_STAND_IN);
//       service.startDecoder({"answer 8 1 0102"});
//       ASSERT_TRUE(service.start());
//       ... clients connect to the sockets under the root prefix (BV_ROOT) ...
//       EXPECT_TRUE(service.waitForDecoderLog("80000001"));
//   });
//
// Inside the root prefix: the appliance programs the service runs are
// stand-ins that exit with 0 ("pic_tool", "reboot", "firmware_update",
// "chronyd", "hwclock", "start-stop-daemon", the web server's init script),
// each call logged (programs()); "/proc/cmdline" says the appliance booted
// from NAND A. The destructor stops the service ("-s") and the decoder
// stand-in.

#include "bvtest/NetworkNamespace.h"
#include "bvtest/StandInPrograms.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bvtest {

class ApplianceService
{
public:
    static constexpr char const* kInitScript = "/etc/init.d/S99brevanta";
    static constexpr char const* kServiceName = "sysmngd";

    // The namespace options the service needs: the programs a factory reset
    // and the file operations run besides the network's.
    static ApplianceNamespaceOptions options()
    {
        ApplianceNamespaceOptions options;
        for (char const* program : {"find", "mkdir", "cp"})
            options.programs.push_back(program);
        return options;
    }

    ApplianceService(ApplianceNamespace const& ns, std::string sysmngd, std::string decoder)
        : m_ns(ns), m_sysmngd(std::move(sysmngd)), m_decoder(std::move(decoder)),
          m_programs(ns.root())
    {
        // The leak check at a program's exit reads its threads in "/proc"
        // under its own process id, which the host's "/proc" does not show
        // for a process of this PID namespace; it would end every program
        // with an error.
        char const* sanitizer = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "detect_leaks=0")
                   .c_str(),
               1);
        setenv("BV_SIMBOARD", "1", 1);
        setenv("BV_SIMBOARD_EEPROM", path("eeprom.bin").c_str(), 1);
        std::ofstream(path("cmdline")) << "root=ubi0:rootfs ubi.mtd=rootfs_a\n";
        if (mount(path("cmdline").c_str(), path("proc/cmdline").c_str(), nullptr, MS_BIND,
                  nullptr) != 0)
            ADD_FAILURE() << "cannot put the boot command line in place";
        for (char const* program : {"pic_tool", "reboot", "firmware_update", "chronyd",
                                    "hwclock", "start-stop-daemon"})
            m_programs.add(program);
        m_programs.add("/etc/init.d/S50lighttpd");
        std::ofstream(path("decoder.control"));
        writeInitScript();
    }

    ~ApplianceService()
    {
        run({"-s"});
        PeerProcess({path(kInitScript), "stop"}).wait(10000);
    }

    ApplianceService(ApplianceService const&) = delete;
    ApplianceService& operator=(ApplianceService const&) = delete;

    std::string path(std::string const& inside) const { return m_ns.path(inside); }
    // The namespaces the service runs in, with the peers behind eth0 and eth1.
    ApplianceNamespace const& network() const { return m_ns; }
    StandInPrograms const& programs() const { return m_programs; }

    // Runs sysmngd with these arguments to its end: its exit status (-1 for
    // a signal, PeerProcess::kStillRunning after 10 s) and, in `output`, what
    // it printed.
    int run(std::vector<std::string> const& arguments, std::string* output = nullptr)
    {
        std::vector<std::string> argv{m_sysmngd};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string const printed = path("sysmngd.out");
        int const status = PeerProcess(argv, -1, printed).wait(10000);
        if (output) {
            std::ifstream in(printed);
            *output = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return status;
    }

    // "-e", then waits until the service answers on the command-line
    // tools' socket (a killed service leaves its socket files behind).
    bool start(std::string* output = nullptr)
    {
        if (run({"-e"}, output) != 0)
            return false;
        return eventuallyTrue([&] { return answers(path("/tmp/sysmng_cmd_client.socket")); });
    }

    bool stop(std::string* output = nullptr) { return run({"-s"}, output) == 0; }

    // The service's process id, or -1 when none runs.
    pid_t pid() const { return findProcess(kServiceName); }
    pid_t decoderPid() const { return findProcess("DecoderHost"); }

    // Starts the decoder stand-in with these script lines, through the init
    // script, as the service would restart it.
    void startDecoder(std::vector<std::string> const& script = {})
    {
        std::ofstream out(path("decoder.script"));
        for (std::string const& line : script)
            out << line << "\n";
        out.close();
        PeerProcess({path(kInitScript), "start"}).wait(5000);
    }

    // From now on the init script starts this shell command line (which
    // redirects its own output) in place of the stand-in: the real decoder
    // application (bvtest/ApplianceDecoder.h).
    void useDecoderCommand(std::string const& command)
    {
        m_decoderCommand = command;
        writeInitScript();
    }

    // Appends one control line for the stand-in (status, ports, resolution,
    // restart, poweroff, release).
    void decoderControl(std::string const& line) const
    {
        std::ofstream(path("decoder.control"), std::ios::app) << line << "\n";
    }

    // Every line the stand-in logged so far: "connected", or "<type hex>
    // <id> <payload hex>" per message it received.
    std::vector<std::string> decoderLog() const
    {
        std::ifstream in(path("decoder.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void clearDecoderLog() const { std::ofstream(path("decoder.log"), std::ios::trunc); }

    // Waits for a logged line that starts with `prefix`.
    bool waitForDecoderLog(std::string const& prefix, int ms = 5000) const
    {
        return eventuallyTrue(
            [&] {
                for (std::string const& line : decoderLog())
                    if (line.compare(0, prefix.size(), prefix) == 0)
                        return true;
                return false;
            },
            ms);
    }

    template <class Condition>
    static bool eventuallyTrue(Condition condition, int ms = 5000)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    // One request that every service answers (the changes record, code
    // 59), in the wire format, and a whole answer header back.
    static bool answers(std::string const& socketPath)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        unsigned char request[13] = {59, 0, 0, 0, 13, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0};
        unsigned sum = 0;
        for (unsigned char byte : request)
            sum += byte;
        request[12] = static_cast<unsigned char>(0x100 - (sum & 0xff));
        timeval const limit{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        unsigned char answer[13];
        bool const ok =
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request, sizeof request, MSG_NOSIGNAL) == ssize_t(sizeof request) &&
            recv(fd, answer, sizeof answer, MSG_WAITALL) == ssize_t(sizeof answer);
        close(fd);
        return ok;
    }

    std::string stopText() const
    {
        std::string const pidFile = path("decoder.pid");
        std::string const proc = path("proc");
        // A stand-in that ended stays a zombie of the namespace's first
        // process: it counts as gone.
        return "p=$(cat '" + pidFile + "' 2>/dev/null)\n"
               "if [ -n \"$p\" ]; then\n"
               "  kill \"$p\" 2>/dev/null\n"
               "  n=0\n"
               "  while [ $n -lt 100 ] && [ -d '" + proc + "'/$p ] && "
               "! grep -q '^State:.*Z' '" + proc + "'/$p/status 2>/dev/null; do\n"
               "    sleep 0.05; n=$((n+1))\n"
               "  done\n"
               "  rm -f '" + pidFile + "'\n"
               "fi\n";
    }

    void writeInitScript()
    {
        std::string const command =
            !m_decoderCommand.empty()
                ? m_decoderCommand
                : "'" + m_decoder + "' '" + path("decoder.script") + "' '" + path("decoder.log") +
                      "' '" + path("decoder.control") + "' </dev/null >/dev/null 2>&1";
        std::string const start =
            command + " &\necho $! > '" + path("decoder.pid") + "'\n";
        m_programs.add(kInitScript, "case \"$1\" in stop|restart)\n" + stopText() +
                                        ";; esac\ncase \"$1\" in start|restart)\n" + start +
                                        ";; esac\nexit 0");
    }

    pid_t findProcess(std::string const& name) const
    {
        DIR* folder = opendir(path("proc").c_str());
        if (!folder)
            return -1;
        pid_t found = -1;
        while (dirent* entry = readdir(folder)) {
            pid_t const pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
            if (pid <= 0)
                continue;
            std::ifstream in(path("proc/" + std::string(entry->d_name) + "/cmdline"));
            std::string first;
            std::getline(in, first, '\0');
            std::size_t const slash = first.rfind('/');
            if ((slash == std::string::npos ? first : first.substr(slash + 1)) == name) {
                found = pid;
                break;
            }
        }
        closedir(folder);
        return found;
    }

    ApplianceNamespace const& m_ns;
    std::string m_sysmngd;
    std::string m_decoder;
    std::string m_decoderCommand;  // empty: the stand-in
    StandInPrograms m_programs;
};

}  // namespace bvtest
