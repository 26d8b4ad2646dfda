#pragma once

#include "RbspReader.h"

// aspect_ratio_idc of a sample aspect ratio given as sar_width:sar_height.
constexpr uint32_t kExtendedSar = 255;

// The start of the VUI, alike in H.264 and HEVC: the sample aspect ratio,
// kept in the record's fields of the same names, then the overscan, video
// signal and chroma location fields, read and not kept.
template <typename Info>
void ParseVuiAspectAndSignal(RbspReader& r, Info& s)
{
    s.aspect_ratio_info_present_flag = r.ReadFlag();
    if (s.aspect_ratio_info_present_flag) {
        s.aspect_ratio_idc = r.ReadBits(8);
        if (s.aspect_ratio_idc == kExtendedSar) {
            s.sar_width = r.ReadBits(16);
            s.sar_height = r.ReadBits(16);
        }
    }
    if (r.ReadFlag())  // overscan_info_present_flag
        r.ReadFlag();  // overscan_appropriate_flag
    if (r.ReadFlag()) {  // video_signal_type_present_flag
        r.ReadBits(3);   // video_format
        r.ReadFlag();    // video_full_range_flag
        if (r.ReadFlag())    // colour_description_present_flag
            r.ReadBits(24);  // colour_primaries, transfer, matrix
    }
    if (r.ReadFlag()) {  // chroma_loc_info_present_flag
        r.ReadUe();
        r.ReadUe();
    }
}
