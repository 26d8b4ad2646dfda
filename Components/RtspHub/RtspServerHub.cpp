// CID_CRtspServerHub: parameters, pins, start and stop, and the server
// thread that accepts RTSP clients.

#include "RtspServerHub.h"

#include <unistd.h>

#include <cstdio>
#include <deque>

#include "Digest.h"
#include "MetaThread.h"
#include "NetworkInputs.h"
#include "RtpStreamer.h"
#include "RtspDefs.h"
#include "RtspServerConnection.h"
#include "RtspText.h"
#include "RtspTrace.h"
#include "UdpStreamer.h"
#include "ZixiStreamer.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"

namespace {

// Bits for put_AccessFlags. The constructor also passes raw sums of them: 0xA is kHiddenInProject,
// 0xB adds kReadOnly to that, and 0x20B adds kNotStored as well.
constexpr int kReadOnly = 0x1;
constexpr int kHiddenInProject = 0x2 | 0x8;
constexpr int kNotStored = 0x200;
// Passed to CMetaThread::wait as the timeout, so the caller blocks until the server thread has
// returned.
constexpr unsigned int kInfinite = 0xFFFFFFFFu;
// Each wait on the listening socket lasts at most this long. The loop in serve therefore rechecks
// m_State and reaps finished clients about every 10 ms.
constexpr unsigned int kAcceptWaitMs = 10;

// m_State holds these values and is read by the server thread. Each change is also copied into the
// "Internal state" parameter.
enum ServerState { StateNone = 0, StateStarted = 1, StateAccepting = 2, StateStopping = 3 };

}  // namespace

// m_Interface is filled by list_network_interfaces together with m_Interfaces. The access flags
// then hide the H(A1), AU count, AU size and receive buffer entries, make Duration read-only, and
// keep Password and Internal state out of storage.
CRtspServerHub::CRtspServerHub() : m_Interface(0ul, nullptr, "Multicast interface", 0, 0, 0)
{
    list_network_interfaces(m_Interface, m_Interfaces);
    m_Password.put_AccessFlags(kNotStored);
    m_Ha1.put_AccessFlags(0xB);
    m_AudioCount.put_AccessFlags(0xA);
    m_AudioSize.put_AccessFlags(0xA);
    m_ReceiveBuffer.put_AccessFlags(0xA);
    m_Duration.put_AccessFlags(kReadOnly);
    m_InternalState.put_AccessFlags(0x20B);
    // Every listed parameter is registered with the base through AddParameter, in this order.
    IxParameter* const parameters[] = {
        &m_Enable,       &m_UseIpv6,        &m_Port,          &m_VodDirectory,   &m_LiveUris,
        &m_User,         &m_Password,       &m_Ha1,           &m_PersistentMulticast, &m_PacketSize,
        &m_SdpDirectory, &m_AutoMulticast,  &m_Interface,     &m_RefreshInterfaces, &m_AudioCount,
        &m_AudioSize,    &m_ReceiveBuffer,  &m_Avpf,          &m_FecEnabled,     &m_Columns,
        &m_Rows,         &m_ZixiBitrate,    &m_UseTimeout,    &m_SessionTimeout, &m_Duration,
        &m_NtpExtension, &m_InternalState,  &m_ClientsCount};
    for (IxParameter* parameter : parameters)
        AddParameter(parameter);
    // Fills m_Shared from the initial values, so connection threads have user, HA1 and interfaces
    // even before the first applied parameter.
    refresh_shared();
}

// Setting Stopping makes serve's accept loop exit on its next pass. Waiting here joins the thread
// before m_Thread and the clients it owns are destroyed.
CRtspServerHub::~CRtspServerHub()
{
    // A stop that never came (a failed start) still ends the thread.
    m_State = StateStopping;
    if (m_Thread)
        m_Thread->wait(kInfinite);
    m_Thread.reset();
}

