/*
 * Builds and tears down the decoder component, answers interface and pin queries, and keeps the
 * board state and front-panel LEDs in step with status parameters. The constructor registers every
 * entry of m_Params and creates the four mutexes. The destructor stops the threads, drops the
 * clock peer and releases the allocators before removing the parameters. Each LED setter writes
 * the board and then the matching status parameter, so the parameters show what the panel shows.
 */
#include "DecControl.h"

#include "MetaMutex.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacketAllocator.h"

CMetaMutex& DecInFlightLock(unsigned int which)
{
    // Built when the library is loaded, gone when it is unloaded.
    static CMetaMutex locks[4];
    // The mask means any value picks one of the four locks; for example, 5 gives lock 1.
    return locks[which & 3];
}

CYaroLumoDecControl::CYaroLumoDecControl()
{
    // Registers every index below kDecParamCount, so each parameter is exposed by the component.
    for (unsigned int i = 0; i < kDecParamCount; ++i)
        AddParameter(m_Params.at(static_cast<DecParam>(i)));
    m_pControlMutex = std::make_unique<CMetaMutex>();
    m_pAncMutex = std::make_unique<CMetaMutex>();
    m_pSplashMutex = std::make_unique<CMetaMutex>();
    m_pBannerMutex = std::make_unique<CMetaMutex>();
}

CYaroLumoDecControl::~CYaroLumoDecControl()
{
    // A component released without UnInitialize still lets its threads go
    // before the semaphores they wait on.
    m_bStopEventThread = true;
    m_bStopDecodingThreads = true;
    m_pEventThread.reset();
    m_pDecoderThread.reset();
    m_pDmaThread.reset();
    SetClockAllocator(nullptr);
    // Each allocator is released through IQueryInterface and its slot set to null.
    for (CStreamPacketAllocator*& allocator : m_Allocators) {
        if (allocator)
            static_cast<IQueryInterface*>(allocator)->Release();
        allocator = nullptr;
    }
    RemoveAllParameters();
}

BVRESULT CYaroLumoDecControl::QueryInterface(__BVIID__ iid, void** out)
{
    // A null out fails; otherwise out is cleared first, so every failure leaves it null.
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    if (iid == BVIID_IQueryInterfaceProvider) {
        *out = static_cast<IQueryInterfaceProvider*>(this);
        // The caller receives one reference.
        AddRef();
        return BV_OK;
    }
    return IBaseComponentImpl::QueryInterface(iid, out);
}

BVRESULT CYaroLumoDecControl::QueryPinInterface(int id, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    static struct
    {
        int id;
        AllocatorIndex index;
    } const kPins[] = {{110, kAllocHevc}, {111, kAllocH264}, {120, kAllocAudio1},
                       {121, kAllocAudio2}, {140, kAllocAnc}};
    for (auto const& pin : kPins) {
        if (pin.id != id)
            continue;
        CStreamPacketAllocator* allocator = m_Allocators[pin.index];
        // A known pin without an allocator gives BV_FAIL, while an unknown pin id falls through to
        // BV_NOTIMPL.
        return allocator ? allocator->QueryInterface(BVIID_IQueryInterface, out) : BV_FAIL;
    }
    return BV_NOTIMPL;
}

void CYaroLumoDecControl::TraceInfo(char const* function, char const* message) const
{
    // The cast is needed because TraceLine is called through a non-const pointer.
    const_cast<CYaroLumoDecControl*>(this)->TraceLine(2, __LINE__, function, "%s", message);
}

void CYaroLumoDecControl::SetState(unsigned int state)
{
    // An error lights the error LED before the state is stored.
    if (state == kError)
        SetErrorLed(true);
    m_State = state;
}

void CYaroLumoDecControl::SetErrorLed(bool on)
{
    // While the LED is blinking, the LED and its parameter are left alone. kStError still records
    // the state, so SetErrorLedBlinking(false) can restore it.
    if (!m_bErrorLedBlinking) {
        LL_LedSetStatus(m_hBoard, FRONTPANEL_LED_ERROR, on ? 1 : 0);
        m_Params.set(kStLedError, on ? 1 : 0);
    }
    m_Params.set(kStError, on ? 1 : 0);
}

void CYaroLumoDecControl::SetErrorLedBlinking(bool on)
{
    m_bErrorLedBlinking = on;
    if (on) {
        ML_Led_SetBlink(m_hBoard, FRONTPANEL_LED_ERROR, 100);
        // kStLedError reads 2 while blinking, 1 when on and 0 when off.
        m_Params.set(kStLedError, 2);
        return;
    }
    bool const error = m_Params.flag(kStError);
    LL_LedSetStatus(m_hBoard, FRONTPANEL_LED_ERROR, error ? 1 : 0);
    m_Params.set(kStLedError, error ? 1 : 0);
}

void CYaroLumoDecControl::SetDecodeLed(bool running, bool stream)
{
    if (running && stream) {
        m_Params.set(kStNoStream, 0);
        LL_LedSetStatus(m_hBoard, FRONTPANEL_LED_DECODE, 1);
        m_Params.set(kStLedDecode, 1);
        return;
    }
    m_Params.set(kStNoStream, 1);
    // Running without a stream blinks the decode LED; a stopped decoder turns it off.
    if (running) {
        ML_Led_SetBlink(m_hBoard, FRONTPANEL_LED_DECODE, 0);
        m_Params.set(kStLedDecode, 2);
    } else {
        LL_LedSetStatus(m_hBoard, FRONTPANEL_LED_DECODE, 0);
        m_Params.set(kStLedDecode, 0);
    }
    // In both no-stream cases, the ancillary flag is cleared under the ancillary mutex.
    CMetaAutoMutex lock(m_pAncMutex.get());
    if (m_Params.flag(kStAncillary))
        m_Params.set(kStAncillary, 0);
}

void CYaroLumoDecControl::SetHdLed(bool on)
{
    LL_LedSetStatus(m_hBoard, FRONTPANEL_LED_HD, on ? 1 : 0);
    m_Params.set(kStLedHd, on ? 1 : 0);
}
