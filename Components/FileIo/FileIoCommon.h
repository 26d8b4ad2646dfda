#pragma once

// What the file components share: their trace lines, the end-of-file event,
// the wait for a free packet, the stop of a component's own branch and the
// file-name template of the writers.

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "MetaString.h"
#include "MetaThread.h"

class CMetaSemaphore;
class IBaseComponent;
class IEventSink;
class IStreamPacket;
class IStreamPacketAllocator;
class ITraceChannel;

// A trace line that names the file and line it is written on.
#define FILEIO_TRACE(channel, level, function, ...) \
    fileio::trace((channel), (level), __FILE__, __LINE__, (function), __VA_ARGS__)

namespace fileio {

// Trace levels of the components' messages.
enum : unsigned char { kDebug = 1, kInfo = 2, kWarning = 3, kError = 4 };

// One message on the component's channel, exactly as formatted, with the
// file and line of the caller (FILEIO_TRACE passes them); nothing without a
// channel.
void trace(ITraceChannel* channel, unsigned char level, char const* file, unsigned int line,
           char const* function, char const* format, ...) __attribute__((format(printf, 6, 7)));

// The end-of-file record: identifier 0x10000, count 0, the value in the first
// data word and the component's name (cut to 63 characters) from byte 48.
// Nothing without a sink.
void raiseEndOfFile(IEventSink* sink, CMetaString const& name, unsigned int value);

// A free packet of the allocator, waiting as long as it takes for one to
// come back, in bounded steps so that a stop request (stop turning true)
// ends the wait; null once stop is set. The allocator is asked for afresh
// at each step (it may be replaced or dropped while the reader waits).
template <class AllocatorSource>
IStreamPacket* waitForPacket(AllocatorSource&& currentAllocator, std::atomic<bool> const& stop);
IStreamPacket* waitForPacketStep(IStreamPacketAllocator* allocator);

// Where a reader thread stands: how long it waits on its semaphore (0
// polls, BV_INFINITE sleeps) and whether a time-out reads a step.
struct ReaderWait
{
    unsigned int timeout = 0;
    bool running = true;
};

// The reader threads' semaphore slots. Counts accumulate, and a wake-up
// takes one count of the lowest signalled slot.
enum ReaderSlot : unsigned int { kRunSlot = 0, kPauseSlot = 1, kStopSlot = 2 };

// The loop of the file reader and the test source: a pause request sleeps,
// a run request polls again and reads a step, a time-out reads a step while
// running, and the stop request reads a last step when running and ends the
// loop. The step may change the wait.
void runReaderLoop(CMetaSemaphore* semaphore, ReaderWait& wait, std::function<void()> const& step);

// A reader component's thread and semaphore, which live from Initialize to
// UnInitialize, and the stop request that its wait for a packet looks at.
class ReaderThread
{
public:
    ReaderThread();
    ~ReaderThread();
    ReaderThread(ReaderThread const&) = delete;
    ReaderThread& operator=(ReaderThread const&) = delete;

    // The semaphore and the thread (not yet begun), named after the
    // component; a second call keeps those there are.
    void create(CMetaString const& name, ITraceChannel* channel, CMetaThread::Routine routine);
    bool created() const { return m_Thread != nullptr; }
    // Waits for the previous run to end, then readies the next one (the
    // thread's state may be reset there) and begins it.
    void begin(void* self, std::function<void()> const& ready = {});
    // Counts one request for the thread (nothing before create); a stop
    // also ends a wait for a packet.
    void request(ReaderSlot slot);
    // Ends the run in progress and deletes the thread and the semaphore.
    void destroy();

    CMetaSemaphore* semaphore() const { return m_Semaphore.get(); }
    std::atomic<bool> const& stopRequested() const { return m_StopRequested; }

private:
    std::unique_ptr<CMetaSemaphore> m_Semaphore;
    std::unique_ptr<CMetaThread> m_Thread;
    std::atomic<bool> m_StopRequested{false};
};

// Stops a component's own branch through its owner's component container,
// on a thread of its own: the thread that asks (a reader) is one that the
// component's teardown waits for, and the stop waits for the container. The
// container does not keep such a stop waiting while it takes a member down,
// so the component's UnInitialize waits for the stopping thread (finish):
// the references that thread holds, on the container and the component, are
// then never the last, and an assembly with its libraries goes where its
// owner lets go of it.
class BranchStopper
{
public:
    BranchStopper() = default;
    ~BranchStopper();
    BranchStopper(BranchStopper const&) = delete;
    BranchStopper& operator=(BranchStopper const&) = delete;

    // Asks for the stop of the component's branch. false, and nothing done,
    // without an owner, branch or container, or while an earlier stop is
    // still on its way (that one stops the branch).
    bool request(IBaseComponent* component);
    // Waits for a stop on its way (the component's UnInitialize, once no
    // thread of the component can ask again).
    void finish();

private:
    std::mutex m_Lock;
    std::thread m_Thread;
    std::atomic<bool> m_Pending{false};
};

// The writers' file names: '?' or '%' followed by D/d (the date), T/t (the
// time) or 0 (the running number, three digits at least) is replaced; a
// marker with any other character, or at the very end, is dropped; at most
// 1023 literal characters in a row are kept, the rest of the template is
// then ignored.
enum class YearDigits { Four, Two };
std::string expandNameTemplate(std::string const& pattern, std::tm const& now,
                               unsigned int number, YearDigits year);
// The same at the present local time.
std::string expandNameTemplate(std::string const& pattern, unsigned int number, YearDigits year);

// Whole kibibytes or mebibytes of a byte count, rounded, held at 2^31 - 1.
long long roundedUnits(unsigned long long bytes, unsigned long long unit);

} // namespace fileio

template <class AllocatorSource>
IStreamPacket* fileio::waitForPacket(AllocatorSource&& currentAllocator,
                                     std::atomic<bool> const& stop)
{
    while (!stop.load()) {
        if (IStreamPacket* packet = waitForPacketStep(currentAllocator().get()))
            return packet;
    }
    return nullptr;
}
