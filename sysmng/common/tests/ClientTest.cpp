/*
 * Drives the client functions against a bare listening socket that writes raw bytes. The fixture
 * binds and listens at the command-line path under its scratch root, connects the client, and
 * accepts the other end as m_peer. The cases cover connect refusals, the check of the service
 * socket's owner, the layout of a sent message, waiting, receive errors that must drain the
 * socket, a header kept pending after a too-small buffer, payloads arriving in pieces, and a
 * connect that waits on a full listen queue. After each failed receive, expectQueueEmptied proves
 * that no stale bytes remain.
 */
#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngProtocol.h"
#include "sysmng/SysMngSocketAddress.h"

#include "bvtest/Eventually.h"
#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts entries of /proc/self/fd, including "." and ".." and the directory's own descriptor.
// Callers compare two counts taken the same way, so these extras cancel out.
int openDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// The system call that the thread `tid` of this process sleeps in; -1 while
// it runs, or when that cannot be read.
long sleepingIn(pid_t tid)
{
    if (tid <= 0)
        return -1;
    // This file begins with the system call number while the thread is blocked and with a word
    // while it runs. In the running case extraction fails and -1 is returned.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number ? number : -1;
}

// Builds the full wire bytes of a message. A build failure is recorded as a non-fatal expectation.
std::vector<unsigned char> message(uint32_t type, int32_t id,
                                   std::vector<unsigned char> const& payload)
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(SysMngBuildMessage(type, id, payload.data(), static_cast<uint32_t>(payload.size()),
                                   bytes));
    return bytes;
}

// i*7+3 taken modulo 256, so a misplaced byte shows up in memcmp.
std::vector<unsigned char> pattern(size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

// A bare service socket: listens at the command-line path under the scratch
// root and writes whatever a case needs byte by byte.
class SysMngClient : public ::testing::Test
{
protected:
    // Binding and listening must come before SysMngConnect so the client finds the socket. The
    // accept afterwards takes that client's queued connection as m_peer.
    void SetUp() override
    {
        sockaddr_un address;
        std::string error;
        ASSERT_TRUE(SysMngSocketAddress(SYSMNG_SOCKET_CMD_CLIENT, address, error)) << error;
        m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(m_listen, 4), 0);
        m_client = SysMngConnect(SYSMNG_SOCKET_CMD_CLIENT);
        ASSERT_NE(m_client, nullptr);
        m_peer = accept(m_listen, nullptr, nullptr);
        ASSERT_GE(m_peer, 0);
    }
    void TearDown() override
    {
        SysMngDisconnect(m_client);
        // Only descriptors that were opened, or not already closed by a case, are closed.
        if (m_peer >= 0)
            close(m_peer);
        if (m_listen >= 0)
            close(m_listen);
    }

    // A failed ASSERT here returns only from this helper, not from the calling test.
    void serviceWrites(std::vector<unsigned char> const& bytes)
    {
        ASSERT_EQ(write(m_peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // After a failed receive the client's socket must hold nothing of the
    // old bytes: the next message the service sends arrives whole.
    void expectQueueEmptied()
    {
        // A 5-byte type-44 message follows any leftovers. Receiving exactly this message proves no
        // old byte was taken as part of its header.
        std::vector<unsigned char> const marker = pattern(5);
        serviceWrites(message(44, -1, marker));
        uint32_t type = 0;
        uint32_t length = 64;
        unsigned char buffer[64];
        ASSERT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer, &length), SYSMNG_OK);
        EXPECT_EQ(type, 44u);
        ASSERT_EQ(length, 5u);
        EXPECT_EQ(std::memcmp(buffer, marker.data(), 5), 0);
    }

    ScopedRoot m_root;
    int m_listen = -1;
    int m_peer = -1;
    SysMngHandle* m_client = nullptr;
};

}  // namespace

