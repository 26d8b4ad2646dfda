/*
 * Turns the SEI messages of H.264 or HEVC packets into RDD 11 packets on the delivering thread.
 * OnStart takes a snapshot of the switches and item settings and gives the converter a new seed.
 * OnReceive hands each input packet to ProcessPacket and then optionally passes the packet
 * through. ProcessPacket runs SeiAncConverter with this object as its sink, and the converter
 * calls Write, which fills one output packet from the base's allocator. m_Input and m_Codec
 * connect ProcessPacket to Write and are meaningful only during Process.
 */
#include "SeiAncBridge.h"

#include <cstdlib>

#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"
#include "bv/RefHolder.h"

namespace {

// A counter separate from the KLV converter's, numbering instances the same way.
std::atomic<int> g_SeiInstances{0};

// Stamped on every output packet.
constexpr int kOriginalStreamId = 10;
// The largest long long, used as the upper bound of the allocator parameters.
constexpr long long kMaxCount = 0x7FFFFFFFFFFFFFFFLL;

// The items of the four space-type parameters, in the (value, text) pairs
// the enumeration's variadic constructor takes.
#define ANC_SPACE_ITEMS                                                                       \
    5, 0, "VANC Chroma", 1, "VANC Luma", 2, "HANC Chroma", 3, "HANC Luma", 4, "Disabled"

}  // namespace

CSeiAncBridge::CSeiAncBridge()
    : CAncConverterBase(128, kMaxCount, kMaxCount),
      m_Processing(nullptr, "Processing", 1, 1, 2, 0, "Disabled", 1, "Enabled"),
      m_Passthrough(nullptr, "Passthrow", 1, 1, 2, 0, "Disabled", 1, "Enabled"),
      m_CcLine(nullptr, "CC Line Number", 9, 9, 0, 999, 1),
      m_CcType(nullptr, "CC ANC Space Type", kAncVancLuma, kAncVancLuma, ANC_SPACE_ITEMS),
      m_AfdLine(nullptr, "AFD Line Number", 11, 11, 0, 999, 1),
      m_AfdType(nullptr, "AFD ANC Space Type", kAncVancLuma, kAncVancLuma, ANC_SPACE_ITEMS),
      m_Vitc1Line(nullptr, "VITC 1 Line Number", 9, 9, 0, 999, 1),
      m_Vitc2Line(nullptr, "VITC 2 Line Number", 571, 571, 0, 999, 1),
      m_VitcType(nullptr, "VITC ANC Space Type", kAncHancLuma, kAncHancLuma, ANC_SPACE_ITEMS),
      m_TimeStampLine(nullptr, "Precision TimeStamp Line Number", 9, 9, 0, 999, 1),
      m_TimeStampType(nullptr, "Precision TimeStamp ANC Space Type", kAncVancLuma, kAncVancLuma,
                      ANC_SPACE_ITEMS),
      m_Instance(++g_SeiInstances)
{
    // The registration order sets the order of these parameters after the two allocator ones;
    // "Fail Count" is registered last.
    IxParameter* const own[] = {&m_Processing, &m_Passthrough, &m_CcLine,    &m_CcType,
                                &m_AfdLine,    &m_AfdType,     &m_Vitc1Line, &m_Vitc2Line,
                                &m_VitcType,   &m_TimeStampLine, &m_TimeStampType};
    for (IxParameter* parameter : own)
        AddParameter(parameter);
    RegisterFailCount();
    // Settings come from the defaults, so m_Settings is valid before any start.
    m_Settings = CurrentSettings();
    // A fixed value is used before the first start; OnStart replaces it.
    m_Converter.Reset(0);
}

CSeiAncBridge::~CSeiAncBridge()
{
    --g_SeiInstances;
}

SeiAncSettings CSeiAncBridge::CurrentSettings()
{
    SeiAncParameters const parameters = {
        m_CcLine.getValue64(),        m_CcType.getValue(),       m_AfdLine.getValue64(),
        m_AfdType.getValue(),         m_Vitc1Line.getValue64(),  m_Vitc2Line.getValue64(),
        m_VitcType.getValue(),        m_TimeStampLine.getValue64(), m_TimeStampType.getValue()};
    return MakeSeiAncSettings(parameters);
}

BVRESULT CSeiAncBridge::OnStart()
{
    // The switches are read only at start, so a change takes effect at the next start.
    m_ProcessingOn = m_Processing.getValue() != 0;
    m_PassthroughOn = m_Passthrough.getValue() != 0;
    m_Settings = CurrentSettings();
    // A new value from std::rand at each start, cut to 16 bits.
    m_Converter.Reset(static_cast<uint16_t>(std::rand()));
    return BV_OK;
}

