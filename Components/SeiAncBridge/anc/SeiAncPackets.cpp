/*
 * Turns the SEI items of one access unit into ANC packets and writes them through one writer as a
 * single RDD 11 structure. WriteSeiAncStructure reserves the 5-byte header and adds one space per
 * enabled item through WriteSpace, each with one packet and no ancillary data flag. It then stores
 * the space and byte counts straight into the header bytes. Captions first go through BuildCdp,
 * with the rate code from CdpFrameRateCode and the sequence kept in the stream state. The VITC
 * words come from SelectVitc, which reads the first clock time stamp, pic_struct and the kept
 * rate.
 */
#include "SeiAncPackets.h"

#include <algorithm>
#include <iterator>

#include "Rdd11Writer.h"

namespace {

constexpr uint32_t kCaptionDid = 0x61;
constexpr uint32_t kCaptionSdid = 0x01;
constexpr uint32_t kAfdDid = 0x41;
constexpr uint32_t kAfdSdid = 0x05;
constexpr uint32_t kTimeStampDid = 0x44;
constexpr uint32_t kTimeStampSdid = 0x04;
constexpr uint32_t kVitcDid = 0x60;
constexpr uint32_t kVitcSdid = 0x60;

// cdp_identifier, flags (ccdata_present, caption_service_active, reserved
// bit 0), ccdata_id, cc_count marker, cdp_footer_id.
constexpr uint8_t kCdpIdentifier[2] = {0x96, 0x69};
constexpr uint8_t kCdpFlags = 0x43;
constexpr uint8_t kCdpCcDataId = 0x72;
constexpr uint8_t kCdpCcCountMarker = 0xE0;
constexpr uint8_t kCdpFooterId = 0x74;
constexpr uint8_t kCcMarkerBits = 0xF8;

// cdp_frame_rate codes for the whole and for the fractional form of a kept frame rate.
struct CdpRate
{
    uint32_t frameRate;
    uint8_t whole;
    uint8_t fractional;
};
// A kept rate of 30 gives 5, or 4 when fractional.
constexpr CdpRate kCdpRates[] = {{24, 2, 1}, {25, 3, 3}, {30, 5, 4}, {50, 6, 6}, {60, 8, 7}};

// For other rates: the first row whose count the caption count reaches.
struct CdpRateByCount
{
    uint32_t minCount;
    uint8_t code;
};
// Rows are scanned in order: a count of 20 misses 25 and 21 and takes 4 from the 13 row; a count
// of 0 reaches the last row and gets 7.
constexpr CdpRateByCount kCdpRatesByCount[] = {{25, 1}, {21, 3}, {13, 4}, {11, 6}, {0, 7}};

// Precision time stamp: 1, 0, 1, the key, 9, status byte, 8 time bytes.
constexpr uint8_t kTimeStampKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                       0x0E, 0x01, 0x01, 0x03, 0x11, 0x00, 0x00, 0x00};
// 3 leading bytes, the 16-byte key, 9, the status byte and 8 time bytes make 29.
constexpr uint32_t kTimeStampUserWords = 29;

// Only the first AFD user word is set; the rest stay 0.
constexpr uint32_t kAfdUserWords = 8;

enum class VitcPicture
{
    None,
    Frame,
    TopField,
    BottomField,
};
// By pic_struct; 9 to 12 are fields paired with another picture, known to
// HEVC only.
constexpr VitcPicture kVitcPictures[] = {
    VitcPicture::Frame,      VitcPicture::TopField,    VitcPicture::BottomField,
    VitcPicture::None,       VitcPicture::None,        VitcPicture::None,
    VitcPicture::None,       VitcPicture::None,        VitcPicture::None,
    VitcPicture::TopField,   VitcPicture::BottomField, VitcPicture::TopField,
    VitcPicture::BottomField};
constexpr uint32_t kFirstHevcOnlyPicStruct = 9;