// Kind 3 equals SYSMNG_SOCKET_KINDS, the first unknown kind. An unchanged descriptor count shows
// that no socket was opened.
TEST(SysMngConnect, UnknownKindCreatesNoSocket)
{
    int const before = openDescriptors();
    EXPECT_EQ(SysMngConnect(3), nullptr);
    EXPECT_EQ(openDescriptors(), before);
}

// A fresh scratch root has nothing listening at the decoder path, so the connect returns null
// rather than waiting.
TEST(SysMngConnect, FailsAtOnceWithoutService)
{
    ScopedRoot root;
    EXPECT_EQ(SysMngConnect(SYSMNG_SOCKET_DECODER), nullptr);
}

// A 120-character folder in the root alone exceeds the 108-byte sun_path of the 110-byte address.
// The error text names the path, and connect reports ENAMETOOLONG.
TEST(SysMngConnect, PathTooLongForTheAddressIsRefusedNotCut)
{
    ScopedRoot root({std::string(120, 'r').c_str()});
    sp_set_root(root.path(std::string(120, 'r')).c_str());
    sockaddr_un address;
    std::string error;
    EXPECT_FALSE(SysMngSocketAddress(SYSMNG_SOCKET_WEB_PLUGIN, address, error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
    EXPECT_NE(error.find("/tmp/sysmng_web_plugin.socket"), std::string::npos) << error;
    errno = 0;
    EXPECT_EQ(SysMngConnect(SYSMNG_SOCKET_WEB_PLUGIN), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// The fixture's socket is owned by the effective user, so demanding euid+1 refuses it and
// demanding euid accepts it. The previous setting is restored so later tests use the default.
TEST_F(SysMngClient, ServiceOfAnotherUserIsRefused)
{
    long const before = SysMngSetServiceUser(static_cast<long>(geteuid()) + 1);
    EXPECT_EQ(SysMngConnect(SYSMNG_SOCKET_CMD_CLIENT), nullptr);
    SysMngSetServiceUser(static_cast<long>(geteuid()));
    SysMngHandle* trusted = SysMngConnect(SYSMNG_SOCKET_CMD_CLIENT);
    EXPECT_NE(trusted, nullptr);
    SysMngDisconnect(trusted);
    SysMngSetServiceUser(before);
}

// A 33-byte payload gives a size of 13 + 33 = 46. Reading 46 bytes in one call shows the header
// and payload were sent together.
TEST_F(SysMngClient, SentMessageIsOneWholeMessageWithZeroSum)
{
    std::vector<unsigned char> const payload = pattern(33);
    ASSERT_EQ(SysMngSendMsg(m_client, -1, 9, payload.data(), 33), SYSMNG_OK);
    unsigned char received[64];
    ASSERT_EQ(read(m_peer, received, sizeof received), 46);
    SysMngHeader header;
    std::memcpy(&header, received, sizeof header);
    // Unary plus yields a copy, so the assertion does not bind a reference to a packed field.
    EXPECT_EQ(+header.type, 9u);
    EXPECT_EQ(+header.size, 46u);
    EXPECT_EQ(+header.id, -1);
    unsigned sum = 0;
    for (int i = 0; i < 46; ++i)
        sum += received[i];
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_EQ(std::memcmp(received + 13, payload.data(), 33), 0);

    // A null payload is refused when length is 1 but allowed when length is 0.
    EXPECT_EQ(SysMngSendMsg(m_client, -1, 9, nullptr, 1), SYSMNG_ERROR);
    EXPECT_EQ(SysMngSendMsg(m_client, -1, 19, nullptr, 0), SYSMNG_OK);
}

TEST_F(SysMngClient, WaitReportsTimeoutAndReadable)
{
    // A zero timeval polls without blocking.
    timeval none{0, 0};
    EXPECT_EQ(SysMngWaitMsg(m_client, &none), SYSMNG_TIMEOUT);
    serviceWrites(message(0, -1, {}));
    EXPECT_EQ(SysMngWaitMsg(m_client, &none), SYSMNG_OK);
    EXPECT_EQ(SysMngWaitMsg(nullptr, &none), SYSMNG_ERROR);
}

TEST_F(SysMngClient, ReceiveRefusesMissingArguments)
{
    uint32_t type = 0;
    uint32_t length = 16;
    uint32_t none = 0;
    char buffer[16];
    EXPECT_EQ(SysMngReceiveMsg(nullptr, nullptr, &type, buffer, &length), SYSMNG_ERROR);
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, nullptr, buffer, &length), SYSMNG_ERROR);
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, nullptr, &length), SYSMNG_ERROR);
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer, nullptr), SYSMNG_ERROR);
    // A zero available length is refused like a missing argument.
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer, &none), SYSMNG_ERROR);
}

