// The library's events: stream selection at every table change, the media
// information, output buffers and deliveries, PCR event packets.

#include <cstring>

#include "DemuxerStream.h"
#include "MediaInfoContainer.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "mp2dmuxBase.h"

namespace {

// The category of streams of unknown type, from the format their output was
// set to by hand.
int categoryOfFormat(std::uint32_t formatId)
{
    // Maps the format a manually set output was given to the category that output accepts, so a
    // stream of unknown type takes the category of the output that claims it.
    struct Row
    {
        std::uint32_t formatId;
        int category;
    };
    static Row const kRows[] = {
        {FID_MPEG1_VIDEO, MP2DMUX_CATEGORY_VIDEO}, {FID_MPEG2_VIDEO, MP2DMUX_CATEGORY_VIDEO},
        {FID_H264, MP2DMUX_CATEGORY_VIDEO},        {FID_HEVC, MP2DMUX_CATEGORY_VIDEO},
        {FID_PCM, MP2DMUX_CATEGORY_AUDIO},         {FID_MPEG_AUDIO_L1, MP2DMUX_CATEGORY_AUDIO},
        {FID_MPEG_AUDIO_L2, MP2DMUX_CATEGORY_AUDIO}, {FID_AC3, MP2DMUX_CATEGORY_AUDIO},
        {FID_SMPTE_302M, MP2DMUX_CATEGORY_AUDIO},  {FID_LPCM, MP2DMUX_CATEGORY_AUDIO},
        {FID_DTS, MP2DMUX_CATEGORY_AUDIO},         {FID_AAC_ADTS, MP2DMUX_CATEGORY_AUDIO},
        {FID_AAC_LOAS, MP2DMUX_CATEGORY_AUDIO},    {FID_KLV, MP2DMUX_CATEGORY_DATA},
        {FID_KLV_SYNC, MP2DMUX_CATEGORY_DATA},     {FID_RDD11, MP2DMUX_CATEGORY_DATA},
    };
    // Linear scan of the table; the first matching row wins, and a format missing from the table
    // gives the unknown category, which then stays on the stream record.
    for (Row const& row : kRows)
        if (row.formatId == formatId)
            return row.category;
    return MP2DMUX_CATEGORY_UNKNOWN;
}

// Only an MPEG-2 transport stream has a container format; its packet size picks the variant, so
// 192 gives FID_TS_192 and a size other than 188, 192 or 204 gives the generic FID_TS.
std::uint32_t containerFormatId(MP2DMUX_CONTAINER_INFO const& info)
{
    if (info.containerType != MP2DMUX_CONTAINER_MPEG2_TS)
        return FID_NONE;
    switch (info.packetSize) {
    case 188: return FID_TS_188;
    case 192: return FID_TS_192;
    case 204: return FID_TS_204;
    default: return FID_TS;
    }
}

// Reinterprets the library's untyped record as the type the event implies; nothing is checked, so
// the event code and the record type must agree.
template <class Record>
Record& recordOf(void* record)
{
    return *static_cast<Record*>(record);
}

// The host context of an output buffer is the packet the output handed out for it; the library is
// done with it, so one reference is dropped.
void releasePacket(void* hostContext)
{
    static_cast<IStreamPacket*>(hostContext)->Release();
}

} // namespace

std::int32_t mp2dmuxBase::static_mp2dmuxEventFunc(std::int32_t event, void* record)
{
    if (!record)
        return -2;
    // Word 0 of every record is the user value.
    auto* const self = static_cast<mp2dmuxBase*>(*static_cast<void**>(record));
    // Without a component to forward to, a table change is answered as handled and every other
    // event as failed.
    if (!self)
        return event == MP2DMUX_EVENT_PSI_CHANGED ? 0 : -1;
    return self->OnLibraryEvent(event, record);
}

