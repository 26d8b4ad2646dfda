#pragma once

// What the file components share: their trace lines, the end-of-file event,
// the wait for a free packet, the stop of a component's own branch and the
// file-name template of the writers.

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "MetaString.h"

class IBaseComponent;
class IEventSink;
class IStreamPacket;
class IStreamPacketAllocator;
class ITraceChannel;

namespace fileio {

// Trace levels of the components' messages.
enum : unsigned char { kDebug = 1, kInfo = 2, kWarning = 3, kError = 4 };

// One message on the component's channel, exactly as formatted; nothing
// without a channel.
void trace(ITraceChannel* channel, unsigned char level, unsigned int line, char const* function,
           char const* format, ...) __attribute__((format(printf, 5, 6)));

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

// Stops a component's own branch through its owner's component container,
// on a thread of its own. The engine stops and takes an assembly down under
// a lock that this stop needs too; so the thread that asks (a reader) never
// waits for it, and the stopping thread holds a reference to the component,
// so the component's last release may come from that thread, which then
// lets itself go instead of waiting for itself.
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
