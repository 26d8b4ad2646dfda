#include <chrono>

#include "MetaTime.h"
#include "bv/ComponentFactory.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"
#include "mp2dmuxBase.h"

namespace {

constexpr unsigned int kRetryMs = 10;
constexpr std::uint32_t kInputFlags = BV_SPF_DISCONTINUITY | BV_SPF_END_OF_STREAM | BV_SPF_FLUSH_QUEUES;
constexpr std::int32_t kNoOutputBuffer = -5;
// How long a packet may wait at most for the rest of its batch: the delay
// a stream that brings less than a batch a millisecond pays.
constexpr std::chrono::microseconds kLinger{1000};
// How long a worker that runs out of input polls for more before it waits
// for a batch, when the producer works on another processor: a packet that
// comes meanwhile costs neither side a wake-up.
constexpr std::chrono::microseconds kSpin{20};

int flagsOf(IStreamPacket* packet)
{
    int flags = 0;
    packet->getFlags(&flags);
    return static_cast<int>(static_cast<std::uint32_t>(flags) & kInputFlags);
}

} // namespace

BVRESULT mp2dmuxStreamDemuxer::OnReceive(int pin, IStreamPacket* packet)
{
    if (pin != kInputPin || !packet)
        return BV_OK;
    int const flags = flagsOf(packet);
    if (flags & (BV_SPF_DISCONTINUITY | BV_SPF_FLUSH_QUEUES)) {
        unsigned int length = 0;
        packet->getActualDataLength(&length);
        if (length != 0)
            Trace(BV_TRACE_WARNING, __LINE__, "OnReceive", "Flush packet has non-zero size (size=%d).",
                  static_cast<int>(length));
        PurgeDataCommands();
        PostCommand(kCommandFlush, kPushPriority);
        return BV_OK;
    }
    QueueInput(packet);
    return BV_OK;
}

int mp2dmuxStreamDemuxer::DoProcessPacket(MP2DMUX_COMMAND&) { return DrainInput(); }
int mp2dmuxStreamDemuxer::DoPush(MP2DMUX_COMMAND&) { return DrainInput(); }

int mp2dmuxStreamDemuxer::DrainInput()
{
    int result = 0;
    for (;;) {
        if (m_Pushing) {
            std::int32_t const pushed = PushStep();
            if (pushed == kNoOutputBuffer) {
                // Input waits in its queue meanwhile; a flush, stop or end of
                // stream posted in the pause runs before the retry.
                metaSleep(kRetryMs);
                return PostCommand(kCommandPush, kPushPriority);
            }
            if (pushed < 0)
                result = 1;
        } else {
            CRefHolder<IStreamPacket> packet;
            if (!TakeInput(packet)) {
                // A producer that is slower than the worker would wake it
                // for every packet, and each wake-up costs more than the
                // packet's parsing. The worker, still counted as due, waits
                // for a batch instead, at most kLinger.
                if (!(InputArrives(kSpin) && TakeInput(packet)) && !AwaitInput(packet, kLinger))
                    return result;
            }
            result = AddInput(packet.get());
        }
        // A life-cycle command or a flush runs between two push steps; the
        // drain goes on after it.
        if (ControlWaiting())
            return PostCommand(kCommandPush, m_Pushing ? kPushPriority : kInputPriority);
    }
}

int mp2dmuxStreamDemuxer::AddInput(IStreamPacket* packet)
{
    static char const kFunction[] = "DoProcessPacket";
    if (!m_Demuxer && CreateDemuxer() != 0)
        return 1;
    int const flags = flagsOf(packet);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    unsigned int length = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    packet->getActualDataLength(&length);
    if (flags != 0 && !(flags & BV_SPF_END_OF_STREAM)) {
        Trace(BV_TRACE_WARNING, __LINE__, kFunction, "Discontinuity packet has been catched.");
        return 3;
    }
    if (flags & BV_SPF_END_OF_STREAM) {
        if (length != 0)
            Trace(BV_TRACE_WARNING, __LINE__, kFunction,
                  "Packet with BV_SPF_END_OF_STREAM flag has non-zero size (size=%d).",
                  static_cast<int>(length));
        DeleteDemuxer();
        SendFlagPacket(BV_SPF_END_OF_STREAM);
        return 0;
    }
    // The library's reference, handed back through MP2DMUX_EVENT_RELEASE_INPUT.
    packet->AddRef();
    MP2DMUX_BUFFER_PARAMS const buffer{packet, data, size, length};
    if (mp2dmuxAddChunk(m_Demuxer, &buffer) != 0) {
        // A buffer without memory is not handed back.
        if (!data || !size)
            packet->Release();
        Trace(BV_TRACE_ERROR, __LINE__, kFunction, "Failed to add chunk.");
        return 1;
    }
    m_Pushing = true;
    return 0;
}

bool mp2dmuxStreamDemuxer::DetectionFailed()
{
    MP2DMUX_CONTAINER_INFO container{};
    return mp2dmuxGetContainerInfo(m_Demuxer, &container) == 0 && container.containerType < 0;
}

std::int32_t mp2dmuxStreamDemuxer::PushStep()
{
    if (!m_Demuxer) {
        m_Pushing = false;
        return 1;
    }
    std::int32_t const result = mp2dmuxPush(m_Demuxer);
    if (result == kNoOutputBuffer || (result >= 0 && result != 1))
        return result;
    // Queued input used up, or pushing stops until the next input packet.
    m_Pushing = false;
    if (result >= 0)
        return result;
    // The library gives up on a handle whose data held no sync; the next
    // packet gets a fresh one, so that a stream that starts with something
    // else is still picked up. What was queued has been searched already.
    if (DetectionFailed()) {
        Trace(BV_TRACE_WARNING, __LINE__, "DoPush",
              "No transport stream found; starting over with the next packet.");
        DeleteDemuxer();
        return 0;
    }
    Trace(BV_TRACE_ERROR, __LINE__, "DoPush", "Failed to push data.");
    return result;
}

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    static BVCID const kClass(CMetaString("CID_mp2dmuxStreamDemuxer"));
    if (!out || classId != kClass)
        return BV_FAIL;
    *out = static_cast<IBaseComponent*>(new mp2dmuxStreamDemuxer());
    return BV_OK;
}
