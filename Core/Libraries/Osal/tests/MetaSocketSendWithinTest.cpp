// The bounded stream send: whole messages to a reading peer however slowly
// it takes them, and a time-out instead of an endless wait when the peer
// stops reading.

#include "MetaSocket.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kWaitLong = 5000;  // ms; only reached when a test fails

// A connected loopback pair; the accepted side sends.
class SendWithinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_listener.bind("127.0.0.1", 0, true, 0), 0);
        ASSERT_EQ(m_listener.listen(), 0);
        CMetaString host;
        unsigned short port = 0;
        unsigned int scope = 0;
        ASSERT_EQ(m_listener.getLocalInfo(host, &port, &scope), 0);
        // A small window on the reader and a small buffer on the sender, so
        // that a peer that does not read blocks the sender soon.
        int const small = 4096;
        m_reader.setOptions(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<signed char const*>(&small), sizeof small);
        ASSERT_EQ(m_reader.connect("127.0.0.1", port, 0, 0), 0);
        ASSERT_EQ(m_listener.accept(&m_writer), 0);
        m_writer.setOptions(SOL_SOCKET, SO_SNDBUF, reinterpret_cast<signed char const*>(&small), sizeof small);
    }

    CMetaSocket m_listener{CMetaSocket::TCP};
    CMetaSocket m_reader{CMetaSocket::TCP};
    CMetaSocket m_writer{CMetaSocket::TCP};
};

TEST_F(SendWithinTest, MessageLargerThanTheBuffersReachesAReadingPeerWhole)
{
    std::string message(256 * 1024, '\0');
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] {
        std::vector<char> buffer(2048);
        while (got.size() < message.size()) {
            unsigned int received = 0;
            if (m_reader.receive(buffer.data(), static_cast<unsigned int>(buffer.size()), kWaitLong, &received) != 0 ||
                received == 0)
                return;
            got.append(buffer.data(), received);
        }
    });
    unsigned int sent = 0;
    EXPECT_EQ(m_writer.sendWithin(message.data(), static_cast<unsigned int>(message.size()), kWaitLong, &sent), 0);
    reader.join();
    EXPECT_EQ(sent, message.size());
    EXPECT_TRUE(got == message) << got.size() << " bytes of " << message.size();
}

TEST_F(SendWithinTest, PeerThatDoesNotReadEndsTheSendAtTheTimeout)
{
    std::vector<char> const block(64 * 1024, 'y');
    constexpr unsigned int kTimeout = 200;
    int result = 0;
    unsigned int sent = 0;
    auto begun = std::chrono::steady_clock::now();
    // The buffers take the first blocks at once; a later one has to wait.
    for (int i = 0; i < 1000 && result == 0; ++i) {
        begun = std::chrono::steady_clock::now();
        result = m_writer.sendWithin(block.data(), static_cast<unsigned int>(block.size()), kTimeout, &sent);
    }
    auto const waited = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(result, 6);
    EXPECT_LT(sent, block.size());
    EXPECT_GE(waited, std::chrono::milliseconds(kTimeout));
    EXPECT_LT(waited, std::chrono::milliseconds(kWaitLong)) << "the wait is bounded";
}

TEST_F(SendWithinTest, SocketWithoutDescriptorOrDataFails)
{
    unsigned int sent = 9;
    EXPECT_EQ(m_writer.sendWithin(nullptr, 4, kWaitLong, &sent), 1);
    EXPECT_EQ(sent, 0u);
    CMetaSocket unopened(CMetaSocket::TCP);
    EXPECT_EQ(unopened.sendWithin("data", 4, kWaitLong, &sent), 3);
}

}  // namespace
