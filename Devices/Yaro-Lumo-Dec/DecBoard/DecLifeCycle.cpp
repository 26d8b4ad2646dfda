// Life cycle of the decoder-board component: Initialize to UnInitialize,
// start and stop of decoding, the worker threads.
#include "DecControl.h"

#include "MetaMutex.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/BvTypes.h"
#include "bv/ITraceChannel.h"

namespace {

// Port numbers passed to the SDI and video-out calls.
constexpr unsigned int kPortHd = 1;
constexpr unsigned int kPortSd = 0;
// Releasing this slot wakes a worker so it can see its stop flag. The DMA thread's wait returns
// this value.
constexpr unsigned int kStopSlot = 24;
// DecodingThreadsStop waits this long for each thread.
constexpr unsigned int kThreadStopWaitMs = 5000;

// Disables and then re-enables the frame generator on the HD port and then the SD port, with the
// given flag.
void restartFrameGenerators(void const* board, unsigned int flag)
{
    for (unsigned int port : {kPortHd, kPortSd}) {
        ML_SdiOut_FrameGenDisable(board, port);
        ML_SdiOut_FrameGenEnable(board, port, flag);
    }
}

} // namespace

// Opens the board and reads its FPGA version. On either failure m_hBoard ends up null, and after a
// failed version read the board is reset and closed. On success both decoder cores are left
// disabled.
BVRESULT CYaroLumoDecControl::BoardOpen()
{
    if (ML_Board_Open(m_BoardIndex, 1, m_pTraceChannel, 1, 1, &m_hBoard) != 0) {
        m_hBoard = nullptr;
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not open board");
        return BV_FAIL;
    }
    CMetaString version;
    if (ML_Board_GetVersionFpga(m_hBoard, &version) != 0) {
        LL_ResetBoard(m_hBoard);
        ML_Board_Close(m_hBoard);
        m_hBoard = nullptr;
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not get FPGA version");
        return BV_FAIL;
    }
    ML_HevcDec_Enable(m_hBoard, 0);
    ML_H264Dec_Enable(m_hBoard, 0);
    m_Params.setText(kStVersion, version);
    return BV_OK;
}

// Does nothing while m_hBoard is null, so repeated calls close the board only once.
void CYaroLumoDecControl::BoardClose()
{
    if (!m_hBoard)
        return;
    LL_ResetBoard(m_hBoard);
    ML_Board_Close(m_hBoard);
    m_hBoard = nullptr;
}

BVRESULT CYaroLumoDecControl::OutputInit()
{
    if (ML_FpgaVideoOut_Reset(m_hBoard) != 0 || ML_SdiOut_Init(m_hBoard, kPortHd) != 0 ||
        ML_SdiOut_Init(m_hBoard, kPortSd) != 0)
        return BV_FAIL;
    return VideoOutputUpdate(true);
}

// Runs the base initialization, creates any missing packet pools, then runs the setup chain in
// order. The first failing step stops the chain, and what was set up is torn down before that
// step's result is returned. Counters are created only on success.
BVRESULT CYaroLumoDecControl::Initialize(IXmlEntry* entry)
{
    BVRESULT const base = IBaseComponentImpl::Initialize(entry);
    if (base != BV_OK)
        return base;
    // The base took the owner's event sink (interface 41) into m_pEventSink.
    for (CStreamPacketAllocator*& allocator : m_Allocators)
        if (!allocator)
            allocator = new CStreamPacketAllocator(m_Name.charArray(), 0, 0);

    using Step = BVRESULT (CYaroLumoDecControl::*)();
    static Step const kChain[] = {
        &CYaroLumoDecControl::BoardOpen,       &CYaroLumoDecControl::OutputInit,
        &CYaroLumoDecControl::AudioInit,       &CYaroLumoDecControl::SetupInterruptSemaphores,
        &CYaroLumoDecControl::DmaInit,         &CYaroLumoDecControl::EventThreadStart,
    };
    for (Step step : kChain) {
        BVRESULT const result = (this->*step)();
        if (result == BV_OK)
            continue;
        // EventThreadStop does nothing when no thread runs. Semaphores and DMA are released only
        // if the board was opened.
        EventThreadStop();
        if (m_hBoard) {
            ReleaseInterruptSemaphores();
            DmaDeinit();
        }
        BoardClose();
        return result;
    }
    // Stays in kStopped until OnStart.
    m_State = kStopped;
    CreateCounters();
    TraceInfo(__func__, "Initialize");
    return BV_OK;
}

