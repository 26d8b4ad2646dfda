#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "FileIoCommon.h"
#include "MetaFile.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "bv/MediaRecords.h"
#include "bv/RefHolder.h"

class CStreamPacketAllocator;

// Plays an audio elementary-stream file into an assembly as a live source
// would: one packet of "Read Interval (ms)" worth of audio per interval on
// output pin 10, stamped with 27 MHz time stamps and labelled with the
// codec's format identifier and the audio information block. MPEG audio and
// ADTS files can be cut at frame boundaries ("Read Encoded Frames").
class CAudioFileReader : public IBaseComponentImpl
{
public:
    static constexpr int kOutputPin = 10;

    CAudioFileReader();

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

protected:
    ~CAudioFileReader() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnCompleteStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;

private:
    static unsigned int MainThread(void* self);
    void run();
    unsigned int pacing();
    void readStep(bool& running, unsigned int& timeout);
    unsigned int readFrames(unsigned char* data, unsigned int size, std::uint32_t codec);
    void label(IStreamPacket* packet, std::uint32_t codec);
    void endOfFile(bool& running, unsigned int& timeout);
    AudioInfo fillAudioInfo(std::uint32_t codec);
    std::uint32_t codec() { return static_cast<std::uint32_t>(m_Codec.getValue()); }

    BV_TEXT m_Path{nullptr, "Path", 0, 0, 1, 0, "input.pcm"};
    BV_BOOL m_NotifyEndOfFile{nullptr, "Notify End Of File", 0, 0};
    BV_INT m_Interval{nullptr, "Read Interval (ms)", 200, 200, 0, 5000, 1};
    BV_BOOL m_IntervalAsTimeout{nullptr, "Read Interval As Timeout", 1, 1};
    BV_INT m_MaxPacketSize{nullptr, "Max Packet Size Bytes", 1048576, 1048576, 0, 5242880, 1};
    BV_INT m_Overhead{nullptr, "Overhead (%)", 0, 0, 0, 100, 1};
    BV_ENUM m_Codec{nullptr, "Audio Codec", 0x20600, 0x20600, 6,
                    0x20200, "AC3", 0x20800, "DTS", 0x20600, "PCM",
                    0x20300, "AAC", 0x20101, "MPEG Layer-1", 0x20102, "MPEG Layer-2"};
    BV_ENUM m_Channels{nullptr, "Channels", 2, 2, 7, 0, "Unknown", 1, "1", 2, "2", 3, "3",
                       4, "4", 5, "5", 6, "6"};
    BV_ENUM m_SampleRate{nullptr, "Sample Rate", 48000, 48000, 13, 0, "Unknown", 8000, "8000",
                         11025, "11025", 12000, "12000", 16000, "16000", 22050, "22050",
                         24000, "24000", 32000, "32000", 44100, "44100", 48000, "48000",
                         64000, "64000", 88200, "88200", 96000, "96000"};
    BV_INT m_Bitrate{nullptr, "Bitrate", 1536000, 1536000, 0, 5242880, 1};
    BV_ENUM m_BitsPerSample{nullptr, "Bits Per Sample", 0x100010, 0x100010, 5,
                            0x100010, "16", 0x180014, "20 (aligned to 24)", 0x180018, "24",
                            0x200018, "24 (aligned to 32)", 0x200020, "32"};
    BV_INT m_DiscontinuityPacket{nullptr, "Discontinuity Packet", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_EncodedFrames{nullptr, "Read Encoded Frames", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};

    fileio::ReaderThread m_Thread;
    std::unique_ptr<CMetaFile> m_File;  // the reading thread's only
    CRefHolder<CStreamPacketAllocator> m_Allocator;

    unsigned long long m_PacketCounter = 0;
    long long m_Time = 0;                // 27 MHz
    std::uint32_t m_PcmRate = 0;         // bits per second of this run's PCM

    // Written by QueryOutputFormat and OnStart on the engine's thread and by
    // the reading thread.
    std::mutex m_InfoLock;
    AudioInfo m_Info{};
    std::uint32_t m_DtsFormat = 0;

    fileio::BranchStopper m_BranchStopper;
};
