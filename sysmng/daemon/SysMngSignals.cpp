// The service's signal handlers. SIGINT and SIGTERM ask the main loop to
// quit. A fatal signal ends the process from inside the handler, so it uses
// system calls only: every path and argument it needs is prepared here at
// start, the LEDs are written with open/write, the watchdog is stopped with
// its ioctl and "pic_tool" is started with fork and execve. What needs the
// allocator or a lock (the SAP, network and time parts, the lists) is left
// to the end of the process.

#include "SysMngService.h"

#include "SysMngLeds.h"
#include "SysMngProgramRunner.h"
#include "SysMngSignalInfo.h"
#include "SysMngWatchdog.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM};
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
constexpr int kIgnoredSignals[] = {SIGUSR1, SIGUSR2, SIGPIPE, SIGURG};

constexpr std::size_t kPathSize = 512;

struct FatalPaths {
    char errorLed[kPathSize] = {};
    char powerLed[kPathSize] = {};
    char sockets[SYSMNG_SOCKET_KINDS][kPathSize] = {};
    char picTool[kPathSize] = {};
};

FatalPaths gPaths;

void copyPath(char (&field)[kPathSize], std::string const& path)
{
    if (path.size() < kPathSize)
        std::memcpy(field, path.c_str(), path.size() + 1);
}

void ignore(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void writeValue(const char* path, const char* value)
{
    if (!path[0])
        return;
    int const fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t const ignored = write(fd, value, std::strlen(value));
    (void)ignored;
    close(fd);
}

void runPicTool()
{
    if (!gPaths.picTool[0])
        return;
    char program[] = "pic_tool";
    char command[] = "led_on";
    char* const argv[] = {program, command, nullptr};
    // The system call itself: fork's library wrapper runs the at-fork
    // handlers and takes locks the interrupted thread may hold.
    pid_t const child = pid_t(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0));
    if (child == 0) {
        execve(gPaths.picTool, argv, environ);
        _exit(127);
    }
    if (child > 0)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

void onQuit(int signal)
{
    ignore(signal);
    if (pDaemonControl)
        pDaemonControl->marks.quit = 1;
}

void onFatal(int signal, siginfo_t* info, void*)
{
    ignore(signal);
    writeValue(gPaths.errorLed, "1");
    process_signal_info(info);
    if (pDaemonControl)
        pDaemonControl->marks.fatalSignal = uint32_t(signal);
    int const watchdog = watchdog_descriptor();
    if (watchdog > 0) {
        int options = WDIOS_DISABLECARD;
        ioctl(watchdog, WDIOC_SETOPTIONS, &options);
        close(watchdog);
    }
    for (char const* socket : gPaths.sockets)
        if (socket[0])
            unlink(socket);
    writeValue(gPaths.powerLed, "0");
    runPicTool();
    _exit(1);
}

void onIgnored(int signal) { ignore(signal); }

}  // namespace

void signals_init(SysMngService&)
{
    copyPath(gPaths.errorLed, sp_path(led_attribute_path(SYSMNG_LED_ERROR, "brightness").c_str()));
    copyPath(gPaths.powerLed, sp_path(led_attribute_path(SYSMNG_LED_POWER, "brightness").c_str()));
    for (uint32_t kind = 0; kind < SYSMNG_SOCKET_KINDS; ++kind)
        copyPath(gPaths.sockets[kind], sp_path(SysMngSocketPath(kind)));
    copyPath(gPaths.picTool, SysMngProgramRunner::resolve("pic_tool"));

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onQuit;
    for (int signal : kQuitSignals)
        sigaction(signal, &action, nullptr);
    action.sa_handler = onIgnored;
    for (int signal : kIgnoredSignals)
        sigaction(signal, &action, nullptr);
    action.sa_handler = nullptr;
    action.sa_sigaction = onFatal;
    action.sa_flags = SA_SIGINFO;
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
}

void signals_stop()
{
    for (int signal : kQuitSignals)
        ignore(signal);
    for (int signal : kFatalSignals)
        ignore(signal);
    for (int signal : kIgnoredSignals)
        ignore(signal);
}
