#pragma once

#include <string>

#include "SrtLink.h"
#include "StreamInputBase.h"

// "SRT Receiver" stand-in: receives a transport stream over SRT through
// libsrt as caller ("Receiver Mode" 0: connects to "Server IP" and "Port"),
// listener (1: takes one caller at a time on "Port") or rendezvous peer
// (2: meets "Server IP" on "Port" from the same local port), on the
// address of the "Network interface" item when one is chosen. A connection
// that ends is made again until the run stops. "Passphrase" (empty: no
// encryption) is a secret: never stored into a project file.
//
// The receive side's counters ("Stat: ...") are taken from libsrt about
// twice a second and at the end of each connection; a start clears them.
class CSrtReceiver : public CStreamInputBase
{
public:
    CSrtReceiver();
    ~CSrtReceiver() override;

protected:
    bool prepare() override;
    void run() override;

private:
    void publish(srtlink::Statistics const& statistics);
    // Traces a failure once until the text changes or a connection stands.
    void reportFailure(std::string const& reason);

    BV_INT m_Port{nullptr, "Port", 9000, 9000, 0, 65535, 1};
    BV_TEXT m_ServerIp{nullptr, "Server IP", 0, 0, 1, 0, "127.0.0.1"};
    BV_INT m_Latency{nullptr, "Latency (ms)", 120, 120, 20, 30000, 1};
    BV_ENUM m_Mode{nullptr, "Receiver Mode", 0, 0, 3, 0, "Caller", 1, "Listener", 2, "Rendezvous"};
    BV_TEXT m_Passphrase{nullptr, "Passphrase", 0, 0, 1, 0, ""};

    StatusNumber m_Packets{"Stat: Packets"};
    StatusNumber m_Dropped{"Stat: Dropped Packets"};
    StatusNumber m_Retransmitted{"Stat: Retransmitted Packets"};
    StatusNumber m_Lost{"Stat: Lost Packets"};
    StatusNumber m_Bitrate{"Stat: Bitrate (kbps)"};
    StatusNumber m_Rtt{"Stat: RTT"};
    StatusNumber m_Mtu{"Stat: MTU"};

    // Taken by prepare() for the run; the worker's alone while it runs.
    srtlink::Settings m_Settings;
    std::string m_LastFailure;
};
