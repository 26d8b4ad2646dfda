#pragma once

#include "AudioComponent.h"

class CStreamPacketAllocator;

// Records PCM from an ALSA capture device and delivers it on output pin 10
// (format 0x20002), in packets of its own allocator, time-stamped in 27 MHz
// ticks from 0 at each start.
class CAudioCapture : public CAudioComponent
{
public:
    static constexpr int kOutputPin = 10;

    CAudioCapture();

    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

protected:
    ~CAudioCapture() override;

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT OnWarmUp() override;
    BVRESULT OnStart() override;
    int DoStart(ACOMP_COMMAND& command) override;
    int DoPush(ACOMP_COMMAND& command) override;
    int RemoveQueuedData() override;
    int OpenDevice(std::uint32_t formatId, AudioInfo* info) override;
    int CloseDevice(int drain) override;

private:
    // The format record of the captured PCM: the audio information block,
    // the format identifier, and zeros up to 100 bytes.
    struct FormatRecord
    {
        AudioInfo info;
        std::uint32_t formatId;
        std::uint32_t reserved[17];
    };
    static_assert(sizeof(FormatRecord) == 100, "the capture format record is 100 bytes");

    int PrepareOutputPacket(IStreamPacket** packet);
    int PutOutputFormat(IStreamPacket* packet);
    int PutPacketTime(IStreamPacket* packet);
    int postPush();

    BV_INT m_PacketCount{nullptr, "Packet Count", 32, 32, 0, 0x7FFFFFFFFFFFFFFFll, 1};
    BV_INT m_PacketSize{nullptr, "Packet Size", 16384, 16384, 0, 0x7FFFFFFFFFFFFFFFll, 1};
    BV_ENUM m_SampleRate{nullptr, "Sample Rate", 48000, 48000, 12, 8000, "8000", 11025, "11025",
                         12000, "12000", 16000, "16000", 22050, "22050", 24000, "24000",
                         32000, "32000", 44100, "44100", 48000, "48000", 64000, "64000",
                         88200, "88200", 96000, "96000"};
    BV_ENUM m_Channels{nullptr, "Channels", 2, 2, 6, 1, "1", 2, "2", 3, "3", 4, "4", 5, "5", 6, "6"};
    BV_ENUM m_Bits{nullptr, "Bits Per Sample", 0x100010, 0x100010, 6, 0x80008, "8",
                   0x100010, "16", 0x180014, "20 (aligned to 24)", 0x180018, "24",
                   0x200018, "24 (aligned to 32)", 0x200020, "32"};

    IStreamPacketAllocator* m_Allocator = nullptr;  // counted
    FormatRecord m_Format{};
    // Written on the command thread, read by OnStart and QueryOutputFormat.
    std::atomic<bool> m_DeviceOpen{false};
};