// A null out pointer fails at once. IRtspHub is handed out with a reference added, and any other
// id goes to the base implementation.
BVRESULT CRtspServerHub::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    if (iid == BVIID_IRtspHub) {
        *out = static_cast<IRtspHub*>(this);
        AddRef();
        return BV_OK;
    }
    return IBaseComponentImpl::QueryInterface(iid, out);
}

// Runs on the engine's thread, under the mutex the connection threads use to read m_Shared. User
// and HA1 are cut to their first 63 characters, so a 70-character user keeps 63.
void CRtspServerHub::refresh_shared()
{
    std::lock_guard<std::mutex> hold(m_SharedMutex);
    m_Shared.user = parameter_text(m_User).substr(0, 63);
    m_Shared.ha1 = parameter_text(m_Ha1).substr(0, 63);
    m_Shared.vod_directory = parameter_text(m_VodDirectory);
    m_Shared.interfaces = m_Interfaces;
}

// The base applies the value first; on failure nothing below runs.
BVRESULT CRtspServerHub::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    BVRESULT const result = IBaseComponentImpl::ApplyParameter(parameter, value);
    if (result != BV_OK)
        return result;
    // "Refresh interfaces" acts as a button. The list is rebuilt only when listInterfaces returns
    // 0 with at least one interface, and the value always goes back to 0.
    if (parameter == &m_RefreshInterfaces) {
        std::list<_NetworkInterface> found;
        if (CMetaSocket::listInterfaces(found) == 0 && !found.empty())
            list_network_interfaces(m_Interface, m_Interfaces);
        m_RefreshInterfaces.put_Value(0);
    } else if (parameter == &m_User || parameter == &m_Password) {
        // Changing either user or password trims both. The password text is then blanked and only
        // the HA1 digest of user, product and password is kept.
        std::string user = parameter_text(m_User), password = parameter_text(m_Password);
        std::string const trimmedUser = trim_blanks(&user[0]);
        std::string const trimmedPassword = trim_blanks(&password[0]);
        m_User.put_Text(CMetaString(trimmedUser.c_str()));
        m_Password.put_Text(CMetaString(""));
        m_Ha1.put_Text(CMetaString(digest_ha1(trimmedUser.c_str(), kRtspProduct, trimmedPassword.c_str()).c_str()));
    }
    // Runs after every applied parameter, including ones that do not touch the shared texts.
    refresh_shared();
    return result;
}

// Duration and the PTS tracker restart on every start. A disabled component returns here with no
// thread, and OnStop and OnReceive then do nothing either.
BVRESULT CRtspServerHub::OnStart()
{
    RTSP_TRACE(m_pTraceChannel, 2, "RTSP HUB: %s", "OnStart");
    m_Duration.setValue64(0);
    m_Pts.reset();
    int enabled = 0;
    m_Enable.get_Value(&enabled);
    m_Enabled = enabled != 0;
    if (!m_Enabled)
        return BV_OK;
    int fec = 0;
    m_FecEnabled.get_Value(&fec);
    m_Fec = fec != 0;
    // The FEC settings are captured before configure_streamer runs, because it reads these
    // members. Inputs connected before the start are reconfigured with them here.
    m_FecColumns = static_cast<unsigned int>(m_Columns.getValue64());
    m_FecRows = static_cast<unsigned int>(m_Rows.getValue64());
    {
        std::lock_guard<std::mutex> hold(m_StreamersMutex);
        for (auto const& inputs : m_Inputs)
            if (inputs)
                configure_streamer(*inputs->rtp);
    }
    refresh_shared();
    // The sessions are parsed once per start and stay fixed until OnStop clears them.
    m_Sessions = parse_live_uris(parameter_text(m_LiveUris).c_str(), m_pTraceChannel);
    std::string const name = std::string(m_Name.charArray() ? m_Name.charArray() : "") + " (server thread)";
    m_Thread = std::make_unique<CMetaThread>(&CRtspServerHub::serverRoutine, name.c_str(), m_pTraceChannel);
    // The state is set to Started before the thread begins, so serve's compare-exchange from
    // Started to Accepting can succeed.
    m_State = StateStarted;
    m_InternalState.setValue64(StateStarted);
    // When the thread cannot be created the state returns to None. The SDP files are still
    // written.
    if (m_Thread->begin(this) != 0) {
        RTSP_TRACE(m_pTraceChannel, 5, "RTSP HUB: can't create server thread");
        m_Thread.reset();
        m_State = StateNone;
        m_InternalState.setValue64(StateNone);
    }
    write_sdp_files();
    return BV_OK;
}

