#pragma once

// The decoder side of the simulated DMA engine: requests of the video,
// audio, ancillary, DVB-ASI and frame-memory channels. Each is queued and
// completed by a worker thread (one for the video kinds, one for the rest),
// first in first out per kind: a host-to-device
// request hands its payload to the block that consumes it, a device-to-host
// request fills its buffer from the kind's feed; then the kind's completion
// line is raised, followed by whatever lines the consuming block asked for.
//
// Locks: its own mutex guards the queues and feeds; it is never held while
// the consumer runs or a line is raised.

#include "FpgaDma.h"

#include "yarolumo_ioctl.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace simboard {

class FpgaDecoderDma
{
public:
    // Takes the payload of a host-to-device request (or the bytes delivered
    // to a device-to-host one); the lines to raise after the completion.
    using Consumer = std::function<std::vector<unsigned>(
        uint32_t kind, const _DMA_DEC_REQ_DESC& request, const std::vector<uint8_t>& payload)>;
    using RaiseLine = std::function<void(unsigned line)>;

    FpgaDecoderDma(FpgaDma& dma, RaiseLine raiseLine, Consumer consumer);
    ~FpgaDecoderDma();  // stops and joins the worker

    FpgaDecoderDma(const FpgaDecoderDma&) = delete;
    FpgaDecoderDma& operator=(const FpgaDecoderDma&) = delete;

    // Queues a request whose payload was read; 0 or a negative errno.
    int submit(uint32_t kind, const _DMA_DEC_REQ_DESC& request, std::vector<uint8_t> payload);
    // Drops the requests of a stream that have not completed.
    void flush(uint32_t stream);

    size_t pending(uint32_t kind) const;
    void setWithhold(uint32_t kind, bool withhold);
    // A parked kind is one whose consumer takes nothing now (a stopped
    // decoder core): its requests wait, in order, until it is unparked.
    void setParked(uint32_t kind, bool parked);
    // Drops the requests of a kind that have not completed.
    void dropKind(uint32_t kind);
    void setStall(bool stall);  // the video kinds 4 and 5
    void feed(uint32_t kind, const std::vector<uint8_t>& bytes);
    size_t fedBytes(uint32_t kind) const;

private:
    static constexpr size_t kKinds = 16;

    struct Entry {
        uint64_t sequence = 0;
        _DMA_DEC_REQ_DESC request{};
        std::vector<uint8_t> payload;
    };

    // The video kinds run on a lane of their own, since a decoder waits for
    // its pictures' time; the other kinds share the second lane.
    static constexpr int kLanes = 2;
    static int laneOf(uint32_t kind) { return kind == 4 || kind == 5 ? 0 : 1; }
    // The kind of a lane whose head is the oldest request allowed to run, or -1.
    int nextKind(int lane) const;
    bool held(uint32_t kind) const;
    // Sets one kind's entry of a hold (withheld or parked) and wakes the
    // workers.
    void setHold(std::array<bool, kKinds>& holds, uint32_t kind, bool hold);
    void workerLoop(int lane);
    void run(uint32_t kind, Entry& entry);

    FpgaDma& m_dma;
    const RaiseLine m_raiseLine;
    const Consumer m_consumer;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::array<std::deque<Entry>, kKinds> m_queues;
    std::array<bool, kKinds> m_withheld{};
    std::array<bool, kKinds> m_parked{};
    std::array<std::deque<uint8_t>, kKinds> m_feeds;
    bool m_stall = false;
    uint64_t m_sequence = 0;
    bool m_stopping = false;
    std::thread m_workers[kLanes];  // each started with its lane's first request
};

}  // namespace simboard
