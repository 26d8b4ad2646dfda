/*
 * Parses an H.264 sequence parameter set into a zeroed local CH264SpsInfo and copies it to the
 * caller only when the reader still has data after the last element. ParseH264Sps reads the syntax
 * elements in bitstream order and hands the chroma and scaling part, the picture order count part,
 * and the VUI with its HRD parts to helpers. Elements it does not keep are still read and
 * discarded, because skipping or reordering any read would shift every later field.
 * GetDisplayAspectRatio stands apart and turns a picture size and sample aspect ratio into a
 * display ratio times 100.
 */
#include "H264Sps.h"

#include <cstring>

#include "VuiCommon.h"

namespace {

// Equals the length of offset_for_ref_frame, so the loop in ParsePicOrderCount never writes past
// that array.
constexpr uint32_t kMaxRefFramesInPocCycle = 256;

// Profiles whose sequence parameter set carries chroma format, bit depths
// and scaling matrices.
constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138};

// Linear search of the table above: 100 gives true, 77 gives false.
bool IsHighProfile(uint32_t profile_idc)
{
    for (uint32_t p : kHighProfiles)
        if (p == profile_idc)
            return true;
    return false;
}

void ParseChromaAndScaling(RbspReader& r, CH264SpsInfo& s)
{
    // Overrides the default of 1 that ParseH264Sps sets before calling here.
    s.chroma_format_idc = r.ReadUe();
    if (s.chroma_format_idc == 3)
        s.separate_colour_plane_flag = r.ReadFlag();
    r.ReadUe();    // bit_depth_luma_minus8
    r.ReadUe();    // bit_depth_chroma_minus8
    r.ReadFlag();  // qpprime_y_zero_transform_bypass_flag
    if (!r.ReadFlag())  // seq_scaling_matrix_present_flag
        return;
    // 4:4:4 carries 12 lists and other formats carry 8. The first six are 4x4 lists with 16
    // entries and the rest are 8x8 lists with 64, so i = 6 gives 64.
    const uint32_t lists = s.chroma_format_idc == 3 ? 12 : 8;
    for (uint32_t i = 0; i < lists; ++i)
        if (r.ReadFlag())
            ParseScalingList(r, i < 6 ? 16 : 64);
}

// false when the set is refused.
bool ParsePicOrderCount(RbspReader& r, CH264SpsInfo& s)
{
    s.pic_order_cnt_type = r.ReadUe();
    if (s.pic_order_cnt_type == 0) {
        // The sum is taken in 64 bits: a coded 2 gives 2^6 = 64, and a coded value of 28 or more
        // gives 0 through PowerOfTwo.
        s.MaxPicOrderCntLsb = PowerOfTwo(uint64_t(r.ReadUe()) + 4);
    } else if (s.pic_order_cnt_type == 1) {
        s.delta_pic_order_always_zero_flag = r.ReadFlag();
        s.offset_for_non_ref_pic = r.ReadSe();
        r.ReadSe();  // offset_for_top_to_bottom_field
        s.num_ref_frames_in_pic_order_cnt_cycle = r.ReadUe();
        // Refuses the set before the loop writes offset_for_ref_frame; the caller then stores
        // nothing.
        if (s.num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFramesInPocCycle)
            return false;
        for (uint32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
            s.offset_for_ref_frame[i] = r.ReadSe();
    }
    return true;
}

void ParseHrd(RbspReader& r, CH264SpsInfo::Hrd& hrd)
{
    const int32_t cpb_cnt_minus1 = int32_t(r.ReadUe());
    r.ReadBits(4);  // bit_rate_scale
    r.ReadBits(4);  // cpb_size_scale
    // The exhaustion test stops a huge coded count from spinning once the data is gone.
    for (int32_t i = 0; i <= cpb_cnt_minus1 && !r.IsExhausted(); ++i) {
        r.ReadUe();    // bit_rate_value_minus1
        r.ReadUe();    // cpb_size_value_minus1
        r.ReadFlag();  // cbr_flag
    }
    hrd.initial_cpb_removal_delay_length = r.ReadBits(5) + 1;
    hrd.cpb_removal_delay_length = r.ReadBits(5) + 1;
    hrd.dpb_output_delay_length = r.ReadBits(5) + 1;
    hrd.time_offset_length = r.ReadBits(5);
}

void ParseVui(RbspReader& r, CH264SpsInfo& s)
{
    ParseVuiAspectAndSignal(r, s);
    s.timing_info_present_flag = r.ReadFlag();
    if (s.timing_info_present_flag) {
        s.num_units_in_tick = r.ReadBits(32);
        s.time_scale = r.ReadBits(32);
        s.fixed_frame_rate_flag = r.ReadFlag();
    }
    s.nal_hrd_parameters_present_flag = r.ReadFlag();
    if (s.nal_hrd_parameters_present_flag)
        ParseHrd(r, s.nal_hrd);
    s.vcl_hrd_parameters_present_flag = r.ReadFlag();
    if (s.vcl_hrd_parameters_present_flag)
        ParseHrd(r, s.vcl_hrd);
    // low_delay_hrd_flag is present only when at least one HRD was coded.
    if (s.nal_hrd_parameters_present_flag || s.vcl_hrd_parameters_present_flag)
        s.low_delay_hrd_flag = r.ReadFlag();
    s.pic_struct_present_flag = r.ReadFlag();
    if (r.ReadFlag()) {  // bitstream_restriction_flag
        r.ReadFlag();    // motion_vectors_over_pic_boundaries_flag
        // The six ue(v) elements that follow the flag are read only to advance the position.
        for (int i = 0; i < 6; ++i)
            r.ReadUe();
    }
}

}  // namespace

