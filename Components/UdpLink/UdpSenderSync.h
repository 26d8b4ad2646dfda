#pragma once

#include <memory>
#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaSocket.h"
#include "UdpSocketHelpers.h"

// "CID_CUdpSenderSync": every packet received on any input pin is sent at
// once, on the caller's thread, as UDP datagrams of at most "Max Packet
// Size" bytes to "IP Address" and "UDP Port". The socket lives from start
// to stop and is made again when a parameter is applied while it exists.
class CUdpSenderSync : public IBaseComponentImpl
{
public:
    CUdpSenderSync();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CUdpSenderSync() override = default;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override { return BV_OK; }
    BVRESULT OnResume() override { return BV_OK; }
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    void copyDestination();
    // Under m_SocketLock.
    int makeSocket();

    BV_BOOL m_EnableDebugInfo{nullptr, "Enable DebugInfo", 0, 0};
    BV_INT m_UdpPort{nullptr, "UDP Port", 4567, 4567, 0, 65535, 1};
    BV_TEXT m_IpAddress{nullptr, "IP Address", 0, 0, 1, 0, "127.0.0.1"};
    BV_BOOL m_MulticastLoop{nullptr, "Multicast Loop", 0, 0};
    BV_INT m_Ttl{nullptr, "TTL", 1, 1, 0, 255, 1};
    BV_INT m_MaxPacketSize{nullptr, "Max Packet Size", 1472, 1472, 1, 65595, 1};
    std::unique_ptr<BV_ENUM> m_MulticastInterface;
    UdpInterfaceTable m_Interfaces;

    CMetaString m_Destination;
    unsigned short m_Port = 0;

    std::mutex m_SocketLock;
    std::unique_ptr<CMetaSocket> m_Socket;
};
