/*
 * Tests the container through its public calls. The helper fills it in the order the demultiplexer
 * uses, and most tests read it back through the getters. Other cases cover an empty container, a
 * stream count that differs from the one announced, refused writes, a buffer too small for all
 * streams, names that fill their whole field, and interface queries. ContainerRef ends each
 * container's life through Release, because the destructor is protected.
 */
#include "MediaInfoContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bv/MediaFormats.h"

namespace {

struct ReleaseRef
{
    void operator()(CMediaInfoContainer* container) const { container->Release(); }
};
using ContainerRef = std::unique_ptr<CMediaInfoContainer, ReleaseRef>;

struct StreamSpec
{
    std::uint32_t formatId;
    std::uint32_t pid;
    // A null language is read back as an empty field, compared as "".
    char const* language;  // null: not audio
};

struct ProgramSpec
{
    std::uint32_t number;
    std::uint32_t pmtPid;
    char const* provider;
    char const* service;
    std::vector<StreamSpec> streams;
};

// Two programs of a 188-byte transport stream, as a multiplex carries them.
std::vector<ProgramSpec> const g_Programs = {
    {1, 0x100, "Broadcaster", "News HD",
     {{FID_H264, 0x101, nullptr}, {FID_MPEG_AUDIO_L2, 0x102, "eng"}, {FID_AC3, 0x103, "deu"}}},
    {7, 0x700, "Broadcaster", "Sport", {{FID_HEVC, 0x701, nullptr}, {0xFFFFFFFFu, 0x7FF, nullptr}}},
};

// Fills a container the way the demultiplexer does: zero-filled records,
// the container first, then each program followed by its streams.
ContainerRef fillAsTheDemultiplexerDoes(std::vector<ProgramSpec> const& programs)
{
    ContainerRef container(new CMediaInfoContainer);
    __BV_MEDIAINFO_CONTAINER info{FID_TS_188, static_cast<std::uint32_t>(programs.size()), 0, 188,
                                  static_cast<std::uint32_t>(programs.size())};
    EXPECT_EQ(BV_OK, container->SetContainerInfo(info));
    for (auto const& wanted : programs) {
        __BV_MEDIAINFO_PROGRAM program;
        // Zero-filling makes the strncpy below leave a terminator and keeps unset fields
        // predictable.
        std::memset(&program, 0, sizeof program);
        program.programNumber = wanted.number;
        program.pmtPid = wanted.pmtPid;
        // Set to the announced count, though GetProgram reports the streams actually added
        // instead.
        program.streamCount = static_cast<std::uint32_t>(wanted.streams.size());
        std::strncpy(program.providerName, wanted.provider, sizeof program.providerName - 1);
        std::strncpy(program.serviceName, wanted.service, sizeof program.serviceName - 1);
        EXPECT_EQ(BV_OK, container->AddProgram(program));
        for (auto const& s : wanted.streams) {
            __BV_MEDIAINFO_STREAM stream;
            std::memset(&stream, 0, sizeof stream);
            stream.formatId = s.formatId;
            stream.pid = s.pid;
            if (s.language)
                std::memcpy(stream.language, s.language, 3);
            EXPECT_EQ(BV_OK, container->AddStream(wanted.number, stream));
        }
    }
    return container;
}

TEST(MediaInfoContainerTest, ReaderGetsBackWhatTheDemultiplexerPublished)
{
    ContainerRef container = fillAsTheDemultiplexerDoes(g_Programs);

    // The reader holds its own reference; the publisher lets go of its one.
    CMediaInfoContainer* reader = container.get();
    // The count goes 1 to 2, then reset drops it back to 1, so reader stays valid until its
    // Release at the end.
    reader->AddRef();
    container.reset();

    std::uint32_t counts[2] = {0, 0};
    ASSERT_EQ(BV_OK, reader->GetProgramCount(counts));
    EXPECT_EQ(FID_TS_188, counts[0]);
    ASSERT_EQ(g_Programs.size(), counts[1]);

    // Large enough for every stream of both programs, since GetStreams is asserted to return
    // BV_OK.
    std::vector<unsigned char> buffer(16372);
    for (std::uint32_t i = 0; i < counts[1]; ++i) {
        ProgramSpec const& wanted = g_Programs[i];
        __BV_MEDIAINFO_PROGRAM program;
        ASSERT_EQ(BV_OK, reader->GetProgram(i, &program));
        EXPECT_EQ(wanted.number, program.programNumber);
        EXPECT_EQ(wanted.pmtPid, program.pmtPid);
        EXPECT_STREQ(wanted.provider, program.providerName);
        EXPECT_STREQ(wanted.service, program.serviceName);
        ASSERT_EQ(wanted.streams.size(), program.streamCount);

        __BV_MEDIAINFO_STREAM* streams = nullptr;
        unsigned int count = 0;
        ASSERT_EQ(BV_OK, reader->GetStreams(program.programNumber, &streams, &count, buffer.data(),
                                            static_cast<unsigned int>(buffer.size())));
        // GetStreams hands back the caller's own buffer, not storage inside the container.
        ASSERT_EQ(static_cast<void*>(buffer.data()), static_cast<void*>(streams));
        ASSERT_EQ(wanted.streams.size(), count);
        for (unsigned int s = 0; s < count; ++s) {
            EXPECT_EQ(wanted.streams[s].formatId, streams[s].formatId) << i << "/" << s;
            EXPECT_EQ(wanted.streams[s].pid, streams[s].pid) << i << "/" << s;
            char const* language = wanted.streams[s].language ? wanted.streams[s].language : "";
            // Four bytes compare the three letters and the terminator.
            EXPECT_EQ(0, std::strncmp(language, streams[s].language, 4)) << i << "/" << s;
        }
    }
    __BV_MEDIAINFO_PROGRAM beyond;
    // An index equal to the program count is the first one past the end.
    EXPECT_EQ(BV_NOTFOUND, reader->GetProgram(counts[1], &beyond));
    reader->Release();
}

TEST(MediaInfoContainerTest, EmptyContainerHasNoProgramsAndNoFormat)
{
    ContainerRef container(new CMediaInfoContainer);
    // Non-zero starting values prove GetProgramCount wrote both entries.
    std::uint32_t counts[2] = {1, 1};
    ASSERT_EQ(BV_OK, container->GetProgramCount(counts));
    EXPECT_EQ(FID_NONE, counts[0]);
    EXPECT_EQ(0u, counts[1]);
    __BV_MEDIAINFO_STREAM* streams = nullptr;
    // Starting at 5 proves an unknown program resets count to zero.
    unsigned int count = 5;
    __BV_MEDIAINFO_STREAM buffer[2];
    EXPECT_EQ(BV_NOTFOUND, container->GetStreams(1, &streams, &count, buffer, sizeof buffer));
    EXPECT_EQ(0u, count);
}

TEST(MediaInfoContainerTest, StreamCountIsWhatWasAddedNotWhatWasClaimed)
{
    // A stream record the library could not read is skipped by the
    // demultiplexer, so fewer streams arrive than the program announced.
    ContainerRef container(new CMediaInfoContainer);
    __BV_MEDIAINFO_PROGRAM program{};
    program.programNumber = 3;
    // Announces four streams, but only one is added below, so one is read back.
    program.streamCount = 4;
    ASSERT_EQ(BV_OK, container->AddProgram(program));
    __BV_MEDIAINFO_STREAM stream{FID_H264, 0x31, {}};
    ASSERT_EQ(BV_OK, container->AddStream(3, stream));

    __BV_MEDIAINFO_PROGRAM read{};
    ASSERT_EQ(BV_OK, container->GetProgram(0, &read));
    EXPECT_EQ(1u, read.streamCount);
}

TEST(MediaInfoContainerTest, StreamsForAnUnknownOrRepeatedProgramAreRefused)
{
    ContainerRef container = fillAsTheDemultiplexerDoes(g_Programs);
    __BV_MEDIAINFO_STREAM stream{FID_H264, 0x55, {}};
    EXPECT_EQ(BV_NOTFOUND, container->AddStream(99, stream));

    __BV_MEDIAINFO_PROGRAM again{};
    again.programNumber = g_Programs[0].number;
    // Refused because program 1 is already present; the count check after it shows nothing was
    // appended.
    EXPECT_EQ(BV_FAIL, container->AddProgram(again));

    std::uint32_t counts[2] = {};
    container->GetProgramCount(counts);
    EXPECT_EQ(g_Programs.size(), counts[1]);
}

TEST(MediaInfoContainerTest, ShortBufferGetsTheStreamsThatFitAndAFailure)
{
    ContainerRef container = fillAsTheDemultiplexerDoes(g_Programs);
    // Exactly one entry of room on the heap: a write past it would be seen.
    auto buffer = std::make_unique<__BV_MEDIAINFO_STREAM[]>(1);
    __BV_MEDIAINFO_STREAM* streams = nullptr;
    unsigned int count = 0;
    EXPECT_EQ(BV_FAIL, container->GetStreams(g_Programs[0].number, &streams, &count, buffer.get(),
                                             sizeof(__BV_MEDIAINFO_STREAM) + 5));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(g_Programs[0].streams[0].pid, streams[0].pid);
}

TEST(MediaInfoContainerTest, NamesFillingTheirFieldAreTerminated)
{
    ContainerRef container(new CMediaInfoContainer);
    __BV_MEDIAINFO_PROGRAM program;
    // Filling with 'x' leaves both names without any terminator before the setter runs.
    std::memset(&program, 'x', sizeof program);
    program.programNumber = 2;
    ASSERT_EQ(BV_OK, container->AddProgram(program));
    __BV_MEDIAINFO_PROGRAM read;
    ASSERT_EQ(BV_OK, container->GetProgram(0, &read));
    // The stored copy ends just before the field's last byte.
    EXPECT_EQ(BV_MEDIAINFO_NAME_SIZE - 1, std::strlen(read.providerName));
    EXPECT_EQ(BV_MEDIAINFO_NAME_SIZE - 1, std::strlen(read.serviceName));
}

TEST(MediaInfoContainerTest, QueryInterfaceAnswersOnlyTheBase)
{
    ContainerRef container(new CMediaInfoContainer);
    void* out = nullptr;
    ASSERT_EQ(BV_OK, container->QueryInterface(BVIID_IQueryInterface, &out));
    // Drops the reference QueryInterface added, leaving only the one ContainerRef owns.
    static_cast<IQueryInterface*>(out)->Release();
    // out still holds the first answer, so a null result shows the refusal cleared it.
    EXPECT_EQ(BV_NOINTERFACE, container->QueryInterface(BVIID_IBaseComponent, &out));
    EXPECT_EQ(nullptr, out);
}

}  // namespace
