#pragma once

// How the sender components cut a packet into datagrams: plain UDP or RTP
// (payload type 33) behind a header of our own. Packet flags never reach a
// send: bit 0 of a send's flags asks for MSG_MORE, which would glue the
// next datagram onto this one. An RTP header and its payload leave as one
// datagram through a gather send.

#include <cstdint>
#include <memory>

#include "UdpSocketHelpers.h"

class CMetaSocket;
class ITraceChannel;

namespace udplink {

// The largest UDP payload of an IPv4 datagram; no datagram is made larger.
constexpr unsigned int kMaxUdpPayload = 65507;
constexpr unsigned int kRtpHeaderSize = 12;
constexpr std::uint8_t kRtpPayloadTypeTs = 33;

// The chunk size for a wished payload: the wish, held so that the
// datagram with its header stays within UDP; 0 stays 0.
unsigned int datagramPayload(long long wished, unsigned int headerSize);

// createUdpSocket, connected (or, with pseudoConnect, only addressed), with
// the senders' message when no socket can be made (the socket is then
// empty): 0 or 1.
int makeSenderSocket(std::unique_ptr<CMetaSocket>& socket, CMetaString const& address,
                     unsigned short port, int loop, int ttl, BV_ENUM* parameter,
                     UdpInterfaceTable const& table, ITraceChannel* channel,
                     unsigned long pseudoConnect = 0);

// The RTP stream state of one sender.
struct RtpStream
{
    std::uint16_t sequence = 0;  // of the last packet sent
    std::uint32_t ssrc = 0;      // written as stored
};

// The 12-byte header of the next packet: the sequence number is advanced
// first.
void writeRtpHeader(std::uint8_t* header, RtpStream& stream, std::uint32_t timestamp);

// Results of a send of a whole packet.
struct SendResult
{
    bool complete = false;    // every byte left
    unsigned int sent = 0;    // payload bytes sent before a failure
    unsigned int failed = 0;  // bytes the failing send did get out
};

// Plain datagrams of at most chunk bytes until all is sent or a send fails.
SendResult sendUdpChunks(CMetaSocket& socket, std::uint8_t const* data, unsigned int length,
                         unsigned int chunk);

// Called after each RTP datagram with its header and payload (the FEC feed).
class IRtpSentHook
{
public:
    virtual void onRtpSent(std::uint8_t const* header, std::uint8_t const* payload,
                           unsigned int length) = 0;

protected:
    ~IRtpSentHook() = default;
};

// One RTP datagram per chunk of at most chunk payload bytes.
SendResult sendRtpChunks(CMetaSocket& socket, RtpStream& stream, std::uint32_t timestamp,
                         std::uint8_t const* data, unsigned int length, unsigned int chunk,
                         IRtpSentHook* hook = nullptr);

} // namespace udplink
