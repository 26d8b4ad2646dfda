// Video outputs: formats, colour converters, frame buffers and scalers, the
// SDI, HDMI and composite outputs and the ancillary inserters.
#include "DecControl.h"

#include <ctime>

#include "MetaMutex.h"
#include "MetaTime.h"
#include "ModuleLib.h"

namespace {

// The port numbers also index the redraw array below.
constexpr unsigned int kPortHd = 1;
constexpr unsigned int kPortSd = 0;

bool sameSize(unsigned int a, unsigned int b)
{
    return ML_VideoFormat_GetWidth(a) == ML_VideoFormat_GetWidth(b) &&
           ML_VideoFormat_GetHeight(a) == ML_VideoFormat_GetHeight(b);
}

// A line parameter inside the format's allowed lines is kept, anything else
// (-1 compares as the largest unsigned number) becomes the standard line.
int lineWithin(long long line, ML_ANC_LINES const& lines, unsigned int standard)
{
    unsigned int const value = static_cast<unsigned int>(line);
    return value < lines.firstLine || value > lines.lastLine ? static_cast<int>(standard)
                                                             : static_cast<int>(line);
}

} // namespace

// Searches formats 2 to 18 for a match on width, height per field, scan type and duration per
// field. The numerator is doubled for interlaced formats, so a 30000/1001 interlaced rate gives
// 90000*1001/60000 = 1501. The second value is 0 for rate indices 3 and 6 and 1 otherwise.
CYaroLumoDecControl::OutputFormats CYaroLumoDecControl::OutputFormatsForInput(unsigned int width,
                                                                             unsigned int height,
                                                                             bool interlaced,
                                                                             uint32_t duration90)
{
    // The 720p and 1080 formats, a field's height and rate for interlaced ones.
    for (unsigned int format = 2; format <= 18; ++format) {
        bool const formatInterlaced = ML_VideoFormat_IsInterlaced(format) != 0;
        uint32_t const numerator = ML_VideoFormat_GetRateNumerator(format) * (formatInterlaced ? 2 : 1);
        uint32_t const denominator = ML_VideoFormat_GetRateDenominator(format);
        if (!numerator)
            continue;
        // The duration is accepted if it equals either the floating-point or the integer
        // computation.
        auto const exact = static_cast<uint32_t>(90000.0 * double(denominator) / double(numerator));
        uint32_t const integer = 90000u * denominator / numerator;
        uint32_t const formatHeight = ML_VideoFormat_GetHeight(format) / (formatInterlaced ? 2 : 1);
        if (ML_VideoFormat_GetWidth(format) == width && formatHeight == height && formatInterlaced == interlaced &&
            (duration90 == exact || duration90 == integer)) {
            unsigned int const rate = FrameRateIndexFromDuration(duration90);
            return {format, rate == 3 || rate == 6 ? 0u : 1u};
        }
    }
    if (interlaced && width == 720 && height == 240)
        return {1, 1};
    if (interlaced && width == 720 && height == 288)
        return {0, 0};
    // Any other size is chosen by frame rate alone; an unknown rate gives format 7.
    switch (FrameRateIndexFromDuration(duration90)) {
    case 3: return {2, 0};
    case 4: return {3, 1};
    case 5: return {4, 1};
    case 6: return {5, 0};
    case 7: return {6, 1};
    default: return {7, 1};
    }
}