// Runs on the command thread, inside a library call; the result goes straight back to the library
// as the event's answer.
std::int32_t mp2dmuxBase::OnLibraryEvent(std::int32_t event, void* record)
{
    auto streamOf = [](__MP2DMUX_STREAM_PARAMS const& stream) {
        // The host context of a stream is the output passed to mp2dmuxAddStream in AddStream.
        return static_cast<CDemuxerStream*>(stream.hostContext);
    };
    switch (event) {
    case MP2DMUX_EVENT_RELEASE_INPUT:
    case MP2DMUX_EVENT_RELEASE_BUFFER: {
        // Both records start with the user value and the buffer.
        void* const packet = recordOf<MP2DMUX_EVENT_RELEASE_INPUT_PARAMS>(record).buffer.hostContext;
        if (!packet)
            return -1;
        // Input goes back to the producer's pool through ReturnInput; output buffers only lose a
        // reference.
        if (event == MP2DMUX_EVENT_RELEASE_INPUT)
            ReturnInput(static_cast<IStreamPacket*>(packet));
        else
            releasePacket(packet);
        return 0;
    }
    // Each table change first offers the streams to the outputs, then publishes a fresh
    // media-information table.
    case MP2DMUX_EVENT_PSI_CHANGED:
        SelectStreams();
        UpdateMediaInfo();
        return 0;
    case MP2DMUX_EVENT_STREAM_REMOVED:
        // A null host context gives -2 from RemoveStream.
        return RemoveStream(streamOf(recordOf<MP2DMUX_EVENT_STREAM_REMOVED_PARAMS>(record).stream));
    case MP2DMUX_EVENT_REQUEST_BUFFER: {
        auto& request = recordOf<MP2DMUX_EVENT_BUFFER_PARAMS>(record);
        CDemuxerStream* const output = streamOf(request.stream);
        // The output fills the library's buffer record; an event without an output fails with -1.
        return output ? output->ProvideBuffer(request.buffer) : -1;
    }
    case MP2DMUX_EVENT_DELIVER: {
        auto const& unit = recordOf<MP2DMUX_EVENT_DELIVER_PARAMS>(record);
        CDemuxerStream* const output = streamOf(unit.stream);
        return output ? output->DeliverUnit(unit) : -1;
    }
    case MP2DMUX_EVENT_PCR: {
        auto const& pcr = recordOf<MP2DMUX_EVENT_PCR_PARAMS>(record);
        // Returns 2 when no event packet was free, so that PCR is not announced.
        return SendEventPacket(pcr.pcrLow, pcr.pcrHigh);
    }
    default:
        // Events not handled here are answered with -1.
        return -1;
    }
}

// Returns 1 when the container has no information or no program yet; otherwise the mode decides
// which programs are offered, and the results of single assignments are ignored.
int mp2dmuxBase::SelectStreams()
{
    MP2DMUX_CONTAINER_INFO container{};
    if (mp2dmuxGetContainerInfo(m_Demuxer, &container) != 0 || container.programCount < 1)
        return 1;
    // The detected container type is written back into the parameter for readers of the settings.
    m_ContainerType.put_Value(container.containerType);
    // Offers every stream of one program index in turn; 1 only when the program itself cannot be
    // read.
    auto offerAll = [&](int program, bool matchPid) {
        MP2DMUX_PROGRAM_INFO info{};
        if (mp2dmuxGetProgramInfo(m_Demuxer, program, &info) != 0)
            return 1;
        for (int stream = 0; stream < info.streamCount; ++stream)
            AssignStream(program, stream, matchPid);
        return 0;
    };
    switch (m_Settings.selectionMode) {
    case kSelectAuto: {
        MP2DMUX_PROGRAM_INFO first{};
        if (mp2dmuxGetProgramInfo(m_Demuxer, 0, &first) != 0)
            return 1;
        // The first program's number replaces the setting and is written to the parameter, so the
        // chosen program can be read back.
        m_Settings.programNumber = first.programNumber;
        m_ProgramNumber.put_Value(first.programNumber);
        return offerAll(0, false);
    }
    case kSelectByProgram:
        // Looks for the configured program number among the programs; without a match nothing is
        // offered and 1 is returned.
        for (int program = 0; program < container.programCount; ++program) {
            MP2DMUX_PROGRAM_INFO info{};
            if (mp2dmuxGetProgramInfo(m_Demuxer, program, &info) == 0 &&
                info.programNumber == m_Settings.programNumber)
                return offerAll(program, false);
        }
        return 1;
    // Offers every program's streams, each stream only to outputs set to its PID; always returns
    // 0.
    case kSelectByPid:
        for (int program = 0; program < container.programCount; ++program)
            offerAll(program, true);
        return 0;
    default:
        return 0;
    }
}

