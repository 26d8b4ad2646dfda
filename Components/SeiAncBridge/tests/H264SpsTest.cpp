/*
 * Builds H.264 sequence parameter sets bit by bit with BitWriter, escapes them and runs them
 * through an RbspReader into ParseH264Sps, then checks the decoded record; GetDisplayAspectRatio
 * is checked against a table of cases at the end. Sps describes one valid high-profile 1920x1080
 * set, and its std::function hooks let each test swap only the chroma block, the picture order
 * fields or the VUI. Each record starts out filled by Marked. A return of 0 marks data that ran
 * out. A return of 1 with Untouched still true marks a set that was refused for its content.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Bitstream.h"
#include "H264Sps.h"

using seitest::BitWriter;
using seitest::Escape;
using seitest::Marked;
using seitest::Untouched;

namespace {

using Bytes = std::vector<uint8_t>;

// A 1920x1080 progressive picture: 120x68 macroblocks cropped by 8 lines.
void WriteFrameSize(BitWriter& w)
{
    w.Ue(3).Flag(false);        // max_num_ref_frames, gaps
    // 119 + 1 = 120 macroblocks make 1920 samples across; 67 + 1 = 68 map units make 1088 lines
    // with frame_mbs_only set.
    w.Ue(119).Ue(67);           // size in macroblocks - 1
    w.Flag(true).Flag(true);    // frame_mbs_only, direct_8x8_inference
    // frame_cropping_flag, then left, right and top offsets of 0 and a bottom offset of 4; with
    // 4:2:0 chroma each unit is two lines, so 1088 - 8 = 1080.
    w.Flag(true).Ue(0).Ue(0).Ue(0).Ue(4);  // cropping
}

// Two schedules follow cpb_cnt_minus1 of 1, each with a bit rate, a CPB size and a CBR flag. Of
// the four 5-bit lengths the first three are written minus 1 and time_offset_length as is, so 24,
// 21, 19, 17 must come back unchanged.
void WriteHrd(BitWriter& w, uint32_t initialLen, uint32_t cpbLen, uint32_t dpbLen,
              uint32_t offsetLen)
{
    w.Ue(1).U(4, 2).U(4, 3);  // two schedules
    for (int i = 0; i < 2; ++i)
        w.Ue(1000 + i).Ue(2000).Flag(i == 1);
    w.U(5, initialLen - 1).U(5, cpbLen - 1).U(5, dpbLen - 1).U(5, offsetLen);
}

struct Sps
{
    uint32_t profile = 100;
    uint32_t id = 5;
    std::function<void(BitWriter&)> chroma = [](BitWriter& w) {
        // chroma_format_idc 1, both bit depths minus 8 of 0, then the transform-bypass and
        // scaling-matrix flags off.
        w.Ue(1).Ue(0).Ue(0).Flag(false).Flag(false);
    };
    // log2_max_frame_num_minus4 0 gives MaxFrameNum 16; pic_order_cnt_type 0;
    // log2_max_pic_order_cnt_lsb_minus4 2 gives MaxPicOrderCntLsb 64.
    std::function<void(BitWriter&)> pictureOrder = [](BitWriter& w) { w.Ue(0).Ue(0).Ue(2); };
    // Left empty, so vui_parameters_present_flag is written as 0.
    std::function<void(BitWriter&)> vui;
    // Cleared to end the data on the last element with no stop bit.
    bool trailing = true;

    Bytes Build() const
    {
        BitWriter w;
        Write(w);
        // Escaping after writing means the parser must strip emulation-prevention bytes, as in a
        // real stream.
        return Escape(w.Data());
    }

    void Write(BitWriter& w) const
    {
        // profile_idc, six constraint flags 0x28 = 101000 (set0 and set2 on, set1 and set3 to set5
        // off), two reserved zero bits, level_idc 40, then seq_parameter_set_id.
        w.U(8, profile).U(6, 0x28).U(2, 0).U(8, 40).Ue(id);
        // A null hook writes no chroma fields, as for profiles that have none.
        if (chroma)
            chroma(w);
        pictureOrder(w);
        WriteFrameSize(w);
        w.Flag(bool(vui));
        if (vui)
            vui(w);
        if (trailing)
            w.Trailing();
    }
};

uint32_t Parse(const Bytes& data, CH264SpsInfo* out)
{
    RbspReader r;
    // The third argument is the byte where reading starts; 0 reads the whole buffer.
    r.InitReader(data.data(), uint32_t(data.size()), 0);
    return ParseH264Sps(r, out);
}

TEST(H264Sps, HighProfileFourFourFourKeepsSeparateColourPlane)
{
    Sps sps;
    // 4:4:4 with separate_colour_plane_flag 1 and bit depths of 10; the later fields must still
    // land in place.
    sps.chroma = [](BitWriter& w) { w.Ue(3).Flag(true).Ue(2).Ue(2).Flag(false).Flag(false); };
    CH264SpsInfo s = Marked<CH264SpsInfo>();
    ASSERT_EQ(Parse(sps.Build(), &s), 1u);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.profile_idc, 100u);
    EXPECT_EQ(s.constraint_set0_flag, 1u);
    EXPECT_EQ(s.constraint_set1_flag, 0u);
    EXPECT_EQ(s.constraint_set2_flag, 1u);
    EXPECT_EQ(s.constraint_set5_flag, 0u);
    EXPECT_EQ(s.level_idc, 40u);
    EXPECT_EQ(s.seq_parameter_set_id, 5u);
    EXPECT_EQ(s.chroma_format_idc, 3u);
    EXPECT_EQ(s.separate_colour_plane_flag, 1u);
    // 2^(0 + 4) = 16 from the default picture order hook.
    EXPECT_EQ(s.MaxFrameNum, 16u);
    EXPECT_EQ(s.MaxPicOrderCntLsb, 64u);
    EXPECT_EQ(s.PicWidthInMbs, 120u);
    EXPECT_EQ(s.PicHeightInMapUnits, 68u);
    EXPECT_EQ(s.frame_crop_bottom_offset, 4u);
    EXPECT_EQ(s.vui_parameters_present_flag, 0u);
}

// Profiles outside the list carry no chroma fields, 139 and 77 included.
TEST(H264Sps, ProfilesWithoutChromaFieldsReadFrameNumRightAfterTheId)
{
    for (uint32_t profile : {77u, 66u, 139u, 134u, 135u}) {
        SCOPED_TRACE(profile);
        Sps sps;
        sps.profile = profile;
        // No chroma fields are written, so the parser must read log2_max_frame_num_minus4 straight
        // after the id; the defaults then give chroma_format_idc 1.
        sps.chroma = nullptr;
        CH264SpsInfo s = Marked<CH264SpsInfo>();
        ASSERT_EQ(Parse(sps.Build(), &s), 1u);
        EXPECT_EQ(s.chroma_format_idc, 1u);
        EXPECT_EQ(s.separate_colour_plane_flag, 0u);
        EXPECT_EQ(s.PicWidthInMbs, 120u);
    }
}

TEST(H264Sps, ScalingListEndingAtOnceLeavesTheFollowingFieldsIntact)
{
    Sps sps;
    sps.chroma = [](BitWriter& w) {
        // The last flag, seq_scaling_matrix_present_flag, is on; eight lists follow for 4:2:0.
        w.Ue(1).Ue(0).Ue(0).Flag(false).Flag(true);  // scaling matrix present
        // The delta -8 takes the running scale from 8 to 0, so only this one delta of list 0 is
        // read.
        w.Flag(true).Se(-8);                            // list 0: nextScale 0 at once
        for (int i = 1; i < 6; ++i)
            w.Flag(false);
        // First 8x8 list: deltas of -3 and +3 move the scale between 5 and 8, never reaching 0, so
        // all 64 are read.
        w.Flag(true);  // list 6, 64 entries
        for (int i = 0; i < 64; ++i)
            w.Se(i % 2 ? 3 : -3);
        w.Flag(false);
    };
    CH264SpsInfo s = Marked<CH264SpsInfo>();
    ASSERT_EQ(Parse(sps.Build(), &s), 1u);
    EXPECT_EQ(s.MaxFrameNum, 16u);
    EXPECT_EQ(s.PicWidthInMbs, 120u);
    EXPECT_EQ(s.frame_crop_bottom_offset, 4u);
}

void WritePocCycle(BitWriter& w, uint32_t count)
{
    // log2_max_frame_num_minus4 0, pic_order_cnt_type 1, delta_pic_order_always_zero_flag 1,
    // offset_for_non_ref_pic -3, offset_for_top_to_bottom_field 7, then the cycle length; entry i
    // is i - 128.
    w.Ue(0).Ue(1).Flag(true).Se(-3).Se(7).Ue(count);
    for (uint32_t i = 0; i < count; ++i)
        w.Se(int32_t(i) - 128);
}

TEST(H264Sps, PictureOrderCycleOf256IsStoredWhole)
{
    Sps sps;
    sps.pictureOrder = [](BitWriter& w) { WritePocCycle(w, 256); };
    CH264SpsInfo s = Marked<CH264SpsInfo>();
    ASSERT_EQ(Parse(sps.Build(), &s), 1u);
    EXPECT_EQ(s.pic_order_cnt_type, 1u);
    EXPECT_EQ(s.delta_pic_order_always_zero_flag, 1u);
    EXPECT_EQ(s.offset_for_non_ref_pic, -3);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 256u);
    EXPECT_EQ(s.offset_for_ref_frame[0], -128);
    // Entry 255 is 255 - 128 = 127, so the last slot of the cycle was filled.
    EXPECT_EQ(s.offset_for_ref_frame[255], 127);
    // Type 1 carries no LSB width, so the field stays 0.
    EXPECT_EQ(s.MaxPicOrderCntLsb, 0u);
    EXPECT_EQ(s.PicHeightInMapUnits, 68u);
}

TEST(H264Sps, PictureOrderCycleAbove256IsRefusedKeepingTheRecord)
{
    Sps sps;
    sps.pictureOrder = [](BitWriter& w) { WritePocCycle(w, 257); };
    CH264SpsInfo s = Marked<CH264SpsInfo>();
    // One entry over the limit is refused, not treated as data that ran out: the return is still 1
    // but the record stays as marked.
    EXPECT_EQ(Parse(sps.Build(), &s), 1u);
    EXPECT_TRUE(Untouched(s));
}

TEST(H264Sps, TruncatedSetIsNeverStored)
{
    const Bytes whole = Sps().Build();
    CH264SpsInfo s = Marked<CH264SpsInfo>();
    // Every prefix from empty up to two bytes short of the whole set; the same record serves for
    // all lengths, so a write on any cut would also fail the later checks.
    for (size_t len = 0; len + 1 < whole.size(); ++len) {
        const Bytes cut(whole.begin(), whole.begin() + long(len));
        EXPECT_EQ(Parse(cut, &s), 0u) << len;
        EXPECT_TRUE(Untouched(s)) << len;
    }
    EXPECT_EQ(Parse(whole, &s), 1u);
}

// At least one bit (normally the stop bit) must follow the last element.
TEST(H264Sps, DataEndingWithTheLastElementIsRefused)
{
    // Each id changes the ue(v) length and the overscan choice adds two bits, giving 128 layouts
    // to search for one that ends on a byte boundary.
    for (uint32_t id = 0; id < 64; ++id) {
        for (bool overscan : {false, true}) {
            Sps sps;
            sps.id = id;
            sps.trailing = false;
            sps.vui = [overscan](BitWriter& w) {
                // aspect_ratio_info_present_flag 0, overscan_info_present_flag, and
                // overscan_appropriate_flag when present.
                w.Flag(false).Flag(overscan);
                if (overscan)
                    w.Flag(true);
                // With both HRD flags off no low_delay_hrd_flag is read, so seven flags end the
                // VUI.
                for (int i = 0; i < 7; ++i)  // signal type to bitstream restriction
                    w.Flag(false);
            };
            BitWriter w;
            sps.Write(w);
            // Build below must append the stop bit again for the positive check.
            sps.trailing = true;
            if (w.BitCount() % 8 != 0)
                continue;
            CH264SpsInfo s = Marked<CH264SpsInfo>();
            EXPECT_EQ(Parse(Escape(w.Data()), &s), 0u);
            EXPECT_TRUE(Untouched(s));
            EXPECT_EQ(Parse(sps.Build(), &s), 1u);
            EXPECT_EQ(s.seq_parameter_set_id, id);
            // One aligned layout is enough.
            return;
        }
    }
    FAIL() << "no set ends on a byte boundary";
}

TEST(H264Sps, NalHrdAloneLeavesTheVclLengthsZero)
{
    Sps sps;
    sps.vui = [](BitWriter& w) {
        // aspect_ratio_idc 255 is Extended_SAR, so sar_width 4 and sar_height 3 follow as 16-bit
        // fields.
        w.Flag(true).U(8, 255).U(16, 4).U(16, 3);           // aspect ratio 4:3 samples
        w.Flag(true).Flag(true);                             // overscan
        // video_signal_type_present, video_format 5, full range off, colour description present,
        // then primaries, transfer and matrix of 1 each.
        w.Flag(true).U(3, 5).Flag(false).Flag(true).U(24, 0x010101);
        w.Flag(true).Ue(1).Ue(1);                            // chroma location
        w.Flag(true).U(32, 1001).U(32, 60000).Flag(true);   // timing
        w.Flag(true);
        // nal_hrd_parameters_present_flag is set on the line above; the distinct lengths show
        // which field landed where.
        WriteHrd(w, 24, 21, 19, 17);
        w.Flag(false).Flag(true);                            // no VCL HRD, low delay
        w.Flag(true);                                        // pic_struct_present
        // bitstream_restriction_flag, motion_vectors_over_pic_boundaries, two denominators, the
        // two log2 motion vector lengths, max_num_reorder_frames and max_dec_frame_buffering.
        w.Flag(true).Flag(true).Ue(2).Ue(1).Ue(16).Ue(16).Ue(2).Ue(4);
    };
    CH264SpsInfo s = Marked<CH264SpsInfo>();
    ASSERT_EQ(Parse(sps.Build(), &s), 1u);
    EXPECT_EQ(s.aspect_ratio_info_present_flag, 1u);
    EXPECT_EQ(s.aspect_ratio_idc, 255u);
    EXPECT_EQ(s.sar_width, 4u);
    EXPECT_EQ(s.sar_height, 3u);
    EXPECT_EQ(s.timing_info_present_flag, 1u);
    EXPECT_EQ(s.num_units_in_tick, 1001u);
    EXPECT_EQ(s.time_scale, 60000u);
    EXPECT_EQ(s.fixed_frame_rate_flag, 1u);
    EXPECT_EQ(s.nal_hrd_parameters_present_flag, 1u);
    EXPECT_EQ(s.nal_hrd.initial_cpb_removal_delay_length, 24u);
    EXPECT_EQ(s.nal_hrd.cpb_removal_delay_length, 21u);
    EXPECT_EQ(s.nal_hrd.dpb_output_delay_length, 19u);
    EXPECT_EQ(s.nal_hrd.time_offset_length, 17u);
    EXPECT_EQ(s.vcl_hrd_parameters_present_flag, 0u);
    EXPECT_EQ(s.vcl_hrd.cpb_removal_delay_length, 0u);
    EXPECT_EQ(s.vcl_hrd.time_offset_length, 0u);
    EXPECT_EQ(s.low_delay_hrd_flag, 1u);
    EXPECT_EQ(s.pic_struct_present_flag, 1u);
}

// cpb_cnt_minus1 of 2^31 or more counts as negative: no schedule is read.
TEST(H264Sps, HugeScheduleCountReadsNoSchedule)
{
    Sps sps;
    sps.vui = [](BitWriter& w) {
        w.Flag(false).Flag(false).Flag(false).Flag(false).Flag(false);
        // If the schedule loop ran, it would read the length fields as bit rates; reading none
        // gives 23 + 1 = 24 and 9 + 1 = 10.
        w.Flag(true).Ue(0x80000000).U(4, 0).U(4, 0).U(5, 23).U(5, 9).U(5, 4).U(5, 0);
        // No VCL HRD, low_delay_hrd_flag 0, pic_struct_present_flag 1, no bitstream restriction.
        w.Flag(false).Flag(false).Flag(true).Flag(false);
    };
    CH264SpsInfo s = Marked<CH264SpsInfo>();
    ASSERT_EQ(Parse(sps.Build(), &s), 1u);
    EXPECT_EQ(s.nal_hrd.initial_cpb_removal_delay_length, 24u);
    EXPECT_EQ(s.nal_hrd.cpb_removal_delay_length, 10u);
    EXPECT_EQ(s.pic_struct_present_flag, 1u);
}

// Exponents decoded from the stream never shift by 32 or more, also when
// the added 4 would wrap a 32-bit sum back into range.
TEST(H264Sps, HostileExponentsGiveZeroPowers)
{
    for (uint32_t exponent : {27u, 28u, 1000u, 0xFFFFFFFCu, 0xFFFFFFFEu}) {
        SCOPED_TRACE(exponent);
        Sps sps;
        // The same exponent serves as log2_max_frame_num_minus4 and
        // log2_max_pic_order_cnt_lsb_minus4, with pic_order_cnt_type 0 in between.
        sps.pictureOrder = [exponent](BitWriter& w) { w.Ue(exponent).Ue(0).Ue(exponent); };
        CH264SpsInfo s = Marked<CH264SpsInfo>();
        ASSERT_EQ(Parse(sps.Build(), &s), 1u);
        // 27 + 4 = 31 gives 2^31; 28 gives a shift of 32; 0xFFFFFFFC and 0xFFFFFFFE would wrap to
        // 0 and 2 in 32 bits. All but 27 must give 0.
        const uint32_t expected = exponent == 27 ? 0x80000000u : 0u;
        EXPECT_EQ(s.MaxFrameNum, expected);
        EXPECT_EQ(s.MaxPicOrderCntLsb, expected);
        EXPECT_EQ(s.PicWidthInMbs, 120u);
    }
}

TEST(H264Sps, CodeWithThirtyTwoLeadingZerosRefusesTheSet)
{
    Sps sps;
    // 32 leading zeros in place of log2_max_frame_num_minus4: the parse returns 0 and stores
    // nothing, as for data that ran out.
    sps.pictureOrder = [](BitWriter& w) { w.UeRaw(32, uint64_t(1) << 32).Ue(0).Ue(2); };
    CH264SpsInfo s = Marked<CH264SpsInfo>();
    EXPECT_EQ(Parse(sps.Build(), &s), 0u);
    EXPECT_TRUE(Untouched(s));
}

struct AspectCase
{
    // expected is the display aspect ratio times 100, truncated, or 1 where no ratio can be
    // formed.
    uint32_t width, height, idc, sarWidth, sarHeight, expected;
};

TEST(GetDisplayAspectRatio, FollowsTheSampleAspectTable)
{
    const AspectCase cases[] = {
        {1920, 1080, 14, 0, 0, 237},   // 4:3 samples
        {1920, 1080, 1, 0, 0, 177},
        {1920, 1080, 0, 0, 0, 177},    // unspecified: square
        {1920, 1080, 17, 0, 0, 177},   // reserved: square
        {720, 576, 2, 0, 0, 136},      // 12:11
        {720, 480, 3, 0, 0, 136},      // 10:11
        {1440, 1080, 255, 4, 3, 177},
        {1920, 1080, 255, 4, 0, 1},
        {1920, 1080, 255, 0, 3, 1},
        {0, 1080, 1, 0, 0, 1},
        {1920, 0, 1, 0, 0, 1},
        // height x sar_height wraps to 0 modulo 2^32: no ratio, no division.
        {1920, 131072, 255, 4, 32768, 1},
    };
    // For example idc 14 (4:3 samples): 1920 x 4 / (1080 x 3) = 2.37, giving 237; 720 x 12 / (576
    // x 11) = 1.36, giving 136.
    for (const AspectCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " idc " << c.idc);
        EXPECT_EQ(GetDisplayAspectRatio(c.width, c.height, c.idc, c.sarWidth, c.sarHeight),
                  c.expected);
    }
}

}  // namespace