BVRESULT CYaroLumoDecControl::VideoOutputUpdate(bool force, bool followInput)
{
    unsigned int const hdFormat = static_cast<unsigned int>(m_Params.value(kHdOutputMode));
    unsigned int const sdFormat = static_cast<unsigned int>(m_Params.value(kSdOutputMode));
    ML_ANC_LINES lines = {};
    // Fills in the HD format's allowed ancillary range and its standard lines.
    ML_VideoFormat_GetAncLines(hdFormat, &lines);
    int vitc = -1, cea = -1, afdLine = -1;
    // With standard lines the parameters show the format's lines, but the local lines stay -1.
    // Those -1 values are what get compared and passed to AncillaryUpdate.
    if (m_Params.flag(kStandardLines)) {
        m_Params.set(kVitcLine, lines.timecodeLine);
        m_Params.set(kCeaLine, lines.captionLine);
        m_Params.set(kAfdLine, lines.afdLine);
    } else {
        vitc = lineWithin(m_Params.value(kVitcLine), lines, lines.timecodeLine);
        cea = lineWithin(m_Params.value(kCeaLine), lines, lines.captionLine);
        afdLine = lineWithin(m_Params.value(kAfdLine), lines, lines.afdLine);
        m_Params.set(kVitcLine, vitc);
        m_Params.set(kCeaLine, cea);
        m_Params.set(kAfdLine, afdLine);
    }
    // Recorded here for FBreconfigure to apply.
    m_HdScalerApplied = static_cast<unsigned int>(m_Params.value(kHdScalerMode));
    m_SdScalerApplied = static_cast<unsigned int>(m_Params.value(kSdScalerMode));
    m_HdAspectApplied = static_cast<unsigned int>(m_Params.value(kHdAspect));
    m_SdAspectApplied = static_cast<unsigned int>(m_Params.value(kSdAspect));
    // The outputs are always driven as HDMI YUV.
    if (m_Params.value(kHdmiMode) != 1)
        m_Params.set(kHdmiMode, 1);

    bool const repeat = m_Params.flag(kSdRepeatsHd);
    bool hdChanged = false, sdChanged = false;
    bool hdSdi = false, sdSdi = false, hdmi = false, cvbs = false;
    bool redraw[2] = {false, false};
    unsigned int const state = m_State;
    // Formats and splash redraws are considered only while stopping, stopped, forced or following
    // the input. Otherwise only the output switches and the splash and banner texts are compared.
    if (state == kStopping || state == kStopped || force || followInput) {
        // A port redraws when forced, when no splash is drawn yet, or when the new format's size
        // differs from the applied one.
        redraw[kPortHd] = force || !SplashDrawn(kPortHd) || !sameSize(hdFormat, m_HdFormatApplied);
        redraw[kPortSd] = force || !SplashDrawn(kPortSd) || !sameSize(sdFormat, m_SdFormatApplied);
        // An HD change also reconfigures SD SDI when SD repeats HD, since that output then carries
        // the HD format.
        if (force || hdFormat != m_HdFormatApplied) {
            if (ML_FpgaColorConverter_Init(m_hBoard, kPortHd, hdFormat, 0, 1) != 0) {
                TraceLine(4, __LINE__, __func__, "%s", "Error: could not configure HD color converter");
                return BV_FAIL;
            }
            LL_SetFbFrameDuration(m_hBoard, ML_VideoFormat_GetFrameDuration(hdFormat));
            m_HdFormatApplied = hdFormat;
            hdChanged = true;
            sdSdi = repeat;
        }
        // An SD change reconfigures SD SDI only when SD is not repeating, and always reconfigures
        // composite.
        if (force || sdFormat != m_SdFormatApplied) {
            if (ML_FpgaColorConverter_Init(m_hBoard, kPortSd, sdFormat, 0, 1) != 0) {
                TraceLine(4, __LINE__, __func__, "%s", "Error: could not configure SD color converter");
                return BV_FAIL;
            }
            m_SdFormatApplied = sdFormat;
            sdChanged = true;
            sdSdi = !repeat;
            cvbs = true;
        }
        hdSdi = hdChanged;
        // Any change in the ancillary modes, value or lines reconfigures both SDI outputs, which
        // also triggers AncillaryUpdate.
        bool const ancChanged =
            m_Params.value(kTimeCode) != m_TimeCodeApplied || m_Params.value(kClosedCaption) != m_CaptionApplied ||
            m_Params.value(kAfd) != m_AfdApplied || m_Params.value(kAfdValue) != m_AfdValueApplied ||
            vitc != m_VitcLineApplied || cea != m_CeaLineApplied || afdLine != m_AfdLineApplied;
        if (ancChanged)
            hdSdi = sdSdi = true;
    }
    // Each row ties an on/off parameter to its applied flag and to the reconfigure flag raised
    // when it changes. A change of kSdRepeatsHd reconfigures SD SDI, because that output's source
    // changes.
    struct Switch
    {
        DecParam parameter;
        bool& applied;
        bool& reconfigure;
    } const switches[] = {
        {kSdRepeatsHd, m_bSdRepeatsHdApplied, sdSdi}, {kHdSdiOutput, m_bHdSdiApplied, hdSdi},
        {kSdSdiOutput, m_bSdSdiApplied, sdSdi},       {kHdmiOutput, m_bHdmiApplied, hdmi},
        {kCompositeOutput, m_bCvbsApplied, cvbs},
    };
    for (Switch const& output : switches) {
        bool const on = m_Params.flag(output.parameter);
        if (force || on != output.applied)
            output.reconfigure = true;
        output.applied = on;
    }
    // HDMI is also set again after an HD format change.
    hdmi = hdmi || hdChanged;

    {
        // The splash text and the drawing are handled under the splash mutex. New text that loads
        // successfully forces both ports to redraw.
        CMetaAutoMutex lock(m_pSplashMutex.get());
        CMetaString const splash = m_Params.text(kSplashScreen);
        if (!(splash == m_SplashText)) {
            m_SplashText = splash;
            if (SplashScreenUpdate(splash) == BV_OK)
                redraw[kPortHd] = redraw[kPortSd] = true;
        }
        for (unsigned int port : {kPortHd, kPortSd}) {
            if (!redraw[port])
                continue;
            // The frame buffer is stopped before it is rewritten; it is started again further
            // down.
            ML_FpgaFrameBuf_Start(m_hBoard, port, 0);
            DrawSplash(port, port == kPortHd ? m_HdFormatApplied : m_SdFormatApplied);
        }
    }
    {
        CMetaAutoMutex lock(m_pBannerMutex.get());
        CMetaString const banner = m_Params.text(kNoStreamBanner);
        if (!(banner == m_BannerText)) {
            m_BannerText = banner;
            // The banner result is ignored; a failure just leaves no banner.
            NoStreamBannerUpdate(banner);
        }
    }

    unsigned int const hd = m_HdFormatApplied, sd = m_SdFormatApplied;
    // For each SDI output the steps are: flush the converter, select the source, set the format,
    // and disable only if switched off. The first failure aborts the update.
    if (hdSdi && (ML_FpgaColorConverter_Flush(m_hBoard, kPortHd) != 0 ||
                  ML_SdiOut_SetSource(m_hBoard, kPortHd, 0) != 0 ||
                  ML_SdiOut_SetFormat(m_hBoard, kPortHd, hd) != 0 ||
                  (!m_bHdSdiApplied && ML_SdiOut_Disable(m_hBoard, kPortHd, 0) != 0))) {
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not configure SDI HD output");
        return BV_FAIL;
    }
    // When repeating, SD takes source 1 and the HD format.
    if (sdSdi && (ML_FpgaColorConverter_Flush(m_hBoard, kPortSd) != 0 ||
                  ML_SdiOut_SetSource(m_hBoard, kPortSd, repeat ? 1 : 0) != 0 ||
                  ML_SdiOut_SetFormat(m_hBoard, kPortSd, repeat ? hd : sd) != 0 ||
                  (!m_bSdSdiApplied && ML_SdiOut_Disable(m_hBoard, kPortSd, 0) != 0))) {
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not configure SDI SD output");
        return BV_FAIL;
    }
    // HDMI gets the HD format when on and is disabled otherwise.
    if (hdmi && (m_bHdmiApplied ? ML_HdmiOut_SetFormat(m_hBoard, 1, hd) : ML_HdmiOut_Disable(m_hBoard)) != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not configure HDMI output");
        return BV_FAIL;
    }
    if (cvbs && (m_bCvbsApplied ? ML_CvbsOut_SetFormat(m_hBoard, sd) != 0 ||
                                      ML_CvbsOut_SetPattern(m_hBoard, 0) != 0
                                : ML_CvbsOut_Disable(m_hBoard) != 0)) {
        TraceLine(4, __LINE__, __func__, "%s", "Error: could not configure CVBS output");
        return BV_FAIL;
    }
    // Frame-generator failures do not stop the update.
    if (hdChanged && ML_SdiOut_FrameGenDisable(m_hBoard, kPortHd) == 0 &&
        ML_SdiOut_FrameGenFormat(m_hBoard, kPortHd, hd) == 0)
        ML_SdiOut_FrameGenEnable(m_hBoard, kPortHd, 0);
    // Each frame generator is disabled, given the new format, then enabled. The chain stops at the
    // first failing call.
    if (sdChanged && ML_SdiOut_FrameGenDisable(m_hBoard, kPortSd) == 0 &&
        ML_SdiOut_FrameGenFormat(m_hBoard, kPortSd, sd) == 0)
        ML_SdiOut_FrameGenEnable(m_hBoard, kPortSd, 0);
    {
        CMetaAutoMutex lock(m_pSplashMutex.get());
        // After a format change, the frame buffers and scalers are rebuilt from the output
        // formats, and the drawn splashes are shown. Otherwise only ports that were redrawn and
        // hold a splash are restarted.
        if (hdChanged || sdChanged) {
            FBreconfigure(true, true);
            ShowSplashScreen(true);
            m_bSplashShown = true;
        } else {
            for (unsigned int port : {kPortHd, kPortSd})
                if (redraw[port] && SplashDrawn(port))
                    ML_FpgaFrameBuf_Start(m_hBoard, port, 1);
        }
    }
    // When repeating, SD SDI counts as off for insertion and takes the HD format.
    if (hdSdi || sdSdi)
        AncillaryUpdate(force, static_cast<unsigned int>(m_Params.value(kTimeCode)),
                        static_cast<unsigned int>(m_Params.value(kClosedCaption)),
                        static_cast<unsigned int>(m_Params.value(kAfd)), vitc, cea, afdLine,
                        static_cast<unsigned int>(m_Params.value(kAfdValue)), m_bHdSdiApplied,
                        repeat ? false : m_bSdSdiApplied, hd, repeat ? hd : sd);
    return BV_OK;
}