void ParseScalingList(RbspReader& reader, uint32_t size)
{
    // Both values start at 8; once nextScale reaches 0, no more deltas are read and the remaining
    // entries repeat lastScale.
    uint32_t lastScale = 8;
    uint32_t nextScale = 8;
    for (uint32_t j = 0; j < size; ++j) {
        if (nextScale != 0) {
            // Without data the loop still runs size times but reads nothing.
            if (reader.IsExhausted()) {
                nextScale = lastScale;
            } else {
                const int32_t delta_scale = reader.ReadSe();
                // The delta is added modulo 256: lastScale 8 and delta -3 give (8 + 0xFFFFFFFD +
                // 256) mod 2^32 = 261, and 261 % 256 = 5.
                nextScale = (lastScale + uint32_t(delta_scale) + 256) % 256;
            }
        }
        if (nextScale != 0)
            lastScale = nextScale;
    }
}

uint32_t ParseH264Sps(RbspReader& reader, CH264SpsInfo* out)
{
    RbspReader& r = reader;
    CH264SpsInfo s;
    // Zeroing means every element absent from the stream reads as 0 in the stored record.
    std::memset(&s, 0, sizeof s);

    s.profile_idc = r.ReadBits(8);
    // The six constraint flags in bitstream order.
    uint32_t* const constraints[] = {&s.constraint_set0_flag, &s.constraint_set1_flag,
                                     &s.constraint_set2_flag, &s.constraint_set3_flag,
                                     &s.constraint_set4_flag, &s.constraint_set5_flag};
    for (uint32_t* flag : constraints)
        *flag = r.ReadFlag();
    r.ReadBits(2);  // reserved_zero_2bits
    s.level_idc = r.ReadBits(8);
    s.seq_parameter_set_id = r.ReadUe();
    // The value used when the profile does not code chroma_format_idc.
    s.chroma_format_idc = 1;
    if (IsHighProfile(s.profile_idc))
        ParseChromaAndScaling(r, s);

    s.MaxFrameNum = PowerOfTwo(uint64_t(r.ReadUe()) + 4);
    if (!ParsePicOrderCount(r, s))
        return r.IsExhausted() ? 0 : 1;

    r.ReadUe();    // max_num_ref_frames
    r.ReadFlag();  // gaps_in_frame_num_value_allowed_flag
    // Stored plus one: a coded 119 gives 120 macroblocks.
    s.PicWidthInMbs = r.ReadUe() + 1;
    s.PicHeightInMapUnits = r.ReadUe() + 1;
    s.frame_mbs_only_flag = r.ReadFlag();
    if (!s.frame_mbs_only_flag)
        r.ReadFlag();  // mb_adaptive_frame_field_flag
    r.ReadFlag();      // direct_8x8_inference_flag
    s.frame_cropping_flag = r.ReadFlag();
    if (s.frame_cropping_flag) {
        s.frame_crop_left_offset = r.ReadUe();
        s.frame_crop_right_offset = r.ReadUe();
        s.frame_crop_top_offset = r.ReadUe();
        s.frame_crop_bottom_offset = r.ReadUe();
    }
    s.vui_parameters_present_flag = r.ReadFlag();
    if (s.vui_parameters_present_flag)
        ParseVui(r, s);

    // Set before the exhaustion test, so a stored record always has valid 1, while a failed parse
    // leaves out untouched.
    s.valid = 1;
    if (r.IsExhausted())
        return 0;
    *out = s;
    return 1;
}

namespace {

struct SampleAspect
{
    uint32_t width;
    uint32_t height;
};

// aspect_ratio_idc 0 (unspecified) counts as square samples.
constexpr SampleAspect kSampleAspects[] = {
    {1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1},
};

}  // namespace

uint32_t GetDisplayAspectRatio(uint32_t width, uint32_t height, uint32_t aspect_ratio_idc,
                               uint32_t sar_width, uint32_t sar_height)
{
    SampleAspect sar{1, 1};
    // Indices 0 to 16 come from the table, the extended value uses the coded pair, and any other
    // index keeps 1:1.
    if (aspect_ratio_idc < sizeof kSampleAspects / sizeof kSampleAspects[0])
        sar = kSampleAspects[aspect_ratio_idc];
    else if (aspect_ratio_idc == kExtendedSar)
        sar = {sar_width, sar_height};
    // Zero sizes or ratios have no ratio and give 1.
    if (sar.width == 0 || sar.height == 0 || width == 0 || height == 0)
        return 1;
    // The products wrap modulo 2^32; a divisor that wraps to 0 (a height
    // and a sample height whose product is a multiple of 2^32) has no ratio.
    const uint32_t divisor = height * sar.height;
    if (divisor == 0)
        return 1;
    // 1920x1080 with index 1: 1 * 192000 / (1080 * 1) = 177.
    return sar.width * (100 * width) / divisor;
}
