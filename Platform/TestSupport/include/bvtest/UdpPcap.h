#pragma once

// A capture file (pcap, Ethernet) of IPv4 UDP datagrams from 127.0.0.1:4000
// to 127.0.0.1 on each datagram's port, one every spacingUs microseconds:
// how the tests hand a stream, with losses and in an order of their own,
// to GStreamer's pcapparse.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bvtest {

struct PcapDatagram
{
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;
};

inline bool writeUdpPcap(std::string const& path, std::vector<PcapDatagram> const& datagrams,
                         std::uint64_t spacingUs)
{
    std::ofstream f(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) { f.write(reinterpret_cast<char const*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { f.write(reinterpret_cast<char const*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(1);  // Ethernet
    std::uint64_t t = 0;
    for (PcapDatagram const& d : datagrams) {
        t += spacingUs;
        std::vector<std::uint8_t> frame(14 + 20 + 8 + d.bytes.size(), 0);
        frame[12] = 0x08;
        std::uint8_t* ip = frame.data() + 14;
        std::size_t const ipLength = 20 + 8 + d.bytes.size();
        ip[0] = 0x45;
        ip[2] = static_cast<std::uint8_t>(ipLength >> 8);
        ip[3] = static_cast<std::uint8_t>(ipLength);
        ip[8] = 64;
        ip[9] = 17;
        ip[12] = ip[16] = 127;
        ip[15] = ip[19] = 1;
        std::uint8_t* udp = ip + 20;
        udp[0] = 4000 >> 8;
        udp[1] = 4000 & 0xFF;
        udp[2] = d.port >> 8;
        udp[3] = d.port & 0xFF;
        udp[4] = static_cast<std::uint8_t>((8 + d.bytes.size()) >> 8);
        udp[5] = static_cast<std::uint8_t>(8 + d.bytes.size());
        std::memcpy(udp + 8, d.bytes.data(), d.bytes.size());
        put32(static_cast<std::uint32_t>(t / 1'000'000));
        put32(static_cast<std::uint32_t>(t % 1'000'000));
        put32(static_cast<std::uint32_t>(frame.size()));
        put32(static_cast<std::uint32_t>(frame.size()));
        f.write(reinterpret_cast<char const*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    return static_cast<bool>(f);
}

} // namespace bvtest
