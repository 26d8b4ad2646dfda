// Transfers to the board's DMA engines, the lists of packets in flight and
// the DMA thread that hands finished buffers back and watches for queues
// that no longer move.
#include "DecControl.h"

#include <cstring>

#include "LowLevelLib.h"
#include "MetaMutex.h"
#include "MetaSemaphore.h"
#include "MetaTime.h"
#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "yarolumo_ioctl.h"

namespace {

// The DMA thread waits at most this long on its semaphore in each pass. It is also the time
// without a completion after which a watched queue counts one more timeout.
constexpr unsigned int kDmaWaitMs = 1000;
// RequestRestart releases this slot on the event semaphore to ask for a decoder restart.
constexpr unsigned int kRestartSlot = 11;
// Marker word written into the header of audio and ancillary DMA buffers.
constexpr uint32_t kHeaderMagic = 0xBEBEC0DE;
// Bytes placed in front of ancillary payload: three 32-bit words (magic, length, PTS).
constexpr unsigned int kAncHeader = 12;

// Indexes m_DmaTimeouts and the DMA thread's lastDone array. kQueueCount gives the size of both.
enum Queue : unsigned int { kQueueVideo, kQueueAudio1, kQueueAudio2, kQueueAnc, kQueueCount };

// Builds a host-to-FPGA request for the buffer. The 90 kHz PTS keeps only its low 32 bits, so
// 0x100000005 becomes 5 and -1 becomes 0xFFFFFFFF. DTS and flags stay zero unless the caller sets
// them.
_DMA_DEC_REQ_DESC requestFor(_DMA_BUFFER_DESC const& buffer, uint32_t length, int64_t pts90)
{
    _DMA_DEC_REQ_DESC request{};
    request.stream = buffer.stream;
    request.address = buffer.address;
    request.reserved = buffer.reserved;
    request.length = length;
    request.direction = yarolumo::kDmaHostToFpga;
    request.pts = static_cast<uint32_t>(pts90);
    return request;
}

// The descriptor's address is used directly as the host pointer to the start of the buffer.
uint8_t* bufferStart(_DMA_BUFFER_DESC const& buffer)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffer.address));
}

// Stores each word in host byte order at the next 4-byte offset. memcpy means the target needs no
// alignment, so three words fill 12 bytes.
void putWords(uint8_t* at, std::initializer_list<uint32_t> words)
{
    for (uint32_t word : words) {
        std::memcpy(at, &word, 4);
        at += 4;
    }
}

} // namespace

// The value starts at 0, so the result is null unless getAttribute writes a descriptor pointer.
_DMA_BUFFER_DESC const* DecDmaBuffer(IStreamPacket* packet, unsigned int attribute)
{
    uintptr_t value = 0;
    packet->getAttribute(attribute, &value);
    return reinterpret_cast<_DMA_BUFFER_DESC const*>(value);
}

// Takes a free packet from the chosen pool and fills in its data pointer, size and DMA descriptor.
// On BV_OK the caller owns the pool's reference. On failure taken->packet may be null or already
// released and must not be used.
BVRESULT CYaroLumoDecControl::TakeDmaPacket(unsigned int allocator, DmaPacket* taken)
{
    CStreamPacketAllocator* pool = m_Allocators[allocator];
    *taken = DmaPacket();
    if (!pool || pool->getFreePacket(&taken->packet) != BV_OK || !taken->packet) {
        TraceLine(4, __LINE__, __func__, "%s", "No more buffers for DMA transfers");
        return BV_FAIL;
    }
    taken->packet->getPointer(&taken->data);
    taken->packet->getSize(&taken->size);
    taken->buffer = DecDmaBuffer(taken->packet, ML_ATTR_DMA_BUFFER);
    if (taken->buffer && taken->data)
        return BV_OK;
    TraceLine(4, __LINE__, __func__, "%s", "Incorrect DMA buffer");
    taken->packet->Release();
    return BV_FAIL;
}