// Returns 3 when an enabled, attached output already carries this PID, so a repeated table change
// does not add the same stream twice; 1 when no output fits, otherwise what AddStream returns.
int mp2dmuxBase::AssignStream(int program, int stream, bool matchPid)
{
    MP2DMUX_STREAM_INFO info{};
    if (mp2dmuxGetStreamInfo(m_Demuxer, program, stream, &info) != 0)
        return 1;
    for (CRefHolder<CDemuxerStream>& output : m_Outputs)
        if (output && output->ControlMode() != kControlDisabled && output->Attached() &&
            output->PID() == info.pid)
            return 3;
    // An output fits when it is enabled and free, has the stream's PID when PIDs are matched, and,
    // if manual, was set to exactly the stream's format.
    auto fits = [&](CDemuxerStream* output) {
        return output && output->ControlMode() != kControlDisabled && !output->Attached() &&
               (!matchPid || output->PID() == info.pid) &&
               (output->ControlMode() != kControlManual ||
                static_cast<std::uint32_t>(output->StreamFormat()) == LookupFormatId(info.format));
    };
    // The outputs a category may go to, in the fixed order.
    std::size_t first = 0, last = 0;
    // Category ranges follow the order of m_Outputs: video index 0, audio 1 to 2, data 3 to 5; an
    // audio stream with output 1 attached goes to output 2.
    switch (info.category) {
    case MP2DMUX_CATEGORY_VIDEO: first = 0, last = 1; break;
    case MP2DMUX_CATEGORY_AUDIO: first = 1, last = 3; break;
    case MP2DMUX_CATEGORY_DATA: first = 3, last = 6; break;
    case MP2DMUX_CATEGORY_UNKNOWN: {
        CDemuxerStream* const output = FindUnknownTypeOutput(info, matchPid);
        return output ? AddStream(info, output) : 1;
    }
    default: return 1;
    }
    // The first fitting output in the range wins.
    for (std::size_t i = first; i < last; ++i)
        if (fits(m_Outputs[i].get()))
            return AddStream(info, m_Outputs[i].get());
    return 1;
}

// Only free manual outputs of the same stream type (and PID when matched) take a stream of unknown
// type; the first one found rewrites the record's category and format from its own format, so
// AddStream and the attached stream information carry them.
CDemuxerStream* mp2dmuxBase::FindUnknownTypeOutput(MP2DMUX_STREAM_INFO& info, bool matchPid)
{
    for (CRefHolder<CDemuxerStream>& output : m_Outputs) {
        if (!output || output->ControlMode() != kControlManual || output->Attached() ||
            output->StreamType() != info.streamType || (matchPid && output->PID() != info.pid))
            continue;
        auto const formatId = static_cast<std::uint32_t>(output->StreamFormat());
        info.category = categoryOfFormat(formatId);
        info.format = LookupFormatCode(formatId);
        return output.get();
    }
    return nullptr;
}

int mp2dmuxBase::AddStream(MP2DMUX_STREAM_INFO const& info, CDemuxerStream* output)
{
    static char const kFunction[] = "AddStream";
    // The checks run in order: allocator, format, library; any failure returns 1 and leaves the
    // output free for a later stream or table change.
    if (!output->HasAllocator()) {
        Trace(BV_TRACE_WARNING, __LINE__, kFunction, "Allocator is not binded. (strm: '%s', output pin: %d)",
              output->Name().charArray(), output->Pin());
        return 1;
    }
    if (output->SetFormatFromStream(info) != 0) {
        Trace(BV_TRACE_WARNING, __LINE__, kFunction,
              "Stream format 0x%X is not supported. (strm: '%s', output pin: %d)",
              LookupFormatId(info.format), output->Name().charArray(), output->Pin());
        return 1;
    }
    // The output pointer becomes the stream's host context, which comes back in every stream
    // event.
    __MP2DMUX_STREAM_PARAMS const stream{output, info.pid};
    if (mp2dmuxAddStream(m_Demuxer, &stream) < 0) {
        Trace(BV_TRACE_ERROR, __LINE__, kFunction,
              "Failed to initialize stream '%s'. (output pin: %d, id: %d)", output->Name().charArray(),
              output->Pin(), info.pid);
        return 1;
    }
    // Marked attached only after the library accepted the stream, which keeps AssignStream from
    // offering this output again.
    output->SetAttached(true);
    output->AttachStreamInfo(info);
    Trace(BV_TRACE_DEBUG, __LINE__, kFunction, "Stream '%s' has been added. (id: %d, type: %d)",
          output->Name().charArray(), info.pid, info.streamType);
    return 0;
}

