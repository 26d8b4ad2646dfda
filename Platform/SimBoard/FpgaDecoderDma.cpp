/*
 * Runs the decoder-side DMA requests on up to two worker threads, one per lane. submit puts each
 * request on its kind's queue with a global sequence number and starts the lane's worker on first
 * use. Each worker takes the oldest request whose kind is not held, fills a device-to-host payload
 * from the kind's feed, and hands it to run with the mutex released. run copies the data into host
 * memory through FpgaDma, passes it to the consumer, then raises the completion line and the
 * consumer's lines.
 */
#include "FpgaDecoderDma.h"

#include <algorithm>
#include <cerrno>

namespace simboard {

FpgaDecoderDma::FpgaDecoderDma(FpgaDma& dma, RaiseLine raiseLine, Consumer consumer)
    : m_dma(dma), m_raiseLine(std::move(raiseLine)), m_consumer(std::move(consumer))
{
}

FpgaDecoderDma::~FpgaDecoderDma()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that no worker can check the wait predicate between the flag and
        // the notify and then sleep through the wakeup.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
}

int FpgaDecoderDma::submit(uint32_t kind, const _DMA_DEC_REQ_DESC& request,
                           std::vector<uint8_t> payload)
{
    // Checked before locking: an out-of-range kind would index past the 16 queues.
    if (kind >= kKinds)
        return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry entry;
    // One counter across all kinds, so that nextKind can order requests of different kinds that
    // share a lane.
    entry.sequence = m_sequence++;
    entry.request = request;
    entry.payload = std::move(payload);
    m_queues[kind].push_back(std::move(entry));
    const int lane = laneOf(kind);
    // A lane's thread exists only after that lane's first request, so one that never gets a
    // request has nothing to join.
    if (!m_workers[lane].joinable())
        m_workers[lane] = std::thread([this, lane] { workerLoop(lane); });
    m_wake.notify_all();
    return 0;
}

void FpgaDecoderDma::flush(uint32_t stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& queue : m_queues) {
        // Only requests still queued are dropped; one a worker has already taken out runs to
        // completion.
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [stream](const Entry& entry) {
                                       return entry.request.stream == stream;
                                   }),
                    queue.end());
    }
}

size_t FpgaDecoderDma::pending(uint32_t kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return kind < kKinds ? m_queues[kind].size() : 0;
}

void FpgaDecoderDma::setWithhold(uint32_t kind, bool withhold)
{
    setHold(m_withheld, kind, withhold);
}

void FpgaDecoderDma::setParked(uint32_t kind, bool parked)
{
    setHold(m_parked, kind, parked);
}

void FpgaDecoderDma::setHold(std::array<bool, kKinds>& holds, uint32_t kind, bool hold)
{
    if (kind >= kKinds)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        holds[kind] = hold;
    }
    m_wake.notify_all();
}

void FpgaDecoderDma::dropKind(uint32_t kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (kind < kKinds)
        m_queues[kind].clear();
}

void FpgaDecoderDma::setStall(bool stall)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stall = stall;
    }
    m_wake.notify_all();
}

void FpgaDecoderDma::feed(uint32_t kind, const std::vector<uint8_t>& bytes)
{
    if (kind >= kKinds)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feeds[kind].insert(m_feeds[kind].end(), bytes.begin(), bytes.end());
}

size_t FpgaDecoderDma::fedBytes(uint32_t kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return kind < kKinds ? m_feeds[kind].size() : 0;
}

bool FpgaDecoderDma::held(uint32_t kind) const
{
    // Called only with m_mutex held, from nextKind inside the workers' wait predicate.
    return m_withheld[kind] || m_parked[kind] || (m_stall && (kind == 4 || kind == 5));
}

int FpgaDecoderDma::nextKind(int lane) const
{
    int best = -1;
    for (uint32_t kind = 0; kind < kKinds; ++kind) {
        if (laneOf(kind) != lane || m_queues[kind].empty() || held(kind))
            continue;
        // Only the queue heads are compared, so each kind stays first in first out. Example: kind
        // 6 head at sequence 7 and kind 9 head at sequence 3 gives kind 9.
        if (best < 0 || m_queues[kind].front().sequence < m_queues[size_t(best)].front().sequence)
            best = static_cast<int>(kind);
    }
    return best;
}

void FpgaDecoderDma::workerLoop(int lane)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this, lane] { return m_stopping || nextKind(lane) >= 0; });
        // Stopping wins over queued work: requests still queued are not run.
        if (m_stopping)
            return;
        const auto kind = static_cast<uint32_t>(nextKind(lane));
        Entry entry = std::move(m_queues[kind].front());
        m_queues[kind].pop_front();
        if (entry.request.direction == yarolumo::kDmaFpgaToHost) {
            auto& fed = m_feeds[kind];
            // A feed shorter than the request gives a short payload; an empty feed gives an empty
            // one. Bytes beyond the request stay for the next request of that kind.
            const size_t take = std::min<size_t>(fed.size(), entry.request.length);
            entry.payload.assign(fed.begin(), fed.begin() + static_cast<long>(take));
            fed.erase(fed.begin(), fed.begin() + static_cast<long>(take));
        }
        // Released so that the consumer and the line callback can call back into this class, or
        // into FpgaDma, without deadlock.
        lock.unlock();
        run(kind, entry);
        lock.lock();
    }
}

void FpgaDecoderDma::run(uint32_t kind, Entry& entry)
{
    if (entry.request.direction == yarolumo::kDmaFpgaToHost)
        m_dma.copyTo(entry.request.address, entry.payload.data(), entry.payload.size());
    const std::vector<unsigned> lines = m_consumer(kind, entry.request, entry.payload);
    const int done = m_dma.lineOf(kind);
    // A kind with no completion line (-1) raises only the consumer's lines.
    if (done >= 0)
        m_raiseLine(static_cast<unsigned>(done));
    for (unsigned line : lines)
        m_raiseLine(line);
}

}  // namespace simboard
