#pragma once

#include <memory>
#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaSocket.h"
#include "UdpDatagrams.h"
#include "UdpSendWorker.h"
#include "UdpSocketHelpers.h"

// "CID_CUdpStreamer": a transport stream sent as plain UDP or as RTP
// (payload type 33), at once in the caller's thread ("Sync processing") or
// from a queue by a thread of its own, paced by a token bucket whose rate
// may follow the upstream data rate.
class CUdpStreamer : public IBaseComponentImpl, private udplink::ISendHost
{
public:
    CUdpStreamer();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    // In synchronous mode the packet goes to OnReceive without the receive
    // lock while the component runs.
    BVRESULT Receive(int pin, IStreamPacket* packet) override;

protected:
    ~CUdpStreamer() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    bool openSocket() override;
    void closeSocket() override;
    bool sendChunk(IStreamPacket* packet, std::uint8_t const* data, unsigned int length) override;
    // Under m_SocketLock.
    int makeSocket();
    bool sendPacket(IStreamPacket* packet, std::uint8_t const* data, unsigned int length);
    udplink::Pacing pacing();
    void copySettings();

    BV_BOOL m_Enable{nullptr, "Enable", 1, 1};
    BV_ENUM m_StreamFormat{nullptr, "Stream Format", 0, 0, 2, 0, "UDP", 1, "RTP"};
    BV_INT m_UdpPort{nullptr, "UDP Port", 4567, 4567, 0, 65535, 1};
    BV_BOOL m_RefreshInterfaces{nullptr, "Refresh Interfaces", 0, 0};
    BV_TEXT m_IpAddress{nullptr, "IP Address", 0, 0, 1, 0, "225.1.1.1"};
    BV_BOOL m_MulticastLoop{nullptr, "Multicast Loop", 0, 0};
    BV_INT m_Ttl{nullptr, "TTL", 1, 1, 0, 255, 1};
    BV_INT m_MaxPacketSize{nullptr, "Max Packet Size", 1472, 1472, 1, 65595, 1};
    BV_INT m_DataRate{nullptr, "Data Rate", 0, 0, 1, 64000000, 1};
    BV_BOOL m_Sync{nullptr, "Sync processing", 1, 1};
    BV_BOOL m_Shaping{nullptr, "Enable Traffic Shaping", 0, 0};
    BV_BOOL m_ShapingLoop{nullptr, "Traffic Shaping Loop", 0, 0};
    BV_INT m_ShapingInterval{nullptr, "Traffic Shaping Interval", 10, 10, -2, 500, 1};
    BV_INT m_ShapingRate{nullptr, "Traffic Shaping Data Rate", 20000000, 20000000, 1, 64000000, 1};
    BV_INT m_ShapingPercentage{nullptr, "Traffic Shaping Data Percentage", 0, 0, 0, 100, 1};
    BV_BOOL m_ShapingDropping{nullptr, "Traffic Shaping Dropping", 0, 0};
    std::mutex m_InterfaceLock;
    std::unique_ptr<BV_ENUM> m_MulticastInterface;
    UdpInterfaceTable m_Interfaces;

    // Copied at Initialize and start.
    CMetaString m_Destination;
    unsigned short m_Port = 0;
    bool m_Enabled = true;
    bool m_Synchronous = true;
    bool m_Rtp = false;
    unsigned int m_Chunk = 1472;

    udplink::RtpStream m_RtpStream;
    udplink::SendWorker m_Worker{*this};
    std::mutex m_SocketLock;
    std::unique_ptr<CMetaSocket> m_Socket;
};
