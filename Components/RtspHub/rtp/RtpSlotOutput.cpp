#include "RtpSlotOutput.h"

#include "BaseComponentImpl.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/MediaFormats.h"

RtpSlotOutput::RtpSlotOutput(IBaseComponentImpl* owner, IStreamPacketAllocator* allocator,
                             ITraceChannel* trace, char const* name, int pin, std::uint32_t clockRate)
    : m_owner(owner), m_allocator(allocator), m_pin(pin), m_clockRate(clockRate), m_ts(*this, trace, name)
{
}

RtpSlotOutput::~RtpSlotOutput()
{
    if (m_packet)
        m_packet->Release();
}

bool RtpSlotOutput::openOutput(std::uint8_t** buffer, std::uint32_t* size)
{
    if (!m_allocator)
        return false;
    IStreamPacket* packet = nullptr;
    if (m_allocator->getFreePacket(&packet) != BV_OK || !packet)
        return false;
    unsigned char* data = nullptr;
    unsigned int bytes = 0;
    if (packet->getPointer(&data) != BV_OK || packet->getSize(&bytes) != BV_OK || !data || bytes == 0) {
        packet->Release();
        return false;
    }
    m_packet = packet;
    *buffer = data;
    *size = bytes;
    return true;
}

void RtpSlotOutput::deliverOutput(std::uint32_t used, bool corrupted, std::uint64_t pts)
{
    IStreamPacket* packet = m_packet;
    m_packet = nullptr;
    if (!packet)
        return;
    int flags = 0;
    packet->getFlags(&flags);
    flags |= BV_SPF_RTP_RECEIVED | (corrupted ? static_cast<int>(BV_SPF_CORRUPTED) : 0);
    packet->putFlags(flags);
    packet->putFormatID(static_cast<int>(FID_TS_188));
    packet->putClockRate(m_clockRate);
    packet->putPTS(static_cast<long long>(pts));
    packet->putDTS(static_cast<long long>(pts));
    packet->putActualDataLength(used);
    if (m_owner)
        m_owner->Deliver(m_pin, packet);
    packet->Release();
}
