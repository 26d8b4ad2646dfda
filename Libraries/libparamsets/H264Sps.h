#pragma once

#include <cstdint>

#include "RbspReader.h"

// The kept part of one H.264 sequence parameter set. Names are those of the
// standard's syntax elements and derived variables.
struct CH264SpsInfo
{
    uint32_t valid;
    uint32_t profile_idc;
    uint32_t level_idc;
    uint32_t constraint_set0_flag;
    uint32_t constraint_set1_flag;
    uint32_t constraint_set2_flag;
    uint32_t constraint_set3_flag;
    uint32_t constraint_set4_flag;
    uint32_t constraint_set5_flag;
    uint32_t seq_parameter_set_id;
    uint32_t chroma_format_idc;
    uint32_t separate_colour_plane_flag;
    uint32_t pic_order_cnt_type;
    uint32_t delta_pic_order_always_zero_flag;
    uint32_t frame_mbs_only_flag;
    uint32_t MaxFrameNum;
    uint32_t PicWidthInMbs;
    uint32_t PicHeightInMapUnits;
    uint32_t frame_cropping_flag;
    uint32_t frame_crop_left_offset;
    uint32_t frame_crop_right_offset;
    uint32_t frame_crop_top_offset;
    uint32_t frame_crop_bottom_offset;
    uint32_t MaxPicOrderCntLsb;
    int32_t offset_for_non_ref_pic;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[256];
    uint32_t vui_parameters_present_flag;
    uint32_t aspect_ratio_info_present_flag;
    uint32_t aspect_ratio_idc;
    uint32_t sar_width;
    uint32_t sar_height;
    uint32_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint32_t fixed_frame_rate_flag;
    uint32_t nal_hrd_parameters_present_flag;
    uint32_t vcl_hrd_parameters_present_flag;
    uint32_t low_delay_hrd_flag;
    // The four delay lengths of one HRD: the first three as coded + 1,
    // time_offset_length as coded.
    struct Hrd
    {
        uint32_t initial_cpb_removal_delay_length;
        uint32_t cpb_removal_delay_length;
        uint32_t dpb_output_delay_length;
        uint32_t time_offset_length;
    };
    Hrd nal_hrd;
    Hrd vcl_hrd;
    uint32_t pic_struct_present_flag;
};

// Parses a sequence parameter set with the reader standing behind the NAL
// header. Returns 1 and stores the record when the reader is not exhausted
// at the end; returns 1 without storing when the set is refused (more than
// 256 reference frames in the picture order count cycle); returns 0 and
// leaves out unchanged when the data ends first.
uint32_t ParseH264Sps(RbspReader& reader, CH264SpsInfo* out);

// Skips one scaling_list() of size 16 or 64 entries.
void ParseScalingList(RbspReader& reader, uint32_t size);

// Display aspect ratio times 100 of a picture with the given sample aspect
// ratio (aspect_ratio_idc with sar_width and sar_height for 255); 1 when it
// cannot be computed.
uint32_t GetDisplayAspectRatio(uint32_t width, uint32_t height, uint32_t aspect_ratio_idc,
                               uint32_t sar_width, uint32_t sar_height);
