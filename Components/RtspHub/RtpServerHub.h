#pragma once

#include <memory>
#include <vector>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaSocket.h"
#include "NetworkInputs.h"

class rtp_streamer;
struct streamer_connection;

// "RTP Server": sends the media packets of its input pin as RTP to one
// unicast or multicast destination, with optional column and row FEC on the
// ports two and four above. A thin component over the send engine.
class CRtpServerHub : public IBaseComponentImpl
{
public:
    CRtpServerHub();

protected:
    ~CRtpServerHub() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnNotifyConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnNotifyDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    void dropStreamer();
    void trace(unsigned char level, char const* format, ...) __attribute__((format(printf, 3, 4)));

    BV_TEXT m_Destination{nullptr, "Send RTP stream to", 0, 0, 1, 0, "<IP>:<PORT>[:<TTL>]"};
    BV_INT m_PacketSize{nullptr, "RTP packet size", 1472, 1472, 512, 2048, 1};
    BV_ENUM m_Interface;
    BV_BOOL m_FecEnabled{nullptr, "FEC enabled", 1, 1};
    BV_INT m_Columns{nullptr, "FEC columns (L)", 10, 10, 1, 10, 1};
    BV_INT m_Rows{nullptr, "FEC rows (D)", 10, 10, 2, 10, 1};
    BV_INT m_Duration{nullptr, "Duration", 0, 0, 0, INT64_MAX, 1};

    std::vector<_NetworkInterface> m_Interfaces;
    int m_InputPin = -1;
    bool m_InputConnected = false;
    std::unique_ptr<rtp_streamer> m_Streamer;
    streamer_connection* m_Connections[3] = {};  // media, column FEC, row FEC
    pts_duration m_Pts;
};
