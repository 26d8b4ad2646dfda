/*
 * Implements the demultiplexer component: its parameters, its six outputs, and a worker thread
 * that runs command handlers in place of the caller. Producers queue input packets under a lock,
 * and only the first packet since the last take posts a wake-up command. The worker then takes the
 * whole queue in one swap, waits for batches whose size adapts to the producer, and may spin when
 * the producer runs on another CPU. Start, Stop, Pause and Resume are sent to the worker and
 * awaited. Stop and Flush delete the library instance, which resets stream attachment and returns
 * spare packets. Pin connection binds each output to a pool of its own or to a peer's allocator,
 * and library log lines and media information are forwarded to the host.
 */
#include "mp2dmuxBase.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sched.h>
#include <utility>

#include "DemuxerStream.h"
#include "MediaInfoContainer.h"
#include "StreamPacket.h"
#include "StreamPacketAllocator.h"
#include "bv/TraceMessage.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"

namespace {

// The event pool, activated in Initialize: 8 packets of 8 bytes each.
constexpr unsigned int kEventPackets = 8;
constexpr unsigned int kEventPacketBytes = 8;
constexpr unsigned int kThreadPriority = 30;
// The most input that waits queued for the worker to wake: half the pool of
// a producer with a small one (the UDP receiver's 16), so that it fills the
// other half while the worker parses this one, and each wake-up serves
// eight packets. A producer with fewer packets shrinks the batch to what it
// manages within the wait.
constexpr std::size_t kMaxBatch = 8;

// Default pool sizes per output kind: 0x200000 is 2,097,152 bytes and 0x10000 is 65,536. kMaxBytes
// caps every size parameter at 16,777,216.
constexpr unsigned int kVideoBuffers = 8;
constexpr unsigned int kVideoBytes = 0x200000;
constexpr unsigned int kAudioBuffers = 32;
constexpr unsigned int kAudioBytes = 0x10000;
constexpr unsigned int kSupplBuffers = 8;
constexpr unsigned int kSupplBytes = 0x10000;
constexpr int kMaxBytes = 16777216;

// kind picks the subclass, format and number make the output's name, and pin is its output pin.
struct OutputSpec
{
    enum Kind { Video, Audio, Suppl } kind;
    char const* format;
    int number;
    int pin;
};

// The fixed order of the outputs: the search order of the selection.
OutputSpec const kOutputSpecs[mp2dmuxBase::kOutputs] = {
    {OutputSpec::Video, "Video Stream %d", 1, 128},
    {OutputSpec::Audio, "Audio Stream %d", 1, 256},
    {OutputSpec::Audio, "Audio Stream %d", 2, 257},
    {OutputSpec::Suppl, "Supplementary Stream %d", 1, 384},
    {OutputSpec::Suppl, "Supplementary Stream %d", 2, 385},
    {OutputSpec::Suppl, "Supplementary Stream %d", 3, 386},
};

// The name comes from the row, for example "Audio Stream %d" with 2 gives "Audio Stream 2". Suppl
// and any other kind fall through to the supplementary class.
CRefHolder<CDemuxerStream> makeOutput(mp2dmuxBase& owner, OutputSpec const& row)
{
    char name[64];
    std::snprintf(name, sizeof name, row.format, row.number);
    switch (row.kind) {
    case OutputSpec::Video:
        return CRefHolder<CDemuxerStream>(new CVideoDemuxerStream(owner, name, row.pin));
    case OutputSpec::Audio:
        return CRefHolder<CDemuxerStream>(new CAudioDemuxerStream(owner, name, row.pin));
    case OutputSpec::Suppl:
        break;
    }
    return CRefHolder<CDemuxerStream>(new CSupplDemuxerStream(owner, name, row.pin));
}

// Only negative values fall back; 0 is kept, so a count of 0 reaches the pool activation in
// OnConnect.
int valueOr(BV_INT& parameter, int fallback)
{
    int const value = parameter.getValue();
    return value < 0 ? fallback : value;
}

} // namespace