// The packet is listed before the transfer starts, so a completion that arrives at once finds it
// there. If start returns nonzero, the entry is removed and one reference is dropped: the one
// added for addRef, or else the caller's reference that the list had taken over.
BVRESULT CYaroLumoDecControl::StartInFlight(CListTemplate<IStreamPacket*>& list, unsigned int lock,
                                            IStreamPacket* packet, bool addRef,
                                            std::function<int()> const& start)
{
    if (addRef)
        packet->AddRef();
    {
        // The lock covers only list changes, not start(). This lets the DMA thread pop completions
        // while a transfer is being set up.
        CMetaAutoMutex hold(&DecInFlightLock(lock));
        list.AddTail(packet);
    }
    if (start() == 0)
        return BV_OK;
    {
        CMetaAutoMutex hold(&DecInFlightLock(lock));
        // Another producer may have appended since: take out this packet's
        // own entry, the newest one holding it.
        for (POSITION at = list.GetTailPosition(); at;) {
            POSITION const here = at;
            if (list.GetPrev(at) == packet) {
                list.RemoveAt(here);
                break;
            }
        }
    }
    // Drops the reference the list would have held until DmaCompleted.
    packet->Release();
    return BV_FAIL;
}

// Publishes the pool's in-use count as a status value. A pool that is absent reports 0.
void CYaroLumoDecControl::UpdateInUse(DecParam which, unsigned int allocator)
{
    int count = 0;
    if (m_Allocators[allocator])
        m_Allocators[allocator]->getInUseCount(&count);
    m_Params.set(which, count);
}

BVRESULT CYaroLumoDecControl::SendVideo(IStreamPacket* packet, _DMA_BUFFER_DESC const* buffer,
                                        uint32_t length, int64_t pts90, int64_t dts90, bool h264,
                                        bool endOfStream, bool zeroCopy)
{
    _DMA_DEC_REQ_DESC request = requestFor(*buffer, length, pts90);
    request.dts = static_cast<uint32_t>(dts90);
    request.flags = endOfStream ? yarolumo::kDecReqEndOfStream : 0;
    // A zero-copy packet stays the producer's too; a copy-path packet's
    // allocator reference becomes the list's.
    BVRESULT const result = StartInFlight(m_VideoInFlight, kLockVideo, packet, zeroCopy, [&] {
        return LL_VideoDmaStart(m_hBoard, &request, pts90, h264 ? 1 : 0);
    });
    // Any failed start puts the whole component into kError, not just this transfer.
    if (result != BV_OK) {
        TraceLine(4, __LINE__, __func__, "%s", "LL_VideoDmaStart Error");
        SetState(kError);
        return BV_FAIL;
    }
    // The DMA thread's stall trace compares this with m_VideoDmaFinished.
    ++m_VideoDmaStarted;
    UpdateInUse(kStVideoDmaInUse, h264 ? kAllocH264 : kAllocHevc);
    return BV_OK;
}

// Copies the stream into pool packets, sending each chunk as its own video DMA. Chunk lengths are
// rounded up to a multiple of 8 and the padding is zeroed. A chunk larger than a packet's
// 8-aligned size is cut to that size, and the remainder goes in later packets.
BVRESULT CYaroLumoDecControl::VideoDmaSendMemcpy(uint8_t const* data, uint32_t length, int64_t pts90,
                                                 int64_t dts90, bool h264, bool endOfStream)
{
    if (!m_pDmaSemaphore)
        return BV_FAIL;
    while (length > 0) {
        // Example: length 13 gives chunk 16, so a 4096-byte packet takes 13 bytes and 3 zero
        // bytes.
        uint32_t chunk = (length + 7) & ~7u;
        DmaPacket taken;
        if (TakeDmaPacket(h264 ? kAllocH264 : kAllocHevc, &taken) != BV_OK)
            return BV_FAIL;
        unsigned char* const target = taken.data;
        unsigned int const size = taken.size & ~7u;
        // Example: 20000 bytes into 8192-byte packets are sent as 8192, 8192 and 3616.
        if (size < chunk) {
            chunk = size;
            std::memcpy(target, data, chunk);
        } else if (length < chunk) {
            std::memcpy(target, data, length);
            std::memset(target + length, 0, chunk - length);
        } else {
            std::memcpy(target, data, chunk);
        }
        if (SendVideo(taken.packet, taken.buffer, chunk, pts90, dts90, h264, endOfStream, false) != BV_OK)
            return BV_FAIL;
        // When padding was added, chunk exceeds length, and only length bytes of input were
        // consumed.
        uint32_t const used = chunk < length ? chunk : length;
        data += used;
        length -= used;
        // Only the first chunk carries the real PTS. Later chunks send -1, which requestFor turns
        // into 0xFFFFFFFF.
        pts90 = -1;
    }
    return BV_OK;
}

