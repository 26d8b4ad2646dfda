#pragma once

#include <memory>
#include <vector>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaSocket.h"
#include "NetworkInputs.h"

class IStreamPacketAllocator;
class rtp_receiver;
struct media_session;

// "RTP Client": receives a transport stream over RTP (payload type 33) with
// optional SMPTE 2022-1 column and row FEC from a unicast or multicast
// address and delivers it on pin 100. A thin component over the receive
// engine: OnStart builds the session and runs the engine, OnCompleteStop
// takes both down.
class CRtpClientHub : public IBaseComponentImpl
{
public:
    static constexpr int kOutputPin = 100;
    static constexpr int kAllocatorLinkPin = 100100;

    CRtpClientHub();

    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CRtpClientHub() override;

    BVRESULT OnStart() override;
    BVRESULT OnCompleteStop() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;

private:
    void trace(unsigned char level, char const* format, ...) __attribute__((format(printf, 3, 4)));

    BV_TEXT m_Source{nullptr, "Receive RTP TS stream from", 0, 0, 1, 0,
                     "<IP>:<PORT>[:<FEC_PORT_1D>[:<FEC_PORT_2D>]]"};
    BV_ENUM m_Interface;
    BV_BOOL m_FecEnabled{nullptr, "FEC enabled", 1, 1};
    BV_INT m_TsCount{nullptr, "Count of TS buffers", 64, 0, INT64_MIN, INT64_MAX, 1};
    BV_INT m_TsSize{nullptr, "Single TS buffer size", 8192, 8192, 4096, 65536, 4096};
    BV_INT m_ReceiveBuffer{nullptr, "Receive buffer size", 65536, 65536, 65536, 2147483647, 16384};
    BV_INT m_RequiredLatency{nullptr, "Required latency, ms", 500, 500, 100, 5000, 1};
    BV_INT m_ActualLatency{nullptr, "Actual latency, ms", 0, 0, INT64_MIN, INT64_MAX, 1};
    BV_BOOL m_FecIsComing{nullptr, "FEC is coming", 0, 0};

    std::vector<_NetworkInterface> m_Interfaces;  // behind the items of m_Interface
    external_ts_allocator m_ExternalAllocator;
    std::unique_ptr<media_session> m_Session;
    std::unique_ptr<rtp_receiver> m_Receiver;
};
