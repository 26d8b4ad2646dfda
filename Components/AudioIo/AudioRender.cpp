/*
 * Plays the packets of input pin 10 on the playback device. OnReceive, on the producer's thread,
 * filters formats, turns a flush packet into a flush command and queues each other accepted packet
 * as a command whose duration the queued and dequeued hooks keep in m_QueuedMs. DoProcessPacket,
 * on the command thread, opens the device from the packet's AudioInfo, holds packets until the
 * output delay is collected, writes what the device takes, requeues the rest and sends a
 * clock-information packet. A wait time-out arms the underrun check that OnIdle runs; an underrun
 * closes the device, and the next packet opens it again.
 */
#include "AudioRender.h"

#include <cstring>

#include "MetaTime.h"
#include "bv/EngineEvents.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"
#include "bv/TraceMessage.h"

namespace {

// Time-out of each device wait and sleep between passes over a paused packet; also the value
// handed to StartThread.
constexpr int kWaitMs = 10;
// OnIdle looks at the device fill at most once per this many milliseconds.
constexpr unsigned int kIdleCheckMs = 51;
// Ticks of the 27 MHz clock in one millisecond, for moving a time stamp by whole milliseconds.
constexpr long long kTicksPerMs = 27000;

// The clock-information packet: fills in microseconds and the send time in
// 100 ns units.
struct ClockSample
{
    // Milliseconds in the device buffer plus those still queued, times 1000.
    std::uint64_t currentUs;
    // The output delay times 1000; a receiver finds it at byte offset 8.
    std::uint64_t targetUs;
    std::uint64_t sendTime;
};
// The receiver reads the packet by this layout: three 64-bit fields with no padding.
static_assert(sizeof(ClockSample) == 24, "the clock-information packet is 24 bytes");

std::atomic<int> g_Instances{0};

} // namespace

// The base gets the names of the device and volume parameters; the volume element defaults to the
// simple mixer element named PCM.
CAudioRender::CAudioRender() : CAudioComponent("Output Device", "Output Volume")
{
    ++g_Instances;
    m_VolumeName.put_Text(CMetaString("PCM"));
    AddParameter(&m_OutputDelay);
    AddParameter(&m_RenderNonPcm);
    AddStatusParameters();
}

CAudioRender::~CAudioRender()
{
    // Stops the command thread before the members it uses are destroyed.
    StopThread();
    --g_Instances;
}

BVRESULT CAudioRender::Initialize(IXmlEntry* entry)
{
    // Sets up the playback device object; a failure ends Initialize with its result before the
    // thread starts.
    BVRESULT const result = InitializeWithDevice(entry, AUDIO_PLAYBACK);
    if (result != BV_OK)
        return result;
    // Only a result of 3 from StartThread is passed on.
    if (StartThread(kWaitMs, 0) == 3)
        return 3;
    if (m_pTraceChannel) {
        CTraceMessage const received("%s : Received Pts", m_Name.charArray());
        CTraceMessage const playback("%s : Playback Pts", m_Name.charArray());
        // Samples are added only when both counters exist; the second is tried only when the first
        // was created.
        m_HaveCounters =
            m_pTraceChannel->CreateCounter(received.text(), 0, 0x7FFFFFFFFFFFFFFFll, 0, false,
                                           &m_ReceivedCounter) &&
            m_pTraceChannel->CreateCounter(playback.text(), 0, 0x7FFFFFFFFFFFFFFFll, 0, false,
                                           &m_PlaybackCounter);
    }
    return BV_OK;
}

bool CAudioRender::acceptsFormat(std::uint32_t format) const
{
    // PCM is always accepted; AC-3 and DTS only while m_NonPcm, which DoStart copies from the
    // non-PCM parameter.
    if (format == FID_PCM_DECODED || format == FID_PCM || format == FID_PCM_CAPTURE)
        return true;
    return (format == FID_AC3 || format == FID_DTS) && m_NonPcm;
}

