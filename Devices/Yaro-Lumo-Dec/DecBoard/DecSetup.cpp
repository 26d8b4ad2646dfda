// Set-up and teardown of the interrupt semaphores and the DMA channel
// bindings, and the lists of packets in flight.
#include "DecControl.h"

#include "MetaMutex.h"
#include "MetaSemaphore.h"
#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"

namespace {

// Number of slots each interrupt semaphore is created with. Every line number bound below, the
// highest being 23, falls under it.
constexpr unsigned int kSemaphoreSlots = 25;

// One table row: an FPGA interrupt line and, as a pointer to member, which of the control's
// semaphores it signals. This lets a single loop bind every line.
struct LineBinding
{
    unsigned int line;
    std::unique_ptr<CMetaSemaphore> CYaroLumoDecControl::*semaphore;
};

} // namespace

BVRESULT CYaroLumoDecControl::SetupInterruptSemaphores()
{
    // All interrupt lines are enabled with a full mask before the semaphores are created. The
    // result of that call is returned only after all four semaphores exist, so a failed call still
    // leaves them allocated.
    int const enabled = ML_Board_SetInterrupts(m_hBoard, ~0ULL);
    // A semaphore that already exists is kept, so calling this a second time creates only the
    // missing ones.
    for (auto* semaphore : {&m_pDmaSemaphore, &m_pDecoderSemaphore, &m_pEventSemaphore,
                            &m_pDdrSemaphore})
        if (!*semaphore)
            *semaphore = std::make_unique<CMetaSemaphore>(255, kSemaphoreSlots, "", nullptr);
    if (enabled != 0)
        return enabled;
    // Each FPGA line signals the slot of its own number.
    static LineBinding const kLines[] = {
        {2, &CYaroLumoDecControl::m_pDmaSemaphore},      {3, &CYaroLumoDecControl::m_pDmaSemaphore},
        {4, &CYaroLumoDecControl::m_pDmaSemaphore},      {5, &CYaroLumoDecControl::m_pDmaSemaphore},
        {6, &CYaroLumoDecControl::m_pDmaSemaphore},      {10, &CYaroLumoDecControl::m_pDecoderSemaphore},
        {11, &CYaroLumoDecControl::m_pDecoderSemaphore}, {12, &CYaroLumoDecControl::m_pDecoderSemaphore},
        {13, &CYaroLumoDecControl::m_pDecoderSemaphore}, {14, &CYaroLumoDecControl::m_pDecoderSemaphore},
        {15, &CYaroLumoDecControl::m_pDecoderSemaphore}, {16, &CYaroLumoDecControl::m_pDecoderSemaphore},
        {17, &CYaroLumoDecControl::m_pDecoderSemaphore}, {18, &CYaroLumoDecControl::m_pDecoderSemaphore},
        {19, &CYaroLumoDecControl::m_pDecoderSemaphore}, {22, &CYaroLumoDecControl::m_pEventSemaphore},
        {23, &CYaroLumoDecControl::m_pEventSemaphore},   {21, &CYaroLumoDecControl::m_pEventSemaphore},
        {9, &CYaroLumoDecControl::m_pDdrSemaphore},
    };
    // Binding stops at the first failing line, and the bindings already made stay in place. The
    // caller gets the library's nonzero code, not a BVRESULT constant.
    for (LineBinding const& binding : kLines) {
        int const result =
            ML_Board_SetSemaphore(m_hBoard, binding.line, binding.line, (this->*binding.semaphore).get());
        if (result != 0)
            return result;
    }
    return BV_OK;
}

BVRESULT CYaroLumoDecControl::ReleaseInterruptSemaphores()
{
    // Interrupts are switched off before the semaphores they were bound to are destroyed. The
    // semaphores are reset whether or not that call succeeded, and its code is what gets returned.
    int const result = ML_Board_SetInterrupts(m_hBoard, 0);
    m_pDdrSemaphore.reset();
    m_pEventSemaphore.reset();
    m_pDecoderSemaphore.reset();
    m_pDmaSemaphore.reset();
    return result;
}