BVRESULT CYaroLumoDecControl::SendAudio(IStreamPacket* packet, _DMA_BUFFER_DESC const* buffer,
                                        uint32_t length, int64_t pts90, uint32_t headerCount,
                                        uint32_t track, bool zeroCopy)
{
    // Writes the header count, the low 32 bits of the PTS and kHeaderMagic at the start of the DMA
    // buffer before the request is built.
    putWords(bufferStart(*buffer), {headerCount, static_cast<uint32_t>(pts90), kHeaderMagic});
    _DMA_DEC_REQ_DESC request = requestFor(*buffer, length, pts90);
    // Track 0 uses the first audio list and lock. Any nonzero track uses the second.
    BVRESULT const result =
        StartInFlight(m_AudioInFlight[track], track ? kLockAudio2 : kLockAudio1, packet, zeroCopy,
                      [&] { return LL_AudioDmaStart(m_hBoard, &request); });
    if (result != BV_OK) {
        TraceLine(4, __LINE__, __func__, "%s", "LL_AudioDmaStart Error");
        SetState(kError);
        return BV_FAIL;
    }
    UpdateInUse(track ? kStAudio2DmaInUse : kStAudio1DmaInUse, track ? kAllocAudio2 : kAllocAudio1);
    return BV_OK;
}

// Sends one packet per call. Data beyond the packet's 8-aligned size is dropped, and the sample
// count passed as the header count is scaled down in proportion.
BVRESULT CYaroLumoDecControl::AudioDmaSendMemcpy(uint8_t const* data, uint32_t length, int64_t pts90,
                                                 uint32_t samples, uint32_t track)
{
    if (!m_pDmaSemaphore)
        return BV_FAIL;
    DmaPacket taken;
    if (TakeDmaPacket(track ? kAllocAudio2 : kAllocAudio1, &taken) != BV_OK)
        return BV_FAIL;
    unsigned int const size = taken.size & ~7u;
    if (size < length) {
        TraceLine(3, __LINE__, __func__,
                  "Buffer size is too small, some audio data will be cutted (%u needed, %u allocated)\n",
                  length, size);
        // Example: 1920 samples in 7680 bytes with a 4096-byte buffer gives 1920*4096/7680 = 1024
        // samples. The 64-bit product keeps the multiplication from overflowing.
        samples = static_cast<uint32_t>(uint64_t(samples) * size / length);
        length = size;
    }
    std::memcpy(taken.data, data, length);
    return SendAudio(taken.packet, taken.buffer, length, pts90, samples, track, false);
}

// Nothing is sent before the first decoded picture or while video is discarded. Pins 40 and 50 can
// each be turned off by their own flag. Only format 0x240001 or -1 is used, and packets of any
// other format return BV_OK untouched.
BVRESULT CYaroLumoDecControl::ReceiveAncillary(int pin, IStreamPacket* packet)
{
    if (m_DecodedCount == 0 || m_bDiscardVideo)
        return BV_OK;
    if ((pin == 40 && m_bAncFromRdd11Disabled) || (pin == 50 && m_bAncFromVideoEsDisabled))
        return BV_OK;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    int format = 0;
    long long pts = 0, rate = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    packet->getFormatID(&format);
    packet->getPTS(&pts);
    packet->getClockRate(&rate);
    if (format != 0x240001 && format != -1)
        return BV_OK;
    // Converts to 90 kHz ticks: pts 27000000 at rate 27000000 gives 90000. A rate of 0 or less
    // leaves pts unchanged.
    int64_t const pts90 = rate > 0 ? static_cast<int64_t>(pts * (90000.0 / rate)) : pts;
    uintptr_t marker = 0;
    packet->getAttribute(ML_ATTR_DMA_MARKER, &marker);
    _DMA_BUFFER_DESC const* buffer = DecDmaBuffer(packet, ML_ATTR_DMA_BUFFER);
    BVRESULT result = BV_OK;
    // Only packets with the DMA marker, a descriptor and data go to the board. For these, the
    // header is written into the 12 bytes before data, so the packet must have room there. Packets
    // that are not sent still refresh the ancillary time below.
    if (marker == ML_DMA_MARKER && buffer && data) {
        uint8_t* start = data - kAncHeader;
        putWords(start, {kHeaderMagic, length, static_cast<uint32_t>(pts90)});
        // Example: length 100 gives 112, already a multiple of 8. Length 101 gives 113, rounded to
        // 120 with 7 zero bytes.
        uint32_t const total = kAncHeader + length;
        uint32_t const rounded = (total + 7) & ~7u;
        std::memset(start + total, 0, rounded - total);
        _DMA_DEC_REQ_DESC request = requestFor(*buffer, rounded, pts90);
        // addRef is true, so the sender keeps its own reference and the list holds another until
        // DmaCompleted.
        result = StartInFlight(m_AncInFlight, kLockAnc, packet, true,
                               [&] { return LL_AncDataDmaStart(m_hBoard, &request); });
        if (result != BV_OK) {
            TraceLine(4, __LINE__, __func__, "%s", "LL_AncDataDmaStart Error");
            SetState(kError);
        } else {
            UpdateInUse(kStAncDmaInUse, kAllocAnc);
        }
    }
    // The event is posted outside the mutex, and only when kStAncillary goes from 0 to 1.
    bool announce = false;
    {
        CMetaAutoMutex hold(m_pAncMutex.get());
        m_LastAncTime = metaTime();
        if (m_Params.value(kStAncillary) == 0) {
            m_Params.set(kStAncillary, 1);
            announce = true;
        }
    }
    if (announce)
        PostInfoChangedEvent(0x100002);
    return result;
}

