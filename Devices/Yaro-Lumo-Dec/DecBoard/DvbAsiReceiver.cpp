// The DVB-ASI input component and its receive thread.
#include "DvbAsiReceiver.h"

#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/EngineEvents.h"
#include "bv/IStreamPacket.h"
#include "yarolumo_ioctl.h"

namespace {

// kLineDmaDone and kLineData are interrupt lines that Initialize binds to the semaphore.
// TakeWakeUp compares each wait result with them. StopThread releases kStopSlot to wake the
// thread. With kSlotCount at 25 the slots run from 0 to 24, so 24 is the last slot.
constexpr unsigned int kLineDmaDone = 8;
constexpr unsigned int kLineData = 20;
constexpr unsigned int kStopSlot = 24;
constexpr unsigned int kSlotCount = 25;
// Each wait lasts at most 300 ms. TakeWakeUp counts any returned value other than the three named
// slots as a poll, so the FPGA buffer is checked again even without a data interrupt.
constexpr unsigned int kWaitMs = 300;
constexpr unsigned int kThreadStopWaitMs = 5000;
constexpr unsigned int kThreadPriority = 20;
// This equals the header's kMaxTransfer, the largest single DMA length StartTransfer asks for.
constexpr unsigned int kEnableSize = 0x20000;
// A status read of all ones is taken as a failed read. CheckOverflow skips it instead of counting
// it as lost packets.
constexpr unsigned int kStatusReadFailed = 0xFFFFFFFF;
constexpr unsigned int kDirectionToHost = 2;

} // namespace

CDvbAsiReceiver::CDvbAsiReceiver()
{
    // The access flags go on "DVB: No Stream" before it is registered together with the other
    // parameters.
    m_NoStream.setAccessFlags(0x201);
    IxParameter* const table[] = {&m_PidFilter,  &m_Program0Pid, &m_Program1Pid, &m_Stream0Pid,
                                  &m_Stream1Pid, &m_Stream2Pid,  &m_Stream3Pid,  &m_NoStream};
    for (IxParameter* parameter : table)
        AddParameter(parameter);
}

// The thread is stopped before the allocator is released, so no further packets are taken from it
// or delivered.
CDvbAsiReceiver::~CDvbAsiReceiver()
{
    StopThread();
    if (m_pAllocator)
        m_pAllocator->Release();
}

// Shadows are refreshed only after the base has accepted the value. A refused write leaves the
// receive thread's PID settings untouched.
BVRESULT CDvbAsiReceiver::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    BVRESULT const result = IBaseComponentImpl::ApplyParameter(parameter, value);
    if (result != BV_OK)
        return result;
    TakeSettings();
    return BV_OK;
}

// Snapshots the seven parameters in Shadow order and publishes them only when at least one
// differs. Example: Stream 2 PID goes from 0 to 256, so all seven shadows are stored and then the
// flag is set. Rewriting 256 leaves the flag alone. The shadows are stored before the flag, so a
// thread that sees the flag reads the new values.
void CDvbAsiReceiver::TakeSettings()
{
    long long const values[kShadowCount] = {
        m_PidFilter.getValue(),    m_Program0Pid.getValue64(), m_Program1Pid.getValue64(),
        m_Stream0Pid.getValue64(), m_Stream1Pid.getValue64(), m_Stream2Pid.getValue64(),
        m_Stream3Pid.getValue64()};
    bool changed = false;
    for (unsigned int i = 0; i < kShadowCount; ++i)
        changed = changed || values[i] != m_Shadows[i].load();
    if (!changed)
        return;
    for (unsigned int i = 0; i < kShadowCount; ++i)
        m_Shadows[i] = values[i];
    m_bSettingsChanged = true;
}