namespace {

// One DMA channel: its kind, the allocator it draws buffers from, and the text traced if attaching
// it fails.
struct ChannelBinding
{
    unsigned int kind;
    int allocator;  // index into the component's allocators
    char const* failure;
};

} // namespace

BVRESULT CYaroLumoDecControl::DmaInit()
{
    static ChannelBinding const kChannels[] = {
        {ML_DMA_KIND_DDR, kAllocDdr, "Initializing DDR DMA not successfully"},
        {ML_DMA_KIND_HEVC, kAllocHevc, "Initializing HEVC DMA not successfully"},
        {ML_DMA_KIND_H264, kAllocH264, "Initializing H264 DMA not successfully"},
        {ML_DMA_KIND_AUDIO1, kAllocAudio1, "Initializing Audio #1 DMA not successfully"},
        {ML_DMA_KIND_AUDIO2, kAllocAudio2, "Initializing Audio #2 DMA not successfully"},
        {ML_DMA_KIND_ANC, kAllocAnc, "Initializing VANC DMA not successfully"},
    };
    unsigned int const count = sizeof(kChannels) / sizeof(kChannels[0]);
    // Channels are attached in table order, DDR first.
    for (unsigned int i = 0; i < count; ++i) {
        if (ML_Dma_AttachAllocator(m_hBoard, kChannels[i].kind, m_Allocators[kChannels[i].allocator]) == 0)
            continue;
        TraceLine(4, __LINE__, __func__, "%s", kChannels[i].failure);
        // On failure the counter runs from i down to 0. It detaches the channel that failed and
        // every one attached before it, newest first.
        for (unsigned int undo = i + 1; undo-- > 0;)
            ML_Dma_DetachAllocator(m_hBoard, kChannels[undo].kind);
        return BV_FAIL;
    }
    // Reached only once all six channels are attached; its result is not checked.
    ML_Dma_ShareBuffers(m_hBoard, m_Allocators[kAllocHevc], m_Allocators[kAllocH264], 128);
    return BV_OK;
}

BVRESULT CYaroLumoDecControl::DmaDeinit()
{
    // Detaches in the reverse of DmaInit's attach order.
    for (unsigned int kind : {ML_DMA_KIND_ANC, ML_DMA_KIND_AUDIO2, ML_DMA_KIND_AUDIO1,
                              ML_DMA_KIND_H264, ML_DMA_KIND_HEVC, ML_DMA_KIND_DDR})
        ML_Dma_DetachAllocator(m_hBoard, kind);
    return BV_OK;
}

namespace {

// The list's in-flight lock is held for the whole drain, and each packet is released as it is
// taken off the head.
void clearList(CListTemplate<IStreamPacket*>& list, unsigned int lock)
{
    CMetaAutoMutex hold(&DecInFlightLock(lock));
    while (!list.IsEmpty())
        list.RemoveHead()->Release();
}

} // namespace

void CYaroLumoDecControl::ClearVideoInFlight()
{
    clearList(m_VideoInFlight, kLockVideo);
    // Once the list is empty, the video DMA-in-use status drops to 0.
    m_Params.set(kStVideoDmaInUse, 0);
}

void CYaroLumoDecControl::ClearAudioInFlight(unsigned int track)
{
    // Track 0 uses list 0, the first audio lock and the first status value. Any nonzero track uses
    // the second lock and status value.
    clearList(m_AudioInFlight[track & 1], track ? kLockAudio2 : kLockAudio1);
    m_Params.set(track ? kStAudio2DmaInUse : kStAudio1DmaInUse, 0);
}

void CYaroLumoDecControl::ClearAncInFlight()
{
    clearList(m_AncInFlight, kLockAnc);
    m_Params.set(kStAncDmaInUse, 0);
}
