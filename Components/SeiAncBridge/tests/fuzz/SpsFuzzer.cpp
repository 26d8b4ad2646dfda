// H.264 or HEVC sequence parameter set (option bit 2).
#include <cstring>
#include <memory>

#include "FuzzInput.h"
#include "H264Sps.h"
#include "HevcParameterSets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    seitest::FuzzInput input(data, size);
    RbspReader r;
    input.Init(r);
    // The aspect ratio is asked for only when the parse succeeds and the set is valid, with width
    // and height taken as macroblock counts times 16.
    if (!input.Hevc()) {
        CH264SpsInfo sps{};
        if (ParseH264Sps(r, &sps) && sps.valid)
            GetDisplayAspectRatio(16 * sps.PicWidthInMbs, 16 * sps.PicHeightInMapUnits,
                                  sps.aspect_ratio_idc, sps.sar_width, sps.sar_height);
        return 0;
    }
    auto sps = std::make_unique<CHevcSpsInfo>();
    // Zeroed so that any field the parser leaves untouched reads as zero.
    std::memset(sps.get(), 0, sizeof *sps);
    if (ParseHevcSps(r, sps.get()) && sps->valid) {
        // Every short-term reference picture set slot must keep its negative and positive picture
        // counts within kHevcMaxDeltaPocs.
        for (uint32_t i = 0; i < kHevcMaxStRefPicSets; ++i)
            if (sps->NumNegativePics[i] > kHevcMaxDeltaPocs || sps->NumPositivePics[i] > kHevcMaxDeltaPocs)
                __builtin_trap();
        GetDisplayAspectRatio(sps->pic_width_in_luma_samples, sps->pic_height_in_luma_samples,
                              sps->aspect_ratio_idc, sps->sar_width, sps->sar_height);
    }
    return 0;
}
