/*
 * Scans Annex B byte streams for NAL units and tracks the picture format and where pictures begin.
 * feed splits the bytes at three-byte start codes and reads each unit's type from its header,
 * which is one byte for H.264 and two for HEVC. It passes parameter sets to parameterSet and
 * counts other units that firstSliceOfPicture marks as a picture start, but only once a format is
 * known. parameterSet decodes the SPS through the RBSP reader and the shared parsers into a
 * cropped size, an interlace flag, a duration in 90 kHz ticks and a chroma code. State persists
 * across feed calls until reset, and an HEVC VPS's timing waits for a later SPS that lacks its
 * own.
 */
#include "BitstreamModel.h"

#include "H264Sps.h"
#include "HevcParameterSets.h"
#include "RbspReader.h"

#include <memory>

namespace simboard {

namespace {

// Standard NAL unit types: H.264 SPS is 7; HEVC VPS is 32 and SPS is 33.
constexpr unsigned kH264Sps = 7;
constexpr unsigned kHevcVps = 32;
constexpr unsigned kHevcSps = 33;

// Position of the next three-byte start code at or after `from`, or size.
size_t nextStartCode(const uint8_t* data, size_t from, size_t size)
{
    // A four-byte start code 00 00 00 01 matches here at its last three bytes, and its leading
    // zero ends the previous unit.
    for (size_t at = from; at + 3 <= size; ++at) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1)
            return at;
    }
    return size;
}

// 90 kHz ticks of `units` ticks of a `scale` Hz clock; 0 without timing.
uint32_t ticks(uint32_t units, uint32_t scale)
{
    // The 64-bit product avoids overflow. Example: 1001 units of a 60000 Hz clock give 90090000 /
    // 60000 = 1501 (1501.5, truncated).
    return units && scale ? static_cast<uint32_t>(uint64_t(90000) * units / scale) : 0;
}

// "Dec: Chroma Format" codes: 1 monochrome, 2 4:2:0, 3 4:2:2; 4:4:4 is
// nothing the decoders take (0).
unsigned chromaOf(uint32_t chromaFormatIdc)
{
    // Example: chroma_format_idc 0 (monochrome) gives 1, 1 (4:2:0) gives 2, 2 (4:2:2) gives 3, and
    // 3 gives 0.
    return chromaFormatIdc < 3 ? chromaFormatIdc + 1 : 0;
}

// SubWidthC is 2 for 4:2:0 and 4:2:2, and SubHeightC is 2 only for 4:2:0. Both are 1 otherwise.
uint32_t subWidth(uint32_t chromaFormatIdc) { return chromaFormatIdc == 1 || chromaFormatIdc == 2 ? 2 : 1; }
uint32_t subHeight(uint32_t chromaFormatIdc) { return chromaFormatIdc == 1 ? 2 : 1; }

}  // namespace

void BitstreamModel::reset()
{
    m_bitstream = false;
    m_formatKnown = false;
    m_format = SimStreamFormat{};
    m_vpsDuration = 0;
}

BitstreamModel::Fed BitstreamModel::feed(const uint8_t* data, size_t size)
{
    Fed fed;
    // Bytes before the first start code belong to no unit and are skipped.
    size_t at = nextStartCode(data, 0, size);
    while (at < size) {
        // This is set even when the start code ends the buffer with no header after it.
        m_bitstream = true;
        const size_t header = at + 3;
        const size_t next = nextStartCode(data, header, size);
        if (header >= size)
            break;
        // H.264 nal_unit_type is the low 5 bits of the first byte; HEVC's is bits 1 to 6.
        const unsigned type = m_h264 ? data[header] & 0x1F : (data[header] >> 1) & 0x3F;
        const size_t payload = header + (m_h264 ? 1 : 2);
        if ((m_h264 && type == kH264Sps) || (!m_h264 && (type == kHevcSps || type == kHevcVps))) {
            // A parameter set with no bytes after its header is ignored.
            if (payload < next) {
                const bool known = m_formatKnown;
                const SimStreamFormat before = m_format;
                parameterSet(type, data, next, payload);
                // Only a first format or a change in any reported field counts; an identical
                // repeated SPS does not.
                if (m_formatKnown && (!known || before.width != m_format.width ||
                                      before.height != m_format.height ||
                                      before.interlaced != m_format.interlaced ||
                                      before.chroma != m_format.chroma ||
                                      before.frameDuration != m_format.frameDuration))
                    fed.formatSeen = true;
            }
        } else if (m_formatKnown && firstSliceOfPicture(type, data, payload, next)) {
            // Slices before the first usable SPS are not counted.
            ++fed.pictures;
        }
        // next equals size when no further start code exists, which ends the loop.
        at = next;
    }
    return fed;
}

