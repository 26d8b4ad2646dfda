#pragma once

// What the decoder reports about the channel it plays, kept apart from the
// engine: the rules that turn status parameter values into the channel
// information record, decide when a status push is due, and compute the
// LED byte, the port mask, the SRT loss and the input bitrate. The
// parameters come through a reader, so CDecoderHost reads them from its
// container and the rules can be checked with any values.

#include <time.h>

#include <cstdint>
#include <functional>

#include "StreamSelection.h"
#include "sysmng/SysMngCommands.h"

// Reads an integer status parameter of a component into *value; a parameter
// that cannot be read leaves *value alone and gives false.
using ParameterRead =
    std::function<bool(char const* component, char const* parameter, int32_t* value)>;

// The values the refreshes compare with, to tell a change from a repeat.
struct DecoderInfo
{
    int32_t lastVideoCodec = 0;
    int32_t lastWidth = 0;
    int32_t lastHeight = 0;
    int32_t lastScanType = 0;
    int32_t lastAudioCodec = 0;
    // Refreshes in a row without a latency value.
    uint32_t latencyMisses = 0;
};

// The audio codec that stands for AC-3 played by the board itself.
constexpr int32_t kBoardAc3AudioCodec = 11;

// The "cc" and "vitc" texts for the cached closed-caption and time-code
// modes ("ClosedCaption" and "TimeCode" values); present says whether the
// board sees ancillary data.
char const* CaptionText(int32_t closedCaptionMode, bool present);
char const* TimeCodeText(int32_t timeCodeMode, bool present);

// Back to the values before any start: numbers zero, "N/A" latency, no
// error correction or encryption, the caption texts from the modes.
void ClearChannelInfo(channel_info_t& info, DecoderInfo& last, int32_t closedCaptionMode,
                      int32_t timeCodeMode);

// Refreshes the record from the board component "Device" and the transport
// of the active protocol (null: none known). playState is the application's
// play state (0 decoding, 1 not yet decoding, 2 decoder error), updated
// here. True when a status push is due.
bool RefreshFromDevice(channel_info_t& info, DecoderInfo& last, int32_t& playState,
                       ParameterRead const& read, StreamProtocol const* protocol,
                       int32_t closedCaptionMode, int32_t timeCodeMode);

// Refreshes the audio part of the record from an audio decoder component.
// True when a status push is due.
bool RefreshFromAudioDecoder(channel_info_t& info, DecoderInfo& last, ParameterRead const& read,
                             char const* component);

// The hardware LED byte for the "LED: Error", "LED: Decode" and "LED: HD"
// values (0 off, 1 on, 2 blinking); the power LED is always on.
uint8_t LedByte(int32_t error, int32_t decode, int32_t hd);

// The port mask for the four output switches and the DVB-ASI receiver's
// "DVB: No Stream" (-1 when there is no receiver).
uint32_t PortMask(int32_t hdSdi, int32_t sdSdi, int32_t hdmi, int32_t composite,
                  int32_t dvbNoStream);

// Lost packets in percent of all, truncated; 0 before the first packet.
int32_t SrtPacketLoss(uint64_t lost, uint64_t total);

// Two samples of an interface's receive byte counter make its bitrate.
struct ReceiveCounter
{
    uint64_t count = 0;
    int32_t seconds = 0;  // 0: no base yet
    int32_t nanoseconds = 0;
    float rate = 0.0f;
};

// The input bitrate in megabits per second for a counter value read at now
// (monotonic clock), against the base in state, which it moves on after a
// second.
float NextReceiveRate(ReceiveCounter& state, uint64_t count, timespec const& now);