// The pool and limit parameters are hidden and update-only; Output Mode is only hidden. Container
// Type is read-only, not stored and has fixed items. The body maps every command identifier to its
// handler.
mp2dmuxBase::mp2dmuxBase()
    : m_SelectionMode(nullptr, "Streams Selection Mode", 0, 0, 3, kSelectAuto, "Auto",
                      kSelectByProgram, "by Program Number", kSelectByPid, "by PID"),
      m_OutputMode(nullptr, "Output Mode", 0, 0, 2, MP2DMUX_OUTPUT_MODE_BY_PES_PACKET, "by PES Packet",
                   MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK, "by PES Packet Chunk"),
      m_ReportUnknown(nullptr, "Report Unknown Streams", 0, 0),
      m_ProgramNumber(nullptr, "Program Number", 0, 0, 0, 65535, 1),
      m_ContainerType(nullptr, "Container Type", -1, -1, 2, -1, "Unknown", MP2DMUX_CONTAINER_MPEG2_TS,
                      "MPEG-2 TS"),
      m_VideoPacketCount(nullptr, "Video Packet Count", kVideoBuffers, kVideoBuffers, 0, 65535, 1),
      m_VideoPacketSize(nullptr, "Video Packet Size", kVideoBytes, kVideoBytes, 0, kMaxBytes, 1),
      m_AudioPacketCount(nullptr, "Audio Packet Count", kAudioBuffers, kAudioBuffers, 0, 65535, 1),
      m_AudioPacketSize(nullptr, "Audio Packet Size", kAudioBytes, kAudioBytes, 0, kMaxBytes, 1),
      m_SupplPacketCount(nullptr, "Supplementary Packet Count", kSupplBuffers, kSupplBuffers, 0, 65535, 1),
      m_SupplPacketSize(nullptr, "Supplementary Packet Size", kSupplBytes, kSupplBytes, 0, kMaxBytes, 1),
      m_MaxProgramCount(nullptr, "Max Program Count", 0, 0, 0, 65535, 1),
      m_MaxStreamCount(nullptr, "Max Stream Count Per Program", 0, 0, 0, 65535, 1)
{
    constexpr unsigned int kHidden = BV_ACCESS_HIDDEN;
    constexpr unsigned int kTuning = BV_ACCESS_HIDDEN | BV_ENTRY_UPDATE_ONLY;
    m_OutputMode.setAccessFlags(kHidden);
    m_ContainerType.setAccessFlags(BV_ACCESS_READONLY | BV_ACCESS_NOT_STORED | BV_ACCESS_FIXED_ITEMS);
    for (BV_INT* tuning : {&m_VideoPacketCount, &m_VideoPacketSize, &m_AudioPacketCount,
                           &m_AudioPacketSize, &m_SupplPacketCount, &m_SupplPacketSize,
                           &m_MaxProgramCount, &m_MaxStreamCount})
        tuning->setAccessFlags(kTuning);

    // Parameters are added in this order.
    IxParameter* const table[] = {
        &m_SelectionMode,    &m_OutputMode,       &m_ReportUnknown,    &m_ProgramNumber,
        &m_ContainerType,    &m_VideoPacketCount, &m_VideoPacketSize,  &m_AudioPacketCount,
        &m_AudioPacketSize,  &m_SupplPacketCount, &m_SupplPacketSize,  &m_MaxProgramCount,
        &m_MaxStreamCount,
    };
    for (IxParameter* parameter : table)
        AddParameter(parameter);

    struct
    {
        std::uint32_t identifier;
        Handler handler;
    } const handlers[] = {
        {kCommandStart, &mp2dmuxBase::DoStart},
        {kCommandStop, &mp2dmuxBase::DoStop},
        {kCommandPause, &mp2dmuxBase::DoPause},
        {kCommandResume, &mp2dmuxBase::DoResume},
        {kCommandProcessPacket, &mp2dmuxBase::DoProcessPacket},
        {kCommandPush, &mp2dmuxBase::DoPush},
        {kCommandFlush, &mp2dmuxBase::DoFlush},
    };
    for (auto const& entry : handlers)
        SetCommandHandler(entry.identifier, this, entry.handler);
}

// Stopping the thread first means no handler can be using the library instance while DeleteDemuxer
// frees it.
mp2dmuxBase::~mp2dmuxBase()
{
    // The worker runs this object's handlers: it goes before the members.
    StopThread();
    DeleteDemuxer();
}

// A null out pointer fails. The media info interface is answered here with a reference added for
// the caller; everything else goes to the base class.
BVRESULT mp2dmuxBase::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    if (iid == BVIID_IBvMediaInfoProvider) {
        *out = static_cast<IBvMediaInfoProvider*>(this);
        AddRef();
        return BV_OK;
    }
    return IBaseComponentImpl::QueryInterface(iid, out);
}