// Handles one completion slot from 2 to 6. It clears that queue's timeout count, pops the oldest
// in-flight packet, releases the list's reference and refreshes the in-use status. Completions are
// assumed to arrive in the order transfers started. Slots 2 and 3 both use the video list but
// report the HEVC and H.264 pools.
void CYaroLumoDecControl::DmaCompleted(unsigned int slot)
{
    struct Completion
    {
        unsigned int queue, lock;
        CListTemplate<IStreamPacket*> CYaroLumoDecControl::*list;
        DecParam inUse;
        unsigned int allocator;
    };
    static Completion const kCompletions[] = {
        {kQueueVideo, kLockVideo, &CYaroLumoDecControl::m_VideoInFlight, kStVideoDmaInUse, kAllocHevc},
        {kQueueVideo, kLockVideo, &CYaroLumoDecControl::m_VideoInFlight, kStVideoDmaInUse, kAllocH264},
        {kQueueAnc, kLockAnc, &CYaroLumoDecControl::m_AncInFlight, kStAncDmaInUse, kAllocAnc},
        {kQueueAudio1, kLockAudio1, nullptr, kStAudio1DmaInUse, kAllocAudio1},
        {kQueueAudio2, kLockAudio2, nullptr, kStAudio2DmaInUse, kAllocAudio2},
    };
    // slot - 2 indexes the table, so slot 2 is the first row. The DMA thread passes only 2 to 6.
    Completion const& done = kCompletions[slot - 2];
    CListTemplate<IStreamPacket*>& list =
        done.list ? this->*done.list : m_AudioInFlight[done.queue == kQueueAudio2 ? 1 : 0];
    m_DmaTimeouts[done.queue] = 0;
    if (done.queue == kQueueVideo)
        ++m_VideoDmaFinished;
    IStreamPacket* packet = nullptr;
    {
        CMetaAutoMutex hold(&DecInFlightLock(done.lock));
        // With an empty list nothing is released; only the counters and status change.
        if (!list.IsEmpty())
            packet = list.RemoveHead();
    }
    if (packet)
        packet->Release();
    UpdateInUse(done.inUse, done.allocator);
}

namespace {

int listCount(CListTemplate<IStreamPacket*>& list, unsigned int lock)
{
    CMetaAutoMutex hold(&DecInFlightLock(lock));
    return list.GetCount();
}

} // namespace

