#pragma once

#include <memory>
#include <mutex>

#include "AacFrameDecoder.h"
#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/RefHolder.h"

// "AAC Decoder" stand-in: AAC packets (ADTS or LOAS, as the demultiplexer
// and the RTP receive engine deliver them) on pin 10 in, 32-bit PCM packets
// (0x20600) out on pin 10 like "MPA Decoder": from its own pool, or from
// the consumer's pool when the allocator link (pin 110) is wired. Packets
// of other formats (the MPEG audio decoder's PCM, AC-3) pass unchanged. When the
// stream's format, sample rate or channels change, "Dec: ..." are written
// and the information-changed event is raised with the component's name.
//
// Threads: decoding runs on the producer's thread inside OnReceive, under
// the base's receive lock, which OnStart and OnCompleteStop take too; the
// allocator binding, made on the engine's thread, has a lock of its own.
class CAacDecoder : public IBaseComponentImpl
{
public:
    static constexpr int kPin = 10;
    static constexpr int kAllocatorLinkPin = 110;

    CAacDecoder();

protected:
    ~CAacDecoder() override;

    BVRESULT OnStart() override;
    BVRESULT OnCompleteStop() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    void OnFrame(AacFrameDecoder::Frame const& frame);
    void UpdateInfo(AacFrameDecoder::Frame const& frame);
    void SendFlags(int flags);
    void BindAllocator(IStreamPacketAllocator* allocator, bool external);
    CRefHolder<IStreamPacketAllocator> BoundAllocator();

    BV_ENUM m_Format{nullptr, "Dec: Format", -1, -1, 4, -1, "Unknown", 0x20300, "AAC",
                     0x20302, "AAC (ADTS framed)", 0x20320, "AAC LATM"};
    BV_INT m_SampleRate{nullptr, "Dec: Sample Rate", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_Channels{nullptr, "Dec: Channels", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_Bitrate{nullptr, "Dec: Bitrate", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};

    // The receive path's, under the receive lock.
    std::unique_ptr<AacFrameDecoder> m_Decoder;
    int m_InputFormat = 0;
    long long m_ClockRate = 27000000;
    long long m_NextPts = -1;     // of the next frame, from the last input time stamp
    long long m_PendingPts = -1;  // an input time stamp not yet given to a frame
    int m_InfoFormat = -1;
    int m_InfoRate = 0;
    int m_InfoChannels = 0;
    long long m_CodedBits = 0;     // since the last format change
    long long m_CodedSamples = 0;
    bool m_FailureReported = false;

    std::mutex m_AllocatorLock;
    CRefHolder<IStreamPacketAllocator> m_Allocator;
    bool m_AllocatorExternal = false;
};
