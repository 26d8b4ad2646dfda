// The UDP receiver component of libudpLink on loopback, 1316-byte
// datagrams, beside the recvmmsg loop of SocketReceiveBench.cpp and
// GStreamer's "udpsrc ! fakesink":
// - its CPU per datagram: the queue is filled while the receiver is paused
//   and taken after the resume, as the recvmmsg loop takes a queue filled
//   before its timed part; the time is the CPU the receiving thread spent
//   (the process's CPU less the benchmark thread's), set as manual time;
//   beside it the same recvmmsg loop on a thread of its own, scheduled as
//   the component's worker is, woken for each queued batch and timed the
//   same way;
// - the highest rate that reaches the consumer with no loss, for the
//   component and for GStreamer, from one paced sender, stepped upwards.

#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BaseComponentImpl.h"
#include "BenchCheck.h"
#include "bv/ComponentFactory.h"
#include "bv/IStreamPacket.h"
#include "bv/RefHolder.h"
#include "bvtest/Ports.h"

namespace {

constexpr unsigned int kDatagramSize = 1316;
constexpr int kBatch = 64;  // as the plain loops take them
// The receive buffer of both sides of the loss-free rate, so that a short
// stall of a loaded machine is not taken for the receiver's limit.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// The component's worker runs round-robin real-time at this priority when
// the process may; the scheduler then keeps it on its own core rather than
// moving it to the waking thread's, which changes what a datagram costs.
constexpr int kWorkerPriority = 30;
CMetaString const kBranch("Bench");

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Counts the data packets that reach it.
class CountingSink : public IBaseComponentImpl
{
public:
    std::atomic<long long> packets{0};

protected:
    BVRESULT OnReceive(int, IStreamPacket* packet) override
    {
        unsigned int length = 0;
        packet->getActualDataLength(&length);
        if (length > 0)
            packets.fetch_add(1, std::memory_order_relaxed);
        return BV_OK;
    }
};


// Whether the receiver bound its port; waited for up to 2 s.
bool portBound(unsigned short port)
{
    for (int i = 0; i < 2000; ++i) {
        if (bvtest::udpPortBound(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A connected loopback sender, optionally paced to a rate.
class Sender
{
public:
    explicit Sender(unsigned short port) : m_Fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Ready = m_Fd >= 0 && ::connect(m_Fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
        m_Payload.fill(0x47);
    }
    ~Sender()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool ready() const { return m_Ready; }
    bool send(int count)
    {
        for (int i = 0; i < count; ++i) {
            if (::send(m_Fd, m_Payload.data(), m_Payload.size(), 0) != static_cast<ssize_t>(kDatagramSize))
                return false;
        }
        return true;
    }
    // count datagrams at rate per second, spread evenly.
    bool sendPaced(int count, double rate)
    {
        using Clock = std::chrono::steady_clock;
        auto const start = Clock::now();
        for (int i = 0; i < count; ++i) {
            auto const due = start + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / rate));
            while (Clock::now() < due) {
            }
            if (!send(1))
                return false;
        }
        return true;
    }

private:
    int m_Fd;
    bool m_Ready = false;
    std::array<char, kDatagramSize> m_Payload{};
};

// The receiver component from libudpLink, started on a loopback port and
// wired to a counting sink.
class ReceiverUnderTest
{
public:
    ReceiverUnderTest()
    {
        m_Library = dlopen(BV_BENCH_UDPLINK_DIR "/libudpLink.so", RTLD_NOW);
        auto factory = m_Library ? reinterpret_cast<BVComponentFactoryFn>(
                                       dlsym(m_Library, BV_COMPONENT_FACTORY_SYMBOL))
                                 : nullptr;
        IQueryInterface* object = nullptr;
        if (!factory || factory(BVCID(CMetaString("CID_CUdpReceiver")), &object) != BV_OK)
            return;
        void* component = nullptr;
        object->QueryInterface(BVIID_IBaseComponent, &component);
        object->Release();
        m_Receiver.reset(static_cast<IBaseComponent*>(component));
        m_Port = bvtest::freePort();
        CMetaString output("out"), input("in");
        m_Ready = m_Receiver && m_Port && setInt("UDP Port", m_Port) &&
                  setInt("Packets Number", 256) && setInt("Receive Buffer Size", kReceiveBuffer) &&
                  setText("Listening IP", "127.0.0.1") &&
                  m_Receiver->Initialize(nullptr) == BV_OK &&
                  m_Receiver->put_Branch(kBranch) == BV_OK && m_Sink->put_Branch(kBranch) == BV_OK &&
                  m_Receiver->Connect(1000, output, m_Sink.get(), 1, input) == BV_OK &&
                  m_Sink->Start(0, kBranch) == BV_OK && m_Receiver->Start(0, kBranch) == BV_OK &&
                  portBound(m_Port);
    }
    ~ReceiverUnderTest()
    {
        if (m_Receiver) {
            m_Receiver->Stop(0, kBranch);
            m_Sink->Stop(0, kBranch);
            m_Receiver->UnInitialize(nullptr);
            m_Receiver->DisconnectAll();
            m_Receiver.reset();
        }
        if (m_Library)
            dlclose(m_Library);
    }
    bool ready() const { return m_Ready; }
    unsigned short port() const { return m_Port; }
    long long delivered() const { return m_Sink->packets.load(); }
    bool hold() { return m_Receiver->Pause(0, kBranch) == BV_OK; }
    bool resume() { return m_Receiver->Resume(0, kBranch) == BV_OK; }

private:
    IxParameter* parameter(char const* name)
    {
        void* view = nullptr;
        if (m_Receiver->QueryInterface(BVIID_IBaseParameter, &view) != BV_OK)
            return nullptr;
        CRefHolder<IBaseParameter> list(static_cast<IBaseParameter*>(view));
        IxParameter* found = nullptr;
        return list->get_Parameter(CMetaString(name), &found) == BV_OK ? found : nullptr;
    }
    bool setInt(char const* name, int value)
    {
        IxParameter* p = parameter(name);
        return p && p->put_Value(value) == BV_OK;
    }
    bool setText(char const* name, char const* text)
    {
        void* view = nullptr;
        IxParameter* p = parameter(name);
        return p && p->QueryInterface(BVIID_IxParameterEnum, &view) == BV_OK &&
               static_cast<IxParameterEnum*>(view)->put_Text(CMetaString(text)) == BV_OK;
    }

    void* m_Library = nullptr;
    CRefHolder<IBaseComponent> m_Receiver;
    CRefHolder<CountingSink> m_Sink = makeRef<CountingSink>();
    unsigned short m_Port = 0;
    bool m_Ready = false;
};

template <typename Receiver>
bool waitDelivered(Receiver const& receiver, long long target)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (receiver.delivered() < target) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The recvmmsg loop on a thread of its own, scheduled like the component's
// worker and woken for each batch as the resumed component is: it pays a
// wake-up and, on another core, reads what the sender's core wrote, which
// the loop of SocketReceiveBench.cpp (sender and receiver on one thread)
// never does. Timed like the component.
class ThreadedRecvmmsg
{
public:
    ThreadedRecvmmsg()
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(local);
        auto* const address = reinterpret_cast<sockaddr*>(&local);
        m_Ready = m_Fd >= 0 && ::bind(m_Fd, address, sizeof(local)) == 0 &&
                  ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer,
                               sizeof(kReceiveBuffer)) == 0 &&
                  ::getsockname(m_Fd, address, &length) == 0;
        m_Port = ntohs(local.sin_port);
        for (unsigned int i = 0; i < kMmsg; ++i) {
            m_Vectors[i] = {m_Buffers[i].data(), m_Buffers[i].size()};
            m_Messages[i].msg_hdr.msg_iov = &m_Vectors[i];
            m_Messages[i].msg_hdr.msg_iovlen = 1;
        }
        if (m_Ready) {
            m_Thread = std::thread([this] { run(); });
            sched_param priority{};
            priority.sched_priority = kWorkerPriority;
            m_RealTime = pthread_setschedparam(m_Thread.native_handle(), SCHED_RR, &priority) == 0;
        }
    }
    ~ThreadedRecvmmsg()
    {
        if (m_Thread.joinable()) {
            {
                std::lock_guard<std::mutex> hold(m_Lock);
                m_Exit = true;
            }
            m_Wake.notify_one();
            m_Thread.join();
        }
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool ready() const { return m_Ready; }
    // Whether the thread runs real-time, as the component's worker then
    // does too (same process, same rights).
    bool realTime() const { return m_RealTime; }
    unsigned short port() const { return m_Port; }
    long long delivered() const { return m_Taken.load(); }
    // Waits until the thread has taken all it was woken for, so that it
    // cannot take part of the next batch before its wake-up.
    bool hold() const
    {
        while (m_Finished.load() != m_Woken.load())
            std::this_thread::yield();
        return true;
    }
    // Wakes the thread to take what is queued.
    bool resume()
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            ++m_Rounds;
        }
        m_Woken.fetch_add(1);
        m_Wake.notify_one();
        return true;
    }

private:
    static constexpr unsigned int kMmsg = 32;

