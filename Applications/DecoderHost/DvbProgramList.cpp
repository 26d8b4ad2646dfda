/*
 * Reads the programs and their streams from a CMediaInfoContainer and lays them out as
 * dvb_stream_item_t items: one program item followed by one item per stream, up to the number of
 * whole items that fit in a byte capacity. Each program or stream that does not fit is described
 * in a text line instead. Programs and Streams do the container reads into local vectors, and
 * DvbStreamKind sorts a stream by its format identifier. FindDvbProgram walks the same program
 * list to look up a PMT PID.
 */
#include "DvbProgramList.h"

#include <cstdio>
#include <cstring>

#include "MediaInfoContainer.h"

namespace {

// The kind values go into each item of the reply as they are.
enum : uint32_t {
    kProgram = 0,
    kH264Video = 1,
    kHevcVideo = 2,
    kOtherVideo = 3,
    kMpegAudio = 4,
    kAacAudio = 5,
    kOtherAudio = 6,
    kOther = 7,
};

bool IsAudio(uint32_t kind)
{
    return kind == kMpegAudio || kind == kAacAudio || kind == kOtherAudio;
}

// The language field is four bytes, not always terminated.
std::string Language(__BV_MEDIAINFO_STREAM const& stream)
{
    // strnlen stops at the field size, so four unterminated bytes give four characters.
    return std::string(stream.language, strnlen(stream.language, sizeof stream.language));
}

// The service name, the second of the program's two names.
std::string ProgramName(__BV_MEDIAINFO_PROGRAM const& program)
{
    return std::string(program.serviceName,
                       strnlen(program.serviceName, sizeof program.serviceName));
}

dvb_stream_item_t Item(uint32_t kind, uint32_t pid, std::string const& text)
{
    dvb_stream_item_t item{};
    item.kind = kind;
    item.pid = pid;
    // A text longer than the item's text field is truncated.
    std::snprintf(item.text, sizeof item.text, "%s", text.c_str());
    return item;
}

std::vector<__BV_MEDIAINFO_STREAM> Streams(CMediaInfoContainer& info,
                                           __BV_MEDIAINFO_PROGRAM const& program)
{
    // The buffer is sized for the count the program reports; a program without streams makes no
    // container call.
    std::vector<__BV_MEDIAINFO_STREAM> streams(program.streamCount);
    if (streams.empty())
        return streams;
    __BV_MEDIAINFO_STREAM* first = nullptr;
    unsigned int count = 0;
    // The container gets the buffer's size in bytes and sets first and count.
    BVRESULT const result = info.GetStreams(
        program.programNumber, &first, &count, streams.data(),
        static_cast<unsigned int>(streams.size() * sizeof(__BV_MEDIAINFO_STREAM)));
    // A buffer that held only some of them still holds those.
    if ((result != BV_OK && result != BV_FAIL) || first != streams.data())
        count = 0;
    streams.resize(count < streams.size() ? count : streams.size());
    return streams;
}

// The programs in the container's order.
std::vector<__BV_MEDIAINFO_PROGRAM> Programs(CMediaInfoContainer& info)
{
    std::vector<__BV_MEDIAINFO_PROGRAM> programs;
    // Only the second of the two counts bounds the loop.
    uint32_t counts[2] = {};
    if (info.GetProgramCount(counts) != BV_OK)
        return programs;
    for (unsigned int index = 0; index < counts[1]; ++index) {
        __BV_MEDIAINFO_PROGRAM program{};
        // The first failing GetProgram ends the list; later indices are not tried.
        if (info.GetProgram(index, &program) != BV_OK)
            break;
        programs.push_back(program);
    }
    return programs;
}

}  // namespace

uint32_t DvbStreamKind(uint32_t formatId)
{
    // The high 16 bits pick the group. For example 0x20101 falls in 0x20000 and in the MPEG audio
    // range. Values 0x30070 to 0x30074 count as AAC even though they lie outside the 0x20000
    // group.
    switch (formatId & 0xFFFF0000u) {
    case 0x10000:
        if (formatId == 0x10300 || formatId == 0x10330)
            return kH264Video;
        if (formatId == 0x10302 || formatId == 0x10332)
            return kHevcVideo;
        return kOtherVideo;
    case 0x20000:
        if (formatId >= 0x20100 && formatId <= 0x20103)
            return kMpegAudio;
        if ((formatId >= 0x20300 && formatId <= 0x20302) || formatId == 0x20320)
            return kAacAudio;
        return kOtherAudio;
    default:
        return formatId >= 0x30070 && formatId <= 0x30074 ? kAacAudio : kOther;
    }
}

DvbProgramList ReadDvbProgramList(CMediaInfoContainer& info, size_t capacity)
{
    DvbProgramList list;
    // Only whole items count; bytes left over behind the last whole item stay unused.
    size_t const fitting = capacity / sizeof(dvb_stream_item_t);
    char line[512];
    for (__BV_MEDIAINFO_PROGRAM const& program : Programs(info)) {
        std::string const name = ProgramName(program);
        // A program that finds the list full gets one dropped line and none for its streams. The
        // loop goes on, so every later program also gets its line.
        if (list.items.size() >= fitting) {
            std::snprintf(line, sizeof line,
                          "Could not add info: Program %u, program PID 0x%04X, \"%s\"",
                          program.programNumber, program.pmtPid, name.c_str());
            list.dropped.push_back(line);
            continue;
        }
        std::snprintf(line, sizeof line, "Program %u \"%s\"", program.programNumber, name.c_str());
        list.items.push_back(Item(kProgram, program.pmtPid, line));
        for (__BV_MEDIAINFO_STREAM const& stream : Streams(info, program)) {
            // A program item that fit may still lose its later streams, each getting its own
            // dropped line.
            if (list.items.size() >= fitting) {
                std::snprintf(line, sizeof line,
                              "Could not add info: Program %u, stream PID 0x%04X, FID 0x%08X, "
                              "\"%s\"",
                              program.programNumber, stream.pid, stream.formatId, name.c_str());
                list.dropped.push_back(line);
                continue;
            }
            uint32_t const kind = DvbStreamKind(stream.formatId);
            // Audio streams carry their language and all others carry "---".
            list.items.push_back(Item(kind, stream.pid, IsAudio(kind) ? Language(stream) : "---"));
        }
    }
    return list;
}

bool FindDvbProgram(CMediaInfoContainer& info, uint32_t number, uint32_t pid,
                    uint32_t* programPid)
{
    for (__BV_MEDIAINFO_PROGRAM const& program : Programs(info)) {
        // A 0 disables its criterion and the first match wins; programPid is only written on a
        // match.
        if ((number != 0 && number == program.programNumber) ||
            (pid != 0 && pid == program.pmtPid)) {
            *programPid = program.pmtPid;
            return true;
        }
    }
    return false;
}