// Uses the enable value captured at the start, not the current parameter.
BVRESULT CRtspServerHub::OnStop()
{
    if (!m_Enabled)
        return BV_OK;
    RTSP_TRACE(m_pTraceChannel, 2, "RTSP HUB: %s", "OnStop");
    // Stopping is set first so the accept loop ends within kAcceptWaitMs while the files are
    // removed.
    m_State = StateStopping;
    m_InternalState.setValue64(StateStopping);
    int automatic = 0;
    m_AutoMulticast.get_Value(&automatic);
    // Each session's SDP file is deleted. Its inputs stop multicast only when "Auto stream
    // multicast" is on and the session is multicast.
    for (live_session const& session : m_Sessions) {
        std::string const file = sdp_file(session);
        if (!file.empty())
            unlink(file.c_str());
        for (unsigned int input : session.inputs)
            if (automatic && session.multicast)
                StopMulticastStreaming(static_cast<int>(input));
    }
    // The server thread stops all clients before it returns. Clearing m_Sessions after the wait
    // therefore leaves no connection reading them.
    if (m_Thread)
        m_Thread->wait(kInfinite);
    m_Thread.reset();
    m_State = StateNone;
    m_InternalState.setValue64(StateNone);
    m_Sessions.clear();
    return BV_OK;
}

// Thread entry point; self is the hub given to CMetaThread::begin.
unsigned int CRtspServerHub::serverRoutine(void* self)
{
    static_cast<CRtspServerHub*>(self)->serve();
    return 0;
}

void CRtspServerHub::serve()
{
    CMetaSocket server(CMetaSocket::TCP);
    int ipv6 = 0;
    m_UseIpv6.get_Value(&ipv6);
    long long const port = m_Port.getValue64();
    // Binds to "::" when IPv6 is chosen, otherwise to an empty address. On a bind or listen
    // failure the thread ends with the state left at Started.
    if (server.bind(CMetaString(ipv6 ? "::" : ""), static_cast<unsigned short>(port), true, 0) != 0) {
        RTSP_TRACE(m_pTraceChannel, 5, "RTSP HUB: unable to bind to port %lld, get out", port);
        return;
    }
    RTSP_TRACE(m_pTraceChannel, 2, "RTSP HUB: bound to port %lld", port);
    if (server.listen() != 0) {
        RTSP_TRACE(m_pTraceChannel, 5, "RTSP HUB: unable to listen socket at port %lld, get out", port);
        return;
    }
    RTSP_TRACE(m_pTraceChannel, 2, "RTSP HUB: started listen");
    // Moves Started to Accepting only. If a stop already set Stopping, expected now holds
    // Stopping, the parameter is not touched and the loop below never runs.
    int expected = StateStarted;
    m_State.compare_exchange_strong(expected, StateAccepting);
    if (expected == StateStarted)
        m_InternalState.setValue64(StateAccepting);
    // The settings are copied once per thread run. Persistent multicast and the session timeout
    // are read here, so later edits reach only the next start.
    rtsp_server_connection::settings settings;
    settings.control = this;
    settings.trace = m_pTraceChannel;
    int persistent = 0;
    m_PersistentMulticast.get_Value(&persistent);
    settings.persistent_multicast = persistent != 0;
    settings.session_timeout = m_SessionTimeout.getValue64();
    while (m_State == StateAccepting) {
        std::deque<CMetaSocket*> sockets{&server};
        unsigned int index = 0;
        // check_clients runs after every wait, whether it timed out or not. A result of 6 loops
        // again without accepting, and any other nonzero result ends the server.
        int const waited = CMetaSocket::waitOnMultipleSocket(&sockets, kAcceptWaitMs, &index);
        check_clients();
        if (waited == 6)
            continue;
        if (waited != 0) {
            RTSP_TRACE(m_pTraceChannel, 4, "RTSP HUB: error on wait for server socket");
            break;
        }
        auto client = std::make_unique<CMetaSocket>(CMetaSocket::TCP);
        // A failed accept drops only that client socket; the server keeps listening.
        if (server.accept(client.get()) != 0) {
            RTSP_TRACE(m_pTraceChannel, 5, "RTSP HUB: unable to accept client");
            continue;
        }
        std::lock_guard<std::mutex> hold(m_ClientsMutex);
        // At kMaxClients the accepted socket's unique_ptr goes out of scope, so that connection is
        // refused and never added.
        if (m_Clients.size() >= kMaxClients) {
            RTSP_TRACE(m_pTraceChannel, 3, "RTSP HUB: %zu clients already, connection refused", m_Clients.size());
            continue;
        }
        m_Clients.push_back(std::make_unique<rtsp_server_connection>(settings, std::move(client)));
        m_ClientsCount.setValue64(static_cast<long long>(m_Clients.size()));
    }
    // Reached on a stop or a wait error. Every connection is ended before the listening socket
    // closes.
    stop_clients();
    RTSP_TRACE(m_pTraceChannel, 2, "RTSP HUB: stop server thread");
    server.close();
}

