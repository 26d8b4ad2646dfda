// CID_CRtpClientHub: the RTP transport-stream input with FEC recovery.

#include "RtpClientHub.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "MediaSession.h"
#include "RtpFormats.h"
#include "RtpReceiver.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"

namespace {

constexpr int kHiddenInProject = 0x2 | 0x8;
constexpr int kStatusFlags = 0x1 | 0x8 | 0x200;

// The parsed "Receive RTP TS stream from" value. address holds up to 39 characters plus the
// terminator; ports[0] is the media port, and ports[1] and ports[2] are the optional column and
// row FEC ports. fields is the sscanf match count.
struct Source {
    char address[40] = {};
    unsigned short ports[3] = {};
    int fields = 0;
    bool ipv6 = false;
};

Source parseSource(char const* text)
{
    Source s;
    if (!text)
        return s;
    // Any '[' selects the bracketed IPv6 form, whose brackets are not copied into address.
    // Otherwise the address stops at the first colon and at 15 characters.
    s.ipv6 = std::strchr(text, '[') != nullptr;
    s.fields = std::sscanf(text, s.ipv6 ? "[%39[^]]]:%hu:%hu:%hu" : "%15[^:]:%hu:%hu:%hu", s.address, &s.ports[0],
                           &s.ports[1], &s.ports[2]);
    return s;
}

void fillSlot(media_entity& slot, char const* name, std::uint32_t format, Source const& source,
              unsigned short port, _NetworkInterface const& networkInterface)
{
    // The name is cut to fit slot.name and always terminated.
    std::snprintf(slot.name, sizeof slot.name, "%s", name);
    slot.format_id = format;
    // Every slot uses the 90 kHz clock, whatever its format.
    slot.clock_rate = 90000;
    slot.address = source.address;
    slot.rtp_port = port;
    slot.network_interface = networkInterface;
}

}  // namespace

CRtpClientHub::CRtpClientHub() : m_Interface(0ul, nullptr, "Multicast interface", 0, 0, 0)
{
    // The table is filled once, at construction, and OnStart picks from it through
    // chosen_interface.
    list_network_interfaces(m_Interface, m_Interfaces);
    m_Interface.put_AccessFlags(kHiddenInProject);
    m_ActualLatency.put_AccessFlags(kStatusFlags);
    m_FecIsComing.put_AccessFlags(kStatusFlags);
    IxParameter* const parameters[] = {&m_Source,          &m_Interface,      &m_FecEnabled,
                                       &m_TsCount,         &m_TsSize,         &m_ReceiveBuffer,
                                       &m_RequiredLatency, &m_ActualLatency, &m_FecIsComing};
    for (IxParameter* parameter : parameters)
        AddParameter(parameter);
}

CRtpClientHub::~CRtpClientHub()
{
    // The receiver goes first, because OnStart gave it the external allocator and the session by
    // pointer.
    m_Receiver.reset();
    m_ExternalAllocator.drop(m_pTraceChannel);
}

void CRtpClientHub::trace(unsigned char level, char const* format, ...)
{
    // Without a trace channel, messages are dropped. __LINE__, __FILE__ and __func__ name this
    // helper, not its caller.
    if (!m_pTraceChannel)
        return;
    va_list args;
    va_start(args, format);
    m_pTraceChannel->TraceV(0, level, 1, __LINE__, __FILE__, __func__, format, args);
    va_end(args);
}

BVRESULT CRtpClientHub::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    // Links on other pins need no action.
    if (pin != kAllocatorLinkPin || !peer)
        return BV_OK;
    m_ExternalAllocator.connect(peer, peerPin, m_pTraceChannel);
    return BV_OK;
}

BVRESULT CRtpClientHub::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (pin != kAllocatorLinkPin || !peer)
        return BV_OK;
    IStreamPacketAllocator* allocator = nullptr;
    // The allocator fetched here only confirms that the peer offers one, and it is released at
    // once. Only then is the held reference dropped.
    if (QueryPeerAllocator(peer, peerPin, &allocator) == BV_OK && allocator) {
        allocator->Release();
        m_ExternalAllocator.drop(m_pTraceChannel);
    }
    return BV_OK;
}

BVRESULT CRtpClientHub::UnInitialize(IXmlEntry* entry)
{
    // The allocator is released before the base class tears the component down.
    m_ExternalAllocator.drop(m_pTraceChannel);
    return IBaseComponentImpl::UnInitialize(entry);
}

BVRESULT CRtpClientHub::OnStart()
{
    trace(2, "RTSP HUB: %s", "OnStart");
    CMetaString text;
    m_Source.get_Text(text);
    Source const source = parseSource(text.charArray());
    // At least an address and a media port are required.
    if (source.fields < 2) {
        trace(4, "RTSP HUB: wrong 'Receive RTP TS stream from' value '%s'",
              text.charArray() ? text.charArray() : "");
        return BV_FAIL;
    }
    _NetworkInterface const& networkInterface = chosen_interface(m_Interface, m_Interfaces);

    m_Session = std::make_unique<media_session>();
    media_session& session = *m_Session;
    // Slot 0 is the protected media stream. The FEC slots point back to it and it points to them,
    // so these pointers stay valid only while m_Session lives.
    media_entity& media = session.slots[0];
    fillSlot(media, "RTP-TS", FID_RTP_TS, source, source.ports[0], networkInterface);
    media.payload_type = kRtpTsPayloadType;
    media.output_pin = kOutputPin;
    session.slot_count = 1;
    int fec = 0;
    m_FecEnabled.get_Value(&fec);
    if (fec) {
        unsigned short const column = source.fields >= 3 ? source.ports[1] : source.ports[0] + 2;
        unsigned short const row = source.fields >= 4 ? source.ports[2] : source.ports[0] + 4;
        char const* const names[] = {"FEC 1", "FEC 2"};
        unsigned short const ports[] = {column, row};
        for (int i = 0; i < 2; ++i) {
            media_entity& slot = session.slots[1 + i];
            fillSlot(slot, names[i], FID_RTP_FEC, source, ports[i], networkInterface);
            slot.is_fec = 1;
            slot.protected_slot = &media;
            slot.kind = i == 0 ? connection_parameters::KIND_FEC_COLUMN : connection_parameters::KIND_FEC_ROW;
        }
        media.column_fec = &session.slots[1];
        media.row_fec = &session.slots[2];
        // Without FEC, only slot 0 is used.
        session.slot_count = 3;
    }

    rtp_receiver_settings settings;
    long long const tsCount = m_TsCount.getValue64();
    long long const tsSize = m_TsSize.getValue64();
    long long const receiveBuffer = m_ReceiveBuffer.getValue64();
    // A negative buffer count, which the parameter's range allows, becomes 0.
    settings.ts_count = static_cast<unsigned int>(tsCount > 0 ? tsCount : 0);
    settings.ts_size = static_cast<unsigned int>(tsSize);
    settings.session = &session;
    settings.owner = this;
    settings.trace = m_pTraceChannel;
    settings.receive_buffer = static_cast<unsigned int>(receiveBuffer);
    settings.ipv6 = source.ipv6;
    settings.external_ts_allocator = m_ExternalAllocator.get();
    // The settings point into m_Session and at this component, so the receiver must be destroyed
    // before either of them.
    m_Receiver = std::make_unique<rtp_receiver>(settings);
    m_Receiver->start();
    return BV_OK;
}

BVRESULT CRtpClientHub::OnCompleteStop()
{
    // The receiver is reset before the session, because it was given a pointer to that session.
    m_Receiver.reset();
    m_Session.reset();
    return BV_OK;
}
