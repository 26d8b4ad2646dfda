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
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

} // namespace bvtest
