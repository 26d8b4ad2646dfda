// Measurements taken from the decoded stream's clock: the end-to-end latency
// from the wall-clock time code it carries, with the end-to-end tuning step,
// and the frame rate measured from picture time stamps when the driver
// gives no frame duration.
#include "DecControl.h"

#include <sys/time.h>
#include <ctime>

#include "LowLevelLib.h"
#include "MLVideoFormat.h"
#include "MetaTime.h"
#include "ModuleLib.h"
#include "bv/EngineEvents.h"
#include "yarolumo_ioctl.h"

namespace {

// Limits of the applied latency in ticks of 90 per millisecond, as the trace below divides by 90:
// 180900 is 2010 ms and 900 is 10 ms.
constexpr unsigned int kMaxLatencyTicks = 180900;
constexpr unsigned int kMinLatencyTicks = 900;

} // namespace

// Converts the time code's frame number into milliseconds within the second, using a per-index
// frame duration. Index 3 with frame 10 gives 400. Indices 6 to 8 double the low six bits and add
// bit 7. An unknown index gives -1, which LatencyFromTimecode treats as no measurement.
int CYaroLumoDecControl::TimecodeFrameMs(unsigned int rateIndex, uint8_t frames)
{
    int const f = frames & 0x3F;
    int const f2 = 2 * f + ((frames >> 7) & 1);
    switch (rateIndex) {
    case 1: return f * 1001 / 24;
    case 2: return f * 125 / 3;
    case 3: return f * 40;
    case 4: return f * 1001 / 30;
    case 5: return f * 100 / 3;
    case 6: return f2 * 20;
    case 7: return f2 * 1001 / 60;
    case 8: return f2 * 100 / 6;
    default: return -1;
    }
}

int CYaroLumoDecControl::LatencyFromTimecode(_STREAM_TIMECODE const& timecode, int frameMs,
                                             unsigned int stcNow, tm const& now, long nowUs)
{
    if (frameMs < 0)
        return -1;
    // Stream time within the second: the frame's offset plus the STC ticks elapsed since the time
    // code was captured, at 90 per millisecond.
    int const streamMs = frameMs + static_cast<int>((stcNow - timecode.stc) / 90);
    int tcSeconds = timecode.seconds, tcMinutes = timecode.minutes;
    // Borrows like a subtraction by hand. Now 12:30:05.100 against time code 12:30:04 with
    // streamMs 900: ms = 100 - 900 = -800 becomes 200 and the code's seconds become 5. Seconds are
    // then 0 and minutes 0, so the latency is 200 ms.
    int ms = static_cast<int>(nowUs / 1000) - streamMs;
    if (ms < 0) {
        ms += 1000;
        ++tcSeconds;
    }
    int seconds = now.tm_sec - tcSeconds;
    if (seconds < 0) {
        seconds += 60;
        ++tcMinutes;
    }
    int minutes = now.tm_min - tcMinutes;
    if (minutes < 0)
        minutes += 60;
    // A gap of more than 9 seconds is reported as -1.
    if (seconds + 60 * minutes > 9)
        return -1;
    return ms + 1000 * (seconds + 60 * minutes);
}

int CYaroLumoDecControl::MeasureLatency()
{
    _STREAM_TIMECODE timecode{};
    if (LL_GetStreamTimecode(m_hBoard, &timecode) != 0 || timecode.hours >= 24 ||
        timecode.minutes >= 60 || timecode.seconds >= 60)
        return -1;
    // The rate index comes from the kStFrameRate status, which UpdateFrameRate sets.
    int const frameMs = TimecodeFrameMs(static_cast<unsigned int>(m_Params.value(kStFrameRate)), timecode.frames);
    timeval wall{};
    tm local{};
    unsigned int stc = 0;
    if (gettimeofday(&wall, nullptr) != 0 || !localtime_r(&wall.tv_sec, &local) ||
        ML_Board_GetStc(m_hBoard, &stc) != 0)
        return -1;
    return LatencyFromTimecode(timecode, frameMs, stc, local, static_cast<long>(wall.tv_usec));
}