void CRtspServerHub::check_clients()
{
    int useTimeout = 0;
    m_UseTimeout.get_Value(&useTimeout);
    // The timeout in seconds becomes milliseconds, so 60 gives 60000 to compare with idle_ms.
    unsigned long long const limit = static_cast<unsigned long long>(m_SessionTimeout.getValue64()) * 1000ull;
    std::vector<std::unique_ptr<rtsp_server_connection>> gone;
    {
        std::lock_guard<std::mutex> hold(m_ClientsMutex);
        for (auto it = m_Clients.begin(); it != m_Clients.end();) {
            bool const ended = !(*it)->running();
            // A client stays in the list while its thread runs and it is not over the idle limit.
            // The limit applies only when "Use timeout" is on.
            if (!ended && !(useTimeout && (*it)->idle_ms() > limit)) {
                ++it;
                continue;
            }
            RTSP_TRACE(m_pTraceChannel, 2, "RTSP HUB: removed client by %s %s",
                       ended ? "disconnect" : "timeout", (*it)->name().c_str());
            gone.push_back(std::move(*it));
            it = m_Clients.erase(it);
        }
        m_ClientsCount.setValue64(static_cast<long long>(m_Clients.size()));
    }
    // Ended outside the list's lock: a connection may be waiting for it.
    gone.clear();
}

// Takes the whole list under the lock and destroys the connections after releasing it, for the
// same reason as check_clients. The count drops to 0 at once.
void CRtspServerHub::stop_clients()
{
    std::vector<std::unique_ptr<rtsp_server_connection>> gone;
    {
        std::lock_guard<std::mutex> hold(m_ClientsMutex);
        gone.swap(m_Clients);
        m_ClientsCount.setValue64(0);
    }
    gone.clear();
}

input_streamers::input_streamers() = default;
input_streamers::~input_streamers() = default;

// Input pins run from 1 to kRtspServerInputs and serve as direct indexes into m_Inputs and
// m_Multicast, whose slot 0 stays unused.
bool CRtspServerHub::valid_input(int input)
{
    if (input >= 1 && input <= static_cast<int>(kRtspServerInputs))
        return true;
    RTSP_TRACE(m_pTraceChannel, 4, "RTSP HUB: wrong input id: %d", input);
    return false;
}

// FEC comes from the values captured at the last start. Packet size and the NTP extension are read
// from the parameters on each call.
void CRtspServerHub::configure_streamer(rtp_streamer& streamer)
{
    rtp_fec_settings fec;
    fec.on = m_Fec;
    fec.columns = m_FecColumns;
    fec.rows = m_FecRows;
    int ntp = 0;
    m_NtpExtension.get_Value(&ntp);
    streamer.configure(static_cast<unsigned int>(m_PacketSize.getValue64()), fec, ntp != 0);
}