// Each resource is created only when it is missing, so a repeated Initialize keeps the existing
// allocator, board handle and semaphore. A failed board open resets the handle to null, so the
// next call tries again.
BVRESULT CDvbAsiReceiver::Initialize(IXmlEntry* entry)
{
    // The base keeps the owner's event sink (interface 41) whatever it answers.
    BVRESULT const base = IBaseComponentImpl::Initialize(entry);
    if (base != BV_OK)
        return base;
    if (!m_pAllocator)
        m_pAllocator = new CStreamPacketAllocator(m_Name.charArray(), 0, 0);
    if (!m_hBoard && ML_Board_Open(m_BoardIndex, 1, m_pTraceChannel, 1, 1, &m_hBoard) != 0) {
        m_hBoard = nullptr;
        return BV_FAIL;
    }
    // Every interrupt mask bit is set.
    if (ML_Board_SetInterrupts(m_hBoard, ~0ULL) != 0)
        return BV_FAIL;
    if (!m_pSemaphore)
        m_pSemaphore = std::make_unique<CMetaSemaphore>(255, kSlotCount, "", nullptr);
    // Each line number is passed twice. TakeWakeUp later compares the semaphore's wait result with
    // those same numbers, 8 and 20.
    if (ML_Board_SetSemaphore(m_hBoard, kLineDmaDone, kLineDmaDone, m_pSemaphore.get()) != 0 ||
        ML_Board_SetSemaphore(m_hBoard, kLineData, kLineData, m_pSemaphore.get()) != 0)
        return BV_FAIL;
    // Attach runs last because it needs both the allocator and the open board.
    BVRESULT const attached = Attach();
    if (attached != BV_OK)
        return attached;
    TraceLine(2, __LINE__, __func__, "%s", "Initialize");
    return BV_OK;
}

// The DVB-ASI channel is one per process while two receivers may exist (the
// scanner's and the decoder's): a receiver whose attach finds the channel
// taken undoes nothing of the other's.
BVRESULT CDvbAsiReceiver::Attach()
{
    // If the channel already holds this receiver's allocator, a repeated Initialize succeeds
    // without attaching again.
    ML_DMA_CHANNEL const* channel = ML_Dma_FindChannel(ML_DMA_KIND_DVB_ASI);
    if (channel && channel->allocator == m_pAllocator)
        return BV_OK;
    if (ML_Dma_AttachAllocator(m_hBoard, ML_DMA_KIND_DVB_ASI, m_pAllocator) == 0)
        return BV_OK;
    if (channel && channel->allocator == m_pAllocator)
        ML_Dma_DetachAllocator(m_hBoard, ML_DMA_KIND_DVB_ASI);
    return BV_FAIL;
}

// Interrupts are re-enabled whatever the base answers, and the base's result is returned
// unchanged.
BVRESULT CDvbAsiReceiver::ReInitialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::ReInitialize(entry);
    ML_Board_SetInterrupts(m_hBoard, ~0ULL);
    TraceLine(2, __LINE__, __func__, "%s", "ReInitialize");
    return result;
}

// A thread that did not stop keeps the board, the semaphore and the
// allocator: it may still wake up and use them.
BVRESULT CDvbAsiReceiver::UnInitialize(IXmlEntry* entry)
{
    if (!StopThread())
        return BV_FAIL;
    // The channel is detached only when it holds this receiver's own allocator, so the other
    // receiver's attachment survives. The board is closed before the semaphore its lines were
    // bound to is destroyed.
    if (m_hBoard) {
        ML_DMA_CHANNEL const* channel = ML_Dma_FindChannel(ML_DMA_KIND_DVB_ASI);
        if (channel && channel->allocator == m_pAllocator)
            ML_Dma_DetachAllocator(m_hBoard, ML_DMA_KIND_DVB_ASI);
        ML_Board_SetInterrupts(m_hBoard, 0);
        ML_Board_Close(m_hBoard);
        m_hBoard = nullptr;
    }
    m_pSemaphore.reset();
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    TraceLine(2, __LINE__, __func__, "%s", "UnInitialize");
    return IBaseComponentImpl::UnInitialize(entry);
}

// The project's values reach the parameters at loading without an
// ApplyParameter, so the thread starts from what the parameters hold.
BVRESULT CDvbAsiReceiver::OnStart()
{
    // m_bStop is cleared before the thread exists, so its first loop pass does not end at once. An
    // existing thread is reused rather than started twice.
    TakeSettings();
    m_bStop = false;
    if (!m_pThread) {
        m_pThread = std::make_unique<CMetaThread>(&CDvbAsiReceiver::ReceiveThreadEntry, "",
                                                  kThreadPriority, nullptr);
        m_pThread->begin(this);
    }
    TraceLine(2, __LINE__, __func__, "%s", "OnStart");
    return BV_OK;
}

BVRESULT CDvbAsiReceiver::OnStop()
{
    if (!StopThread()) {
        TraceLine(4, __LINE__, __func__, "%s", "Could not stop DVB-ASI receiver thread");
        return BV_FAIL;
    }
    TraceLine(2, __LINE__, __func__, "%s", "OnStop");
    return BV_OK;
}