void CYaroLumoDecControl::TuneLatency(int measured)
{
    long long requested = m_Params.value(kLatencyMs);
    unsigned int const now = metaTime();
    unsigned int const last = m_LastLatencyAdjust;
    // On the first call, or when the difference is not positive, only the time is recorded. Within
    // 1000 metaTime units of the last adjustment, requested becomes measured, so no step is taken.
    if (last == 0 || static_cast<int>(metaTimeDiff(last, now)) <= 0)
        m_LastLatencyAdjust = now;
    else if (metaTimeDiff(last, now) < 1000)
        requested = measured;
    // A zero frame duration for the applied HD format leaves nothing to size a step with.
    unsigned int const d = ML_VideoFormat_GetFrameDuration(m_HdFormatApplied);
    if (d == 0)
        return;
    unsigned int const before = m_LatencyApplied;
    unsigned int applied = before;
    // Moves by at most one frame duration per call, and only when the gap is at least one frame in
    // ticks. With d = 3600, requested 100 and measured 50 give 4500/3600 = 1, a step up. Measured
    // 80 gives 1800/3600 = 0, no step. Results are clamped to the limits above.
    if (requested > measured && 90 * (requested - measured) / d >= 1)
        applied = applied + d > kMaxLatencyTicks ? kMaxLatencyTicks : applied + d;
    else if (requested < measured && 90 * (measured - requested) / d >= 1)
        applied = applied > d && applied - d > kMinLatencyTicks ? applied - d : kMinLatencyTicks;
    if (applied == before)
        return;
    m_LatencyApplied = applied;
    m_LastLatencyAdjust = now;
    TraceLine(2, __LINE__, __func__, "Latency was adjusted: %u ms -> %u ms", before / 90, applied / 90);
    LL_SetLatency(m_hBoard, applied);
}

bool CYaroLumoDecControl::UpdateLatencyInfo()
{
    int const measured = MeasureLatency();
    // Tuning needs a valid measurement, ULL not applied and tuning switched on.
    if (measured >= 0 && !m_bUllApplied && m_bLatencyTuning)
        TuneLatency(measured);
    // Returns true only when the stored value changes; a failed measurement is stored as -1.
    if (m_Params.value(kStLatencyInfo) == measured)
        return false;
    m_Params.set(kStLatencyInfo, measured);
    return true;
}

void CYaroLumoDecControl::UpdateFrameRate(uint32_t pts90)
{
    // A zero start or a time stamp going backwards restarts the count from this picture.
    if (m_FrameStartPts == 0 || m_FrameStartPts > pts90) {
        m_FrameStartPts = m_FrameMarkPts = pts90;
        m_FrameCount = m_FrameFirstCount = 0;
        m_FrameRateIndex = 0;
        return;
    }
    uint32_t delta = pts90 - m_FrameStartPts;
    ++m_FrameCount;
    // While the mark still equals the start, m_FrameFirstCount counts the frames before the mark.
    // The mark is set once the span passes 90000.
    if (m_FrameMarkPts == m_FrameStartPts) {
        ++m_FrameFirstCount;
        if (delta > 90000)
            m_FrameMarkPts = pts90;
    } else if (delta > 180000) {
        // Past 180000 the window slides: the start moves to the mark, and both counts become the
        // frames counted since it. The mark now equals the start again, so a new mark is taken
        // later.
        m_FrameStartPts = m_FrameMarkPts;
        m_FrameCount = m_FrameFirstCount = m_FrameCount - m_FrameFirstCount;
        // The rate is of the frames now counted, over the time they span.
        delta = pts90 - m_FrameStartPts;
    }
    if (m_FrameCount == 0 || delta == 0)
        return;
    // Average ticks per frame over the window. Index 0 or an unchanged index posts no event.
    unsigned int const index = FrameRateIndexFromDuration(delta / m_FrameCount);
    if (index == 0 || index == m_FrameRateIndex)
        return;
    m_FrameRateIndex = index;
    m_Params.set(kStFrameRate, index);
    PostInfoChangedEvent(BV_EVENT_INFO_CHANGED);
}
