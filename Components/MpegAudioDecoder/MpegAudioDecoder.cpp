// "MPA Decoder": parameters, life cycle, wiring, the receive path and the
// flush control commands. The queue and the handlers are in the two other
// sources of the component.

#include "MpegAudioDecoder.h"

#include "MetaThread.h"
#include "MpegAudioDecoderSettings.h"
#include "StreamPacketAllocator.h"
#include "bv/ComponentFactory.h"
#include "bv/ControlCommand.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"

namespace {

// Builds and runs the "MPA Decoder" component on the engine's side of its command queue. The
// constructor registers and flags the parameters, points every command slot at a handler and reads
// the kit's capability bits into three text parameters. Initialize starts the command thread;
// UnInitialize or the destructor posts CMD_QUIT and waits for the thread to end. OnStart and
// OnStop block on their command, OnReceive queues data packets and turns discontinuities into a
// flush, and the prepare-flush and flush-done control commands bracket a flush through m_Flushing
// and m_FlushDone. g_Instances counts live decoders, and each one's m_Instance is the count just
// after it was added.
std::atomic<int> g_Instances{0};

constexpr int kTraceInformation = 2;
constexpr int kTraceWarning = 3;
constexpr int kTraceError = 4;
constexpr int kTraceFatal = 5;

// Maps one capability bit of the kit's flags to the text shown in a capability parameter; with
// flags of 0, every bit reads not supported.
char const* capabilityText(std::uint32_t flags, std::uint32_t bit)
{
    return (flags & bit) ? "supported" : "not supported";
}

} // namespace

CMpegAudioDecoder::CMpegAudioDecoder()
    : m_QueueCount(0x7FFFFFFF, 1, nullptr, nullptr),
      m_Instance(++g_Instances),
      m_Settings(std::make_unique<Settings>()),
      m_FlushDone(0x7FFFFFFF, 1, nullptr, nullptr)
{
    IxParameter* const parameters[] = {
        &m_PacketCount, &m_PacketSize, &m_PassThrough, &m_OutputChannels, &m_OutputBits,
        &m_Format, &m_SampleRate, &m_Channels, &m_Bitrate, &m_CapDab, &m_CapDabDrc,
        &m_CapSurround, &m_DabScfCrc, &m_DrcLevel, &m_SurroundLevel, &m_BinauralQuality,
        &m_BinauralPreset, &m_BinauralDistance, &m_DialogClarity, &m_FrontAngle,
        &m_BackAngle, &m_QmfType,
    };
    for (IxParameter* parameter : parameters)
        AddParameter(parameter);
    struct Access
    {
        IxParameter* parameter;
        int flags;
    };
    // Only the listed parameters get flags here; m_PassThrough and m_OutputChannels keep whatever
    // flags they already had.
    Access const access[] = {
        {&m_PacketCount, 0xa}, {&m_PacketSize, 0xa}, {&m_OutputBits, 0xa01},
        {&m_Format, 0xa01}, {&m_SampleRate, 0x201}, {&m_Channels, 0x201},
        {&m_Bitrate, 0x201}, {&m_CapDab, 0x201}, {&m_CapDabDrc, 0x201},
        {&m_CapSurround, 0x201}, {&m_DabScfCrc, 0xa}, {&m_DrcLevel, 0xa},
        {&m_SurroundLevel, 0xa}, {&m_BinauralQuality, 0xa}, {&m_BinauralPreset, 0xa},
        {&m_BinauralDistance, 0xa}, {&m_DialogClarity, 0xa}, {&m_FrontAngle, 0xa},
        {&m_BackAngle, 0xa}, {&m_QmfType, 0xa},
    };
    for (Access const& a : access)
        a.parameter->put_AccessFlags(a.flags);

    // Each slot defaults to DoDefault, so a command value with no handler of its own traces a
    // warning instead of reaching an empty member pointer; the five CMD_ values index this 32-slot
    // table directly.
    for (Handler& handler : m_Handlers)
        handler = &CMpegAudioDecoder::DoDefault;
    m_Handlers[CMD_QUIT] = &CMpegAudioDecoder::DoQuit;
    m_Handlers[CMD_START] = &CMpegAudioDecoder::DoStart;
    m_Handlers[CMD_STOP] = &CMpegAudioDecoder::DoStop;
    m_Handlers[CMD_PROCESS_PACKET] = &CMpegAudioDecoder::DoProcessPacket;
    m_Handlers[CMD_FLUSH] = &CMpegAudioDecoder::DoFlush;

    // CDKprolog here pairs with CDKepilog in the destructor, once per instance.
    CDKprolog();
    CDK_LIB_INFO info[35];
    // Zeroing moduleId first keeps entries the kit leaves unfilled from matching the decoder
    // module through leftover stack values.
    for (CDK_LIB_INFO& entry : info)
        entry.moduleId = 0;
    CDK_mp2dec_getLibInfo(info, 35);
    // A matching entry sets m_Capabilities, and a later match overrides an earlier one; with no
    // match it stays 0 and all three capability texts read not supported.
    for (CDK_LIB_INFO const& entry : info)
        if (entry.moduleId == CDK_MODULE_MP2DEC)
            m_Capabilities = entry.flags;
    m_CapDab.put_Text(capabilityText(m_Capabilities, CDK_MP2DEC_CAP_DAB));
    m_CapDabDrc.put_Text(capabilityText(m_Capabilities, CDK_MP2DEC_CAP_DAB_DRC));
    m_CapSurround.put_Text(capabilityText(m_Capabilities, CDK_MP2DEC_CAP_MPEG_SURROUND));
}

