#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaMutex.h"
#include "MetaSocket.h"
#include "NetworkInputs.h"
#include "RtspExchange.h"

class CMetaSemaphore;
class CMetaThread;
class IStreamPacketAllocator;
class ResponseParser;
class rtp_receiver;
class rtp_streamer;
class udp_receiver;
class zixi_receiver;
struct media_session;
struct streamer_connection;
struct transport_spec;

// "URI" split into its parts; ok is false unless host, port and path are
// all there and each fits its field.
struct rtsp_uri {
    bool ok = false;
    bool ipv6 = false;
    std::string host;
    unsigned short port = 0;
    std::string path;
};
rtsp_uri parse_rtsp_uri(char const* text);

// "RTSP Client": plays the tracks of an RTSP server's session and delivers
// them on the output pins the session description numbers. The reconnect
// thread runs one whole connection at a time (set_rtsp_connection); the
// keep-alive thread writes OPTIONS at half the server's session timeout.
class CRtspClientHub : public IBaseComponentImpl, public rtsp_exchange
{
public:
    static constexpr int kAllocatorLinkPin = 100100;

    enum Mode {
        MODE_AUTO = 0, MODE_MULTICAST = 1, MODE_UNICAST_UDP = 2, MODE_TCP = 3, MODE_HTTP = 4,
        MODE_TS_UDP = 5, MODE_ZIXI = 6
    };
    enum State {
        STATE_NONE = 0, STATE_TUNNEL = 1, STATE_OPTIONS = 2, STATE_DESCRIBE = 3,
        STATE_BACKCHANNEL = 4, STATE_SETUP = 5, STATE_PLAY = 6, STATE_PLAYING = 7
    };

    CRtspClientHub();

    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;

    static char const* transport_mode_name(int mode);

protected:
    ~CRtspClientHub() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    struct Connection;

    static unsigned int reconnectRoutine(void* self);
    static unsigned int keepAliveRoutine(void* self);
    void reconnect();
    void keep_alive();
    void set_rtsp_connection();
    void close_connection();

    // One request of the connection's state, written and flushed.
    int writeRequest(Connection& c);
    void writeSetup(Connection& c, std::string& method, std::string& url);
    void finishRequest(Connection& c, char const* method, std::string const& url);
    // Reads messages up to the next response head; false ends the connection.
    bool readResponse(Connection& c, char* head);
    bool readBody(Connection& c, unsigned int length);
    // Handles one response; false ends the connection.
    bool handleResponse(Connection& c, ResponseParser& response);
    bool handleOptions(ResponseParser& response);
    // The talkback record to offer: the one collected from the input, else
    // the format of the producer wired to it; false when there is none.
    bool backchannelRecord(std::uint8_t (&record)[100]);
    bool handleTunnel(Connection& c, ResponseParser& response);
    bool handleDescribe(Connection& c, ResponseParser& response);
    bool handleSetup(Connection& c, ResponseParser& response);
    bool applyTransport(Connection& c, transport_spec const& transportFields);
    bool handlePlay(Connection& c);
    bool startReceivers(Connection& c);
    void startSender(Connection& c);
    bool acceptExchange(Connection& c);
    void stopReceivers();

    void setState(int state);
    void trace(unsigned char level, char const* format, ...) __attribute__((format(printf, 3, 4)));

    BV_TEXT m_Uri{nullptr, "URI", 0, 0, 1, 0, "rtsp://ip:port/session"};
    BV_TEXT m_User{nullptr, "User", 0, 0, 1, 0, ""};
    BV_TEXT m_Password{nullptr, "Password", 0, 0, 1, 0, ""};
    BV_ENUM m_Mode;
    BV_INT m_StartPort{nullptr, "Start port for unicast mode", 50000, 50000, 50000, 65535, 2};
    BV_INT m_AudioCount{nullptr, "Audio AU packet count", 64, 0, INT64_MIN, INT64_MAX, 1};
    BV_INT m_AudioSize{nullptr, "Audio AU packet size", 2048, 2048, 256, INT64_MAX, 1};
    BV_INT m_VideoCount{nullptr, "Video AU count", 1, 0, INT64_MIN, INT64_MAX, 1};
    BV_INT m_VideoSize{nullptr, "Video AU size", 1048576, 1048576, 256, INT64_MAX, 1};
    BV_INT m_TsCount{nullptr, "Count of TS buffers", 64, 0, INT64_MIN, INT64_MAX, 1};
    BV_INT m_TsSize{nullptr, "Single TS buffer size", 8192, 8192, 4096, 65536, 4096};
    BV_BOOL m_UseBackchannel{nullptr, "Use backchannel", 0, 0};
    BV_INT m_RtpPacketSize{nullptr, "RTP packet size", 1472, 1472, 512, 2048, 1};
    BV_ENUM m_Interface;
    BV_INT m_ReceiveBuffer{nullptr, "Receive buffer size", 65536, 65536, 65536, 2147483647, 16384};
    BV_INT m_ReconnectDelay{nullptr, "Reconnection delay, secs. Zero equals turn off reconnection.",
                            10, 10, INT64_MIN, INT64_MAX, 1};
    BV_INT m_InternalState{nullptr, "Internal state", 0, 0, INT64_MIN, INT64_MAX, 1};
    BV_INT m_RequiredLatency{nullptr, "Required latency, ms", 500, 500, 100, 5000, 1};
    BV_INT m_ActualLatency{nullptr, "Actual latency, ms", 0, 0, INT64_MIN, INT64_MAX, 1};
    BV_BOOL m_FecIsComing{nullptr, "FEC is coming", 0, 0};

    std::vector<_NetworkInterface> m_Interfaces;
    CMetaMutex m_RecordMutex;
    std::uint8_t m_Record[100] = {};  // the talkback format, under m_RecordMutex
    external_ts_allocator m_ExternalAllocator;

    CMetaMutex m_SessionMutex;
    std::atomic<bool> m_Connecting{false};  // a TCP connect of the connection thread is under way
    std::unique_ptr<CMetaSemaphore> m_KeepAlive;
    std::unique_ptr<CMetaThread> m_KeepAliveThread;
    std::unique_ptr<CMetaThread> m_ReconnectThread;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_State{STATE_NONE};
    std::atomic<unsigned int> m_Timeout{60};
    std::atomic<unsigned int> m_CSeq{1};
    std::atomic<bool> m_Authorized{false};
    std::string m_SessionId;   // under m_SessionMutex
    std::string m_Realm, m_Nonce;
    std::unique_ptr<CMetaSocket> m_Socket;        // the RTSP connection (tunnel: the GET leg)
    std::unique_ptr<CMetaSocket> m_TunnelOutput;  // the tunnel's POST leg
    std::unique_ptr<media_session> m_Session;
    std::unique_ptr<rtp_receiver> m_RtpReceiver;
    std::unique_ptr<udp_receiver> m_UdpReceiver;
    std::unique_ptr<zixi_receiver> m_ZixiReceiver;
    // The talkback sender: built and dropped by the connection thread, fed
    // by the thread delivering to the input.
    CMetaMutex m_SenderMutex;
    std::unique_ptr<rtp_streamer> m_Sender;
    streamer_connection* m_SenderConnection = nullptr;
};