BVRESULT CAudioRender::OnReceive(int pin, IStreamPacket* packet)
{
    // Null packets and other pins are ignored; OnReceive answers 0 in every case.
    if (!packet || pin != kPin)
        return 0;
    int flags = 0;
    unsigned int length = 0;
    packet->getFlags(&flags);
    packet->getActualDataLength(&length);
    if (flags & BV_SPF_FLUSH_QUEUES) {
        if (length != 0)
            TraceLine(BV_TRACE_WARNING, __LINE__, __func__,
                      "Packet with BV_SPF_FLUSH_QUEUES flag has non-zero size (size=%d).",
                      static_cast<int>(length));
        // Packet commands still queued are removed first, so that none of them plays after the
        // flush; the flush packet itself is not queued.
        RemoveCommands(ACMD_PROCESS_PACKET);
        ACOMP_COMMAND flush(ACMD_FLUSH);
        flush.priority = kFlushPriority;
        PutCommandToQueue(flush);
        return 0;
    }
    int format = 0;
    unsigned char* block = nullptr;
    int blockLength = 0;
    packet->getFormatID(&format);
    packet->getFormat(&block, &blockLength);
    // An end-of-stream packet is queued whatever its format or block, so that DoProcessPacket can
    // drain and close the device.
    bool const control = (flags & BV_SPF_END_OF_STREAM) != 0;
    // Unaccepted formats and blocks shorter than AudioInfo are dropped here without a trace.
    if (!control && (!acceptsFormat(static_cast<std::uint32_t>(format)) ||
                     blockLength < static_cast<int>(sizeof(AudioInfo))))
        return 0;
    ACOMP_COMMAND command(ACMD_PROCESS_PACKET);
    command.priority = kDataPriority;
    // The command keeps its own reference, as the packet waits in the queue after this call
    // returns.
    command.packet = CRefHolder<IStreamPacket>::share(packet);
    // The whole packet's playing time; 0 for control packets, so that they add nothing to
    // m_QueuedMs.
    command.duration = control ? 0 : GetPacketDurationInMs(packet, 0);
    PutCommandToQueue(command);
    if (m_pTraceChannel && m_HaveCounters && !control)
        m_pTraceChannel->AddSample(m_ReceivedCounter, ConvertPtsTo27MHz(packet));
    return 0;
}

int CAudioRender::OnCommandQueued(ACOMP_COMMAND& command)
{
    // m_QueuedMs is the total playing time of the queued commands: fifteen 20 ms packets make 300.
    m_QueuedMs += command.duration;
    return 0;
}

int CAudioRender::OnCommandDequeued(ACOMP_COMMAND& command)
{
    m_QueuedMs -= command.duration;
    return 0;
}

// Puts a copy back at kRequeuePriority, keeping progress so that a later pass resumes the write
// where this one stopped; result and done stay with the command finished now. Answers 3 for the
// caller to return.
int CAudioRender::requeue(ACOMP_COMMAND& command)
{
    ACOMP_COMMAND again = command;
    again.priority = kRequeuePriority;
    again.result = nullptr;
    again.done = nullptr;
    PutCommandToQueue(again);
    return 3;
}

int CAudioRender::DoStart(ACOMP_COMMAND&)
{
    // The non-PCM setting is latched here, so a change takes effect at the next start; the idle
    // timer starts over.
    m_NonPcm = m_RenderNonPcm.getValue() != 0;
    m_HaveLastCheck = false;
    return 0;
}

int CAudioRender::DoPause(ACOMP_COMMAND&)
{
    // While paused, DoProcessPacket recycles each packet instead of writing it; the device itself
    // is paused only when open.
    m_Paused = true;
    if (m_Device && m_Device->IsOpen())
        m_Device->Pause(1);
    return 0;
}

int CAudioRender::DoResume(ACOMP_COMMAND&)
{
    m_Paused = false;
    if (m_Device && m_Device->IsOpen())
        m_Device->Pause(0);
    return 0;
}

int CAudioRender::DoFlush(ACOMP_COMMAND&)
{
    // Closes without draining, then queues a start so that DoStart latches the settings again; the
    // next packet reopens the device.
    CloseDevice(0);
    ACOMP_COMMAND start(ACMD_START);
    start.priority = kLifeCyclePriority;
    return PutCommandToQueue(start);
}

