#pragma once

// Translation between the values the management records carry and the
// values of the component parameters: one constant table per kind of value,
// read in either direction by MapValue.

#include <cstdint>

struct ValueMapRow
{
    int32_t valid;           // 0 on the closing row, whose values are the fall-backs
    int32_t parameterValue;  // the component parameter's value (enumeration item)
    int32_t recordValue;     // the management record's value
};

// Direction flags of MapValue.
constexpr int kRecordToParameter = 0;
constexpr int kParameterToRecord = 1;

// The record value of the first row with that parameter value (direction
// non-zero), or the parameter value of the first row with that record value
// (direction zero); the closing row's value when no row matches; -1 without
// a map.
int32_t MapValue(ValueMapRow const* map, int32_t value, int direction);

extern ValueMapRow const g_HdOutputModeMap[];
extern ValueMapRow const g_SdOutputModeMap[];
extern ValueMapRow const g_HdmiModeMap[];
extern ValueMapRow const g_AspectRatioMap[];
extern ValueMapRow const g_ScalerModeMap[];
extern ValueMapRow const g_AesModeMap[];
extern ValueMapRow const g_BalancedModeMap[];
extern ValueMapRow const g_ClosedCaptionMap[];
extern ValueMapRow const g_TimeCodeMap[];
extern ValueMapRow const g_AfdMap[];
extern ValueMapRow const g_GenlockStateMap[];
extern ValueMapRow const g_VideoFormatMap[];
extern ValueMapRow const g_ChromaFormatMap[];
extern ValueMapRow const g_FrameRateMap[];
extern ValueMapRow const g_ScanTypeMap[];
extern ValueMapRow const g_AudioFormatMap[];
