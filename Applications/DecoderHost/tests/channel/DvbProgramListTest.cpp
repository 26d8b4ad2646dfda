// The DVB-ASI program list built from a media information container: item
// kinds and texts, the bound of the reply, and the program a selection
// matches.

#include "DvbProgramList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../DvbProgramItems.h"
#include "MediaInfoContainer.h"
#include "bv/MediaFormats.h"
#include "bv/RefHolder.h"

namespace {

using decoderhosttest::DvbItem;
using decoderhosttest::DvbItems;

// One elementary stream of a test program: format identifier, PID and optional language bytes.
struct TestStream
{
    uint32_t formatId;
    uint32_t pid;
    char const* language;  // four bytes, not always terminated
};

// A program with its number, PMT PID, service name and streams, turned into container entries by
// Container.
struct TestProgram
{
    uint32_t number;
    uint32_t pmtPid;
    char const* service;
    std::vector<TestStream> streams;
};

// Adds each program and then its streams under that program's number, so a program is always
// present before its streams. Every add is expected to return BV_OK, and the provider name is
// always "Provider".
CRefHolder<CMediaInfoContainer> Container(std::vector<TestProgram> const& programs)
{
    CRefHolder<CMediaInfoContainer> info = makeRef<CMediaInfoContainer>();
    for (TestProgram const& entry : programs) {
        __BV_MEDIAINFO_PROGRAM program{};
        program.programNumber = entry.number;
        program.pmtPid = entry.pmtPid;
        // Copying one byte less than the field leaves its last byte zero from the initialiser, so
        // the names stay terminated.
        std::strncpy(program.providerName, "Provider", sizeof program.providerName - 1);
        std::strncpy(program.serviceName, entry.service, sizeof program.serviceName - 1);
        EXPECT_EQ(info->AddProgram(program), BV_OK);
        for (TestStream const& s : entry.streams) {
            __BV_MEDIAINFO_STREAM stream{};
            stream.formatId = s.formatId;
            stream.pid = s.pid;
            // A null language leaves the field zeroed. A longer text is cut to the field's size
            // with no terminator, so "deu\x03" fills all four bytes.
            if (s.language)
                std::memcpy(stream.language, s.language,
                            std::min(sizeof stream.language, std::strlen(s.language)));
            EXPECT_EQ(info->AddStream(entry.number, stream), BV_OK);
        }
    }
    return info;
}

// Decodes the list's items from their raw bytes with DvbItems, so the comparison sees the reply as
// a peer reads it.
std::vector<DvbItem> Items(DvbProgramList const& list)
{
    return DvbItems(reinterpret_cast<uint8_t const*>(list.items.data()),
                    list.items.size() * sizeof(dvb_stream_item_t));
}

TEST(DvbProgramList, StreamKindsByFormat)
{
    struct Case
    {
        uint32_t formatId;
        uint32_t kind;
    };
    // Named formats and a few bare values are both checked; FID_NONE, zero and unrecognised values
    // all get kind 7.
    Case const cases[] = {
        {FID_H264, 1},           {FID_H264_ULL, 1},       {FID_HEVC, 2},
        {FID_HEVC_ULL, 2},       {FID_MPEG2_VIDEO, 3},    {0x10000, 3},
        {FID_MPEG_AUDIO, 4},     {FID_MPEG_AUDIO_L3, 4},  {0x20104, 6},
        {FID_AAC, 5},            {FID_AAC_ADTS_FRAMED, 5}, {0x20303, 6},
        {FID_AAC_LATM, 5},       {FID_AC3, 6},            {0x30070, 5},
        {FID_AAC_LOAS, 5},       {0x30075, 7},            {FID_TS, 7},
        {FID_KLV, 7},            {FID_NONE, 7},           {0, 7},
    };
    for (Case const& c : cases)
        EXPECT_EQ(DvbStreamKind(c.formatId), c.kind) << std::hex << c.formatId;
}

TEST(DvbProgramList, ProgramsThenTheirStreamsInOrder)
{
    CRefHolder<CMediaInfoContainer> const info = Container({
        {1, 0x100, "News HD",
         {{FID_H264, 0x101, nullptr}, {FID_MPEG_AUDIO_L2, 0x102, "eng"},
          {FID_AAC_ADTS, 0x103, "deu\x03"}, {FID_AC3, 0x104, "fra"}, {FID_KLV, 0x105, nullptr}}},
        {7, 0x700, "", {}},
        {9, 0x900, "Sport", {{FID_HEVC, 0x901, nullptr}}},
    });
    DvbProgramList const list = ReadDvbProgramList(*info.get());
    // A program item has kind 0, its PMT PID and the text Program N with the quoted service name.
    // Its streams follow with their language or "---". A program without streams stands alone, and
    // an empty service gives empty quotes.
    EXPECT_EQ(Items(list), (std::vector<DvbItem>{
                               {0, 0x100, "Program 1 \"News HD\""},
                               {1, 0x101, "---"},
                               {4, 0x102, "eng"},
                               {5, 0x103, "deu\x03"},
                               {6, 0x104, "fra"},
                               {7, 0x105, "---"},
                               {0, 0x700, "Program 7 \"\""},
                               {0, 0x900, "Program 9 \"Sport\""},
                               {2, 0x901, "---"},
                           }));
    // Nothing is dropped when every item fits the default reply.
    EXPECT_TRUE(list.dropped.empty());

    CRefHolder<CMediaInfoContainer> const none = Container({});
    // An empty container gives no items at all.
    EXPECT_TRUE(ReadDvbProgramList(*none.get()).items.empty());
}

TEST(DvbProgramList, ItemsBeyondTheReplyAreDroppedOneLineEach)
{
    // 20 programs of two streams: 60 items, then program 21 and one of its
    // streams fill the 62 places; its second stream and programs 22 and 23
    // are left out.
    std::vector<TestProgram> programs;
    // Program n has PMT PID 0x100*n and streams at 0x100*n+1 and +2, so program 21 is 0x1500,
    // 0x1501 and 0x1502.
    for (uint32_t n = 1; n <= 23; ++n)
        programs.push_back({n, 0x100 * n, "P", {{FID_H264, 0x100 * n + 1, nullptr},
                                                {FID_MPEG_AUDIO, 0x100 * n + 2, "eng"}}});
    CRefHolder<CMediaInfoContainer> const info = Container(programs);
    DvbProgramList const list = ReadDvbProgramList(*info.get());
    ASSERT_EQ(list.items.size(), 62u);
    EXPECT_EQ(kDvbProgramListCapacity / sizeof(dvb_stream_item_t), 62u);
    // The last item kept is program 21's video stream.
    EXPECT_EQ(Items(list).back(), (DvbItem{1, 0x1501, "---"}));
    // Each item left out gives one line. A stream names its PID and its format in eight hex
    // digits; a program names its PMT PID and is dropped whole, streams included.
    EXPECT_EQ(list.dropped,
              (std::vector<std::string>{
                  "Could not add info: Program 21, stream PID 0x1502, FID 0x00020100, \"P\"",
                  "Could not add info: Program 22, program PID 0x1600, \"P\"",
                  "Could not add info: Program 23, program PID 0x1700, \"P\""}));

    // A smaller reply holds fewer whole items, never a part of one.
    EXPECT_EQ(ReadDvbProgramList(*info.get(), 3 * sizeof(dvb_stream_item_t) - 1).items.size(), 2u);
    // A zero-byte reply holds no items.
    EXPECT_TRUE(ReadDvbProgramList(*info.get(), 0).items.empty());
}

// Program 0x200 has a number equal to program 2's PID, so the cases can tell number matches from
// PID matches.
TEST(DvbProgramList, SelectionMatchesByNumberOrPid)
{
    CRefHolder<CMediaInfoContainer> const info = Container({
        {1, 0x100, "A", {}},
        {2, 0x200, "B", {}},
        {0x200, 0x300, "C", {}},
    });
    struct Case
    {
        uint32_t number, pid;
        bool found;
        uint32_t programPid;
    };
    Case const cases[] = {
        {2, 0, true, 0x200},
        {0, 0x300, true, 0x300},
        {2, 0x300, true, 0x200},      // the first program matching either
        {0x200, 0, true, 0x300},      // a number is never taken for a PID
        {0, 0x200, true, 0x200},
        {3, 0x400, false, 0},
        {0, 0, false, 0},             // zero matches nothing
    };
    for (Case const& c : cases) {
        // The 0xDEAD sentinel shows that the out value stays untouched when nothing matches.
        uint32_t programPid = 0xDEAD;
        EXPECT_EQ(FindDvbProgram(*info.get(), c.number, c.pid, &programPid), c.found)
            << c.number << "/" << c.pid;
        EXPECT_EQ(programPid, c.found ? c.programPid : 0xDEAD) << c.number << "/" << c.pid;
    }
    // A program numbered 0 with PMT PID 0 is still not found by 0/0, so zero selects nothing even
    // when an entry holds it.
    CRefHolder<CMediaInfoContainer> const program0 = Container({{0, 0, "none", {}}});
    uint32_t programPid = 0;
    EXPECT_FALSE(FindDvbProgram(*program0.get(), 0, 0, &programPid));
}

}  // namespace
