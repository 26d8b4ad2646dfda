#pragma once

#include <cstdint>

class IStreamPacket;
struct connection_parameters;

// One destination of a streamer, shared by reference count between the
// callers that added the same destination.
struct streamer_connection;

// The send side of the network components: RTP, plain UDP and Zixi
// streamers behind one interface. A new streamer sends nothing until resume.
class IStreamer
{
public:
    virtual ~IStreamer() = default;

    // Null when the destination cannot be set up.
    virtual streamer_connection* add_connection(connection_parameters const& destination) = 0;
    virtual void del_connection(streamer_connection* connection) = 0;
    // Non-zero when the packet was sent.
    virtual int perform_packet(IStreamPacket* packet) = 0;
    // 1 with the next sequence number and the last RTP time stamp; 0 for a
    // streamer without RTP.
    virtual int get_rtp_info(std::uint16_t* sequence, std::uint32_t* rtpTime) = 0;
    virtual void resume() = 0;
    virtual void pause() = 0;
};
