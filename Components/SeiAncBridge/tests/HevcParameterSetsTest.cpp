/*
 * Runs hand-built HEVC SPS and VPS bitstreams through ParseHevcSps and ParseHevcVps and checks the
 * stored fields. The SPS comes from the seitest Sps writer; the VPS writer is defined here from
 * the same Profile and WriteOrdering pieces. Each set is escaped and read from byte 0. Records are
 * created on the heap by MarkedOnHeap, and Untouched detects refusals. As in the H.264 tests, 0
 * means data that ran out and 1 with an untouched record means a set refused for its content.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Bitstream.h"
#include "HevcSpsWriter.h"
#include "HevcParameterSets.h"

using seitest::BitWriter;
using seitest::Escape;
using seitest::MarkedOnHeap;
using seitest::Untouched;

namespace {

using Bytes = std::vector<uint8_t>;
using seitest::Profile;
using seitest::Sps;
using seitest::Writer;
using seitest::kConstraintBits;
using seitest::WriteOrdering;

// The caller owns the marked record through the unique_ptr.
std::unique_ptr<CHevcSpsInfo> MarkedSps()
{
    return MarkedOnHeap<CHevcSpsInfo>();
}

uint32_t Parse(const Bytes& data, CHevcSpsInfo* out)
{
    RbspReader r;
    r.InitReader(data.data(), uint32_t(data.size()), 0);
    return ParseHevcSps(r, out);
}

// Overloaded on the record type, so each test picks the SPS or VPS parser by what it passes.
uint32_t Parse(const Bytes& data, CHevcVpsInfo* out)
{
    RbspReader r;
    r.InitReader(data.data(), uint32_t(data.size()), 0);
    return ParseHevcVps(r, out);
}

TEST(HevcSps, KeepsProfilePictureAndVuiFields)
{
    auto s = MarkedSps();
    ASSERT_EQ(Parse(Sps().Build(), s.get()), 1u);
    EXPECT_EQ(s->valid, 1u);
    EXPECT_EQ(s->sps_video_parameter_set_id, 3u);
    EXPECT_EQ(s->sps_seq_parameter_set_id, 7u);
    EXPECT_EQ(s->profile.general_tier_flag, 1u);
    EXPECT_EQ(s->profile.general_profile_idc, 2u);
    EXPECT_EQ(s->profile.general_profile_compatibility_flags, 0x60000000u);
    EXPECT_EQ(s->profile.general_progressive_source_flag, 1u);
    EXPECT_EQ(s->profile.general_frame_only_constraint_flag, 1u);
    // The 44 constraint bits come back as one value, equal to what Profile wrote.
    EXPECT_EQ(s->profile.general_constraint_bits, kConstraintBits);
    EXPECT_EQ(s->profile.general_level_idc, 123u);
    EXPECT_EQ(s->chroma_format_idc, 1u);
    EXPECT_EQ(s->pic_width_in_luma_samples, 1920u);
    EXPECT_EQ(s->pic_height_in_luma_samples, 1080u);
    EXPECT_EQ(s->conformance_window_flag, 1u);
    EXPECT_EQ(s->conf_win_right_offset, 2u);
    EXPECT_EQ(s->conf_win_bottom_offset, 4u);
    // 2^(4 + 4) from the default log2PocLsbMinus4.
    EXPECT_EQ(s->MaxPicOrderCntLsb, 256u);
    // Minimum block 8 and a difference of 3 give 64-sample blocks: ceil(1920 / 64) = 30 by
    // ceil(1080 / 64) = 17, so 510.
    EXPECT_EQ(s->PicSizeInCtbsY, 510u);
    EXPECT_EQ(s->aspect_ratio_idc, 255u);
    EXPECT_EQ(s->sar_width, 4u);
    EXPECT_EQ(s->sar_height, 3u);
    EXPECT_EQ(s->field_seq_flag, 1u);
    EXPECT_EQ(s->frame_field_info_present_flag, 1u);
    EXPECT_EQ(s->def_disp_win_left_offset, 1u);
    EXPECT_EQ(s->def_disp_win_bottom_offset, 4u);
    EXPECT_EQ(s->vui_timing_info_present_flag, 1u);
    EXPECT_EQ(s->vui_num_units_in_tick, 1001u);
    EXPECT_EQ(s->vui_time_scale, 60000u);
    // The stream holds num_ticks_poc_diff_one_minus1 of 1.
    EXPECT_EQ(s->vui_num_ticks_poc_diff_one, 2u);
    EXPECT_EQ(s->vui_hrd_parameters_present_flag, 1u);
}

TEST(HevcSps, SubLayerProfileIsSkippedBeforeThePictureSize)
{
    Sps sps;
    // One extra sub-layer whose 88 profile bits, all ones, must be skipped for the width to read
    // 1920.
    sps.profile.maxSubLayersMinus1 = 1;
    sps.profile.subLayerProfile = true;
    auto s = MarkedSps();
    ASSERT_EQ(Parse(sps.Build(), s.get()), 1u);
    EXPECT_EQ(s->pic_width_in_luma_samples, 1920u);
    EXPECT_EQ(s->pic_height_in_luma_samples, 1080u);
    EXPECT_EQ(s->vui_time_scale, 60000u);
}

TEST(HevcSps, PictureSizeInCodingTreeBlocks)
{
    struct Case
    {
        uint32_t width, height, log2MinCbMinus3, log2Diff, expected;
    };
    const Case cases[] = {
        {1920, 1080, 0, 3, 510},
        {1921, 1081, 0, 3, 527},
        {720, 576, 1, 0, 1620},
        // Block sizes no picture can have: one block, never a division.
        {1920, 1080, 29, 0, 1},
        {1920, 1080, 0xFFFFFFF0u, 0xFFFFFFF0u, 1},
        {0, 1080, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.log2MinCbMinus3);
        Sps sps;
        sps.width = c.width;
        sps.height = c.height;
        sps.log2MinCbMinus3 = c.log2MinCbMinus3;
        sps.log2DiffCb = c.log2Diff;
        auto s = MarkedSps();
        ASSERT_EQ(Parse(sps.Build(), s.get()), 1u);
        EXPECT_EQ(s->PicSizeInCtbsY, c.expected);
    }
}

void WriteThreeSets(BitWriter& w)
{
    // num_short_term_ref_pic_sets 3. Set 0 is always explicit: two negative and one positive
    // picture, deltas -1, -1 - 2 = -3 and +1, all used.
    w.Ue(3);
    w.Ue(2).Ue(1).Ue(0).Flag(true).Ue(1).Flag(true).Ue(0).Flag(true);  // explicit
    for (uint32_t set = 1; set < 3; ++set) {
        // Prediction on, sign positive, abs_delta_rps_minus1 0, so deltaRps is +1; then one used
        // flag per entry of the reference set plus one for deltaRps itself.
        w.Flag(true).Flag(false).Ue(0);  // predicted from the set before, deltaRps +1
        // Sets 0 and 1 both have three entries, hence four flags each.
        for (uint32_t j = 0; j <= 3; ++j)
            w.Flag(true);
    }
}

TEST(HevcSps, ReferencePictureSetsFollowThePrediction)
{
    Sps sps;
    sps.refPicSets = WriteThreeSets;
    auto s = MarkedSps();
    ASSERT_EQ(Parse(sps.Build(), s.get()), 1u);
    // Set 1 adds 1 to -1, -3, +1 and includes +1 itself, giving 0, -2, +2, +1; 0 falls in neither
    // list. Set 2 from set 1 gives -1 and +1, +2, +3.
    const std::vector<std::vector<int32_t>> s0 = {{-1, -3}, {-2}, {-1}};
    const std::vector<std::vector<int32_t>> s1 = {{1}, {1, 2}, {1, 2, 3}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s->NumNegativePics[i], s0[i].size());
        EXPECT_EQ(s->NumPositivePics[i], s1[i].size());
        EXPECT_EQ(s->NumDeltaPocs[i], s0[i].size() + s1[i].size());
        EXPECT_EQ(std::vector<int32_t>(s->DeltaPocS0[i], s->DeltaPocS0[i] + s0[i].size()), s0[i]);
        EXPECT_EQ(std::vector<int32_t>(s->DeltaPocS1[i], s->DeltaPocS1[i] + s1[i].size()), s1[i]);
    }
    EXPECT_EQ(s->vui_time_scale, 60000u);
}

TEST(HevcSps, OversizedSetsAreRefusedKeepingTheRecord)
{
    const std::pair<const char*, Writer> cases[] = {
        {"65 sets", [](BitWriter& w) { w.Ue(65); }},
        {"65 negative pictures", [](BitWriter& w) { w.Ue(1).Ue(65).Ue(0); }},
        {"65 positive pictures", [](BitWriter& w) { w.Ue(1).Ue(0).Ue(65); }},
        {"prediction from 64 entries", [](BitWriter& w) {
             // Set 0 holds 64 negative pictures; predicting set 1 from it is the refused step.
             w.Ue(2).Ue(64).Ue(0);
             for (int j = 0; j < 64; ++j)
                 w.Ue(0).Flag(true);
             w.Flag(true).Flag(false).Ue(0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Sps sps;
        sps.refPicSets = c.second;
        auto s = MarkedSps();
        // Each case exceeds a limit of 64 sets, 64 pictures, or a prediction source of 64 entries;
        // the return is 1 but nothing is stored.
        EXPECT_EQ(Parse(sps.Build(), s.get()), 1u);
        EXPECT_TRUE(Untouched(*s));
    }
}

TEST(HevcSps, MoreThan32LongTermPicturesAreRefused)
{
    Sps sps;
    // long_term_ref_pics_present_flag 1 with 33 pictures.
    sps.longTerm = [](BitWriter& w) { w.Flag(true).Ue(33); };
    auto s = MarkedSps();
    EXPECT_EQ(Parse(sps.Build(), s.get()), 1u);
    EXPECT_TRUE(Untouched(*s));
}

// lt_ref_pic_poc_lsb_sps is as wide as the picture order count: a hostile
// width above 32 bits is skipped bit-exactly instead of read at once, and
// MaxPicOrderCntLsb never comes from a shift of 32 or more.
TEST(HevcSps, LongTermPicturesWiderThanThirtyTwoBitsAreSkippedExactly)
{
    // Picture order widths of 8, 32 and 44 bits.
    for (uint32_t minus4 : {4u, 28u, 40u}) {
        SCOPED_TRACE(minus4);
        Sps sps;
        sps.log2PocLsbMinus4 = minus4;
        sps.longTerm = [minus4](BitWriter& w) {
            w.Flag(true).Ue(2);
            for (int i = 0; i < 2; ++i)
                w.U(minus4 + 4, 0x5555555555ull).Flag(true);
        };
        auto s = MarkedSps();
        ASSERT_EQ(Parse(sps.Build(), s.get()), 1u);
        // 2^8 = 256; widths of 32 and 44 bits give 0.
        EXPECT_EQ(s->MaxPicOrderCntLsb, minus4 == 4 ? 256u : 0u);
        EXPECT_EQ(s->vui_time_scale, 60000u);
    }
}

TEST(HevcSps, WithoutVuiFrameFieldInfoFollowsTheSourceFlags)
{
    for (bool interlaced : {true, false}) {
        Sps sps;
        sps.profile.interlaced = interlaced;
        sps.vui = nullptr;
        auto s = MarkedSps();
        ASSERT_EQ(Parse(sps.Build(), s.get()), 1u);
        // With no VUI the flag follows general_interlaced_source_flag.
        EXPECT_EQ(s->frame_field_info_present_flag, interlaced ? 1u : 0u);
        EXPECT_EQ(s->vui_parameters_present_flag, 0u);
        EXPECT_EQ(s->vui_timing_info_present_flag, 0u);
    }
}

TEST(HevcSps, NoConformanceWindowLeavesTheOffsetsZero)
{
    Sps sps;
    sps.conformance = false;
    auto s = MarkedSps();
    ASSERT_EQ(Parse(sps.Build(), s.get()), 1u);
    EXPECT_EQ(s->conformance_window_flag, 0u);
    EXPECT_EQ(s->conf_win_left_offset, 0u);
    EXPECT_EQ(s->conf_win_right_offset, 0u);
    EXPECT_EQ(s->conf_win_top_offset, 0u);
    EXPECT_EQ(s->conf_win_bottom_offset, 0u);
}

TEST(HevcSps, ScalingListDataIsSkipped)
{
    Sps sps;
    sps.scaling = [](BitWriter& w) {
        // scaling_list_enabled_flag and sps_scaling_list_data_present_flag.
        w.Flag(true).Flag(true);
        for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
            // The 32x32 size has matrices 0 and 3 only.
            for (uint32_t m = 0; m < 6; m += sizeId == 3 ? 3 : 1) {
                const bool explicitList = (m + sizeId) % 2 == 0;
                w.Flag(explicitList);
                if (!explicitList) {
                    // A predicted list: pred_matrix_id_delta 0.
                    w.Ue(0);
                    continue;
                }
                if (sizeId > 1)
                    w.Se(-7);
                // 16 coefficients for 4x4, 64 for every larger size.
                for (uint32_t i = 0; i < (sizeId == 0 ? 16u : 64u); ++i)
                    w.Se(i % 3 == 0 ? 2 : -1);
            }
        }
    };
    auto s = MarkedSps();
    ASSERT_EQ(Parse(sps.Build(), s.get()), 1u);
    EXPECT_EQ(s->vui_time_scale, 60000u);
}

TEST(HevcSps, TruncatedSetIsNeverStored)
{
    Sps sps;
    sps.refPicSets = WriteThreeSets;
    sps.vui = [](BitWriter& w) {
        // Seven flags off: aspect ratio, overscan, signal type, chroma location, neutral chroma,
        // field_seq and frame_field_info.
        w.Flag(false).Flag(false).Flag(false).Flag(false).Flag(false).Flag(false).Flag(false);
        // No default display window, then timing with 1 / 25, POC proportional off and no HRD; the
        // set ends there.
        w.Flag(false).Flag(true).U(32, 1).U(32, 25).Flag(false).Flag(false);
    };
    const Bytes whole = sps.Build();
    auto s = MarkedSps();
    // Every prefix from empty up to two bytes short, all into one record.
    for (size_t len = 0; len + 1 < whole.size(); ++len) {
        const Bytes cut(whole.begin(), whole.begin() + long(len));
        EXPECT_EQ(Parse(cut, s.get()), 0u) << len;
        EXPECT_TRUE(Untouched(*s)) << len;
    }
    EXPECT_EQ(Parse(whole, s.get()), 1u);
}

struct Vps
{
    Profile profile;
    uint32_t layerSetsMinus1 = 1;
    bool timing = true;

    // Up to and including vps_num_hrd_parameters.
    void Write(BitWriter& w) const
    {
        // vps_video_parameter_set_id 2, two base-layer flags, max_layers_minus1 0,
        // max_sub_layers_minus1, temporal_id_nesting 1.
        w.U(4, 2).Flag(true).Flag(true).U(6, 0).U(3, profile.maxSubLayersMinus1).Flag(true);
        w.U(16, 0xFFFF);
        profile.Write(w);
        WriteOrdering(w, profile.maxSubLayersMinus1);
        // vps_max_layer_id 2, so each layer set after the first has three layer_id_included flags,
        // here 101.
        w.U(6, 2).Ue(layerSetsMinus1);
        // The int32_t cast makes counts of 2^31 or more negative, so the writer then emits no
        // layer set.
        for (int64_t i = 1; i <= int32_t(layerSetsMinus1); ++i)
            w.U(3, 5);
        w.Flag(timing);
        if (timing)
            w.U(32, 1).U(32, 50).Flag(true).Ue(0).Ue(1);
    }
};

std::unique_ptr<CHevcVpsInfo> MarkedVps()
{
    return MarkedOnHeap<CHevcVpsInfo>();
}

TEST(HevcVps, SubLayerProfileIsSkippedBeforeTheTiming)
{
    Vps vps;
    vps.profile.maxSubLayersMinus1 = 1;
    vps.profile.subLayerProfile = true;
    BitWriter w;
    vps.Write(w);
    w.Trailing();
    auto v = MarkedVps();
    ASSERT_EQ(Parse(Escape(w.Data()), v.get()), 1u);
    EXPECT_EQ(v->valid, 1u);
    EXPECT_EQ(v->vps_video_parameter_set_id, 2u);
    EXPECT_EQ(v->profile.general_level_idc, 123u);
    EXPECT_EQ(v->profile.general_constraint_bits, kConstraintBits);
    EXPECT_EQ(v->vps_timing_info_present_flag, 1u);
    EXPECT_EQ(v->vps_num_units_in_tick, 1u);
    EXPECT_EQ(v->vps_time_scale, 50u);
    EXPECT_EQ(v->vps_poc_proportional_to_timing_flag, 1u);
    EXPECT_EQ(v->vps_num_ticks_poc_diff_one, 1u);
    EXPECT_EQ(v->vps_num_hrd_parameters, 1u);
}

// The set is stored only when data remains behind vps_num_hrd_parameters.
TEST(HevcVps, EndingRightAfterTheHrdCountIsRefused)
{
    // Each layer set adds three bits, so the end moves through every bit position and some count
    // ends on a byte.
    for (uint32_t layerSets = 0; layerSets < 16; ++layerSets) {
        Vps vps;
        vps.layerSetsMinus1 = layerSets;
        BitWriter w;
        vps.Write(w);
        if (w.BitCount() % 8 != 0)
            continue;
        auto v = MarkedVps();
        EXPECT_EQ(Parse(Escape(w.Data()), v.get()), 0u);
        EXPECT_TRUE(Untouched(*v));
        // One byte holding only a stop bit is enough for the set to be stored.
        w.U(8, 0x80);
        EXPECT_EQ(Parse(Escape(w.Data()), v.get()), 1u);
        EXPECT_EQ(v->vps_num_hrd_parameters, 1u);
        return;
    }
    FAIL() << "no set ends on a byte boundary";
}

// A count of 2^31 or more compares as negative: no layer set is read.
TEST(HevcVps, HugeLayerSetCountRunsNoLoop)
{
    Vps vps;
    vps.layerSetsMinus1 = 0x80000000u;
    vps.timing = false;
    BitWriter w;
    vps.Write(w);  // writes no layer set either
    w.Trailing();
    auto v = MarkedVps();
    ASSERT_EQ(Parse(Escape(w.Data()), v.get()), 1u);
    EXPECT_EQ(v->vps_timing_info_present_flag, 0u);
    EXPECT_EQ(v->vps_num_ticks_poc_diff_one, 0u);
}

}  // namespace