CMpegAudioDecoder::~CMpegAudioDecoder()
{
    // The thread is gone after UnInitialize; a component that was never
    // taken down still ends it here, before the state it uses.
    if (m_Thread) {
        PostCommand(CMD_QUIT, 1);
        m_Thread->wait(BV_INFINITE);
    }
    // The kit is closed only after the thread has ended, so no decode is running when it closes.
    // Unbinding then deactivates an allocator of the component's own before the kit library is
    // released and the instance count drops.
    CloseDecoder();
    BindAllocator(nullptr, false);
    CDKepilog();
    --g_Instances;
}

// The base class initializes first, and its failure returns at once. A second call only warns and
// still reports success because a thread exists. m_Closed is cleared under the queue lock before
// the thread begins, so any earlier closing is undone first. If begin fails, the thread is dropped
// and BV_FAIL returned.
BVRESULT CMpegAudioDecoder::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        return result;
    if (m_Thread) {
        TraceLine(kTraceWarning, __LINE__, __func__, "The command thread already initialized.");
    } else {
        m_Thread = std::make_unique<CMetaThread>(&CMpegAudioDecoder::CommandThread,
                                                 m_Name.charArray(), m_pTraceChannel);
        {
            CMetaAutoMutex const hold(&m_QueueLock);
            m_Closed = false;
        }
        if (m_Thread->begin(this) != 0)
            m_Thread.reset();
    }
    TraceLine(kTraceInformation, __LINE__, __func__, "Initialize");
    return m_Thread ? BV_OK : BV_FAIL;
}

// CMD_QUIT goes out at priority 1 and the wait is unbounded, so this returns only after the
// command thread ends; the allocator is unbound before the base class takes the component down.
BVRESULT CMpegAudioDecoder::UnInitialize(IXmlEntry* entry)
{
    if (m_Thread) {
        PostCommand(CMD_QUIT, 1);
        m_Thread->wait(BV_INFINITE);
        m_Thread.reset();
    }
    BindAllocator(nullptr, false);
    TraceLine(kTraceInformation, __LINE__, __func__, "UnInitialize");
    return IBaseComponentImpl::UnInitialize(entry);
}

BVRESULT CMpegAudioDecoder::OnStart()
{
    // Blocks until the command thread has run DoStart at priority 4 and returns that handler's int
    // unchanged, so a kit that fails to open or refuses a setting fails the start.
    int const result = SendCommandAndWait(CMD_START, 4);
    TraceLine(kTraceInformation, __LINE__, __func__, "OnStart");
    return result;
}

BVRESULT CMpegAudioDecoder::OnStop()
{
    int const result = SendCommandAndWait(CMD_STOP, 4);
    TraceLine(kTraceInformation, __LINE__, __func__, "OnStop");
    return result;
}

// A null peer is ignored. On the data pin the component makes its own allocator only when none is
// bound, sized by the packet count and size parameters (256 packets of 65536 bytes by default), so
// a peer allocator bound earlier over pin 110 stays. A peer allocator found over pin 110 replaces
// any binding and deactivates an own one.
BVRESULT CMpegAudioDecoder::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (!peer)
        return BV_OK;
    if (pin == kPin && !BoundAllocator()) {
        auto own = makeRef<CStreamPacketAllocator>(m_Name.charArray(), 0ul, 0ul);
        own->activate(static_cast<unsigned int>(ReadInt(m_PacketCount)),
                      static_cast<unsigned int>(ReadInt(m_PacketSize)));
        BindAllocator(own.get(), false);
    } else if (pin == kAllocatorLinkPin) {
        CRefHolder<IStreamPacketAllocator> peerAllocator;
        if (QueryPeerAllocator(peer, peerPin, peerAllocator.receive()) == BV_OK && peerAllocator)
            BindAllocator(peerAllocator.get(), true);
    }
    return BV_OK;
}

// Only the allocator link pin matters; the binding is dropped whenever the peer still reports an
// allocator, whichever allocator is bound.
BVRESULT CMpegAudioDecoder::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (pin != kAllocatorLinkPin || !peer)
        return BV_OK;
    CRefHolder<IStreamPacketAllocator> peerAllocator;
    if (QueryPeerAllocator(peer, peerPin, peerAllocator.receive()) == BV_OK && peerAllocator)
        BindAllocator(nullptr, false);
    return BV_OK;
}

