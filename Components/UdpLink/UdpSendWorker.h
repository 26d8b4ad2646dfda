#pragma once

// The sending thread of the queued sender components: a queue of received
// packets, the thread driven through the library's six semaphore slots,
// and the token bucket that paces the chunks it sends.
//
// Whether the thread runs or is paused is kept in a flag the hooks set
// before they signal: the semaphore hands out its lowest slot first, so a
// DATA signal (slot 0) would otherwise overtake a START (slot 1) and the
// first packets of a run would be taken for packets of a paused thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "UdpTokenBucket.h"

class IStreamPacket;
class ITraceChannel;

namespace udplink {

// What the thread does through its component.
class ISendHost
{
public:
    // At the thread's start: makes the socket; false when there is none.
    virtual bool openSocket() = 0;
    virtual void closeSocket() = 0;
    // Sends one chunk of the packet; false when a send failed.
    virtual bool sendChunk(IStreamPacket* packet, std::uint8_t const* data,
                           unsigned int length) = 0;

protected:
    ~ISendHost() = default;
};

struct Pacing
{
    unsigned int chunk = 1472;  // bytes handed to sendChunk at most
    bool shaping = false;       // token bucket on
    bool loop = false;          // retry at once instead of waiting a period
    bool dropping = false;      // drop a chunk the bucket cannot take
    unsigned int periodMs = 10;
    std::uint64_t rate = 0;      // bit/s
    std::uint64_t capacity = 0;  // bytes the bucket holds at most
};

// The pacing of a chunk size, shaping switches, a period in ms ("Traffic
// Shaping Interval") and a rate in bit/s: the bucket holds what the rate
// brings in one period. A period of 0 or below would leave the bucket
// empty, so 1 ms is used; a bucket smaller than a chunk would never send
// one, so it holds at least a chunk.
Pacing bucketPacing(unsigned int chunk, bool shaping, bool loop, long long periodMs,
                    long long rate);

// The streamer's bucket for a rate (bit/s), a period (ms) and a payload
// size: the bucket holds what the rate brings in one period, the thread
// sends trunks of whole payloads. A bucket below one payload cuts the
// payload to the bucket; a period of 0 or below counts as 1 ms, and a
// bucket below one byte holds one payload, so that something always goes.
struct BucketSetup
{
    unsigned int periodMs = 10;
    std::uint64_t size = 0;       // bytes
    std::uint64_t maximum = 0;    // bytes, size x 3 / 2
    std::uint64_t trunk = 0;      // whole payloads, at most size
    std::uint64_t increment = 0;  // bytes per ms
    unsigned int payload = 0;     // the payload size to use
    bool payloadCut = false;      // payload became the bucket size
};
BucketSetup bucketSetup(std::uint64_t rate, long long periodMs, unsigned int payload);

class SendWorker
{
public:
    enum Slot : unsigned int {
        SLOT_DATA = 0,
        SLOT_START = 1,
        SLOT_STOP = 2,
        SLOT_PAUSE = 3,
        SLOT_RESUME = 4,
        SLOT_EXIT = 5,
        SLOT_COUNT = 6,
    };

    explicit SendWorker(ISendHost& host) : m_Host(host) {}
    ~SendWorker();

    // The semaphore, from the component's Initialize to its UnInitialize.
    void create(char const* name, ITraceChannel* channel);
    void destroy();

    // Makes the thread once, begins it and signals START.
    void start(Pacing const& pacing);
    // Signals EXIT and joins the thread; packets still queued stay.
    void stop();
    bool hasThread() const { return static_cast<bool>(m_Thread); }
    void pause();
    void resume();

    // Adds a reference and queues the packet; false without a semaphore.
    bool queue(IStreamPacket* packet);
    void releaseQueued();
    std::size_t queued();

private:
    struct Current
    {
        IStreamPacket* packet = nullptr;  // one reference, the thread's
        std::uint8_t const* data = nullptr;
        unsigned int length = 0;
        unsigned int done = 0;
    };

    static unsigned int routine(void* self);
    void run();
    // Sends what the bucket lets through; false when it has to wait.
    void sendPass();
    unsigned int refillWaitMs(std::uint64_t missing) const;
    bool takeNext();
    void finish();
    IStreamPacket* popQueued();
    void trace(unsigned char level, char const* text);

    ISendHost& m_Host;
    ITraceChannel* m_Channel = nullptr;
    std::string m_Name;
    std::unique_ptr<CMetaSemaphore> m_Semaphore;
    std::unique_ptr<CMetaThread> m_Thread;
    std::mutex m_StartLock;
    std::mutex m_QueueLock;
    std::deque<IStreamPacket*> m_Queue;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Exit{false};

    // The thread's alone while it runs.
    Pacing m_Pacing;
    TokenBucket m_Bucket;
    unsigned int m_WaitMs = 10;  // the next wait while shaping
    Current m_Current;
};

// The microsecond clock of the bucket: monotonic.
std::uint64_t bucketNowUs();

} // namespace udplink
