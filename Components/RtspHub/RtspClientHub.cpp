// CID_CRtspClientHub: parameters, threads and pins of the RTSP client.

#include "RtspClientHub.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "MediaSession.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "MetaTime.h"
#include "BackchannelRecord.h"
#include "Digest.h"
#include "RtpReceiver.h"
#include "RtpStreamer.h"
#include "RtspText.h"
#include "UdpReceiver.h"
#include "ZixiReceiver.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"

namespace {

// Holds the component side of the RTSP client: parameters, pins, URI parsing and the two worker
// threads. OnStart launches a reconnect thread that calls set_rtsp_connection again after each
// failure, and a keep-alive thread that sends OPTIONS while the session is PLAYING. One semaphore,
// m_KeepAlive, serves as both threads' stop signal and timed wait. OnStop signals it, and each
// thread signals it again on exit, so the other wakes as well. OnReceive feeds input packets to
// the back-channel format record and to the sender once one exists.
constexpr int kHiddenInProject = 0x2 | 0x8;
constexpr int kNotStored = 0x200;
constexpr int kStateFlags = 0x1 | 0x2 | 0x8 | 0x200;
constexpr int kStatusFlags = 0x1 | 0x8 | 0x200;
// Used as the wait length for thread joins. The reconnect wait is capped one below it.
constexpr unsigned int kInfinite = 0xFFFFFFFFu;
// Wait slice of the keep-alive loop. It bounds how late a stop or a keep-alive is noticed.
constexpr unsigned int kKeepAliveSliceMs = 50;

struct ModeItem {
    int value;
    char const* text;
};
constexpr ModeItem kModes[] = {
    {0, "auto choose multicast/unicast"}, {1, "multicast RTP/UDP"}, {2, "unicast RTP/UDP"},
    {3, "unicast RTP/TCP"},  {4, "unicast RTP/HTTP"}, {5, "unicast UDP-TS"}, {6, "ZIXI"},
};

}  // namespace

rtsp_uri parse_rtsp_uri(char const* text)
{
    // Each part is bounded: a host that does not fit its field, a port
    // outside 16 bits or an empty path refuses the whole text.
    rtsp_uri uri;
    constexpr char kScheme[] = "rtsp://";
    if (!text || std::strncmp(text, kScheme, sizeof kScheme - 1) != 0)
        return uri;
    char const* cursor = text + sizeof kScheme - 1;
    char const* hostEnd = nullptr;
    if (*cursor == '[') {
        uri.ipv6 = true;
        hostEnd = std::strchr(++cursor, ']');
        if (!hostEnd)
            return uri;
        uri.host.assign(cursor, hostEnd);
        cursor = hostEnd + 1;
    } else {
        hostEnd = cursor + std::strcspn(cursor, ":/");
        uri.host.assign(cursor, hostEnd);
        cursor = hostEnd;
    }
    if (uri.host.empty() || uri.host.size() > 63 || *cursor != ':')
        return uri;
    ++cursor;
    unsigned long port = 0;
    int digits = 0;
    for (; *cursor >= '0' && *cursor <= '9' && digits < 6; ++cursor, ++digits)
        port = port * 10 + static_cast<unsigned long>(*cursor - '0');
    if (digits == 0 || port > 65535 || *cursor != '/' || cursor[1] == '\0')
        return uri;
    uri.port = static_cast<unsigned short>(port);
    uri.path = cursor + 1;
    uri.ok = true;
    return uri;
}

// Linear search of kModes. A value not in the table gives "undefined".
char const* CRtspClientHub::transport_mode_name(int mode)
{
    for (ModeItem const& item : kModes) {
        if (item.value == mode)
            return item.text;
    }
    return "undefined";
}

