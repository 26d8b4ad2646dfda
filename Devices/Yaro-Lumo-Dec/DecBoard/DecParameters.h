#pragma once

// The decoder-board component's parameters: one table in the order of
// iteration and of a stored project, and typed access by position.

#include <memory>
#include <vector>

#include "MetaString.h"

class BV_TYPE_BASE;
class IBvParameter;
class IxParameter;

enum DecParam : unsigned int {
    // Control and diagnostics
    kLatencyMs,
    kLatencyTuning,
    kUltraLowLatency,
    kDecoding422,
    kGenlock,
    kDropCorrupted,
    kClockIgnoreVideo,
    kClockIgnoreAudio,
    kTelemetryLatency,
    kTelemetryAvDiff,
    kTelemetryUllSlice,
    kDumpVideo,
    kDumpFileName,
    // Video outputs
    kHdOutputMode,
    kSdOutputMode,
    kHdScalerMode,
    kSdScalerMode,
    kHdAspect,
    kSdAspect,
    kSdRepeatsHd,
    kHdSdiOutput,
    kSdSdiOutput,
    kHdmiOutput,
    kHdmiMode,
    kCompositeOutput,
    kSplashScreen,
    kNoStreamBanner,
    // Audio outputs
    kAudioPair1,
    kAudioPair2,
    kAudioPair3,
    kAudioPair4,
    kAesMode,
    kAes1Source,
    kAes2Source,
    kAnalogSource,
    kBalancedMode,
    kBalancedVolume,
    kUnbalancedVolume,
    // Ancillary data on the SDI outputs
    kTimeCode,
    kClosedCaption,
    kAfd,
    kStandardLines,
    kVitcLine,
    kCeaLine,
    kAfdLine,
    kAfdValue,
    // Status
    kStNoStream,
    kStAncillary,
    kStError,
    kStFormat,
    kStBitrate,
    kStWidth,
    kStHeight,
    kStFrameRate,
    kStScanType,
    kStChroma,
    kStLumaDepth,
    kStChromaDepth,
    kStVersion,
    kStLatencyInfo,
    kStGenlockState,
    kStAudioFormat,
    kStAudioBitrate,
    kStAudioSampleRate,
    kStAudioChannels,
    kStLedError,
    kStLedDecode,
    kStLedHd,
    kStFbSlotsInUse,
    kStFbSlotsMax,
    kStVideoDmaInUse,
    kStVideoDmaMax,
    kStAudio1DmaInUse,
    kStAudio1DmaMax,
    kStAudio2DmaInUse,
    kStAudio2DmaMax,
    kStAncDmaInUse,
    kStAncDmaMax,
    kDecParamCount
};

// The 78 parameter objects, made without an owner so that the component's
// own writes notify nobody.
class CDecParameters
{
public:
    CDecParameters();
    ~CDecParameters();
    CDecParameters(CDecParameters const&) = delete;
    CDecParameters& operator=(CDecParameters const&) = delete;

    IxParameter* at(DecParam which) const;

    long long value(DecParam which) const;
    bool flag(DecParam which) const { return value(which) != 0; }
    // Clamped to the range as any write (enumerations: an item's value).
    void set(DecParam which, long long value);
    CMetaString text(DecParam which) const;
    void setText(DecParam which, CMetaString const& text);

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> m_Entries;
};
