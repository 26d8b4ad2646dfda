// Decoder start and stop, the codec check of the video pins, and the
// decoder and event threads with their watchdog and restarts.
#include "DecControl.h"

#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "MetaTime.h"
#include "LowLevelLib.h"
#include "MetaMutex.h"
#include "ModuleLib.h"
#include "bv/EngineEvents.h"
#include "yarolumo_ioctl.h"

namespace {

// Timeout of each decoder semaphore wait. SilenceCheck adds this same amount to m_NoEventMs for
// each wait that ends in a slot the thread does not list, so the no-event counter grows in 300 ms
// steps.
constexpr unsigned int kDecoderWaitMs = 300;
// Port numbers passed to ShowNoStreamBanner. The same values, 1 for HD and 0 for SD, are used for
// the frame buffer, color converter and output calls below.
constexpr unsigned int kBannerPortHd = 1, kBannerPortSd = 0;
constexpr unsigned int kEventWaitMs = 300;
// The event thread treats this slot only as a restart request. It carries the restart out on its
// next wait that returns a slot it does not list.
constexpr unsigned int kRestartSlot = 11;
// Both thread loops do nothing for this slot apart from their usual per-wait work.
constexpr unsigned int kStopSlot = 24;
// These values are stored in kStFormat to record which decoder CodecCheck started; -1 there means
// none is running.
constexpr unsigned int kFormatH264 = 0x10300, kFormatHevc = 0x10302, kFormatHevcUll = 0x10332;

// Exactly two values count as H264. Every other value, including the HEVC constants and unknown
// ones, takes the HEVC paths in CodecCheck.
bool isH264Format(unsigned int format)
{
    return format == 0x10300 || format == 0x10330;
}

} // namespace

// Only traces warnings from the readiness checks and never fails. Clearing kStFormat to -1 makes
// the next CodecCheck start whichever decoder the incoming format needs.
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
    // The stop command follows the decoder recorded in kStFormat. With -1 neither stop is sent and
    // result stays 0.
    long long const format = m_Params.value(kStFormat);
    int result = 0;
    if (format == 0x10300) {
        TraceLine(2, __LINE__, __func__, "%s", "Sending command to stop H264 decoder ...");
        result = LL_DecoderH264Stop(m_hBoard, 1);
    } else if (format == 0x10302 || format == 0x10332) {
        TraceLine(2, __LINE__, __func__, "%s", "Sending command to stop HEVC decoder ...");
        result = LL_DecoderHevcStop(m_hBoard, 1);
    }
    // kStFormat is cleared even when the stop failed, so the next CodecCheck starts a decoder
    // afresh.
    m_Params.set(kStFormat, -1);
    if (result != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "Decoder could not be stopped correctly");
        // CarryOutRestart reads this flag to escalate to a full-restart notification instead of
        // starting again. OnPictureEvent clears it once pictures arrive.
        m_bDecoderStopFailed = true;
    }
    metaSleep(2);
    // The driver's int result is returned as the BVRESULT, so any nonzero driver code passes
    // through unchanged.
    return result;
}

// Static thread entry points that take the instance as void*. A null pointer ends the thread at
// once, and every entry returns 0 whatever its routine returns.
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