    void run()
    {
        long long done = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> wait(m_Lock);
                m_Wake.wait(wait, [&] { return m_Exit || m_Rounds != done; });
                if (m_Exit)
                    return;
                done = m_Rounds;
            }
            int n;
            while ((n = ::recvmmsg(m_Fd, m_Messages.data(), kMmsg, MSG_DONTWAIT, nullptr)) > 0) {
                for (int i = 0; i < n; ++i) {
                    if (m_Messages[i].msg_len == kDatagramSize)
                        m_Taken.fetch_add(1, std::memory_order_relaxed);
                }
                benchmark::DoNotOptimize(m_Buffers.data());
            }
            m_Finished.store(done);
        }
    }

    int m_Fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    bool m_Ready = false;
    bool m_RealTime = false;
    unsigned short m_Port = 0;
    std::array<std::array<char, kDatagramSize>, kMmsg> m_Buffers{};
    std::array<iovec, kMmsg> m_Vectors{};
    std::array<mmsghdr, kMmsg> m_Messages{};
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    long long m_Rounds = 0;
    bool m_Exit = false;
    std::atomic<long long> m_Taken{0};
    std::atomic<long long> m_Woken{0};
    std::atomic<long long> m_Finished{0};
    std::thread m_Thread;
};

// The CPU the receiving side spends to take one queued batch: the process's
// CPU less the benchmark thread's, from the wake-up until every datagram is
// counted, set as the iteration's time scaled to kBatch datagrams (the
// component may take one before the wake-up), so that an iteration of either
// side stands for as many datagrams. Answers the datagrams timed, 0 when some
// went missing.
template <typename Receiver>
long long timeBatch(benchmark::State& state, Receiver& receiver, long long target)
{
    long long const early = receiver.delivered();
    double const process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double const self0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    bool const taken = receiver.resume() && waitDelivered(receiver, target);
    double const worker = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) -
                          (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0);
    long long const timed = target - early;
    if (!taken || timed <= 0)
        return 0;
    state.SetIterationTime(worker > 0 ? worker * kBatch / static_cast<double>(timed) : 1e-9);
    return timed;
}

