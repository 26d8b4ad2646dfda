/*
 * Splits an access unit into NAL units and updates the stream state and the caller's format block
 * from parameter sets. It collects the SEI items of each run of same-type SEI units and hands them
 * to the sink. Units are handled in stream order, so a parameter set updates size, timing and
 * widescreen before the SEI units behind it are passed on. The parameter set handlers share
 * KeepTiming for the rate and PutFormatWords for the block. ReadSeiMessages walks the messages of
 * one unit with an RbspReader and dispatches on the payload type.
 */
#include "SeiAncConverter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kH264Sps = 7;
constexpr uint32_t kH264Sei = 6;
constexpr uint32_t kHevcVps = 32;
constexpr uint32_t kHevcSps = 33;
constexpr uint32_t kHevcPrefixSei = 39;
constexpr uint32_t kHevcSuffixSei = 40;

constexpr uint32_t kSeiPicTiming = 1;
constexpr uint32_t kSeiRegisteredUserData = 4;
constexpr uint32_t kSeiUnregisteredUserData = 5;
constexpr uint32_t kSeiTimeCode = 136;

constexpr uint32_t kMaxLine = 999;
constexpr uint32_t kWidescreenAspect = 150;  // display aspect ratio x 100

uint32_t NalType(SeiCodec codec, uint8_t header)
{
    // H.264 keeps the type in the low 5 bits and HEVC in bits 1 to 6: 0x67 gives 7 and 0x40 gives
    // 32.
    return codec == SeiCodec::H264 ? header & 0x1Fu : (header >> 1) & 0x3Fu;
}

void InitOverUnit(RbspReader& reader, const NalUnitEntry& unit, uint32_t headerLength)
{
    // Reading starts behind the start code and the NAL header.
    reader.InitReader(unit.start, unit.length, unit.startCodeLength + headerLength);
}

uint32_t ReadFfCoded(RbspReader& reader)
{
    uint32_t value = 0;
    uint32_t byte;
    // Each 0xFF adds 255 and the first other byte ends the value: FF FF 05 gives 515. Exhaustion
    // also ends the loop.
    while ((byte = reader.ReadBits(8)) == 0xFF && !reader.IsExhausted())
        value += 0xFF;
    return value + byte;
}

void AlignToByte(RbspReader& reader)
{
    // Skipping what a parser left of the last byte keeps the next message header on a byte
    // boundary.
    const uint64_t used = reader.BitsRead() % 8;
    if (used)
        reader.SkipBits(8 - used);
}

bool HasItems(const AncItems& items)
{
    return items.cc.cc_count > 0 || items.afd != 0 || items.timeStamp.present ||
           items.clock.count > 0;
}

uint32_t CeilDiv(uint64_t numerator, uint64_t denominator)
{
    // Rounds up, summing in 64 bits: 60000 over 2002 gives 30.
    return uint32_t((numerator + denominator - 1) / denominator);
}

void PutFormatWords(uint8_t* block, uint32_t length, const uint32_t* width, const uint32_t* height,
                    uint32_t fieldCoded, uint32_t timeScale, uint32_t frameDuration)
{
    // A block too short for the words is somebody else's layout: left alone.
    if (!block || length < kVideoFormatWords * sizeof(uint32_t))
        return;
    // Each word is copied in native byte order at its word index; a null width or height leaves
    // that word as it was.
    auto put = [block](uint32_t word, uint32_t value) {
        std::memcpy(block + word * sizeof value, &value, sizeof value);
    };
    if (width)
        put(kFormatWidth, *width);
    if (height)
        put(kFormatHeight, *height);
    put(kFormatFieldCoded, fieldCoded);
    put(kFormatTimeScale, timeScale);
    put(kFormatFrameDuration, frameDuration);
}

AncOutput OutputSetting(long long line, long long type)
{
    AncOutput out;
    // Lines are clamped to 0 to 999.
    out.line = uint32_t(std::clamp<long long>(line, 0, kMaxLine));
    if (type < 0)
        out.spaceType = 0;
    else if (type >= kAncSpaceOff)
        out.spaceType = kAncSpaceOff;
    else if (line < 1)
        out.spaceType = kAncReservedSpace;
    else
        out.spaceType = uint32_t(type);
    if (out.spaceType == kAncReservedSpace)
        out.line = 0;
    return out;
}

}  // namespace

