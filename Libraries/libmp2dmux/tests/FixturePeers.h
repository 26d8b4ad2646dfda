// The fixture streams and what the peers made of them (the .peers files
// written by fixtures/make-fixtures.sh): per PID the CRC-32 and size of the
// payload, and the raw 33-bit time stamps of every PES packet. Shared by the
// library's tests and the demultiplexer component's.
#pragma once

#include "TsWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp2dmux_test {

struct PeerPayload {
    int pid;
    uint32_t crc;
    size_t size;
};

struct PeerPes {
    int pid;
    uint64_t pts;
    uint64_t dts;
};

struct Peers {
    std::vector<PeerPayload> payloads;
    std::vector<PeerPes> pes;

    // The payload of a PID; size and CRC 0 when the peers list none.
    PeerPayload PayloadOf(int pid) const;
};

Peers ReadPeers(const std::string& file);
Bytes ReadFile(const std::string& file);
// zlib's CRC-32, as the .peers files give it.
uint32_t Crc(const Bytes& data);

} // namespace mp2dmux_test
