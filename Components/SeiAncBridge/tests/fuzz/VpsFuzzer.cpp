// HEVC video parameter set.
#include "FuzzInput.h"
#include "HevcParameterSets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    seitest::FuzzInput input(data, size);
    RbspReader r;
    input.Init(r);
    CHevcVpsInfo vps{};
    // The result is ignored: only a crash in the parser counts.
    ParseHevcVps(r, &vps);
    return 0;
}