namespace {

// Mode 1 reads the monotonic clock's seconds as a time of day. Mode 2 uses local wall-clock time.
// Any other mode starts at 00:00:00.
ML_TIMECODE startTime(unsigned int mode)
{
    ML_TIMECODE time = {};
    if (mode == 1) {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        time.hours = static_cast<unsigned int>(now.tv_sec / 3600 % 24);
        time.minutes = static_cast<unsigned int>(now.tv_sec / 60 % 60);
        time.seconds = static_cast<unsigned int>(now.tv_sec % 60);
    } else if (mode == 2) {
        time_t const now = ::time(nullptr);
        tm local = {};
        localtime_r(&now, &local);
        time.hours = static_cast<unsigned int>(local.tm_hour);
        time.minutes = static_cast<unsigned int>(local.tm_min);
        time.seconds = static_cast<unsigned int>(local.tm_sec);
    }
    return time;
}

// Which inserter mode a source mode gives, and which ancillary pin it then
// takes data from: 'v' the video elementary stream, 'r' RDD 11.
struct SourceMode
{
    unsigned int inserter;
    char source;
};

SourceMode const kCaptionModes[] = {{0, 0}, {2, 'v'}, {2, 'r'}};
SourceMode const kTimeCodeModes[] = {{0, 0}, {1, 0}, {1, 0}, {2, 'v'}, {2, 'r'}};
SourceMode const kAfdModes[] = {{0, 0}, {1, 0}, {2, 'v'}, {2, 'r'}};

// An unknown mode inserts nothing and takes no data.
template <size_t N>
SourceMode sourceMode(SourceMode const (&modes)[N], unsigned int mode)
{
    return mode < N ? modes[mode] : SourceMode{0, 0};
}

} // namespace

