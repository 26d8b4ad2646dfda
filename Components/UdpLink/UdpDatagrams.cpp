/*
 * Cuts a packet into datagrams for the senders. datagramPayload bounds the chunk size, and
 * makeSenderSocket yields either a socket or an empty pointer. The two send loops walk the data
 * chunk by chunk, either plain or behind a 12-byte RTP header that writeRtpHeader fills from the
 * caller's RtpStream. Each RTP datagram advances that stream's sequence number, so the stream must
 * live across packets. A failed send ends a loop with the bytes counted so far.
 */
#include "UdpDatagrams.h"

#include <arpa/inet.h>
#include <sys/uio.h>

#include <cstring>

#include "MetaSocket.h"
#include "UdpTrace.h"

namespace udplink {

unsigned int datagramPayload(long long wished, unsigned int headerSize)
{
    // With a 12-byte header this is 65495, so a wish of 70000 gives 65495 while a wish of 1316
    // stays 1316.
    long long const largest = static_cast<long long>(kMaxUdpPayload - headerSize);
    if (wished <= 0)
        return 0;
    return static_cast<unsigned int>(wished < largest ? wished : largest);
}

int makeSenderSocket(std::unique_ptr<CMetaSocket>& socket, CMetaString const& address,
                     unsigned short port, int loop, int ttl, BV_ENUM* parameter,
                     UdpInterfaceTable const& table, ITraceChannel* channel,
                     unsigned long pseudoConnect)
{
    // Success needs both a zero result and a non-empty pointer; on any failure the pointer is
    // reset, so callers only ever test it for emptiness.
    if (createUdpSocket(socket, address, port, loop, ttl, parameter, table, pseudoConnect) == 0 &&
        socket)
        return 0;
    socket.reset();
    UDP_TRACE(channel, BV_TRACE_ERROR, "Socket creation failed, invalidate pointer");
    return 1;
}

void writeRtpHeader(std::uint8_t* header, RtpStream& stream, std::uint32_t timestamp)
{
    // Advanced before it is written, so a fresh stream's first header carries 1; the 16-bit
    // counter wraps from 65535 to 0.
    ++stream.sequence;
    header[0] = 0x80;
    header[1] = kRtpPayloadTypeTs;
    std::uint16_t const sequence = htons(stream.sequence);
    std::uint32_t const time = htonl(timestamp);
    // Bytes 2-3 hold the sequence and bytes 4-7 the timestamp, both in network order; bytes 8-11
    // take the SSRC bytes exactly as stored.
    std::memcpy(header + 2, &sequence, 2);
    std::memcpy(header + 4, &time, 4);
    std::memcpy(header + 8, &stream.ssrc, 4);
}

SendResult sendUdpChunks(CMetaSocket& socket, std::uint8_t const* data, unsigned int length,
                         unsigned int chunk)
{
    SendResult result;
    // A zero chunk would never advance the loop, so it returns at once with nothing sent and
    // complete false.
    if (chunk == 0)
        return result;
    while (result.sent < length) {
        // For example, length 3000 with chunk 1316 sends 1316, 1316 and then 368 bytes.
        unsigned int const size = length - result.sent < chunk ? length - result.sent : chunk;
        unsigned int sent = 0;
        if (socket.send(reinterpret_cast<char const*>(data + result.sent), size, &sent, 0) != 0) {
            // sent keeps only the bytes of chunks that fully succeeded; failed holds the partial
            // count the failing call reported.
            result.failed = sent;
            return result;
        }
        result.sent += size;
    }
    result.complete = true;
    return result;
}

SendResult sendRtpChunks(CMetaSocket& socket, RtpStream& stream, std::uint32_t timestamp,
                         std::uint8_t const* data, unsigned int length, unsigned int chunk,
                         IRtpSentHook* hook)
{
    SendResult result;
    if (chunk == 0)
        return result;
    while (result.sent < length) {
        unsigned int const size = length - result.sent < chunk ? length - result.sent : chunk;
        std::uint8_t header[kRtpHeaderSize];
        // Every chunk gets its own sequence number, but all chunks of one packet share the
        // timestamp.
        writeRtpHeader(header, stream, timestamp);
        iovec const parts[] = {{header, kRtpHeaderSize},
                               {const_cast<std::uint8_t*>(data + result.sent), size}};
        unsigned int sent = 0;
        if (socket.sendGather(parts, 2, &sent) != 0) {
            result.failed = sent;
            return result;
        }
        // The hook sees only datagrams whose send succeeded, with the very header bytes that went
        // out.
        if (hook)
            hook->onRtpSent(header, data + result.sent, size);
        result.sent += size;
    }
    result.complete = true;
    return result;
}

} // namespace udplink
