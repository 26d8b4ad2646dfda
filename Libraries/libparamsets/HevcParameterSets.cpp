/*
 * Parses HEVC video and sequence parameter sets into zeroed local records and copies a record to
 * the caller only when the reader still has data after its last element. ParseHevcSps calls
 * helpers in syntax order: profile_tier_level, picture format, sub-layer ordering, coding tools,
 * short-term reference picture sets, the long-term skip, then VUI. ParsePictureFormat passes the
 * picture order count LSB width out for SkipLongTermRefPics, and ParseCodingTools derives
 * PicSizeInCtbsY from the picture size it stored. Short-term sets fill per-index count and delta
 * arrays; a predicted set reads set idx - 1, so sets must be parsed in index order. Counts that
 * would overflow the arrays refuse the set through Refused.
 */
#include "HevcParameterSets.h"

#include <cstring>

#include "VuiCommon.h"

namespace {

// More long-term pictures than this refuse the set.
constexpr uint32_t kMaxLongTermRefPicsSps = 32;
// A predicted set reads one flag per entry of its reference set plus one, so
// the reference set and every derived list stay below the record's width.
constexpr uint32_t kMaxPredictedEntries = kHevcMaxDeltaPocs - 1;

// Only the general part is stored; the sub-layer fields are read past.
void ParseProfileTierLevel(RbspReader& r, CHevcProfileInfo& p, uint32_t maxNumSubLayersMinus1)
{
    p.general_profile_space = r.ReadBits(2);
    p.general_tier_flag = r.ReadFlag();
    p.general_profile_idc = r.ReadBits(5);
    p.general_profile_compatibility_flags = r.ReadBits(32);
    p.general_progressive_source_flag = r.ReadFlag();
    p.general_interlaced_source_flag = r.ReadFlag();
    p.general_non_packed_constraint_flag = r.ReadFlag();
    p.general_frame_only_constraint_flag = r.ReadFlag();
    const uint64_t high = r.ReadBits(32);
    // ReadBits takes at most 32 bits, so the 44 constraint bits are read as 32 and then 12 and
    // joined.
    p.general_constraint_bits = high << 12 | r.ReadBits(12);
    p.general_level_idc = r.ReadBits(8);

    // Eight entries are enough because maxNumSubLayersMinus1 comes from 3 bits and is at most 7.
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        profilePresent[i] = r.ReadFlag();
        levelPresent[i] = r.ReadFlag();
    }
    if (maxNumSubLayersMinus1 > 0)
        r.SkipBits(2 * (8 - maxNumSubLayersMinus1));  // reserved_zero_2bits
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        if (profilePresent[i])
            r.SkipBits(88);
        if (levelPresent[i])
            r.SkipBits(8);  // sub_layer_level_idc
    }
}

void SkipSubLayerOrdering(RbspReader& r, uint32_t maxSubLayersMinus1)
{
    const bool allLayers = r.ReadFlag();
    // With the flag set, every sub-layer from 0 to the maximum is read; otherwise only the last.
    // For example, a maximum of 3 with the flag clear reads one triple.
    for (uint32_t i = allLayers ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        r.ReadUe();  // max_dec_pic_buffering_minus1
        r.ReadUe();  // max_num_reorder_pics
        r.ReadUe();  // max_latency_increase_plus1
    }
}

// Number of blocks of 2^log2Size samples that cover length samples, without
// a shift or a division that a hostile size could break.
uint64_t CeilBlocks(uint32_t length, uint64_t log2Size)
{
    // A shift of 32 or more is undefined on 32-bit values; with blocks this large, any nonzero
    // length fits in one block.
    if (log2Size >= 32)
        return length != 0;
    const uint32_t mask = (uint32_t(1) << log2Size) - 1;
    // A length of 1920 with log2 6 gives 30 + 0 = 30; 1080 gives 16 + 1 = 17.
    return (length >> log2Size) + ((length & mask) != 0);
}

void SkipScalingListData(RbspReader& r)
{
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        // For size 3, matrixId steps by 3, so only matrices 0 and 3 are read.
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.ReadFlag()) {  // scaling_list_pred_mode_flag
                // A predicted list codes only the matrix delta.
                r.ReadUe();       // scaling_list_pred_matrix_id_delta
                continue;
            }
            const uint32_t coefNum = sizeId == 0 ? 16 : 64;
            // The DC coefficient exists only for the 16x16 and 32x32 sizes.
            if (sizeId > 1)
                r.ReadSe();  // scaling_list_dc_coef_minus8
            for (uint32_t i = 0; i < coefNum && !r.IsExhausted(); ++i)
                r.ReadSe();  // scaling_list_delta_coef
        }
    }
}

