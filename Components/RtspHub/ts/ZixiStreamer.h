#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "IStreamer.h"
#include "MetaMutex.h"

class ITraceChannel;

// The "ZIXI" sender of one input of the RTSP server: each media packet is
// one frame of a Zixi feeder stream per destination. Every destination
// opens its own stream (no sharing); no FEC.
class zixi_streamer : public IStreamer
{
public:
    zixi_streamer(long long maxKibPerSecond, ITraceChannel* trace);
    ~zixi_streamer() override;
    zixi_streamer(zixi_streamer const&) = delete;
    zixi_streamer& operator=(zixi_streamer const&) = delete;

    streamer_connection* add_connection(connection_parameters const& destination) override;
    void del_connection(streamer_connection* connection) override;
    int perform_packet(IStreamPacket* packet) override;
    int get_rtp_info(std::uint16_t*, std::uint32_t*) override { return 0; }
    void resume() override;
    void pause() override;

private:
    struct stream;

    ITraceChannel* m_trace;
    long long m_maxKibPerSecond;
    CMetaMutex m_mutex;
    std::list<std::unique_ptr<stream>> m_streams;
    bool m_sending = false;
};
