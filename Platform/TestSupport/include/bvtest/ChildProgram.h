#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bvtest {

// One of our programs run as a child process for an end-to-end test: its
// standard input is fed from a text (then closed), its standard output
// gathered, its standard error left to the test's. The environment is the
// test's with changes: "NAME=value" sets a variable, a bare "NAME" removes
// it. The child is killed and reaped when the object goes.
class ChildProgram
{
public:
    struct Result {
        bool exited = false;
        int exitCode = -1;    // when exited
        int signal = 0;       // when killed by a signal
        bool timedOut = false;  // killed by finish() at its deadline
        std::string output;
    };

    ChildProgram(std::string const& path, std::vector<std::string> const& arguments,
                 std::vector<std::string> const& environment, std::string const& input = "")
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        // Everything the child needs is built before the fork.
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env = changedEnvironment(environment);
        std::vector<char*> argPointers = pointers(argv);
        std::vector<char*> envPointers = pointers(env);

        m_pid = ::fork();
        if (m_pid == 0) {
            ::signal(SIGPIPE, SIG_DFL);  // the test's own setting is not the program's
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execve(path.c_str(), argPointers.data(), envPointers.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_output = out[0];
        if (m_pid < 0) {
            ::close(in[1]);
            return;
        }
        // The inputs of the tests are far below a pipe's capacity; a child
        // that ends before it read them must not end the test with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < input.size()) {
            ssize_t const wrote = ::write(in[1], input.data() + done, input.size() - done);
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        ::close(in[1]);
    }

    ~ChildProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }

    ChildProgram(ChildProgram const&) = delete;
    ChildProgram& operator=(ChildProgram const&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Whether the child has a handler installed for the signal (its caught
    // signals in /proc), waiting up to the timeout for it.
    bool waitUntilCatching(int signalNumber, std::chrono::milliseconds timeout) const
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        unsigned long long const bit = 1ull << (signalNumber - 1);
        do {
            std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.compare(0, 7, "SigCgt:") == 0 &&
                    (std::stoull(line.substr(7), nullptr, 16) & bit) != 0)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    bool sendSignal(int signalNumber) const { return m_pid > 0 && ::kill(m_pid, signalNumber) == 0; }

    // Reads the output until the child closes it and reaps the child; a
    // child still running at the deadline is killed.
    Result finish(std::chrono::milliseconds timeout)
    {
        Result result;
        if (m_pid <= 0)
            return result;
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        char chunk[4096];
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                ::kill(m_pid, SIGKILL);
                break;
            }
            pollfd ready{m_output, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                continue;
            ssize_t const got = ::read(m_output, chunk, sizeof chunk);
            if (got <= 0)
                break;
            result.output.append(chunk, static_cast<size_t>(got));
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        result.exited = WIFEXITED(status);
        if (result.exited)
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        return result;
    }

private:
    static std::vector<std::string> changedEnvironment(std::vector<std::string> const& changes)
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry)
            env.emplace_back(*entry);
        for (std::string const& change : changes) {
            std::string const name = change.substr(0, change.find('='));
            for (auto it = env.begin(); it != env.end();) {
                if (it->compare(0, name.size() + 1, name + "=") == 0)
                    it = env.erase(it);
                else
                    ++it;
            }
            if (change.find('=') != std::string::npos)
                env.push_back(change);
        }
        return env;
    }

    static std::vector<char*> pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (std::string& text : texts)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    pid_t m_pid = -1;
    int m_output = -1;
};

}  // namespace bvtest
