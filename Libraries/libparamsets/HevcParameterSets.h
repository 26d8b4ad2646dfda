#pragma once

#include <cstdint>

#include "RbspReader.h"

// The general part of profile_tier_level, common to both parameter sets.
struct CHevcProfileInfo
{
    uint32_t general_profile_space;
    uint32_t general_tier_flag;
    uint32_t general_profile_idc;
    // general_profile_compatibility_flag[j] in bit 31 - j.
    uint32_t general_profile_compatibility_flags;
    uint32_t general_progressive_source_flag;
    uint32_t general_interlaced_source_flag;
    uint32_t general_non_packed_constraint_flag;
    uint32_t general_frame_only_constraint_flag;
    // The 44 bits behind the four flags, the first read in bit 43.
    uint64_t general_constraint_bits;
    uint32_t general_level_idc;
};

struct CHevcVpsInfo
{
    uint32_t valid;
    uint32_t vps_video_parameter_set_id;
    CHevcProfileInfo profile;
    uint32_t vps_timing_info_present_flag;
    uint32_t vps_num_units_in_tick;
    uint32_t vps_time_scale;
    uint32_t vps_poc_proportional_to_timing_flag;
    uint32_t vps_num_ticks_poc_diff_one;  // coded _minus1 + 1, 0 when absent
    uint32_t vps_num_hrd_parameters;
};

constexpr uint32_t kHevcMaxStRefPicSets = 64;
constexpr uint32_t kHevcMaxDeltaPocs = 64;

struct CHevcSpsInfo
{
    uint32_t valid;
    uint32_t sps_video_parameter_set_id;
    uint32_t sps_seq_parameter_set_id;
    CHevcProfileInfo profile;
    uint32_t PicSizeInCtbsY;
    uint32_t chroma_format_idc;
    uint32_t separate_colour_plane_flag;
    uint32_t MaxPicOrderCntLsb;
    uint32_t vui_parameters_present_flag;
    uint32_t aspect_ratio_info_present_flag;
    uint32_t aspect_ratio_idc;
    uint32_t pic_width_in_luma_samples;
    uint32_t pic_height_in_luma_samples;
    uint32_t conformance_window_flag;
    uint32_t conf_win_left_offset;
    uint32_t conf_win_right_offset;
    uint32_t conf_win_top_offset;
    uint32_t conf_win_bottom_offset;
    uint32_t sar_width;
    uint32_t sar_height;
    uint32_t vui_timing_info_present_flag;
    uint32_t frame_field_info_present_flag;
    uint32_t field_seq_flag;
    uint32_t vui_num_units_in_tick;
    uint32_t vui_time_scale;
    uint32_t default_display_window_flag;
    uint32_t def_disp_win_left_offset;
    uint32_t def_disp_win_right_offset;
    uint32_t def_disp_win_top_offset;
    uint32_t def_disp_win_bottom_offset;
    uint32_t vui_poc_proportional_to_timing_flag;
    uint32_t vui_num_ticks_poc_diff_one;  // coded _minus1 + 1, 0 when absent
    uint32_t vui_hrd_parameters_present_flag;
    // Short-term reference picture sets; set i at index i.
    uint32_t NumDeltaPocs[kHevcMaxStRefPicSets];
    uint32_t NumPositivePics[kHevcMaxStRefPicSets];
    uint32_t NumNegativePics[kHevcMaxStRefPicSets];
    int32_t DeltaPocS1[kHevcMaxStRefPicSets][kHevcMaxDeltaPocs];
    int32_t DeltaPocS0[kHevcMaxStRefPicSets][kHevcMaxDeltaPocs];
};

// Both parsers start with the reader behind the two-byte NAL header and
// return 1 when the record was stored, 0 (out unchanged) when the data ended
// first. The video parameter set is read up to vps_num_hrd_parameters.
uint32_t ParseHevcVps(RbspReader& reader, CHevcVpsInfo* out);

// Read up to vui_hrd_parameters_present_flag. A set with more reference
// picture sets or entries than the record holds is refused: out keeps its
// contents and the result is 1 unless the data ended first.
uint32_t ParseHevcSps(RbspReader& reader, CHevcSpsInfo* out);
