// Fuzzes the push interface: the first bytes choose the output mode, the
// output buffer size, the input chunk size and when the host refuses a
// buffer; the rest is the stream. Every stream the library publishes is
// selected, and every buffer must come back exactly once.
#include "mp2dmux/mp2dmux.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

struct Host {
    MP2DMUX_HANDLE handle = nullptr;
    std::set<const void*> inputs;
    std::set<const void*> outputs;
    std::vector<std::vector<uint8_t>> outputMemory;
    uint32_t bufferSize = 188;
    uint32_t requests = 0;
    uint8_t refuseEvery = 0;
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void SelectAll(Host& host)
{
    MP2DMUX_CONTAINER_INFO container{};
    Check(mp2dmuxGetContainerInfo(host.handle, &container) == 0);
    for (int p = 0; p < container.programCount; ++p) {
        MP2DMUX_PROGRAM_INFO program{};
        Check(mp2dmuxGetProgramInfo(host.handle, p, &program) == 0);
        for (int s = 0; s < program.streamCount; ++s) {
            MP2DMUX_STREAM_INFO info{};
            Check(mp2dmuxGetStreamInfo(host.handle, p, s, &info) == 0);
            __MP2DMUX_STREAM_PARAMS params{&host, info.pid};
            mp2dmuxAddStream(host.handle, &params); // -2 when already selected
        }
    }
}

int32_t OnEvent(int32_t event, void* record)
{
    Host& host = *static_cast<Host*>(*static_cast<void**>(record));
    switch (event) {
    case MP2DMUX_EVENT_RELEASE_INPUT:
        Check(host.inputs.erase(static_cast<MP2DMUX_EVENT_RELEASE_INPUT_PARAMS*>(record)->buffer.data) == 1);
        return 0;
    case MP2DMUX_EVENT_PSI_CHANGED:
        SelectAll(host);
        return 0;
    case MP2DMUX_EVENT_REQUEST_BUFFER: {
        if (host.refuseEvery && ++host.requests % host.refuseEvery == 0)
            return -1;
        auto* r = static_cast<MP2DMUX_EVENT_BUFFER_PARAMS*>(record);
        host.outputMemory.emplace_back(host.bufferSize);
        r->buffer.data = host.outputMemory.back().data();
        r->buffer.size = host.bufferSize;
        host.outputs.insert(r->buffer.data);
        return 0;
    }
    case MP2DMUX_EVENT_RELEASE_BUFFER:
        Check(host.outputs.erase(static_cast<MP2DMUX_EVENT_BUFFER_PARAMS*>(record)->buffer.data) == 1);
        return 0;
    case MP2DMUX_EVENT_DELIVER: {
        auto* r = static_cast<MP2DMUX_EVENT_DELIVER_PARAMS*>(record);
        Check(host.outputs.count(r->buffer.data) == 1 && r->buffer.length <= r->buffer.size);
        return 0;
    }
    default:
        return 0;
    }
}

void OnLog(void*, int32_t, int32_t, const char*, const char*, const char*) {}

// Input chunk sizes from byte 3: its low four bits pick a size, its high four
// add 0 to 15 bytes so that packets split at every offset. A whole datagram
// comes first, so that a seed or a mutation without a reason to feed bytes
// one by one does not. Chunks smaller than a datagram feed only the first two
// packets, the rest goes in datagrams: splits inside and across packets are
// what they exercise, while the sync search over thousands of tiny chunks
// (every byte of the window looked up through the chunk list) costs the
// fuzzer hundreds of milliseconds an input and is as rare in the field.
constexpr size_t kDatagram = 1316;
constexpr size_t kChunkSizes[16] = {kDatagram, 188, 192, 204, 376, 564, 1000, 2048,
                                    4096, 100, 61, 17, 7, 3, 2, 1};
constexpr size_t kFineBytes = 2 * 204;

size_t ChunkSize(uint8_t selector)
{
    size_t const base = kChunkSizes[selector & 0x0F];
    return base == 1 ? 1 : base + (selector >> 4);
}

// Rounds of one push loop: each round that asks for another parses at least
// one packet, completes the detection or hands a changed table to the host,
// so the bytes queued so far bound them (the smallest packet is 188 bytes);
// a refused buffer is retried twice.
size_t PushRounds(size_t queued) { return 3 * (queued / 188 + 4); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    static const int kModes[] = {MP2DMUX_OUTPUT_MODE_BY_PES_PACKET, MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK,
                                 MP2DMUX_OUTPUT_MODE_BY_ACCESS_UNIT};
    Host host;
    MP2DMUX_OPTIONS options{};
    options.outputMode = kModes[data[0] % 3];
    options.user = &host;
    options.logCallback = OnLog;
    options.eventCallback = OnEvent;
    options.maxPrograms = data[0] >> 4;
    options.maxStreamsPerProgram = data[1] >> 4;
    options.reportUnknownStreams = data[1] & 1;
    host.bufferSize = 1 + uint32_t(data[1] & 0x0E) * 64;
    host.refuseEvery = data[2] & 0x07;
    size_t const chunk = ChunkSize(data[3]);
    data += 4;
    size -= 4;

    host.handle = mp2dmuxCreate(&options);
    Check(host.handle != nullptr);
    // Each chunk in its own allocation, so that a read past one is caught.
    std::vector<std::vector<uint8_t>> chunks;
    chunks.reserve(kFineBytes / chunk + size / kDatagram + 2);
    size_t queued = 0;
    for (size_t at = 0, n = 0; at < size; at += n) {
        size_t const piece = at < kFineBytes || chunk > kDatagram ? chunk : kDatagram;
        n = size - at < piece ? size - at : piece;
        chunks.emplace_back(data + at, data + at + n);
        MP2DMUX_BUFFER_PARAMS buffer{nullptr, chunks.back().data(), uint32_t(n), uint32_t(n)};
        host.inputs.insert(buffer.data);
        if (mp2dmuxAddChunk(host.handle, &buffer) != 0)
            Check(host.inputs.count(buffer.data) == 0);
        queued += n;
        size_t const rounds = PushRounds(queued);
        for (size_t round = 0; round < rounds; ++round) {
            int const result = mp2dmuxPush(host.handle);
            if (result != 0 && result != 2 && (result != -5 || round % 3 == 2))
                break;
        }
    }
    mp2dmuxDelete(host.handle);
    Check(host.inputs.empty() && host.outputs.empty());
    return 0;
}
