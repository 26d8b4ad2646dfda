/*
 * Implements the outputs of the transport-stream demultiplexer. Each output keeps working copies
 * of its "Control Mode", "Stream Format", "Stream Type" and "PID" parameters, and binds a packet
 * allocator that is either its own pool or a peer's. The demux library asks the output for a free
 * buffer through ProvideBuffer and hands it back filled through DeliverUnit, which stamps
 * timestamps, flags and the format before passing the packet to the owner. Video, audio and
 * supplementary outputs differ only in their format list and in the format block their packets
 * carry. The two free lookup functions translate between the library's format codes and media
 * format identifiers.
 */
#include "DemuxerStream.h"

#include <cstring>

#include "StreamPacket.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "mp2dmuxBase.h"

namespace {

// Index: the library's format code. SVC and MVC have no identifier of
// their own.
std::uint32_t const kFormatIds[] = {
    FID_MPEG1_VIDEO,   // MPEG-1 video
    FID_MPEG2_VIDEO,   // MPEG-2 video
    FID_H264,          // H.264
    FID_NONE,          // H.264 SVC
    FID_NONE,          // H.264 MVC
    FID_HEVC,          // HEVC
    FID_MPEG_AUDIO_L1, // MPEG-1 audio
    FID_MPEG_AUDIO_L2, // MPEG-2 audio
    FID_AAC_ADTS,      // AAC ADTS
    FID_AAC_LOAS,      // AAC LOAS/LATM
    FID_AC3,           // AC-3
    FID_AC3,           // E-AC-3
    FID_DTS,           // DTS
    FID_SMPTE_302M,    // SMPTE 302M
    FID_PCM,           // PCM
    FID_LPCM,          // HDMV LPCM
    FID_RDD11,         // RDD 11
    FID_KLV,           // KLV
    FID_KLV_SYNC,      // synchronous KLV
};
// The table holds 19 entries, so the valid codes are 0 to 18.
constexpr std::int32_t kFormatCodes = sizeof kFormatIds / sizeof kFormatIds[0];

constexpr long long kNoTime = -1;  // all ones
// Clock rate stamped on every delivered packet alongside its PTS and DTS.
constexpr long long kClockRate = 27000000;

// Each list starts with the -1 "Unknown" item, which the constructor selects as both current value
// and default.
CDemuxerStream::FormatItem const kVideoFormats[] = {
    {-1, "Unknown"},
    {static_cast<int>(FID_MPEG1_VIDEO), "MPEG-1 Video"},
    {static_cast<int>(FID_MPEG2_VIDEO), "MPEG-2 Video"},
    {static_cast<int>(FID_H264), "H.264/AVC Video"},
    {static_cast<int>(FID_HEVC), "H.265/HEVC Video"},
};
CDemuxerStream::FormatItem const kAudioFormats[] = {
    {-1, "Unknown"},
    {static_cast<int>(FID_PCM), "PCM Audio"},
    {static_cast<int>(FID_MPEG_AUDIO_L1), "MPEG Audio Layer1"},
    {static_cast<int>(FID_MPEG_AUDIO_L2), "MPEG Audio Layer2"},
    {static_cast<int>(FID_AAC_ADTS), "AAC Audio (ADTS)"},
    {static_cast<int>(FID_AAC_LOAS), "AAC Audio (LOAS)"},
    {static_cast<int>(FID_AC3), "AC3 Audio"},
    {static_cast<int>(FID_DTS), "DTS Audio"},
    {static_cast<int>(FID_SMPTE_302M), "SMPTE302 Audio"},
    {static_cast<int>(FID_LPCM), "AVCHD LPCM Audio"},
};
CDemuxerStream::FormatItem const kSupplFormats[] = {
    {-1, "Unknown"},
    {static_cast<int>(FID_RDD11), "RDD11"},
    {static_cast<int>(FID_KLV), "KLV"},
    {static_cast<int>(FID_KLV_SYNC), "KLV (Sync.)"},
};

// Deduces the array length at compile time, so each constructor's item count always matches its
// table.
template <std::size_t N>
constexpr unsigned int countOf(CDemuxerStream::FormatItem const (&)[N])
{
    return N;
}

// Copies the record's raw bytes; the block is exactly sizeof the record.
template <class Record>
std::vector<std::uint8_t> bytesOf(Record const& record)
{
    std::vector<std::uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Builds one 64-bit value from two halves: high 1, low 2 gives 0x100000002 (4294967298).
long long joined(std::uint32_t low, std::uint32_t high)
{
    return static_cast<long long>(static_cast<std::uint64_t>(high) << 32 | low);
}

} // namespace

// Codes outside 0 to 18 give FID_NONE, as do codes 3 and 4, which have no identifier.
std::uint32_t LookupFormatId(std::int32_t code)
{
    return code >= 0 && code < kFormatCodes ? kFormatIds[code] : FID_NONE;
}

// The first matching code wins, so FID_AC3 gives 10 and never 11. FID_NONE gives -1 even though
// the table contains it.
std::int32_t LookupFormatCode(std::uint32_t formatId)
{
    for (std::int32_t code = 0; code < kFormatCodes; ++code)
        if (kFormatIds[code] == formatId && formatId != FID_NONE)
            return code;
    return -1;
}

// Ranges: three control modes with Auto as the default, stream type 0 to 255 and PID 0 to 8191.
// Stream Format gets formatCount items, which the loop below fills in.
CDemuxerStream::CDemuxerStream(mp2dmuxBase& owner, char const* name, int pin,
                               FormatItem const* formats, unsigned int formatCount)
    : CIOObjectBase(nullptr, 0, 1, nullptr),
      m_Owner(owner),
      m_Pin(pin),
      m_ControlModeParameter(nullptr, "Control Mode", 0, 0, 3, kControlAuto, "Auto Format",
                             kControlManual, "Manual Format", kControlDisabled, "Disabled"),
      m_StreamFormatParameter(0ul, nullptr, "Stream Format", -1, -1, formatCount),
      m_StreamTypeParameter(nullptr, "Stream Type", 0, 0, 0, 255, 1),
      m_PidParameter(nullptr, "PID", 0, 0, 0, 8191, 1)
{
    m_Name = name;
    for (unsigned int i = 0; i < formatCount; ++i)
        m_StreamFormatParameter.setItem(i, 1, formats[i].value, formats[i].text, formats[i].text);
    // Starts on the "Unknown" item until a stream or the user picks a format.
    m_StreamFormatParameter.selectValue(-1);
    m_StreamFormatParameter.setDefaultValue(-1);
    // The owner is set as shell owner before the parameters are added to the shell component.
    put_ShellOwner(static_cast<IBaseComponent*>(&owner));
    AddParamToShellComponent(&m_ControlModeParameter);
    AddParamToShellComponent(&m_StreamFormatParameter);
    AddParamToShellComponent(&m_StreamTypeParameter);
    AddParamToShellComponent(&m_PidParameter);
}

CDemuxerStream::~CDemuxerStream()
{
    // Unbinding here returns held spare packets and deactivates a pool of our own before the
    // stream goes.
    BindAllocator(nullptr, false);
}

// Rebinding always drops the old allocator first. Spare packets go back to the pool they came
// from, and an own pool is deactivated, while a peer's allocator is left active. A null allocator
// leaves the output unbound; m_External is still updated.
void CDemuxerStream::BindAllocator(IStreamPacketAllocator* allocator, bool external)
{
    static char const kFunction[] = "BindAllocator";
    // The spares must return before the pool they belong to is deactivated below.
    m_Spare.Clear();
    m_OwnPool = nullptr;
    if (m_Allocator) {
        if (!m_External)
            m_Allocator->deactivate();
        m_Allocator.reset();
        m_Owner.Trace(BV_TRACE_INFO, __LINE__, kFunction,
                      "%s has been disconnected. (strm: '%s', output pin: %d)",
                      m_External ? "External allocator" : "Allocator", m_Name.charArray(), m_Pin);
    }
    m_External = external;
    if (!allocator)
        return;
    m_Allocator = CRefHolder<IStreamPacketAllocator>::share(allocator);
    // Only an own pool of the concrete pool type takes the batched stash path in ProvideBuffer;
    // any other allocator is asked one packet at a time.
    if (!external)
        m_OwnPool = dynamic_cast<CStreamPacketAllocator*>(allocator);
    m_Owner.Trace(BV_TRACE_INFO, __LINE__, kFunction,
                  "%s has been connected. (strm: '%s', output pin: %d)",
                  external ? "External allocator" : "Allocator", m_Name.charArray(), m_Pin);
}

// Each setter keeps the working copy and its parameter equal.
void CDemuxerStream::put_ControlMode(int mode)
{
    m_ControlMode = mode;
    m_ControlModeParameter.put_Value(mode);
}

void CDemuxerStream::put_StreamFormat(int formatId)
{
    m_FormatId = formatId;
    m_StreamFormatParameter.put_Value(formatId);
}

void CDemuxerStream::put_StreamType(int type)
{
    m_StreamType = type;
    m_StreamTypeParameter.put_Value(type);
}

void CDemuxerStream::put_PID(int pid)
{
    m_Pid = pid;
    m_PidParameter.put_Value(pid);
}

// Reads every parameter and writes the value back through its setter, so the run's working copies
// match what the application set.
void CDemuxerStream::TakeParameters()
{
    put_ControlMode(m_ControlModeParameter.getValue());
    put_StreamFormat(m_StreamFormatParameter.getValue());
    put_StreamType(m_StreamTypeParameter.getValue());
    put_PID(m_PidParameter.getValue());
}

void CDemuxerStream::ResetStream()
{
    // Clearing the last flags keeps the next control packet from being suppressed by one sent in
    // an earlier run.
    m_Attached = false;
    m_LastFlags = 0;
    m_Block.clear();
}

// Linear scan over the item values, which are compared as unsigned identifiers.
bool CDemuxerStream::IsFormatListed(std::uint32_t formatId)
{
    for (unsigned int i = 0; i < m_StreamFormatParameter.getItemNum(); ++i)
        if (static_cast<std::uint32_t>(m_StreamFormatParameter.getItemValue(i)) == formatId)
            return true;
    return false;
}

// Leaves the format untouched and returns 1 when the code has no identifier or belongs to another
// output kind, for example HEVC offered to an audio output.
int CDemuxerStream::SetFormatFromStream(MP2DMUX_STREAM_INFO const& info)
{
    std::uint32_t const formatId = LookupFormatId(info.format);
    if (formatId == FID_NONE || !IsFormatListed(formatId))
        return 1;
    put_StreamFormat(static_cast<int>(formatId));
    return 0;
}

// The block is built from the current m_FormatId, so the format has to be set before this call.
void CDemuxerStream::AttachStreamInfo(MP2DMUX_STREAM_INFO const& info)
{
    put_PID(info.pid);
    put_StreamType(info.streamType);
    m_Block = BuildFormatBlock();
}

// Both the identifier and the block come from virtual hooks. An empty block is passed as a null
// pointer with length 0.
int CDemuxerStream::DescribeFormat(IStreamPacket* packet)
{
    if (!packet)
        return 1;
    packet->putFormatID(static_cast<int>(PacketFormatId()));
    std::uint8_t const* block = nullptr;
    int length = 0;
    PacketFormatBlock(&block, &length);
    packet->putFormat(block, length);
    return 0;
}

// With an own pool, a free packet comes from the stash, which fetches up to four per hold of the
// pool. Otherwise the allocator is asked directly. Without a packet, the library gets kNoBuffer.
int CDemuxerStream::ProvideBuffer(MP2DMUX_BUFFER_PARAMS& buffer)
{
    constexpr int kNoBuffer = -5;
    // One call on the delivery path: an empty pool answers the take itself.
    IStreamPacket* packet = nullptr;
    if (m_OwnPool)
        packet = m_Spare.Take(*m_OwnPool);
    else if (!m_Allocator || m_Allocator->getFreePacket(&packet) != BV_OK)
        packet = nullptr;
    if (!packet)
        return kNoBuffer;
    unsigned char* data = nullptr;
    unsigned int size = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    // The library owns this reference until it hands the buffer back.
    buffer = {packet, data, size, 0};
    return 0;
}

// Turns a filled library buffer back into its packet and stamps the payload length, format, clock
// rate, PTS, DTS and time. A discontinuity marks the packet corrupted, not discontinuous.
int CDemuxerStream::DeliverUnit(MP2DMUX_EVENT_DELIVER_PARAMS const& unit)
{
    auto* packet = static_cast<IStreamPacket*>(unit.buffer.hostContext);
    if (!packet)
        return -1;
    std::uint32_t const flags = unit.discontinuity ? std::uint32_t{BV_SPF_CORRUPTED} : 0u;
    long long const pts = joined(unit.ptsLow, unit.ptsHigh);
    // Both DTS halves equal to 0xFFFFFFFF mean the library reports no DTS, so the packet's DTS
    // repeats its PTS.
    long long const dts = unit.dtsLow == 0xFFFFFFFFu && unit.dtsHigh == 0xFFFFFFFFu
                              ? pts
                              : joined(unit.dtsLow, unit.dtsHigh);
    packet->putActualDataLength(unit.buffer.length);
    DescribeFormat(packet);
    packet->putClockRate(kClockRate);
    packet->putPTS(pts);
    packet->putDTS(dts);
    packet->putTime(pts, kNoTime);
    // Whether DeliverPacket suppressed the packet, the unit counts as taken and 0 is returned.
    DeliverPacket(packet, flags);
    return 0;
}

// Returns 3 without delivering when both this packet and the previously delivered one carry any
// control flag. For example, a flush straight after a discontinuity is dropped. Flags are ORed
// into those the packet already has, the pin becomes the packet's original stream id, and
// m_LastFlags records what was sent.
int CDemuxerStream::DeliverPacket(IStreamPacket* packet, std::uint32_t flags)
{
    constexpr std::uint32_t kControl = BV_SPF_DISCONTINUITY | BV_SPF_END_OF_STREAM | BV_SPF_FLUSH_QUEUES;
    if (!packet)
        return 1;
    // A data packet delivers with no control bits (CORRUPTED is not one), so it re-arms the next
    // control packet.
    if ((flags & kControl) && (m_LastFlags & kControl))
        return 3;
    int current = 0;
    packet->getFlags(&current);
    packet->putFlags(current | static_cast<int>(flags));
    packet->putOriginalStreamId(m_Pin);
    m_Owner.Deliver(m_Pin, packet);
    m_LastFlags = flags;
    return 0;
}

int CDemuxerStream::SendControlPacket(std::uint32_t flags)
{
    // The control packet has no payload and the FID_NONE format; only its flags matter.
    CRefHolder<CStreamPacket> const packet = makeRef<CStreamPacket>(0u, nullptr, 0ul);
    packet->putActualDataLength(0);
    packet->putFormatID(static_cast<int>(FID_NONE));
    return DeliverPacket(packet.get(), flags);
}

CVideoDemuxerStream::CVideoDemuxerStream(mp2dmuxBase& owner, char const* name, int pin)
    : CDemuxerStream(owner, name, pin, kVideoFormats, countOf(kVideoFormats))
{
}

std::vector<std::uint8_t> CVideoDemuxerStream::BuildFormatBlock() const
{
    // Zero-filled apart from the format identifier.
    VideoFormatInfo info{};
    info.formatId = static_cast<std::uint32_t>(m_FormatId);
    return bytesOf(info);
}

CAudioDemuxerStream::CAudioDemuxerStream(mp2dmuxBase& owner, char const* name, int pin)
    : CDemuxerStream(owner, name, pin, kAudioFormats, countOf(kAudioFormats))
{
}

std::vector<std::uint8_t> CAudioDemuxerStream::BuildFormatBlock() const
{
    BV_COMPRESSEDAUDIOINFO info{};
    info.formatId = static_cast<std::uint32_t>(m_FormatId);
    return bytesOf(info);
}

std::uint32_t CAudioDemuxerStream::PacketFormatId() const
{
    // Both AAC framings go out on packets as plain FID_AAC, while the attachment block keeps the
    // specific identifier.
    auto const formatId = static_cast<std::uint32_t>(m_FormatId);
    return formatId == FID_AAC_ADTS || formatId == FID_AAC_LOAS ? FID_AAC : formatId;
}

CSupplDemuxerStream::CSupplDemuxerStream(mp2dmuxBase& owner, char const* name, int pin)
    : CDemuxerStream(owner, name, pin, kSupplFormats, countOf(kSupplFormats))
{
}

void CSupplDemuxerStream::PacketFormatBlock(std::uint8_t const** block, int* length) const
{
    // KLV packets say in their first word whether the stream is asynchronous.
    static std::uint32_t const kKlv[3] = {1, 0, 0};
    // Each block is three 32-bit words (12 bytes); only the first word differs.
    static std::uint32_t const kKlvSync[3] = {0, 0, 0};
    auto const formatId = static_cast<std::uint32_t>(m_FormatId);
    // Formats other than the two KLV variants carry no block: null pointer, length 0. The block
    // never comes from m_Block.
    std::uint32_t const* words = formatId == FID_KLV ? kKlv : formatId == FID_KLV_SYNC ? kKlvSync : nullptr;
    *block = reinterpret_cast<std::uint8_t const*>(words);
    *length = words ? static_cast<int>(sizeof kKlv) : 0;
}
