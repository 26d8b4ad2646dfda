#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StreamInputBase.h"

class ZixiClientSdk;

// "Zixi Receiver" stand-in over the Zixi SDK's client library. What the
// stand-in SDK of this tree takes is a feeder's frames on an accepted UDP
// port: the receiver accepts on "Port" in both modes ("Receiver Mode" 0
// through a broadcaster, 1 peer to peer), identified by "Receiver Id" with
// "Channel Name" as the session, and passes every frame on, one frame to
// an output packet. "Server IP", "Max Latency" and the interface are kept
// for the vendor's SDK, which the stand-in does not need them for. "Channel
// Password" is a secret: never stored into a project file.
//
// The statistics are the stand-in's own counts: frames and bytes received
// (packets, bitrate and packet rate over the last second), the latency
// asked for; what the stand-in SDK cannot know (round trip, jitter,
// recovered or lost packets, reconnections) stays 0.
class CZixiReceiver : public CStreamInputBase
{
public:
    CZixiReceiver();
    ~CZixiReceiver() override;

protected:
    bool prepare() override;
    void run() override;

private:
    static void log(void* user, int level, char const* message);
    void publishRates(std::uint64_t bytes, std::uint64_t frames, double seconds);

    BV_INT m_Port{nullptr, "Port", 2088, 2088, 0, 65535, 1};
    BV_TEXT m_ServerIp{nullptr, "Server IP", 0, 0, 1, 0, "0.0.0.0"};
    BV_TEXT m_ChannelName{nullptr, "Channel Name", 0, 0, 1, 0, ""};
    BV_TEXT m_ChannelPassword{nullptr, "Channel Password", 0, 0, 1, 0, ""};
    BV_INT m_MaxLatency{nullptr, "Max Latency", 1000, 1000, 0, 30000, 1};
    BV_ENUM m_Mode{nullptr, "Receiver Mode", 0, 0, 2, 0, "Broadcaster", 1, "Peer to peer"};
    BV_TEXT m_ReceiverId{nullptr, "Receiver Id", 0, 0, 1, 0, "decoder"};

    StatusNumber m_Reconnections{"ConStat: Reconnections"};
    StatusNumber m_Packets{"NetStat: Packets"};
    StatusNumber m_Dropped{"NetStat: Dropped Packets"};
    StatusNumber m_Bitrate{"NetStat: Bitrate (kbps)"};
    StatusNumber m_PacketRate{"NetStat: Packet Rate"};
    StatusNumber m_Jitter{"NetStat: Jitter (ms)"};
    StatusNumber m_Rtt{"NetStat: Rtt"};
    StatusNumber m_Latency{"NetStat: Latency (ms)"};
    StatusNumber m_AvailableBitrate{"NetStat: Available Bitrate (kbps)"};
    StatusNumber m_Recovered{"ErrStat: Recovered Packets"};
    StatusNumber m_NotRecovered{"ErrStat: Not Recovered Packets"};
    StatusNumber m_PacketLoss{"ErrStat: Packet Loss (%)"};

    // Taken by prepare() for the run; the worker's alone while it runs.
    std::uint16_t m_RunPort = 0;
    std::string m_RunId;
    std::string m_RunSession;
};
