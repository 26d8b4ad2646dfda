// Output, audio, decoder, ancillary and talkback settings: the records the
// service relays, mapped onto the board's and the talkback members'
// parameters and back.

#include "DecoderHost.h"

#define DECODERHOST_NOT_YET(name)                                                         \
    int32_t CDecoderHost::name(int32_t id, uint32_t code, void const* payload, uint32_t length) \
    {                                                                                     \
        return SysMng_UnhandledMessage(id, code, payload, length);                        \
    }

DECODERHOST_NOT_YET(SysMng_GetVideoSettings)
DECODERHOST_NOT_YET(SysMng_SetVideoSettings)
DECODERHOST_NOT_YET(SysMng_GetAudioSettings)
DECODERHOST_NOT_YET(SysMng_SetAudioSettings)
DECODERHOST_NOT_YET(SysMng_GetDecoderConfiguration)
DECODERHOST_NOT_YET(SysMng_SetDecoderConfiguration)
DECODERHOST_NOT_YET(SysMng_GetVbiAncSettings)
DECODERHOST_NOT_YET(SysMng_SetVbiAncSettings)
DECODERHOST_NOT_YET(SysMng_GetTalkbackSettings)
DECODERHOST_NOT_YET(SysMng_SetTalkbackSettings)
DECODERHOST_NOT_YET(SysMng_StartTalkback)
DECODERHOST_NOT_YET(SysMng_StopTalkback)
