// The messages of one SEI NAL unit through the payload parsers. Option bit
// 2 chooses HEVC, bit 3 a stored H.264 sequence parameter set, bit 4 its NAL
// HRD (else a VCL HRD).
#include <cstring>

#include "FuzzInput.h"
#include "SeiPayloads.h"

namespace {

CH264SpsInfo SpsFor(const seitest::FuzzInput& input)
{
    CH264SpsInfo sps;
    std::memset(&sps, 0, sizeof sps);
    if (!input.Flag(3))
        return sps;
    sps.valid = 1;
    sps.pic_struct_present_flag = 1;
    sps.nal_hrd_parameters_present_flag = input.Flag(4);
    sps.vcl_hrd_parameters_present_flag = !input.Flag(4);
    sps.nal_hrd = {24, 32, 32, 31};
    sps.vcl_hrd = {1, 1, 1, 0};
    return sps;
}

// Parsers that bound themselves by the payload size end exactly behind it.
void CheckEndsAtPayload(const RbspReader& p, uint64_t start, uint32_t size)
{
    if (!p.IsExhausted() && p.BitsRead() != start + 8ull * size)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    seitest::FuzzInput input(data, size);
    const CH264SpsInfo sps = SpsFor(input);
    const bool hevc = input.Hevc();
    RbspReader r;
    input.Init(r);
    seitest::ForEachSeiMessage(r, [&](uint32_t type, uint32_t payloadSize, RbspReader& p) {
        const uint64_t start = p.BitsRead();
        CCcDataInfo cc{};
        uint8_t afd = 0;
        CPicTimingInfo clocks{};
        uint32_t picStruct = 0;
        CPrecisionTimeStamp stamp{};
        switch (type) {
        case 4:
            ParseSeiRegisteredUserData(p, payloadSize, &cc, &afd);
            CheckEndsAtPayload(p, start, payloadSize);
            if (cc.cc_count > kMaxCcCount)
                __builtin_trap();
            break;
        case 5:
            ParseSeiPrecisionTimeStamp(p, payloadSize, hevc ? SeiCodec::Hevc : SeiCodec::H264, &stamp);
            CheckEndsAtPayload(p, start, payloadSize);
            break;
        case 1:
            if (!hevc)
                ParseSeiPicTiming(p, &sps, payloadSize, &clocks, &picStruct);
            break;
        case 136:
            if (hevc)
                ParseSeiTimeCode(p, &clocks);
            break;
        default:
            break;
        }
        if (clocks.count > 3)
            __builtin_trap();
    });
    return 0;
}