// m_bStop is set first, so every later wake-up leads the loop toward its exit. Releasing the stop
// slot cuts the current 300 ms wait short. On a 5000 ms timeout the thread object is kept and
// false is returned. With no thread at all the result is true.
bool CDvbAsiReceiver::StopThread()
{
    m_bStop = true;
    if (!m_pThread)
        return true;
    if (m_pSemaphore)
        m_pSemaphore->release(kStopSlot);
    if (m_pThread->wait(kThreadStopWaitMs) != 0)
        return false;
    m_pThread.reset();
    return true;
}

// The sink comes from the base Initialize, so notifications posted before it are dropped.
void CDvbAsiReceiver::PostNotification(unsigned int event, unsigned int value)
{
    if (m_pEventSink)
        RaiseEvent(event, value);
}

// The signal is inverted: 0 sets No Stream to 1 and any other value sets it to 0. The notification
// is posted even when the value did not change.
void CDvbAsiReceiver::UpdateNoStream(unsigned int signal)
{
    m_NoStream.put_Value(signal == 0 ? 1 : 0);
    PostNotification(BV_EVENT_NOTIFICATION, BV_NOTIFY_DVBASI_SIGNAL);
}

// The flag is cleared first, so a change that arrives while the board is being programmed is
// applied on the next pass. With the filter on, a zero shadow leaves its slot as the board had it,
// and programming stops at the first nonzero driver result. Example: only Stream 0 PID 100 is set,
// so the calls are enable and then SetStreamPid(0, 100).
int CDvbAsiReceiver::ApplyPidFilter()
{
    m_bSettingsChanged = false;
    if (!m_Shadows[kPidFilter])
        return ML_FpgaDvb_EnablePidFilter(m_hBoard, 0);
    int result = ML_FpgaDvb_EnablePidFilter(m_hBoard, 1);
    for (unsigned int slot = 0; slot < 2 && result == 0; ++slot)
        if (long long const pid = m_Shadows[kProgram0 + slot])
            result = ML_FpgaDvb_SetTablePid(m_hBoard, slot, static_cast<unsigned int>(pid));
    for (unsigned int slot = 0; slot < 4 && result == 0; ++slot)
        if (long long const pid = m_Shadows[kStream0 + slot])
            result = ML_FpgaDvb_SetStreamPid(m_hBoard, slot, static_cast<unsigned int>(pid));
    return result;
}

unsigned int CDvbAsiReceiver::ReceiveThreadEntry(void* self)
{
    return static_cast<CDvbAsiReceiver*>(self)->ReceiveRoutine();
}

// Returns 1 without touching the board when no semaphore exists. Otherwise at most one DMA
// transfer runs at a time, and a stop waits until the running transfer's completion has cleared
// inFlight.
unsigned int CDvbAsiReceiver::ReceiveRoutine()
{
    if (!m_pSemaphore)
        return 1;
    ML_FpgaDvb_Enable(m_hBoard, kEnableSize);
    // The baseline is taken before the start's signal event goes out, so a
    // loss that follows the event is counted.
    Pass pass;
    pass.lostCounter = ML_FpgaDvb_GetStatus(m_hBoard);
    UpdateNoStream(0);  // silent until data is seen
    // The filter is programmed once at start, whether or not OnStart's TakeSettings raised the
    // flag.
    ApplyPidFilter();
    for (;;) {
        TakeWakeUp(m_pSemaphore->wait(kWaitMs), pass);
        if (m_bStop) {
            if (!pass.inFlight)
                break;
            continue;  // the running transfer's completion comes first
        }
        // A new transfer starts only after the DMA-done wake-up has cleared inFlight.
        if (pass.inFlight)
            continue;
        if (m_bSettingsChanged)
            ApplyPidFilter();
        CheckOverflow(pass);
        if (pass.dataPending || pass.pollPending)
            StartTransfer(pass);
        else
            pass.dataPending = pass.pollPending = false;
    }
    EndReceive();
    return 0;
}

