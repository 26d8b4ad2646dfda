#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "AdaptiveMutex.h"
#include "BaseCommandThread.h"
#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "CommandRecords.h"
#include "MetaMutex.h"
#include "PacketStash.h"
#include "bv/IBvMediaInfoProvider.h"
#include "bv/RefHolder.h"
#include "mp2dmux/mp2dmux.h"

class CDemuxerStream;
class CMediaInfoContainer;
class CStreamPacketAllocator;

// The demultiplexer component: a transport stream on input pin 128, run
// through the demux library on the component's command thread, out as one
// video, two audio and three supplementary streams (CDemuxerStream) and PCR
// event packets on pin 512; the programs and streams seen are published
// through interface 137.
//
// Threads: OnReceive (the producer's thread) only queues input packets,
// posts to or purges the command queue; the life-cycle hooks (engine thread)
// post and wait; the command thread makes every library call, and so every
// callback, stream selection and delivery. Input packets travel on a queue
// of their own, and only a queue that was empty posts a command to wake the
// worker, which then takes every packet that has arrived: a packet costs no
// command. A worker that runs dry waits a bounded time for a batch before
// it sleeps, so that a slower producer wakes it once a batch. The media-info mutex
// and the input mutex are the component's locks and neither is held while
// calling out.
class mp2dmuxBase : public CBaseCommandThread<mp2dmuxBase, MP2DMUX_COMMAND, 8>,
                    public IBaseComponentImpl,
                    public IBvMediaInfoProvider
{
public:
    enum : std::uint32_t {
        kCommandStart = 1,
        kCommandStop,
        kCommandPause,
        kCommandResume,
        kCommandProcessPacket,
        kCommandPush,
        kCommandFlush,
    };
    enum : int {
        kInputPin = 128,
        kEventPin = 512,
        kLinkOffset = 64,
    };
    enum : int {
        kSelectAuto = 0,
        kSelectByProgram = 1,
        kSelectByPid = 2,
    };
    enum : int {
        kInputPriority = 0,
        kPushPriority = 1,
        kLifeCyclePriority = 4,
    };
    static constexpr std::size_t kOutputs = 6;

    mp2dmuxBase();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

    int HasMediaInfo() override;
    BVRESULT get_MediaInfo(unsigned int reserved, CMediaInfoContainer** info) override;

    // One "%s : %s" line with the component's name, for the output streams.
    void Trace(unsigned char level, unsigned int line, char const* function, char const* format, ...)
        __attribute__((format(printf, 5, 6)));

protected:
    ~mp2dmuxBase() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;

    virtual int DoStart(MP2DMUX_COMMAND& command);
    virtual int DoStop(MP2DMUX_COMMAND& command);
    virtual int DoPause(MP2DMUX_COMMAND& command);
    virtual int DoResume(MP2DMUX_COMMAND& command);
    virtual int DoProcessPacket(MP2DMUX_COMMAND& command);
    virtual int DoPush(MP2DMUX_COMMAND& command);
    virtual int DoFlush(MP2DMUX_COMMAND& command);

    int PostCommand(std::uint32_t identifier, int priority, IStreamPacket* packet = nullptr);
    // Producer side: queues the packet, waking the worker when none is due.
    void QueueInput(IStreamPacket* packet);
    // Worker side: the oldest queued packet; false when none is left, and
    // the next QueueInput wakes the worker again.
    bool TakeInput(CRefHolder<IStreamPacket>& packet);
    // Worker side, with the queue found empty: waits up to linger for a
    // batch of input (or a flagged packet, or another command) and takes
    // the oldest packet; false when the time went by without any.
    bool AwaitInput(CRefHolder<IStreamPacket>& packet, std::chrono::microseconds linger);
    // Worker side: busy-waits up to spin for input or another command,
    // but only while the producer last ran on another processor, which it
    // then does not take from the producer; true when something came.
    bool InputArrives(std::chrono::microseconds spin);
    // Lets go of every queued packet and of the wake flag; packets the
    // worker took out of the queue but has not begun are dropped at its
    // next take.
    void DropInput();
    // Worker side (or with the worker stopped): lets go of the packets it
    // took out of the queue but has not begun.
    void ForgetTakenInput();
    // True while a command other than input or push waits in the queue: the
    // worker then leaves its batch for it.
    bool ControlWaiting() const { return m_ControlCommands.load(std::memory_order_acquire) != 0; }
    // Input the library is done with goes back to the producer's pool at
    // once: a producer with a small pool that finds no packet free loses
    // stream data, which costs more than one release per packet.
    void ReturnInput(IStreamPacket* packet);
    int OnCommandQueued(MP2DMUX_COMMAND& command) override;
    int OnCommandDequeued(MP2DMUX_COMMAND& command) override;
    int SendLifeCycleCommand(std::uint32_t identifier, char const* hook);
    void PurgeDataCommands();
    int CreateDemuxer();
    int DeleteDemuxer();
    void SendFlagPacket(std::uint32_t flags);

    // The library callbacks; the user value is the component.
    static void static_mp2dmuxLogFunc(void* user, std::int32_t level, std::int32_t line,
                                      char const* file, char const* function, char const* text);
    static std::int32_t static_mp2dmuxEventFunc(std::int32_t event, void* record);
    std::int32_t OnLibraryEvent(std::int32_t event, void* record);

    // Stream selection and media information, at each table change.
    int SelectStreams();
    int AssignStream(int program, int stream, bool matchPid);
    CDemuxerStream* FindUnknownTypeOutput(MP2DMUX_STREAM_INFO& info, bool matchPid);
    int AddStream(MP2DMUX_STREAM_INFO const& info, CDemuxerStream* output);
    int RemoveStream(CDemuxerStream* output);
    int UpdateMediaInfo();
    int SendEventPacket(std::uint32_t low, std::uint32_t high);

    // The working settings of a run, taken from the parameters at start.
    struct Settings
    {
        int selectionMode = 0;
        int outputMode = 0;
        std::uint8_t reportUnknown = 0;
        int programNumber = 0;
        int maxPrograms = 0;
        int maxStreams = 0;
    };

    BV_ENUM m_SelectionMode;
    BV_ENUM m_OutputMode;
    BV_BOOL m_ReportUnknown;
    BV_INT m_ProgramNumber;
    BV_ENUM m_ContainerType;
    BV_INT m_VideoPacketCount;
    BV_INT m_VideoPacketSize;
    BV_INT m_AudioPacketCount;
    BV_INT m_AudioPacketSize;
    BV_INT m_SupplPacketCount;
    BV_INT m_SupplPacketSize;
    BV_INT m_MaxProgramCount;
    BV_INT m_MaxStreamCount;

    Settings m_Settings;
    // In the search order of the selection: video, audio 1, 2, supplementary 1, 2, 3.
    std::array<CRefHolder<CDemuxerStream>, kOutputs> m_Outputs;
    CRefHolder<CStreamPacketAllocator> m_EventAllocator;
    CPacketStash m_EventSpare;
    MP2DMUX_HANDLE m_Demuxer = nullptr;
    // The library holds input it has not parsed to the end yet.
    bool m_Pushing = false;

    CMetaMutex m_MediaInfoLock;
    CRefHolder<CMediaInfoContainer> m_MediaInfo;

private:
    // Under m_InputLock: moves the queue into m_Taken, then hands out its
    // oldest packet.
    bool TakeQueued(CRefHolder<IStreamPacket>& packet);
    bool TakeTaken(CRefHolder<IStreamPacket>& packet);

    // Guards the input queue, the wake flag and the batch fields; starts a
    // line of its own, apart from what the worker alone uses. Each side
    // holds it for a few instructions: it spins a moment before it sleeps.
    alignas(64) AdaptiveMutex m_InputLock;
    std::deque<CRefHolder<IStreamPacket>> m_Input;
    // A wake-up is posted, or the worker is taking input and looks again
    // before it stops.
    bool m_InputScheduled = false;
    // The worker waits in AwaitInput for m_Batch packets: a producer that
    // is slower than the worker wakes it once a batch, not once a packet.
    // The batch follows what the producer manages to queue within the wait
    // (its pool may hold fewer packets than a full batch).
    std::condition_variable_any m_InputBatch;
    bool m_Awaiting = false;
    bool m_Urgent = false;  // a flagged packet (end of stream) waits
    std::size_t m_Batch = 1;
    std::atomic<std::size_t> m_Queued{0};   // m_Input's size, read while spinning
    std::atomic<int> m_ProducerCpu{-1};      // the processor of the last QueueInput
    // What the worker reads once a packet lies on lines of its own: beside
    // what the producer writes once a packet, each read would fetch the
    // line back from the producer's processor.
    // The worker takes the whole queue at once, one hold of the lock for a
    // batch instead of one a packet; m_Drops tells it that a flush or a
    // stop dropped the queue it took them from.
    alignas(64) std::deque<CRefHolder<IStreamPacket>> m_Taken;
    unsigned int m_TakenAt = 0;  // m_Drops when m_Taken was filled
    std::atomic<unsigned int> m_Drops{0};
    std::atomic<int> m_ControlCommands{0};

    // The output of a data or link pin, with its allocator parameters.
    struct PinBinding
    {
        CDemuxerStream* output = nullptr;
        bool link = false;
        int count = 0;
        unsigned int size = 0;
    };
    PinBinding BindingOf(int pin);
    CDemuxerStream* OutputOfPin(int pin);
};

// mp2dmuxStreamDemuxer: the class the factory serves, fed by packets on
// input pin 128.
class mp2dmuxStreamDemuxer : public mp2dmuxBase
{
public:
    mp2dmuxStreamDemuxer() = default;

protected:
    int DoProcessPacket(MP2DMUX_COMMAND& command) override;
    int DoPush(MP2DMUX_COMMAND& command) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    // Hands every queued packet to the library and pushes each until the
    // library has used it up, as long as no other command waits.
    int DrainInput();
    int AddInput(IStreamPacket* packet);
    // One mp2dmuxPush and what its result means for the pushing.
    std::int32_t PushStep();
    // A push failure before any container was detected.
    bool DetectionFailed();
};