VitcPicture PictureOf(uint32_t picStruct, SeiCodec codec)
{
    // A pic_struct beyond the table gives None, and so do the table's entries 3 to 8.
    if (picStruct >= std::size(kVitcPictures))
        return VitcPicture::None;
    if (picStruct >= kFirstHevcOnlyPicStruct && codec != SeiCodec::Hevc)
        return VitcPicture::None;
    return kVitcPictures[picStruct];
}

// HEVC pictures that are fields, so that the kept rate counts frames of two.
bool HevcFieldCoded(const SeiStreamState& state)
{
    // A valid SPS decides; without one, a valid VPS that lacks the frame-only constraint counts as
    // field coded.
    if (state.hevcSps.valid)
        return !state.hevcSps.profile.general_frame_only_constraint_flag &&
               state.hevcSps.field_seq_flag;
    return state.hevcVps.valid && !state.hevcVps.profile.general_frame_only_constraint_flag;
}

// One space holding one packet without the ancillary data flag.
void WriteSpace(CBitBuffer& writer, uint32_t line, uint32_t spaceType, uint32_t did,
                uint32_t sdid, const uint8_t* userData, uint32_t count)
{
    WriteAncSpaceHeader(writer, line, spaceType, 1);
    AncPacketWriter packet(writer);
    packet.Word(did);
    packet.Word(sdid);
    // The data count passes through MakeAncWord, so only its low 8 bits are kept.
    packet.Word(count);
    for (uint32_t i = 0; i < count; ++i)
        packet.Word(userData[i]);
    packet.Finish();
}

// The CDP is complete before its packet starts, so its length goes in as the
// data count at once, and the checksum covers the real count.
void WriteCaptionSpace(CBitBuffer& writer, const AncOutput& output, const CCcDataInfo& cc,
                       SeiStreamState& state)
{
    // Sized for the largest CDP that BuildCdp can make, since it caps the triples at kMaxCcCount.
    uint8_t cdp[kMaxCdpBytes];
    const uint32_t code = CdpFrameRateCode(state.frameRate, state.fractionalRate, cc.cc_count);
    const uint32_t length = BuildCdp(cc, code, state.ccSequence, cdp);
    WriteSpace(writer, output.line, output.spaceType, kCaptionDid, kCaptionSdid, cdp, length);
    // The sequence advances even when the writer has gone full, and it wraps at 16 bits.
    ++state.ccSequence;
}

void WriteAfdSpace(CBitBuffer& writer, const AncOutput& output, uint8_t afd,
                   uint32_t widescreen)
{
    uint8_t data[kAfdUserWords] = {};
    // AFD code in bits 6-3, aspect ratio in bit 2, no bar data.
    data[0] = uint8_t(((afd << 3) & 0x78) | (widescreen ? 0x04 : 0x00));
    WriteSpace(writer, output.line, output.spaceType, kAfdDid, kAfdSdid, data, kAfdUserWords);
}

void WriteTimeStampSpace(CBitBuffer& writer, const AncOutput& output,
                         const CPrecisionTimeStamp& stamp)
{
    uint8_t data[kTimeStampUserWords] = {1, 0, 1};
    std::copy(std::begin(kTimeStampKey), std::end(kTimeStampKey), data + 3);
    // Bytes 3 to 18 hold the key, byte 19 the value 9, byte 20 the status and bytes 21 to 28 the
    // time.
    data[19] = 9;
    data[20] = stamp.status;
    std::copy(std::begin(stamp.time), std::end(stamp.time), data + 21);
    WriteSpace(writer, output.line, output.spaceType, kTimeStampDid, kTimeStampSdid, data,
               kTimeStampUserWords);
}

}  // namespace

uint32_t CdpFrameRateCode(uint32_t frameRate, uint32_t fractionalRate, uint32_t ccCount)
{
    // A rate with a row of its own wins over the caption count.
    for (const CdpRate& rate : kCdpRates)
        if (rate.frameRate == frameRate)
            return fractionalRate ? rate.fractional : rate.whole;
    for (const CdpRateByCount& row : kCdpRatesByCount)
        if (ccCount >= row.minCount)
            return row.code;
    return 0;  // not reached: the last row takes every count
}