// At DMA done the head packet, the only one in flight, is delivered on the output pin and this
// thread's reference is dropped. During a stop the packet stays listed for EndReceive. The stop
// slot itself changes nothing here, because the loop checks m_bStop.
void CDvbAsiReceiver::TakeWakeUp(int slot, Pass& pass)
{
    if (slot == int(kLineData)) {
        pass.dataPending = true;
    } else if (slot == int(kLineDmaDone)) {
        POSITION head = m_InFlight.GetHeadPosition();
        if (head && !m_bStop) {
            POSITION at = head;
            IStreamPacket* packet = m_InFlight.GetNext(at);
            m_InFlight.RemoveAt(head);
            Deliver(kOutputPin, packet);
            packet->Release();
        }
        pass.inFlight = false;
    } else if (slot != int(kStopSlot)) {
        pass.pollPending = true;
    }
}

void CDvbAsiReceiver::CheckOverflow(Pass& pass)
{
    unsigned int const counter = ML_FpgaDvb_GetStatus(m_hBoard);
    if (counter == kStatusReadFailed || counter == pass.lostCounter)
        return;
    // The counter is 16 bits wide and wraps.
    unsigned int const lost = (counter - pass.lostCounter) & 0xFFFF;
    TraceLine(3, __LINE__, __func__, "Input buffer overflow. %u TS packets were lost", lost);
    pass.lostCounter = counter;
}

void CDvbAsiReceiver::StartTransfer(Pass& pass)
{
    // The byte count is rounded down to a multiple of 8. For example 1001 becomes 1000, and
    // anything under 8 counts as no data.
    unsigned int const buffered = ML_FpgaDvb_GetBufferedBytes(m_hBoard) & ~7U;
    if (buffered == 0) {
        // Buffered data has dried up, so No Stream goes to 1 if it was 0.
        if (m_NoStream.getValue() == 0)
            UpdateNoStream(0);
        pass.dataPending = pass.pollPending = false;
        return;
    }
    int free = 0;
    IStreamPacket* packet = nullptr;
    if (m_pAllocator->getFreeCount(&free) != BV_OK || free <= 0 ||
        m_pAllocator->getFreePacket(&packet) != BV_OK || !packet) {
        TraceLine(4, __LINE__, __func__, "%s", "No more buffers for DMA transfers");
        // dataPending stays set, so the next pass retries once a packet is free.
        pass.dataPending = true;
        return;
    }
    uintptr_t record = 0;
    packet->getAttribute(ML_ATTR_DMA_BUFFER, &record);
    auto const* buffer = reinterpret_cast<_DMA_BUFFER_DESC const*>(record);
    char const* failure = nullptr;
    // Example: 0x30000 bytes buffered gives a 0x20000 transfer, and the remaining 0x10000 keeps
    // dataPending set.
    unsigned int const length = buffered < kMaxTransfer ? buffered : kMaxTransfer;
    if (!buffer) {
        failure = "Incorrect DMA buffer";
    } else {
        // No Stream is cleared before the driver calls, so it reads 0 even if a call below fails.
        if (m_NoStream.getValue() == 1)
            UpdateNoStream(1);
        _DMA_DEC_REQ_DESC request = {};
        request.stream = buffer->stream;
        request.address = buffer->address;
        request.reserved = buffer->reserved;
        request.length = length;
        request.direction = kDirectionToHost;
        if (ML_FpgaDvb_PushBufferedData(m_hBoard, length) != 0)
            failure = "ML_FpgaDvb_PushBufferedData error";
        else if (LL_DvbAsiDmaStart(m_hBoard, &request) != 0)
            failure = "LL_DvbAsiDmaStart error";
    }
    // The packet is released and dataPending cleared, but pollPending is kept, so a later poll
    // still retries.
    if (failure) {
        packet->Release();
        TraceLine(4, __LINE__, __func__, "%s", failure);
        pass.dataPending = false;
        return;
    }
    packet->putActualDataLength(length);
    packet->putFormatID(int(kFormatTs));
    // The DMA-done wake-up is taken by this same thread, so the packet is listed before its
    // completion can be handled.
    m_InFlight.AddTail(packet);
    pass.inFlight = true;
    pass.dataPending = buffered > length;
    pass.pollPending = false;
}

// Packets whose completion was skipped during a stop are released without delivery. No Stream goes
// back to 1 and the FPGA input is disabled.
void CDvbAsiReceiver::EndReceive()
{
    UpdateNoStream(0);
    for (POSITION at = m_InFlight.GetHeadPosition(); at;)
        m_InFlight.GetNext(at)->Release();
    m_InFlight.RemoveAll();
    ML_FpgaDvb_Disable(m_hBoard);
}