BVRESULT CYaroLumoDecControl::AncillaryUpdate(bool force, unsigned int timeCode, unsigned int caption,
                                              unsigned int afd, int vitcLine, int ceaLine, int afdLine,
                                              unsigned int afdValue, bool hdSdiOn, bool sdSdiOn,
                                              unsigned int hdFormat, unsigned int sdFormat)
{
    // Any mode change closes both ancillary inputs; the loop below reopens those still in use.
    if (force || timeCode != m_TimeCodeApplied || caption != m_CaptionApplied || afd != m_AfdApplied) {
        m_bAncFromRdd11Disabled = true;
        m_bAncFromVideoEsDisabled = true;
    }
    auto captionOf = [](unsigned int mode) { return sourceMode(kCaptionModes, mode); };
    auto timeCodeOf = [](unsigned int mode) { return sourceMode(kTimeCodeModes, mode); };
    auto afdOf = [](unsigned int mode) { return sourceMode(kAfdModes, mode); };

    bool const captionNew = force || caption != m_CaptionApplied || ceaLine != m_CeaLineApplied;
    bool const timeCodeNew = force || timeCode != m_TimeCodeApplied || vitcLine != m_VitcLineApplied;
    bool const afdNew = force || afd != m_AfdApplied || afdLine != m_AfdLineApplied || afdValue != m_AfdValueApplied;
    unsigned int captionMode = 0, timeCodeMode = 0, afdMode = 0;
    // A mode with no inserter, including any value past the table's end, is stored as 0. Caption 2
    // is stored as 2; caption 7 is stored as 0.
    if (captionNew) {
        captionMode = captionOf(caption).inserter;
        m_CaptionApplied = captionMode ? caption : 0;
    }
    if (timeCodeNew) {
        timeCodeMode = timeCodeOf(timeCode).inserter;
        m_TimeCodeApplied = timeCodeMode ? timeCode : 0;
    }
    if (afdNew) {
        afdMode = afdOf(afd).inserter;
        m_AfdApplied = afdMode ? afd : 0;
    }
    // Each input opens again for every source that takes data from it, not
    // only for the one that changed: a caption stream must not go dark
    // because the time code was switched.
    SourceMode const inForce[] = {captionOf(m_CaptionApplied), timeCodeOf(m_TimeCodeApplied), afdOf(m_AfdApplied)};
    for (SourceMode const mode : inForce) {
        if (mode.source == 'v')
            m_bAncFromVideoEsDisabled = false;
        else if (mode.source == 'r')
            m_bAncFromRdd11Disabled = false;
    }
    m_VitcLineApplied = vitcLine;
    m_CeaLineApplied = ceaLine;
    m_AfdLineApplied = afdLine;
    m_AfdValueApplied = afdValue;

    // Built from the raw time-code mode, so only modes 1 and 2 carry a clock time.
    ML_TIMECODE const start = startTime(timeCode);
    // Only HD carries line numbers; SD always gets -1. An output that is switched off gets mode 0.
    struct Port
    {
        unsigned int port, format;
        bool on;
        int vitc, cea, afd;
    } const ports[] = {{kPortHd, hdFormat, hdSdiOn, vitcLine, ceaLine, afdLine},
                       {kPortSd, sdFormat, sdSdiOn, -1, -1, -1}};
    // Only settings that changed are sent. The configure results are not checked, and the function
    // always returns BV_OK.
    for (Port const& port : ports) {
        if (timeCodeNew)
            ML_SdiOut_TimecodeConfigure(m_hBoard, port.port, port.format, port.on ? timeCodeMode : 0,
                                        port.vitc, -1, &start);
        if (captionNew)
            ML_SdiOut_CaptionConfigure(m_hBoard, port.port, port.format, port.on ? captionMode : 0,
                                       port.cea, -1);
        if (afdNew)
            ML_SdiOut_AfdConfigure(m_hBoard, port.port, port.format, port.on ? afdMode : 0, port.afd,
                                   -1, afdValue);
    }
    return BV_OK;
}

