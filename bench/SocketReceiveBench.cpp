// UDP receive rate through CMetaSocket next to a plain recvfrom loop and a
// recvmmsg loop taking 32 datagrams a call, the batched receiver a UDP input
// is judged against.
//
// The receive queue is filled before each timed batch, so the timed part is
// the receive path alone: with a sender thread running alongside, a receiver
// that is faster than the loopback send path would only measure the sender.
// Every variant uses the same sender and the same 1316-byte datagrams (seven
// transport stream packets, the usual payload of the appliance's streams).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "BenchCheck.h"
#include "MetaSocket.h"

namespace {

constexpr unsigned int kDatagramSize = 1316;
constexpr int kBatch = 64;               // fits the default receive buffer limit
constexpr int kMmsgBatch = 32;           // datagrams per recvmmsg call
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

// A plain socket bound to a loopback port, and its sender. A lost datagram
// ends a blocking call after kWaitMs, as CMetaSocket's wait does, instead of
// hanging the benchmark.
class PlainReceiver
{
public:
    PlainReceiver() : m_bound(bind(m_socket.get())), m_sender(boundPort(m_socket.get())) {}

    bool bound() const { return m_bound; }
    int fd() const { return m_socket.get(); }
    Sender& sender() { return m_sender; }

private:
    static bool bind(int fd)
    {
        sockaddr_in const local = loopback(0);
        timeval const wait{kWaitMs / 1000, 0};
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr const*>(&local), sizeof(local)) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0)
            return false;
        enlargeReceiveBuffer(fd);
        return true;
    }

    Descriptor m_socket{::socket(AF_INET, SOCK_DGRAM, 0)};
    bool m_bound;
    Sender m_sender;
};

// Runs timed batches: fill the queue untimed, then receive it timed.
// receiveBatch takes all kBatch datagrams and answers whether each arrived
// whole.
template <typename ReceiveBatch>
void runBatches(benchmark::State& state, Sender& sender, ReceiveBatch receiveBatch)
{
    bvbench::check(state, sender.ready(), "no loopback sender");
    for (auto _ : state) {
        state.PauseTiming();
        bool const filled = sender.sendBatch();
        state.ResumeTiming();
        if (!bvbench::check(state, filled, "send failed") ||
            !bvbench::check(state, receiveBatch(), "datagram lost or receive failed"))
            break;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kDatagramSize);
}

// The batch of a receiver that takes one datagram a call.
template <typename Receive>
auto oneByOne(Receive receive)
{
    return [receive]() mutable {
        for (int i = 0; i < kBatch; ++i) {
            if (!receive())
                return false;
        }
        return true;
    };
}

// The plain loops run with and without the sender's address: asking for it
// costs a copy per datagram, and CMetaSocket::receive does not ask while
// receiveFrom does, so each is set against the loop that does the same.
void BM_PlainRecvfrom(benchmark::State& state, bool withAddress)
{
    PlainReceiver receiver;
    if (!bvbench::check(state, receiver.bound(), "cannot bind the receiver"))
        return;
    std::array<char, kDatagramSize> buffer{};
    runBatches(state, receiver.sender(), oneByOne([&] {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof(from);
        ssize_t const n =
            ::recvfrom(receiver.fd(), buffer.data(), buffer.size(), 0,
                       withAddress ? reinterpret_cast<sockaddr*>(&from) : nullptr,
                       withAddress ? &fromLength : nullptr);
        benchmark::DoNotOptimize(buffer.data());
        return n == static_cast<ssize_t>(kDatagramSize);
    }));
}

// Up to kMmsgBatch datagrams a call, each into its own buffer, as a
// batching receiver would keep them.
void BM_PlainRecvmmsg(benchmark::State& state, bool withAddress)
{
    PlainReceiver receiver;
    if (!bvbench::check(state, receiver.bound(), "cannot bind the receiver"))
        return;
    std::array<std::array<char, kDatagramSize>, kMmsgBatch> buffers{};
    std::array<sockaddr_storage, kMmsgBatch> from{};
    std::array<iovec, kMmsgBatch> vectors{};
    std::array<mmsghdr, kMmsgBatch> messages{};
    for (int i = 0; i < kMmsgBatch; ++i) {
        vectors[i] = {buffers[i].data(), buffers[i].size()};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = withAddress ? &from[i] : nullptr;
    }
    runBatches(state, receiver.sender(), [&] {
        for (int got = 0; got < kBatch;) {
            auto const wanted = static_cast<unsigned int>(std::min(kMmsgBatch, kBatch - got));
            for (unsigned int i = 0; i < wanted; ++i)
                messages[i].msg_hdr.msg_namelen = withAddress ? sizeof(from[i]) : 0;
            // MSG_WAITFORONE: block for the first datagram only, then take
            // what is queued.
            int const n = ::recvmmsg(receiver.fd(), messages.data(), wanted, MSG_WAITFORONE,
                                     nullptr);
            if (n <= 0)
                return false;
            for (int i = 0; i < n; ++i) {
                if (messages[i].msg_len != kDatagramSize)
                    return false;
            }
            benchmark::DoNotOptimize(buffers.data());
            got += n;
        }
        return true;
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
    runBatches(state, sender, oneByOne([&] {
        unsigned int received = 0;
        int const result = receiver->receive(buffer.data(), kDatagramSize, kWaitMs, &received);
        benchmark::DoNotOptimize(buffer.data());
        return result == 0 && received == kDatagramSize;
    }));
}

void BM_MetaSocketReceiveFrom(benchmark::State& state)
{
    auto receiver = metaReceiver(state);
    if (!receiver)
        return;
    Sender sender(boundPort(receiver->getSocketFd()));
    std::array<char, kDatagramSize> buffer{};
    CMetaString host;
    runBatches(state, sender, oneByOne([&] {
        unsigned int received = 0;
        unsigned short port = 0;
        unsigned int scope = 0;
        int const result = receiver->receiveFrom(buffer.data(), kDatagramSize, kWaitMs,
                                                 &received, host, &port, &scope);
        benchmark::DoNotOptimize(buffer.data());
        return result == 0 && received == kDatagramSize;
    }));
}

}  // namespace

// The untimed refill takes longer than the receive it feeds, so a run lasts
// several times its timed part: a shorter one keeps the program's round
// short and still times some 10,000 batches.
constexpr double kMinSeconds = 0.2;
BENCHMARK_CAPTURE(BM_PlainRecvfrom, no_address, false)->MinTime(kMinSeconds);
BENCHMARK_CAPTURE(BM_PlainRecvfrom, address, true)->MinTime(kMinSeconds);
BENCHMARK_CAPTURE(BM_PlainRecvmmsg, no_address, false)->MinTime(kMinSeconds);
BENCHMARK_CAPTURE(BM_PlainRecvmmsg, address, true)->MinTime(kMinSeconds);
BENCHMARK(BM_MetaSocketReceive)->MinTime(kMinSeconds);
BENCHMARK(BM_MetaSocketReceiveFrom)->MinTime(kMinSeconds);

BENCHMARK_MAIN();
