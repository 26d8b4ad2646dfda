/*
 * Starts the service's commands as child processes and reads back their exit status, with all
 * calls going through one replaceable runner. resolve turns a program name or absolute path into a
 * file under the root prefix. spawn passes that path to fork and then execChild, which wires up
 * standard input, output and error and resets signal handling before execv. run and runQuietly
 * join spawn to wait through exitStatus. sysmng_run and the global runner pointer let a different
 * SysMngCommandRunner take the place of the program runner.
 */
#include "SysMngProgramRunner.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr const char* kProgramFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// Requires both a regular file and execute permission, so a directory or a non-executable file of
// that name is passed over.
bool executableFile(std::string const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Only async-signal-safe calls between fork and exec: the service has
// threads, and a lock one of them held at the fork stays held in the child.
// dup2 onto the same number keeps close-on-exec, so that case clears it.
bool connect(int fd, int target)
{
    // When the descriptor is already the target number, its close-on-exec flag is cleared.
    // Otherwise dup2 gives the target a copy without that flag, and the original still closes at
    // exec.
    return fd == target ? ::fcntl(fd, F_SETFD, 0) == 0 : ::dup2(fd, target) == target;
}

[[noreturn]] void execChild(const char* path, char* const* argv, int inputFd, int outputFd,
                            int errorFd)
{
    // Standard input is always connected, while output and error stay the service's own when
    // negative. Any failure ends the child with 127, the same status a failed execv gives.
    if (!connect(inputFd, STDIN_FILENO) || (outputFd >= 0 && !connect(outputFd, STDOUT_FILENO)) ||
        (errorFd >= 0 && !connect(errorFd, STDERR_FILENO)))
        ::_exit(127);
    // The service ignores or catches signals for itself; its programs start
    // with the defaults and nothing blocked.
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv);
    ::_exit(127);
}

}  // namespace

// For example, "ip" tries "/usr/sbin/ip", then "/usr/bin/ip" and so on, each through sp_path, and
// the first executable one wins. "/opt/x" is checked only at sp_path("/opt/x"), and "bin/ip" gives
// empty.
std::string SysMngProgramRunner::resolve(std::string const& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/')
            return {};
        std::string const path = sp_path(program.c_str());
        return executableFile(path) ? path : std::string();
    }
    for (const char* folder : kProgramFolders) {
        std::string const path = sp_path((std::string(folder) + "/" + program).c_str());
        if (executableFile(path))
            return path;
    }
    return {};
}

pid_t SysMngProgramRunner::spawn(std::vector<std::string> const& arguments, int outputFd)
{
    return spawn(arguments, -1, outputFd, -1);
}

pid_t SysMngProgramRunner::spawn(std::vector<std::string> const& arguments, int inputFd,
                                 int outputFd, int errorFd)
{
    if (arguments.empty())
        return -1;
    std::string const path = resolve(arguments.front());
    if (path.empty())
        return -1;
    // argv points into the strings of `arguments`, which stay alive until after the fork, so the
    // child execs with valid pointers.
    std::vector<char*> argv;
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The /dev/null descriptor is close-on-exec in the parent; the child's dup2 onto descriptor 0
    // gives a copy without that flag.
    int const input = inputFd >= 0 ? inputFd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return -1;
    pid_t const pid = ::fork();
    if (pid == 0)
        execChild(path.c_str(), argv.data(), input, outputFd, errorFd);
    // Only a descriptor opened here is closed, and that happens also when fork failed and pid is
    // -1. A caller's inputFd stays open for the caller.
    if (input != inputFd)
        ::close(input);
    return pid;
}

int SysMngProgramRunner::wait(pid_t pid)
{
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure gives -1.
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return status;
        if (errno != EINTR)
            return -1;
    }
}

namespace {

int exitStatus(pid_t pid)
{
    if (pid < 0)
        return -1;
    int const status = SysMngProgramRunner::wait(pid);
    // A child killed by a signal, like a failed spawn or wait, gives -1 rather than a status.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int SysMngProgramRunner::run(std::vector<std::string> const& arguments)
{
    return exitStatus(spawn(arguments, -1));
}

int SysMngProgramRunner::runQuietly(std::vector<std::string> const& arguments)
{
    // Only standard error goes to /dev/null, while standard output stays the service's own. If
    // /dev/null cannot be opened, the command runs with its error output shown.
    int const nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0)
        return run(arguments);
    int const status = exitStatus(spawn(arguments, -1, -1, nowhere));
    ::close(nowhere);
    return status;
}

namespace {

SysMngProgramRunner gProgramRunner;
// Starts at the built-in program runner, and sysmng_set_command_runner swaps it.
SysMngCommandRunner* gRunner = &gProgramRunner;

}  // namespace

SysMngCommandRunner& sysmng_command_runner() { return *gRunner; }

void sysmng_set_command_runner(SysMngCommandRunner* runner)
{
    gRunner = runner ? runner : &gProgramRunner;
}

int sysmng_run(std::vector<std::string> const& arguments, SysMngCommandRunner& runner)
{
    // Any non-zero result, including -1 from a failed spawn or a signal, becomes 1.
    return runner.run(arguments) == 0 ? 0 : 1;
}
