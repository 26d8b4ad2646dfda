#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MetaMutex.h"
#include "RtspDefs.h"
#include "RtspExchange.h"

class CMetaSocket;
class CMetaThread;
class IStreamer;
class ITraceChannel;
class RequestParser;
class local_exchange;
class rtp_receiver;
class server_control;
struct connection_parameters;
struct input_streamers;
struct live_session;
struct media_session;
struct setup_destination;
struct streamer_connection;
struct transport_spec;

// One track of an RTSP session: a destination added to an input's
// streamer, or the receiver of the talkback stream.
struct session_track {
    unsigned int track = 0;
    std::shared_ptr<input_streamers> inputs;   // keeps the streamer alive
    IStreamer* streamer = nullptr;
    streamer_connection* connection = nullptr;
    std::unique_ptr<media_session> media;
    std::unique_ptr<rtp_receiver> receiver;

    session_track();
    ~session_track();
    session_track(session_track const&) = delete;
    session_track& operator=(session_track const&) = delete;
};

struct rtsp_session {
    int state = 0;   // 0 created, 1 ready, 2 playing
    char id[kRtspSessionIdLength + 1] = {};
    bool backchannel_tcp = false;
    std::list<session_track> tracks;   // filled in place: a track owns its connection
};

// The server side of one accepted RTSP connection, with a thread of its
// own reading requests until the peer closes, a socket fails or the
// connection is deleted. Everything about the component it asks through
// server_control.
class rtsp_server_connection
{
public:
    struct settings {
        server_control* control = nullptr;
        ITraceChannel* trace = nullptr;
        bool persistent_multicast = true;
        long long session_timeout = 60;   // seconds
    };

    // A request head, once its first byte arrived, must be whole within
    // this time; between requests a connection may stay silent.
    static constexpr unsigned int kHeadDeadlineMs = 3000;

    rtsp_server_connection(settings const& settings, std::unique_ptr<CMetaSocket> socket);
    ~rtsp_server_connection();
    rtsp_server_connection(rtsp_server_connection const&) = delete;
    rtsp_server_connection& operator=(rtsp_server_connection const&) = delete;

    bool running() const { return m_running.load(); }
    // Monotonic milliseconds since the last message arrived.
    unsigned long long idle_ms() const;
    std::string const& name() const { return m_name; }

    // The tunnel's POST leg hands over its socket to this GET leg; only
    // once, and only when cookie is this leg's.
    bool attach_tunnel(char const* cookie, std::unique_ptr<CMetaSocket>& socket);

private:
    static unsigned int routine(void* self);
    void main();
    // False ends the connection.
    bool dispatch(char* head);
    bool handle_http(RequestParser& request);
    bool start_http_session(RequestParser& request);
    void attach_to_http_session(RequestParser& request);
    bool wait_for_post_leg();

    void options(RequestParser& request);
    void describe(RequestParser& request);
    void setup(RequestParser& request);
    void play(RequestParser& request);
    void teardown(RequestParser& request);
    void set_parameter(RequestParser& request);
    bool check_authorization(RequestParser& request);
    void release_session();

    // The session a SETUP or DESCRIBE names: a live one, else a
    // video-on-demand one (taking a reader). 454 sent when neither.
    // taken receives the reader this request took (0: none). A SETUP
    // reuses the reader the connection holds and sees only fed inputs.
    bool find_session(RequestParser& request, live_session& out, unsigned int& taken, bool forSetup);
    void drop_vod_reader();
    // The status to answer, 0 when the reply was sent, -1 when a refusal was.
    int setup_track_of(RequestParser& request, live_session const& session);
    int setup_back_channel(RequestParser& request, unsigned int track, setup_destination const& to,
                           transport_spec const& transport);
    void reply_setup(RequestParser& request, char const* transport);
    streamer_connection* add_sending_track(unsigned int track, std::shared_ptr<input_streamers> const& inputs,
                                           IStreamer* streamer, connection_parameters const& destination);
    void remove_track(unsigned int track);
    // Finds or makes the session of a SETUP; false when a refusal was sent.
    bool session_of_setup(RequestParser& request);

    response_head head(RequestParser const& request) const;
    void plain(unsigned int code, RequestParser const& request);
    bool tunnelled() const { return m_exchange.input_socket != m_exchange.output_socket; }

    settings const m_settings;
    rtsp_exchange m_exchange;
    std::unique_ptr<CMetaSocket> m_socket;
    std::string m_name;
    std::string m_peerAddress;
    std::uint32_t m_peerScope = 0;
    std::string m_timeout;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{true};
    std::atomic<unsigned long long> m_lastActivity{0};   // monotonic milliseconds
    // Held by each write on the socket: responses and the interleaved
    // frames the streamers send from their own threads.
    CMetaMutex m_writeMutex;
    std::unique_ptr<rtsp_session> m_session;
    unsigned int m_vodReader = 0;
    // Carries the talkback frames of an interleaved back channel to its
    // receiver; made by its SETUP.
    std::unique_ptr<local_exchange> m_link;
    char m_nonce[kRtspNonceLength + 1] = {};

    std::mutex m_tunnelMutex;   // the cookie and the POST leg, reached from other threads
    std::string m_cookie;
    std::unique_ptr<CMetaSocket> m_tunnelInput;
    bool m_tunnelAttached = false;
    std::condition_variable m_tunnelReady;  // the POST leg came

    std::unique_ptr<CMetaThread> m_thread;
};