int CAudioRender::RemoveQueuedData()
{
    // Only packet commands go; life-cycle and other commands stay queued.
    RemoveCommands(ACMD_PROCESS_PACKET);
    return 0;
}

int CAudioRender::DoProcessPacket(ACOMP_COMMAND& command)
{
    IStreamPacket* const packet = command.packet.get();
    if (!m_Device || !packet)
        return 1;
    int flags = 0;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getFlags(&flags);
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    if (flags & BV_SPF_END_OF_STREAM) {
        if (length != 0)
            TraceLine(BV_TRACE_WARNING, __LINE__, __func__,
                      "Packet with BV_SPF_END_OF_STREAM flag has non-zero size (size=%d).",
                      static_cast<int>(length));
        // Drains the device, so that the audio it holds is played out before it closes.
        return CloseDevice(1);
    }
    if (m_Paused) {
        // The packet circulates through the queue until resume, with a 10 ms sleep on each pass so
        // that the thread does not spin.
        requeue(command);
        metaSleep(kWaitMs);
        return 3;
    }
    int format = 0;
    unsigned char* block = nullptr;
    int blockLength = 0;
    packet->getFormatID(&format);
    packet->getFormat(&block, &blockLength);
    if (!block || blockLength < static_cast<int>(sizeof(AudioInfo)))
        return 1;
    AudioInfo info;
    // Copied into a local so that the fields are read whatever the block's alignment.
    std::memcpy(&info, block, sizeof info);
    // The first packet after a close opens the device with its format; a failed open closes again
    // and answers the open's result.
    if (!m_Device->IsOpen()) {
        int const opened = OpenDevice(static_cast<std::uint32_t>(format), &info);
        if (opened != 0) {
            CloseDevice(0);
            return opened;
        }
    }
    // While the output delay is being collected, DelayCommand holds the packet and this pass ends;
    // it answers 3 for a packet without duration, which then plays at once.
    if (m_DelayToCollect > 0 && DelayCommand(command) == 0)
        return 0;
    bool const pcm = format == FID_PCM_DECODED || format == FID_PCM;
    // A PCM rate change closes the device without draining and retries the packet, which reopens
    // it at the new rate and collects the delay again.
    if (pcm && info.sampleRate != m_OpenRate) {
        CloseDevice(0);
        return requeue(command);
    }
    int const ready = m_Device->Wait(kWaitMs);
    // Not ready within 10 ms: the idle underrun check is armed and the packet is tried again
    // later; 5 and 1 go back to the caller.
    if (ready == 3) {
        m_CheckUnderrun = true;
        return requeue(command);
    }
    if (ready != 0)
        return ready;
    // Sampled before the write, with the fill the device holds now.
    samplePlayback(command, packet, m_Device->GetBufferedMs());
    std::uint32_t written = 0;
    // progress counts bytes written by earlier passes: a 3840-byte packet of which the device
    // takes 2000 leaves progress at 2000, and the requeued copy writes the remaining 1840. Only a
    // result of 1 ends the pass here.
    if (command.progress < length) {
        int const result = m_Device->Write(data + command.progress, length - command.progress, &written);
        if (result == 1)
            return result;
        command.progress += written;
        if (command.progress < length)
            requeue(command);
    }
    std::uint32_t const buffered = m_Device->GetBufferedMs();
    // The clock is told the audio ahead of the listener, device buffer plus queue, against the
    // output delay as target.
    SendClockInfo(buffered + static_cast<std::uint32_t>(m_QueuedMs.load()), m_DelayMs);
    return 0;
}

void CAudioRender::samplePlayback(ACOMP_COMMAND& command, IStreamPacket* packet,
                                  std::uint32_t bufferedMs)
{
    // Adds the time stamp of the sound now leaving the device: the packet's 27 MHz pts, plus the
    // milliseconds already written from it, minus what the device still buffers. A 20 ms packet
    // with 10 ms written and 30 ms buffered gives pts + 27000 x 10 - 27000 x 30, that is pts -
    // 540000.
    if (!m_pTraceChannel || !m_HaveCounters)
        return;
    long long const pts = ConvertPtsTo27MHz(packet);
    long long const played =
        static_cast<long long>(command.duration) - GetPacketDurationInMs(packet, command.progress);
    m_pTraceChannel->AddSample(m_PlaybackCounter,
                               pts + kTicksPerMs * played - kTicksPerMs * bufferedMs);
}

