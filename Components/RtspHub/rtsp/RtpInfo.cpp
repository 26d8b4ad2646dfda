/*
 * Writes an RTP-Info header line with one entry for each track whose streamer reports its sequence
 * and RTP time. Each entry gives the URL with the track number, the sequence and the RTP time.
 * Returns the length without the NUL, or 0 when no entry is available or none fits.
 */
#include "RtpInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "IStreamer.h"

namespace {

constexpr std::size_t kEntryRoom = 127;
constexpr char kHeader[] = "RTP-Info: ";

}  // namespace

std::size_t build_rtp_info(char const* requestUri, std::vector<rtp_info_track> const& tracks,
                           char* buffer, std::size_t size)
{
    if (!buffer || size < sizeof kHeader + 2)
        return 0;
    buffer[0] = '\0';
    std::size_t const uriLength = std::strlen(requestUri);
    // A '/' is added between the URI and the track unless the URI already ends with one.
    char const* const slash = uriLength && requestUri[uriLength - 1] == '/' ? "" : "/";
    // The header text is copied in only at the end, once an entry exists.
    std::size_t length = sizeof kHeader - 1;
    int entries = 0;
    for (rtp_info_track const& track : tracks) {
        std::uint16_t sequence = 0;
        std::uint32_t rtpTime = 0;
        if (!track.streamer || !track.streamer->get_rtp_info(&sequence, &rtpTime))
            continue;
        // Room for the entry and the line end must stay.
        if (size - length < kEntryRoom)
            break;
        int const written = std::snprintf(buffer + length, size - length - 2,
                                          "%surl=%s%strack%d;seq=%u;rtptime=%u",
                                          entries ? ", " : "", requestUri, slash, track.track,
                                          static_cast<unsigned int>(sequence), rtpTime);
        // A truncated entry ends the list; length does not advance, so its partial text is
        // overwritten by the line end.
        if (written < 0 || static_cast<std::size_t>(written) >= size - length - 2)
            break;
        length += static_cast<std::size_t>(written);
        ++entries;
    }
    if (!entries) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, kHeader, sizeof kHeader - 1);
    std::memcpy(buffer + length, "\r\n", 3);
    return length + 2;
}