int mp2dmuxBase::RemoveStream(CDemuxerStream* output)
{
    if (!output)
        return -2;
    // Downstream gets end of stream before the output is freed for the next selection.
    output->SendControlPacket(BV_SPF_END_OF_STREAM);
    output->SetAttached(false);
    Trace(BV_TRACE_DEBUG, __LINE__, "RemoveStream", "Stream '%s' has been removed. (id: %d, type: %d)",
          output->Name().charArray(), output->PID(), output->StreamType());
    return 0;
}

int mp2dmuxBase::UpdateMediaInfo()
{
    // Without a demuxer the current table stays as it is.
    if (!m_Demuxer)
        return 1;
    // Filled before it is published: readers only ever see whole tables.
    CRefHolder<CMediaInfoContainer> info = makeRef<CMediaInfoContainer>();
    MP2DMUX_CONTAINER_INFO container{};
    // When the container cannot be read, an empty table is still published in place of the old
    // one.
    if (mp2dmuxGetContainerInfo(m_Demuxer, &container) == 0) {
        __BV_MEDIAINFO_CONTAINER record{containerFormatId(container),
                                        static_cast<std::uint32_t>(container.programCount),
                                        static_cast<std::uint32_t>(container.containerType),
                                        static_cast<std::uint32_t>(container.packetSize),
                                        static_cast<std::uint32_t>(container.programCount)};
        info->SetContainerInfo(record);
        for (int p = 0; p < container.programCount; ++p) {
            MP2DMUX_PROGRAM_INFO program{};
            if (mp2dmuxGetProgramInfo(m_Demuxer, p, &program) != 0)
                continue;
            __BV_MEDIAINFO_PROGRAM programRecord{};
            programRecord.programNumber = static_cast<std::uint32_t>(program.programNumber);
            programRecord.pmtPid = static_cast<std::uint32_t>(program.pmtPid);
            programRecord.streamCount = static_cast<std::uint32_t>(program.streamCount);
            // The names are copied whole and their last byte forced to zero, so a full-length name
            // is cut to one byte less and always terminated.
            std::memcpy(programRecord.providerName, program.providerName, BV_MEDIAINFO_NAME_SIZE);
            std::memcpy(programRecord.serviceName, program.serviceName, BV_MEDIAINFO_NAME_SIZE);
            programRecord.providerName[BV_MEDIAINFO_NAME_SIZE - 1] = 0;
            programRecord.serviceName[BV_MEDIAINFO_NAME_SIZE - 1] = 0;
            info->AddProgram(programRecord);
            for (int s = 0; s < program.streamCount; ++s) {
                MP2DMUX_STREAM_INFO stream{};
                if (mp2dmuxGetStreamInfo(m_Demuxer, p, s, &stream) != 0)
                    continue;
                __BV_MEDIAINFO_STREAM streamRecord{};
                streamRecord.formatId = LookupFormatId(stream.format);
                streamRecord.pid = static_cast<std::uint32_t>(stream.pid);
                // Only audio streams carry a language; others keep the zeroed field.
                if (stream.category == MP2DMUX_CATEGORY_AUDIO)
                    std::memcpy(streamRecord.language, stream.language, sizeof streamRecord.language);
                // Streams are filed under the program number, not the program index.
                info->AddStream(programRecord.programNumber, streamRecord);
            }
        }
    }
    // The lock guards only the swap; it is released before the holder of the old table, so the old
    // table is released outside it.
    CMetaAutoMutex const hold(&m_MediaInfoLock);
    std::swap(m_MediaInfo, info);
    return 0;
}

int mp2dmuxBase::SendEventPacket(std::uint32_t low, std::uint32_t high)
{
    // Without an event allocator no PCR is announced.
    if (!m_EventAllocator)
        return -1;
    // No free event packet: this PCR is not announced.
    CRefHolder<IStreamPacket> packet(m_EventSpare.Take(*m_EventAllocator.get()));
    if (!packet)
        return 2;
    unsigned char* data = nullptr;
    packet->getPointer(&data);
    // The payload is the PcrEvent record of the two PCR words, with its size as the data length.
    PcrEvent const event{low, high};
    std::memcpy(data, &event, sizeof event);
    packet->putActualDataLength(sizeof event);
    packet->putFormatID(static_cast<int>(FID_DEMUX_EVENT));
    // The holder drops its reference once Deliver returns.
    Deliver(kEventPin, packet.get());
    return 0;
}