TEST_F(SysMngClient, ShortHeaderIsAnError)
{
    // Five bytes are fewer than the 13-byte header.
    serviceWrites({1, 2, 3, 4, 5});
    uint32_t type = 0;
    uint32_t length = 64;
    char buffer[64];
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer, &length), SYSMNG_ERROR);
    expectQueueEmptied();
}

TEST_F(SysMngClient, SizeBelowThirteenIsAnErrorAndEmptiesTheSocket)
{
    // A header claiming size 12 is followed by a valid 53-byte message (13 + 40). Both must be
    // discarded.
    SysMngHeader header{0, 12, -1, 0};
    std::vector<unsigned char> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::vector<unsigned char> const more = message(0, -1, pattern(40));
    bytes.insert(bytes.end(), more.begin(), more.end());
    serviceWrites(bytes);
    uint32_t type = 0;
    uint32_t length = 64;
    char buffer[64];
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer, &length), SYSMNG_ERROR);
    expectQueueEmptied();
}

TEST_F(SysMngClient, SmallBufferKeepsTheHeaderPendingForTheNextReceive)
{
    // 1694 bytes does not fit the 1000-byte buffer. The receive reports the needed length, type
    // and id and keeps the header. Waiting is refused while the header is pending, and the next
    // receive reads only the payload.
    std::vector<unsigned char> const payload = pattern(1694);
    serviceWrites(message(1, 4, payload));
    int32_t id = 0;
    uint32_t type = 0;
    uint32_t length = 1000;
    std::vector<unsigned char> small(1000);
    ASSERT_EQ(SysMngReceiveMsg(m_client, &id, &type, small.data(), &length),
              SYSMNG_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 1694u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(id, 4);

    timeval none{0, 0};
    EXPECT_EQ(SysMngWaitMsg(m_client, &none), SYSMNG_ERROR) << "waiting while a header is pending";

    std::vector<unsigned char> large(2000);
    length = 2000;
    type = 0;
    ASSERT_EQ(SysMngReceiveMsg(m_client, &id, &type, large.data(), &length), SYSMNG_OK);
    EXPECT_EQ(length, 1694u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(std::memcmp(large.data(), payload.data(), payload.size()), 0);
    EXPECT_EQ(SysMngWaitMsg(m_client, &none), SYSMNG_TIMEOUT) << "the pending header is gone";
}

TEST_F(SysMngClient, ChecksumMismatchClearsTheQueue)
{
    std::vector<unsigned char> bad = message(8, -1, pattern(33));
    // Byte 20 is the eighth payload byte. Flipping it breaks the zero sum, and the valid message
    // appended after it must be dropped too.
    bad[20] ^= 0x40;
    std::vector<unsigned char> const next = message(0, -1, pattern(12));
    bad.insert(bad.end(), next.begin(), next.end());
    serviceWrites(bad);
    uint32_t type = 0;
    uint32_t length = 64;
    char buffer[64];
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer, &length), SYSMNG_ERROR);
    expectQueueEmptied();
}