// Returns true when the running decoder can take the format, starting one first if none runs.
// Returns false when a switch between H264 and HEVC forced a stop and start. Example: kStFormat
// holds kFormatHevc and format is 0x10300, so the HEVC-to-H264 message is chosen and decoding
// restarts under the control mutex.
bool CYaroLumoDecControl::CodecCheck(unsigned int format)
{
    long long const current = m_Params.value(kStFormat);
    bool const h264 = isH264Format(format);
    if (current == -1) {
        if (h264) {
            TraceLine(2, __LINE__, __func__, "%s", "Sending command to start H264 decoder ...");
            m_Params.set(kStFormat, kFormatH264);
            ML_H264Dec_Enable(m_hBoard, 1);
            // The H264 path does not set m_State here. The decoder thread sets kDecoding when slot
            // 16 arrives, whereas the HEVC path sets it right away.
            UploadFirmware();
            LL_DecoderH264Start(m_hBoard);
            ML_FpgaVideoOut_SetMode(m_hBoard, 1);
        } else {
            TraceLine(2, __LINE__, __func__, "%s", "Sending command to start HEVC decoder ...");
            // The ULL variant is recorded when m_bUllApplied is set. It still belongs to the HEVC
            // family for DecoderStop and for the switch messages below.
            m_Params.set(kStFormat, m_bUllApplied ? kFormatHevcUll : kFormatHevc);
            ML_HevcDec_Enable(m_hBoard, 1);
            LL_DecoderHevcStart(m_hBoard);
            m_State = kDecoding;
            ML_FpgaVideoOut_SetMode(m_hBoard, 0);
        }
        return true;
    }
    char const* switching = nullptr;
    // Only a change of family restarts. For example, kFormatHevcUll current and an HEVC format
    // incoming leaves switching null and returns true.
    if (h264 && current == kFormatHevcUll)
        switching = "Restarting decoder to switch from HEVC-ULL to H264 ...";
    else if (h264 && current == kFormatHevc)
        switching = "Restarting decoder to switch from HEVC to H264 ...";
    else if (!h264 && current == kFormatH264)
        switching = "Restarting decoder to switch from H264 to HEVC ...";
    if (!switching)
        return true;
    TraceLine(3, __LINE__, __func__, "%s", switching);
    // The control mutex serializes this restart with CarryOutRestart and Relock. A stopped control
    // is left stopped.
    CMetaAutoMutex lock(m_pControlMutex.get());
    if (m_State != kStopped) {
        StopDecoding();
        StartDecoding();
    }
    return false;
}

// Microcode is uploaded only when the H264 state reads 1, and the upload succeeds only if the
// state then reads 2. Any other first reading returns BV_OK without uploading.
BVRESULT CYaroLumoDecControl::UploadFirmware()
{
    unsigned int state = 0;
    if (ML_H264Dec_GetState(m_hBoard, &state) != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not get the state of H264 decoder");
        return BV_FAIL;
    }
    if (state != 1)
        return BV_OK;
    if (ML_H264Dec_UploadMicrocode(m_hBoard) != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not initialize H264 decoder");
        return BV_FAIL;
    }
    if (ML_H264Dec_GetState(m_hBoard, &state) != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not get the state of H264 decoder");
        return BV_FAIL;
    }
    if (state == 2)
        return BV_OK;
    TraceLine(4, __LINE__, __func__, "%s", "Error: H264 decoder is not ready");
    return BV_FAIL;
}

// Keeps the member flag and the driver setting in step. OnPictureEvent returns early and
// DecoderWatchdog ignores silence while the flag is set.
void CYaroLumoDecControl::SetDiscardVideo(bool on)
{
    m_bDiscardVideo = on;
    LL_DiscardVideo(m_hBoard, on ? 1 : 0);
}

// An event is raised only when a sink is set, and it carries this control's name.
void CYaroLumoDecControl::PostInfoChangedEvent(unsigned int id)
{
    if (m_pEventSink)
        RaiseEvent(id, m_Name.charArray());
}