uint32_t ScanNalUnits(const uint8_t* data, uint32_t size, NalUnitEntry (&table)[kMaxNalUnits])
{
    uint32_t count = 0;
    uint32_t i = 0;
    // A candidate needs two zero bytes and at least one byte behind them. The scan stops when the
    // table is full, and the last entry then runs to the end of the data.
    while (i + 2 < size && count < kMaxNalUnits) {
        if (data[i] != 0 || data[i + 1] != 0) {
            ++i;
            continue;
        }
        uint32_t j = i + 2;
        while (j < size && data[j] == 0)
            ++j;
        if (j + 1 < size && data[j] == 1) {
            const uint32_t zeros = j - i;
            // Three or more zeros make a 4-byte start code; zeros beyond the fourth stay with the
            // previous unit.
            const uint32_t startCodeLength = zeros >= 3 ? 4 : 3;
            // A header byte with its top bit set is not taken as a unit start.
            if (data[j + 1] < 0x80) {
                // The previous unit ends where this unit's start code begins.
                if (count > 0)
                    table[count - 1].length =
                        uint32_t(data + j + 1 - startCodeLength - table[count - 1].start);
                table[count++] = {data + j + 1 - startCodeLength, 0, startCodeLength, data[j + 1]};
            }
            i = j + 1;
        } else {
            // With no 1 behind the zeros, the scan resumes at the first nonzero byte.
            i = j;
        }
    }
    if (count > 0)
        table[count - 1].length = uint32_t(data + size - table[count - 1].start);
    return count;
}

SeiAncSettings MakeSeiAncSettings(const SeiAncParameters& p)
{
    SeiAncSettings s;
    s.captions = OutputSetting(p.ccLine, p.ccType);
    s.afd = OutputSetting(p.afdLine, p.afdType);
    s.vitc = OutputSetting(p.vitc1Line, p.vitcType);
    // The second VITC line is only clamped; its space type follows the first line's.
    s.vitc2Line = uint32_t(std::clamp<long long>(p.vitc2Line, 0, kMaxLine));
    // The reserved space has no line of its own, for either field.
    if (s.vitc.spaceType == kAncReservedSpace)
        s.vitc2Line = 0;
    s.timeStamp = OutputSetting(p.timeStampLine, p.timeStampType);
    return s;
}

// The scratch set is allocated once and reused by each HEVC SPS.
SeiAncConverter::SeiAncConverter() : m_hevcSpsScratch(std::make_unique<CHevcSpsInfo>()) {}

SeiAncConverter::~SeiAncConverter() = default;

void SeiAncConverter::Reset(uint16_t captionSequence)
{
    // All kept state is dropped; only the caption sequence is set, from the caller's value.
    m_state = SeiStreamState{};
    m_state.ccSequence = captionSequence;
}

uint32_t SeiAncConverter::Process(SeiCodec codec, const uint8_t* data, uint32_t size,
                                  uint8_t* formatBlock, uint32_t formatLength, bool readSei,
                                  AncItemsSink& sink)
{
    NalUnitEntry units[kMaxNalUnits];
    const uint32_t count = ScanNalUnits(data, size, units);
    // picStruct is not cleared between sink calls, so it carries over to later SEI runs of this
    // access unit.
    AncItems items{};
    const bool h264 = codec == SeiCodec::H264;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t type = NalType(codec, units[k].header);
        // Parameter sets are taken whether or not readSei is set.
        if (h264 && type == kH264Sps) {
            H264Sps(units[k], formatBlock, formatLength);
            continue;
        }
        if (!h264 && type == kHevcVps) {
            HevcVps(units[k], formatBlock, formatLength);
            continue;
        }
        if (!h264 && type == kHevcSps) {
            HevcSps(units[k], formatBlock, formatLength);
            continue;
        }
        const bool sei = h264 ? type == kH264Sei : type == kHevcPrefixSei || type == kHevcSuffixSei;
        if (!sei || !readSei)
            continue;
        // NAL headers are 1 byte long for H.264 and 2 for HEVC.
        ReadSeiMessages(codec, units[k], h264 ? 1 : 2, items);
        // Back-to-back SEI units describe the same picture.
        if (k + 1 < count && NalType(codec, units[k + 1].header) == type)
            continue;
        // A run that found nothing is not handed on.
        if (!HasItems(items))
            continue;
        // A refusing sink ends the call with 1; the units behind it are not read.
        if (!sink.Write(items))
            return 1;
        // Only the presence markers are cleared; the next run overwrites the data behind them.
        items.cc.cc_count = 0;
        items.afd = 0;
        items.timeStamp.present = 0;
        items.clock.count = 0;
    }
    return 0;
}