TEST_F(SysMngClient, ClearQueueForgetsThePendingHeader)
{
    // The 10-byte buffer leaves a 100-byte payload pending. Clearing drops both the header and
    // that payload, so the wait then times out.
    serviceWrites(message(1, -1, pattern(100)));
    uint32_t type = 0;
    uint32_t length = 10;
    char buffer[10];
    ASSERT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer, &length),
              SYSMNG_BUFFER_TOO_SMALL);
    EXPECT_EQ(SysMngClearQueue(m_client), SYSMNG_OK);
    timeval none{0, 0};
    EXPECT_EQ(SysMngWaitMsg(m_client, &none), SYSMNG_TIMEOUT);
    EXPECT_EQ(SysMngClearQueue(nullptr), SYSMNG_ERROR);
}

// A large answer reaches the reader in pieces: the payload is read whole
// once the rest has come.
TEST_F(SysMngClient, PayloadArrivingInPiecesIsReadWhole)
{
    std::vector<unsigned char> const payload = pattern(100000);
    std::vector<unsigned char> const bytes = message(1, -1, payload);
    // The first write carries the header and 4000 payload bytes. The other 96000 follow 200 ms
    // later from another thread, so the receive must keep reading across the gap.
    std::size_t const first = 13 + 4000;
    serviceWrites({bytes.begin(), bytes.begin() + long(first)});
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(write(m_peer, bytes.data() + first, bytes.size() - first),
                  static_cast<ssize_t>(bytes.size() - first));
    });
    std::vector<unsigned char> buffer(payload.size());
    uint32_t type = 0;
    uint32_t length = uint32_t(buffer.size());
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer.data(), &length), SYSMNG_OK);
    rest.join();
    EXPECT_EQ(length, payload.size());
    EXPECT_EQ(buffer, payload);
}

TEST_F(SysMngClient, PayloadCutShortByTheServiceIsAnError)
{
    // Only 200 of the 513 bytes are written before the peer closes. The receive reaches end of
    // stream with the payload incomplete.
    std::vector<unsigned char> const bytes = message(1, -1, pattern(500));
    serviceWrites({bytes.begin(), bytes.begin() + 200});
    close(m_peer);
    m_peer = -1;
    std::vector<unsigned char> buffer(500);
    uint32_t type = 0;
    uint32_t length = uint32_t(buffer.size());
    EXPECT_EQ(SysMngReceiveMsg(m_client, nullptr, &type, buffer.data(), &length), SYSMNG_ERROR);
}

// Tools started together find the service's queue of connections it has
// not taken yet full: a connect waits for room instead of failing.
TEST_F(SysMngClient, ConnectWaitsWhileTheServicesQueueIsFull)
{
    sockaddr_un address;
    std::string error;
    ASSERT_TRUE(SysMngSocketAddress(SYSMNG_SOCKET_CMD_CLIENT, address, error)) << error;
    std::vector<int> queued;
    // Non-blocking connects succeed until the listen backlog is full, then the first refused one
    // ends the loop. The assertion confirms the queue filled before 64 attempts.
    for (int i = 0; i < 64; ++i) {
        int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";

    // Both values are atomic because the main thread polls them while the connecting thread writes
    // them.
    std::atomic<pid_t> thread{0};
    std::atomic<bool> done{false};
    SysMngHandle* waiting = nullptr;
    std::thread connecting([&] {
        thread = pid_t(syscall(SYS_gettid));
        waiting = SysMngConnect(SYSMNG_SOCKET_CMD_CLIENT);
        done = true;
    });
    // The connect is seen asleep in the kernel, waiting for room, before
    // room is made.
    eventually([&] { return done || sleepingIn(thread) == SYS_connect; });
    // Control reaches here once either the connect returned or its thread was seen blocked in
    // connect.
    EXPECT_FALSE(done) << "the connect gave up at once";
    EXPECT_EQ(sleepingIn(thread), SYS_connect);
    // Accepting one queued connection frees a slot, which lets the blocked connect complete.
    int const taken = accept(m_listen, nullptr, nullptr);
    connecting.join();
    EXPECT_NE(waiting, nullptr);
    SysMngDisconnect(waiting);
    if (taken >= 0)
        close(taken);
    for (int fd : queued)
        close(fd);
}
