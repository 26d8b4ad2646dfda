// UDP receive rate through CMetaSocket next to a plain recvfrom loop.
//
// The receive queue is filled before each timed batch, so the timed part is
// the receive path alone: with a sender thread running alongside, a receiver
// that is faster than the loopback send path would only measure the sender.
// Every variant uses the same sender and the same 1316-byte datagrams (seven
// transport stream packets, the usual payload of the appliance's streams).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "MetaSocket.h"

namespace {

constexpr unsigned int kDatagramSize = 1316;
constexpr int kBatch = 64;               // fits the default receive buffer limit
constexpr unsigned int kWaitMs = 1000;   // only reached when a datagram was lost

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

unsigned short boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Room for a whole batch: as root beyond the system limit, else up to it.
void enlargeReceiveBuffer(int fd)
{
    int const size = 4 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

// The sender of every variant: a connected UDP socket on loopback.
class Sender
{
public:
    explicit Sender(unsigned short port) : m_socket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in const to = loopback(port);
        m_ready = m_socket.get() >= 0 &&
                  ::connect(m_socket.get(), reinterpret_cast<sockaddr const*>(&to),
                            sizeof(to)) == 0;
        m_payload.fill(0x47);
    }

    bool sendBatch()
    {
        for (int i = 0; i < kBatch; ++i) {
            if (::send(m_socket.get(), m_payload.data(), m_payload.size(), 0) !=
                static_cast<ssize_t>(m_payload.size()))
                return false;
        }
        return true;
    }

    bool ready() const { return m_ready; }

private:
    Descriptor m_socket;
    std::array<char, kDatagramSize> m_payload{};
    bool m_ready = false;
};

// Runs timed batches: fill the queue untimed, then receive it timed.
template <typename Receive>
void runBatches(benchmark::State& state, Sender& sender, Receive receive)
{
    if (!sender.ready()) {
        state.SkipWithError("no loopback sender");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        bool const filled = sender.sendBatch();
        state.ResumeTiming();
        if (!filled) {
            state.SkipWithError("send failed");
            break;
        }
        bool received = true;
        for (int i = 0; i < kBatch && received; ++i)
            received = receive();
        if (!received) {
            state.SkipWithError("datagram lost or receive failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kDatagramSize);
}

void BM_PlainRecvfrom(benchmark::State& state)
{
    Descriptor receiver(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in const local = loopback(0);
    if (receiver.get() < 0 ||
        ::bind(receiver.get(), reinterpret_cast<sockaddr const*>(&local), sizeof(local)) != 0) {
        state.SkipWithError("cannot bind the receiver");
        return;
    }
    enlargeReceiveBuffer(receiver.get());
    Sender sender(boundPort(receiver.get()));
    std::array<char, kDatagramSize> buffer{};
    runBatches(state, sender, [&] {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof(from);
        ssize_t const n = ::recvfrom(receiver.get(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        benchmark::DoNotOptimize(buffer.data());
        return n == static_cast<ssize_t>(kDatagramSize);
    });
}

// A bound CMetaSocket receiver and its sender; null when binding failed.
std::unique_ptr<CMetaSocket> metaReceiver(benchmark::State& state)
{
    auto receiver = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
    if (receiver->bind("127.0.0.1", 0, false, 0) != 0) {
        state.SkipWithError("cannot bind the receiver");
        return nullptr;
    }
    enlargeReceiveBuffer(receiver->getSocketFd());
    return receiver;
}

void BM_MetaSocketReceive(benchmark::State& state)
{
    auto receiver = metaReceiver(state);
    if (!receiver)
        return;
    Sender sender(boundPort(receiver->getSocketFd()));
    std::array<char, kDatagramSize> buffer{};
    runBatches(state, sender, [&] {
        unsigned int received = 0;
        int const result = receiver->receive(buffer.data(), kDatagramSize, kWaitMs, &received);
        benchmark::DoNotOptimize(buffer.data());
        return result == 0 && received == kDatagramSize;
    });
}

void BM_MetaSocketReceiveFrom(benchmark::State& state)
{
    auto receiver = metaReceiver(state);
    if (!receiver)
        return;
    Sender sender(boundPort(receiver->getSocketFd()));
    std::array<char, kDatagramSize> buffer{};
    CMetaString host;
    runBatches(state, sender, [&] {
        unsigned int received = 0;
        unsigned short port = 0;
        unsigned int scope = 0;
        int const result = receiver->receiveFrom(buffer.data(), kDatagramSize, kWaitMs,
                                                 &received, host, &port, &scope);
        benchmark::DoNotOptimize(buffer.data());
        return result == 0 && received == kDatagramSize;
    });
}

}  // namespace

BENCHMARK(BM_PlainRecvfrom);
BENCHMARK(BM_MetaSocketReceive);
BENCHMARK(BM_MetaSocketReceiveFrom);

BENCHMARK_MAIN();