// Does nothing without a trace channel. The text is formatted into a buffer of the trace message
// size, where vsnprintf truncates anything longer. It is then passed as "%s", so percent signs in
// it are not read as format directives.
void mp2dmuxBase::Trace(unsigned char level, unsigned int line, char const* function,
                        char const* format, ...)
{
    if (!m_pTraceChannel)
        return;
    char text[CTraceMessage::SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TraceLine(level, line, function, "%s", text);
}

// Outputs and the event pool are created only when absent, so a later Initialize recreates what
// UnInitialize reset. Queued input is dropped before the worker starts.
BVRESULT mp2dmuxBase::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        return result;
    for (std::size_t i = 0; i < kOutputs; ++i)
        if (!m_Outputs[i])
            m_Outputs[i] = makeOutput(*this, kOutputSpecs[i]);
    // Registered last first, so that the shells are listed in pin order.
    for (std::size_t i = kOutputs; i-- > 0;)
        m_Outputs[i]->RegisterShellComponent();
    if (!m_EventAllocator) {
        m_EventAllocator = makeRef<CStreamPacketAllocator>(m_Name.charArray(), 0ul, 0ul);
        m_EventAllocator->activate(kEventPackets, kEventPacketBytes);
    }
    // A worker stopped with a wake-up still queued left the flag set.
    DropInput();
    // Worker thread started with an infinite wait and priority 30.
    StartThread(BV_INFINITE, kThreadPriority);
    Trace(BV_TRACE_INFO, __LINE__, "Initialize", "Initialize");
    return result;
}

// The order matters. The worker stops first, so no handler touches the queues or the library. Then
// the input queue and the worker's batch are dropped, the library instance is deleted and the
// event pool is deactivated. Only after that are outputs unbound, unregistered and released, and
// the base class uninitialized last.
BVRESULT mp2dmuxBase::UnInitialize(IXmlEntry* entry)
{
    StopThread();
    DropInput();
    ForgetTakenInput();
    // Stop deletes the library instance; an assembly taken down without
    // one must not leave the library holding input packets.
    DeleteDemuxer();
    if (m_EventAllocator) {
        m_EventSpare.Clear();
        m_EventAllocator->deactivate();
        m_EventAllocator.reset();
    }
    for (CRefHolder<CDemuxerStream>& output : m_Outputs) {
        if (!output)
            continue;
        output->BindAllocator(nullptr, false);
        output->UnregisterShellComponent();
        output.reset();
    }
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    Trace(BV_TRACE_INFO, __LINE__, "UnInitialize", "UnInitialize");
    return result;
}

// The command holds its own reference to the packet; the result is that of the queue insertion.
int mp2dmuxBase::PostCommand(std::uint32_t identifier, int priority, IStreamPacket* packet)
{
    MP2DMUX_COMMAND command;
    command.identifier = identifier;
    command.priority = priority;
    command.packet = CRefHolder<IStreamPacket>::share(packet);
    return PutCommandToQueue(command);
}

// Blocks until the worker has run the handler at life-cycle priority, then traces the hook's name.
int mp2dmuxBase::SendLifeCycleCommand(std::uint32_t identifier, char const* hook)
{
    MP2DMUX_COMMAND command;
    command.identifier = identifier;
    command.priority = kLifeCyclePriority;
    int const result = SendCommandAndWait(command);
    Trace(BV_TRACE_INFO, __LINE__, hook, "%s", hook);
    return result;
}

BVRESULT mp2dmuxBase::OnStart() { return SendLifeCycleCommand(kCommandStart, "OnStart"); }
BVRESULT mp2dmuxBase::OnStop() { return SendLifeCycleCommand(kCommandStop, "OnStop"); }
BVRESULT mp2dmuxBase::OnPause() { return SendLifeCycleCommand(kCommandPause, "OnPause"); }
BVRESULT mp2dmuxBase::OnResume() { return SendLifeCycleCommand(kCommandResume, "OnResume"); }