// Names the counter after the component plus the suffix. id changes only when creation succeeds,
// so 0 still means no counter.
void CYaroLumoDecControl::CreateCounter(unsigned char& id, char const* suffix, long long min,
                                        long long max)
{
    CMetaString name(m_Name);
    name += suffix;
    unsigned char made = 0;
    if (m_pTraceChannel->CreateCounter(name.charArray(), min, max, 0, true, &made))
        id = made;
}

void CYaroLumoDecControl::CreateCounters()
{
    if (!m_pTraceChannel)
        return;
    if (m_Params.flag(kTelemetryLatency) && !m_LatencyCounter)
        CreateCounter(m_LatencyCounter, "/Latency deviation", -5000, 5000);
    if (m_Params.flag(kTelemetryAvDiff) && !m_AvDiffCounter)
        CreateCounter(m_AvDiffCounter, "/Audio-video PTS diff", -5000, 5000);
    if (m_Params.flag(kTelemetryUllSlice) && m_Params.flag(kUltraLowLatency) && !m_UllSliceCounter)
        CreateCounter(m_UllSliceCounter, "/ULL slice delay", -200, 4000);
}

BVRESULT CYaroLumoDecControl::ReInitialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::ReInitialize(entry);
    // Enables every interrupt bit whatever the base returned.
    ML_Board_SetInterrupts(m_hBoard, ~0ULL);
    TraceInfo(__func__, "ReInitialize");
    return result;
}

// Teardown order: splash and banner under their own locks, in-flight lists emptied, event thread
// stopped, then the workers. The semaphores, DMA and board go last.
BVRESULT CYaroLumoDecControl::UnInitialize(IXmlEntry* entry)
{
    m_State = kStopping;
    {
        CMetaAutoMutex lock(m_pSplashMutex.get());
        ShowSplashScreen(false);
        m_bSplashShown = false;
    }
    {
        CMetaAutoMutex lock(m_pBannerMutex.get());
        FreeBanner();
    }
    ClearVideoInFlight();
    ClearAudioInFlight(0);
    ClearAudioInFlight(1);
    ClearAncInFlight();
    EventThreadStop();
    // A decoding thread that did not end in time when decoding stopped still
    // waits on its semaphore and takes packets from the allocators: it must
    // be gone before either is.
    m_bStopDecodingThreads = true;
    // Each worker is woken with the stop slot, waited on with no time limit, then destroyed.
    for (auto* thread : {&m_pDmaThread, &m_pDecoderThread}) {
        if (!*thread)
            continue;
        CMetaSemaphore* semaphore =
            thread == &m_pDmaThread ? m_pDmaSemaphore.get() : m_pDecoderSemaphore.get();
        if (semaphore)
            semaphore->release(kStopSlot);
        (*thread)->wait(BV_INFINITE);
        thread->reset();
    }
    if (m_hBoard) {
        ReleaseInterruptSemaphores();
        DmaDeinit();
    }
    BoardClose();
    TraceInfo(__func__, "UnInitialize");
    // The base gives the event sink back.
    return IBaseComponentImpl::UnInitialize(entry);
}

// The update steps run in order while each succeeds. The ULL slice counter is created once
// telemetry and ULL are both set, whatever the result.
BVRESULT CYaroLumoDecControl::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    BVRESULT result = IBaseComponentImpl::ApplyParameter(parameter, value);
    if (result == BV_OK)
        result = BaseParametersUpdate();
    if (result == BV_OK)
        result = VideoOutputUpdate(false);
    if (result == BV_OK)
        result = AudioOutputUpdate(false);
    if (m_pTraceChannel && !m_UllSliceCounter && m_Params.flag(kTelemetryUllSlice) &&
        m_Params.flag(kUltraLowLatency))
        CreateCounter(m_UllSliceCounter, "/ULL slice delay", -200, 4000);
    return result;
}

