/*
 * Loads the fixture streams and the peers' results, and computes the CRC-32 used to compare
 * payloads. ReadPeers turns a .peers file into payload and PES rows, and PayloadOf looks up the
 * payload row for one PID.
 */
#include "FixturePeers.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace mp2dmux_test {

// Linear search that returns the first row for the PID. An unlisted PID gets a row with CRC 0 and
// size 0.
PeerPayload Peers::PayloadOf(int pid) const
{
    for (auto const& p : payloads)
        if (p.pid == pid)
            return p;
    return {pid, 0, 0};
}

// Payload lines read as hex PID, hex CRC and decimal size; pes lines read as hex PID, PTS and DTS.
// Lines of any other kind are skipped, and a file that cannot be opened yields an empty Peers.
Peers ReadPeers(const std::string& file)
{
    Peers peers;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, pid;
        words >> kind >> pid;
        if (kind == "payload") {
            std::string crc;
            size_t size = 0;
            words >> crc >> size;
            peers.payloads.push_back({std::stoi(pid, nullptr, 16), uint32_t(std::stoul(crc, nullptr, 16)), size});
        } else if (kind == "pes") {
            uint64_t pts = 0, dts = 0;
            words >> pts >> dts;
            peers.pes.push_back({std::stoi(pid, nullptr, 16), pts, dts});
        }
    }
    return peers;
}

Bytes ReadFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Crc(const Bytes& data)
{
    // crc32(0, nullptr, 0) gives zlib's starting value, so empty data hashes to that value.
    return uint32_t(crc32(crc32(0, nullptr, 0), data.data(), uInt(data.size())));
}

} // namespace mp2dmux_test
