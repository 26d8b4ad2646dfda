#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Backchannel.h"
#include "MetaSocket.h"

class CMetaSocket;
class rtp_streamer;
class udp_streamer;
class zixi_streamer;
struct live_session;
struct rtp_receiver_settings;

// The streamers of one input of "RTSP Server", made when an upstream
// component connects to the input. Shared: every connection that sends the
// input holds the set until its track goes.
struct input_streamers {
    std::unique_ptr<rtp_streamer> rtp;
    std::unique_ptr<zixi_streamer> zixi;
    std::unique_ptr<udp_streamer> udp;

    input_streamers();
    ~input_streamers();
};

// What one RTSP connection of "RTSP Server" asks of the component. The
// owner of a reader or of the back channel is the connection itself.
class server_control
{
public:
    static constexpr unsigned int kVodReaders = 8;
    static constexpr unsigned int kBackchannelPin = 256;

    // The command word of a video-on-demand control record.
    enum vod_command : std::uint32_t { VodOpen = 0, VodPlay = 1, VodStop = 2 };

    virtual ~server_control() = default;

    // The reader id (1 to kVodReaders) now playing the named file, 0 when
    // none could be opened.
    virtual unsigned int create_vod_session(void const* owner, char const* path) = 0;
    virtual void release_vod_reader(void const* owner, unsigned int id) = 0;
    virtual void send_vod_control(void const* owner, unsigned int id, vod_command command) = 0;
    // Hands socket (a tunnel's POST leg) to the connection whose GET leg
    // holds cookie; false, socket kept, when there is none or it already has
    // its POST leg.
    virtual bool attach_tunnel(char const* cookie, std::unique_ptr<CMetaSocket>& socket) = 0;
    // A copy of the live session named so (lower case); false when none.
    virtual bool live_session_by_name(std::string const& lowerName, live_session& out) = 0;
    virtual std::string build_sdp(std::string const& localAddress, live_session const& session,
                                  bool backChannel) = 0;
    // Null when nothing is connected to the input.
    virtual std::shared_ptr<input_streamers> streamers(unsigned int input) = 0;
    virtual bool take_back_channel(void const* owner, std::uint8_t const (&record)[kBackchannelRecordSize]) = 0;
    virtual void release_back_channel(void const* owner) = 0;
    // The settings of a back-channel receiver, with a new media session of
    // one stream slot that the caller owns.
    virtual void back_channel_settings(rtp_receiver_settings& out) = 0;
    virtual _NetworkInterface multicast_interface() = 0;
    virtual bool avpf_enabled() = 0;
    virtual void credentials(std::string& user, std::string& ha1) = 0;
};