// For ULL both ports get a delay of target/90, so 900 ticks give 10. Under genlock they get mode 2
// with no delay. Without genlock the VCXO is set to 0x8000. The start itself runs under the
// control mutex.
BVRESULT CYaroLumoDecControl::OnStart()
{
    unsigned int const target = m_LatencyTarget;
    if (m_bUllApplied) {
        LL_DecoderUllMode(m_hBoard, 1);
        ML_FpgaVideoOut_SetDelay(m_hBoard, kPortHd, 1, target / 90);
        ML_FpgaVideoOut_SetDelay(m_hBoard, kPortSd, 1, target / 90);
        ML_FpgaFrameBuf_RestartAll(m_hBoard, 1);
        restartFrameGenerators(m_hBoard, 1);
    } else if (m_bGenlockApplied) {
        ML_FpgaVideoOut_SetDelay(m_hBoard, kPortHd, 2, 0);
        ML_FpgaVideoOut_SetDelay(m_hBoard, kPortSd, 2, 0);
        restartFrameGenerators(m_hBoard, 1);
    }
    if (!m_bGenlockApplied)
        ML_Board_SetVcxo(m_hBoard, 0, 0x8000, 1, 16);
    LL_SetLatency(m_hBoard, target);
    m_LatencyApplied = target;
    m_LastLatencyAdjust = 0;
    if (m_bLatencyTuning)
        TraceLine(2, __LINE__, __func__, "Real latency: %u ms", m_LatencyApplied / 90);
    BVRESULT result;
    {
        CMetaAutoMutex lock(m_pControlMutex.get());
        result = StartDecoding();
    }
    if (result == BV_OK)
        TraceInfo(__func__, "OnStart success");
    else
        TraceLine(4, __LINE__, __func__, "%s", "Problem with start decoder");
    return result;
}

// Each step runs only if the one before succeeded. Status values and the bitrate and frame-rate
// measurements are zeroed whatever happened, and the state ends in kStarted or kError.
BVRESULT CYaroLumoDecControl::StartDecoding()
{
    BVRESULT result = BaseParametersUpdate();
    // The output path is enabled even when the parameter update failed.
    ML_OutputPath_Enable(m_hBoard);
    if (result == BV_OK)
        result = DecodingThreadsStart();
    if (result == BV_OK) {
        LL_DecoderReset(m_hBoard);
        m_DecodedCount = 0;
        result = DecoderStart();
    }
    m_Params.set(kStBitrate, 0);
    m_Params.set(kStFrameRate, 0);
    m_Params.set(kStLatencyInfo, -1);
    // A new run measures its own stream from nothing.
    m_BitrateBytes = m_BitrateFirstBytes = 0;
    m_BitrateStartPts = m_BitrateMarkPts = 0;
    m_FrameRateIndex = 0;
    m_bFrameRateFromDriver = false;
    m_FrameCount = m_FrameFirstCount = m_FrameStartPts = m_FrameMarkPts = 0;
    m_InputWidth = m_InputHeight = m_InputChroma = m_InputLumaDepth = m_InputChromaDepth = 0;
    m_bInputInterlaced = false;
    SetState(result == BV_OK ? kStarted : kError);
    return result;
}

// After decoding stops, output timing returns to defaults and the splash is drawn on both ports in
// their applied formats.
BVRESULT CYaroLumoDecControl::OnStop()
{
    {
        CMetaAutoMutex lock(m_pControlMutex.get());
        StopDecoding();
    }
    restartFrameGenerators(m_hBoard, 0);
    ML_FpgaFrameBuf_RestartAll(m_hBoard, 0);
    ML_FpgaVideoOut_SetDelay(m_hBoard, kPortHd, 0, 0);
    ML_FpgaVideoOut_SetDelay(m_hBoard, kPortSd, 0, 0);
    LL_DecoderUllMode(m_hBoard, 0);
    {
        CMetaAutoMutex lock(m_pSplashMutex.get());
        DrawSplash(kPortHd, m_HdFormatApplied);
        DrawSplash(kPortSd, m_SdFormatApplied);
        ShowSplashScreen(true);
        m_bSplashShown = true;
    }
    SetErrorLed(false);
    TraceInfo(__func__, "OnStop");
    return BV_OK;
}

// Shared by stop and restart. Only stop reconfigures the frame buffers.
void CYaroLumoDecControl::StopDecoderSide(bool reconfigureFrameBuffers)
{
    m_State = kStopping;
    DecoderStop();
    DecodingThreadsStop();
    ResetAudioPaths();
    if (reconfigureFrameBuffers)
        FBreconfigure(false, true);
    ML_OutputPath_Disable(m_hBoard);
    ML_HevcDec_Enable(m_hBoard, 0);
    ML_H264Dec_Enable(m_hBoard, 0);
}

