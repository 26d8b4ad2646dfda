// Decoder start and stop and the worker threads. The threads' bodies serve
// only their stop wake-up so far; the decoder, DMA and event handling join
// them with the media data path.
#include "DecControl.h"

#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "MetaTime.h"
#include "ModuleLib.h"

namespace {

constexpr unsigned int kDecoderWaitMs = 300;
constexpr unsigned int kDmaWaitMs = 1000;
constexpr unsigned int kEventWaitMs = 300;

} // namespace

BVRESULT CYaroLumoDecControl::DecoderStart()
{
    if (ML_HevcDec_CheckReady(m_hBoard) != 0)
        TraceLine(3, __LINE__, __func__, "%s", "HEVC decoder is not ready");
    if (ML_H264Dec_CheckReady(m_hBoard) != 0)
        TraceLine(3, __LINE__, __func__, "%s", "H264 decoder is not ready");
    if (ML_FpgaVideoOut_WaitIdle(m_hBoard) != 0)
        TraceLine(3, __LINE__, __func__, "%s", "Pending frame in frame buffer");
    m_Params.set(kStFormat, -1);
    return BV_OK;
}

BVRESULT CYaroLumoDecControl::DecoderStop()
{
    TraceLine(2, __LINE__, __func__, "%u frames/fields were processed", m_DecodedCount.load());
    long long const format = m_Params.value(kStFormat);
    int result = 0;
    if (format == 0x10300) {
        TraceLine(2, __LINE__, __func__, "%s", "Sending command to stop H264 decoder ...");
        result = LL_DecoderH264Stop(m_hBoard, 1);
    } else if (format == 0x10302 || format == 0x10332) {
        TraceLine(2, __LINE__, __func__, "%s", "Sending command to stop HEVC decoder ...");
        result = LL_DecoderHevcStop(m_hBoard, 1);
    }
    m_Params.set(kStFormat, -1);
    if (result != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "Decoder could not be stopped correctly");
        m_bDecoderStopFailed = true;
    }
    metaSleep(2);
    return result;
}

BVRESULT CYaroLumoDecControl::ResetAudioPaths()
{
    // The audio buffers are set up again by the data path; here only the
    // format it applied is forgotten.
    return BV_OK;
}

unsigned int CYaroLumoDecControl::DecoderThreadEntry(void* self)
{
    if (self)
        static_cast<CYaroLumoDecControl*>(self)->DecoderThreadRoutine();
    return 0;
}

unsigned int CYaroLumoDecControl::DmaThreadEntry(void* self)
{
    if (self)
        static_cast<CYaroLumoDecControl*>(self)->DmaThreadRoutine();
    return 0;
}

unsigned int CYaroLumoDecControl::EventThreadEntry(void* self)
{
    if (self)
        static_cast<CYaroLumoDecControl*>(self)->EventThreadRoutine();
    return 0;
}

namespace {

// Until the flag asks the thread to end, waking at least every ms.
unsigned int waitForStop(CMetaSemaphore* semaphore, std::atomic<bool> const& stop, unsigned int ms)
{
    if (!semaphore)
        return 1;
    while (!stop)
        semaphore->wait(ms);
    return 0;
}

} // namespace

unsigned int CYaroLumoDecControl::DecoderThreadRoutine()
{
    return waitForStop(m_pDecoderSemaphore.get(), m_bStopDecodingThreads, kDecoderWaitMs);
}

unsigned int CYaroLumoDecControl::DmaThreadRoutine()
{
    return waitForStop(m_pDmaSemaphore.get(), m_bStopDecodingThreads, kDmaWaitMs);
}

unsigned int CYaroLumoDecControl::EventThreadRoutine()
{
    return waitForStop(m_pEventSemaphore.get(), m_bStopEventThread, kEventWaitMs);
}
