#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "LiveSessions.h"
#include "MetaSocket.h"
#include "NetworkInputs.h"
#include "RtspServerControl.h"
#include "bv/IRtspHub.h"

class CMetaThread;
class rtsp_server_connection;
struct streamer_connection;

// "RTSP Server": serves the media of its inputs to RTSP clients. Live
// sessions are named in "Live URIs"; other names open a video-on-demand
// reader wired to output pins 1 to 8 whose media come back on inputs
// 8r + 25 to 8r + 32; the talkback a client sends leaves on pin 256. The
// server thread accepts clients; each has a connection thread of its own.
class CRtspServerHub : public IBaseComponentImpl, public IRtspHub, private server_control
{
public:
    // Accepted connections beyond this are closed at once.
    static constexpr std::size_t kMaxClients = 32;

    CRtspServerHub();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

    BVRESULT StartMulticastStreaming(int input, _NetworkInterface const& networkInterface, char const* address,
                                     unsigned short rtpPort, unsigned short rtcpPort, unsigned char ttl) override;
    BVRESULT StopMulticastStreaming(int input) override;

protected:
    ~CRtspServerHub() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnNotifyConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnNotifyDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    // server_control
    unsigned int create_vod_session(void const* owner, char const* path) override;
    void release_vod_reader(void const* owner, unsigned int id) override;
    void send_vod_control(void const* owner, unsigned int id, vod_command command) override;
    bool attach_tunnel(char const* cookie, std::unique_ptr<CMetaSocket>& socket) override;
    bool live_session_by_name(std::string const& lowerName, live_session& out) override;
    std::string build_sdp(std::string const& localAddress, live_session const& session, bool backChannel) override;
    std::shared_ptr<input_streamers> streamers(unsigned int input) override;
    bool take_back_channel(void const* owner, std::uint8_t const (&record)[kBackchannelRecordSize]) override;
    void release_back_channel(void const* owner) override;
    void back_channel_settings(rtp_receiver_settings& out) override;
    _NetworkInterface multicast_interface() override;
    bool avpf_enabled() override;
    void credentials(std::string& user, std::string& ha1) override;

    static unsigned int serverRoutine(void* self);
    void serve();
    void check_clients();
    void stop_clients();
    std::string get_partial_sdp(unsigned int input, unsigned int port, bool avpf);
    void write_sdp_files();
    std::string sdp_file(live_session const& session);
    bool valid_input(int input);
    // Sends a control record to the reader on output pin id (VOD mutex held).
    void deliver_vod_control(unsigned int id, vod_command command, char const* path);
    bool check_owner_and_reader(void const* owner, unsigned int id);
    void configure_streamer(rtp_streamer& streamer);

    BV_BOOL m_Enable{nullptr, "Enable", 1, 1};
    BV_BOOL m_UseIpv6{nullptr, "Use IPv6", 0, 0};
    BV_INT m_Port{nullptr, "RTSP port", 8554, 8554, 0, 65535, 1};
    BV_TEXT m_VodDirectory{nullptr, "Video-on-demand directory", 0, 0, 1, 0, ""};
    BV_TEXT m_LiveUris{nullptr, "Live URIs", 0, 0, 1, 0, "<session_name>=<in1, in2, ...>:<IP>:<PORT>:<TTL>"};
    BV_TEXT m_User{nullptr, "User", 0, 0, 1, 0, ""};
    BV_TEXT m_Password{nullptr, "Password", 0, 0, 1, 0, ""};
    BV_TEXT m_Ha1{nullptr, "H(A1)", 0, 0, 1, 0, ""};
    BV_BOOL m_PersistentMulticast{nullptr, "Persistent multicast", 1, 1};
    BV_INT m_PacketSize{nullptr, "RTP packet size", 1472, 1472, 512, 2048, 1};
    BV_TEXT m_SdpDirectory{nullptr, "SDP directory", 0, 0, 1, 0, ""};
    BV_BOOL m_AutoMulticast{nullptr, "Auto stream multicast", 0, 0};
    BV_ENUM m_Interface;
    BV_BOOL m_RefreshInterfaces{nullptr, "Refresh interfaces", 0, 0};
    BV_INT m_AudioCount{nullptr, "Backchannel audio AU count", 64, 0, INT64_MIN, INT64_MAX, 1};
    BV_INT m_AudioSize{nullptr, "Backchannel audio AU size", 2048, 2048, 256, INT64_MAX, 1};
    BV_INT m_ReceiveBuffer{nullptr, "Receive Buffer Size", 65536, 65536, 65536, 0x7FFFFFFF, 16384};
    BV_BOOL m_Avpf{nullptr, "RTCP AVPF NACK enabled", 0, 0};
    BV_BOOL m_FecEnabled{nullptr, "FEC enabled", 1, 1};
    BV_INT m_Columns{nullptr, "FEC columns (L)", 10, 10, 1, 10, 1};
    BV_INT m_Rows{nullptr, "FEC rows (D)", 10, 10, 2, 10, 1};
    BV_INT m_ZixiBitrate{nullptr, "Max Zixi bitrate, KiB/s", 1024, 1024, INT64_MIN, INT64_MAX, 1};
    BV_BOOL m_UseTimeout{nullptr, "Use timeout", 0, 0};
    BV_INT m_SessionTimeout{nullptr, "Session timeout, secs", 60, 60, 1, INT64_MAX, 1};
    BV_INT m_Duration{nullptr, "Duration", 0, 0, 0, INT64_MAX, 1};
    BV_BOOL m_NtpExtension{nullptr, "Send timestamp RTP extension", 0, 0};
    BV_INT m_InternalState{nullptr, "Internal state", 0, 0, INT64_MIN, INT64_MAX, 1};
    BV_INT m_ClientsCount{nullptr, "Clients count", 0, 0, INT64_MIN, INT64_MAX, 1};

    // What the connection threads read of the parameters, copied on the
    // engine's thread at the start and whenever one of them is applied.
    struct shared_texts {
        std::string user, ha1, vod_directory;
        std::vector<_NetworkInterface> interfaces;
    };
    void refresh_shared();
    std::mutex m_SharedMutex;
    shared_texts m_Shared;

    std::vector<_NetworkInterface> m_Interfaces;
    // Made at the start, dropped at the stop once no connection runs.
    std::vector<live_session> m_Sessions;
    bool m_Enabled = false;   // "Enable" as the start found it
    bool m_Fec = false;
    unsigned int m_FecColumns = 10, m_FecRows = 10;
    pts_duration m_Pts;

    std::mutex m_StreamersMutex;
    std::shared_ptr<input_streamers> m_Inputs[kRtspServerInputs + 1];
    streamer_connection* m_Multicast[kRtspServerInputs + 1] = {};

    // Reader slot i serves output pin i + 1; not wired, free or held.
    struct vod_slot {
        bool wired = false;
        void const* owner = nullptr;
    };
    std::mutex m_VodMutex;
    vod_slot m_Vod[kVodReaders];

    std::mutex m_BackMutex;
    void const* m_BackOwner = nullptr;
    std::uint8_t m_BackRecord[kBackchannelRecordSize] = {};

    std::atomic<int> m_State{0};
    std::unique_ptr<CMetaThread> m_Thread;
    std::mutex m_ClientsMutex;
    std::vector<std::unique_ptr<rtsp_server_connection>> m_Clients;
};
