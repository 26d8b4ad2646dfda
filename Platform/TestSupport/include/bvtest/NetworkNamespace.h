#pragma once

// Network tests in a namespace of their own: loopback up with a multicast
// route (IPv4 224.0.0.0/4 on lo), optionally a veth pair, and peer programs
// started inside it or in the test's own namespace. Made only with the
// right to create network namespaces; without it the namespace reports why,
// and the test skips with that reason:
//
//   bvtest::NetworkNamespace ns({/*veth=*/true});
//   if (!ns.ready())
//       GTEST_SKIP() << ns.reason();
//   ns.run([&] { ... sockets made here live in the namespace ... });
//   bvtest::PeerProcess peer({"gst-launch-1.0", ...}, ns.descriptor());

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bvtest {

// A program run as a child process, in the network namespace given by an
// open descriptor (-1: the caller's). Its output goes to /dev/null, or its
// standard output to the file named by output. The destructor ends a child
// still running (SIGTERM, then SIGKILL).
class PeerProcess
{
public:
    explicit PeerProcess(std::vector<std::string> const& argv, int netns = -1,
                         std::string const& output = std::string())
    {
        std::vector<char*> args;
        for (std::string const& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        char const* const target = output.empty() ? nullptr : output.c_str();
        m_Pid = fork();
        if (m_Pid == 0) {
            // Only system calls between fork and exec: the parent has threads.
            int const quiet = open("/dev/null", O_RDWR);
            if (quiet >= 0) {
                dup2(quiet, 1);
                dup2(quiet, 2);
            }
            int const kept = target ? open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
            if (kept >= 0)
                dup2(kept, 1);
            if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0)
                _exit(126);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~PeerProcess()
    {
        if (m_Pid <= 0 || m_Done)
            return;
        kill(m_Pid, SIGTERM);
        if (wait(2000) == kStillRunning) {
            kill(m_Pid, SIGKILL);
            wait(-1);
        }
    }
    PeerProcess(PeerProcess const&) = delete;
    PeerProcess& operator=(PeerProcess const&) = delete;

    static constexpr int kStillRunning = -2;

    bool started() const { return m_Pid > 0; }
    // The exit status once the child ended within ms (-1: without limit);
    // kStillRunning when it did not, -1 when it ended by a signal or could
    // not be started.
    int wait(int ms)
    {
        if (m_Pid <= 0)
            return -1;
        if (m_Done)
            return m_Status;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status = 0;
            pid_t const done = waitpid(m_Pid, &status, ms < 0 ? 0 : WNOHANG);
            if (done == m_Pid) {
                m_Done = true;
                m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_Status;
            }
            if (done < 0 && errno != EINTR)
                return -1;
            if (ms >= 0 && std::chrono::steady_clock::now() >= deadline)
                return kStillRunning;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    pid_t m_Pid = -1;
    bool m_Done = false;
    int m_Status = -1;
};

struct NetworkNamespaceOptions
{
    // veth0 (10.200.0.1/24, fd00::1/64) paired with veth1 (10.200.0.2/24,
    // fd00::2/64), both up.
    bool veth = false;
};

class NetworkNamespace
{
public:
    using Options = NetworkNamespaceOptions;

    explicit NetworkNamespace(Options options = {})
    {
        // unshare moves only the calling thread; a thread of its own makes
        // the namespace, which lives on through the descriptor.
        std::thread([&] { make(options); }).join();
    }
    ~NetworkNamespace()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    NetworkNamespace(NetworkNamespace const&) = delete;
    NetworkNamespace& operator=(NetworkNamespace const&) = delete;

    bool ready() const { return m_Fd >= 0; }
    // Why the namespace could not be made.
    std::string const& reason() const { return m_Reason; }
    // Open on the namespace, for PeerProcess.
    int descriptor() const { return m_Fd; }

    // Runs fn on a thread of its own inside the namespace; threads and
    // processes it starts are inside too. False when the thread could not
    // enter it (fn does not run).
    bool run(std::function<void()> const& fn) const
    {
        bool entered = false;
        std::thread([&] {
            entered = m_Fd >= 0 && setns(m_Fd, CLONE_NEWNET) == 0;
            if (entered)
                fn();
        }).join();
        return entered;
    }

private:
    void make(Options const& options)
    {
        if (unshare(CLONE_NEWNET) != 0) {
            m_Reason = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        int const fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_Reason = std::string("cannot open the new namespace: ") + std::strerror(errno);
            return;
        }
        std::vector<std::vector<std::string>> commands = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "set", "lo", "multicast", "on"},
            {"ip", "route", "add", "224.0.0.0/4", "dev", "lo"},
        };
        if (options.veth) {
            std::vector<std::vector<std::string>> const veth = {
                {"ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1"},
                {"ip", "addr", "add", "10.200.0.1/24", "dev", "veth0"},
                {"ip", "addr", "add", "10.200.0.2/24", "dev", "veth1"},
                {"ip", "-6", "addr", "add", "fd00::1/64", "dev", "veth0", "nodad"},
                {"ip", "-6", "addr", "add", "fd00::2/64", "dev", "veth1", "nodad"},
                {"ip", "link", "set", "veth0", "up"},
                {"ip", "link", "set", "veth1", "up"},
            };
            commands.insert(commands.end(), veth.begin(), veth.end());
        }
        for (auto const& command : commands) {
            // Children of this thread start inside the new namespace.
            int const status = PeerProcess(command).wait(-1);
            if (status != 0) {
                m_Reason = "\"";
                for (auto const& word : command)
                    m_Reason += word + (&word == &command.back() ? "" : " ");
                m_Reason += "\" failed with " + std::to_string(status);
                close(fd);
                return;
            }
        }
        m_Fd = fd;
    }

    int m_Fd = -1;
    std::string m_Reason;
};

// The appliance's own network, for end-to-end tests of the management
// plane: the test body runs in a child process inside new network, mount
// and PID namespaces, so that nothing it configures or starts reaches the
// host, and every process it leaves behind ends with it.
//
//   std::string const skipped = bvtest::ApplianceNamespace::run({}, [](auto& ns) {
//       sp_set_root(ns.root().c_str());   // in-process code under the prefix
//       ... GoogleTest assertions as anywhere else ...
//   });
//   if (!skipped.empty())
//       GTEST_SKIP() << skipped;
//
// Inside:
// - "eth0" and "eth1" are veth links (down, MAC kMac[n]) whose other ends,
//   "peer0" and "peer1", sit up in a peer namespace each with kPeerIPv4[n]
//   and kPeerIPv6[n]; peer(n) is that namespace for PeerProcess, inPeer(n)
//   runs code there. Pulling a peer end down takes the carrier of its eth.
// - "/tmp" and "/run" are private tmpfs (fixed socket names and daemons'
//   pid files stay private).
// - root() is the appliance's root prefix (also in BV_ROOT): its "/proc"
//   shows this PID namespace only (and the network namespace of the reader),
//   its "/sys" this network namespace's interfaces,
//   "/usr/sbin" links the host programs named in the options, "/mnt/conf"
//   is empty.
// - udhcpc's default script is the harness's own, which only sets the
//   address and default route it is given on the link (no resolver file).
// Assertion failures inside are reported to the calling test with their
// file and line; GTEST_SKIP inside skips it. run() answers why the
// namespaces could not be made (empty when the body ran). The body runs as
// the namespace's first process: a child it does not reap stays a zombie
// until the body ends, and no signal without a handler reaches it.
struct ApplianceNamespaceOptions
{
    // Host programs the root prefix offers, found in the system's folders.
    std::vector<std::string> programs = {"ip",     "iptables",      "ip6tables",
                                         "route",  "udhcpc",        "avahi-autoipd"};
};

class ApplianceNamespace
{
public:
    using Options = ApplianceNamespaceOptions;
    using Body = std::function<void(ApplianceNamespace&)>;

    static constexpr char const* kPeerIPv4[2] = {"10.20.0.1", "10.20.1.1"};
    static constexpr char const* kPeerIPv6[2] = {"fd20:0:0:0::1", "fd20:0:0:1::1"};
    static constexpr char const* kMac[2] = {"02:42:0a:14:00:02", "02:42:0a:14:01:02"};

    static std::string run(Options const& options, Body const& body)
    {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return std::string("cannot make a pipe: ") + std::strerror(errno);
        pid_t const child = fork();
        if (child == 0) {
            close(report[0]);
            _exit(outer(options, body, report[1]));
        }
        close(report[1]);
        std::string text;
        char chunk[4096];
        for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            text.append(chunk, std::size_t(got));
        }
        close(report[0]);
        int status = 0;
        while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return replay(text, child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }

    std::string const& root() const { return m_Root; }
    // A path under the root prefix ("/mnt/conf" or "mnt/conf").
    std::string path(std::string const& inside) const
    {
        return m_Root + (inside.empty() || inside[0] == '/' ? "" : "/") + inside;
    }
    // Open on the peer namespace behind eth<n>.
    int peer(int n) const { return m_Peers[n].descriptor(); }
    bool inPeer(int n, std::function<void()> const& fn) const { return m_Peers[n].run(fn); }
    // Runs a command to its end, here or in peer namespace `n`; its status.
    int command(std::vector<std::string> const& argv, int n = -1) const
    {
        return PeerProcess(argv, n < 0 ? -1 : peer(n)).wait(-1);
    }

private:
    static void send(int fd, char kind, std::string const& file, int line, std::string const& text)
    {
        std::string record(1, kind);
        record += '\0' + file + '\0' + std::to_string(line) + '\0' + text + '\0';
        for (std::size_t done = 0; done < record.size();) {
            ssize_t const wrote = write(fd, record.data() + done, record.size() - done);
            if (wrote <= 0)
                return;
            done += std::size_t(wrote);
        }
    }

    class Forwarder : public ::testing::EmptyTestEventListener
    {
    public:
        explicit Forwarder(int fd) : m_Fd(fd) {}
        void OnTestPartResult(::testing::TestPartResult const& result) override
        {
            if (result.skipped())
                send(m_Fd, 'S', "", 0, result.message());
            else if (result.failed())
                send(m_Fd, 'F', result.file_name() ? result.file_name() : "", result.line_number(),
                     result.message());
        }

    private:
        int m_Fd;
    };

    // The first child: makes the namespaces and waits for their first process.
    static int outer(Options const& options, Body const& body, int report)
    {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) {
            send(report, 'S', "", 0, std::string("cannot make namespaces: ") + std::strerror(errno));
            return 0;
        }
        pid_t const first = fork();
        if (first == 0) {
            ApplianceNamespace ns;
            std::string const reason = ns.setUp(options);
            if (!reason.empty()) {
                send(report, 'S', "", 0, reason);
                _exit(0);
            }
            ::testing::UnitTest::GetInstance()->listeners().Append(new Forwarder(report));
            body(ns);
            _exit(0);
        }
        int status = 0;
        while (first > 0 && waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        return first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }

    static std::string replay(std::string const& text, int status)
    {
        std::vector<std::string> fields;
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
             start = end + 1)
            fields.push_back(text.substr(start, end - start));
        std::string skipped;
        bool failed = false;
        for (std::size_t i = 0; i + 3 < fields.size(); i += 4) {
            if (fields[i] == "S" && skipped.empty())
                skipped = fields[i + 3].empty() ? "skipped inside the namespaces" : fields[i + 3];
            if (fields[i] == "F") {
                failed = true;
                ADD_FAILURE_AT(fields[i + 1].c_str(), std::stoi(fields[i + 2])) << fields[i + 3];
            }
        }
        if (status != 0 && !failed && skipped.empty())
            ADD_FAILURE() << "the namespaces' process ended with " << status;
        return skipped;
    }

    static std::string hostProgram(std::string const& name)
    {
        for (char const* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            std::string const path = std::string(folder) + "/" + name;
            if (access(path.c_str(), X_OK) == 0)
                return path;
        }
        return {};
    }

    static std::string quote(std::vector<std::string> const& argv)
    {
        std::string text;
        for (auto const& word : argv)
            text += (text.empty() ? "" : " ") + word;
        return "\"" + text + "\"";
    }

    // The first folder under /tmp of the running program, or "" when it
    // lives elsewhere.
    static std::string treeUnderTmp()
    {
        char exe[4096];
        ssize_t const length = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (length <= 0)
            return {};
        std::string const path(exe, std::size_t(length));
        if (path.compare(0, 5, "/tmp/") != 0)
            return {};
        std::string const rest = path.substr(5);
        std::size_t const slash = rest.find('/');
        return slash == std::string::npos ? std::string() : rest.substr(0, slash);
    }

    std::string mountAll(Options const& options)
    {
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        // A work tree checked out under /tmp (a clone the CI made there)
        // holds the test programs and the stand-ins the namespace runs: its
        // top folder stays in sight through the private /tmp.
        std::string const tree = treeUnderTmp();
        int const kept = tree.empty() ? -1 : open(("/tmp/" + tree).c_str(), O_PATH | O_DIRECTORY);
        if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            if (kept >= 0)
                close(kept);
            return std::string("cannot mount a private /tmp: ") + std::strerror(errno);
        }
        if (kept >= 0) {
            std::string const from = "/proc/self/fd/" + std::to_string(kept);
            std::string const to = "/tmp/" + tree;
            int const bound = mkdir(to.c_str(), 0755) == 0
                                  ? mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr)
                                  : -1;
            int const error = errno;
            close(kept);
            if (bound != 0)
                return "cannot keep the work tree under /tmp in sight: " +
                       std::string(std::strerror(error));
        }
        // Daemons keep their pid files there (avahi-autoipd finds the one
        // to stop by it): each test has its own.
        if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)
            return std::string("cannot mount a private /run: ") + std::strerror(errno);
        m_Root = "/tmp/appliance";
        for (char const* folder : {"", "/proc", "/usr", "/usr/sbin", "/usr/bin", "/mnt",
                                   "/mnt/conf", "/tmp", "/etc", "/var", "/var/run", "/sys"})
            mkdir((m_Root + folder).c_str(), 0755);
        if (mount("proc", (m_Root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr) != 0)
            return std::string("cannot mount /proc of the namespace: ") + std::strerror(errno);
        // Mounted from inside the new network namespace, it shows eth0 and
        // eth1 with their receive counters, as the appliance's own does.
        if (mount("sysfs", (m_Root + "/sys").c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr) != 0)
            return std::string("cannot mount /sys of the namespace: ") + std::strerror(errno);
        for (std::string const& program : options.programs) {
            std::string const host = hostProgram(program);
            if (host.empty())
                return "the program " + program + " is not installed (scripts/setup)";
            if (symlink(host.c_str(), (m_Root + "/usr/sbin/" + program).c_str()) != 0)
                return "cannot link " + program + ": " + std::strerror(errno);
        }
        std::string const script = m_Root + "/udhcpc.script";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "case \"$1\" in\n"
                                 "deconfig) ip -4 addr flush dev \"$interface\" ;;\n"
                                 "bound|renew)\n"
                                 "  ip -4 addr flush dev \"$interface\"\n"
                                 "  ip -4 addr add \"$ip/$subnet\" dev \"$interface\"\n"
                                 "  for r in $router; do ip -4 route add default via \"$r\" dev "
                                 "\"$interface\"; break; done ;;\n"
                                 "esac\n"
                                 "exit 0\n";
        chmod(script.c_str(), 0755);
        char const* const fixed = "/etc/udhcpc/default.script";
        if (access(fixed, F_OK) == 0 && mount(script.c_str(), fixed, nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot put the DHCP client's script in place: ") +
                   std::strerror(errno);
        setenv("BV_ROOT", m_Root.c_str(), 1);
        return {};
    }

    std::string linkAll()
    {
        if (command({"ip", "link", "set", "lo", "up"}) != 0)
            return "cannot set up the loopback link";
        for (int n = 0; n < 2; ++n) {
            if (!m_Peers[n].ready())
                return m_Peers[n].reason();
            // The peer's descriptor reaches ip through its own descriptor table.
            int const inherited = dup(peer(n));
            std::string const eth = "eth" + std::to_string(n);
            std::string const other = "peer" + std::to_string(n);
            std::vector<std::vector<std::string>> const here = {
                {"ip", "link", "add", eth, "address", kMac[n], "type", "veth", "peer", "name", other,
                 "netns", "/proc/self/fd/" + std::to_string(inherited)},
            };
            std::vector<std::vector<std::string>> const there = {
                {"ip", "addr", "add", std::string(kPeerIPv4[n]) + "/24", "dev", other},
                {"ip", "-6", "addr", "add", std::string(kPeerIPv6[n]) + "/64", "dev", other, "nodad"},
                {"ip", "link", "set", other, "up"},
            };
            int status = command(here[0]);
            close(inherited);
            if (status != 0)
                return quote(here[0]) + " failed with " + std::to_string(status);
            for (auto const& argv : there)
                if ((status = command(argv, n)) != 0)
                    return quote(argv) + " failed in the peer namespace with " +
                           std::to_string(status);
        }
        return {};
    }

    std::string setUp(Options const& options)
    {
        std::string reason = mountAll(options);
        return reason.empty() ? linkAll() : reason;
    }

    ApplianceNamespace() = default;

    std::string m_Root;
    NetworkNamespace m_Peers[2];
};

} // namespace bvtest