uint32_t BuildCdp(const CCcDataInfo& cc, uint32_t frameRateCode, uint16_t sequence,
                  uint8_t (&cdp)[kMaxCdpBytes])
{
    const uint32_t n = std::min<uint32_t>(cc.cc_count, kMaxCcCount);
    // 9 header bytes, 3 per triple, 3 footer bytes and the checksum make the length: 2 triples
    // give 19.
    const uint32_t length = 3 * n + 13;
    uint32_t i = 0;
    cdp[i++] = kCdpIdentifier[0];
    cdp[i++] = kCdpIdentifier[1];
    // The length byte keeps only the low 8 bits.
    cdp[i++] = uint8_t(length);
    // The rate code goes in the high nibble, with the low nibble set to all 1s.
    cdp[i++] = uint8_t((frameRateCode << 4) | 0x0F);
    cdp[i++] = kCdpFlags;
    cdp[i++] = uint8_t(sequence >> 8);
    cdp[i++] = uint8_t(sequence);
    cdp[i++] = kCdpCcDataId;
    cdp[i++] = uint8_t(kCdpCcCountMarker + n);
    for (uint32_t t = 0; t < n; ++t) {
        // The marker bits are forced on in each triple's first byte, whatever came in.
        cdp[i++] = uint8_t(cc.cc_data[t][0] | kCcMarkerBits);
        cdp[i++] = cc.cc_data[t][1];
        cdp[i++] = cc.cc_data[t][2];
    }
    cdp[i++] = kCdpFooterId;
    cdp[i++] = uint8_t(sequence >> 8);
    cdp[i++] = uint8_t(sequence);
    uint8_t sum = 0;
    for (uint32_t k = 0; k < i; ++k)
        sum = uint8_t(sum + cdp[k]);
    // The checksum makes all bytes sum to 0 modulo 256: a running sum of 0x37 gives 0xC9.
    cdp[i++] = uint8_t(-sum);
    return i;
}

bool SelectVitc(const AncItems& items, SeiCodec codec, const SeiStreamState& state,
                const SeiAncSettings& settings, VitcTimeCode* out)
{
    // Only the first clock time stamp is used; it needs the full flag or all three of the seconds,
    // minutes and hours flags.
    const CClockTimestamp& ts = items.clock.timestamps[0];
    if (!ts.full_timestamp_flag && !(ts.seconds_flag && ts.minutes_flag && ts.hours_flag))
        return false;
    uint32_t rate = state.frameRate;
    // For HEVC the kept rate is doubled for field-coded streams and halved for field-based time
    // stamps: 30 becomes 60, then 30 again when both apply.
    if (codec == SeiCodec::Hevc) {
        if (HevcFieldCoded(state))
            rate *= 2;
        if (ts.nuit_field_based_flag)
            rate /= 2;
    }

    // Above 30 pictures per second the frame count is halved and, for frames, its low bit becomes
    // the field bit: rate 50 with n_frames 37 gives frames 18 and field bit 1.
    const bool fieldRate = rate > 30;
    uint32_t fieldBit = 0;
    switch (PictureOf(items.picStruct, codec)) {
    case VitcPicture::None:
        return false;
    case VitcPicture::Frame:
        out->line = settings.vitc.line;
        fieldBit = fieldRate ? ts.n_frames & 1 : 0;
        break;
    case VitcPicture::TopField:
        out->line = settings.vitc.line;
        break;
    // A bottom field goes on the second VITC line and always sets the field bit.
    case VitcPicture::BottomField:
        out->line = settings.vitc2Line;
        fieldBit = 1;
        break;
    }

    // Payload type 1 without the field bit, 2 with it.
    const uint32_t payloadType = fieldBit + 1;
    // The line select byte comes from the first VITC line, for bottom fields as well.
    const uint32_t lineSelect = settings.vitc.line & 0xFF;
    const uint32_t frames = fieldRate ? ts.n_frames >> 1 : ts.n_frames;
    // Drop frame needs a counting_type above 1 and a fractional rate.
    const uint32_t dropFrame = ts.counting_type > 1 && state.fractionalRate ? 1 : 0;
    // At 25 and 50 the field bit is left out of the seconds tens digit.
    const uint32_t secondsFieldBit = (rate == 25 || rate == 50) ? 0 : fieldBit;
    // The tens digits carry flags above their value bits: the frames tens keep 2 bits with drop
    // frame as bit 2, and the seconds tens keep 3 bits with the field bit as bit 3.
    const uint32_t digits[8] = {
        frames % 10,
        ((frames / 10) & 3) + 4 * dropFrame,
        ts.seconds_value % 10u,
        ((ts.seconds_value / 10u) & 7) + 8 * secondsFieldBit,
        ts.minutes_value % 10u,
        ts.minutes_value / 10u,
        ts.hours_value % 10u,
        ts.hours_value / 10u,
    };
    // Digits in the odd words; the payload type and the line select byte
    // spread over bit 3, lowest bit first.
    const uint32_t flagBits = payloadType | (lineSelect << 8);
    // Words 0, 2 and so on up to 14 take digits 0 to 7 in their high nibble. Bit 3 of word w is
    // bit w of flagBits, so words 0 and 1 carry the payload type and words 8 to 15 the line select
    // byte. Payload type 2 sets bit 3 of word 1 only.
    for (uint32_t w = 0; w < kVitcWords; ++w) {
        const uint32_t digit = w % 2 == 0 ? digits[w / 2] : 0;
        out->words[w] = uint8_t(((digit & 0xF) << 4) | (((flagBits >> w) & 1) << 3));
    }
    return true;
}

