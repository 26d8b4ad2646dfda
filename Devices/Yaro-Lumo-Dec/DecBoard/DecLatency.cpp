// Latency targets, ultra-low-latency mode, genlock, the bitstream dump, the
// real-latency measurement and the clock information for the clock-control
// peer.
#include "DecControl.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "MetaTime.h"
#include "ModuleLib.h"
#include "bv/EngineEvents.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bv/ITraceChannel.h"
#include "sysport/SysPort.h"

// Returns a target in 90 kHz ticks: the milliseconds plus a 5 ms margin in ULL, or 10 ms
// otherwise. Example: 200 ms without ULL gives 90*210 = 18900, and tuning lowers that to 900.
// Under tuning, any value of 18000 or less becomes 900.
unsigned int CYaroLumoDecControl::LatencyTarget(long long milliseconds, bool ull, bool tuning)
{
    unsigned int target = static_cast<unsigned int>(90 * (milliseconds + (ull ? 5 : 10)));
    if (!ull && tuning)
        target = target > 18000 ? target - 18000 : 900;
    return target;
}

// Accepts only a bare file name. Null, empty, anything with a slash, "." and ".." give an empty
// string, which callers treat as no dump. For example, "dump.bin" is placed in the dump folder and
// "../x" is refused.
std::string CYaroLumoDecControl::DumpPath(CMetaString const& name)
{
    char const* text = name.charArray();
    if (!text || !*text || std::strchr(text, '/') || std::strcmp(text, ".") == 0 ||
        std::strcmp(text, "..") == 0)
        return std::string();
    return sp_path(kDumpFolder) + "/" + text;
}

