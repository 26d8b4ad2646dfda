// Status, statistics and notifications: the channel information cache the
// engine's events refresh, the input bitrate, the port mask, the LEDs and
// the buffer and transport statistics.

#include "DecoderHost.h"

#define DECODERHOST_NOT_YET(name)                                                         \
    int32_t CDecoderHost::name(int32_t id, uint32_t code, void const* payload, uint32_t length) \
    {                                                                                     \
        return SysMng_UnhandledMessage(id, code, payload, length);                        \
    }

DECODERHOST_NOT_YET(SysMng_GetChannelInfo)
DECODERHOST_NOT_YET(SysMng_GetLedState)
DECODERHOST_NOT_YET(SysMng_GetDeviceStatistics)
DECODERHOST_NOT_YET(SysMng_GetZixiStatistics)
DECODERHOST_NOT_YET(SysMng_GetSrtStatistics)

BVRESULT CDecoderHost::RefreshDeviceInfo()
{
    return BV_NOTFOUND;
}

BVRESULT CDecoderHost::RefreshAudioDecoderInfo(CMetaString const&)
{
    return BV_NOTFOUND;
}

float CDecoderHost::GetSystemBitrate(uint32_t)
{
    return 0.0f;
}

uint32_t CDecoderHost::GetPortsState()
{
    return 0;
}

void CDecoderHost::ResetChannelInfo() {}
