// The load monitor: every 500 ms the processor and memory load of the
// appliance, published as telemetry counters on the container's channel.

#include "LoadMonitor.h"

#include <sys/sysinfo.h>

#include <cstdio>

#include "AssemblyContainer.h"
#include "MetaFile.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"

namespace load_monitor {

// Scans into a local copy so that a line with fewer than four numbers after the label leaves the
// caller's counts as they were; %63s keeps the label within its 64-byte buffer with room for the
// terminator.
bool parseCpuLine(char const* line, CpuCounts& counts)
{
    if (!line)
        return false;
    char label[64];
    CpuCounts scanned;
    if (std::sscanf(line, "%63s %u %u %u %u", label, &scanned.user, &scanned.nice, &scanned.system,
                    &scanned.idle) != 5)
        return false;
    counts = scanned;
    return true;
}

bool isReading(CpuCounts const& counts)
{
    // Before the first successful parse the stored counts are all zero, so the first pass only
    // records a baseline and publishes no processor sample.
    return counts.user != 0 || counts.idle != 0;
}

std::uint32_t counterDelta(std::uint32_t previous, std::uint32_t current)
{
    // Unsigned arithmetic wraps modulo 2^32, so the difference stays a small positive count even
    // though the counter went backwards.
    if (current < previous)
        return current - previous - 1u;
    return current - previous;
}

CpuLoad computeCpuLoad(CpuCounts const& previous, CpuCounts const& current)
{
    std::uint32_t const user = counterDelta(previous.user, current.user);
    std::uint32_t const nice = counterDelta(previous.nice, current.nice);
    std::uint32_t const system = counterDelta(previous.system, current.system);
    std::uint32_t const idle = counterDelta(previous.idle, current.idle);
    std::uint32_t const total = user + nice + system + idle;
    CpuLoad load;
    // Returning the default CpuLoad gives 0 for both figures, where dividing would fail.
    if (total == 0)
        return load;
    // Adding half the total rounds to the nearest percent: idle 333 of 1000 ticks gives (33300 +
    // 500) / 1000 = 33, so the total load is 67.
    std::uint32_t const idlePercent = (100u * idle + total / 2u) / total;
    std::uint32_t const kernelPercent = (100u * system + total / 2u) / total;
    load.totalPercent = 100 - static_cast<long long>(idlePercent);
    load.kernelPercent = kernelPercent;
    return load;
}

unsigned long long usedMemoryKiB(unsigned long long totalRam, unsigned long long freeRam,
                                 unsigned long long totalSwap, unsigned long long freeSwap,
                                 unsigned int unit)
{
    // With unit 4096 and 500 used units of RAM plus swap, this gives 500 * 4096 / 1024 = 2000 KiB.
    unsigned long long const used = (totalRam - freeRam) + (totalSwap - freeSwap);
    return used * unit / 1024u;
}

}  // namespace load_monitor

using namespace load_monitor;

namespace {

constexpr unsigned int INTERVAL_MS = 500;
// stopLoadMonitor signals this slot, and the monitor loop ends only when its wait returns it.
constexpr int STOP_SLOT = 0;

}  // namespace

// Made only when the constructor found a trace channel: the monitor exists
// to feed it.
void CAssemblyContainer::startLoadMonitor()
{
    if (!m_TraceChannel.load())
        return;
    m_MonitorSemaphore = std::make_unique<CMetaSemaphore>(16, 1, "Load Monitor", nullptr);
    // Takes no lock: it touches only its own readings, the counter
    // identifiers and the channel.
    m_MonitorThread =
        std::make_unique<CMetaThread>(loadMonitorThreadRoutine, "Load Monitor", nullptr);
    // A thread that failed to begin is dropped, so stopLoadMonitor neither signals nor waits for
    // it.
    if (m_MonitorThread->begin(this) != 0)
        m_MonitorThread.reset();
}

// The stop request wakes the monitor from its wait at once.
void CAssemblyContainer::stopLoadMonitor()
{
    if (m_MonitorThread) {
        m_MonitorSemaphore->signal(STOP_SLOT);
        // Waiting for the thread before resetting the semaphore keeps the semaphore alive for as
        // long as the loop can still use it.
        m_MonitorThread->wait(BV_INFINITE);
    }
    m_MonitorThread.reset();
    m_MonitorSemaphore.reset();
}

unsigned int CAssemblyContainer::loadMonitorThreadRoutine(void* userData)
{
    // begin(this) passed the container, which runs the loop on this thread.
    static_cast<CAssemblyContainer*>(userData)->runLoadMonitor();
    return 0;
}

void CAssemblyContainer::runLoadMonitor()
{
    if (ITraceChannel* channel = m_TraceChannel.load()) {
        channel->CreateCounter("CPU/Total %", 0, 100, 100, true, &m_TotalCounter);
        channel->CreateCounter("CPU/Kernel%", 0, 100, 100, true, &m_KernelCounter);
        channel->CreateCounter("MEM/Used%", 0, 100000, 100000, true, &m_MemoryCounter);
    }
    CMetaFile statistics;
    if (statistics.openFile(CMetaString("/proc/stat"), BV_OPEN_FILE_TEXT, CMetaFile::ACCESS_READ) !=
        0) {
        trace(BV_TRACE_ERROR, __LINE__, "loadMonitorThreadRoutine",
              "BV : Unable to open /proc/stat.");
        return;
    }
    CpuCounts previous;
    // Each wait either times out after 500 ms, giving one sample interval, or ends the loop on the
    // stop slot.
    while (m_MonitorSemaphore->wait(INTERVAL_MS) != STOP_SLOT) {
        statistics.flush();
        CMetaString line;
        statistics.readTextLine(line);
        // Seeking back to the start makes the next pass read the first line of /proc/stat again
        // rather than the line after it.
        statistics.seek(0, BV_SEEK_BEGIN);
        CpuCounts current = previous;
        if (parseCpuLine(line.charArray(), current)) {
            // A sample needs two readings, so the processor load is published only once a previous
            // reading exists.
            if (isReading(previous)) {
                CpuLoad const load = computeCpuLoad(previous, current);
                if (ITraceChannel* channel = m_TraceChannel.load()) {
                    channel->AddSample(m_TotalCounter, load.totalPercent);
                    channel->AddSample(m_KernelCounter, load.kernelPercent);
                }
            }
            previous = current;
        }
        struct sysinfo memory = {};
        if (sysinfo(&memory) == 0) {
            unsigned long long const used =
                usedMemoryKiB(memory.totalram, memory.freeram, memory.totalswap, memory.freeswap,
                              memory.mem_unit);
            if (ITraceChannel* channel = m_TraceChannel.load())
                channel->AddSample(m_MemoryCounter, static_cast<long long>(used));
        }
    }
    statistics.closeFile();
}
