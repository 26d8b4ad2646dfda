#pragma once

#include <atomic>
#include <vector>

#include "AudioComponent.h"

// Plays PCM (and, when allowed, AC-3 and DTS passed through) from input pin
// 10 on an ALSA playback device. After each opening of the device it holds
// packets until the output delay is collected, then plays them and drops the
// oldest queued audio beyond the delay; it raises BV_EVENT_AUDIO_UNDERRUN
// when the device runs low, and after every write sends a clock-information
// packet on output pin 10, taken from the allocator of the peer wired to
// pin 100.
class CAudioRender : public CAudioComponent
{
public:
    static constexpr int kPin = 10;
    static constexpr int kClockLinkPin = 100;

    CAudioRender();

protected:
    ~CAudioRender() override;

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;

    int OnCommandQueued(ACOMP_COMMAND& command) override;
    int OnCommandDequeued(ACOMP_COMMAND& command) override;
    int OnIdle() override;

    int DoStart(ACOMP_COMMAND& command) override;
    int DoPause(ACOMP_COMMAND& command) override;
    int DoResume(ACOMP_COMMAND& command) override;
    int DoProcessPacket(ACOMP_COMMAND& command) override;
    int DoFlush(ACOMP_COMMAND& command) override;
    int RemoveQueuedData() override;
    int OpenDevice(std::uint32_t formatId, AudioInfo* info) override;
    int CloseDevice(int drain) override;

private:
    int DelayCommand(ACOMP_COMMAND& command);
    bool beyondDelay(ACOMP_COMMAND const& queued);
    int SendClockInfo(std::uint32_t currentMs, std::uint32_t targetMs);
    int CheckBufferFullness();
    int requeue(ACOMP_COMMAND& command);
    void samplePlayback(ACOMP_COMMAND& command, IStreamPacket* packet, std::uint32_t bufferedMs);
    bool acceptsFormat(std::uint32_t format) const;

    BV_INT m_OutputDelay{nullptr, "Output Delay (ms)", 100, 100, 0, 10000, 1};
    BV_BOOL m_RenderNonPcm{nullptr, "Render non-PCM Audio", 1, 1};

    std::uint32_t m_DelayMs = 0;
    std::int64_t m_DelayToCollect = 0;
    std::uint32_t m_OpenRate = 0;
    std::atomic<std::int64_t> m_QueuedMs{0};  // under the queue mutex
    std::atomic<bool> m_NonPcm{true};         // read on the producer's thread
    bool m_CheckUnderrun = false;
    bool m_HaveLastCheck = false;
    unsigned int m_LastCheck = 0;
    std::vector<ACOMP_COMMAND> m_Delayed;     // oldest first
    CRefHolder<IStreamPacketAllocator> m_ClockAllocator;
    unsigned char m_ReceivedCounter = 0;
    unsigned char m_PlaybackCounter = 0;
    bool m_HaveCounters = false;
};