bool BitstreamModel::firstSliceOfPicture(unsigned type, const uint8_t* data, size_t at,
                                         size_t size) const
{
    if (at >= size)
        return false;
    // H.264: first_mb_in_slice 0 is the one-bit code "1"; HEVC:
    // first_slice_segment_in_pic_flag. Both lead the slice header.
    const bool slice = m_h264 ? type == 1 || type == 5 : type <= 21 && !(type >= 10 && type <= 15);
    return slice && (data[at] & 0x80) != 0;
}

void BitstreamModel::parameterSet(unsigned type, const uint8_t* data, size_t end, size_t first)
{
    RbspReader reader;
    // The reader covers the unit from just after its NAL header up to the next start code.
    reader.InitReader(data, static_cast<uint32_t>(end), static_cast<uint32_t>(first));
    if (m_h264) {
        auto sps = std::make_unique<CH264SpsInfo>();
        if (!ParseH264Sps(reader, sps.get()) || !sps->valid)
            return;
        // With separate colour planes, each plane is cropped like monochrome, in units of 1.
        const uint32_t idc = sps->separate_colour_plane_flag ? 0 : sps->chroma_format_idc;
        // When frame_mbs_only_flag is 0, the map units are field units, so the height doubles.
        const uint32_t fieldFactor = 2 - sps->frame_mbs_only_flag;
        const uint32_t cropX = idc == 0 ? 1 : subWidth(idc);
        const uint32_t cropY = (idc == 0 ? 1 : subHeight(idc)) * fieldFactor;
        uint32_t width = sps->PicWidthInMbs * 16;
        // Example: 120 by 68 macroblocks give 1920x1088, and a 4:2:0 progressive bottom crop of 4
        // removes 2 * 4 = 8 lines, giving 1080. For 1080i, 34 map units give 1088, and a bottom
        // crop of 2 removes 4 * 2 = 8 lines.
        uint32_t height = fieldFactor * sps->PicHeightInMapUnits * 16;
        if (sps->frame_cropping_flag) {
            width -= cropX * (sps->frame_crop_left_offset + sps->frame_crop_right_offset);
            height -= cropY * (sps->frame_crop_top_offset + sps->frame_crop_bottom_offset);
        }
        // A field-coded stream is reported by its fields: their height and
        // rate. A tick is half a frame.
        m_format.interlaced = !sps->frame_mbs_only_flag;
        m_format.width = width;
        // The 1080i example is reported as 540-line fields.
        m_format.height = m_format.interlaced ? height / 2 : height;
        const uint32_t field = sps->timing_info_present_flag
                                   ? ticks(sps->num_units_in_tick, sps->time_scale)
                                   : 0;
        // Example: 1001/60000 gives 1501 ticks, so progressive reports 3003 (29.97 frames per
        // second), and interlaced reports 1501 per field.
        m_format.frameDuration = m_format.interlaced ? field : 2 * field;
        // This uses the coded chroma_format_idc, not the cropping idc above.
        m_format.chroma = chromaOf(sps->chroma_format_idc);
        m_formatKnown = true;
        return;
    }
    if (type == kHevcVps) {
        auto vps = std::make_unique<CHevcVpsInfo>();
        // A VPS without timing keeps the previous VPS duration.
        if (ParseHevcVps(reader, vps.get()) && vps->valid && vps->vps_timing_info_present_flag)
            m_vpsDuration = ticks(vps->vps_num_units_in_tick, vps->vps_time_scale);
        return;
    }
    auto sps = std::make_unique<CHevcSpsInfo>();
    if (!ParseHevcSps(reader, sps.get()) || !sps->valid)
        return;
    const uint32_t idc = sps->chroma_format_idc;
    uint32_t width = sps->pic_width_in_luma_samples;
    uint32_t height = sps->pic_height_in_luma_samples;
    if (sps->conformance_window_flag) {
        // HEVC conformance window offsets are in chroma units; 1088 lines in 4:2:0 with a bottom
        // offset of 4 give 1080.
        width -= subWidth(idc) * (sps->conf_win_left_offset + sps->conf_win_right_offset);
        height -= subHeight(idc) * (sps->conf_win_top_offset + sps->conf_win_bottom_offset);
    }
    // Field sequences code each field as a picture of its own.
    m_format.interlaced = sps->vui_parameters_present_flag && sps->field_seq_flag;
    m_format.width = width;
    m_format.height = height;
    // The fallback is whichever VPS duration was last seen before this SPS, or 0 if there was
    // none.
    m_format.frameDuration = sps->vui_timing_info_present_flag
                                 ? ticks(sps->vui_num_units_in_tick, sps->vui_time_scale)
                                 : m_vpsDuration;
    m_format.chroma = chromaOf(idc);
    m_formatKnown = true;
}

}  // namespace simboard
