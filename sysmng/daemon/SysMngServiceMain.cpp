// The program's frame: options, the single-instance rule, daemonising and
// the main loop over the service.

#include "SysMngService.h"

#include "SysMngConnection.h"
#include "SysMngProcesses.h"

#include <getopt.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Users besides the service's own whose programs may connect (the web
// server's and the decoder application's), as a comma-separated list of
// names; unset or empty admits the service's own user alone.
constexpr const char* kPeerUsersVariable = "SYSMNGD_PEER_USERS";

// Stop polls this many times, 10000 microseconds apart, so it waits about two seconds in all for
// the process to go away before giving up.
constexpr int kStopChecks = 200;
constexpr int kStopCheckMicroseconds = 10000;

// The control block and the service live at namespace scope so the exit handler can reach them;
// gService stays null until the service exists, and the handler then does nothing to it.
DaemonControl gControl;
SysMngService* gService = nullptr;

// Signal handlers are stopped before cleanup() releases what start() took; cleanup() also copes
// with a start that stopped halfway.
void cleanupAtExit()
{
    signals_stop();
    if (gService)
        gService->cleanup();
}

void usage(const char* name)
{
    std::printf("\nSystem management application\n\nUsage: %s [command]\n\nCommands:\n"
                "  -e | --start  Start system management service\n"
                "  -s | --stop   Stop system management service\n"
                "  -h | --help   Print this message\n\n",
                name);
}

void allowPeerUsers()
{
    std::vector<uid_t> const users = sysmng_peer_users(std::getenv(kPeerUsersVariable));
    if (!users.empty())
        SysMngConnectionSetAllowedUsers(users);
}

// Runs only in the forked child: setsid() detaches it from the terminal and chdir("/") keeps it
// off any mounted directory; either failing ends the child with status 1.
int runService()
{
    gControl.pid = getpid();
    if (setsid() < 0 || chdir("/") != 0)
        return 1;
    // The service is function-static, and cleanupAtExit is registered after it is built, so at
    // exit the handler runs before the service's destructor.
    static SysMngService service(gControl);
    pDaemonControl = &gControl;
    gService = &service;
    std::atexit(cleanupAtExit);
    signals_init(service);
    allowPeerUsers();
    if (service.start() != 0)
        return 1;
    while (!service.quitting())
        service.pass();
    return 0;
}

int start(const char* name)
{
    std::printf("Starting service ...\n");
    // Any process already running under this name refuses the start with status 1.
    if (check_process_by_name(name, nullptr)) {
        std::printf("Service is already working\n");
        return 1;
    }
    // Flushed before fork() so text still buffered is not printed a second time by the child.
    std::fflush(stdout);
    pid_t const child = fork();
    if (child < 0) {
        int const error = errno;
        std::printf("Error at fork(): %d (%s)\n", error, std::strerror(error));
        return 1;
    }
    if (child > 0) {
        std::printf("Done\n");
        return 0;
    }
    // The child never returns into sysmngd_main: exit() runs the atexit handler and ends with the
    // loop's status.
    std::exit(runService());
}

int stop(const char* name)
{
    std::printf("Stopping service ...\n");
    std::fflush(stdout);
    kill_process_by_name(name, nullptr);
    for (int check = 0; check < kStopChecks; ++check) {
        if (!check_process_by_name(name, nullptr)) {
            std::printf("Done\n");
            return 0;
        }
        usleep(kStopCheckMicroseconds);
    }
    std::printf("Service is still working, try again\n");
    return 1;
}

}  // namespace

// Example: "www,,nobody,www" gives the own effective uid first, then the uids of www and nobody
// once each; the empty piece and unknown names add nothing. Any non-empty list therefore holds at
// least the own user.
std::vector<uid_t> sysmng_peer_users(const char* names)
{
    if (!names || !names[0])
        return {};
    std::vector<uid_t> users{geteuid()};
    std::string const list(names);
    // The test is <= so that an empty piece after a trailing comma is still visited; start = end +
    // 1 then passes the end and stops the loop.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string const name = list.substr(start, end - start);
        passwd const* entry = name.empty() ? nullptr : getpwnam(name.c_str());
        if (entry && std::find(users.begin(), users.end(), entry->pw_uid) == users.end())
            users.push_back(entry->pw_uid);
        start = end + 1;
    }
    return users;
}

int sysmngd_main(int argc, char** argv)
{
    signals_stop();
    // The base name of argv[0] is the process name that both the single-instance check and the
    // stop look for.
    const char* name = argc > 0 && argv[0] ? argv[0] : "sysmngd";
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    static option const kOptions[] = {{"start", no_argument, nullptr, 'e'},
                                      {"stop", no_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    // Only the first option counts; getopt prints nothing, and an unknown option ('?') or none at
    // all shows the usage and exits 0.
    opterr = 0;
    int const option = getopt_long(argc, argv, "esh", kOptions, nullptr);
    if (option == 'e')
        return start(name);
    if (option == 's')
        return stop(name);
    usage(name);
    return 0;
}