// Output pins 1 to kVodReaders wire a reader slot with no owner. Pin 256 is accepted without any
// state, and any other pin fails with 1.
BVRESULT CRtspServerHub::OnConnect(int pin, IBaseComponent*, int)
{
    if (pin >= 1 && pin <= static_cast<int>(kVodReaders)) {
        std::lock_guard<std::mutex> hold(m_VodMutex);
        m_Vod[pin - 1] = vod_slot{true, nullptr};
        return BV_OK;
    }
    if (pin == static_cast<int>(kBackchannelPin))
        return BV_OK;
    RTSP_TRACE(m_pTraceChannel, 3,
               "RTSP HUB: unsupported stream id '%d', vod id must be between 1 and %d, and backchannel id must be '%d'",
               pin, static_cast<int>(kVodReaders), static_cast<int>(kBackchannelPin));
    return 1;
}

// A reader pin becomes unwired with its owner cleared. Every other pin goes through OnConnect's
// checks, so the back-channel pin returns BV_OK and other pins fail with 1.
BVRESULT CRtspServerHub::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (pin >= 1 && pin <= static_cast<int>(kVodReaders)) {
        std::lock_guard<std::mutex> hold(m_VodMutex);
        m_Vod[pin - 1] = vod_slot{};
        return BV_OK;
    }
    return OnConnect(pin, peer, peerPin);
}

// Only one upstream component may feed an input. A second connection is refused while the first's
// streamers exist.
BVRESULT CRtspServerHub::OnNotifyConnect(int pin, IBaseComponent*, int)
{
    if (!valid_input(pin))
        return 1;
    std::lock_guard<std::mutex> hold(m_StreamersMutex);
    if (m_Inputs[pin]) {
        RTSP_TRACE(m_pTraceChannel, 3, "RTSP HUB: input %d is already taken", pin);
        return 1;
    }
    // All three streamers are made together. The Zixi bitrate is read now, so a later change
    // reaches only inputs connected afterwards.
    auto inputs = std::make_shared<input_streamers>();
    inputs->rtp = std::make_unique<rtp_streamer>(m_pTraceChannel);
    inputs->zixi = std::make_unique<zixi_streamer>(m_ZixiBitrate.getValue64(), m_pTraceChannel);
    inputs->udp = std::make_unique<udp_streamer>(m_pTraceChannel);
    configure_streamer(*inputs->rtp);
    m_Inputs[pin] = inputs;
    return BV_OK;
}

// Out-of-range pins are ignored with BV_OK. The input's multicast connection is removed from its
// RTP streamer before the set is released.
BVRESULT CRtspServerHub::OnNotifyDisconnect(int pin, IBaseComponent*, int)
{
    if (pin < 1 || pin > static_cast<int>(kRtspServerInputs))
        return BV_OK;
    std::lock_guard<std::mutex> hold(m_StreamersMutex);
    if (m_Inputs[pin] && m_Multicast[pin])
        m_Inputs[pin]->rtp->del_connection(m_Multicast[pin]);
    m_Multicast[pin] = nullptr;
    // Connections whose tracks still hold the shared set keep the streamers alive after this
    // reset.
    m_Inputs[pin].reset();
    return BV_OK;
}

BVRESULT CRtspServerHub::OnReceive(int pin, IStreamPacket* packet)
{
    if (!m_Enabled || !packet)
        return BV_OK;
    // Duration is updated before the input lookup, so packets on inputs with no streamers still
    // count.
    m_Pts.update(packet, m_Duration, m_pTraceChannel);
    std::shared_ptr<input_streamers> const inputs = streamers(static_cast<unsigned int>(pin));
    if (!inputs)
        return BV_OK;
    // Every packet of a fed input goes to all three streamers, which send it to their own clients.
    inputs->rtp->perform_packet(packet);
    inputs->zixi->perform_packet(packet);
    inputs->udp->perform_packet(packet);
    return BV_OK;
}