CRtspClientHub::CRtspClientHub()
    : m_Mode(nullptr, "Preferred transport mode", 0, 0, 7, 0, kModes[0].text, 1, kModes[1].text, 2,
             kModes[2].text, 3, kModes[3].text, 4, kModes[4].text, 5, kModes[5].text, 6, kModes[6].text),
      m_Interface(0ul, nullptr, "Multicast interface", 0, 0, 0)
{
    // The multicast interface choice is filled from the interfaces present when the component is
    // built.
    list_network_interfaces(m_Interface, m_Interfaces);
    m_Password.put_AccessFlags(kNotStored);
    m_ReceiveBuffer.put_AccessFlags(0xA);
    m_InternalState.put_AccessFlags(kStateFlags);
    m_ActualLatency.put_AccessFlags(kStatusFlags);
    m_FecIsComing.put_AccessFlags(kStatusFlags);
    // Every parameter must be listed here to be registered with the component.
    IxParameter* const parameters[] = {
        &m_Uri,          &m_User,          &m_Password,     &m_Mode,          &m_StartPort,
        &m_AudioCount,   &m_AudioSize,     &m_VideoCount,   &m_VideoSize,     &m_TsCount,
        &m_TsSize,       &m_UseBackchannel, &m_RtpPacketSize, &m_Interface,   &m_ReceiveBuffer,
        &m_ReconnectDelay, &m_InternalState, &m_RequiredLatency, &m_ActualLatency, &m_FecIsComing};
    for (IxParameter* parameter : parameters)
        AddParameter(parameter);
}

CRtspClientHub::~CRtspClientHub()
{
    // Back-channel sender and receivers are destroyed before the allocator link is dropped.
    stopReceivers();
    m_ExternalAllocator.drop(m_pTraceChannel);
}

void CRtspClientHub::trace(unsigned char level, char const* format, ...)
{
    // Without a trace channel, messages are discarded.
    if (!m_pTraceChannel)
        return;
    va_list args;
    va_start(args, format);
    m_pTraceChannel->TraceV(0, level, 1, __LINE__, __FILE__, __func__, format, args);
    va_end(args);
}

// Updates the atomic that the threads read and the InternalState parameter that shows it outside.
void CRtspClientHub::setState(int state)
{
    m_State = state;
    m_InternalState.put_Value(state);
}

BVRESULT CRtspClientHub::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    BVRESULT const result = IBaseComponentImpl::ApplyParameter(parameter, value);
    // Only a successful change to user or password leads to trimming.
    if (result != BV_OK || (parameter != &m_User && parameter != &m_Password))
        return result;
    // Both texts are trimmed each time, and written back only when trimming changed them.
    for (BV_TEXT* text : {&m_User, &m_Password}) {
        std::string current = parameter_text(*text);
        std::string const trimmed = trim_blanks(&current[0]);
        if (trimmed != parameter_text(*text))
            text->put_Text(CMetaString(trimmed.c_str()));
    }
    return result;
}

BVRESULT CRtspClientHub::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    // Only the allocator pin with a real peer links the external allocator. Other pins are
    // accepted without action.
    if (pin != kAllocatorLinkPin || !peer)
        return BV_OK;
    m_ExternalAllocator.connect(peer, peerPin, m_pTraceChannel);
    return BV_OK;
}

BVRESULT CRtspClientHub::OnDisconnect(int pin, IBaseComponent*, int)
{
    if (pin == kAllocatorLinkPin)
        m_ExternalAllocator.drop(m_pTraceChannel);
    return BV_OK;
}

BVRESULT CRtspClientHub::OnReceive(int, IStreamPacket* packet)
{
    // The back-channel sender takes the packets once there is one; until
    // then the input only tells which format to offer the server.
    if (!packet)
        return BV_OK;
    int format = 0;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    unsigned char* block = nullptr;
    int blockLength = 0;
    packet->getFormatID(&format);
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    packet->getFormat(&block, &blockLength);
    {
        CMetaAutoMutex lock(&m_RecordMutex);
        // The record is updated under its own lock. A packet without data passes length 0.
        update_backchannel_record(m_Record, format, data, data ? length : 0, block, blockLength);
    }
    CMetaAutoMutex lock(&m_SenderMutex);
    if (m_Sender)
        m_Sender->perform_packet(packet);
    return BV_OK;
}

