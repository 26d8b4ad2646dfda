/*
 * Declares the queued command record and the "MPA Decoder" component, whose code is split over
 * three sources: this component's life cycle and receive path, the queue, and the handlers. The
 * engine's threads enter through the On… overrides and queue records through PostCommand,
 * SendCommandAndWait or PutCommandToQueue. The command thread started in Initialize runs the
 * handler that m_Handlers holds for each record's command. Decoder state belongs to that thread,
 * the allocator binding is guarded by m_AllocatorLock, and m_Flushing with m_FlushDone carries a
 * flush between the control commands and the handlers.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaMutex.h"
#include "MetaSemaphore.h"
#include "MpegAudioKit.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/RefHolder.h"

class CMetaThread;

// One queued command of the decoder's own command thread; copying adds a
// reference to the packet.
struct CMP2DecoderCommand
{
    // Selects the handler slot in m_Handlers, so it must stay below 32.
    std::uint32_t command = 0;
    CRefHolder<IStreamPacket> packet;  // process-packet commands only
    std::uint32_t offset = 0;          // payload bytes already handed to the kit
    // The shown code uses 0 for data packets, 1 for quit, flush and the restart after a flush, 3
    // for a packet reposted between frames, and 4 for start and stop.
    std::int32_t priority = 1;
    std::uint64_t sequence = 0;        // stamped by the queue
    int* result = nullptr;
    CMetaSemaphore* done = nullptr;    // released (slot 0) once result is written
};

// "MPA Decoder": MPEG audio Layer I/II packets on pin 10 in, PCM packets
// (32-bit samples) out on pin 10. Every kit call runs on the component's
// command thread; OnReceive only queues.
class CMpegAudioDecoder : public IBaseComponentImpl
{
public:
    // These are also the indexes of m_Handlers; a new command needs its slot set in the
    // constructor or it falls to DoDefault.
    enum : std::uint32_t {
        CMD_QUIT = 1,
        CMD_START = 2,
        CMD_STOP = 3,
        CMD_PROCESS_PACKET = 4,
        CMD_FLUSH = 5,
    };
    // The data pin for both input and output; output packets are also stamped with it as their
    // original stream id.
    static constexpr int kPin = 10;
    // Connecting a peer here binds that peer's allocator in place of the component's own.
    static constexpr int kAllocatorLinkPin = 110;
    // The event code raised with the component's name when the reported stream format changes.
    static constexpr unsigned int kInformationChanged = 0x100002;

    CMpegAudioDecoder();

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CMpegAudioDecoder() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;
    BVRESULT OnExecuteCommand(__BV_CONTROL_COMMAND* command) override;

private:
    using Handler = int (CMpegAudioDecoder::*)(CMP2DecoderCommand&);
    // The decode settings snapshot that DoStart fills from the parameters and
    // CreateDecoderInstance applies.
    struct Settings;

    // The queue (MpegAudioDecoderQueue.cpp).
    static unsigned int CommandThread(void* self);
    void RunCommands();
    int PutCommandToQueue(CMP2DecoderCommand const& record);
    int PostCommand(std::uint32_t command, std::int32_t priority);
    int SendCommandAndWait(std::uint32_t command, std::int32_t priority);
    void RemoveCommands(std::uint32_t command);
    int Repost(CMP2DecoderCommand const& record, std::int32_t priority);
    void AnswerRemaining();

    // The handlers (MpegAudioDecoderDecode.cpp).
    int DoDefault(CMP2DecoderCommand& record);
    int DoQuit(CMP2DecoderCommand& record);
    int DoStart(CMP2DecoderCommand& record);
    int DoStop(CMP2DecoderCommand& record);
    int DoProcessPacket(CMP2DecoderCommand& record);
    int DoFlush(CMP2DecoderCommand& record);
    int CreateDecoderInstance();
    void CloseDecoder();
    int DecodeOneFrame(CMP2DecoderCommand& record, long long pts);
    int PrepareOutputPacket(CRefHolder<IStreamPacket>& packet, std::int32_t*& buffer,
                            unsigned int& capacity);
    int PutPacketTime(IStreamPacket* packet, long long clockRate, long long pts);
    void PutOutputFormat(IStreamPacket* packet);
    void UpdateInfoParameters(CDK_MP2DEC_STREAMINFO const& info);
    void SendPacket(IStreamPacket* packet, int flags);
    void SendFlagPacket(int flags);

    void BindAllocator(IStreamPacketAllocator* allocator, bool external);
    CRefHolder<IStreamPacketAllocator> BoundAllocator();
    // Yields 0 when get_Value leaves the value unwritten.
    template <class Parameter>
    static int ReadInt(Parameter& parameter)
    {
        int value = 0;
        parameter.get_Value(&value);
        return value;
    }

    // Parameters, in the order of the component's list.
    BV_INT m_PacketCount{nullptr, "Allocator Packet Count", 256, 256, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_PacketSize{nullptr, "Allocator Packet Size", 65536, 65536, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_BOOL m_PassThrough{nullptr, "Pass-through Unsupported Data", 1, 1};
    BV_ENUM m_OutputChannels{nullptr, "Output Channels", 0, 0, 3,
                             0, "Same As Input", 1, "1", 2, "2"};
    // 32 is the only choice, and the byte counts in DecodeOneFrame and the format block depend on
    // it: samples × 32 / 8.
    BV_ENUM m_OutputBits{nullptr, "Output Bits Per Sample", 32, 32, 1, 32, "32"};
    // m_Format through m_Bitrate report the decoded stream: DoStart resets them and
    // UpdateInfoParameters writes them on a change.
    BV_ENUM m_Format{nullptr, "Dec: Format", -1, -1, 5,
                     -1, "Unknown", 0x20100, "MPEG Audio", 0x20101, "MPEG-1 Layer 1",
                     0x20102, "MPEG-1 Layer 2", 0x20103, "MPEG-1 Layer 3"};
    BV_INT m_SampleRate{nullptr, "Dec: Sample Rate", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_Channels{nullptr, "Dec: Channels", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_Bitrate{nullptr, "Dec: Bitrate", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    // Filled once in the constructor from the kit's capability bits.
    BV_TEXT m_CapDab{nullptr, "Capability: DAB support", 0, 0, 1, 0, "unknown"};
    BV_TEXT m_CapDabDrc{nullptr, "Capability: DAB DRC support", 0, 0, 1, 0, "unknown"};
    BV_TEXT m_CapSurround{nullptr, "Capability: MPEG Surround support", 0, 0, 1, 0, "unknown"};
    BV_BOOL m_DabScfCrc{nullptr, "Use DAB-scf-CRC feature", 0, 0};
    // -1 leaves DRC unset in the kit; a level is applied only when the kit reports DAB DRC.
    BV_INT m_DrcLevel{nullptr, "DRC Level", -1, -1, -1, 127, 1};
    // -1 disables MPEG Surround; 1 adds the blind setting, and 2 adds the binaural one, the only
    // level that reads the binaural parameters below.
    BV_ENUM m_SurroundLevel{nullptr, "MPEG Surround: Level", -1, -1, 4,
                            -1, "Disable", 0, "Normal", 1, "Blind", 2, "Binaural"};
    BV_ENUM m_BinauralQuality{nullptr, "MPEG Surround: Binaural Quality", 0, 0, 2,
                              0, "Low Complexity", 1, "High Quality"};
    BV_ENUM m_BinauralPreset{nullptr, "MPEG Surround: Binaural Preset", 2, 2, 3,
                             1, "Dry room", 2, "Living room", 3, "Cinema"};
    BV_INT m_BinauralDistance{nullptr, "MPEG Surround: Binaural Distance", 40, 40, 0, 100, 1};
    BV_INT m_DialogClarity{nullptr, "MPEG Surround: Binaural Dialog Clarity", 20, 20, 0, 100, 1};
    BV_INT m_FrontAngle{nullptr, "MPEG Surround: Binaural Front Angle", 30, 30, 0, 359, 1};
    BV_INT m_BackAngle{nullptr, "MPEG Surround: Binaural Back Angle", 110, 110, 0, 359, 1};
    BV_ENUM m_QmfType{nullptr, "MPEG Surround: QMF type", 1, 1, 2,
                      0, "Complex QMF data / High quality", 1, "Real QMF data / Low power"};

    // Queue.
    CMetaMutex m_QueueLock;
    CMetaSemaphore m_QueueCount;
    std::vector<CMP2DecoderCommand> m_Heap;
    std::uint64_t m_NextSequence = 0;
    // Cleared under m_QueueLock by Initialize before the command thread starts.
    bool m_Closed = false;
    Handler m_Handlers[32];
    std::unique_ptr<CMetaThread> m_Thread;
    // The live-instance count just after this one was added, so values can repeat once others are
    // destroyed.
    int m_Instance;

    // Decoder state, the command thread's.
    CDK_MP2DEC_HANDLE m_Kit = nullptr;
    // Owned by the kit and valid only while m_Kit is open; null otherwise.
    CDK_MP2DEC_STREAMINFO* m_StreamInfo = nullptr;
    // The last reported format, rate and channels. DoStart resets them, so the first decoded frame
    // reports and raises the change event.
    int m_CachedFormat = -1;
    int m_CachedRate = 0;
    int m_CachedChannels = 0;
    // -1 until a first packet gives a rate; later packets without a rate reuse it.
    long long m_ClockRate = -1;
    // The presentation time the next output packet should carry, in m_ClockRate ticks.
    long long m_ExpectedPts = 0;
    // The DAB, DAB DRC and MPEG Surround bits, read once at construction; DoStart ignores settings
    // for features the kit lacks.
    std::uint32_t m_Capabilities = 0;
    std::unique_ptr<Settings> m_Settings;

    // Written by the control commands, read on the producer's and the
    // command thread.
    std::atomic<bool> m_Flushing{false};
    // Released by DoFlush during a control-command flush and awaited by the flush-done command.
    CMetaSemaphore m_FlushDone;

    std::mutex m_AllocatorLock;  // binding on the engine's thread, use on the command thread
    CRefHolder<IStreamPacketAllocator> m_Allocator;
    // True when m_Allocator belongs to a peer, which is then released without being deactivated.
    bool m_AllocatorExternal = false;
};
