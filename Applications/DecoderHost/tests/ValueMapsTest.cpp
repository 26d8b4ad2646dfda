/*
 * Checks the value translation tables, each an array of ValueMapRow ended by a row whose valid
 * flag is clear, through MapValue in both directions. The first test runs a table of single cases,
 * where -1 is the answer when nothing matches and the map has no fall-back, while some maps answer
 * a fixed value instead. The second test walks every row of most tables and checks that it
 * translates there and back. It also pins the HD table's length and the genlock table's shared
 * record value.
 */
#include <gtest/gtest.h>

#include "ValueMaps.h"

namespace {

// One translation to check. The map label is only printed on failure, and a null table exercises
// MapValue without a map.
struct MapCase
{
    char const* map;
    ValueMapRow const* rows;
    int32_t value;
    // Either P2R or R2P. The failure message prints any non-zero direction as parameter to record.
    int direction;
    int32_t expected;
};

// Short aliases keep each case on one line.
constexpr int P2R = kParameterToRecord;
constexpr int R2P = kRecordToParameter;

// Pairs such as {8, P2R, 12} and {12, R2P, 8} check the same HD row from both sides. The cases
// outside a table show each map's own fall-back: -1, 3 for the scaler, 2 for AES, 1 for time code,
// or 0 for the read-back maps.
MapCase const kCases[] = {
    // Output modes: every HD row both ways, the formats beyond "1080p@60"
    // without a record value.
    {"HD", g_HdOutputModeMap, 0, P2R, 1},
    {"HD", g_HdOutputModeMap, 7, P2R, 8},
    {"HD", g_HdOutputModeMap, 8, P2R, 12},
    {"HD", g_HdOutputModeMap, 12, P2R, 16},
    {"HD", g_HdOutputModeMap, 13, P2R, 9},
    {"HD", g_HdOutputModeMap, 15, P2R, 11},
    {"HD", g_HdOutputModeMap, 16, P2R, 17},
    {"HD", g_HdOutputModeMap, 18, P2R, 19},
    {"HD", g_HdOutputModeMap, 19, P2R, -1},
    {"HD", g_HdOutputModeMap, 40, P2R, -1},
    {"HD", g_HdOutputModeMap, 9, R2P, 13},
    {"HD", g_HdOutputModeMap, 12, R2P, 8},
    {"HD", g_HdOutputModeMap, 19, R2P, 18},
    {"HD", g_HdOutputModeMap, 0, R2P, -1},
    {"HD", g_HdOutputModeMap, 20, R2P, -1},
    {"SD", g_SdOutputModeMap, 1, P2R, 2},
    {"SD", g_SdOutputModeMap, 2, P2R, -1},
    {"SD", g_SdOutputModeMap, 1, R2P, 0},
    {"SD", g_SdOutputModeMap, 3, R2P, -1},
    {"HDMI", g_HdmiModeMap, 0, P2R, 2},
    {"HDMI", g_HdmiModeMap, 0, R2P, 1},
    {"HDMI", g_HdmiModeMap, 3, R2P, -1},
    {"aspect", g_AspectRatioMap, 1, P2R, 1},
    {"aspect", g_AspectRatioMap, 2, R2P, -1},
    // Scaler: record value 3 has no row; an unknown parameter value reads
    // back as 3.
    {"scaler", g_ScalerModeMap, 0, P2R, 2},
    {"scaler", g_ScalerModeMap, 2, R2P, 0},
    {"scaler", g_ScalerModeMap, 3, R2P, -1},
    {"scaler", g_ScalerModeMap, 7, P2R, 3},
    // AES: any other record value asks for "IEC 61937".
    {"AES", g_AesModeMap, 0, R2P, 1},
    {"AES", g_AesModeMap, 1, R2P, 0},
    {"AES", g_AesModeMap, 2, R2P, 2},
    {"AES", g_AesModeMap, -5, R2P, 2},
    {"AES", g_AesModeMap, 2, P2R, -1},
    {"balanced", g_BalancedModeMap, 1, P2R, 1},
    {"balanced", g_BalancedModeMap, 2, R2P, -1},
    {"captions", g_ClosedCaptionMap, 2, R2P, 2},
    {"captions", g_ClosedCaptionMap, 3, P2R, -1},
    // Time code: outside the map it runs free.
    {"time code", g_TimeCodeMap, 1, R2P, 3},
    {"time code", g_TimeCodeMap, 3, R2P, 2},
    {"time code", g_TimeCodeMap, 9, R2P, 1},
    {"time code", g_TimeCodeMap, 1, P2R, -1},
    {"time code", g_TimeCodeMap, 4, P2R, 2},
    {"AFD", g_AfdMap, 1, P2R, 3},
    {"AFD", g_AfdMap, 1, R2P, 2},
    {"AFD", g_AfdMap, 4, R2P, -1},
    {"genlock", g_GenlockStateMap, 0, P2R, 1},
    {"genlock", g_GenlockStateMap, 2, P2R, 0},
    {"genlock", g_GenlockStateMap, 4, P2R, 2},
    {"genlock", g_GenlockStateMap, 5, P2R, -1},
    // Read-back maps fall back to 0 ("unknown") towards the record.
    {"video", g_VideoFormatMap, 0x10332, P2R, 3},
    {"video", g_VideoFormatMap, 0x10301, P2R, 0},
    {"video", g_VideoFormatMap, 2, R2P, 0x10302},
    {"video", g_VideoFormatMap, 0, R2P, -1},
    {"chroma", g_ChromaFormatMap, 0, P2R, 0},
    {"chroma", g_ChromaFormatMap, 3, P2R, 3},
    {"chroma", g_ChromaFormatMap, 4, R2P, 0},
    {"frame rate", g_FrameRateMap, 8, P2R, 8},
    {"frame rate", g_FrameRateMap, 9, P2R, 0},
    {"scan", g_ScanTypeMap, 0, P2R, 1},
    {"scan", g_ScanTypeMap, 2, P2R, 0},
    {"scan", g_ScanTypeMap, 0, R2P, -1},
    {"audio", g_AudioFormatMap, 0x20102, P2R, 3},
    {"audio", g_AudioFormatMap, 0x20321, P2R, 8},
    {"audio", g_AudioFormatMap, 0x20200, P2R, 11},
    {"audio", g_AudioFormatMap, 0x20301, P2R, 0},
    {"audio", g_AudioFormatMap, 11, R2P, 0x20200},
    {"audio", g_AudioFormatMap, 9, R2P, -1},
    // Without a map.
    {"none", nullptr, 0, P2R, -1},
    {"none", nullptr, 0, R2P, -1},
    {"none", nullptr, 5, P2R, -1},
};

// The streamed text names the map, value and direction, so the failing case among many can be
// found.
TEST(ValueMaps, MapsBothWaysWithTheirFallBacks)
{
    for (MapCase const& c : kCases)
        EXPECT_EQ(MapValue(c.rows, c.value, c.direction), c.expected)
            << c.map << " map, value " << c.value
            << (c.direction ? " parameter to record" : " record to parameter");
}

// Every row read one way comes back the other way, except where two
// parameter values share a record value (the genlock states): then the
// first row wins.
TEST(ValueMaps, EveryRowRoundTrips)
{
    // The genlock table is left out. Record value 2 reads back as parameter 1, yet parameter 4
    // also maps to 2, so that row could not round-trip.
    ValueMapRow const* const maps[] = {
        g_HdOutputModeMap, g_SdOutputModeMap, g_HdmiModeMap,   g_AspectRatioMap,
        g_ScalerModeMap,   g_AesModeMap,      g_BalancedModeMap, g_ClosedCaptionMap,
        g_TimeCodeMap,     g_AfdMap,          g_VideoFormatMap,  g_ChromaFormatMap,
        g_FrameRateMap,    g_ScanTypeMap,     g_AudioFormatMap,
    };
    for (ValueMapRow const* map : maps) {
        int rows = 0;
        // Rows are counted up to the terminating row, which is not itself checked.
        for (ValueMapRow const* row = map; row->valid; ++row, ++rows) {
            // Both directions hold only while no earlier row in the same table repeats either
            // value, because the first matching row wins.
            EXPECT_EQ(MapValue(map, row->parameterValue, P2R), row->recordValue);
            EXPECT_EQ(MapValue(map, row->recordValue, R2P), row->parameterValue);
        }
        // At least two rows are required, so a table cut down to its terminator fails here instead
        // of passing the loop without checks.
        EXPECT_GT(rows, 1);
    }
    int hdRows = 0;
    for (ValueMapRow const* row = g_HdOutputModeMap; row->valid; ++row)
        ++hdRows;
    // The cases above only sample the HD table; this pins its whole length at 19 rows.
    EXPECT_EQ(hdRows, 19);
    EXPECT_EQ(MapValue(g_GenlockStateMap, 2, R2P), 1);
}

}  // namespace