// Fills record with the back-channel audio format. Earlier packets are preferred. Otherwise the
// first input that answers a format query decides, and the result is false when that format is not
// audio or its block is not exactly 100 bytes.
bool CRtspClientHub::backchannelRecord(std::uint8_t (&record)[100])
{
    {
        CMetaAutoMutex lock(&m_RecordMutex);
        std::memcpy(record, m_Record, sizeof record);
    }
    if (record_word(record, kRecordFormat) != 0)
        return true;
    for (__BV_CONNECTION const& wire : InputConnections()) {
        IStreamPacket* format = nullptr;
        if (QueryOutputFormatUpstream(wire.inputPin, &format) != BV_OK || !format)
            continue;
        int id = 0;
        unsigned char* block = nullptr;
        int length = 0;
        format->getFormatID(&id);
        format->getFormat(&block, &length);
        // The code treats format ids whose 0xF0000 bits equal 0x20000 as audio.
        bool const audio = (id & 0xF0000) == 0x20000;
        bool const whole = block && length == static_cast<int>(sizeof record);
        if (!audio)
            trace(3, "RTSP HUB: only audio is supported for backchannel");
        else if (!whole)
            trace(3, "RTSP HUB: format size doesn't equivalent sizeof(BV_COMPRESSEDAUDIOINFO)");
        else
            std::memcpy(record, block, sizeof record);
        // The queried format is released on every path, and inputs after the first that answers
        // are not consulted.
        format->Release();
        return audio && whole;
    }
    trace(3, "RTSP HUB: couldn't get format packet");
    return false;
}

BVRESULT CRtspClientHub::UnInitialize(IXmlEntry* entry)
{
    m_ExternalAllocator.drop(m_pTraceChannel);
    return IBaseComponentImpl::UnInitialize(entry);
}

// Clears what a previous run left, then starts both threads. The semaphore is created before the
// threads that wait on it.
BVRESULT CRtspClientHub::OnStart()
{
    {
        CMetaAutoMutex lock(&m_SessionMutex);
        m_SessionId.clear();
    }
    stopReceivers();
    m_Session.reset();
    m_Stop = false;
    m_KeepAlive = std::make_unique<CMetaSemaphore>(0, 1, "keep alive semaphore", m_pTraceChannel);
    m_KeepAliveThread = std::make_unique<CMetaThread>(&CRtspClientHub::keepAliveRoutine, "keep alive thread",
                                                      m_pTraceChannel);
    m_ReconnectThread = std::make_unique<CMetaThread>(&CRtspClientHub::reconnectRoutine, "reconnect thread",
                                                      m_pTraceChannel);
    m_KeepAliveThread->begin(this);
    m_ReconnectThread->begin(this);
    return BV_OK;
}

// The flag is set before m_Connecting is read, the reverse of set_rtsp_connection's order. So a
// connect in progress is either never made or has its socket closed.
BVRESULT CRtspClientHub::OnStop()
{
    m_Stop = true;
    if (m_KeepAlive)
        m_KeepAlive->signal(0);
    if (m_Connecting) {
        // A connect in progress ends when its socket closes.
        CMetaAutoMutex lock(&m_SessionMutex);
        if (m_Socket)
            m_Socket->close();
    }
    // Both threads are joined before the semaphore they share is destroyed.
    if (m_ReconnectThread)
        m_ReconnectThread->wait(kInfinite);
    if (m_KeepAliveThread)
        m_KeepAliveThread->wait(kInfinite);
    m_ReconnectThread.reset();
    m_KeepAliveThread.reset();
    m_KeepAlive.reset();
    return BV_OK;
}

