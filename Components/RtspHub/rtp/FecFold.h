#pragma once

#include <cstddef>
#include <cstdint>

// The XOR at the heart of SMPTE 2022-1 FEC, shared by every FEC writer and
// the recovery (which folds the packets that arrived into the FEC packet):
// folds one media packet (its 12-byte RTP header and its payload) into an
// FEC packet. The FEC packet needs room for the 28 bytes of its RTP and FEC
// headers and the longest payload it protects.
//
// The first packet of a group sets the recovery fields and copies its
// payload; the bytes behind it in the payload area must be zero. Every
// further one XORs in its P, X, CC and M bits (carried in the FEC packet's
// own first two bytes), its payload type, length, time stamp and payload,
// so that a standard decoder rebuilds the lost header exactly, also when a
// group holds an odd number of packets. SNBase is the first packet's
// sequence number. The first packet also sets the FEC packet's version
// (2); its payload type, sequence number, SSRC and the D, offset and NA
// fields are the writer's.
void fec_fold_media(std::uint8_t* fec, std::uint8_t const* mediaHeader, std::uint8_t const* payload,
                    std::size_t length, bool first);
