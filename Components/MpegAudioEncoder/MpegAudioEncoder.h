#pragma once

#include <cstdint>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MpegAudioKit.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/MediaRecords.h"
#include "bv/RefHolder.h"

// PCM with 32-bit samples (from the capture or the MPEG audio decoder) on
// pin 10 in, one MPEG audio Layer II frame per packet out on pin 10. No
// thread: each packet is encoded on the thread that delivers it. Start,
// stop and format queries touch the encoder under the receive lock, so
// that none of them closes or reconfigures it while a packet is encoded.
class CMpegAudioEncoder : public IBaseComponentImpl
{
public:
    static constexpr int kPin = 10;
    static constexpr int kAllocatorLinkPin = 100;

    CMpegAudioEncoder();

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

protected:
    ~CMpegAudioEncoder() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override { return BV_OK; }
    BVRESULT OnResume() override { return BV_OK; }
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    int InitParametersFromAudioInfo(AudioInfo const* info);
    int InitEncoder(AudioInfo const* info);
    int CloseEncoder();
    int EncodePacket(IStreamPacket* packet);
    int EncodeBuffer(std::int32_t const* words, unsigned int count, long long pts);
    int PrepareOutputPacket(CRefHolder<IStreamPacket>& packet, std::uint8_t*& buffer,
                            unsigned int& size);
    void NoteFrame(IStreamPacket* packet, long long pts);
    void PutOutputFormat(IStreamPacket* packet);
    void BindAllocator(IStreamPacketAllocator* allocator, bool external);
    void Log(unsigned char level, unsigned int line, char const* format, ...)
        __attribute__((format(printf, 4, 5)));
    template <class Parameter>
    static int ReadInt(Parameter& parameter)
    {
        int value = 0;
        parameter.get_Value(&value);
        return value;
    }

    // Parameters, in the order of the component's list.
    BV_INT m_PacketCount{nullptr, "Allocator Packet Count", 128, 128, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_PacketSize{nullptr, "Allocator Packet Size", 2048, 2048, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_BOOL m_PassThrough{nullptr, "Pass-through Unsupported Data", 1, 1};
    BV_INT m_BitrateParameter{nullptr, "Bitrate", 192000, 192000, 8000, 384000, 1000};
    BV_BOOL m_Crc{nullptr, "Use CRC Protection", 0, 0};
    BV_ENUM m_ChannelMode{nullptr, "Channel Mode", 0, 0, 4, 0, "STEREO", 1, "JOINT STEREO",
                          2, "DUAL CHANNEL", 3, "SINGLE CHANNEL"};
    BV_ENUM m_Bandwidth{nullptr, "Bandwidth Mode", 0, 0, 3, 0, "BW_LOW", 1, "BW_HIGH", 2, "BW_FULL"};
    BV_ENUM m_RateStatus{nullptr, "Sample Rate", 48000, 48000, 7, 0, "Unknown", 16000, "16000",
                         22050, "22050", 24000, "24000", 32000, "32000", 44100, "44100",
                         48000, "48000"};
    BV_ENUM m_ChannelStatus{nullptr, "Channels", 2, 2, 3, 0, "Unknown", 1, "1", 2, "2"};
    BV_ENUM m_BitsStatus{nullptr, "Bits Per Sample", 32, 32, 1, 32, "32"};
    // Held but not offered: the kit has no DAB support.
    BV_BOOL m_DabScfCrc{nullptr, "Use DAB-scf-CRC feature", 0, 0};

    int m_Instance;
    MP2ENC_HANDLE m_Encoder = nullptr;
    MP2ENC_CONFIG m_Config{};
    std::uint32_t m_Info[MP2ENC_INFO_WORDS] = {};
    unsigned int m_Channels = 2;
    unsigned int m_SampleRate = 48000;
    unsigned int m_Bitrate = 192000;
    long long m_FirstPts = -1;
    unsigned long long m_OutputSamples = 0;
    unsigned long long m_InputSamples = 0;
    bool m_LostInput = false;
    CRefHolder<IStreamPacketAllocator> m_Allocator;
    bool m_AllocatorExternal = false;
};