unsigned int CRtspClientHub::reconnectRoutine(void* self)
{
    static_cast<CRtspClientHub*>(self)->reconnect();
    return 0;
}

unsigned int CRtspClientHub::keepAliveRoutine(void* self)
{
    static_cast<CRtspClientHub*>(self)->keep_alive();
    return 0;
}

// The delay is read once per run, so a change takes effect on the next start. A delay of 0 stops
// after the first failure.
void CRtspClientHub::reconnect()
{
    long long const delay = m_ReconnectDelay.getValue64();
    while (!m_Stop) {
        set_rtsp_connection();
        if (m_Stop)
            break;
        if (delay == 0) {
            trace(3, "RTSP HUB: connection error, reconnection disabled");
            break;
        }
        trace(3, "RTSP HUB: connection error, try to reconnect after %d secs", static_cast<int>(delay));
        long long const ms = delay * 1000;
        // The wait doubles as the delay and the stop check: a signal ends the loop. A delay of 5
        // waits 5000 ms, and delays beyond range wait the capped maximum.
        if (m_KeepAlive->wait(static_cast<unsigned int>(ms > 0 && ms < kInfinite ? ms : kInfinite - 1)) >= 0)
            break;
    }
    // Wakes the keep-alive thread, whose own exit signal in turn leaves the semaphore set for
    // anyone still waiting.
    m_KeepAlive->signal(0);
}

void CRtspClientHub::keep_alive()
{
    // Short waits on the stop signal, so that the timeout the server names
    // in SETUP counts from the moment playing begins.
    unsigned long long next = 0;
    for (;;) {
        if (m_KeepAlive->wait(kKeepAliveSliceMs) >= 0 || m_Stop)
            break;
        unsigned long long const now = metaTick();
        // Keep-alive runs at half the server timeout, so a timeout of 60 sends OPTIONS every 30 s.
        unsigned long long const half = m_Timeout.load() * 500ull * 1000000ull;
        // Outside PLAYING the schedule restarts, so the first OPTIONS comes half a timeout after
        // playing begins.
        if (m_State != STATE_PLAYING) {
            next = 0;
            continue;
        }
        if (next == 0)
            next = now + half;
        if (now < next)
            continue;
        // The next time is added to the previous one rather than to now, so late slices do not
        // push the schedule back.
        next += half;
        CMetaAutoMutex lock(&m_SessionMutex);
        // Checked again under the lock, because close_connection may have run since the first
        // check.
        if (m_State != STATE_PLAYING || !output_socket)
            continue;
        std::string const uri = parameter_text(m_Uri);
        append(("OPTIONS " + uri + " RTSP/1.0\r\n").c_str());
        if (!m_SessionId.empty())
            add_header("Session", m_SessionId.c_str());
        // CSeq is not advanced here. handleResponse advances it when the reply is read on the
        // connection thread.
        add_header("CSeq", std::to_string(m_CSeq.load()).c_str());
        if (m_Authorized) {
            std::string const user = parameter_text(m_User), password = parameter_text(m_Password);
            append(authorization_line(user.c_str(), password.c_str(), m_Realm.c_str(), m_Nonce.c_str(), "OPTIONS",
                                      uri.c_str(), m_pTraceChannel)
                       .c_str());
        }
        append("\r\n");
        flush();
    }
    m_KeepAlive->signal(0);
}

void CRtspClientHub::stopReceivers()
{
    {
        // The connection is removed and the sender freed under the sender mutex, so OnReceive
        // never uses a sender being torn down.
        CMetaAutoMutex lock(&m_SenderMutex);
        if (m_Sender && m_SenderConnection)
            m_Sender->del_connection(m_SenderConnection);
        m_SenderConnection = nullptr;
        m_Sender.reset();
    }
    m_RtpReceiver.reset();
    m_UdpReceiver.reset();
    m_ZixiReceiver.reset();
}