// Creates the folder with mode 0750 if missing. Succeeds only when lstat sees a real directory,
// not a link, owned by the effective user with no group or other write bit.
bool CYaroLumoDecControl::DumpFolderReady()
{
    // The folder lies in a shared one: a folder someone else made there, or
    // a link, could lead the dump to another file.
    std::string const folder = sp_path(kDumpFolder);
    if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST)
        return false;
    struct stat info = {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Switching on saves the applied scaler, caption, genlock and drop-corrupted settings in
// m_UllSaved and sets the parameters to 0. Switching off writes the saved values back, so on and
// off calls must alternate.
void CYaroLumoDecControl::SwitchUltraLowLatency(bool on)
{
    if (on) {
        m_UllSaved = {m_HdScalerApplied, m_SdScalerApplied, m_CaptionApplied, m_Params.value(kGenlock),
                      m_Params.value(kDropCorrupted)};
        // While SD SDI is in use, ULL makes SD repeat HD.
        if (m_bSdSdiApplied)
            m_Params.set(kSdRepeatsHd, 1);
        for (DecParam cleared : {kHdScalerMode, kSdScalerMode, kClosedCaption, kGenlock, kDropCorrupted})
            m_Params.set(cleared, 0);
    } else {
        m_Params.set(kHdScalerMode, m_UllSaved.hdScaler);
        m_Params.set(kSdScalerMode, m_UllSaved.sdScaler);
        m_Params.set(kClosedCaption, m_UllSaved.caption);
        m_Params.set(kGenlock, m_UllSaved.genlock);
        m_Params.set(kDropCorrupted, m_UllSaved.dropCorrupted);
    }
    m_bUllApplied = on;
}

// Acts only when the wanted state differs from the applied one. ULL keeps genlock off even when it
// is asked for. Each change posts a genlock notification and sets kStGenlockState to 0 or 3.
void CYaroLumoDecControl::ApplyGenlock()
{
    bool const wanted = m_Params.flag(kGenlock);
    if (wanted == m_bGenlockApplied)
        return;
    if (m_bUllApplied || !wanted) {
        m_bGenlockApplied = false;
        ML_Genlock_Disable(m_hBoard);
        m_Params.set(kStGenlockState, 0);
    } else {
        m_bGenlockApplied = true;
        ML_Genlock_Enable(m_hBoard);
        m_Params.set(kStGenlockState, 3);
    }
    PostNotification(BV_EVENT_NOTIFICATION, BV_NOTIFY_GENLOCK);
}

BVRESULT CYaroLumoDecControl::BaseParametersUpdate()
{
    // The base target uses the ULL state from before the switch below.
    unsigned int target = LatencyTarget(m_Params.value(kLatencyMs), m_bUllApplied, false);
    bool const ull = m_Params.flag(kUltraLowLatency);
    if (ull != m_bUllApplied)
        SwitchUltraLowLatency(ull);
    m_b422Applied = m_Params.flag(kDecoding422);
    ApplyGenlock();
    bool const tuning = m_Params.flag(kLatencyTuning);
    bool const tuningChanged = tuning != m_bLatencyTuning;
    m_bLatencyTuning = tuning;
    // The tuning reduction uses the ULL state as it is after the switch, as in LatencyTarget.
    if (!m_bUllApplied && tuning)
        target = target > 18000 ? target - 18000 : 900;
    // The board gets a new latency only when the target or the tuning flag changed. Each send
    // clears m_LastLatencyAdjust.
    if (target != m_LatencyTarget || tuningChanged) {
        m_LatencyTarget = target;
        LL_SetLatency(m_hBoard, target);
        m_LatencyApplied = target;
        m_LastLatencyAdjust = 0;
        if (tuning)
            TraceLine(2, __LINE__, __func__, "Real latency: %u ms", target / 90);
    }
    // The name comes from a project file or a remote write: only a file of
    // the dump folder may be appended to.
    std::string const path = DumpPath(m_Params.text(kDumpFileName));
    // Dumping needs the flag, a valid name and a folder that passes DumpFolderReady. Otherwise the
    // board is told to stop, with an empty path.
    bool dump = m_Params.flag(kDumpVideo) && !path.empty();
    if (m_Params.flag(kDumpVideo) && path.empty())
        TraceLine(3, __LINE__, __func__, "%s", "Dump file name must name a file of the dump folder");
    if (dump && !DumpFolderReady()) {
        TraceLine(3, __LINE__, __func__, "%s", "Dump folder is not a private folder of ours");
        dump = false;
    }
    // Runs on every update, so clearing kDumpVideo stops a dump that is running.
    LL_DumpVideoStream(m_hBoard, dump ? 1 : 0, dump ? path.c_str() : "");
    return BV_OK;
}

void CYaroLumoDecControl::PostNotification(unsigned int id, unsigned int code)
{
    if (m_pEventSink)
        RaiseEvent(id, code);
}

namespace {

// Only these four format identifiers count as video for the latency and clock logic.
bool isVideo(unsigned int format)
{
    return format == 0x10300 || format == 0x10302 || format == 0x10330 || format == 0x10332;
}
bool isAudio(unsigned int format)
{
    static unsigned int const kAudio[] = {0x20000, 0x20200, 0x20201, 0x20600, 0x20601, 0x20602};
    for (unsigned int audio : kAudio)
        if (audio == format)
            return true;
    return false;
}

constexpr long long kFillLimit = 54000000;  // 600 s in 90 kHz ticks

// Reads the 32-bit word at a byte offset in the driver statistics. memcpy means alignment does not
// matter.
unsigned int word(_HEVC_DECDRV_STATISTISC const& statistics, unsigned int offset)
{
    unsigned int value = 0;
    std::memcpy(&value, reinterpret_cast<unsigned char const*>(&statistics) + offset, sizeof(value));
    return value;
}

} // namespace

// Computes how far ahead the current picture is relative to the board's latency and sends it as
// clock info. A video packet with the last DTS is a further slice of the same picture and returns
// early. Returns BV_FAIL if the STC or driver statistics cannot be read, or before anything is
// decoded.
BVRESULT CYaroLumoDecControl::CalcRealLatency(unsigned int formatId, unsigned int pts, unsigned int dts,
                                              bool* restart)
{
    (void)pts;
    unsigned int stc = 0;
    if (ML_Board_GetStc(m_hBoard, &stc) != 0)
        return BV_FAIL;
    bool const video = isVideo(formatId);
    bool const audio = isAudio(formatId);
    bool const mayClock = (video && !m_Params.flag(kClockIgnoreVideo)) ||
                          (audio && !m_Params.flag(kClockIgnoreAudio) && !m_bUllApplied);
    bool newPicture = false;
    if (video) {
        if (dts == m_LastVideoTs) {
            if (m_Params.flag(kTelemetryUllSlice) && m_bUllApplied && m_pTraceChannel && m_UllSliceCounter)
                m_pTraceChannel->AddSample(m_UllSliceCounter, static_cast<long long>(stc - m_LastVideoStc));
            return BV_OK;
        }
        newPicture = true;
        m_LastVideoTs = dts;
        m_LastVideoStc = stc;
        // The ring keeps the last 128 new pictures, and its index wraps from 127 back to 0.
        m_TsStcRing[m_TsStcRingPos] = {dts, stc};
        m_TsStcRingPos = (m_TsStcRingPos + 1) % 128;
    }
    _HEVC_DECDRV_STATISTISC statistics = {};
    if (m_DecodedCount == 0 || LL_GetDrvStatistics(m_hBoard, &statistics) != 0)
        return BV_FAIL;
    unsigned int const fbLatency = word(statistics, 8);
    unsigned int const firstPts = word(statistics, 16);
    if (firstPts != m_InitialPts) {
        TraceLine(2, __LINE__, __func__, "New initial PTS: %u (old one: %u)", firstPts, m_InitialPts);
        m_InitialPts = firstPts;
        bool found = false;
        // In ULL the ring is not searched, and the driver's STC is used.
        for (unsigned int i = 0; i < 128 && !m_bUllApplied && !found; ++i) {
            if (m_TsStcRing[i].ts == firstPts) {
                m_InitialStc = m_TsStcRing[i].stc;
                found = true;
            }
        }
        if (found) {
            TraceLine(2, __LINE__, __func__, "New initial STC: %u (from cache)", m_InitialStc);
        } else {
            // Used when the first PTS is older than anything the ring still holds.
            m_InitialStc = word(statistics, 20);
            TraceLine(2, __LINE__, __func__, "New initial STC: %u (from driver)", m_InitialStc);
        }
        m_LatencyJitterCount = 0;
        TraceLine(2, __LINE__, __func__, "New FB latency: %d ms", static_cast<int>(fbLatency / 90));
    }
    if (m_bLatencyTuning && fbLatency != m_LatencyApplied) {
        m_LatencyApplied = fbLatency;
        TraceLine(2, __LINE__, __func__, "Real latency: %u ms", fbLatency / 90);
    }
    int fill;
    bool send = mayClock;
    // In ULL the fill comes from frame-buffer status. Being more than 900 ticks (10 ms) away from
    // fbLatency suppresses the send and counts jitter. More than 60 such pictures in a row set
    // *restart.
    if (newPicture && m_bUllApplied) {
        ML_FRAMEBUF_STATUS status = {};
        ML_FpgaFrameBuf_GetStatus(m_hBoard, 1, &status);
        unsigned int const current = status.words[1];
        fill = static_cast<int>(current);
        long long const off = static_cast<long long>(current) - static_cast<long long>(fbLatency);
        if (off >= -900 && off <= 900) {
            m_LatencyJitterCount = 0;
        } else {
            ++m_LatencyJitterCount;
            TraceLine(3, __LINE__, __func__, "Last frame latency: %d ms (jitter > %d ms)",
                      static_cast<int>(current / 90), 10);
            send = false;
            if (m_LatencyJitterCount > 60) {
                m_LatencyJitterCount = 0;
                if (restart)
                    *restart = true;
            }
        }
    } else {
        // Example: dts 1000, stc 900, fbLatency 2000, initial PTS 500 and initial STC 400 give
        // 100+2000-100 = 2000. That is exactly at target, so the telemetry deviation is 0.
        fill = static_cast<int>((dts - stc) + fbLatency - (m_InitialPts - m_InitialStc));
    }
    if (m_pTraceChannel && newPicture) {
        if (m_Params.flag(kTelemetryLatency) && m_LatencyCounter)
            m_pTraceChannel->AddSample(m_LatencyCounter, static_cast<long long>(fill) - fbLatency);
        if (m_Params.flag(kTelemetryUllSlice) && m_bUllApplied && m_UllSliceCounter)
            m_pTraceChannel->AddSample(m_UllSliceCounter, 0);
    }
    if (m_pTraceChannel && audio && m_Params.flag(kTelemetryAvDiff) && m_AvDiffCounter)
        m_pTraceChannel->AddSample(m_AvDiffCounter, static_cast<int>(dts - m_LastVideoTs));
    if (!send)
        return BV_OK;
    // Clamps to ±600 s, then *100/9 converts 90 kHz ticks to microseconds, so 900 ticks become
    // 10000 µs.
    long long clamped = fill;
    if (clamped > kFillLimit)
        clamped = kFillLimit;
    if (clamped < -kFillLimit)
        clamped = -kFillLimit;
    return SendClockInfo(clamped * 100 / 9, static_cast<unsigned long long>(fbLatency) * 100 / 9);
}

// Packs the current and target values with a timestamp into a packet from the peer's allocator and
// delivers it on pin 30. Returns BV_NOTFOUND when the allocator has no packets. Returns BV_OK when
// the packet is too small, after dropping the sample.
BVRESULT CYaroLumoDecControl::SendClockInfo(long long currentUs, unsigned long long targetUs)
{
    if (!m_pClockAllocator)
        return BV_FAIL;
    int count = 0;
    m_pClockAllocator->getCount(&count);
    if (count <= 0)
        return BV_NOTFOUND;
    IStreamPacket* packet = nullptr;
    if (m_pClockAllocator->getFreePacket(&packet) != BV_OK || !packet)
        return BV_FAIL;
    unsigned char* data = nullptr;
    unsigned int size = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    if (!data || size < sizeof(ClockInfo)) {
        TraceLine(3, __LINE__, __func__,
                  "Failed to send a correction sample for clock (buf.ptr: 0x%08x; buf.size: %d; req.size: %d)",
                  static_cast<unsigned int>(reinterpret_cast<uintptr_t>(data)), static_cast<int>(size),
                  static_cast<int>(sizeof(ClockInfo)));
        packet->Release();
        return BV_OK;
    }
    ClockInfo const info = {currentUs, targetUs, metaTimeMicroseconds() * 10};
    std::memcpy(data, &info, sizeof(info));
    packet->putFormatID(FID_CLOCK_INFO);
    packet->putActualDataLength(sizeof(info));
    packet->putOriginalStreamId(30);
    Deliver(30, packet);
    // The local reference is dropped once Deliver has returned.
    packet->Release();
    return BV_OK;
}

// AddRef comes before Release, so passing the allocator already held keeps it alive. Passing null
// clears it.
void CYaroLumoDecControl::SetClockAllocator(IStreamPacketAllocator* allocator)
{
    if (allocator)
        allocator->AddRef();
    if (m_pClockAllocator)
        m_pClockAllocator->Release();
    m_pClockAllocator = allocator;
}

// Only pin 130 is handled. The clock allocator takes its own reference, and the one from
// QueryPeerAllocator is dropped.
BVRESULT CYaroLumoDecControl::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (pin != 130 || !peer)
        return BV_OK;
    IStreamPacketAllocator* allocator = nullptr;
    if (QueryPeerAllocator(peer, peerPin, &allocator) == BV_OK && allocator) {
        m_bClockAllocatorHeld = true;
        SetClockAllocator(allocator);
        allocator->Release();
    }
    return BV_OK;
}

