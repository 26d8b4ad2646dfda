// Program-specific information: the classification of streams, PAT and PMT
// changes, sections over several packets, SDT names.
#include "DemuxHost.h"
#include "TsWriter.h"

#include <gtest/gtest.h>

using namespace mp2dmux_test;

namespace {

// PMT PID shared by the tests; it is also the default pmtPid of TsWriter::ProgramTables, so PMTs
// written by hand on this PID replace the one ProgramTables wrote.
constexpr int kPmtPid = 0x1000;

// One row of the classification table: the stream type and descriptors written into the PMT, an
// optional program-level registration, the reportUnknown setting, and the expected category and
// format.
struct ClassCase {
    const char* name;
    int streamType;
    Bytes descriptors;
    const char* programRegistration; // null for none
    bool reportUnknown;
    int category; // kDropped when the stream is not listed
    int format;
};

// Marks a row whose stream must not appear in the published table; the test checks this before it
// reads category or format.
constexpr int kDropped = -100;

// Makes gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

// Host config with selectAll cleared and reportUnknown passed through; these tests only read the
// published tables and program info.
DemuxHost::Config Unselected(bool reportUnknown = false)
{
    DemuxHost::Config config;
    config.selectAll = false;
    config.reportUnknown = reportUnknown;
    return config;
}

class Classification : public testing::TestWithParam<ClassCase> {};

} // namespace

// Writes a PAT with program 1, then a PMT whose first stream (type 0x1B, PID 0x100) is always
// listed, followed by the stream under test on PID 0x200. Entry 0 is therefore fixed, and a
// dropped stream leaves exactly one entry.
TEST_P(Classification, GivesCategoryAndFormat)
{
    ClassCase const& c = GetParam();
    Bytes programInfo;
    // The registration goes into the program_info loop, not the stream's own descriptors, so the
    // "under_ga94"/"under_scte"/"under_hdmv" rows test program-level context.
    if (c.programRegistration)
        programInfo = Registration(c.programRegistration);
    TsWriter w;
    w.Psi(0, Section(0x00, 1, PatBody({{1, kPmtPid}})));
    // PCR PID 0x1FFF keeps the PCR off both listed streams.
    w.Psi(kPmtPid, Section(0x02, 1, PmtBody(0x1FFF, {{0x1B, 0x100, {}}, {c.streamType, 0x200, c.descriptors}},
                                            programInfo)));
    // Null packets after the tables so the short stream still fills the sync window.
    w.Padding(8);
    DemuxHost host(Unselected(c.reportUnknown));
    host.Feed(w.Data());
    // Exactly one publication is expected: one PAT and one PMT are written.
    ASSERT_EQ(host.tables.size(), 1u);
    auto const& streams = host.tables[0];
    // For a dropped row, only the reference stream at index 0 may remain.
    if (c.category == kDropped) {
        EXPECT_EQ(streams.size(), 1u) << "not listed";
        return;
    }
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].category, c.category);
    EXPECT_EQ(streams[1].format, c.format);
    EXPECT_EQ(streams[1].streamType, c.streamType);
    EXPECT_EQ(streams[1].pid, 0x200);
}

