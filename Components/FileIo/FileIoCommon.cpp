/*
 * Holds what the file components share: trace forwarding, the end-of-file event, a packet wait in
 * 50 ms steps, the reader threads' run loop, the stop of a component's own branch and the writers'
 * name templates. A ReaderThread owns a semaphore and a thread. request posts a slot on the
 * semaphore, and runReaderLoop, running on that thread, takes the slots and calls the reader's
 * step. A stop also sets a flag that waitForPacket checks between steps. BranchStopper keeps one
 * stopping thread at a time, guarded by m_Lock and m_Pending, until finish or the destructor joins
 * it.
 */
#include "FileIoCommon.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "StreamPacketAllocator.h"
#include "bv/EngineEvents.h"
#include "bv/IComponentContainer.h"
#include "bv/IEventHub.h"
#include "bv/ITraceChannel.h"
#include "bv/RefHolder.h"

namespace fileio {

namespace {

// How long one step of the wait for a packet lasts before the stop request
// is looked at again.
constexpr unsigned int kPacketWaitStepMs = 50;

// A component let go without UnInitialize leaves its stopping thread to
// run the library's code after the assembly that loaded the library has
// gone; the library therefore stays loaded for the rest of the process once
// it has started one.
void keepLibraryLoaded()
{
    // call_once takes the extra reference once per process. dladdr finds the shared object holding
    // this function. dlopen with RTLD_NOLOAD only looks up that already loaded object, and
    // RTLD_NODELETE keeps any later dlclose from unloading it.
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

} // namespace

void trace(ITraceChannel* channel, unsigned char level, char const* file, unsigned int line,
           char const* function, char const* format, ...)
{
    if (!channel)
        return;
    va_list args;
    va_start(args, format);
    channel->TraceV(0, level, 1, line, file, function, format, args);
    va_end(args);
}

void raiseEndOfFile(IEventSink* sink, CMetaString const& name, unsigned int value)
{
    if (!sink)
        return;
    __BV_EVENT event{};
    event.identifier = BV_EVENT_END_OF_FILE;
    event.data[0] = value;
    char const* text = name.charArray();
    std::strncpy(event.text, text ? text : "", BV_EVENT_TEXT_MAX);
    sink->RaiseEvent(&event);
}

// Without an allocator the step still lasts 50 ms, so the caller's loop does not spin. Any result
// other than BV_OK, a time-out included, gives null, and waitForPacket then looks at the stop flag
// again.
IStreamPacket* waitForPacketStep(IStreamPacketAllocator* allocator)
{
    IStreamPacket* packet = nullptr;
    if (!allocator) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPacketWaitStepMs));
        return nullptr;
    }
    if (WaitForFreePacket(allocator, &packet, kPacketWaitStepMs) != BV_OK)
        return nullptr;
    return packet;
}

void runReaderLoop(CMetaSemaphore* semaphore, ReaderWait& wait, std::function<void()> const& step)
{
    for (;;) {
        // A pause makes every later wait endless and stops time-out steps. A run request makes the
        // waits poll (timeout 0) and reads one step, but only the step sets running again. After a
        // pause and then a run, later zero time-outs read only if that step set running.
        switch (CMetaThread::waitSem(semaphore, wait.timeout)) {
        case kPauseSlot:
            wait.timeout = BV_INFINITE;
            wait.running = false;
            break;
        case kRunSlot:
            wait.timeout = 0;
            step();
            break;
        case kStopSlot:
            if (wait.running)
                step();
            return;
        default:
            if (wait.running)
                step();
            break;
        }
    }
}

// These are defined here, where MetaSemaphore.h is included, because the unique_ptr of a
// forward-declared CMetaSemaphore needs the complete type.
ReaderThread::ReaderThread() = default;
ReaderThread::~ReaderThread() = default;

void ReaderThread::create(CMetaString const& name, ITraceChannel* channel,
                          CMetaThread::Routine routine)
{
    if (m_Thread)
        return;
    m_Semaphore = std::make_unique<CMetaSemaphore>(0, 3, name.charArray(), channel);
    m_Thread = std::make_unique<CMetaThread>(routine, name.charArray(), channel);
}

void ReaderThread::begin(void* self, std::function<void()> const& ready)
{
    if (!m_Thread)
        return;
    // The previous run's routine ends before ready and the flag reset. The flag is cleared before
    // begin, or the new run's waitForPacket would return null at once.
    m_Thread->wait(BV_INFINITE);
    if (ready)
        ready();
    m_StopRequested = false;
    m_Thread->begin(self);
}

