// CID_CRtpServerHub: media packets of the input pin sent as RTP with FEC.

#include "RtpServerHub.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "MediaSession.h"
#include "MetaMutex.h"
#include "NetworkInputs.h"
#include "RtpStreamer.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"

namespace {

constexpr int kHiddenInProject = 0x2 | 0x8;
constexpr int kReadOnly = 0x1;

// The parsed "Send RTP stream to" value. ttl stays 0 when the third field is absent, and fields is
// the sscanf match count.
struct Destination {
    char address[40] = {};
    unsigned short port = 0;
    unsigned short ttl = 0;
    int fields = 0;
};

Destination parseDestination(char const* text)
{
    Destination d;
    if (!text)
        return d;
    bool const ipv6 = std::strchr(text, '[') != nullptr;
    d.fields = std::sscanf(text, ipv6 ? "[%39[^]]]:%hu:%hu" : "%15[^:]:%hu:%hu", d.address, &d.port, &d.ttl);
    return d;
}

}  // namespace

CRtpServerHub::CRtpServerHub() : m_Interface(0ul, nullptr, "Multicast interface", 0, 0, 0)
{
    // The table is filled once, at construction, and OnStart indexes it with the chosen item
    // value.
    list_network_interfaces(m_Interface, m_Interfaces);
    m_Interface.put_AccessFlags(kHiddenInProject);
    m_Duration.put_AccessFlags(kReadOnly);
    IxParameter* const parameters[] = {&m_Destination, &m_PacketSize, &m_Interface, &m_FecEnabled,
                                       &m_Columns,     &m_Rows,       &m_Duration};
    for (IxParameter* parameter : parameters)
        AddParameter(parameter);
}

// This releases the connections and the streamer if OnStop has not already done so.
CRtpServerHub::~CRtpServerHub() { dropStreamer(); }

void CRtpServerHub::trace(unsigned char level, char const* format, ...)
{
    if (!m_pTraceChannel)
        return;
    va_list args;
    va_start(args, format);
    m_pTraceChannel->TraceV(0, level, 1, __LINE__, __FILE__, __func__, format, args);
    va_end(args);
}

BVRESULT CRtpServerHub::OnStart()
{
    trace(2, "RTSP HUB: %s", "OnStart");
    // Duration and the time stamp base restart with each run.
    m_Duration.setValue64(0);
    m_Pts.reset();
    CMetaString text;
    m_Destination.get_Text(text);
    Destination const destination = parseDestination(text.charArray());
    // The address and port are required; the TTL is optional.
    if (destination.fields < 2) {
        trace(4, "RTSP HUB: wrong 'SendTo' value '%s'", text.charArray() ? text.charArray() : "");
        return BV_FAIL;
    }
    int choice = 0;
    m_Interface.get_Value(&choice);
    connection_parameters media;
    media.address = destination.address;
    media.rtp_port = destination.port;
    media.ttl = static_cast<std::uint8_t>(destination.ttl);
    // Negative or out-of-range choices fall back to the "any" record at index 0.
    media.network_interface = choice >= 0 && static_cast<std::size_t>(choice) < m_Interfaces.size()
                                  ? m_Interfaces[choice]
                                  : m_Interfaces[0];
    m_Streamer = std::make_unique<rtp_streamer>(m_pTraceChannel);
    // Slot 0 holds the media connection. dropStreamer removes every filled slot before it destroys
    // the streamer.
    m_Connections[0] = m_Streamer->add_connection(media);
    m_Streamer->resume();
    int fec = 0;
    m_FecEnabled.get_Value(&fec);
    rtp_fec_settings settings;
    settings.on = fec != 0;
    settings.columns = static_cast<unsigned int>(m_Columns.getValue64());
    settings.rows = static_cast<unsigned int>(m_Rows.getValue64());
    // The packet size comes from the parameter's range of 512 to 2048, and the column and row
    // counts are handed over together with the FEC switch.
    m_Streamer->configure(static_cast<unsigned int>(m_PacketSize.getValue64()), settings, false);
    if (settings.on) {
        connection_parameters column = media;
        column.kind = connection_parameters::KIND_FEC_COLUMN;
        // When FEC is on, column FEC always uses the port two above the media port, so media 5000
        // gives column 5002.
        column.rtp_port = static_cast<std::uint16_t>(destination.port + 2);
        m_Connections[1] = m_Streamer->add_connection(column);
        // Row FEC, at the port four above, is added only when there is more than one column. With
        // L = 1, only the column connection exists and slot 2 stays null.
        if (settings.columns > 1) {
            connection_parameters row = media;
            row.kind = connection_parameters::KIND_FEC_ROW;
            row.rtp_port = static_cast<std::uint16_t>(destination.port + 4);
            m_Connections[2] = m_Streamer->add_connection(row);
        }
    }
    return BV_OK;
}

void CRtpServerHub::dropStreamer()
{
    // With no streamer there are no connections to remove.
    if (!m_Streamer)
        return;
    for (streamer_connection*& connection : m_Connections) {
        if (connection)
            m_Streamer->del_connection(connection);
        // The slots are cleared, so a later call, such as the destructor after OnStop, finds
        // nothing to remove.
        connection = nullptr;
    }
    m_Streamer.reset();
}

BVRESULT CRtpServerHub::OnStop()
{
    // The stop does not wait for a delivery in progress on the producer's
    // thread, which may be inside the streamer.
    CMetaAutoMutex const hold(&ReceiveLock());
    dropStreamer();
    return BV_OK;
}

BVRESULT CRtpServerHub::OnNotifyConnect(int pin, IBaseComponent*, int)
{
    // The connected pin is remembered so that OnReceive forwards only packets from it.
    m_InputPin = pin;
    m_InputConnected = true;
    return BV_OK;
}

BVRESULT CRtpServerHub::OnNotifyDisconnect(int, IBaseComponent*, int)
{
    // Any disconnect stops forwarding, whatever the pin.
    m_InputConnected = false;
    return BV_OK;
}

BVRESULT CRtpServerHub::OnReceive(int pin, IStreamPacket* packet)
{
    if (!packet)
        return BV_OK;
    // Duration is updated for every packet, on any pin, whether or not a streamer exists.
    m_Pts.update(packet, m_Duration, m_pTraceChannel);
    // Packets are sent only while the input is linked, only from that pin, and only between
    // OnStart and OnStop.
    if (m_InputConnected && pin == m_InputPin && m_Streamer)
        m_Streamer->perform_packet(packet);
    return BV_OK;
}
