#pragma once

// The demux library driven as a host drives it, all streams selected, for
// the benchmarks that time the library: its own benchmark and the
// demultiplexer component's, which sets the library alone beside the
// component in one run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mp2dmux/mp2dmux.h"

namespace mp2dmux_bench {

constexpr uint32_t kOutputBufferSize = 256 * 1024;

// Output buffers come from a free list, so that the host costs no
// allocation per buffer.
struct Host {
    MP2DMUX_HANDLE handle = nullptr;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<uint8_t*> free;
    // Input copies, for a host that fills its own input buffers as the
    // component's producer does, handed back through the release event.
    std::vector<std::vector<uint8_t>> inputMemory;
    std::vector<uint8_t*> inputFree;
    uint64_t delivered = 0;
    uint64_t deliveries = 0;
    int inputsOut = 0;
    bool failed = false;

    uint8_t* Take()
    {
        if (free.empty()) {
            memory.emplace_back(kOutputBufferSize);
            return memory.back().data();
        }
        uint8_t* buffer = free.back();
        free.pop_back();
        return buffer;
    }

    uint8_t* TakeInput(size_t size)
    {
        if (inputFree.empty()) {
            inputMemory.emplace_back(std::max(size, size_t(kOutputBufferSize)));
            return inputMemory.back().data();
        }
        uint8_t* buffer = inputFree.back();
        inputFree.pop_back();
        return buffer;
    }
};

inline void SelectAll(Host& host)
{
    MP2DMUX_CONTAINER_INFO container{};
    mp2dmuxGetContainerInfo(host.handle, &container);
    for (int p = 0; p < container.programCount; ++p) {
        MP2DMUX_PROGRAM_INFO program{};
        mp2dmuxGetProgramInfo(host.handle, p, &program);
        for (int s = 0; s < program.streamCount; ++s) {
            MP2DMUX_STREAM_INFO info{};
            mp2dmuxGetStreamInfo(host.handle, p, s, &info);
            __MP2DMUX_STREAM_PARAMS params{&host, info.pid};
            mp2dmuxAddStream(host.handle, &params);
        }
    }
}

inline int32_t OnEvent(int32_t event, void* record)
{
    Host& host = *static_cast<Host*>(*static_cast<void**>(record));
    switch (event) {
    case MP2DMUX_EVENT_RELEASE_INPUT: {
        --host.inputsOut;
        void* const copy = static_cast<MP2DMUX_EVENT_RELEASE_INPUT_PARAMS*>(record)->buffer.hostContext;
        if (copy)
            host.inputFree.push_back(static_cast<uint8_t*>(copy));
        break;
    }
    case MP2DMUX_EVENT_PSI_CHANGED:
        SelectAll(host);
        break;
    case MP2DMUX_EVENT_REQUEST_BUFFER: {
        auto* r = static_cast<MP2DMUX_EVENT_BUFFER_PARAMS*>(record);
        r->buffer.data = host.Take();
        r->buffer.size = kOutputBufferSize;
        break;
    }
    case MP2DMUX_EVENT_RELEASE_BUFFER:
        host.free.push_back(static_cast<MP2DMUX_EVENT_BUFFER_PARAMS*>(record)->buffer.data);
        break;
    case MP2DMUX_EVENT_DELIVER: {
        auto* r = static_cast<MP2DMUX_EVENT_DELIVER_PARAMS*>(record);
        host.delivered += r->buffer.length;
        ++host.deliveries;
        break;
    }
    default:
        break;
    }
    return 0;
}

inline void OnLog(void*, int32_t, int32_t, const char*, const char*, const char*) {}

inline bool PushAll(Host& host)
{
    for (;;) {
        int const result = mp2dmuxPush(host.handle);
        if (result == 1)
            return true;
        if (result != 0 && result != 2)
            return false;
    }
}

// Demuxes the whole stream in input buffers of `chunk` bytes (0: one
// buffer); the payload bytes delivered, or 0 on a failure. With copyInput
// each chunk is first copied into a buffer of the host's (at most the
// largest chunk's size), as a producer fills its packets; without, the
// library reads the stream in place.
inline uint64_t Demux(const std::vector<uint8_t>& stream, size_t chunk, Host& host,
                      int32_t outputMode = MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK, bool copyInput = false)
{
    MP2DMUX_OPTIONS options{};
    options.outputMode = outputMode;
    options.user = &host;
    options.logCallback = OnLog;
    options.eventCallback = OnEvent;
    host.handle = mp2dmuxCreate(&options);
    if (!host.handle)
        return 0;
    host.delivered = 0;
    size_t const step = chunk ? chunk : stream.size();
    bool ok = true;
    for (size_t at = 0; ok && at < stream.size(); at += step) {
        uint32_t const n = uint32_t(std::min(step, stream.size() - at));
        MP2DMUX_BUFFER_PARAMS buffer{nullptr, const_cast<uint8_t*>(stream.data() + at), n, n};
        if (copyInput) {
            buffer.data = host.TakeInput(n);
            buffer.hostContext = buffer.data;
            std::memcpy(buffer.data, stream.data() + at, n);
        }
        ++host.inputsOut;
        ok = mp2dmuxAddChunk(host.handle, &buffer) == 0 && PushAll(host);
    }
    mp2dmuxDelete(host.handle);
    host.handle = nullptr;
    return ok && host.inputsOut == 0 ? host.delivered : 0;
}

} // namespace mp2dmux_bench