uint32_t WriteSeiAncStructure(CBitBuffer& writer, const SeiAncSettings& settings,
                              const AncItems& items, SeiCodec codec, SeiStreamState& state)
{
    // The start is kept so that the header can be patched in place; the writer must stand on a
    // byte boundary here.
    const uint32_t start = *writer.position;
    writer.WriteBits(kAncStructureMarker, 8);
    // The space count and the byte count start as 32 zero bits.
    writer.WriteBits(0, 32);

    // Captions, AFD and VITC wait for a parameter set; the time stamp does not.
    const bool seen = state.parameterSetSeen != 0;
    uint32_t spaces = 0;
    if (settings.captions.spaceType != kAncSpaceOff && items.cc.cc_count > 0 && seen) {
        WriteCaptionSpace(writer, settings.captions, items.cc, state);
        ++spaces;
    }
    if (settings.afd.spaceType != kAncSpaceOff && items.afd != 0 && seen) {
        WriteAfdSpace(writer, settings.afd, items.afd, state.widescreen);
        ++spaces;
    }
    if (settings.timeStamp.spaceType != kAncSpaceOff && items.timeStamp.present) {
        WriteTimeStampSpace(writer, settings.timeStamp, items.timeStamp);
        ++spaces;
    }
    VitcTimeCode vitc;
    // SelectVitc comes last in the condition, so it only runs for an enabled output with a clock
    // time stamp after a parameter set.
    if (settings.vitc.spaceType != kAncSpaceOff && items.clock.count > 0 && seen &&
        SelectVitc(items, codec, state, settings, &vitc)) {
        WriteSpace(writer, vitc.line, settings.vitc.spaceType, kVitcDid, kVitcSdid, vitc.words,
                   kVitcWords);
        ++spaces;
    }

    // The counts go straight into the bytes, because the writer has moved past them; with a full
    // writer they stay 0.
    if (!writer.full) {
        // The byte count leaves out the 5 header bytes and is stored as 16 bits.
        const uint32_t bytes = *writer.position - start - kAncStructureHeaderBytes;
        uint8_t* header = writer.buffer + start;
        header[1] = uint8_t(spaces >> 8);
        header[2] = uint8_t(spaces);
        header[3] = uint8_t(bytes >> 8);
        header[4] = uint8_t(bytes);
    }
    return spaces;
}