// Values that a hostile stream may push past the 32-bit range wrap instead
// of overflowing a signed number.
int32_t WrapAdd(int32_t a, uint32_t b)
{
    // The sum is formed in unsigned arithmetic, so it wraps modulo 2^32.
    return int32_t(uint32_t(a) + b);
}

// Derives set idx from set idx - 1; false when the set is refused.
bool ParsePredictedSet(RbspReader& r, CHevcSpsInfo& s, uint32_t idx)
{
    // The caller calls this only for idx > 0, so ref never underflows.
    const uint32_t ref = idx - 1;
    const uint32_t sign = r.ReadFlag();
    const uint32_t magnitude = r.ReadUe() + 1;
    // A sign of 1 with a coded 0 gives magnitude 1 and deltaRps -1.
    const int32_t deltaRps = int32_t(sign ? 0u - magnitude : magnitude);
    const uint32_t refCount = s.NumDeltaPocs[ref];
    // This bound lets useDelta and candidates hold refCount + 1 entries.
    if (refCount > kMaxPredictedEntries)
        return false;
    bool useDelta[kHevcMaxDeltaPocs];
    // The entry at index refCount belongs to the reference set's own picture, which gets deltaRps
    // below.
    for (uint32_t j = 0; j <= refCount; ++j) {
        const bool used = r.ReadFlag();
        // use_delta_flag is coded only when used_by_curr_pic_flag is 0; otherwise it counts as 1.
        useDelta[j] = used || r.ReadFlag();
    }

    const uint32_t refNeg = s.NumNegativePics[ref];
    const uint32_t refPos = s.NumPositivePics[ref];
    const int32_t* refS0 = s.DeltaPocS0[ref];
    const int32_t* refS1 = s.DeltaPocS1[ref];
    struct Candidate
    {
        int32_t dPoc;
        bool use;
    };
    // Candidates in the order the derivation visits them for the negative
    // list; the positive list visits the same ones in reverse.
    Candidate candidates[kMaxPredictedEntries + 1];
    uint32_t n = 0;
    // Ref S0 {-1}, S1 {2} and deltaRps -1 give the candidates {1, -1, -2}. The negative pass keeps
    // -1 and -2, and the reverse pass keeps 1.
    for (uint32_t j = refPos; j-- > 0;)
        candidates[n++] = {WrapAdd(refS1[j], uint32_t(deltaRps)), useDelta[refNeg + j]};
    candidates[n++] = {deltaRps, useDelta[refCount]};
    for (uint32_t j = 0; j < refNeg; ++j)
        candidates[n++] = {WrapAdd(refS0[j], uint32_t(deltaRps)), useDelta[j]};

    uint32_t neg = 0;
    uint32_t pos = 0;
    // The forward pass collects negatives nearest first; the reverse pass at 414 collects
    // positives the same way.
    for (uint32_t k = 0; k < n; ++k) {
        const Candidate& c = candidates[k];
        if (!c.use || c.dPoc >= 0)
            continue;
        // Refuses a 64th entry, which the next prediction could not bound.
        if (neg == kMaxPredictedEntries)
            return false;
        s.DeltaPocS0[idx][neg++] = c.dPoc;
    }
    for (uint32_t k = n; k-- > 0;) {
        const Candidate& c = candidates[k];
        if (!c.use || c.dPoc <= 0)
            continue;
        if (pos == kMaxPredictedEntries)
            return false;
        s.DeltaPocS1[idx][pos++] = c.dPoc;
    }
    // NumDeltaPocs is filled by the caller from these two counts.
    s.NumNegativePics[idx] = neg;
    s.NumPositivePics[idx] = pos;
    return true;
}

bool ParseExplicitSet(RbspReader& r, CHevcSpsInfo& s, uint32_t idx)
{
    const uint32_t neg = r.ReadUe();
    const uint32_t pos = r.ReadUe();
    // Counts beyond the array width refuse the set before any write.
    if (neg > kHevcMaxDeltaPocs || pos > kHevcMaxDeltaPocs)
        return false;
    int32_t poc = 0;
    for (uint32_t j = 0; j < neg; ++j) {
        // Each picture lies further back: coded minus1 values 0 and 1 give -1 and -3.
        poc = WrapAdd(poc, 0u - (r.ReadUe() + 1));  // delta_poc_s0_minus1
        s.DeltaPocS0[idx][j] = poc;
        r.ReadFlag();  // used_by_curr_pic_s0_flag
    }
    poc = 0;
    for (uint32_t j = 0; j < pos; ++j) {
        // Mirrors the negative list with increasing positive offsets.
        poc = WrapAdd(poc, r.ReadUe() + 1);  // delta_poc_s1_minus1
        s.DeltaPocS1[idx][j] = poc;
        r.ReadFlag();  // used_by_curr_pic_s1_flag
    }
    s.NumNegativePics[idx] = neg;
    s.NumPositivePics[idx] = pos;
    return true;
}

