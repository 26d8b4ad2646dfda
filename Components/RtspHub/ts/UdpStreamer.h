#pragma once

#include <list>
#include <memory>

#include "IStreamer.h"
#include "MetaMutex.h"

class ITraceChannel;

// The "TS/UDP" sender of one input of the RTSP server: each media packet
// (a run of transport stream packets) goes whole as one datagram to every
// destination, without RTP. No FEC.
class udp_streamer : public IStreamer
{
public:
    explicit udp_streamer(ITraceChannel* trace);
    ~udp_streamer() override;
    udp_streamer(udp_streamer const&) = delete;
    udp_streamer& operator=(udp_streamer const&) = delete;

    streamer_connection* add_connection(connection_parameters const& destination) override;
    void del_connection(streamer_connection* connection) override;
    int perform_packet(IStreamPacket* packet) override;
    int get_rtp_info(std::uint16_t*, std::uint32_t*) override { return 0; }
    void resume() override;
    void pause() override;

private:
    ITraceChannel* m_trace;
    CMetaMutex m_mutex;
    std::list<std::unique_ptr<streamer_connection>> m_connections;
    bool m_sending = false;
};
