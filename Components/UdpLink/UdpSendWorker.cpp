/*
 * Runs one sending thread per sender component: packets queued from any caller are taken one at a
 * time, cut into chunks of at most Pacing::chunk bytes and handed to ISendHost::sendChunk. When
 * shaping is on, a token bucket decides when each chunk may go. The component's hooks reach the
 * thread only through the six semaphore slots and the two atomic flags, which are set before each
 * signal. The queue is shared under m_QueueLock, while m_Pacing, m_Bucket, m_WaitMs and m_Current
 * belong to the thread once it has begun. create must come before start or queue, since both do
 * nothing without the semaphore; bucketPacing and bucketSetup turn parameter values into bucket
 * sizes.
 */
#include "UdpSendWorker.h"

#include <sched.h>

#include "MetaTime.h"
#include "UdpTrace.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"

namespace udplink {

namespace {

constexpr unsigned int kThreadPriority = 30;

} // namespace

std::uint64_t bucketNowUs()
{
    return metaTick() / 1000;
}

// Example: chunk 1472 with a rate and period whose bucket size comes to 1000 bytes gives capacity
// 1472, so one full chunk still fits; a rate of 0 or below becomes 0.
Pacing bucketPacing(unsigned int chunk, bool shaping, bool loop, long long periodMs,
                    long long rate)
{
    Pacing pacing;
    pacing.chunk = chunk;
    pacing.shaping = shaping;
    pacing.loop = loop;
    pacing.periodMs = periodMs > 0 ? static_cast<unsigned int>(periodMs) : 1;
    pacing.rate = rate > 0 ? static_cast<std::uint64_t>(rate) : 0;
    std::uint64_t const size = TokenBucket::sizeFor(pacing.rate, pacing.periodMs);
    pacing.capacity = size > chunk ? size : chunk;
    return pacing;
}

// Example with period 10 and payload 1472: a size of 25000 gives maximum 37500, trunk 16 x 1472 =
// 23552 and increment 2500 bytes per ms; a size of 1000 cuts payload to 1000, sets payloadCut and
// gives trunk 1000 and increment 100.
BucketSetup bucketSetup(std::uint64_t rate, long long periodMs, unsigned int payload)
{
    BucketSetup setup;
    setup.periodMs = periodMs > 0 ? static_cast<unsigned int>(periodMs) : 1;
    setup.payload = payload > 0 ? payload : 1;
    setup.size = TokenBucket::sizeFor(rate, setup.periodMs);
    // Tested before the cut, so payload never becomes 0, which the trunk computation divides by.
    if (setup.size == 0) {
        setup.size = setup.payload;
    } else if (setup.size < setup.payload) {
        setup.payload = static_cast<unsigned int>(setup.size);
        setup.payloadCut = true;
    }
    setup.maximum = setup.size * 3 / 2;
    setup.trunk = setup.size / setup.payload * setup.payload;
    setup.increment = setup.size / setup.periodMs;
    return setup;
}

// Joins the thread first so it no longer touches the queue, then drops the reference queue() took
// on each packet still waiting.
SendWorker::~SendWorker()
{
    stop();
    releaseQueued();
}

void SendWorker::create(char const* name, ITraceChannel* channel)
{
    m_Name = name ? name : "";
    m_Channel = channel;
    // The semaphore is made only once, so a repeated create keeps it and any signals pending on
    // it; only the name and channel are replaced.
    if (!m_Semaphore)
        m_Semaphore = std::make_unique<CMetaSemaphore>(255, SLOT_COUNT, m_Name.c_str(), channel);
}

void SendWorker::destroy()
{
    stop();
    releaseQueued();
    m_Semaphore.reset();
}

void SendWorker::trace(unsigned char level, char const* text)
{
    UDP_TRACE(m_Channel, level, "%s", text);
}

void SendWorker::start(Pacing const& pacing)
{
    std::lock_guard<std::mutex> const hold(m_StartLock);
    if (!m_Semaphore)
        return;
    trace(BV_TRACE_DEBUG, "UDP Sender: Start Thread");
    m_Exit = false;
    m_Running = true;
    // Pacing is copied and the bucket reset only when a thread is made, so a start while the
    // thread exists just sets the flags and signals START under the old pacing; a new pacing needs
    // stop first, as ApplyParameter does.
    if (!m_Thread) {
        // The thread's own state, set before it begins.
        m_Pacing = pacing;
        if (m_Pacing.periodMs == 0)
            m_Pacing.periodMs = 1;
        m_Bucket.reset(m_Pacing.rate, m_Pacing.capacity, bucketNowUs());
        m_WaitMs = m_Pacing.periodMs;
        m_Thread = std::make_unique<CMetaThread>(&SendWorker::routine, m_Name.c_str(),
                                                 kThreadPriority, m_Channel);
        m_Thread->begin(this);
    }
    trace(BV_TRACE_DEBUG, "UDP Sender: Release START");
    m_Semaphore->signal(SLOT_START);
}

void SendWorker::stop()
{
    std::lock_guard<std::mutex> const hold(m_StartLock);
    if (!m_Thread)
        return;
    trace(BV_TRACE_DEBUG, "UDP Sender: Stop Thread");
    // m_Exit is set as well as signalled, so the thread leaves even if it wakes on another slot
    // first; the wait has no timeout and returns once run has returned.
    m_Exit = true;
    m_Running = false;
    trace(BV_TRACE_DEBUG, "UDP Sender: Release EXIT");
    m_Semaphore->signal(SLOT_EXIT);
    m_Thread->wait(BV_INFINITE);
    m_Thread.reset();
    trace(BV_TRACE_DEBUG, "UDP Sender: Delete Thread");
    trace(BV_TRACE_DEBUG, "UDP Sender: Stop Thread END");
}

void SendWorker::pause()
{
    m_Running = false;
    if (m_Semaphore)
        m_Semaphore->signal(SLOT_PAUSE);
}

void SendWorker::resume()
{
    m_Running = true;
    if (m_Semaphore)
        m_Semaphore->signal(SLOT_RESUME);
}

bool SendWorker::queue(IStreamPacket* packet)
{
    if (!packet || !m_Semaphore)
        return false;
    // The reference taken here belongs to the thread: finish releases it after sending, a drop
    // while paused releases it, or releaseQueued does.
    packet->AddRef();
    {
        std::lock_guard<std::mutex> const hold(m_QueueLock);
        m_Queue.push_back(packet);
    }
    m_Semaphore->signal(SLOT_DATA);
    return true;
}

IStreamPacket* SendWorker::popQueued()
{
    std::lock_guard<std::mutex> const hold(m_QueueLock);
    if (m_Queue.empty())
        return nullptr;
    IStreamPacket* const packet = m_Queue.front();
    m_Queue.pop_front();
    return packet;
}

void SendWorker::releaseQueued()
{
    while (IStreamPacket* packet = popQueued())
        packet->Release();
}

std::size_t SendWorker::queued()
{
    std::lock_guard<std::mutex> const hold(m_QueueLock);
    return m_Queue.size();
}

unsigned int SendWorker::routine(void* self)
{
    static_cast<SendWorker*>(self)->run();
    return 0;
}

void SendWorker::run()
{
    // If the socket cannot be made the thread ends at once, nothing queued is sent, and the thread
    // object stays until stop joins it.
    if (!m_Host.openSocket()) {
        trace(BV_TRACE_ERROR, "UDP Sender: m_psock empty");
        return;
    }
    for (;;) {
        // Without shaping the thread sleeps until a signal; with shaping it also wakes when the
        // wait ends, and m_WaitMs, possibly shortened by sendPass, is used once and then put back
        // to the full period.
        unsigned int const timeout = m_Pacing.shaping ? m_WaitMs : BV_INFINITE;
        m_WaitMs = m_Pacing.periodMs;
        int const slot = CMetaThread::waitSem(m_Semaphore.get(), timeout);
        // On exit only the packet in progress is released; queued packets stay for releaseQueued
        // or the next start.
        if (slot == SLOT_EXIT || m_Exit) {
            trace(BV_TRACE_DEBUG, "UDP Sender: EXIT Event Received");
            finish();
            m_Host.closeSocket();
            return;
        }
        if (slot == SLOT_START || slot == SLOT_RESUME)
            trace(BV_TRACE_DEBUG, "UDP Sender: START / RESUME Event Received");
        else if (slot == SLOT_STOP || slot == SLOT_PAUSE)
            trace(BV_TRACE_DEBUG, "UDP Sender: STOP / PAUSE Event Received");
        if (!m_Running) {
            // Each arrival while paused drops one queued packet, so the
            // queue does not grow; the packet in progress is kept.
            if (slot == SLOT_DATA || slot < 0) {
                if (IStreamPacket* packet = popQueued())
                    packet->Release();
            }
            continue;
        }
        sendPass();
    }
}

bool SendWorker::takeNext()
{
    IStreamPacket* const packet = popQueued();
    if (!packet)
        return false;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    // A packet whose pointer or length cannot be read gets length 0, which sendPass treats as
    // finished and releases at once.
    if (packet->getPointer(&data) != BV_OK || packet->getActualDataLength(&length) != BV_OK)
        length = 0;
    m_Current = Current{packet, data, data ? length : 0, 0};
    return true;
}

void SendWorker::finish()
{
    if (m_Current.packet)
        m_Current.packet->Release();
    m_Current = Current{};
}

// Waiting a whole period for the tokens a chunk lacks would, with a bucket
// that is not a multiple of the chunk, lose the rest of the period's tokens
// to the cap and send well below the rate: the thread waits only as long as
// the missing bytes take to come in, at least 1 ms and at most a period.
unsigned int SendWorker::refillWaitMs(std::uint64_t missing) const
{
    if (m_Pacing.rate == 0)
        return m_Pacing.periodMs;
    // Bytes times 8000 over bit/s gives ms, rounded up: 1472 missing bytes at 1,000,000 bit/s is
    // 11,776,000 / 1,000,000 = 11.8, so 12 ms, then capped to a 10 ms period; at 20,000,000 bit/s
    // it comes to 1 ms.
    std::uint64_t const ms = (missing * 8000 + m_Pacing.rate - 1) / m_Pacing.rate;
    if (ms < 1)
        return 1;
    return ms < m_Pacing.periodMs ? static_cast<unsigned int>(ms) : m_Pacing.periodMs;
}

void SendWorker::sendPass()
{
    // The flags are checked before each chunk, so a pause or exit stops the pass between chunks
    // and leaves m_Current for the next pass.
    while (m_Running && !m_Exit) {
        if (!m_Current.packet && !takeNext())
            return;
        unsigned int const left = m_Current.length - m_Current.done;
        if (left == 0) {
            finish();
            continue;
        }
        // The last chunk of a packet is its remainder: 3000 bytes with chunk 1472 go as 1472, 1472
        // and 56.
        unsigned int const size = left < m_Pacing.chunk ? left : m_Pacing.chunk;
        if (m_Pacing.shaping) {
            m_Bucket.refill(bucketNowUs());
            if (!m_Bucket.take(size)) {
                // A dropped chunk counts as done, so the packet moves on without waiting for
                // tokens.
                if (m_Pacing.dropping) {
                    UDP_TRACE(m_Channel, BV_TRACE_INFO, "Traffic Shaping : %d bytes dropped",
                              static_cast<int>(size));
                    m_Current.done += size;
                    continue;
                }
                if (!m_Pacing.loop) {
                    // run waits this long, or until a signal comes, before the next pass retries
                    // the same chunk.
                    m_WaitMs = refillWaitMs(size - m_Bucket.tokens());
                    return;
                }
                // With loop the thread yields and retries at once, spinning until a refill brings
                // enough tokens.
                sched_yield();
                continue;
            }
        }
        if (!m_Host.sendChunk(m_Current.packet, m_Current.data + m_Current.done, size)) {
            finish();  // the rest of a packet whose send failed is dropped
            continue;
        }
        m_Current.done += size;
    }
}

} // namespace udplink