void ReaderThread::request(ReaderSlot slot)
{
    // The flag is set before the semaphore is released, so a thread woken by the stop, or still
    // waiting for a packet, sees it within one 50 ms step.
    if (slot == kStopSlot)
        m_StopRequested = true;
    if (m_Semaphore)
        m_Semaphore->release(slot);
}

void ReaderThread::destroy()
{
    if (!m_Thread)
        return;
    request(kStopSlot);
    m_Thread.reset();
    m_Semaphore.reset();
}

// A thread cannot join itself (join throws std::system_error), so on the stopping thread the
// destructor detaches instead.
BranchStopper::~BranchStopper()
{
    if (!m_Thread.joinable())
        return;
    // The last release of a component that was never uninitialised came
    // from the stopping thread.
    if (m_Thread.get_id() == std::this_thread::get_id())
        m_Thread.detach();
    else
        m_Thread.join();
}

void BranchStopper::finish()
{
    // The thread is moved out under the lock and joined outside it, so request is not held up for
    // the whole stop. A call from the stopping thread itself returns without joining.
    std::thread stopping;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (!m_Thread.joinable() || m_Thread.get_id() == std::this_thread::get_id())
            return;
        stopping = std::move(m_Thread);
    }
    stopping.join();
}

bool BranchStopper::request(IBaseComponent* component)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Pending.load())
        return false;
    CMetaString branch;
    if (component->get_Branch(branch) != BV_OK)
        return false;
    IQueryInterface* owner = nullptr;
    if (component->get_Owner(&owner) != BV_OK || !owner)
        return false;
    CRefHolder<IQueryInterface> ownerRef(owner);
    void* view = nullptr;
    if (owner->QueryInterface(BVIID_IComponentContainer, &view) != BV_OK || !view)
        return false;
    auto* container = static_cast<IComponentContainer*>(view);

    // What is left of an earlier stop is its last release, never the last.
    if (m_Thread.joinable())
        m_Thread.join();
    keepLibraryLoaded();
    // The flag is set and the component AddRef'd before the thread starts. The thread clears the
    // flag before its Release, because that Release may destroy this object.
    m_Pending = true;
    component->AddRef();
    m_Thread = std::thread([this, component, container, branch] {
        container->Stop(0, branch);
        container->Release();
        m_Pending = false;
        component->Release();  // may end the component and this object
    });
    return true;
}

// Each marker resets run, the count of literal characters since the last marker, so the 1023 limit
// applies per run. With '%0', number 7 gives 007 and 1234 gives 1234. '%x' adds nothing, and a
// trailing '%' ends the name.
std::string expandNameTemplate(std::string const& pattern, std::tm const& now,
                               unsigned int number, YearDigits year)
{
    constexpr std::size_t kLongestRun = 1023;
    std::string name;
    std::size_t run = 0;
    char part[32];
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char const c = pattern[i];
        if (c != '?' && c != '%') {
            if (run == kLongestRun)
                break;
            name += c;
            ++run;
            continue;
        }
        run = 0;
        if (++i == pattern.size())
            break;
        part[0] = '\0';
        switch (pattern[i]) {
        case 'D':
        case 'd':
            if (year == YearDigits::Four)
                std::snprintf(part, sizeof part, "%04d-%02d-%02d", now.tm_year + 1900,
                              now.tm_mon + 1, now.tm_mday);
            else
                std::snprintf(part, sizeof part, "%02d-%02d-%02d", (now.tm_year + 1900) % 100,
                              now.tm_mon + 1, now.tm_mday);
            break;
        case 'T':
        case 't':
            std::snprintf(part, sizeof part, "%02d-%02d-%02d", now.tm_hour, now.tm_min,
                          now.tm_sec);
            break;
        case '0':
            std::snprintf(part, sizeof part, "%03u", number);
            break;
        default:
            break;
        }
        name += part;
    }
    return name;
}

std::string expandNameTemplate(std::string const& pattern, unsigned int number, YearDigits year)
{
    std::time_t const seconds = std::time(nullptr);
    std::tm now{};
    localtime_r(&seconds, &now);
    return expandNameTemplate(pattern, now, number, year);
}

long long roundedUnits(unsigned long long bytes, unsigned long long unit)
{
    constexpr unsigned long long kLargest = 2147483647ull;
    // Rounds half up: 1536 bytes in units of 1024 gives 1 plus 1 (512 >= 512) = 2, and 1535 gives
    // 1.
    unsigned long long const rounded = bytes / unit + (bytes % unit >= unit / 2 ? 1 : 0);
    return static_cast<long long>(std::min(rounded, kLargest));
}

} // namespace fileio