// The peer's allocator is queried only to confirm a peer is there before the clock allocator is
// dropped.
BVRESULT CYaroLumoDecControl::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (pin != 130 || !peer)
        return BV_OK;
    IStreamPacketAllocator* allocator = nullptr;
    if (QueryPeerAllocator(peer, peerPin, &allocator) == BV_OK && allocator) {
        SetClockAllocator(nullptr);
        m_bClockAllocatorHeld = false;
        allocator->Release();
    }
    return BV_OK;
}

// Sets the VCXO to 0x10000 minus the first 32-bit word, so a correction of 0x8000 gives 0x8000.
// Skipped under genlock or when fewer than 4 bytes are present.
void CYaroLumoDecControl::ApplyClockCorrection(IStreamPacket* packet)
{
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    if (m_bGenlockApplied || !data || length < 4)
        return;
    unsigned int correction = 0;
    std::memcpy(&correction, data, sizeof(correction));
    ML_Board_SetVcxo(m_hBoard, 0, 0x10000 - correction, 1, 16);
}

// Returns 1 instead of BV_OK when the stored bitrate changed, so callers can tell a change from no
// change.
BVRESULT CYaroLumoDecControl::SetBitrateInfo(unsigned int bitrate)
{
    if (m_Params.value(kStBitrate) == bitrate)
        return BV_OK;
    m_Params.set(kStBitrate, bitrate);
    return 1;
}