BVRESULT CSeiAncBridge::OnReceive(int pin, IStreamPacket* packet)
{
    if (pin != kInputPin || !packet)
        return BV_OK;
    // Conversion runs first and its result is ignored. With passthrough on, the input packet
    // itself goes out on pin 30, even when nothing was converted or no allocator is held.
    ProcessPacket(packet);
    if (m_PassthroughOn)
        Deliver(kPassthroughPin, packet);
    return BV_OK;
}

int CSeiAncBridge::ProcessPacket(IStreamPacket* packet)
{
    // Without an allocator the result is 1 and nothing is converted.
    if (!OutputAllocator())
        return 1;
    // With processing off the result is 0 and the packet is not read.
    if (!m_ProcessingOn)
        return 0;
    int format = -1;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getFormatID(&format);
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    // Other formats, and packets without data, are left alone and give 0.
    if (format != FID_H264 && format != FID_HEVC)
        return 0;
    if (!data)
        return 0;
    unsigned char* block = nullptr;
    int blockLength = 0;
    // A negative block length is passed to the converter as 0.
    packet->getFormat(&block, &blockLength);
    // When all four items are disabled readSei is false, but the converter still runs on the
    // packet.
    bool const readSei = m_Settings.captions.spaceType != kAncSpaceOff ||
                         m_Settings.afd.spaceType != kAncSpaceOff ||
                         m_Settings.vitc.spaceType != kAncSpaceOff ||
                         m_Settings.timeStamp.spaceType != kAncSpaceOff;
    m_Codec = format == FID_H264 ? SeiCodec::H264 : SeiCodec::Hevc;
    // Write uses m_Codec and m_Input when the converter calls it through this object's sink during
    // Process. m_Input is cleared afterwards, so it points at the input only while that input is
    // being converted.
    m_Input = packet;
    uint32_t const result =
        m_Converter.Process(m_Codec, data, length, block,
                            blockLength > 0 ? static_cast<uint32_t>(blockLength) : 0, readSei, *this);
    m_Input = nullptr;
    return static_cast<int>(result);
}

bool CSeiAncBridge::Write(AncItems const& items)
{
    // Relies on ProcessPacket having checked that an allocator is held.
    IStreamPacketAllocator* const allocator = OutputAllocator();
    int freeCount = 0;
    allocator->getFreeCount(&freeCount);
    // Running out is traced with the allocator's total and counted, and false goes back to the
    // converter.
    if (freeCount < 1) {
        int count = 0;
        allocator->getCount(&count);
        TraceLine(BV_TRACE_WARNING, __LINE__, __func__, "SeiAncBridge(%d) : No more packet (out of %d)",
                  m_Instance, count);
        m_FailCount.Increment();
        return false;
    }
    CRefHolder<IStreamPacket> out;
    if (allocator->getFreePacket(out.receive()) != BV_OK || !out)
        return false;
    unsigned char* room = nullptr;
    unsigned int size = 0;
    out->getPointer(&room);
    out->getSize(&size);
    uint32_t written = 0;
    CBitBuffer writer;
    // A null room gives the writer a size of 0. The writer stores its byte count in written.
    writer.Init(room, room ? size : 0, &written);
    uint32_t const spaces =
        WriteSeiAncStructure(writer, m_Settings, items, m_Codec, m_Converter.State());
    // An overflow drops the whole structure and counts it as a failure.
    if (writer.full) {
        TraceLine(BV_TRACE_WARNING, __LINE__, __func__,
                  "SeiAncBridge(%d) : No room in the output buffer chunk", m_Instance);
        m_FailCount.Increment();
        return false;
    }
    long long rate = 0, pts = 0, dts = 0;
    // The output takes the clock rate and time stamps of the input packet it came from.
    m_Input->getClockRate(&rate);
    m_Input->getPTS(&pts);
    m_Input->getDTS(&dts);
    out->putActualDataLength(written);
    out->putFormatID(FID_RDD11);
    out->putClockRate(rate);
    out->putPTS(pts);
    out->putDTS(dts);
    out->putOriginalStreamId(kOriginalStreamId);
    // Marks output that carries a precision time stamp.
    if (items.timeStamp.present)
        out->putAttribute(kTimeStampAttribute, kTimeStampMarker);
    // When no space was written nothing is delivered, yet true is returned; the holder releases
    // the unused packet.
    if (spaces > 0)
        Deliver(out.get());
    return true;
}
