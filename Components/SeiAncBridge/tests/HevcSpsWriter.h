/*
 * Writes HEVC SPS fields MSB first through BitWriter, in stream order. Profile writes the profile,
 * tier and level block, with sub-layer flags, reserved pairs and sub-layer data. WriteOrdering
 * writes the sub-layer ordering block. Sps composes both with its own fields; Build escapes the
 * result. The tests' VPS writer reuses Profile and WriteOrdering.
 */
#pragma once

// Hand-made HEVC sequence parameter sets for the tests: a profile, the
// fields up to the VUI, and hooks for the parts a test varies.

#include <cstdint>
#include <functional>
#include <vector>

#include "Bitstream.h"

namespace seitest {

using Writer = std::function<void(BitWriter&)>;

// The general constraint flags, written as one 44-bit field.
constexpr uint64_t kConstraintBits = 0xABCDE012345ull;  // 44 bits

struct Profile
{
    uint32_t maxSubLayersMinus1 = 0;
    bool subLayerProfile = false;
    bool subLayerLevel = false;
    bool progressive = true;
    bool interlaced = false;
    bool frameOnly = true;

    void Write(BitWriter& w) const
    {
        // profile_space 0, tier 1, profile_idc 2, compatibility flags 1 and 2 on.
        w.U(2, 0).Flag(true).U(5, 2).U(32, 0x60000000);
        w.Flag(progressive).Flag(interlaced).Flag(false).Flag(frameOnly);
        w.U(44, kConstraintBits).U(8, 123);
        for (uint32_t i = 0; i < maxSubLayersMinus1; ++i)
            w.Flag(subLayerProfile).Flag(subLayerLevel);
        // Two reserved bits for each remaining slot up to 8: one sub-layer gives 14 zero bits.
        if (maxSubLayersMinus1 > 0)
            w.U(2 * (8 - maxSubLayersMinus1), 0);
        for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
            if (subLayerProfile)
                w.U(32, 0xFFFFFFFF).U(32, 0xFFFFFFFF).U(24, 0xFFFFFF);
            if (subLayerLevel)
                w.U(8, 0xFF);
        }
    }
};

inline void WriteOrdering(BitWriter& w, uint32_t maxSubLayersMinus1)
{
    w.Flag(true);
    for (uint32_t i = 0; i <= maxSubLayersMinus1; ++i)
        w.Ue(4).Ue(2).Ue(0);
}

struct Sps
{
    Profile profile;
    uint32_t width = 1920;
    uint32_t height = 1080;
    bool conformance = true;
    uint32_t log2PocLsbMinus4 = 4;
    uint32_t log2MinCbMinus3 = 0;
    uint32_t log2DiffCb = 3;
    Writer scaling = [](BitWriter& w) { w.Flag(false); };
    Writer refPicSets = [](BitWriter& w) { w.Ue(0); };
    Writer longTerm = [](BitWriter& w) { w.Flag(false); };
    Writer vui = [](BitWriter& w) {
        w.Flag(true).U(8, 255).U(16, 4).U(16, 3);  // aspect ratio
        w.Flag(false).Flag(false).Flag(false);      // overscan, signal type, chroma loc
        w.Flag(false).Flag(true).Flag(true);        // neutral chroma, field_seq, frame_field
        w.Flag(true).Ue(1).Ue(2).Ue(3).Ue(4);       // default display window
        w.Flag(true).U(32, 1001).U(32, 60000).Flag(true).Ue(1).Flag(true);
        w.U(16, 0xFFFF);  // hrd_parameters and the rest: never read
    };
    bool trailing = true;

    void Write(BitWriter& w) const
    {
        // sps_video_parameter_set_id 3, max_sub_layers_minus1, temporal_id_nesting 1.
        w.U(4, 3).U(3, profile.maxSubLayersMinus1).Flag(true);
        profile.Write(w);
        // sps_seq_parameter_set_id 7, chroma_format_idc 1.
        w.Ue(7).Ue(1).Ue(width).Ue(height).Flag(conformance);
        if (conformance)
            w.Ue(0).Ue(2).Ue(0).Ue(4);
        w.Ue(0).Ue(0).Ue(log2PocLsbMinus4);
        WriteOrdering(w, profile.maxSubLayersMinus1);
        // Coding block sizes, then transform sizes and hierarchy depths.
        w.Ue(log2MinCbMinus3).Ue(log2DiffCb).Ue(0).Ue(3).Ue(1).Ue(1);
        scaling(w);
        // The PCM sample depths are 4-bit fields, followed by the PCM block sizes and loop filter
        // flag.
        w.Flag(true).Flag(true).Flag(true).U(4, 7).U(4, 7).Ue(0).Ue(1).Flag(false);  // amp, sao, pcm
        refPicSets(w);
        longTerm(w);
        // Temporal MVP and strong intra smoothing on.
        w.Flag(true).Flag(true);
        w.Flag(bool(vui));
        if (vui)
            vui(w);
        if (trailing)
            w.Trailing();
    }
    std::vector<uint8_t> Build() const
    {
        BitWriter w;
        Write(w);
        return Escape(w.Data());
    }
};

}  // namespace seitest