// Test names come from ClassCase::name, e.g.
// Table/Classification.GivesCategoryAndFormat/private_ac3_descriptor.
INSTANTIATE_TEST_SUITE_P(
    Table, Classification,
    testing::Values(
        ClassCase{"mpeg1_video", 0x01, {}, nullptr, false, MP2DMUX_CATEGORY_VIDEO, MP2DMUX_FORMAT_MPEG1_VIDEO},
        ClassCase{"mpeg2_video", 0x02, {}, nullptr, false, MP2DMUX_CATEGORY_VIDEO, MP2DMUX_FORMAT_MPEG2_VIDEO},
        ClassCase{"mpeg1_audio", 0x03, {}, nullptr, false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_MPEG1_AUDIO},
        ClassCase{"mpeg2_audio", 0x04, {}, nullptr, false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_MPEG2_AUDIO},
        ClassCase{"adts", 0x0F, {}, nullptr, false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AAC_ADTS},
        ClassCase{"latm", 0x11, {}, nullptr, false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AAC_LATM},
        ClassCase{"svc", 0x1F, {}, nullptr, false, MP2DMUX_CATEGORY_VIDEO, MP2DMUX_FORMAT_SVC},
        ClassCase{"mvc", 0x20, {}, nullptr, false, MP2DMUX_CATEGORY_VIDEO, MP2DMUX_FORMAT_MVC},
        ClassCase{"hevc", 0x24, {}, nullptr, false, MP2DMUX_CATEGORY_VIDEO, MP2DMUX_FORMAT_HEVC},
        ClassCase{"private_without_descriptor", 0x06, {}, nullptr, false, MP2DMUX_CATEGORY_DATA,
                  MP2DMUX_FORMAT_PRIVATE},
        ClassCase{"private_ac3_descriptor", 0x06, Descriptor(0x6A, {0}), nullptr, false, MP2DMUX_CATEGORY_AUDIO,
                  MP2DMUX_FORMAT_AC3},
        ClassCase{"private_eac3_descriptor", 0x06, Descriptor(0x7A, {0}), nullptr, false, MP2DMUX_CATEGORY_AUDIO,
                  MP2DMUX_FORMAT_EAC3},
        ClassCase{"private_dts_descriptor", 0x06, Descriptor(0x7B, {0}), nullptr, false, MP2DMUX_CATEGORY_AUDIO,
                  MP2DMUX_FORMAT_DTS},
        ClassCase{"private_aac_descriptor", 0x06, Descriptor(0x7C, {0}), nullptr, false, MP2DMUX_CATEGORY_AUDIO,
                  MP2DMUX_FORMAT_AAC_ADTS},
        ClassCase{"private_lu_a", 0x06, Registration("LU-A"), nullptr, false, MP2DMUX_CATEGORY_DATA,
                  MP2DMUX_FORMAT_RDD11},
        ClassCase{"private_bssd", 0x06, Registration("BSSD"), nullptr, false, MP2DMUX_CATEGORY_AUDIO,
                  MP2DMUX_FORMAT_SMPTE302M},
        ClassCase{"private_klva", 0x06, Registration("KLVA"), nullptr, false, MP2DMUX_CATEGORY_DATA,
                  MP2DMUX_FORMAT_KLV},
        ClassCase{"metadata_klva_is_sync", 0x15, Registration("KLVA"), nullptr, false, MP2DMUX_CATEGORY_DATA,
                  MP2DMUX_FORMAT_KLV_SYNC},
        ClassCase{"registered_hevc", 0x06, Registration("HEVC"), nullptr, false, MP2DMUX_CATEGORY_VIDEO,
                  MP2DMUX_FORMAT_HEVC},
        ClassCase{"registered_dts2", 0x06, Registration("DTS2"), nullptr, false, MP2DMUX_CATEGORY_AUDIO,
                  MP2DMUX_FORMAT_DTS},
        ClassCase{"first_resolving_descriptor_wins", 0x06,
                  [] {
                      // Three descriptors in order, 0x52, then 0x6A, then a KLVA registration. The
                      // expected AC3 result means 0x52 is passed over and the 0x6A one decides
                      // before the registration is reached.
                      Bytes d = Descriptor(0x52, {1});
                      Bytes const ac3 = Descriptor(0x6A, {0}), klv = Registration("KLVA");
                      d.insert(d.end(), ac3.begin(), ac3.end());
                      d.insert(d.end(), klv.begin(), klv.end());
                      return d;
                  }(),
                  nullptr, false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AC3},
        ClassCase{"type_0x81_alone_dropped", 0x81, {}, nullptr, false, kDropped, 0},
        ClassCase{"type_0x81_descriptor_0x81", 0x81, Descriptor(0x81, {0}), nullptr, false, MP2DMUX_CATEGORY_AUDIO,
                  MP2DMUX_FORMAT_AC3},
        ClassCase{"type_0x81_registration_ac3", 0x81, Registration("AC-3"), nullptr, false, MP2DMUX_CATEGORY_AUDIO,
                  MP2DMUX_FORMAT_AC3},
        ClassCase{"type_0x81_reported_unknown", 0x81, {}, nullptr, true, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AC3},
        ClassCase{"type_0x81_under_ga94", 0x81, {}, "GA94", false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AC3},
        ClassCase{"type_0x87_under_scte", 0x87, {}, "SCTE", false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_EAC3},
        ClassCase{"type_0x80_under_hdmv", 0x80, {}, "HDMV", false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_HDMV_LPCM},
        ClassCase{"type_0x80_under_ga94", 0x80, {}, "GA94", false, MP2DMUX_CATEGORY_VIDEO,
                  MP2DMUX_FORMAT_MPEG2_VIDEO},
        ClassCase{"type_0x80_unregistered_dropped", 0x80, {}, nullptr, false, kDropped, 0},
        ClassCase{"type_0xa2_under_hdmv", 0xA2, {}, "HDMV", false, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_DTS},
        ClassCase{"unknown_type_reported", 0x99, {}, nullptr, true, MP2DMUX_CATEGORY_UNKNOWN,
                  MP2DMUX_FORMAT_UNKNOWN}),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// PAT with three entries: program 0 on PID 0x10, program 1 on kPmtPid, and program 2 with PMT PID
// 0. The expectations show that only program 1 is kept as program index 0.
TEST(ProgramTables, PatIgnoresNetworkEntryAndPmtPidZero)
{
    TsWriter w;
    w.Psi(0, Section(0x00, 1, PatBody({{0, 0x10}, {1, kPmtPid}, {2, 0}})));
    w.Padding(8);
    DemuxHost host(Unselected());
    host.Feed(w.Data());
    MP2DMUX_PROGRAM_INFO program{};
    ASSERT_EQ(host.tables.size(), 1u);
    ASSERT_EQ(mp2dmuxGetProgramInfo(host.Handle(), 0, &program), 0);
    EXPECT_EQ(program.programNumber, 1);
    EXPECT_EQ(program.pmtPid, kPmtPid);
    // No PMT has arrived, so the PCR PID is still unset and reads -1.
    EXPECT_EQ(program.pcrPid, -1) << "no PMT yet";
}

// Two programs, then a byte-identical PAT. The repeat must not add a change: 3 = PAT + PMT of
// program 1 + PMT of program 2.
TEST(ProgramTables, RepeatedPatPublishesOnceAndALostProgramIsRemovedWithItsStreams)
{
    TsWriter w;
    w.Psi(0, Section(0x00, 1, PatBody({{1, kPmtPid}, {2, 0x1001}})));
    w.Psi(kPmtPid, Section(0x02, 1, PmtBody(0x100, {{0x1B, 0x100, {}}})));
    w.Psi(0x1001, Section(0x02, 2, PmtBody(0x200, {{0x03, 0x201, {}}})));
    w.Psi(0, Section(0x00, 1, PatBody({{1, kPmtPid}, {2, 0x1001}})));
    w.Padding(8);
    // Default host config, so the published streams are selected and Selected(0x201) can hold.
    DemuxHost host;
    host.Feed(w.Data());
    int const settled = host.psiChanges;
    EXPECT_EQ(settled, 3) << "PAT, then each PMT";
    ASSERT_TRUE(host.Selected(0x201));

    TsWriter more;
    // Section always writes version 0, so this PAT differs only in content. Dropping program 2
    // must still publish one change and remove its stream 0x201.
    more.Psi(0, Section(0x00, 1, PatBody({{1, kPmtPid}})));
    more.Padding(8);
    host.Feed(more.Data());
    EXPECT_EQ(host.psiChanges, settled + 1);
    EXPECT_EQ(host.removed, std::vector<int>{0x201});
    ASSERT_EQ(host.tables.size(), 1u);
    // 4097 is the decimal form of PMT PID 0x1001 in the log text.
    EXPECT_TRUE(host.HasLog("PSI: Program 2 has been removed. (pid=4097 (0x1001))"));
}

// The PMT carries program number 7 as its table id extension on program 1's PMT PID, so the
// library refuses it. The single publication comes from the PAT alone and lists no streams.
TEST(ProgramTables, PmtBeforeItsProgramIsInThePatIsRejected)
{
    TsWriter w;
    w.Psi(0, Section(0x00, 1, PatBody({{1, kPmtPid}})));
    w.Psi(kPmtPid, Section(0x02, 7, PmtBody(0x100, {{0x1B, 0x100, {}}})));
    w.Padding(8);
    DemuxHost host(Unselected());
    host.Feed(w.Data());
    EXPECT_TRUE(host.HasLog("TS: PMT is not present in PAT. (pid=4096 (0x1000), prg=7)"));
    ASSERT_EQ(host.tables.size(), 1u);
    EXPECT_TRUE(host.tables[0].empty());
}

// Twelve streams with 20-byte descriptors make the PMT body 4 + 12 * 25 = 304 bytes and the
// section 8 + 304 + 4 = 316. With the pointer field that is 317 payload bytes, split by Psi into
// 184 + 133 over two packets.
TEST(ProgramTables, SectionOverSeveralPacketsIsParsedWhenComplete)
{
    std::vector<StreamEntry> streams;
    for (int i = 0; i < 12; ++i)
        streams.push_back({0x03, 0x300 + i, Bytes(20, 0x00)}); // unknown tag 0 descriptors pad the section
    for (auto& s : streams)
        s.descriptors = Descriptor(0x52, Bytes(18, 0x00));
    TsWriter w;
    w.Psi(0, Section(0x00, 1, PatBody({{1, kPmtPid}})));
    w.Psi(kPmtPid, Section(0x02, 1, PmtBody(0x300, streams)));
    w.Padding(8);
    DemuxHost host(Unselected());
    host.Feed(w.Data(), {100});
    ASSERT_EQ(host.tables.size(), 1u);
    // All twelve streams are listed only if the section was kept until its second packet arrived.
    EXPECT_EQ(host.tables[0].size(), 12u);
    EXPECT_TRUE(host.HasLog("TS: Section is not completed"));
}

TEST(ProgramTables, ContinuationWithoutSeenStartIsSkipped)
{
    // A 200-byte descriptor makes this section 8 + 209 + 4 = 221 bytes, 222 with the pointer
    // field, so it needs two packets.
    Bytes const pmt = Section(0x02, 1, PmtBody(0x100, {{0x1B, 0x100, Bytes(200, 0)}}));
    TsWriter w;
    w.Psi(0, Section(0x00, 1, PatBody({{1, kPmtPid}})));
    w.Padding(8);
    // Only the second packet of a PMT that needs two.
    Bytes payload = {0};
    payload.insert(payload.end(), pmt.begin(), pmt.end());
    // Writes only bytes 184..221 without the unit-start flag. The PMT PID has no earlier packet,
    // so this one carries counter 0.
    w.Packet(kPmtPid, false, payload.data() + 184, payload.size() - 184);
    w.Padding(8);
    DemuxHost host(Unselected());
    host.Feed(w.Data());
    EXPECT_TRUE(host.HasLog("TS: Skip incomplete section (stream_offset="));
    // The orphan continuation must be skipped with its own log, not reported as a parse error.
    EXPECT_FALSE(host.HasLog("Payload parse error"));
}

TEST(ProgramTables, BadChecksumAndNotApplicableSectionsAreIgnored)
{
    TsWriter w;
    Bytes bad = Section(0x00, 1, PatBody({{1, kPmtPid}}));
    // Flipping one bit of the last CRC byte breaks the checksum without changing the length.
    bad.back() ^= 0x01;
    w.Psi(0, bad);
    // Same PAT shape with current_next_indicator cleared (current=false) and program 2. It must be
    // logged as not yet applicable and must not publish.
    w.Psi(0, Section(0x00, 1, PatBody({{2, kPmtPid}}), 0, 0, false));
    w.Padding(8);
    DemuxHost host(Unselected());
    host.Feed(w.Data());
    EXPECT_EQ(host.psiChanges, 0);
    EXPECT_TRUE(host.HasLog("TS: Invalid checksum of section. (pid=0000 (0x0000))"));
    EXPECT_TRUE(host.HasLog("TS: PAT is not yet applicable. (pid=0000 (0x0000))"));
}

TEST(ProgramTables, LanguageIsTheLastEntryAndOnlyForAudio)
{
    TsWriter w;
    // Stream 0x100 (type 0x03) lists two languages and stream 0x101 (type 0x06, no format
    // descriptor, hence a data stream) lists one.
    w.ProgramTables({{0x03, 0x100, Language({"eng", "fra"})}, {0x06, 0x101, Language({"deu"})}}, 0x100);
    w.Padding(8);
    DemuxHost host(Unselected());
    host.Feed(w.Data());
    ASSERT_EQ(host.tables.size(), 1u);
    ASSERT_EQ(host.tables[0].size(), 2u);
    // Of eng and fra, the last entry is reported.
    EXPECT_STREQ(host.tables[0][0].language, "fra");
    EXPECT_STREQ(host.tables[0][1].language, "") << "a data stream carries no language";
}

TEST(ProgramTables, SdtNamesThePrograms)
{
    // Builds one SDT service entry: service id (2 bytes), a 0xFC byte, then two bytes holding the
    // descriptor loop length under top bits 0x80, then one 0x48 descriptor. That descriptor's body
    // is a 0x01 byte, the length-prefixed provider name and the length-prefixed service name.
    auto service = [](int id, const std::string& provider, const std::string& name) {
        Bytes d = {0x01, uint8_t(provider.size())};
        d.insert(d.end(), provider.begin(), provider.end());
        d.push_back(uint8_t(name.size()));
        d.insert(d.end(), name.begin(), name.end());
        Bytes const descriptor = Descriptor(0x48, d);
        Bytes s = {uint8_t(id >> 8), uint8_t(id), 0xFC, uint8_t(0x80 | (descriptor.size() >> 8)),
                   uint8_t(descriptor.size())};
        s.insert(s.end(), descriptor.begin(), descriptor.end());
        return s;
    };
    Bytes body = {0x00, 0x01, 0xFF}; // original_network_id, reserved
    // The provider string is built with an explicit length of 7 because it has an embedded zero
    // byte. The expected name "Yaro" shows its first three bytes are not part of the reported
    // name. Service 9 has no program in the PAT, so the expectations require it to be skipped with
    // a log.
    for (Bytes const& s : {service(1, std::string("\x10\x00\x01Yaro", 7), "News"), service(9, "Other", "Gone")})
        body.insert(body.end(), s.begin(), s.end());
    TsWriter w;
    w.ProgramTables({{0x1B, 0x100, {}}}, 0x100);
    // SDT section (table 0x42, extension 1) on PID 0x11, after the PAT and PMT, so program 1
    // already exists when the names arrive.
    w.Psi(0x11, Section(0x42, 1, body));
    w.Padding(8);
    DemuxHost host(Unselected());
    host.Feed(w.Data());
    MP2DMUX_PROGRAM_INFO program{};
    ASSERT_EQ(mp2dmuxGetProgramInfo(host.Handle(), 0, &program), 0);
    EXPECT_STREQ(program.providerName, "Yaro");
    EXPECT_STREQ(program.serviceName, "News");
    EXPECT_TRUE(host.HasLog("PSI: Skip service descriptor. (prg=9)"));
}

TEST(ProgramTables, SelectedStreamThatLeavesThePmtIsRemovedBeforeThePublication)
{
    TsWriter w;
    w.ProgramTables({{0x1B, 0x100, {}}, {0x03, 0x101, {}}}, 0x100);
    // A second PMT in the same feed that keeps 0x100 but changes 0x101 from type 0x03 to 0x04.
    w.Psi(kPmtPid, Section(0x02, 1, PmtBody(0x100, {{0x1B, 0x100, {}}, {0x04, 0x101, {}}})));
    w.Padding(8);
    DemuxHost host;
    host.Feed(w.Data());
    // The changed stream type under the same PID is a removal and an addition.
    EXPECT_EQ(host.removed, std::vector<int>{0x101});
    EXPECT_TRUE(host.Selected(0x101)) << "selected again from the new tables";
    // One publication only: the removal of the old 0x101 happens before the table is handed out.
    ASSERT_EQ(host.tables.size(), 1u);
    EXPECT_EQ(host.tables[0][1].format, MP2DMUX_FORMAT_MPEG2_AUDIO);
}

TEST(ProgramTables, SectionTooShortForItsFixedFieldsIsInvalid)
{
    // A PAT whose section_length covers only its CRC: the fields after the
    // length would be read from beyond the section.
    Bytes section = {0x00, 0xB0, 0x04};
    // The CRC covers only the three header bytes, so the checksum is valid and the length rule
    // alone must reject the section.
    uint32_t const crc = Crc32(section.data(), section.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        section.push_back(uint8_t(crc >> shift));
    TsWriter w;
    w.Psi(0, section);
    w.Padding(8);
    DemuxHost host(Unselected());
    host.Feed(w.Data());
    // The log names section_length 4, the length written in the third byte.
    EXPECT_TRUE(host.HasLog("TS: Invalid PAT section. (table_id=00 (0x00), section_length=4)"));
    EXPECT_EQ(host.psiChanges, 0);
}
