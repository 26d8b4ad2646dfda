// The exchange listener's peer check: a connection from this process is
// its own, one from another process on the same host is not.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "OwnConnection.h"
#include "ScriptedRtspServer.h"

namespace {

// Loopback listener whose socket calls go unchecked; getsockname reads back the port the system
// chose so that dial reaches it.
struct Listener {
    int fd = -1;
    sockaddr_storage address{};
    socklen_t length = 0;

    explicit Listener(bool ipv6)
    {
        fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        length = rtsptest::loopbackAddress(address, ipv6);
        bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        listen(fd, 2);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    }
    ~Listener() { close(fd); }

    int dial() const
    {
        int const client = socket(address.ss_family, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr const*>(&address), length);
        return client;
    }
};

}  // namespace

TEST(OwnConnection, OnlyThisProcessesConnectionCounts)
{
    for (bool ipv6 : {false, true}) {
        Listener listener(ipv6);
        int const mine = listener.dial();
        // A connection dialed and accepted inside this process must count as its own.
        int const accepted = accept(listener.fd, nullptr, nullptr);
        EXPECT_TRUE(is_own_connection(accepted)) << ipv6;
        close(accepted);
        close(mine);

        // The child writes a byte once connected, so the parent accepts only after the foreign
        // connection exists.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t const child = fork();
        if (child == 0) {
            int const theirs = listener.dial();
            char done = 1;
            if (write(ready[1], &done, 1) != 1)
                _exit(1);
            // Sleeping keeps the child's socket open while the parent checks it; the parent then
            // kills the child and reaps it.
            sleep(5);  // ended by the parent
            close(theirs);
            _exit(0);
        }
        char done = 0;
        ASSERT_EQ(read(ready[0], &done, 1), 1);
        int const foreign = accept(listener.fd, nullptr, nullptr);
        EXPECT_FALSE(is_own_connection(foreign)) << ipv6;
        close(foreign);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
    }
    // An invalid descriptor is never counted as an own connection.
    EXPECT_FALSE(is_own_connection(-1));
}
