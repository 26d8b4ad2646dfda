#include "ValueMaps.h"

// Rows {1, parameter value, record value}; the closing row holds
// {0, fall-back parameter value, fall-back record value}.

// "HD Output Mode": only the formats from "PAL" to "1080p@60" have a record
// value; the UHD, 4K and computer formats fall back to -1.
ValueMapRow const g_HdOutputModeMap[] = {
    {1, 0, 1},   {1, 1, 2},   {1, 2, 3},   {1, 3, 4},   {1, 4, 5},   {1, 5, 6},   {1, 6, 7},
    {1, 7, 8},   {1, 13, 9},  {1, 14, 10}, {1, 15, 11}, {1, 8, 12},  {1, 9, 13},  {1, 10, 14},
    {1, 11, 15}, {1, 12, 16}, {1, 16, 17}, {1, 17, 18}, {1, 18, 19}, {0, -1, -1},
};

ValueMapRow const g_SdOutputModeMap[] = {{1, 0, 1}, {1, 1, 2}, {0, -1, -1}};

// "HDMI YUV", "HDMI RGB", "DVI".
ValueMapRow const g_HdmiModeMap[] = {{1, 1, 0}, {1, 2, 1}, {1, 0, 2}, {0, -1, -1}};

ValueMapRow const g_AspectRatioMap[] = {{1, 0, 0}, {1, 1, 1}, {0, -1, -1}};

// "Box", "Crop", "Fit".
ValueMapRow const g_ScalerModeMap[] = {{1, 1, 0}, {1, 2, 1}, {1, 0, 2}, {0, -1, 3}};

// "Proffessional", "Consumer"; any other record value asks for "IEC 61937".
ValueMapRow const g_AesModeMap[] = {{1, 1, 0}, {1, 0, 1}, {0, 2, -1}};

// "-10dBV", "+4dBU".
ValueMapRow const g_BalancedModeMap[] = {{1, 0, 0}, {1, 1, 1}, {0, -1, -1}};

// "Disable", "Video ES", "RDD11".
ValueMapRow const g_ClosedCaptionMap[] = {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}, {0, -1, -1}};

// "Disable", "Video ES", "RDD11", "Clock Set"; anything else runs free.
ValueMapRow const g_TimeCodeMap[] = {{1, 0, 0}, {1, 3, 1}, {1, 4, 2}, {1, 2, 3}, {0, 1, -1}};

// "Disable", "Video ES", "RDD11", "Manual".
ValueMapRow const g_AfdMap[] = {{1, 0, 0}, {1, 2, 1}, {1, 3, 2}, {1, 1, 3}, {0, -1, -1}};

// "Disabled", "Waiting for lock", "Locked", "Lock is lost", "Lock is
// relocked" onto 0 locked, 1 genlock disabled, 2 not locked.
ValueMapRow const g_GenlockStateMap[] = {{1, 0, 1}, {1, 1, 2}, {1, 2, 0},
                                         {1, 3, 2}, {1, 4, 2}, {0, -1, -1}};

// "AVC", "HEVC", "HEVC-ULL".
ValueMapRow const g_VideoFormatMap[] = {
    {1, 0x10300, 1}, {1, 0x10302, 2}, {1, 0x10332, 3}, {0, -1, 0}};

// "Monochrome", "4:2:0", "4:2:2".
ValueMapRow const g_ChromaFormatMap[] = {{1, 1, 1}, {1, 2, 2}, {1, 3, 3}, {0, 0, 0}};

// "23.976" to "60".
ValueMapRow const g_FrameRateMap[] = {{1, 1, 1}, {1, 2, 2}, {1, 3, 3}, {1, 4, 4}, {1, 5, 5},
                                      {1, 6, 6}, {1, 7, 7}, {1, 8, 8}, {0, 0, 0}};

// "Progressive", "Interlaced".
ValueMapRow const g_ScanTypeMap[] = {{1, 0, 1}, {1, 1, 2}, {0, -1, 0}};

// MPEG audio and its Layers I to III as the MPEG audio decoder reports
// them, the AAC forms of the AAC decoder, AC-3.
ValueMapRow const g_AudioFormatMap[] = {
    {1, 0x20100, 1}, {1, 0x20101, 2}, {1, 0x20102, 3}, {1, 0x20103, 4}, {1, 0x20300, 5},
    {1, 0x20302, 6}, {1, 0x20320, 7}, {1, 0x20321, 8}, {1, 0x20200, 11}, {0, -1, 0},
};

int32_t MapValue(ValueMapRow const* map, int32_t value, int direction)
{
    if (!map)
        return -1;
    ValueMapRow const* row = map;
    for (; row->valid; ++row) {
        if (direction && row->parameterValue == value)
            return row->recordValue;
        if (!direction && row->recordValue == value)
            return row->parameterValue;
    }
    return direction ? row->recordValue : row->parameterValue;
}