// Called by the producer. The packet is appended with a new reference, and the count is published
// for a spinning worker. Only the first packet since the flag was cleared posts a wake-up. A
// packet with any flags set makes the batch urgent. A waiting worker is woken once the batch is
// full or urgent.
void mp2dmuxBase::QueueInput(IStreamPacket* packet)
{
    int flags = 0;
    packet->getFlags(&flags);
    // Written only when it changes: the worker reads it while it spins.
    int const cpu = sched_getcpu();
    if (m_ProducerCpu.load(std::memory_order_relaxed) != cpu)
        m_ProducerCpu.store(cpu, std::memory_order_relaxed);
    bool wake = false;
    bool batch = false;
    {
        std::lock_guard<AdaptiveMutex> const hold(m_InputLock);
        m_Input.push_back(CRefHolder<IStreamPacket>::share(packet));
        m_Queued.store(m_Input.size(), std::memory_order_release);
        // The exchange returns false only when no wake-up was pending, so only that packet posts
        // one.
        wake = !std::exchange(m_InputScheduled, true);
        // End of stream is not held back for a batch that will not come.
        m_Urgent = m_Urgent || flags != 0;
        batch = m_Awaiting && (m_Urgent || m_Input.size() >= m_Batch);
    }
    if (batch)
        m_InputBatch.notify_one();
    // No worker takes it: the packet goes back to its pool now.
    if (wake && PostCommand(kCommandProcessPacket, kInputPriority) != 0)
        DropInput();
}

// Empties the queue, clears the pending-wake-up flag so the next packet posts a fresh one, and
// bumps the drop count so that a batch the worker took earlier is discarded. Because `dropped` is
// declared before the lock guard, it is destroyed after the guard is.
void mp2dmuxBase::DropInput()
{
    std::deque<CRefHolder<IStreamPacket>> dropped;
    std::lock_guard<AdaptiveMutex> const hold(m_InputLock);
    dropped.swap(m_Input);
    m_Queued.store(0, std::memory_order_release);
    m_InputScheduled = false;
    m_Drops.fetch_add(1, std::memory_order_relaxed);
    // The packets go back to their pool once the lock is let go.
}

void mp2dmuxBase::ForgetTakenInput()
{
    // Releases what remains of the batch the worker took.
    m_Taken.clear();
}

// Worker-only and lock-free. A batch taken before a drop is thrown away: taken when the drop count
// was 3, it is cleared once DropInput has made it 4.
bool mp2dmuxBase::TakeTaken(CRefHolder<IStreamPacket>& packet)
{
    if (m_Taken.empty())
        return false;
    if (m_TakenAt != m_Drops.load(std::memory_order_relaxed)) {
        m_Taken.clear();
        return false;
    }
    packet = std::move(m_Taken.front());
    m_Taken.pop_front();
    return true;
}

// The caller holds m_InputLock. The whole queue moves into m_Taken in one swap, tagged with the
// current drop count. The pending flag stays set, so packets queued during processing post no
// further wake-up.
bool mp2dmuxBase::TakeQueued(CRefHolder<IStreamPacket>& packet)
{
    if (m_Input.empty())
        return false;
    m_Taken.swap(m_Input);
    m_TakenAt = m_Drops.load(std::memory_order_relaxed);
    m_Queued.store(0, std::memory_order_release);
    packet = std::move(m_Taken.front());
    m_Taken.pop_front();
    return true;
}

// Non-waiting take: the worker's own batch first, then the shared queue under the lock.
bool mp2dmuxBase::TakeInput(CRefHolder<IStreamPacket>& packet)
{
    if (TakeTaken(packet))
        return true;
    std::lock_guard<AdaptiveMutex> const hold(m_InputLock);
    return TakeQueued(packet);
}

// Waits up to linger for a full batch, urgent input or a waiting control command. A full batch
// doubles the batch size, capped at 8. A timeout with some input sets the batch size to what
// arrived. An empty queue clears the pending flag, so the next packet posts a new wake-up.
bool mp2dmuxBase::AwaitInput(CRefHolder<IStreamPacket>& packet, std::chrono::microseconds linger)
{
    if (TakeTaken(packet))
        return true;
    std::unique_lock<AdaptiveMutex> hold(m_InputLock);
    m_Awaiting = true;
    bool const full = m_InputBatch.wait_for(hold, linger, [this] {
        return m_Input.size() >= m_Batch || m_Urgent || ControlWaiting();
    });
    m_Awaiting = false;
    m_Urgent = false;
    // Example: a batch of 2 that fills becomes 4, then 8. A later timeout with 3 queued sets it to
    // 3. A wake for urgency or control below the batch size leaves it unchanged.
    if (full && m_Input.size() >= m_Batch)
        m_Batch = std::min(kMaxBatch, m_Batch * 2);
    else if (!full && !m_Input.empty())
        m_Batch = m_Input.size();
    if (m_Input.empty()) {
        m_InputScheduled = false;
        return false;
    }
    return TakeQueued(packet);
}

