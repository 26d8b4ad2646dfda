// webhost: serves one plug-in module over HTTP.
//   webhost --module <path> [--address <ip>] [--port <n>] [--root <folder>] [--log <file>]
//           [--digest-file <htdigest file> --realm <realm>]
// Prints "listening <port>" once it serves. Behind the front server on
// loopback it trusts the front's authentication and serves only peers that
// run as its own user (the front); standalone it asks for the web user's
// Digest credentials itself.

#include "WebHost.h"

#include <arpa/inet.h>
#include <signal.h>
#include <string.h>

#include <cstdio>
#include <string>

namespace {

bool isLoopback(const std::string& address)
{
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

int main(int argc, char** argv)
{
    WebHostOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const name = argv[i];
        std::string const value = argv[i + 1];
        if (name == "--module")
            options.module = value;
        else if (name == "--address")
            options.address = value;
        else if (name == "--port")
            options.port = static_cast<unsigned short>(std::stoi(value));
        else if (name == "--root")
            options.documentRoot = value;
        else if (name == "--log")
            options.logFile = value;
        else if (name == "--digest-file")
            options.digestFile = value;
        else if (name == "--realm")
            options.realm = value;
        else {
            fprintf(stderr, "webhost: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (options.module.empty()) {
        fprintf(stderr, "usage: webhost --module <path> [--address <ip>] [--port <n>] "
                        "[--root <folder>] [--log <file>] [--digest-file <file> --realm <realm>]\n");
        return 2;
    }
    // Unauthenticated only on loopback, where the front server is the one
    // that reaches it.
    if (!isLoopback(options.address) && options.digestFile.empty()) {
        fprintf(stderr, "webhost: away from loopback it needs --digest-file and --realm\n");
        return 2;
    }
    if (!options.digestFile.empty() && options.realm.empty()) {
        fprintf(stderr, "webhost: --digest-file needs --realm\n");
        return 2;
    }
    WebHost host;
    std::string error;
    if (!host.start(options, error)) {
        fprintf(stderr, "webhost: %s\n", error.c_str());
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    printf("listening %u\n", host.port());
    fflush(stdout);
    return host.run() < 0 ? 1 : 0;
}
