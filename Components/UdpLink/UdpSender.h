#pragma once

#include <memory>
#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaSocket.h"
#include "UdpDatagrams.h"
#include "UdpSendWorker.h"
#include "UdpSocketHelpers.h"

// "CID_CUdpSender": packets received on any input pin are queued and sent
// by a thread of its own as UDP datagrams of at most "Max Packet Size"
// bytes, optionally paced by a token bucket per datagram. The thread makes
// its socket when it starts, so a new destination takes effect by a
// restart of the thread.
class CUdpSender : public IBaseComponentImpl, private udplink::ISendHost
{
public:
    CUdpSender();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CUdpSender() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    bool openSocket() override;
    void closeSocket() override;
    bool sendChunk(IStreamPacket* packet, std::uint8_t const* data, unsigned int length) override;
    udplink::Pacing pacing();
    void copyDestination();

    BV_BOOL m_EnableDebugInfo{nullptr, "Enable DebugInfo", 0, 0};
    BV_INT m_UdpPort{nullptr, "UDP Port", 4567, 4567, 0, 65535, 1};
    BV_TEXT m_IpAddress{nullptr, "IP Address", 0, 0, 1, 0, "127.0.0.1"};
    BV_BOOL m_MulticastLoop{nullptr, "Multicast Loop", 0, 0};
    BV_INT m_Ttl{nullptr, "TTL", 1, 1, 0, 255, 1};
    BV_INT m_MaxPacketSize{nullptr, "Max Packet Size", 1472, 1472, 1, 65595, 1};
    BV_BOOL m_Shaping{nullptr, "Enable Traffic Shaping", 0, 0};
    BV_BOOL m_ShapingLoop{nullptr, "Traffic Shaping Loop", 0, 0};
    BV_INT m_ShapingInterval{nullptr, "Traffic Shaping Interval", 10, 10, -2, 500, 1};
    BV_INT m_ShapingRate{nullptr, "Traffic Shaping Data Rate", 20000000, 20000000, 1, 20000000, 1};
    std::unique_ptr<BV_ENUM> m_MulticastInterface;
    UdpInterfaceTable m_Interfaces;

    CMetaString m_Destination;
    unsigned short m_Port = 0;
    unsigned char m_DataSentCounter = 0;
    bool m_HasCounter = false;

    udplink::SendWorker m_Worker{*this};
    std::unique_ptr<CMetaSocket> m_Socket;  // the thread's
};