// Each wake-up is a completion slot, the stop slot 24, or a timed-out wait. Completions go to
// DmaCompleted and stamp the queue's lastDone time. Watched queues then gain timeouts, and stuck
// ones are handled. Returns 1 without a semaphore, and 0 after emptying all in-flight lists on
// stop.
unsigned int CYaroLumoDecControl::DmaThreadRoutine()
{
    if (!m_pDmaSemaphore)
        return 1;
    unsigned int lastDone[kQueueCount] = {};
    bool restartRequested = false;
    for (;;) {
        int const slot = m_pDmaSemaphore->wait(kDmaWaitMs);
        unsigned int const now = metaTime();
        // Checked after every wake-up. The stop slot release only makes sure the wait returns
        // promptly.
        if (m_bStopDecodingThreads) {
            ClearVideoInFlight();
            ClearAudioInFlight(0);
            ClearAudioInFlight(1);
            ClearAncInFlight();
            return 0;
        }
        static unsigned int const kQueueOfSlot[] = {kQueueVideo, kQueueVideo, kQueueAnc, kQueueAudio1,
                                                    kQueueAudio2};
        bool const completion = slot >= 2 && slot <= 6;
        if (completion) {
            DmaCompleted(static_cast<unsigned int>(slot));
            lastDone[kQueueOfSlot[slot - 2]] = now;
        }
        // Once a restart is requested, the loop only handles completions until it is stopped.
        if (restartRequested)
            continue;
        // Any return outside 2 to 6 that is not the stop slot counts as an expired wait.
        bool const timeout = !completion && slot != 24;
        // Video is watched while a format is set, each audio track while it has channels, and
        // ancillary while packets are in flight.
        bool const watched[kQueueCount] = {
            m_Params.value(kStFormat) != -1, m_AudioChannels[0] != 0, m_AudioChannels[1] != 0,
            listCount(m_AncInFlight, kLockAnc) != 0};
        for (unsigned int q = 0; q < kQueueCount; ++q) {
            // A queue gains a count on an expired wait, or when a full interval has passed since
            // its last completion. Restamping lastDone keeps a stall from counting again within
            // the same interval.
            if (watched[q] && (timeout || metaTimeDiff(lastDone[q], now) >= kDmaWaitMs)) {
                ++m_DmaTimeouts[q];
                lastDone[q] = now;
            }
        }
        bool restart = false;
        // Both conditions are needed: timeouts with a short queue may just mean no input is
        // arriving.
        if (m_DmaTimeouts[kQueueVideo] >= 2 && listCount(m_VideoInFlight, kLockVideo) >= 32) {
            m_DmaTimeouts[kQueueVideo] = 0;
            long long const format = m_Params.value(kStFormat);
            if (format == 0x10302 || format == 0x10332)
                TraceHevcStatus("No DMA interrupts from HEVC decoder. State: %s, error bit: %u, parser: %s");
            TraceLine(2, __LINE__, __func__,
                      "No DMA interrupts. DMA started: %u, DMA finished: %u, DMA queue length: %u",
                      m_VideoDmaStarted.load(), m_VideoDmaFinished.load(),
                      unsigned(listCount(m_VideoInFlight, kLockVideo)));
            TraceLine(4, __LINE__, __func__, "%s", "No DMA interrupts. Video queue is stuck. Restart decoder");
            restart = true;
        }
        for (unsigned int track = 0; track < 2; ++track) {
            unsigned int const q = track ? kQueueAudio2 : kQueueAudio1;
            if (m_DmaTimeouts[q] > 1 && listCount(m_AudioInFlight[track], track ? kLockAudio2 : kLockAudio1) > 63) {
                m_DmaTimeouts[q] = 0;
                TraceLine(4, __LINE__, __func__, "Problem with audio track #%u. Try to clear audio buffers", track);
                ResetAudioTrack(track);
                // With m_AudioKind 1 the buffer restarts with half the channel count, so 8
                // channels become 4. Otherwise it restarts with 1.
                unsigned int const pcm = m_AudioKind == 1 ? 1 : 0;
                ML_FpgaAudio_StartBuffer(m_hBoard, track, pcm ? m_AudioChannels[track] / 2 : 1, 180, pcm);
            }
        }
        if (m_DmaTimeouts[kQueueAnc] > 1 && listCount(m_AncInFlight, kLockAnc) > 255) {
            TraceLine(4, __LINE__, __func__, "%s", "Problem with ancillary data. Try to clear VANC buffers");
            m_DmaTimeouts[kQueueAnc] = 0;
            ClearAncInFlight();
            ML_Dma_FlushChannel(m_hBoard, ML_DMA_KIND_ANC);
        }
        // Without an event semaphore the restart cannot be requested, and the loop keeps watching.
        if (restart && m_pEventSemaphore) {
            RequestRestart();
            restartRequested = true;
        }
    }
}

// Marks the error, then wakes the event thread with kRestartSlot, then sets kStopping.
void CYaroLumoDecControl::RequestRestart()
{
    SetState(kError);
    m_pEventSemaphore->release(kRestartSlot);
    m_State = kStopping;
}

void CYaroLumoDecControl::ResetAudioTrack(uint32_t track)
{
    // The buffers go back only once their channel no longer reads them.
    ML_Dma_FlushChannel(m_hBoard, track ? ML_DMA_KIND_AUDIO2 : ML_DMA_KIND_AUDIO1);
    ClearAudioInFlight(track);
    // The board's audio buffer is reset only after the in-flight list is empty.
    ML_FpgaAudio_ResetBuffer(m_hBoard, track);
}
