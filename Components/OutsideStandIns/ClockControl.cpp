// "Clock Control" stand-in: clock information in, VCXO corrections out.

#include "ClockControl.h"

#include <cstring>

#include "MetaMutex.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"

namespace {

// Enough for the board's clock-information packets in flight and the
// corrections this component sends.
constexpr unsigned int kPoolPackets = 16;
// Each pool packet has 64 bytes, which is room for one 24-byte clock-information packet from the
// board or one 4-byte correction.
constexpr unsigned int kPacketBytes = 64;
constexpr int kTraceWarning = 3;

} // namespace

// The pool is made and activated here rather than at start, so it already exists when the board
// asks for it through QueryPinInterface; the destructor deactivates it.
CClockControl::CClockControl()
    : m_Pool(makeRef<CStreamPacketAllocator>("Clock Control", 0ul, 0ul))
{
    AddParameter(&m_Interval);
    AddParameter(&m_ProportionalDivider);
    AddParameter(&m_IntegralDivider);
    m_Pool->activate(kPoolPackets, kPacketBytes);
}

CClockControl::~CClockControl()
{
    m_Pool->deactivate();
}

BVRESULT CClockControl::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // The component answers for IQueryInterfaceProvider itself, which is how the board reaches
    // QueryPinInterface; the AddRef gives the caller the reference it receives in out.
    if (iid == BVIID_IQueryInterfaceProvider) {
        *out = static_cast<IQueryInterfaceProvider*>(this);
        AddRef();
        return BV_OK;
    }
    return IBaseComponentImpl::QueryInterface(iid, out);
}

BVRESULT CClockControl::QueryPinInterface(int, void** out)
{
    if (!out)
        return BV_FAIL;
    // The id is not looked at, and the pool's own QueryInterface fills out.
    return m_Pool->QueryInterface(BVIID_IQueryInterface, out);
}

BVRESULT CClockControl::OnStart()
{
    CMetaAutoMutex const hold(&ReceiveLock());
    // The reset is taken under the receive lock that OnReceive also holds, so a sample arriving
    // during a start never meets a controller half reset, and every run starts the controller
    // afresh.
    m_Controller.reset();
    return BV_OK;
}

BVRESULT CClockControl::OnReceive(int pin, IStreamPacket* packet)
{
    if (pin != kInformationPin || !packet)
        return BV_OK;
    int format = 0;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getFormatID(&format);
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    // Packets on other pins, of other formats or shorter than ClockInfo are ignored without a
    // trace.
    if (static_cast<unsigned int>(format) != FID_CLOCK_INFO || !data || length < sizeof(ClockInfo))
        return BV_OK;
    ClockInfo sample;
    // The sample is copied out, so the controller works on a properly aligned value whatever the
    // alignment of the packet buffer.
    std::memcpy(&sample, data, sizeof(sample));
    // The gains are read again for every sample, so an edit of the three parameters takes effect
    // from the next sample without a restart.
    m_Controller.setGains({m_Interval.getValue64(), m_ProportionalDivider.getValue64(),
                           m_IntegralDivider.getValue64()});
    if (std::optional<unsigned int> const vcxo = m_Controller.addSample(sample))
        SendCorrection(*vcxo);
    return BV_OK;
}

void CClockControl::SendCorrection(unsigned int vcxo)
{
    IStreamPacket* raw = nullptr;
    if (m_Pool->getFreePacket(&raw) != BV_OK || !raw) {
        TraceLine(kTraceWarning, __LINE__, __func__, "No free packet for a clock correction");
        return;
    }
    CRefHolder<IStreamPacket> const packet(raw);
    unsigned char* data = nullptr;
    packet->getPointer(&data);
    // The board reads its VCXO value as 0x10000 - c. For example, vcxo 0x9000 is sent as c =
    // 0x7000, and 0x10000 - 0x7000 gives back 0x9000.
    std::uint32_t const correction = 0x10000u - vcxo;
    std::memcpy(data, &correction, sizeof(correction));
    packet->putActualDataLength(sizeof(correction));
    packet->putOriginalStreamId(kCorrectionPin);
    Deliver(kCorrectionPin, packet.get());
}