// Returns false at once when the producer's CPU is unknown (negative) or equals the worker's.
// Otherwise it polls the published count and the control counter until the spin time ends. The
// acquire load pairs with the producer's release store.
bool mp2dmuxBase::InputArrives(std::chrono::microseconds spin)
{
    int const producer = m_ProducerCpu.load(std::memory_order_relaxed);
    if (producer < 0 || producer == sched_getcpu())
        return false;
    auto const until = std::chrono::steady_clock::now() + spin;
    do {
        if (m_Queued.load(std::memory_order_acquire) != 0 || ControlWaiting())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void mp2dmuxBase::ReturnInput(IStreamPacket* packet)
{
    // Drops the one reference the worker held.
    packet->Release();
}

// Data commands are not counted. Every other command raises the control count that the waits and
// the spin check, and a worker waiting for a batch is notified outside the lock.
int mp2dmuxBase::OnCommandQueued(MP2DMUX_COMMAND& command)
{
    if (command.identifier == kCommandProcessPacket || command.identifier == kCommandPush)
        return 0;
    m_ControlCommands.fetch_add(1, std::memory_order_release);
    // A worker waiting for a batch of input stops waiting for it.
    bool awaiting = false;
    {
        std::lock_guard<AdaptiveMutex> const hold(m_InputLock);
        awaiting = m_Awaiting;
    }
    if (awaiting)
        m_InputBatch.notify_one();
    return 0;
}

int mp2dmuxBase::OnCommandDequeued(MP2DMUX_COMMAND& command)
{
    // Mirrors the count taken in OnCommandQueued.
    if (command.identifier != kCommandProcessPacket && command.identifier != kCommandPush)
        m_ControlCommands.fetch_sub(1, std::memory_order_release);
    return 0;
}

void mp2dmuxBase::PurgeDataCommands()
{
    // The wake-ups go first: a packet queued meanwhile finds the flag still
    // set and is dropped below with the rest, where clearing the flag first
    // would let its wake-up be removed and strand it.
    RemoveCommands(kCommandProcessPacket);
    RemoveCommands(kCommandPush);
    DropInput();
}

int mp2dmuxBase::DoStart(MP2DMUX_COMMAND&)
{
    // Snapshot of the run's settings; Report Unknown is normalized to 0 or 1.
    m_Settings.selectionMode = m_SelectionMode.getValue();
    m_Settings.outputMode = m_OutputMode.getValue();
    m_Settings.reportUnknown = m_ReportUnknown.getValue() != 0 ? 1 : 0;
    m_Settings.programNumber = m_ProgramNumber.getValue();
    m_Settings.maxPrograms = m_MaxProgramCount.getValue();
    m_Settings.maxStreams = m_MaxStreamCount.getValue();
    for (CRefHolder<CDemuxerStream>& output : m_Outputs) {
        if (!output)
            continue;
        output->ResetStream();
        output->TakeParameters();
    }
    return 0;
}

// Pending wake-ups and input go first, then the worker's batch, then the library instance.
int mp2dmuxBase::DoStop(MP2DMUX_COMMAND&)
{
    PurgeDataCommands();
    ForgetTakenInput();
    return DeleteDemuxer();
}

int mp2dmuxBase::DoPause(MP2DMUX_COMMAND&) { return 0; }
int mp2dmuxBase::DoResume(MP2DMUX_COMMAND&) { return 0; }
int mp2dmuxBase::DoProcessPacket(MP2DMUX_COMMAND&) { return 2; }
int mp2dmuxBase::DoPush(MP2DMUX_COMMAND&) { return 2; }

// The flush packet is sent after the instance is deleted. DeleteDemuxer leaves the attachment
// marks, so it still reaches every output that served a stream.
int mp2dmuxBase::DoFlush(MP2DMUX_COMMAND&)
{
    ForgetTakenInput();
    DeleteDemuxer();
    SendFlagPacket(BV_SPF_FLUSH_QUEUES);
    return 0;
}

// Outputs not in manual control lose their format and type. In auto selection every PID is cleared
// too. The callbacks get this object as their user pointer. Returns 1 when the library cannot
// create an instance.
int mp2dmuxBase::CreateDemuxer()
{
    for (CRefHolder<CDemuxerStream>& output : m_Outputs) {
        if (!output)
            continue;
        output->ResetStream();
        if (output->ControlMode() != kControlManual) {
            output->put_StreamFormat(-1);
            output->put_StreamType(0);
        }
        if (m_Settings.selectionMode == kSelectAuto)
            output->put_PID(0);
    }
    MP2DMUX_OPTIONS options{};
    options.inputMode = MP2DMUX_INPUT_MODE_STREAM;
    options.outputMode = m_Settings.outputMode;
    options.user = this;
    options.logCallback = &static_mp2dmuxLogFunc;
    options.eventCallback = &static_mp2dmuxEventFunc;
    options.maxPrograms = m_Settings.maxPrograms;
    options.maxStreamsPerProgram = m_Settings.maxStreams;
    options.reportUnknownStreams = m_Settings.reportUnknown;
    m_Demuxer = mp2dmuxCreate(&options);
    return m_Demuxer ? 0 : 1;
}

// Without an instance this returns 0 with nothing to do. Each attached output's stream is removed
// by output pointer and PID before the instance is deleted. Spare packets then go back to their
// pools, and the return is always 0.
int mp2dmuxBase::DeleteDemuxer()
{
    if (!m_Demuxer)
        return 0;
    for (CRefHolder<CDemuxerStream>& output : m_Outputs) {
        if (!output || !output->Attached())
            continue;
        __MP2DMUX_STREAM_PARAMS const stream{output.get(), output->PID()};
        // The marks stay: the flag packets that follow go to the outputs
        // that served a stream.
        if (mp2dmuxRemoveStream(m_Demuxer, &stream) == 0)
            Trace(BV_TRACE_DEBUG, __LINE__, "DeleteDemuxer",
                  "Stream '%s' has been removed. (id: %d, type: %d)", output->Name().charArray(),
                  output->PID(), output->StreamType());
    }
    mp2dmuxDelete(m_Demuxer);
    m_Demuxer = nullptr;
    m_Pushing = false;
    for (CRefHolder<CDemuxerStream>& output : m_Outputs)
        if (output)
            output->ReleaseSpare();
    m_EventSpare.Clear();
    return 0;
}

void mp2dmuxBase::SendFlagPacket(std::uint32_t flags)
{
    // Outputs never attached in this run get no flag packet.
    for (CRefHolder<CDemuxerStream>& output : m_Outputs)
        if (output && output->Attached())
            output->SendControlPacket(flags);
}

// Each output pin also answers at pin + kLinkOffset, which marks a link binding. Both audio
// outputs share the audio count and size parameters, and the three supplementary outputs share
// theirs. A negative parameter falls back to the default. An unmatched pin leaves the binding
// default-constructed.
mp2dmuxBase::PinBinding mp2dmuxBase::BindingOf(int pin)
{
    struct Row
    {
        int pin;
        std::size_t output;
        BV_INT mp2dmuxBase::*count;
        BV_INT mp2dmuxBase::*size;
        unsigned int defaultCount, defaultSize;
    };
    static Row const kRows[] = {
        {128, 0, &mp2dmuxBase::m_VideoPacketCount, &mp2dmuxBase::m_VideoPacketSize, kVideoBuffers, kVideoBytes},
        {256, 1, &mp2dmuxBase::m_AudioPacketCount, &mp2dmuxBase::m_AudioPacketSize, kAudioBuffers, kAudioBytes},
        {257, 2, &mp2dmuxBase::m_AudioPacketCount, &mp2dmuxBase::m_AudioPacketSize, kAudioBuffers, kAudioBytes},
        {384, 3, &mp2dmuxBase::m_SupplPacketCount, &mp2dmuxBase::m_SupplPacketSize, kSupplBuffers, kSupplBytes},
        {385, 4, &mp2dmuxBase::m_SupplPacketCount, &mp2dmuxBase::m_SupplPacketSize, kSupplBuffers, kSupplBytes},
        {386, 5, &mp2dmuxBase::m_SupplPacketCount, &mp2dmuxBase::m_SupplPacketSize, kSupplBuffers, kSupplBytes},
    };
    PinBinding binding;
    for (Row const& row : kRows) {
        if (pin != row.pin && pin != row.pin + kLinkOffset)
            continue;
        binding.output = m_Outputs[row.output].get();
        binding.link = pin != row.pin;
        binding.count = valueOr(this->*row.count, static_cast<int>(row.defaultCount));
        binding.size = static_cast<unsigned int>(valueOr(this->*row.size, static_cast<int>(row.defaultSize)));
        break;
    }
    return binding;
}

// Linear search; null for a pin no output has.
CDemuxerStream* mp2dmuxBase::OutputOfPin(int pin)
{
    for (CRefHolder<CDemuxerStream>& output : m_Outputs)
        if (output && output->Pin() == pin)
            return output.get();
    return nullptr;
}

// A link pin takes the peer's allocator as external. A plain pin gets a new own pool only when the
// output has no allocator yet, sized by the binding's count and size.
BVRESULT mp2dmuxBase::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    PinBinding const binding = BindingOf(pin);
    if (!binding.output || !peer)
        return BV_OK;
    if (binding.link) {
        CRefHolder<IStreamPacketAllocator> allocator;
        if (QueryPeerAllocator(peer, peerPin, allocator.receive()) == BV_OK && allocator)
            binding.output->BindAllocator(allocator.get(), true);
        return BV_OK;
    }
    if (binding.output->HasAllocator())
        return BV_OK;
    CRefHolder<CStreamPacketAllocator> const own =
        makeRef<CStreamPacketAllocator>(m_Name.charArray(), 0ul, 0ul);
    // A pool that cannot be made (a count of 0) is not bound: its output
    // would ask for buffers forever and hold up every other output, where
    // an output without allocator is only left out of the selection.
    if (own->activate(static_cast<unsigned int>(binding.count), binding.size) == BV_OK)
        binding.output->BindAllocator(own.get(), false);
    return BV_OK;
}

// Only link pins unbind on disconnect; own pools stay bound until UnInitialize. Nothing is unbound
// when the peer does not answer with an allocator.
BVRESULT mp2dmuxBase::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    PinBinding const binding = BindingOf(pin);
    if (!binding.output || !binding.link || !peer)
        return BV_OK;
    CRefHolder<IStreamPacketAllocator> allocator;
    if (QueryPeerAllocator(peer, peerPin, allocator.receive()) == BV_OK && allocator)
        binding.output->BindAllocator(nullptr, false);
    return BV_OK;
}