void SeiAncConverter::ReadSeiMessages(SeiCodec codec, const NalUnitEntry& unit,
                                      uint32_t headerLength, AncItems& items)
{
    RbspReader reader;
    InitOverUnit(reader, unit, headerLength);
    const bool h264 = codec == SeiCodec::H264;
    // The loop ends at the stop bit: some muxers leave bytes behind it.
    while (!reader.IsExhausted() && !reader.AtTrailingBits()) {
        const uint32_t payloadType = ReadFfCoded(reader);
        const uint32_t payloadSize = ReadFfCoded(reader);
        // A message header cut off by the unit's end stops the loop.
        if (reader.IsExhausted())
            break;
        switch (payloadType) {
        case kSeiRegisteredUserData:
            ParseSeiRegisteredUserData(reader, payloadSize, &items.cc, &items.afd);
            break;
        case kSeiPicTiming:
            if (h264) {
                ParseSeiPicTiming(reader, &m_state.h264Sps, payloadSize, &items.clock,
                                  &items.picStruct);
            } else if (payloadSize > 0) {
                const uint32_t picStruct = reader.ReadBits(4);
                reader.SkipBits(3);
                reader.SkipBytes(payloadSize - 1);
                if (!reader.IsExhausted())
                    items.picStruct = picStruct;
            }
            break;
        case kSeiTimeCode:
            // H.264 time code messages are skipped; HEVC's go to the clock time stamps.
            if (h264)
                reader.SkipBytes(payloadSize);
            else
                ParseSeiTimeCode(reader, &items.clock);
            break;
        case kSeiUnregisteredUserData:
            ParseSeiPrecisionTimeStamp(reader, payloadSize, codec, &items.timeStamp);
            break;
        default:
            reader.SkipBytes(payloadSize);
            break;
        }
        AlignToByte(reader);
    }
}

void SeiAncConverter::KeepTiming(uint32_t timeScale, uint32_t numUnitsInTick, uint32_t fieldFactor)
{
    m_state.timeScale = timeScale;
    m_state.numUnitsInTick = numUnitsInTick;
    // A zero tick keeps the earlier rate but still stores the raw values.
    if (numUnitsInTick == 0)
        return;
    // fieldFactor turns field ticks into frames: 60000 over 1001 ticks with factor 2 gives 30,
    // fractional because 60000 is not a multiple of 1001. 50 over 1 with factor 2 gives 25, whole.
    m_state.frameRate = CeilDiv(timeScale, uint64_t(numUnitsInTick) * fieldFactor);
    m_state.fractionalRate = timeScale % numUnitsInTick != 0;
}

void SeiAncConverter::H264Sps(const NalUnitEntry& unit, uint8_t* formatBlock,
                              uint32_t formatLength)
{
    RbspReader reader;
    InitOverUnit(reader, unit, 1);
    CH264SpsInfo& sps = m_state.h264Sps;
    if (!ParseH264Sps(reader, &sps))
        return;
    // The crop unit across is 1 for monochrome and 4:4:4, else 2. The unit down is 2 for 4:2:0 and
    // 1 otherwise, doubled when frame_mbs_only_flag is 0.
    const uint32_t cropUnitX = sps.chroma_format_idc == 0 || sps.chroma_format_idc == 3 ? 1 : 2;
    const uint32_t cropUnitY =
        (sps.chroma_format_idc == 1 ? 2 : 1) * (2 - sps.frame_mbs_only_flag);
    m_state.width = 16 * sps.PicWidthInMbs -
                    cropUnitX * (sps.frame_crop_left_offset + sps.frame_crop_right_offset);
    // For 1080p, 68 map units give 1088, and a bottom crop of 4 with unit 2 trims it to 1080.
    m_state.height = (2 - sps.frame_mbs_only_flag) * 16 * sps.PicHeightInMapUnits -
                     cropUnitY * (sps.frame_crop_top_offset + sps.frame_crop_bottom_offset);
    // Widescreen resets to 1 with each SPS; only aspect information present beside timing
    // information can clear it.
    m_state.widescreen = 1;
    if (sps.timing_info_present_flag) {
        KeepTiming(sps.time_scale, sps.num_units_in_tick, 2);
        if (sps.aspect_ratio_info_present_flag)
            m_state.widescreen =
                GetDisplayAspectRatio(m_state.width, m_state.height, sps.aspect_ratio_idc,
                                      sps.sar_width, sps.sar_height) > kWidescreenAspect;
    }
    m_state.parameterSetSeen = 1;
    // The block is marked field coded when frame_mbs_only_flag is 0, and the frame duration is two
    // ticks.
    PutFormatWords(formatBlock, formatLength, &m_state.width, &m_state.height,
                   sps.frame_mbs_only_flag == 0, m_state.timeScale, 2 * m_state.numUnitsInTick);
}

