#pragma once

// Announcements built the way a SAP sender puts them on the wire, for the
// listener's tests.

#include <cstdint>
#include <string>
#include <vector>

namespace saptest {

// A version 1 announcement with an IPv4 origin, the given hash and SDP
// body, behind the "application/sdp" type unless `bare`.
inline std::vector<uint8_t> announcement(std::string const& sdp, uint16_t hash = 0x1234,
                                         uint32_t origin = 0x0A000001, bool bare = false,
                                         uint8_t first = 0x20)
{
    std::vector<uint8_t> packet = {first, 0, uint8_t(hash >> 8), uint8_t(hash),
                                   uint8_t(origin >> 24), uint8_t(origin >> 16),
                                   uint8_t(origin >> 8), uint8_t(origin)};
    if (!bare) {
        std::string const type = "application/sdp";
        packet.insert(packet.end(), type.begin(), type.end());
        packet.push_back(0);
    }
    packet.insert(packet.end(), sdp.begin(), sdp.end());
    return packet;
}

// An SDP body of one session with one MPEG-TS over RTP media; `user` and
// `sessionId` make the origin line distinct.
inline std::string sdp(std::string const& name, std::string const& user = "-",
                       unsigned long long sessionId = 1, std::string const& group = "239.1.1.1",
                       unsigned port = 5004, std::string const& protocol = "RTP/AVP")
{
    return "v=0\r\n"
           "o=" + user + " " + std::to_string(sessionId) + " 1 IN IP4 10.0.0.1\r\n"
           "s=" + name + "\r\n"
           "c=IN IP4 " + group + "/32\r\n"
           "t=0 0\r\n"
           "a=tool:test\r\n"
           "m=video " + std::to_string(port) + " " + protocol + " 33\r\n";
}

}  // namespace saptest
