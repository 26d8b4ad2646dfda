#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "FecEncoder.h"
#include "MetaSocket.h"
#include "TShaper.h"
#include "UdpDatagrams.h"
#include "UdpSendWorker.h"
#include "UdpSocketHelpers.h"

// "CID_CStreamer", the decoder's "Streamer": forwards the received
// transport stream as plain UDP, as RTP (payload type 33) or as RTP with
// SMPTE 2022-1 column (and row) FEC on two further ports. Sends at once in
// the caller's thread ("Sync processing") or from a queue by a thread of
// its own, which may pace the stream with a token bucket ("TOLMAR"); the
// "LINUX HTB" modes have the kernel shape the destination instead.
class CStreamer : public IBaseComponentImpl, private udplink::ISendHost,
                  private udplink::IRtpSentHook
{
public:
    CStreamer();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    // In synchronous mode the packet goes to OnReceive without the receive
    // lock while the component runs.
    BVRESULT Receive(int pin, IStreamPacket* packet) override;
    BVRESULT NotifyFormat(__BV_CONNECTION* connection, IStreamPacket* format) override;

protected:
    ~CStreamer() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    enum Shaping { SHAPING_OFF = 0, SHAPING_TOLMAR = 1, SHAPING_HTB = 2, SHAPING_HTB_MAX = 3 };

    // The sending thread's side.
    bool openSocket() override;
    void closeSocket() override;
    bool sendChunk(IStreamPacket* packet, std::uint8_t const* data, unsigned int length) override;
    // The FEC feed after each RTP datagram.
    void onRtpSent(std::uint8_t const* header, std::uint8_t const* payload,
                   unsigned int length) override;

    void copySettings();
    BVRESULT startSending();
    // The upstream data rate (bit/s) with the HTB overhead in "LINUX HTB";
    // 0 when the format tells none.
    std::uint64_t getBitrate(IStreamPacket* format);
    std::uint64_t upstreamBitrate();
    void enableShaper(std::uint64_t rate);
    udplink::Pacing tolmarPacing(std::uint64_t upstream);
    void UpdateDuration(IStreamPacket* packet);
    // Under m_SocketLock: 0 when the last socket made stands.
    int createAndInitSocket();
    void closeSockets();
    bool sendPacket(IStreamPacket* packet, std::uint8_t const* data, unsigned int length);
    void SynchronousSend(IStreamPacket* packet);
    void touchSdpFile(bool create);

    BV_BOOL m_Enable{nullptr, "Enable", 1, 1};
    BV_ENUM m_StreamFormat{nullptr, "Stream Format", 0, 0, 3, 0, "UDP", 1, "RTP", 2, "RTP + FEC"};
    BV_ENUM m_FecMode{nullptr, "FEC Mode", 0, 0, 2, 0, "FEC A", 1, "FEC B"};
    BV_INT m_UdpPort{nullptr, "UDP Port", 2000, 2000, 0, 65535, 1};
    BV_BOOL m_RefreshInterfaces{nullptr, "Refresh Interfaces", 0, 0};
    BV_TEXT m_IpAddress{nullptr, "IP Address", 0, 0, 1, 0, "225.1.1.1"};
    BV_BOOL m_MulticastLoop{nullptr, "Multicast Loop", 0, 0};
    BV_INT m_Ttl{nullptr, "TTL", 1, 1, 0, 255, 1};
    BV_INT m_MaxPayloadSize{nullptr, "Max Payload Size", 1316, 1316, 1, 65595, 1};
    BV_INT m_DataRate{nullptr, "Data Rate", 0, 0, 1, 64000000, 1};
    BV_BOOL m_Sync{nullptr, "Sync processing", 1, 1};
    BV_BOOL m_LatencyTraces{nullptr, "Instant Latency Debug traces", 0, 0};
    BV_ENUM m_Shaping{nullptr, "Traffic Shaping", SHAPING_HTB, SHAPING_HTB, 4,
                      SHAPING_OFF, "OFF", SHAPING_TOLMAR, "TOLMAR", SHAPING_HTB, "LINUX HTB",
                      SHAPING_HTB_MAX, "LINUX HTB LIMIT MAX BANDWIDTH"};
    BV_BOOL m_ShapingLoop{nullptr, "Traffic Shaping Loop", 0, 0};
    BV_INT m_ShapingInterval{nullptr, "Traffic Shaping Interval", 10, 10, -2, 500, 1};
    BV_INT m_ShapingRate{nullptr, "Traffic Shaping Data Rate", 20000000, 20000000, 1, 64000000, 1};
    BV_INT m_ShapingPercentage{nullptr, "Traffic Shaping Data Percentage", 0, 0, 0, 100, 1};
    BV_INT m_HtbOverhead{nullptr, "Traffic Shaping Bitrate OverHead (HTB only)", 95, 95, 0, 100, 1};
    BV_INT m_HtbMaxBandwidth{nullptr, "Traffic Shaping HTB Max Bandwidth", 1024000000, 1024000000,
                             0, 1024000000, 1};
    BV_BOOL m_ShapingDropping{nullptr, "Traffic Shaping Dropping", 0, 0};
    BV_INT m_FecL{nullptr, "FEC L", 10, 10, 4, 20, 1};
    BV_INT m_FecD{nullptr, "FEC D", 10, 10, 4, 20, 1};
    BV_INT m_FecPortA{nullptr, "UDP Port FEC A", 2002, 2002, 0, 65535, 1};
    BV_INT m_FecPortB{nullptr, "UDP Port FEC B", 2004, 2004, 0, 65535, 1};
    BV_ENUM m_LossSimulation{nullptr, "Packet Loss Simulation", 0, 0, 7, 0, "Off", 255, "0.5%",
                             127, "1%", 63, "1.5%", 31, "3%", 15, "6%", 7, "12%"};
    BV_INT m_Duration{nullptr, "Duration", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_TEXT m_SdpFileName{nullptr, "SDP File Name", 0, 0, 1, 0, ""};
    BV_BOOL m_PseudoConnect{nullptr, "Pseudo Connect the Sockets", 0, 0};
    std::mutex m_InterfaceLock;
    std::unique_ptr<BV_ENUM> m_MulticastInterface;
    UdpInterfaceTable m_Interfaces;

    // Copied at Initialize and start.
    CMetaString m_Destination;
    unsigned short m_Port = 0;
    unsigned short m_PortA = 0;
    unsigned short m_PortB = 0;
    // Read by Receive on the producer's thread, which may deliver while
    // this member is stopped and being started (a source of another branch).
    std::atomic<bool> m_Enabled{true};
    std::atomic<bool> m_Synchronous{true};
    int m_Format = 0;
    unsigned int m_Payload = 1316;

    // Started and stopped by the engine's thread, restarted by a format
    // notice on the upstream one.
    std::mutex m_ShaperLock;
    udplink::TShaper m_Shaper{CMetaString(""), 0, 0};
    udplink::RtpStream m_RtpStream;
    udplink::SendWorker m_Worker{*this};
    // The sockets and the FEC encoder: used by the sending thread or, in
    // synchronous mode, by the caller's thread while start and stop change
    // them.
    std::mutex m_SocketLock;
    std::unique_ptr<CMetaSocket> m_Socket;
    std::unique_ptr<CMetaSocket> m_FecSocketA;
    std::unique_ptr<CMetaSocket> m_FecSocketB;
    std::unique_ptr<CFecEncoder> m_Fec;
    // The previous time stamp of "Duration" in microseconds: the
    // upstream thread's, forgotten by a pause on the engine's.
    std::mutex m_DurationLock;
    bool m_HasLastTime = false;
    bool m_ClockWarned = false;
    std::uint64_t m_LastTime = 0;
};