// Batches queued while the receiver holds off (hold()), then timed from its
// wake-up (timeBatch).
template <typename Receiver>
void runQueuedBatches(benchmark::State& state, Receiver& receiver)
{
    Sender sender(receiver.port());
    long long target = 0;
    long long timed = 0;
    for (auto _ : state) {
        bool const filled = receiver.hold() && sender.send(kBatch);
        // The paused component wakes every 10 ms; let a wake-up in flight end.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        target += kBatch;
        // A receive under way when the pause came may still take the
        // first datagram: only those taken in the timed part count.
        long long const batch = filled ? timeBatch(state, receiver, target) : 0;
        if (!bvbench::check(state, batch > 0, "datagram lost or receiver failed"))
            break;
        timed += batch;
    }
    // Each iteration's time stands for kBatch datagrams (see timeBatch).
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["timed_per_batch"] =
        state.iterations() ? static_cast<double>(timed) / static_cast<double>(state.iterations()) : 0;
}

void BM_UdpReceiverComponent(benchmark::State& state)
{
    ReceiverUnderTest receiver;
    if (bvbench::check(state, receiver.ready(), "cannot start the receiver"))
        runQueuedBatches(state, receiver);
}

void BM_ThreadedRecvmmsg(benchmark::State& state)
{
    ThreadedRecvmmsg receiver;
    if (bvbench::check(state, receiver.ready(), "cannot bind the receiver"))
        runQueuedBatches(state, receiver);
    state.counters["realtime"] = receiver.realTime() ? 1 : 0;
}

// The rates stepped through, datagrams per second, and the datagrams sent
// at each.
constexpr double kRates[] = {25e3, 50e3, 100e3, 150e3, 200e3, 300e3, 400e3, 600e3, 800e3};
constexpr int kStepDatagrams = 20000;

// GStreamer's udpsrc with num-buffers ends by itself only when every
// datagram arrived.
bool gstreamerTakesAll(double rate)
{
    unsigned short const port = bvtest::freePort();
    std::string const src = "port=" + std::to_string(port);
    std::string const count = "num-buffers=" + std::to_string(kStepDatagrams);
    std::string const buffer = "buffer-size=" + std::to_string(kReceiveBuffer);
    pid_t const pid = fork();
    if (pid == 0) {
        execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "udpsrc", src.c_str(), "address=127.0.0.1",
               count.c_str(), buffer.c_str(), "!", "fakesink", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return false;
    bool all = false;
    if (portBound(port)) {
        // Bound while the pipeline goes to PAUSED; give it time to play.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Sender sender(port);
        sender.sendPaced(kStepDatagrams, rate);
        for (int i = 0; i < 100 && !all; ++i) {
            int status = 0;
            all = waitpid(pid, &status, WNOHANG) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!all)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!all) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return all;
}

bool componentTakesAll(double rate)
{
    ReceiverUnderTest receiver;
    if (!receiver.ready())
        return false;
    Sender sender(receiver.port());
    sender.sendPaced(kStepDatagrams, rate);
    waitDelivered(receiver, kStepDatagrams);
    return receiver.delivered() == kStepDatagrams;
}

// One run steps the rate up until a step loses a datagram; the counter
// "lossfree" is the last rate before that.
void BM_LossFreeRate(benchmark::State& state, bool gstreamer)
{
    double best = 0;
    for (auto _ : state) {
        best = 0;
        for (double rate : kRates) {
            if (!(gstreamer ? gstreamerTakesAll(rate) : componentTakesAll(rate)))
                break;
            best = rate;
        }
    }
    bvbench::check(state, best > 0, "not even the lowest rate arrived whole");
    state.counters["lossfree"] = best;
}

} // namespace

BENCHMARK(BM_UdpReceiverComponent)->UseManualTime()->MinTime(0.2);
BENCHMARK(BM_ThreadedRecvmmsg)->UseManualTime()->MinTime(0.2);
BENCHMARK_CAPTURE(BM_LossFreeRate, component, false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_LossFreeRate, gstreamer, true)->Iterations(1)->UseRealTime();