// Answers with an empty packet that carries the output's current format identifier and block; the
// caller gets its reference.
BVRESULT mp2dmuxBase::QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format)
{
    if (!format)
        return BV_FAIL;
    *format = nullptr;
    CDemuxerStream* const output = connection ? OutputOfPin(connection->outputPin) : nullptr;
    if (!output)
        return BV_FAIL;
    CRefHolder<CStreamPacket> packet = makeRef<CStreamPacket>(0u, nullptr, 0ul);
    output->DescribeFormat(packet.get());
    *format = packet.release();
    return BV_OK;
}

int mp2dmuxBase::HasMediaInfo()
{
    CMetaAutoMutex const hold(&m_MediaInfoLock);
    return m_MediaInfo ? 1 : 0;
}

// reserved must be 0. The container is handed out under the lock, with a reference added for the
// caller.
BVRESULT mp2dmuxBase::get_MediaInfo(unsigned int reserved, CMediaInfoContainer** info)
{
    if (!info || reserved != 0)
        return BV_FAIL;
    CMetaAutoMutex const hold(&m_MediaInfoLock);
    if (!m_MediaInfo)
        return BV_FAIL;
    m_MediaInfo->AddRef();
    *info = m_MediaInfo.get();
    return BV_OK;
}

void mp2dmuxBase::static_mp2dmuxLogFunc(void* user, std::int32_t level, std::int32_t, char const*,
                                        char const*, char const* text)
{
    // Library levels 0 (fatal) to 4 (debug), trace levels 5 to 1.
    if (!user || level < MP2DMUX_LOG_FATAL || level > MP2DMUX_LOG_DEBUG || !text)
        return;
    auto* const self = static_cast<mp2dmuxBase*>(user);
    // Example: library level 1 becomes trace level 4. Levels outside the library's range, a null
    // user and null text are dropped above.
    self->Trace(static_cast<unsigned char>(BV_TRACE_FATAL - level), __LINE__, "mp2dmux", "%s", text);
}
