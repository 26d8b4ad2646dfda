/*
 * Turns the packets of one session slot into output packets for the owner component. A media
 * depacketizer is used unless the RTP format's output pool is TS, in which case the TS
 * depacketizer held in m_ts is used. The depacketizer calls openOutput to take a packet from the
 * allocator, fills it, and calls deliverOutput or deliverMedia. That sets flags, format and
 * timestamps, delivers on m_pin and releases the packet. m_packet holds the open packet between
 * those calls; the destructor releases one that was never delivered.
 */
#include "RtpSlotOutput.h"

#include <utility>

#include "BaseComponentImpl.h"
#include "RtpFormats.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/MediaFormats.h"

RtpSlotOutput::RtpSlotOutput(IBaseComponentImpl* owner, IStreamPacketAllocator* allocator,
                             ITraceChannel* trace, char const* name, int pin, MediaStreamSetup setup)
    : m_owner(owner), m_allocator(allocator), m_pin(pin), m_clockRate(setup.clockRate), m_ts(*this, trace, name)
{
    if (rtpOutputPool(setup.rtpFormat) != RtpOutputPool::Ts)
        m_media = std::make_unique<MediaDepacketizer>(*this, std::move(setup), trace, name);
}

void RtpSlotOutput::push(rtp_packet_buffer const& packet, bool discontinuity, std::uint64_t pts)
{
    if (m_media)
        m_media->push(packet, discontinuity, pts);
    else
        m_ts.push(packet, discontinuity, pts);
}

void RtpSlotOutput::flush()
{
    if (m_media)
        m_media->flush();
    else
        m_ts.flush();
}

RtpSlotOutput::~RtpSlotOutput()
{
    if (m_packet)
        m_packet->Release();
}

// Fails without an allocator, when no free packet is available, or when the packet gives no usable
// buffer; that last packet is released at once.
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

// The TS path: the output is always marked as 188-byte transport stream.
void RtpSlotOutput::deliverOutput(std::uint32_t used, bool corrupted, std::uint64_t pts)
{
    MediaOutput output;
    output.used = used;
    output.corrupted = corrupted;
    output.pts = pts;
    output.formatId = FID_TS_188;
    deliverMedia(output);
}

void RtpSlotOutput::deliverMedia(MediaOutput const& output)
{
    IStreamPacket* packet = m_packet;
    m_packet = nullptr;
    if (!packet)
        return;
    int flags = 0;
    packet->getFlags(&flags);
    // Each delivered packet is flagged as received over RTP, and as corrupted when the
    // depacketizer says so.
    flags |= BV_SPF_RTP_RECEIVED | (output.corrupted ? static_cast<int>(BV_SPF_CORRUPTED) : 0);
    packet->putFlags(flags);
    if (output.formatId)
        packet->putFormatID(static_cast<int>(output.formatId));
    if (output.formatBlock)
        packet->putFormat(output.formatBlock, static_cast<int>(output.formatBlockLength));
    packet->putClockRate(m_clockRate);
    // The PTS is also used as the DTS.
    packet->putPTS(static_cast<long long>(output.pts));
    packet->putDTS(static_cast<long long>(output.pts));
    packet->putActualDataLength(output.used);
    if (m_owner)
        m_owner->Deliver(m_pin, packet);
    // The component's own reference is released after Deliver, whether or not an owner exists.
    packet->Release();
}