BVRESULT CYaroLumoDecControl::StopDecoding()
{
    StopDecoderSide(true);
    // The inserters first lose the sources that the stream fed, then get
    // what is applied again.
    unsigned int const timeCode = m_TimeCodeApplied == 1 || m_TimeCodeApplied == 2 ? m_TimeCodeApplied : 0;
    unsigned int const afd = m_AfdApplied == 1 ? 1 : 0;
    struct Modes
    {
        unsigned int timeCode, caption, afd;
    } const passes[] = {{timeCode, 0, afd}, {m_TimeCodeApplied, m_CaptionApplied, m_AfdApplied}};
    // When SD repeats HD, SD SDI is passed as off and the SD format as the HD one.
    bool const repeat = m_bSdRepeatsHdApplied;
    for (Modes const& modes : passes)
        AncillaryUpdate(true, modes.timeCode, modes.caption, modes.afd, m_VitcLineApplied,
                        m_CeaLineApplied, m_AfdLineApplied, m_AfdValueApplied, m_bHdSdiApplied,
                        repeat ? false : m_bSdSdiApplied, m_HdFormatApplied,
                        repeat ? m_HdFormatApplied : m_SdFormatApplied);
    m_DecodedCount = 0;
    m_bCorruptedPending = m_bCorruptedResumed = false;
    m_State = kStopped;
    return BV_OK;
}

// Ignores the results of its steps and always ends in kStarted.
BVRESULT CYaroLumoDecControl::RestartDecoding()
{
    StopDecoderSide(false);
    if (!m_bGenlockApplied)
        LL_SetVcxo(m_hBoard, 0, 0x8000, 1, 16);
    ML_OutputPath_Enable(m_hBoard);
    DecodingThreadsStart();
    LL_DecoderReset(m_hBoard);
    m_DecodedCount = 0;
    DecoderStart();
    m_State = kStarted;
    return BV_OK;
}

// The stop flag and the watchdog counters are cleared before any thread is created, so a new
// thread never sees the last run's values. A thread still present from an earlier run is not
// created again.
BVRESULT CYaroLumoDecControl::DecodingThreadsStart()
{
    TraceInfo(__func__, "Starting decoding threads ...");
    m_bStopDecodingThreads = false;
    // The watchdogs count this run's silence only.
    m_NoEventMs = 0;
    for (auto& timeouts : m_DmaTimeouts)
        timeouts = 0;
    m_VideoDmaStarted = m_VideoDmaFinished = 0;
    if (!m_pDecoderThread) {
        m_pDecoderThread = std::make_unique<CMetaThread>(&DecoderThreadEntry, nullptr, nullptr);
        m_pDecoderThread->begin(this);
    }
    if (!m_pDmaThread) {
        m_pDmaThread = std::make_unique<CMetaThread>(&DmaThreadEntry, nullptr, 20, nullptr);
        m_pDmaThread->begin(this);
    }
    TraceInfo(__func__, "Decoding threads were started successfully");
    return BV_OK;
}

// Each thread is woken with the stop slot and given 5 s. One that ends is destroyed, and one that
// does not stays in its pointer for UnInitialize. A DMA thread failure still lets the decoder
// thread be tried, while a decoder failure returns at once.
BVRESULT CYaroLumoDecControl::DecodingThreadsStop()
{
    TraceInfo(__func__, "Stopping decoding threads ...");
    m_bStopDecodingThreads = true;
    struct Worker
    {
        std::unique_ptr<CMetaThread>& thread;
        CMetaSemaphore* semaphore;
        char const* failure;
    } const workers[] = {
        {m_pDmaThread, m_pDmaSemaphore.get(), "Could not stop DMA control thread"},
        {m_pDecoderThread, m_pDecoderSemaphore.get(), "Could not stop decoder thread"},
    };
    BVRESULT result = BV_OK;
    for (Worker const& worker : workers) {
        if (!worker.thread)
            continue;
        if (worker.semaphore)
            worker.semaphore->release(kStopSlot);
        if (worker.thread->wait(kThreadStopWaitMs) == 0) {
            worker.thread.reset();
            continue;
        }
        TraceLine(4, __LINE__, __func__, "%s", worker.failure);
        result = BV_FAIL;
        if (&worker.thread == &m_pDecoderThread)
            return BV_FAIL;
    }
    if (result == BV_OK)
        TraceInfo(__func__, "Decoding threads were stopped successfully");
    return result;
}

BVRESULT CYaroLumoDecControl::EventThreadStart()
{
    m_bStopEventThread = false;
    // Starts a thread only if none exists.
    if (!m_pEventThread) {
        m_pEventThread = std::make_unique<CMetaThread>(&EventThreadEntry, nullptr, nullptr);
        m_pEventThread->begin(this);
    }
    return BV_OK;
}

void CYaroLumoDecControl::EventThreadStop()
{
    if (!m_pEventThread)
        return;
    m_bStopEventThread = true;
    if (m_pEventSemaphore)
        m_pEventSemaphore->release(kStopSlot);
    m_pEventThread->wait(BV_INFINITE);
    m_pEventThread.reset();
    // Cleared again so that a later EventThreadStart begins with the flag down.
    m_bStopEventThread = false;
}