BVRESULT CYaroLumoDecControl::FBreconfigure(bool withScaler, bool fromOutputFormats)
{
    unsigned int const hd = m_HdFormatApplied, sd = m_SdFormatApplied;
    struct Geometry
    {
        unsigned int width, height, interlaced;
    };
    auto of = [](unsigned int format) {
        return Geometry{ML_VideoFormat_GetWidth(format), ML_VideoFormat_GetHeight(format),
                        ML_VideoFormat_IsInterlaced(format)};
    };
    // The picture just decoded, which the status values show only after the
    // outputs were set up for it.
    Geometry const decoded = {m_InputWidth, m_InputHeight, m_bInputInterlaced ? 1u : 0u};
    // The scaler input is either the output formats, as VideoOutputUpdate requests, or the picture
    // just decoded.
    Geometry const inHd = fromOutputFormats ? of(hd) : decoded;
    Geometry const inSd = fromOutputFormats ? of(sd) : decoded;
    // The order is: stop all, trigger both ports, wait for idle (a timeout is only traced), pause,
    // freeze, then configure the scalers and frame buffers.
    ML_FpgaFrameBuf_StopAll(m_hBoard);
    ML_FpgaFrameBuf_Trigger(m_hBoard, kPortHd);
    ML_FpgaFrameBuf_Trigger(m_hBoard, kPortSd);
    if (ML_FpgaVideoOut_WaitIdle(m_hBoard) != 0)
        TraceLine(3, __LINE__, __func__, "%s", "Timeout while waiting for pending frame");
    metaSleep(2);
    ML_FpgaFrameBuf_FreezeAll(m_hBoard);
    if (withScaler) {
        ML_FpgaScaler_Configure(m_hBoard, kPortHd, hd, m_HdScalerApplied, m_HdAspectApplied,
                                inHd.width, inHd.height, inHd.interlaced);
        ML_FpgaScaler_Configure(m_hBoard, kPortSd, sd, m_SdScalerApplied, m_SdAspectApplied,
                                inSd.width, inSd.height, inSd.interlaced);
    }
    // Frame-buffer interlacing follows the input geometry chosen above.
    ML_FpgaFrameBuf_Configure(m_hBoard, kPortHd, hd, inHd.interlaced, 0);
    ML_FpgaFrameBuf_Configure(m_hBoard, kPortSd, sd, inSd.interlaced, 0);
    return BV_OK;
}
