#pragma once

// The transport stream output format of the receivers, and the data rate an
// upstream output format reports, for the senders' traffic shaping.

#include <cstdint>

class IStreamPacket;
class ITraceChannel;

namespace udplink {

// A transport stream format (FID_TS_188) with a zeroed block, as a
// receiver answers QueryOutputFormat; one reference for the caller.
IStreamPacket* newTsFormat();

// A transport stream format (all bits of 0x30040) with its 180-byte block:
// the larger of the block's first two words when bothWords, else the first;
// a transport stream over RTP (all bits of 0x503000) with its 16-byte
// block: the fourth word. 0, with a warning, for anything else.
std::uint64_t formatDataRate(IStreamPacket* format, bool bothWords, ITraceChannel* channel);

} // namespace udplink