BVRESULT CMpegAudioDecoder::OnReceive(int pin, IStreamPacket* packet)
{
    if (!packet)
        return BV_OK;
    int flags = 0;
    packet->getFlags(&flags);
    // Only the discontinuity, end-of-stream and flush-queue bits are kept; no other flag plays a
    // part in routing.
    flags &= BV_SPF_DISCONTINUITY | BV_SPF_END_OF_STREAM | BV_SPF_FLUSH_QUEUES;
    // Packets on other pins, and all packets between a prepare-flush and its flush-done, are
    // dropped with BV_OK.
    if (pin != kPin || m_Flushing)
        return BV_OK;
    // A discontinuity or flush-queue packet is not decoded: pending packet commands are discarded
    // and a flush is posted at priority 1, which restarts the decoder. End-of-stream packets queue
    // like data and are handled in DoProcessPacket.
    if (flags & (BV_SPF_DISCONTINUITY | BV_SPF_FLUSH_QUEUES)) {
        RemoveCommands(CMD_PROCESS_PACKET);
        if (m_pTraceChannel)
            m_pTraceChannel->Trace(0, kTraceInformation, 1, __LINE__, __FILE__, __func__,
                                   "Receive Flush packet");
        PostCommand(CMD_FLUSH, 1);
        return BV_OK;
    }
    CMP2DecoderCommand record;
    record.command = CMD_PROCESS_PACKET;
    record.priority = 0;
    // Sharing adds a reference, so the queued record keeps the packet alive after the caller
    // returns.
    record.packet = CRefHolder<IStreamPacket>::share(packet);
    PutCommandToQueue(record);
    return BV_OK;
}

BVRESULT CMpegAudioDecoder::OnExecuteCommand(__BV_CONTROL_COMMAND* command)
{
    char const* const name = m_Name.charArray();
    if (!command) {
        TraceLine(kTraceError, __LINE__, __func__, "[%s] NULL command", name);
        return IBaseComponentImpl::OnExecuteCommand(command);
    }
    TraceLine(kTraceInformation, __LINE__, __func__, "[%s] Command %d", name,
              static_cast<int>(command->type));
    // m_Flushing is set first so OnReceive drops new packets before the queue is cleared; the flag
    // also tells DoFlush to release m_FlushDone.
    if (command->type == BV_CMD_PREPARE_FLUSH) {
        TraceLine(kTraceInformation, __LINE__, __func__, "[%s] Prepare to flush", name);
        m_Flushing = true;
        RemoveCommands(CMD_PROCESS_PACKET);
        PostCommand(CMD_FLUSH, 1);
        return BV_OK;
    }
    if (command->type == BV_CMD_FLUSH_DONE) {
        TraceLine(kTraceInformation, __LINE__, __func__, "[%s] Flush done command", name);
        // Waits for DoFlush to release m_FlushDone, at most 2000 of the semaphore's wait units; on
        // a timeout it traces and still clears m_Flushing so packets flow again.
        if (m_FlushDone.wait(2000) == -1)
            TraceLine(kTraceFatal, __LINE__, __func__, "[%s] Flush done acknowledge time out!!", name);
        m_Flushing = false;
        return BV_OK;
    }
    return IBaseComponentImpl::OnExecuteCommand(command);
}

void CMpegAudioDecoder::BindAllocator(IStreamPacketAllocator* allocator, bool external)
{
    // Own allocators are deactivated when unbound, while external ones are only released.
    // m_AllocatorExternal is rewritten even when allocator is null, so a null call just unbinds.
    std::lock_guard<std::mutex> const hold(m_AllocatorLock);
    if (m_Allocator) {
        if (!m_AllocatorExternal)
            m_Allocator->deactivate();
        m_Allocator.reset();
        TraceLine(kTraceInformation, __LINE__, __func__, "%s has been disconnected.",
                  m_AllocatorExternal ? "External allocator" : "Allocator");
    }
    m_AllocatorExternal = external;
    if (allocator) {
        m_Allocator = CRefHolder<IStreamPacketAllocator>::share(allocator);
        TraceLine(kTraceInformation, __LINE__, __func__, "%s has been connected.",
                  external ? "External allocator" : "Allocator");
    }
}

CRefHolder<IStreamPacketAllocator> CMpegAudioDecoder::BoundAllocator()
{
    std::lock_guard<std::mutex> const hold(m_AllocatorLock);
    // Returns a copy holding its own reference, so the command thread can keep using an allocator
    // while the engine's thread rebinds.
    return m_Allocator;
}

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    static BVCID const kClass(CMetaString("CID_CMpegAudioDecoder"));
    // Only the decoder's class id yields an instance; a null out or any other id returns BV_FAIL.
    if (!out || classId != kClass)
        return BV_FAIL;
    *out = static_cast<IBaseComponent*>(new CMpegAudioDecoder());
    return BV_OK;
}
