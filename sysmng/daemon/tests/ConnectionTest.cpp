/*
 * Tests the daemon's Unix-socket connection object and the message reader built on it. A
 * connection listens on a path chosen by its kind, and objects of one kind share that listening
 * socket. Calling SysMngConnectionCheckFD on the listening descriptor accepts one peer, after
 * which GetFD reports the peer's descriptor until a receive sees the hang-up. Peers connect with
 * plain sockets so that a case can send malformed bytes, and the allowed-user list decides which
 * of them are accepted. SysMngReadHeader and SysMngReadPayload then check the declared sizes and
 * the checksum of what a peer sent.
 */
#include "SysMngConnection.h"
#include "SysMngMessageReader.h"
#include "sysmng/SysMngCommands.h"

#include "bvtest/ScopedRoot.h"
#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngSocketAddress.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string socketPath(uint32_t kind)
{
    // Turns the kind's socket path into the file-system path that the tests stat and probe.
    return sp_path(SysMngSocketPath(kind));
}

// A raw peer: connects without the client library so that a case can write
// any bytes at all.
int rawConnect(uint32_t kind)
{
    sockaddr_un address;
    std::string error;
    // Returns -1 when no address can be built for the kind; when connect fails, the socket is
    // closed first so no descriptor leaks.
    if (!SysMngSocketAddress(kind, address, error))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void writeAll(int fd, std::vector<unsigned char> const& bytes)
{
    // A short write fails the test; ASSERT inside a void helper only leaves the helper, so the
    // calling test goes on.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<unsigned char> headerBytes(SysMngHeader const& header)
{
    // The header is copied byte for byte in host layout, the form the reader takes back off the
    // socket.
    std::vector<unsigned char> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

std::vector<unsigned char> message(uint32_t type, std::vector<unsigned char> const& payload)
{
    std::vector<unsigned char> bytes;
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value; a failed build is recorded and whatever was built is still returned.
    EXPECT_TRUE(SysMngBuildMessage(type, -1, payload.data(), static_cast<uint32_t>(payload.size()),
                                   bytes));
    return bytes;
}

class SysMngConnectionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_peer >= 0)
            close(m_peer);
        SysMngConnectionClose(m_connection);
        // Resets the allowed-user list to empty, the state the other tests run under, so a policy
        // set in one test does not reach the next.
        SysMngConnectionSetAllowedUsers({});
    }

    // Creates the object and a connected, accepted raw peer.
    void connectPeer(uint32_t kind = SYSMNG_SOCKET_CMD_CLIENT)
    {
        m_connection = SysMngConnectionCreate(kind);
        ASSERT_NE(m_connection, nullptr);
        m_peer = rawConnect(kind);
        ASSERT_GE(m_peer, 0);
        int listening = -1;
        ASSERT_EQ(SysMngConnectionGetFD(m_connection, &listening), 0);
        // A result of 1 from CheckFD on the listening descriptor means a peer was accepted.
        ASSERT_EQ(SysMngConnectionCheckFD(m_connection, listening), 1);
    }

    ScopedRoot m_root;
    SysMngConnection* m_connection = nullptr;
    int m_peer = -1;
};

}  // namespace

