/*
 * Converts KLV metadata packets into RDD 11 ancillary packets on the thread that delivers them.
 * OnStart takes a snapshot of the line and space type, and OnReceive hands packets from the input
 * pin to ProcessPacket. ProcessPacket first gathers synchronous cells through m_Gather, then fills
 * as many output packets from the base's allocator as the payload needs. Running out of packets,
 * or a room too small for one KLV packet, adds to "Fail Count".
 */
#include "KlvToRdd11Converter.h"

#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"
#include "bv/RefHolder.h"

namespace {

// Counts live instances, and each new instance takes the count after its increment as its number,
// so numbers can repeat. Two instances made get 1 and 2; after the first is destroyed, a third
// also gets 2.
std::atomic<int> g_KlvInstances{0};

// Stamped on every output packet.
constexpr int kOriginalStreamId = 10;

}  // namespace

CKlvToRdd11Converter::CKlvToRdd11Converter()
    : CAncConverterBase(16, 16777216, 65535),
      m_LineNumber(nullptr, "Line Number", 9, 9, 0, 65535, 1),
      m_SpaceType(nullptr, "Anc. Space Type", kAncVancChroma, kAncVancChroma, 5, 0, "VANC Chroma",
                  1, "VANC Luma", 2, "HANC Chroma", 3, "HANC Luma", 7, "Reserved Space (0x07)"),
      m_Instance(++g_KlvInstances)
{
    // Registered after the base's two allocator parameters, with "Fail Count" registered last.
    AddParameter(&m_LineNumber);
    AddParameter(&m_SpaceType);
    RegisterFailCount();
}

CKlvToRdd11Converter::~CKlvToRdd11Converter()
{
    --g_KlvInstances;
}

BVRESULT CKlvToRdd11Converter::OnStart()
{
    // The parameters are read only here, so a change takes effect at the next start.
    m_Line = static_cast<uint32_t>(m_LineNumber.getValue64());
    m_Type = static_cast<uint32_t>(m_SpaceType.getValue());
    if (m_Type == kAncReservedSpace)
        m_Line = 0;
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "OnStart");
    return BV_OK;
}

BVRESULT CKlvToRdd11Converter::OnStop()
{
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "OnStop");
    return CAncConverterBase::OnStop();
}

BVRESULT CKlvToRdd11Converter::OnReceive(int pin, IStreamPacket* packet)
{
    // Packets on other pins and null packets are ignored, and ProcessPacket's result is not passed
    // on.
    if (pin == kInputPin && packet)
        ProcessPacket(packet);
    return BV_OK;
}

int CKlvToRdd11Converter::ProcessPacket(IStreamPacket* packet)
{
    IStreamPacketAllocator* const allocator = OutputAllocator();
    // Without an output allocator every packet is dropped.
    if (!allocator)
        return 1;
    int format = -1;
    long long rate = 0, pts = 0, dts = 0;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getFormatID(&format);
    packet->getClockRate(&rate);
    packet->getPTS(&pts);
    packet->getDTS(&dts);
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    if (!data || length == 0)
        return 1;
    // Packets that are not KLV are not converted and are not counted as failures.
    if (format != FID_KLV && format != FID_KLV_SYNC)
        return 0;

    KlvGather::Bytes klv{data, length};
    // For synchronous cells, the bytes m_Gather returns replace the packet's bytes. When it
    // returns none, the loop below does nothing and 0 is returned.
    if (format == FID_KLV_SYNC)
        klv = m_Gather.Gather(data, length);
    const uint8_t* in = klv.data;
    const uint8_t* const inEnd = klv.data + klv.size;
    // Each pass fills one output packet with as many KLV packets as fit, and the writer moves in
    // past them. A payload that needs three output packets takes three passes, each delivered with
    // the input's clock rate and time stamps.
    while (in < inEnd) {
        int freeCount = 0;
        allocator->getFreeCount(&freeCount);
        // The free count is checked first so that running out is counted and traced. Output
        // packets already delivered for this input stay delivered.
        if (freeCount < 1) {
            m_FailCount.Increment();
            TraceLine(BV_TRACE_WARNING, __LINE__, __func__, "No more packet (out of %d)",
                      static_cast<int>(m_PacketCount.getValue64()));
            return 1;
        }
        CRefHolder<IStreamPacket> out;
        // A failed get drops the rest of the input without counting it.
        if (allocator->getFreePacket(out.receive()) != BV_OK || !out)
            return 1;
        unsigned char* room = nullptr;
        unsigned int size = 0;
        out->getPointer(&room);
        out->getSize(&size);
        uint8_t* at = room;
        const uint8_t* const before = in;
        uint32_t const written =
            room ? WriteAncDataStructure_Klv(m_Line, m_Type, at, room + size, in, inEnd, WriterLog())
                 : 0;
        // The writer failing outright is traced as an error but is not counted.
        if (written == 0) {
            TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Failed to write output packet.");
            return 1;
        }
        // A room that takes the header but not one KLV packet would never
        // get further through the input: counted as a failure, the rest of
        // the input is dropped.
        if (in == before) {
            m_FailCount.Increment();
            return 1;
        }
        out->putClockRate(rate);
        out->putPTS(pts);
        out->putDTS(dts);
        // The output carries no format block.
        out->putFormat(nullptr, 0);
        out->putFormatID(FID_RDD11);
        out->putActualDataLength(written);
        out->putOriginalStreamId(kOriginalStreamId);
        Deliver(kOutputPin, out.get());
    }
    return 0;
}