bool ParseShortTermRefPicSets(RbspReader& r, CHevcSpsInfo& s)
{
    const uint32_t count = r.ReadUe();
    if (count > kHevcMaxStRefPicSets)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        // Only sets after the first can be predicted, so the first reads no flag.
        const bool predicted = i > 0 && r.ReadFlag();
        const bool ok = predicted ? ParsePredictedSet(r, s, i) : ParseExplicitSet(r, s, i);
        if (!ok)
            return false;
        // The next predicted set reads this total as its refCount.
        s.NumDeltaPocs[i] = s.NumNegativePics[i] + s.NumPositivePics[i];
    }
    return true;
}

void ParseVui(RbspReader& r, CHevcSpsInfo& s)
{
    ParseVuiAspectAndSignal(r, s);
    r.ReadFlag();  // neutral_chroma_indication_flag
    s.field_seq_flag = r.ReadFlag();
    s.frame_field_info_present_flag = r.ReadFlag();
    s.default_display_window_flag = r.ReadFlag();
    if (s.default_display_window_flag) {
        s.def_disp_win_left_offset = r.ReadUe();
        s.def_disp_win_right_offset = r.ReadUe();
        s.def_disp_win_top_offset = r.ReadUe();
        s.def_disp_win_bottom_offset = r.ReadUe();
    }
    s.vui_timing_info_present_flag = r.ReadFlag();
    if (!s.vui_timing_info_present_flag)
        return;
    s.vui_num_units_in_tick = r.ReadBits(32);
    s.vui_time_scale = r.ReadBits(32);
    s.vui_poc_proportional_to_timing_flag = r.ReadFlag();
    if (s.vui_poc_proportional_to_timing_flag)
        s.vui_num_ticks_poc_diff_one = r.ReadUe() + 1;
    s.vui_hrd_parameters_present_flag = r.ReadFlag();
}

// Everything from sps_seq_parameter_set_id up to the coding block sizes.
void ParsePictureFormat(RbspReader& r, CHevcSpsInfo& s, uint64_t& log2MaxPocLsb)
{
    s.sps_seq_parameter_set_id = r.ReadUe();
    s.chroma_format_idc = r.ReadUe();
    if (s.chroma_format_idc == 3)
        s.separate_colour_plane_flag = r.ReadFlag();
    s.pic_width_in_luma_samples = r.ReadUe();
    s.pic_height_in_luma_samples = r.ReadUe();
    s.conformance_window_flag = r.ReadFlag();
    if (s.conformance_window_flag) {
        s.conf_win_left_offset = r.ReadUe();
        s.conf_win_right_offset = r.ReadUe();
        s.conf_win_top_offset = r.ReadUe();
        s.conf_win_bottom_offset = r.ReadUe();
    }
    r.ReadUe();  // bit_depth_luma_minus8
    r.ReadUe();  // bit_depth_chroma_minus8
    // Kept in 64 bits so that a large coded value plus 4 cannot wrap; the caller needs it as the
    // long-term LSB width.
    log2MaxPocLsb = uint64_t(r.ReadUe()) + 4;
    s.MaxPicOrderCntLsb = PowerOfTwo(log2MaxPocLsb);
}

void ParseCodingTools(RbspReader& r, CHevcSpsInfo& s)
{
    // The coding tree block log2 size is the minimum coding block log2 plus 3 plus the coded
    // difference; 1920x1080 with 6 gives 30 * 17 = 510.
    const uint64_t ctbLog2SizeY = uint64_t(r.ReadUe()) + 3 + r.ReadUe();
    s.PicSizeInCtbsY = uint32_t(CeilBlocks(s.pic_width_in_luma_samples, ctbLog2SizeY) *
                                CeilBlocks(s.pic_height_in_luma_samples, ctbLog2SizeY));
    for (int i = 0; i < 4; ++i)
        r.ReadUe();  // transform block sizes and hierarchy depths
    // Short-circuiting reads the data-present flag only when scaling lists are enabled.
    if (r.ReadFlag() && r.ReadFlag())  // scaling_list_enabled, sps_..._data_present
        SkipScalingListData(r);
    r.ReadFlag();       // amp_enabled_flag
    r.ReadFlag();       // sample_adaptive_offset_enabled_flag
    if (r.ReadFlag()) { // pcm_enabled_flag
        // The two 4-bit PCM sample depths are read as one 8-bit field.
        r.ReadBits(8);  // pcm sample bit depths
        r.ReadUe();
        r.ReadUe();
        r.ReadFlag();   // pcm_loop_filter_disabled_flag
    }
}