TEST_F(SysMngConnectionTest, StaleSocketFileIsRemovedBeforeBinding)
{
    // A regular file left at the socket path must be removed so the bind can succeed and leave a
    // socket in its place.
    std::ofstream(socketPath(SYSMNG_SOCKET_DECODER)) << "left over";
    m_connection = SysMngConnectionCreate(SYSMNG_SOCKET_DECODER);
    ASSERT_NE(m_connection, nullptr);
    struct stat info;
    ASSERT_EQ(stat(socketPath(SYSMNG_SOCKET_DECODER).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST_F(SysMngConnectionTest, SocketFileIsNotWorldWritable)
{
    m_connection = SysMngConnectionCreate(SYSMNG_SOCKET_WEB_PLUGIN);
    ASSERT_NE(m_connection, nullptr);
    struct stat info;
    ASSERT_EQ(stat(socketPath(SYSMNG_SOCKET_WEB_PLUGIN).c_str(), &info), 0);
    // The other-users permission bits must all be clear.
    EXPECT_EQ(info.st_mode & 0007, 0u);
}

TEST_F(SysMngConnectionTest, LastObjectOfAKindRemovesThePath)
{
    SysMngConnection* first = SysMngConnectionCreate(SYSMNG_SOCKET_CMD_CLIENT);
    SysMngConnection* second = SysMngConnectionCreate(SYSMNG_SOCKET_CMD_CLIENT);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The two start values differ, so equality afterwards cannot come from both being left
    // untouched.
    int fd1 = -1, fd2 = -2;
    SysMngConnectionGetFD(first, &fd1);
    SysMngConnectionGetFD(second, &fd2);
    EXPECT_EQ(fd1, fd2) << "objects of a kind share the listening socket";
    SysMngConnectionClose(first);
    // The path stays while one object of the kind is still open, and goes only with the last.
    EXPECT_EQ(access(socketPath(SYSMNG_SOCKET_CMD_CLIENT).c_str(), F_OK), 0);
    SysMngConnectionClose(second);
    EXPECT_NE(access(socketPath(SYSMNG_SOCKET_CMD_CLIENT).c_str(), F_OK), 0);
}

TEST_F(SysMngConnectionTest, BadArgumentsAreRefused)
{
    // 3 is not a kind the create accepts.
    EXPECT_EQ(SysMngConnectionCreate(3), nullptr);
    int fd = 0;
    EXPECT_EQ(SysMngConnectionGetFD(nullptr, &fd), -1);
    m_connection = SysMngConnectionCreate(SYSMNG_SOCKET_CMD_CLIENT);
    ASSERT_NE(m_connection, nullptr);
    EXPECT_EQ(SysMngConnectionGetFD(m_connection, nullptr), -1);
    char buffer[4];
    size_t length = sizeof buffer;
    // With no accepted peer, receive and send both fail.
    EXPECT_EQ(SysMngConnectionReceive(m_connection, buffer, &length), -1) << "no peer";
    EXPECT_EQ(SysMngConnectionSend(m_connection, buffer, &length), -1) << "no peer";
}

TEST(SysMngConnectionPath, TooLongForTheAddressFailsWithoutCreating)
{
    // A 100-character folder name pushes the socket path beyond what sockaddr_un's sun_path can
    // hold, so create must fail.
    std::string const deep(100, 'd');
    ScopedRoot root({(deep + "/tmp").c_str()});
    sp_set_root(root.path(deep).c_str());
    EXPECT_EQ(SysMngConnectionCreate(SYSMNG_SOCKET_DECODER), nullptr);
}

TEST_F(SysMngConnectionTest, AcceptedPeerIsReadAndWrittenUntilItCloses)
{
    connectPeer();
    int peerFd = -1;
    ASSERT_EQ(SysMngConnectionGetFD(m_connection, &peerFd), 0);
    // CheckFD returns 0 for the peer's own descriptor and -1 for one it does not know.
    EXPECT_EQ(SysMngConnectionCheckFD(m_connection, peerFd), 0);
    EXPECT_EQ(SysMngConnectionCheckFD(m_connection, peerFd + 100), -1);

    size_t length = 5;
    ASSERT_EQ(SysMngConnectionSend(m_connection, "hello", &length), 0);
    EXPECT_EQ(length, 5u);
    char buffer[8] = {};
    ASSERT_EQ(read(m_peer, buffer, sizeof buffer), 5);

    length = 0;
    // A zero-length buffer makes receive fail, but the peer is kept.
    EXPECT_EQ(SysMngConnectionReceive(m_connection, buffer, &length), -1);
    EXPECT_TRUE(SysMngConnectionHasPeer(m_connection)) << "an empty read is no hang-up";

    writeAll(m_peer, {1, 2, 3});
    length = sizeof buffer;
    ASSERT_EQ(SysMngConnectionReceive(m_connection, buffer, &length), 0);
    EXPECT_EQ(length, 3u);

    close(m_peer);
    m_peer = -1;
    length = sizeof buffer;
    // Once the peer has closed, receive fails and the object drops the peer.
    EXPECT_EQ(SysMngConnectionReceive(m_connection, buffer, &length), -1);
    EXPECT_FALSE(SysMngConnectionHasPeer(m_connection));
    int watched = -1;
    SysMngConnectionGetFD(m_connection, &watched);
    EXPECT_NE(watched, peerFd) << "back to watching the listening socket";
}

TEST_F(SysMngConnectionTest, PeerOutsideTheCredentialPolicyIsRefused)
{
    // Allowing only a user id one above the test's own makes the test's peer fall outside the
    // list.
    SysMngConnectionSetAllowedUsers({geteuid() + 1});
    m_connection = SysMngConnectionCreate(SYSMNG_SOCKET_DECODER);
    ASSERT_NE(m_connection, nullptr);
    m_peer = rawConnect(SYSMNG_SOCKET_DECODER);
    ASSERT_GE(m_peer, 0);
    int listening = -1;
    SysMngConnectionGetFD(m_connection, &listening);
    EXPECT_EQ(SysMngConnectionCheckFD(m_connection, listening), -1);
    EXPECT_FALSE(SysMngConnectionHasPeer(m_connection));
    char byte;
    // Reading 0 bytes means end of file: the refused peer was closed by the daemon side.
    EXPECT_EQ(read(m_peer, &byte, 1), 0) << "the refused peer is closed";

    SysMngConnectionSetAllowedUsers({geteuid()});
    close(m_peer);
    m_peer = rawConnect(SYSMNG_SOCKET_DECODER);
    // With the test's own id allowed, a fresh connection on the same listening socket is accepted.
    EXPECT_EQ(SysMngConnectionCheckFD(m_connection, listening), 1);
}

TEST_F(SysMngConnectionTest, OversizedRequestIsRefusedBeforeAnyAllocation)
{
    connectPeer();
    // Declares a length one past SYSMNG_MAX_MESSAGE_SIZE, so the header alone decides the refusal.
    SysMngHeader huge{CMD_PRIVATE_BASE, SYSMNG_MAX_MESSAGE_SIZE + 1, -1, 0};
    writeAll(m_peer, headerBytes(huge));
    SysMngHeader header;
    EXPECT_EQ(SysMngReadHeader(m_connection, header), SYSMNG_READ_TOO_LARGE);
    // The payload that was announced is never read, so later bytes could not be framed, and the
    // peer is dropped.
    EXPECT_FALSE(SysMngConnectionHasPeer(m_connection)) << "the stream is out of step";

    std::vector<uint8_t> payload;
    SysMngHeader const forged{2, 0xFFFFFFF0u, -1, 0};
    // The payload read checks the header's length before it reserves anything, so the vector's
    // capacity stays 0.
    EXPECT_EQ(SysMngReadPayload(m_connection, forged, payload), SYSMNG_READ_TOO_LARGE);
    EXPECT_EQ(payload.capacity(), 0u);
}

TEST_F(SysMngConnectionTest, MessageIsReadWholeAndChecked)
{
    connectPeer();
    std::vector<unsigned char> const payload(1694, 0x5A);
    writeAll(m_peer, message(2, payload));
    SysMngHeader header;
    ASSERT_EQ(SysMngReadHeader(m_connection, header), SYSMNG_READ_OK);
    // Unary plus makes gtest print the type field as a number.
    EXPECT_EQ(+header.type, 2u);
    std::vector<uint8_t> received;
    ASSERT_EQ(SysMngReadPayload(m_connection, header, received), SYSMNG_READ_OK);
    EXPECT_EQ(received, payload);

    std::vector<unsigned char> damaged = message(9, std::vector<unsigned char>(33, 1));
    // Flipping one bit in the last byte corrupts the payload, and the checksum catches it.
    damaged.back() ^= 0x10;
    writeAll(m_peer, damaged);
    ASSERT_EQ(SysMngReadHeader(m_connection, header), SYSMNG_READ_OK);
    EXPECT_EQ(SysMngReadPayload(m_connection, header, received), SYSMNG_READ_CHECKSUM);
    // The damaged message was read whole, so the stream is still in step and the peer is kept.
    EXPECT_TRUE(SysMngConnectionHasPeer(m_connection));

    writeAll(m_peer, headerBytes(SysMngHeader{0, 12, -1, 0}));
    EXPECT_EQ(SysMngReadHeader(m_connection, header), SYSMNG_READ_BAD_SIZE);
    writeAll(m_peer, {1, 2, 3});
    EXPECT_EQ(SysMngReadHeader(m_connection, header), SYSMNG_READ_FAILED);
}