int CAudioRender::DelayCommand(ACOMP_COMMAND& command)
{
    // Holds copies of packets in m_Delayed until their durations use up m_DelayToCollect,
    // answering 0 for each held one. With a 100 ms delay and 20 ms packets the fifth brings it to
    // 0: all five are requeued, oldest first, and if the queue then holds more than the delay,
    // beyondDelay picks the oldest queued packets to remove. A packet without duration is not held
    // and gets 3.
    if (command.duration == 0)
        return 3;
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "qf: %4dms, delayed packet: %dms",
              static_cast<int>(m_QueuedMs.load()), static_cast<int>(command.duration));
    ACOMP_COMMAND held = command;
    held.result = nullptr;
    held.done = nullptr;
    m_Delayed.push_back(held);
    m_DelayToCollect -= command.duration;
    if (m_DelayToCollect > 0)
        return 0;
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "Start delayed packets processing!");
    for (ACOMP_COMMAND& each : m_Delayed) {
        each.priority = kRequeuePriority;
        PutCommandToQueue(each);
    }
    m_Delayed.clear();
    // With 300 ms queued and a 100 ms delay, nine 20 ms packets are removed.
    if (m_QueuedMs.load() > static_cast<std::int64_t>(m_DelayMs))
        RemoveCommandsIf([this](ACOMP_COMMAND const& queued) { return beyondDelay(queued); });
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "qf: %4dms", static_cast<int>(m_QueuedMs.load()));
    return 0;
}

// Asked of each queued record, oldest first, once its duration has left the
// queued total: a packet goes while the audio behind it still fills more
// than the output delay, so that the oldest audio is the one dropped.
bool CAudioRender::beyondDelay(ACOMP_COMMAND const& queued)
{
    std::int64_t const behind = m_QueuedMs.load();
    // Records other than packets always stay. With 300 ms of 20 ms packets and a 100 ms delay, the
    // first nine see 280, 260 down to 120 behind them and go; the tenth sees 100 and stays.
    if (queued.identifier != ACMD_PROCESS_PACKET || behind <= static_cast<std::int64_t>(m_DelayMs))
        return false;
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "qf: %4dms, skipped packet: %dms",
              static_cast<int>(behind), static_cast<int>(queued.duration));
    return true;
}

int CAudioRender::SendClockInfo(std::uint32_t currentMs, std::uint32_t targetMs)
{
    // Without a peer on pin 100 no clock packet can be sent.
    if (!m_ClockAllocator)
        return 1;
    // With no free packet now, this sample is skipped rather than waited for.
    if (CheckFreePackets(m_ClockAllocator.get()) != 0)
        return 3;
    IStreamPacket* packet = nullptr;
    m_ClockAllocator->getFreePacket(&packet);
    if (!packet)
        return 1;
    CRefHolder<IStreamPacket> const hold(packet);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    // A packet too small for the sample is traced and not sent; the answer is still 0.
    if (!data || size < sizeof(ClockSample)) {
        TraceLine(BV_TRACE_WARNING, __LINE__, __func__,
                  "Failed to send a correction sample for clock (buf. ptr: 0x%08x; buf. size: "
                  "%d; req. size: %d).",
                  static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(data)),
                  static_cast<int>(size), static_cast<int>(sizeof(ClockSample)));
        return 0;
    }
    ClockSample const sample{std::uint64_t{currentMs} * 1000, std::uint64_t{targetMs} * 1000,
                             static_cast<std::uint64_t>(metaTimeMicroseconds()) * 10};
    std::memcpy(data, &sample, sizeof sample);
    packet->putFormatID(static_cast<int>(FID_CLOCK_INFO));
    packet->putActualDataLength(sizeof sample);
    // Delivered on output pin 10, with the audio pin as its stream id.
    packet->putOriginalStreamId(kPin);
    Deliver(kPin, packet);
    return 0;
}