bool SkipLongTermRefPics(RbspReader& r, uint64_t lsbBits)
{
    if (!r.ReadFlag())  // long_term_ref_pics_present_flag
        return true;
    const uint32_t count = r.ReadUe();
    if (count > kMaxLongTermRefPicsSps)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        // Any width, including one above 32 bits, is skipped in steps, and skipping stops at
        // exhaustion.
        r.SkipBits(lsbBits);  // lt_ref_pic_poc_lsb_sps, any width
        r.ReadFlag();         // used_by_curr_pic_lt_sps_flag
    }
    return true;
}

// A refusal keeps out unchanged; the result is 1 unless the data had already run out.
uint32_t Refused(const RbspReader& r)
{
    return r.IsExhausted() ? 0 : 1;
}

}  // namespace

uint32_t ParseHevcVps(RbspReader& reader, CHevcVpsInfo* out)
{
    RbspReader& r = reader;
    CHevcVpsInfo v;
    std::memset(&v, 0, sizeof v);
    v.vps_video_parameter_set_id = r.ReadBits(4);
    r.ReadBits(2);  // base layer internal and available flags
    r.ReadBits(6);  // vps_max_layers_minus1
    const uint32_t maxSubLayersMinus1 = r.ReadBits(3);
    r.ReadFlag();    // vps_temporal_id_nesting_flag
    r.ReadBits(16);  // vps_reserved_0xffff_16bits
    ParseProfileTierLevel(r, v.profile, maxSubLayersMinus1);
    SkipSubLayerOrdering(r, maxSubLayersMinus1);
    const uint32_t maxLayerId = r.ReadBits(6);
    // The exhaustion test below bounds the loop on huge counts.
    const int32_t numLayerSetsMinus1 = int32_t(r.ReadUe());
    for (int32_t i = 1; i <= numLayerSetsMinus1 && !r.IsExhausted(); ++i)
        r.SkipBits(maxLayerId + 1);  // layer_id_included_flag
    if (r.IsExhausted())
        return 0;
    v.vps_timing_info_present_flag = r.ReadFlag();
    if (v.vps_timing_info_present_flag) {
        v.vps_num_units_in_tick = r.ReadBits(32);
        v.vps_time_scale = r.ReadBits(32);
        v.vps_poc_proportional_to_timing_flag = r.ReadFlag();
        if (v.vps_poc_proportional_to_timing_flag)
            v.vps_num_ticks_poc_diff_one = r.ReadUe() + 1;
        v.vps_num_hrd_parameters = r.ReadUe();
    }
    v.valid = 1;
    if (r.IsExhausted())
        return 0;
    *out = v;
    return 1;
}

uint32_t ParseHevcSps(RbspReader& reader, CHevcSpsInfo* out)
{
    RbspReader& r = reader;
    // Large (the reference picture set arrays) but parsed once per set; the
    // stored record is only ever replaced by a complete one.
    CHevcSpsInfo s;
    std::memset(&s, 0, sizeof s);
    s.sps_video_parameter_set_id = r.ReadBits(4);
    const uint32_t maxSubLayersMinus1 = r.ReadBits(3);
    r.ReadFlag();  // sps_temporal_id_nesting_flag
    ParseProfileTierLevel(r, s.profile, maxSubLayersMinus1);
    uint64_t log2MaxPocLsb = 0;
    // Fills log2MaxPocLsb, which SkipLongTermRefPics uses later.
    ParsePictureFormat(r, s, log2MaxPocLsb);
    SkipSubLayerOrdering(r, maxSubLayersMinus1);
    ParseCodingTools(r, s);
    // Short-circuiting skips the long-term part once the short-term sets are refused.
    if (!ParseShortTermRefPicSets(r, s) || !SkipLongTermRefPics(r, log2MaxPocLsb))
        return Refused(r);
    r.ReadFlag();  // sps_temporal_mvp_enabled_flag
    r.ReadFlag();  // strong_intra_smoothing_enabled_flag
    s.vui_parameters_present_flag = r.ReadFlag();
    if (s.vui_parameters_present_flag) {
        ParseVui(r, s);
    } else {
        // Without VUI, the flag is 1 only when both source flags are 1.
        s.frame_field_info_present_flag = s.profile.general_progressive_source_flag &&
                                          s.profile.general_interlaced_source_flag;
    }
    s.valid = 1;
    if (r.IsExhausted())
        return 0;
    *out = s;
    return 1;
}