// Maps a frame duration in 90 kHz ticks to a 1-based index into kRates, or 0 when nothing matches.
// A duration matches when it equals the integer quotient or the truncated floating-point quotient.
// Examples: 3003 gives 4 (30000/1001), 3600 gives 3 (25), and 24000/1001 yields 3753 and index 1.
unsigned int CYaroLumoDecControl::FrameRateIndexFromDuration(uint32_t duration90)
{
    struct Rate
    {
        uint64_t numerator, denominator;
    };
    static Rate const kRates[] = {{24000, 1001}, {24, 1}, {25, 1},    {30000, 1001},
                                  {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    for (unsigned int i = 0; i < 8; ++i) {
        uint64_t const exact = 90000 * kRates[i].denominator / kRates[i].numerator;
        auto const rounded = static_cast<uint64_t>(90000.0 * double(kRates[i].denominator) /
                                                   double(kRates[i].numerator));
        if (duration90 == exact || duration90 == rounded)
            return i + 1;
    }
    return 0;
}

// statistics is only checked for null. The published values come from the members that
// OnFormatEvent decoded.
bool CYaroLumoDecControl::PublishStreamInfo(_HEVC_DECDRV_STATISTISC const* statistics)
{
    if (!statistics)
        return false;
    m_Params.set(kStWidth, m_InputWidth);
    m_Params.set(kStHeight, m_InputHeight);
    m_Params.set(kStScanType, m_bInputInterlaced ? 1 : 0);
    m_Params.set(kStChroma, m_InputChroma);
    m_Params.set(kStLumaDepth, m_InputLumaDepth);
    m_Params.set(kStChromaDepth, m_InputChromaDepth);
    return true;
}

// Returns the statistics word at byte 32, the same word the rate fallback stores as its start PTS.
// Returns 0 while video is discarded, and the thread loop treats 0 as no PTS.
uint32_t CYaroLumoDecControl::OnPictureEvent()
{
    if (m_bDiscardVideo)
        return 0;
    _HEVC_DECDRV_STATISTISC statistics{};
    LL_GetDrvStatistics(m_hBoard, &statistics);
    // A picture proves the decoder is alive, so both the watchdog counter and the no-stream timer
    // restart.
    m_NoEventMs = 0;
    m_NoStreamSince = 0;
    bool changed = false;
    if (m_State == kError)
        m_State = kDecoding;
    if (m_bNoStreamShown) {
        m_bNoStreamShown = false;
        TraceLine(2, __LINE__, __func__, "%s", "NO STREAM banner is hidden");
    }
    if (m_Params.value(kStError))
        SetErrorLed(false);
    if (m_Params.value(kStNoStream)) {
        SetDecodeLed(true, true);
        changed = true;
    }
    if (m_bHevcErrorRestart.exchange(false))
        TraceLine(2, __LINE__, __func__, "%s", "Decoder is alive after HEVC_ERROR");
    if (m_bDecoderStopFailed) {
        m_bDecoderStopFailed = false;
        TraceLine(2, __LINE__, __func__, "%s", "Decoder is alive after incorrect stop");
    }
    uint32_t const duration = statistics.words[28 / 4];
    unsigned int const index = FrameRateIndexFromDuration(duration);
    // A nonzero matching duration is published when it differs from the stored index or when the
    // rate was last measured from PTS. For example, duration 3600 while index 3 is already from
    // the driver changes nothing.
    if (duration && index && (index != m_FrameRateIndex || !m_bFrameRateFromDriver)) {
        m_FrameRateIndex = index;
        m_bFrameRateFromDriver = true;
        m_Params.set(kStFrameRate, index);
        changed = true;
    } else if (!duration && m_bFrameRateFromDriver) {
        m_FrameRateIndex = 0;
        m_bFrameRateFromDriver = false;
        m_FrameCount = m_FrameFirstCount = 0;
        m_FrameStartPts = m_FrameMarkPts = statistics.words[32 / 4];
    }
    // UpdateLatencyInfo is evaluated first, so it runs even when changed is already true.
    if (UpdateLatencyInfo() || changed)
        PostInfoChangedEvent(BV_EVENT_INFO_CHANGED);
    ML_FRAMEBUF_STATUS status{};
    if (ML_FpgaFrameBuf_GetStatus(m_hBoard, 1, &status) == 0)
        m_Params.set(kStFbSlotsInUse, status.words[2]);
    // DecoderWatchdog treats silence as a decoder fault only after this count is nonzero.
    ++m_DecodedCount;
    return statistics.words[32 / 4];
}

uint32_t CYaroLumoDecControl::OnFormatEvent(bool h264)
{
    TraceLine(2, __LINE__, __func__, "%s", "Event HEVC_CHANGE_RES / H264_CHANGE_RES was received");
    _HEVC_DECDRV_STATISTISC statistics{};
    LL_GetDrvStatistics(m_hBoard, &statistics);
    m_NoEventMs = 0;
    uint32_t const* words = statistics.words;
    // Width and height are 14-bit fields in the low and high halves of one word. For example,
    // 0x04380780 gives width 1920 and height 1080.
    m_InputWidth = words[56 / 4] & 0x3FFF;
    m_InputHeight = (words[56 / 4] >> 16) & 0x3FFF;
    uint32_t const chroma = words[60 / 4];
    // Chroma is taken from the first set bit among bits 0, 8 and 16, giving 1, 2 or 3. Any other
    // reading yields 0 and is rejected below. The value 3 is the case traced as 4:2:2.
    m_InputChroma = (chroma & 1) ? 1 : (chroma & 0x100) ? 2 : (chroma & 0x10000) ? 3 : 0;
    m_InputLumaDepth = words[64 / 4] & 0xF;
    m_InputChromaDepth = (words[64 / 4] >> 8) & 0xF;
    m_bInputInterlaced = (words[68 / 4] & 0x100) != 0;
    bool const bt601 = words[12 / 4] != 0;
    // The height threshold is 288 lines for interlaced input and 576 otherwise. For example,
    // 1920x1080 progressive is HD, while 720x576 is not because the width must exceed 720.
    bool const hd = m_InputWidth > 720 && m_InputHeight > (m_bInputInterlaced ? 288u : 576u);
    TraceLine(2, __LINE__, __func__, "New input video format: width=%u, height=%u, %s, %s", m_InputWidth,
              m_InputHeight, m_bInputInterlaced ? "interlaced" : "progressive", bt601 ? "BT.601" : "BT.709");
    // Every return path below calls this, including the two rejections.
    auto acknowledge = [&] {
        if (h264)
            ML_H264Dec_SetConfig(m_hBoard, 4);
        else
            ML_HevcDec_SetByteFlag(m_hBoard, 3);
    };
    // Rejected formats leave the frame buffer, LEDs and discard state as they were.
    if (!m_InputWidth || !m_InputHeight || !m_InputChroma) {
        TraceLine(3, __LINE__, __func__, "%s", "Could not configure frame buffer (wrong parameters from registers)");
        acknowledge();
        return words[32 / 4];
    }
    // 4:2:2 input without 4:2:2 support discards video until a later accepted format event clears
    // the discard.
    if (m_InputChroma == 3 && !m_b422Applied) {
        TraceLine(2, __LINE__, __func__, "%s", "Decoder doesn't support 4:2:2 video decoding");
        if (!m_bDiscardVideo)
            SetDiscardVideo(true);
        acknowledge();
        return words[32 / 4];
    }
    if (m_bUllApplied) {
        // Without a frame buffer to absorb a rate difference, the outputs
        // take the input's format.
        OutputFormats const formats =
            OutputFormatsForInput(m_InputWidth, m_InputHeight, m_bInputInterlaced, words[28 / 4]);
        m_Params.set(kHdOutputMode, formats.hd);
        m_Params.set(kSdOutputMode, formats.sd);
        VideoOutputUpdate(false, true);
    }
    // The frame buffer is rebuilt first. The HD and SD color converters are then set for BT.601 or
    // BT.709 from the word at byte 12.
    FBreconfigure(true, false);
    ML_FpgaColorConverter_Init(m_hBoard, 1, m_HdFormatApplied, bt601 ? 1 : 0, 1);
    ML_FpgaColorConverter_Init(m_hBoard, 0, m_SdFormatApplied, bt601 ? 1 : 0, 1);
    // Discarding is lifted only after reconfiguration, so no picture reaches the old buffer
    // layout.
    if (m_bDiscardVideo)
        SetDiscardVideo(false);
    acknowledge();
    if (m_State == kError)
        m_State = kDecoding;
    if (m_bNoStreamShown) {
        m_bNoStreamShown = false;
        TraceLine(2, __LINE__, __func__, "%s", "NO STREAM banner is hidden");
    }
    SetErrorLed(false);
    SetDecodeLed(true, true);
    SetHdLed(hd);
    PublishStreamInfo(&statistics);
    // Unlike OnPictureEvent, an unmatched duration here keeps the previous rate index.
    unsigned int const index = FrameRateIndexFromDuration(words[28 / 4]);
    if (index) {
        m_FrameRateIndex = index;
        m_bFrameRateFromDriver = true;
        m_Params.set(kStFrameRate, index);
    }
    PostInfoChangedEvent(BV_EVENT_INFO_CHANGED);
    if (!m_bDiscardVideo)
        ++m_DecodedCount;
    return words[32 / 4];
}

namespace {

// Only single state values have names, and any combination reads UNKNOWN.
char const* hevcStateName(unsigned int state)
{
    switch (state) {
    case 0: return "STOP";
    case 1: return "PARSE";
    case 2: return "VALID";
    case 4: return "ERROR";
    case 8: return "FINISH";
    default: return "UNKNOWN";
    }
}

// The parser field is read as one-hot. 0 is Idle, 1<<k maps to kNames[k+1], so 64 gives "Error",
// and several set bits give "Unknown".
char const* hevcParserName(unsigned int parser)
{
    static char const* const kNames[] = {"Idle", "Search NAL unit", "Decode VPS", "Decode SPS",
                                         "Decode PPS", "Decode SEI", "Decode Slice", "Error"};
    if (parser == 0)
        return kNames[0];
    for (unsigned int bit = 0; bit < 7; ++bit)
        if (parser == 1u << bit)
            return kNames[bit + 1];
    return "Unknown";
}

} // namespace

// Register 4 holds the error bit at bit 8, the state in bits 16-20 and the parser in bits 24-30.
// text must take %s, %u, %s in that order.
CYaroLumoDecControl::HevcStatus CYaroLumoDecControl::TraceHevcStatus(char const* text)
{
    unsigned int reg = 0;
    ML_HevcDec_ReadRegister(m_hBoard, 4, &reg);
    HevcStatus const status = {(reg >> 8) & 1, (reg >> 16) & 0x1F, (reg >> 24) & 0x7F};
    TraceLine(2, __LINE__, __func__, text, hevcStateName(status.state), status.error,
              hevcParserName(status.parser));
    return status;
}

// Called by the decoder thread once m_NoEventMs exceeds 2000. It traces decoder and frame buffer
// status on each call and returns whether a restart is needed.
bool CYaroLumoDecControl::DecoderWatchdog()
{
    // m_LatencyApplied is in 90 kHz ticks. Silence is due after 2000 ms plus the larger of latency
    // and 300 ms. For example, 90000 ticks gives 1000 ms, so due needs more than 3000 ms; no
    // latency needs more than 2300 ms.
    unsigned int const latencyMs = m_LatencyApplied / 90;
    bool const due = m_NoEventMs > 2000 + (latencyMs > 300 ? latencyMs : 300);
    // due is computed before this reset, so this call can still restart. The excuse is withheld
    // while an HEVC_ERROR restart is still awaiting a picture.
    if ((m_DmaTimeouts[0] || m_bCorruptedPending || m_bCorruptedResumed) && !m_bHevcErrorRestart) {
        // Silence from a stalled DMA or dropped corrupted data is no fault
        // of the decoder.
        m_bCorruptedResumed = false;
        m_NoEventMs = 0;
    }
    long long const format = m_Params.value(kStFormat);
    bool const h264 = format == kFormatH264;
    char const* name = h264 ? "H264" : "HEVC";
    unsigned int const decoded = m_DecodedCount;
    TraceLine(2, __LINE__, __func__, "No events from %s decoder. %u frames/fields were processed", name, decoded);
    bool restart = false;
    // Silence counts only after at least one picture and while video is not discarded.
    bool const silent = decoded != 0 && !m_bDiscardVideo && due;
    if (!h264) {
        HevcStatus const status = TraceHevcStatus("No events from HEVC decoder. State: %s, error bit: %u, parser: %s");
        // HEVC restarts on the error bit, state 4 (ERROR), parser 64 (Error) or due silence.
        if (status.error || status.state == 4 || status.parser == 64 || silent) {
            TraceLine(4, __LINE__, __func__, "%s", "No events from HEVC decoder. Internal decoder error. Restart decoder");
            restart = true;
        }
    } else {
        TraceLine(2, __LINE__, __func__, "%s", "No events from H264 decoder");
        if (silent) {
            TraceLine(4, __LINE__, __func__, "%s", "No events from H264 decoder. Internal decoder error. Restart decoder");
            restart = true;
        }
    }
    struct Port
    {
        unsigned int port;
        char const* text;
    } const ports[] = {
        {1, "No events from %s decoder. HD frame buffer: reader %s busy, writer %s busy, frames in buffer: %u"},
        {0, "No events from %s decoder. SD frame buffer: reader %s busy, writer %s busy, frames in buffer: %u"}};
    // For each port, HD first and then SD, status bit 0 reports the reader busy, bit 1 the writer
    // busy, and word 2 the frames held.
    for (Port const& port : ports) {
        ML_FRAMEBUF_STATUS status{};
        ML_FpgaFrameBuf_GetStatus(m_hBoard, port.port, &status);
        TraceLine(2, __LINE__, __func__, port.text, name, (status.words[0] & 1) ? "is" : "isn't",
                  (status.words[0] & 2) ? "is" : "isn't", status.words[2]);
    }
    // 0 is the stuck reading of both frame buffers.
    if (ML_FpgaFrameBuf_CheckLocked(m_hBoard) == 0) {
        TraceLine(4, __LINE__, __func__, "No events from %s decoder. Frame buffer is stuck. Restart decoder", name);
        restart = true;
    }
    return restart;
}

// Starts with video discarded until a format event arrives. The loop ends only through
// m_bStopDecodingThreads, and it then clears the slot count, LEDs and banner state and discards
// video again.
unsigned int CYaroLumoDecControl::DecoderThreadRoutine()
{
    if (!m_pDecoderSemaphore)
        return 1;
    m_bNoStreamShown = false;
    SetDecodeLed(true, false);
    SetHdLed(false);
    SetDiscardVideo(true);
    bool restartRequested = false;
    for (;;) {
        int const slot = m_pDecoderSemaphore->wait(kDecoderWaitMs);
        if (m_bStopDecodingThreads) {
            m_Params.set(kStFbSlotsInUse, 0);
            m_bNoStreamShown = false;
            SetDecodeLed(false, false);
            SetHdLed(false);
            SetDiscardVideo(true);
            return 0;
        }
        uint32_t picturePts = 0;
        switch (slot) {
        // The HEVC decoder is restarted in place unless a full restart was already requested.
        // m_bHevcErrorRestart keeps DecoderWatchdog from excusing silence until the next picture.
        case 11:
            TraceLine(4, __LINE__, __func__, "%s", "Event HEVC_ERROR was received. Restart HEVC decoder");
            if (!restartRequested) {
                SetState(kError);
                m_bHevcErrorRestart = true;
                LL_DecoderHevcStop(m_hBoard, 0);
                LL_DecoderHevcStart(m_hBoard);
                m_NoEventMs = 0;
                m_DmaTimeouts[0] = 0;
            }
            break;
        case 15:
            TraceLine(3, __LINE__, __func__, "%s", "Unexpected event H264_IRQ was received");
            break;
        case 16: {
            unsigned int revision = 0;
            ML_H264Dec_GetRevision(m_hBoard, &revision);
            TraceLine(2, __LINE__, __func__, "H264 decoder version: %u.%u", revision >> 16, revision & 0xFFFF);
            m_State = kDecoding;
            break;
        }
        // Picture and format events each come on two slots. Slot 19 is the format event handled as
        // H264.
        case 13:
        case 18:
            picturePts = OnPictureEvent();
            break;
        case 14:
        case 19:
            picturePts = OnFormatEvent(slot == 19);
            break;
        // These slots are passed over without being counted as silence.
        case 10:
        case 12:
        case 17:
        case kStopSlot:
            break;
        default:
            if (!restartRequested)
                SilenceCheck();
            break;
        }
        // The request is latched. After it, the thread stops running the watchdog, SilenceCheck
        // and HEVC error restarts, because the event thread performs the restart, which is why its
        // semaphore must exist.
        if (!restartRequested && m_NoEventMs > 2000 && DecoderWatchdog() && m_pEventSemaphore) {
            m_NoEventMs = 0;
            RequestRestart();
            restartRequested = true;
        }
        AncillaryTimeout();
        // The rate is measured from PTS only while the driver reports no duration.
        if (picturePts != 0 && !m_bFrameRateFromDriver)
            UpdateFrameRate(picturePts);
    }
}

// Silence is counted toward the watchdog only while a decoder is started. The banner appears after
// more than 2000 ms of unbroken silence; the first call only starts the timer.
void CYaroLumoDecControl::SilenceCheck()
{
    if (m_Params.value(kStFormat) != -1)
        m_NoEventMs += kDecoderWaitMs;
    // The banner is not shown again while it is up and the no-stream parameter is set.
    if (m_Params.value(kStNoStream) && m_bNoStreamShown)
        return;
    unsigned int const now = metaTime();
    if (m_NoStreamSince == 0) {
        m_NoStreamSince = now;
        return;
    }
    auto const silence = static_cast<int>(metaTimeDiff(m_NoStreamSince, now));
    // A nonpositive difference restarts the timer instead of being taken as silence.
    if (silence <= 0)
        m_NoStreamSince = now;
    if (silence <= 2000)
        return;
    ShowBannerInCurrentSlots();
    TraceLine(2, __LINE__, __func__, "%s", "NO STREAM banner is shown");
    SetDecodeLed(true, false);
    PostInfoChangedEvent(BV_EVENT_INFO_CHANGED);
}

// The banner goes into the slots the outputs show now, both fields' slots
// when a port is interlaced; with no picture in the HD slots yet the splash
// screen stands in.
void CYaroLumoDecControl::ShowBannerInCurrentSlots()
{
    _FB_CURRENT_SLOTS slots = {};
    LL_GetFbCurrentSlots(m_hBoard, &slots);
    auto const hdMode = static_cast<unsigned int>(m_Params.value(kHdOutputMode));
    auto const sdMode = static_cast<unsigned int>(m_Params.value(kSdOutputMode));
    // A port is treated as interlaced when its two field slots differ.
    bool const hdInterlaced = slots.hd[0] != slots.hd[1];
    bool const sdInterlaced = slots.sd[0] != slots.sd[1];
    CMetaAutoMutex splash(m_pSplashMutex.get());
    CMetaAutoMutex banner(m_pBannerMutex.get());
    ShowNoStreamBanner(kBannerPortHd, hdMode, slots.hd[0], hdInterlaced);
    ShowNoStreamBanner(kBannerPortSd, sdMode, slots.sd[0], sdInterlaced);
    if (hdInterlaced)
        ShowNoStreamBanner(kBannerPortHd, hdMode, slots.hd[1], true);
    if (sdInterlaced)
        ShowNoStreamBanner(kBannerPortSd, sdMode, slots.sd[1], true);
    if (slots.hd[0] > 15 && !m_bSplashShown)
        ShowSplashScreen(true);
    m_bNoStreamShown = true;
}

// Clears the ancillary flag when the last recorded ancillary time is more than 2000 ms old. A time
// of 0 means none is recorded. The event is posted after the mutex is released.
void CYaroLumoDecControl::AncillaryTimeout()
{
    bool announce = false;
    {
        CMetaAutoMutex hold(m_pAncMutex.get());
        unsigned int const last = m_LastAncTime;
        if (m_Params.value(kStAncillary) == 1 && last && metaTimeDiff(last, metaTime()) > 2000) {
            m_Params.set(kStAncillary, 0);
            m_LastAncTime = 0;
            announce = true;
        }
    }
    if (announce)
        PostInfoChangedEvent(BV_EVENT_INFO_CHANGED);
}

// Nothing is done unless genlock is applied. The notification is posted even when the status read
// fails, and status 4 triggers Relock.
void CYaroLumoDecControl::OnGenlockEvent()
{
    TraceLine(2, __LINE__, __func__, "%s", "Event ENUM_SEM_GENLOCK was received");
    if (!m_bGenlockApplied)
        return;
    ML_GENLOCK_STATUS status{};
    if (ML_Genlock_GetStatus(m_hBoard, &status) == 0) {
        unsigned int const state = status.words[0];
        if (state == 2) {
            m_Params.set(kStGenlockState, 2);
        } else if (state == 1 || state == 3) {
            m_Params.set(kStGenlockState, 3);
        } else if (state == 4) {
            Relock();
            m_Params.set(kStGenlockState, 3);
        }
    }
    PostNotification(BV_EVENT_NOTIFICATION, BV_NOTIFY_GENLOCK);
}

// The reference came back with another phase: the outputs are timed anew
// from it, with the video held back while the frame generators restart.
void CYaroLumoDecControl::Relock()
{
    // Genlock is re-enabled even while stopped, but the outputs are touched only when decoding
    // runs.
    ML_Genlock_Disable(m_hBoard);
    ML_Genlock_Enable(m_hBoard);
    CMetaAutoMutex lock(m_pControlMutex.get());
    if (m_State == kStopped)
        return;
    // Only a discard set here is lifted afterwards, so a discard that another path set stays in
    // place.
    bool const heldHere = !m_bDiscardVideo;
    if (heldHere)
        SetDiscardVideo(true);
    // Every frame generator is disabled before the delays are set, and all are re-enabled
    // afterwards, HD first each time.
    for (unsigned int port : {1u, 0u})
        ML_SdiOut_FrameGenDisable(m_hBoard, port);
    for (unsigned int port : {1u, 0u})
        ML_FpgaVideoOut_SetDelay(m_hBoard, port, 2, 0);
    for (unsigned int port : {1u, 0u})
        ML_SdiOut_FrameGenEnable(m_hBoard, port, 1);
    VideoOutputUpdate(false, true);
    FBreconfigure(false, false);
    if (heldHere)
        SetDiscardVideo(false);
}

// A failed stop leaves decoding stopped and asks for a full restart instead of starting again.
void CYaroLumoDecControl::CarryOutRestart()
{
    CMetaAutoMutex lock(m_pControlMutex.get());
    if (m_State == kStopped)
        return;
    StopDecoding();
    if (m_bDecoderStopFailed) {
        TraceLine(4, __LINE__, __func__, "%s", "Critical error, full restart is needed");
        PostNotification(BV_EVENT_NOTIFICATION, BV_NOTIFY_FULL_RESTART);
        return;
    }
    StartDecoding();
}

// A restart request is deferred to the next wait that returns an unlisted slot. Each such slot
// also clears any pending request.
unsigned int CYaroLumoDecControl::EventThreadRoutine()
{
    if (!m_pEventSemaphore)
        return 1;
    bool restartPending = false;
    for (;;) {
        int const slot = m_pEventSemaphore->wait(kEventWaitMs);
        if (m_bStopEventThread)
            return 0;
        switch (slot) {
        case kRestartSlot:
            restartPending = true;
            // continue skips the default branch, so the pending request survives until an unlisted
            // slot arrives.
            continue;
        case 21:
            OnGenlockEvent();
            continue;
        case 22:
            TraceLine(2, __LINE__, __func__, "%s", "Event ENUM_SEM_HDMI_PLUG was received");
            continue;
        case 23:
            TraceLine(3, __LINE__, __func__, "%s", "Event ENUM_SEM_OVERHEATING was received");
            SetErrorLedBlinking(true);
            PostNotification(BV_EVENT_NOTIFICATION, BV_NOTIFY_OVERHEATING);
            continue;
        case kStopSlot:
            continue;
        default:
            if (restartPending)
                CarryOutRestart();
            restartPending = false;
        }
    }
}