int CAudioRender::OnIdle()
{
    unsigned int const now = metaTime();
    // The first idle call after a start only takes the time, so the first check comes 51 ms later.
    if (!m_HaveLastCheck) {
        m_HaveLastCheck = true;
        m_LastCheck = now;
    }
    if (metaTimeDiff(m_LastCheck, now) < kIdleCheckMs)
        return 0;
    m_LastCheck = now;
    // Checked only once a wait time-out armed it; CloseDevice disarms it, and the next packet
    // reopens the device.
    if (m_CheckUnderrun && CheckBufferFullness() == 5)
        CloseDevice(0);
    return 0;
}

int CAudioRender::CheckBufferFullness()
{
    if (!m_Device)
        return 1;
    std::uint32_t const buffered = m_Device->GetBufferedMs();
    std::uint32_t const period = m_Device->GetPeriodMs();
    // GetBufferedMs and GetPeriodMs answer 0xFFFFFFFF when the device is closed or has no rate,
    // which is negative as int32: answered as 1 without an event.
    if (static_cast<std::int32_t>(buffered) < 0 || static_cast<std::int32_t>(period) < 0)
        return 1;
    // Less than one period left is an underrun: with a 20 ms period, 12 ms buffered raises
    // BV_EVENT_AUDIO_UNDERRUN, traces one line and answers 5.
    if (buffered >= period)
        return 0;
    RaiseEvent(BV_EVENT_AUDIO_UNDERRUN);
    TraceLine(BV_TRACE_WARNING, __LINE__, __func__, "Buffer underrun (left: %d ms, min: %d ms)",
              static_cast<int>(buffered), static_cast<int>(period));
    return 5;
}

int CAudioRender::OpenDevice(std::uint32_t formatId, AudioInfo* info)
{
    if (!m_Device || !info)
        return 1;
    CloseDevice(0);
    long long const delay = m_OutputDelay.getValue64();
    // A negative delay parameter counts as 0.
    m_DelayMs = static_cast<std::uint32_t>(delay < 0 ? 0 : delay);
    // DeviceParams fills the request from the format, the block and the delay; after Open it holds
    // what the device granted, which UpdateInfoParameters publishes.
    __AudioDeviceParams params = DeviceParams(formatId, *info, m_DelayMs);
    int device = 0;
    m_DeviceParam.get_Value(&device);
    int const result = m_Device->Open(device, &params);
    if (result != 0)
        return result;
    ApplyVolume(true);
    UpdateInfoParameters(&params);
    // Every opening collects the whole delay again before playing, and the rate is kept for the
    // rate-change check.
    m_DelayToCollect = m_DelayMs;
    m_OpenRate = info->sampleRate;
    return 0;
}

int CAudioRender::CloseDevice(int drain)
{
    // Held packets are discarded unplayed, the drain flag goes to the device and the underrun
    // check is disarmed; answers 0 even without a device.
    m_Delayed.clear();
    if (m_Device)
        m_Device->Close(drain);
    m_CheckUnderrun = false;
    return 0;
}

BVRESULT CAudioRender::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    // Only the clock link on pin 100 matters: the peer's allocator supplies the clock-information
    // packets.
    if (pin != kClockLinkPin)
        return 0;
    IStreamPacketAllocator* allocator = nullptr;
    if (QueryPeerAllocator(peer, peerPin, &allocator) == BV_OK && allocator)
        m_ClockAllocator = CRefHolder<IStreamPacketAllocator>(allocator);
    return 0;
}

BVRESULT CAudioRender::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (pin != kClockLinkPin)
        return 0;
    IStreamPacketAllocator* allocator = nullptr;
    // The queried allocator is released after the comparison, since the query took a reference;
    // the held one is dropped only when it is the same.
    if (QueryPeerAllocator(peer, peerPin, &allocator) == BV_OK && allocator) {
        if (allocator == m_ClockAllocator.get())
            m_ClockAllocator.reset();
        allocator->Release();
    }
    return 0;
}