void SeiAncConverter::HevcVps(const NalUnitEntry& unit, uint8_t* formatBlock,
                              uint32_t formatLength)
{
    RbspReader reader;
    InitOverUnit(reader, unit, 2);
    CHevcVpsInfo& vps = m_state.hevcVps;
    // A VPS without timing leaves the state and the block untouched and does not set
    // parameterSetSeen.
    if (!ParseHevcVps(reader, &vps) || !vps.vps_timing_info_present_flag)
        return;
    // Without the frame-only constraint the pictures are taken as fields, so f is 2.
    const uint32_t f = vps.profile.general_frame_only_constraint_flag == 0 ? 2 : 1;
    KeepTiming(vps.vps_time_scale, vps.vps_num_units_in_tick, f);
    // A VPS gives no size, so width and height in the block stay as they were.
    PutFormatWords(formatBlock, formatLength, nullptr, nullptr, f == 2, m_state.timeScale,
                   m_state.numUnitsInTick * f);
}

void SeiAncConverter::HevcSps(const NalUnitEntry& unit, uint8_t* formatBlock,
                              uint32_t formatLength)
{
    RbspReader reader;
    InitOverUnit(reader, unit, 2);
    // The scratch starts as the kept set, so a set the parser refuses (and
    // leaves untouched) keeps the previous one in force.
    CHevcSpsInfo& scratch = *m_hevcSpsScratch;
    scratch = m_state.hevcSps;
    ParseHevcSps(reader, &scratch);
    // An exhausted reader discards the scratch and keeps the previous set.
    if (reader.IsExhausted())
        return;
    m_state.hevcSps = scratch;
    const CHevcSpsInfo& sps = m_state.hevcSps;
    const uint32_t fieldCoded =
        sps.profile.general_frame_only_constraint_flag == 0 && sps.field_seq_flag == 1;
    const uint32_t f = 1 + fieldCoded;
    const uint32_t subWidthC = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
    const uint32_t subHeightC = sps.chroma_format_idc == 1 ? 2 : 1;
    m_state.width = sps.pic_width_in_luma_samples -
                    subWidthC * (sps.conf_win_left_offset + sps.conf_win_right_offset);
    // Field sequences code each field as a picture, so the height is doubled to the frame's
    // height.
    m_state.height = f * (sps.pic_height_in_luma_samples -
                          subHeightC * (sps.conf_win_top_offset + sps.conf_win_bottom_offset));
    m_state.widescreen = 1;
    if (sps.vui_timing_info_present_flag) {
        KeepTiming(sps.vui_time_scale, sps.vui_num_units_in_tick, f);
        if (sps.aspect_ratio_info_present_flag)
            m_state.widescreen =
                GetDisplayAspectRatio(m_state.width, m_state.height, sps.aspect_ratio_idc,
                                      sps.sar_width, sps.sar_height) > kWidescreenAspect;
    }
    // Marks the stream as having a parameter set, which the caption, AFD and VITC outputs wait
    // for.
    m_state.parameterSetSeen = 1;
    PutFormatWords(formatBlock, formatLength, &m_state.width, &m_state.height, fieldCoded,
                   m_state.timeScale, m_state.numUnitsInTick * f);
}
