// Decoder cores, system time clock, VCXO, latency, frame and audio buffers,
// statistics and time code: each one driver request.

#include "LLContext.h"

using namespace llboard;

namespace {

// Copies the driver's reply into out only when the request succeeds, so after a failed request or
// a null out the caller's record is left as it was. Returns 0 on success and 1 otherwise, the
// convention of every entry point here.
template <typename Record>
int readInto(void const* board, unsigned long request, Record* out)
{
    if (!out)
        return 1;
    Record record{};
    if (ioctlOn(board, request, &record) != 0)
        return 1;
    *out = record;
    return 0;
}

// Closes the video dump file before the stop request goes to the driver. With no open context for
// the board it returns 1 and the driver is not reached.
int stopDecoder(void const* board, unsigned long request, unsigned int argument)
{
    _TOL_DEVICE_CONTEXT* ctx = openContextOf(board);
    if (!ctx)
        return 1;
    // The dump stays on and reopens the file with the next video request.
    closeDumpFile(*ctx);
    return ioctlValue(board, request, argument);
}

}  // namespace

// A bare request with no argument record; whatever ioctlOn returns is passed back unchanged.
int LL_DecoderReset(void const* board)
{
    return ioctlOn(board, yarolumo::kIoctlDecoderReset, nullptr);
}

int LL_DecoderHevcStart(void const* board)
{
    return ioctlOn(board, yarolumo::kIoctlHevcStart, nullptr);
}

int LL_DecoderH264Start(void const* board)
{
    return ioctlOn(board, yarolumo::kIoctlH264Start, nullptr);
}

int LL_DecoderHevcStop(void const* board, unsigned int argument)
{
    return stopDecoder(board, yarolumo::kIoctlHevcStop, argument);
}

int LL_DecoderH264Stop(void const* board, unsigned int argument)
{
    return stopDecoder(board, yarolumo::kIoctlH264Stop, argument);
}

// The driver receives the flag reduced to 0 or 1. The cached value is written only after that
// request succeeds, so a failed call leaves the earlier mode in the cache.
int LL_DecoderUllMode(void const* board, unsigned int on)
{
    if (ioctlValue(board, yarolumo::kIoctlSetUllMode, on ? 1 : 0) != 0)
        return 1;
    context().ullMode = on;
    return 0;
}

// Answers from the cached flag without asking the driver; a board with no context reads as 0.
unsigned int LL_CheckUllMode(void const* board)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    return ctx ? ctx->ullMode : 0;
}

int LL_DiscardVideo(void const* board, unsigned int argument)
{
    // The driver value is the inverse of the argument: 0 sends 1, and any non-zero value sends 0.
    return ioctlValue(board, yarolumo::kIoctlSetVideoDiscard, argument == 0 ? 1 : 0);
}

int LL_GetStc(void const* board, unsigned int* stc)
{
    return readInto(board, yarolumo::kIoctlGetStc, stc);
}

int LL_SetVcxo(void const* board, unsigned int genlock, unsigned int value,
               unsigned int increment, unsigned int incrementPeriod)
{
    // Each field is narrowed by its cast. value keeps its low 16 bits, so 70000 becomes 4464;
    // increment and incrementPeriod keep their low 8 bits, so 300 becomes 44.
    yarolumo::VcxoRecord record{static_cast<uint16_t>(value), static_cast<uint8_t>(increment),
                                static_cast<uint8_t>(incrementPeriod)};
    // The genlock request is sent only when the VCXO request succeeded. If the genlock request
    // then fails, the new VCXO values are already applied, yet the call returns 1.
    if (ioctlOn(board, yarolumo::kIoctlSetVcxo, &record) != 0 ||
        ioctlValue(board, yarolumo::kIoctlSetGenlock, genlock ? 1 : 0) != 0)
        return 1;
    // Logged only after both requests succeed, and with the arguments before narrowing.
    LL_LOG_DEBUG("New VCXO settings: genlock=%s, value=%u, inc=%u, inc_period=%u",
                 genlock ? "on" : "off", value, increment, incrementPeriod);
    return 0;
}

int LL_SetLatency(void const* board, unsigned int latency)
{
    return ioctlValue(board, yarolumo::kIoctlSetLatency, latency);
}

int LL_ResetLatencyBuffer(void const* board)
{
    return ioctlOn(board, yarolumo::kIoctlResetLatencyBuffer, nullptr);
}

int LL_SetFbFrameDuration(void const* board, unsigned int duration)
{
    return ioctlValue(board, yarolumo::kIoctlSetFbFrameDuration, duration);
}

int LL_GetFbCurrentSlots(void const* board, _FB_CURRENT_SLOTS* slots)
{
    return readInto(board, yarolumo::kIoctlGetFbCurrentSlots, slots);
}

int LL_FpgaFrameBuf_Configure(void const* board, unsigned int enable, unsigned int first,
                              unsigned int second)
{
    yarolumo::FrameBufConfigRecord record{};
    // Enable is sent as 0 or 1; first and second go to the driver unchanged.
    record.enable = enable ? 1 : 0;
    record.first = first;
    record.second = second;
    return ioctlOn(board, yarolumo::kIoctlFrameBufConfigure, &record);
}

int LL_FpgaFrameBuf_Reset(void const* board)
{
    return ioctlOn(board, yarolumo::kIoctlFrameBufReset, nullptr);
}

int LL_FpgaAudioBuf_Configure(void const* board, unsigned int first, unsigned int second,
                              unsigned int flag)
{
    yarolumo::AudioBufConfigRecord record{};
    record.first = first;
    record.second = second;
    // Flag is reduced to 0 or 1; first and second are passed as given.
    record.flag = flag ? 1 : 0;
    return ioctlOn(board, yarolumo::kIoctlAudioBufConfigure, &record);
}

int LL_GetDrvStatistics(void const* board, _HEVC_DECDRV_STATISTISC* statistics)
{
    return readInto(board, yarolumo::kIoctlGetStatistics, statistics);
}

int LL_GetStreamTimecode(void const* board, _STREAM_TIMECODE* timecode)
{
    return readInto(board, yarolumo::kIoctlGetTimecode, timecode);
}
