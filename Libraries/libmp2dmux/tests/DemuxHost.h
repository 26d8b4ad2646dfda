// A host of the demux library for the tests: lends input and output buffers,
// keeps what is delivered per PID and counts every buffer's way back.
#pragma once

#include "mp2dmux/mp2dmux.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace mp2dmux_test {

struct Delivery {
    int pid;
    std::vector<uint8_t> data;
    uint64_t pts;
    uint64_t dts;
    bool unitStart;
    bool discontinuity;
};

struct LogLine {
    int level;
    std::string text;
};

class DemuxHost {
public:
    struct Config {
        int outputMode = MP2DMUX_OUTPUT_MODE_BY_PES_PACKET;
        uint32_t bufferSize = 64 * 1024;
        bool selectAll = true; // select every published stream
        bool reportUnknown = false;
        int maxPrograms = 0;
        int maxStreams = 0;
    };

    DemuxHost() : DemuxHost(Config{}) {}
    explicit DemuxHost(const Config& config);
    ~DemuxHost();
    DemuxHost(const DemuxHost&) = delete;
    DemuxHost& operator=(const DemuxHost&) = delete;

    MP2DMUX_HANDLE Handle() const { return m_handle; }

    // Queues a copy of the bytes as one input buffer; the library's result.
    int AddChunk(const uint8_t* data, size_t size);
    // Pushes until the library waits for input; the last result.
    int PushAll();
    // Feeds the bytes in chunks of the given sizes (repeated), pushing after
    // each; returns the last push result.
    int Feed(const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunkSizes);
    int Feed(const std::vector<uint8_t>& bytes) { return Feed(bytes, {bytes.size()}); }
    // Deletes the handle: every buffer must come back.
    void Close();

    // Results.
    std::map<int, std::vector<uint8_t>> payload; // per PID, all deliveries in order
    std::vector<Delivery> deliveries;
    std::vector<uint64_t> pcrs;
    std::vector<LogLine> logs;
    std::vector<std::vector<MP2DMUX_STREAM_INFO>> tables; // as of the last PSI change
    std::vector<int> removed;                             // PIDs given by STREAM_REMOVED
    int psiChanges = 0;
    int releaseErrors = 0; // unknown or repeated releases, releases of delivered-but-unreleased
    int deliverWithoutRelease = 0;
    std::set<int> refused; // PIDs whose selection failed

    // Test knobs.
    bool refuseBuffers = false;

    size_t InputsOutstanding() const { return m_inputs.size(); }
    size_t OutputsOutstanding() const { return m_outputs.size(); }
    bool HasLog(const std::string& text) const;
    bool Selected(int pid) const { return m_selected.count(pid) != 0; }
    int Select(int pid);
    int Deselect(int pid);

private:
    static int32_t OnEvent(int32_t event, void* record);
    static void OnLog(void* user, int32_t level, int32_t line, const char* file, const char* function,
                      const char* text);
    int32_t Handle(int32_t event, void* record);
    void OnPsiChanged();

    Config m_config;
    MP2DMUX_HANDLE m_handle = nullptr;
    std::map<const uint8_t*, std::unique_ptr<std::vector<uint8_t>>> m_inputs;
    std::map<const uint8_t*, std::unique_ptr<std::vector<uint8_t>>> m_outputs;
    const uint8_t* m_lastDelivered = nullptr;
    std::set<int> m_selected;
};

inline uint64_t Join(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

} // namespace mp2dmux_test
