/*
 * Builds the decoder board's parameter objects from a table with one row per DecParam and gives
 * typed access by position. Each row's kind makes an integer, boolean, enumeration or text object.
 * An Entry owns that object and keeps pointers to the interfaces it exposes, and the accessors
 * pick the 64-bit integer path when present and the int path otherwise. Status rows become
 * read-only and unstored, and those with an item list also get fixed items.
 */
#include "DecParameters.h"

#include <climits>

#include "BvBool.h"
#include "BvEnum.h"
#include "BvInt.h"
#include "BvText.h"
#include "BvTypeBase.h"

namespace {

// One choice of an enumeration: the value stored and read back, and the text the list shows.
struct Item
{
    long long value;
    char const* text;
};

enum class Kind { Int, Bool, Enum, Text };

// min and max are used only by Int rows. items and itemCount are used only by Enum rows and text
// only by Text rows. status marks a read-only status value.
struct Row
{
    char const* name;
    Kind kind;
    long long min, max, initial;
    Item const* items;
    unsigned int itemCount;
    char const* text;  // initial text of a text parameter
    bool status;
};

// Fills both items and itemCount from one array. It needs a real array, because a pointer would
// give a wrong count.
#define ITEMS(list) list, sizeof(list) / sizeof(list[0])

// Output formats in the order the list shows them: the interlaced 1080
// formats before the progressive ones, although their values are higher.
Item const kHdModes[] = {
    {0, "PAL"}, {1, "NTSC"}, {2, "720p@25"}, {3, "720p@29.97"}, {4, "720p@30"},
    {5, "720p@50"}, {6, "720p@59.94"}, {7, "720p@60"}, {13, "1080i@50"},
    {14, "1080i@59.94"}, {15, "1080i@60"}, {8, "1080p@23.976"}, {9, "1080p@24"},
    {10, "1080p@25"}, {11, "1080p@29.97"}, {12, "1080p@30"}, {16, "1080p@50"},
    {17, "1080p@59.94"}, {18, "1080p@60"}, {19, "UHDp@23.976"}, {20, "UHDp@24"},
    {21, "UHDp@25"}, {22, "UHDp@29.97"}, {23, "UHDp@30"}, {24, "UHDp@50"},
    {25, "UHDp@59.94"}, {26, "UHDp@60"}, {27, "4Kp@23.976"}, {28, "4Kp@24"},
    {29, "4Kp@25"}, {30, "4Kp@29.97"}, {31, "4Kp@30"}, {32, "4Kp@50"},
    {33, "4Kp@59.94"}, {34, "4Kp@60"}, {35, "800x600p@60"}, {36, "1024x768p@50"},
    {37, "1024x768p@60"}, {38, "1024x768p@75"}, {39, "1024x768p@85"},
    {40, "1280x800p@50"}, {41, "1280x800p@60"}, {42, "1366x768p@50"},
    {43, "1366x768p@60"}, {44, "1440x900p@50"}, {45, "1440x900p@60"},
    {46, "1600x1200p@60"},
};
Item const kSdModes[] = {{0, "PAL"}, {1, "NTSC"}};
Item const kScaler[] = {{0, "Fit"}, {1, "Box"}, {2, "Crop"}};
Item const kAspect[] = {{0, "4:3"}, {1, "16:9"}};
Item const kHdmiModes[] = {{0, "DVI"}, {1, "HDMI YUV"}, {2, "HDMI RGB"}};
Item const kAesModes[] = {{0, "Consumer"}, {1, "Proffessional"}, {2, "IEC 61937"},
                          {3, "SMPTE 337M"}};
Item const kBalanced[] = {{0, "-10dBV"}, {1, "+4dBU"}};
Item const kTimeCodes[] = {{0, "Disable"}, {1, "Free Run"}, {2, "Clock Set"},
                           {3, "Video ES"}, {4, "RDD11"}};
Item const kCaptions[] = {{0, "Disable"}, {1, "Video ES"}, {2, "RDD11"}};
Item const kAfds[] = {{0, "Disable"}, {1, "Manual"}, {2, "Video ES"}, {3, "RDD11"}};
// Values are the format ids ReceiveVideo tests. -1 is the Dec: Format initial, which ReceiveVideo
// reads as no format known yet and uses to skip corrupted data.
Item const kFormats[] = {{-1, "Unknown"}, {0x10300, "AVC"}, {0x10302, "HEVC"},
                         {0x10332, "HEVC-ULL"}};
Item const kFrameRates[] = {{0, "Unknown"}, {1, "23.976"}, {2, "24"}, {3, "25"},
                            {4, "29.97"}, {5, "30"}, {6, "50"}, {7, "59.94"}, {8, "60"}};
Item const kScanTypes[] = {{-1, "Unknown"}, {0, "Progressive"}, {1, "Interlaced"}};
Item const kChroma[] = {{0, "Unknown"}, {1, "Monochrome"}, {2, "4:2:0"}, {3, "4:2:2"}};
// ReceiveVideo waits for value 2 before the first frame when genlock is applied.
Item const kGenlockStates[] = {{0, "Disabled"}, {1, "Waiting for lock"}, {2, "Locked"},
                               {3, "Lock is lost"}, {4, "Lock is relocked"}};
Item const kAudioFormats[] = {{0, "Unknown"}, {1, "PCM"}, {2, "AC3"}};
Item const kLeds[] = {{0, "Off"}, {1, "On"}, {2, "Blinking"}};

// Upper bound for status counters and sizes that have no limit of their own.
constexpr long long kMax = LLONG_MAX;

// status defaults to false, so control rows give only a name, range and initial value.
Row intRow(char const* name, long long min, long long max, long long initial,
             bool status = false)
{
    return {name, Kind::Int, min, max, initial, nullptr, 0, nullptr, status};
}
// A boolean row is an integer limited to 0 and 1.
Row boolRow(char const* name, long long initial, bool status = false)
{
    return {name, Kind::Bool, 0, 1, initial, nullptr, 0, nullptr, status};
}
// initial is an item value, not an index: HD Output Mode's 5 selects "720p@50", and Dec: Scan
// Type's -1 selects "Unknown" at index 0. min and max stay zero because the items bound the value.
Row enumRow(char const* name, Item const* items, unsigned int count, long long initial,
              bool status = false)
{
    return {name, Kind::Enum, 0, 0, initial, items, count, nullptr, status};
}
// Only the initial text is given; the numeric fields are zero.
Row textRow(char const* name, char const* text, bool status = false)
{
    return {name, Kind::Text, 0, 0, 0, nullptr, 0, text, status};
}

// Indexed by DecParam.
Row const kRows[] = {
    intRow("Latency (ms)", 0, 2000, 500),
    boolRow("Latency Tuning (by end-to-end value)", 0),
    boolRow("Ultra Low Latency Mode", 0),
    boolRow("4:2:2 Decoding", 0),
    boolRow("Genlock", 0),
    boolRow("Drop Corrupted Data", 0),
    boolRow("Clock Control: Ignore Video", 0),
    boolRow("Clock Control: Ignore Audio", 0),
    boolRow("Telemetry: Latency Deviation", 0),
    boolRow("Telemetry: Audio/Video PTS Diff", 0),
    boolRow("Telemetry: ULL Slice Delay", 0),
    boolRow("Dump Video Bitstream", 0),
    textRow("Dump File Name", ""),
    enumRow("HD Output Mode", ITEMS(kHdModes), 5),
    enumRow("SD Output Mode", ITEMS(kSdModes), 0),
    enumRow("HD Scaler Mode", ITEMS(kScaler), 0),
    enumRow("SD Scaler Mode", ITEMS(kScaler), 0),
    enumRow("HD Aspect Ratio", ITEMS(kAspect), 1),
    enumRow("SD Aspect Ratio", ITEMS(kAspect), 1),
    boolRow("SD-SDI Repeats HD-SDI", 0),
    boolRow("HD-SDI Output", 0),
    boolRow("SD-SDI Output", 0),
    boolRow("HDMI Output", 0),
    enumRow("HDMI Mode", ITEMS(kHdmiModes), 1),
    boolRow("Composite Output", 0),
    textRow("Splash Screen", "@000000"),
    textRow("No Stream Banner", ""),
    intRow("SDI/HDMI Audio Pair 1 source", -1, 3, -1),
    intRow("SDI/HDMI Audio Pair 2 source", -1, 3, -1),
    intRow("SDI/HDMI Audio Pair 3 source", -1, 3, -1),
    intRow("SDI/HDMI Audio Pair 4 source", -1, 3, -1),
    enumRow("AES Mode", ITEMS(kAesModes), 0),
    intRow("AES 1 Audio source", -1, 3, -1),
    intRow("AES 2 Audio source", -1, 3, -1),
    intRow("Analog Audio source", -1, 3, -1),
    enumRow("Balanced Mode", ITEMS(kBalanced), 0),
    intRow("Analog Balanced volume", -127, 10, 0),
    intRow("Analog UnBalanced volume", -127, 10, 0),
    enumRow("TimeCode", ITEMS(kTimeCodes), 0),
    enumRow("ClosedCaption", ITEMS(kCaptions), 0),
    enumRow("AFD", ITEMS(kAfds), 0),
    boolRow("Standard VBI/ANC Lines", 1),
    intRow("VITC Line", -1, 2047, -1),
    intRow("CEA 708/608 Line", -1, 2047, -1),
    intRow("AFD Line", -1, 2047, -1),
    intRow("AFD Value", 0, 15, 8),
    boolRow("Dec: No Stream", 1, true),
    boolRow("Dec: Ancillary Data", 0, true),
    boolRow("Dec: Error", 0, true),
    enumRow("Dec: Format", ITEMS(kFormats), -1, true),
    intRow("Dec: Bitrate", 0, kMax, 0, true),
    intRow("Dec: Width", 0, kMax, 0, true),
    intRow("Dec: Height", 0, kMax, 0, true),
    enumRow("Dec: Frame Rate", ITEMS(kFrameRates), 0, true),
    enumRow("Dec: Scan Type", ITEMS(kScanTypes), -1, true),
    enumRow("Dec: Chroma Format", ITEMS(kChroma), 0, true),
    intRow("Dec: Luma Depth", 0, kMax, 0, true),
    intRow("Dec: Chroma Depth", 0, kMax, 0, true),
    textRow("Dec: Version", "", true),
    intRow("Dec: Latency Info (ms)", -1, kMax, -1, true),
    enumRow("Dec: Genlock State", ITEMS(kGenlockStates), 0, true),
    enumRow("Audio: Format", ITEMS(kAudioFormats), 0, true),
    intRow("Audio: Bitrate", 0, kMax, 0, true),
    intRow("Audio: Sample Rate", 0, kMax, 0, true),
    intRow("Audio: Channels", 0, kMax, 0, true),
    enumRow("LED: Error", ITEMS(kLeds), 0, true),
    enumRow("LED: Decode", ITEMS(kLeds), 0, true),
    enumRow("LED: HD", ITEMS(kLeds), 0, true),
    intRow("Stats: Frame Buffer Slots (in use)", 0, kMax, 0, true),
    intRow("Stats: Frame Buffer Slots (max)", 16, kMax, 16, true),
    intRow("Stats: Video DMA Buffers (in use)", 0, kMax, 0, true),
    intRow("Stats: Video DMA Buffers (max)", 128, kMax, 128, true),
    intRow("Stats: Audio CH1 DMA Buffers (in use)", 0, kMax, 0, true),
    intRow("Stats: Audio CH1 DMA Buffers (max)", 128, kMax, 128, true),
    intRow("Stats: Audio CH2 DMA Buffers (in use)", 0, kMax, 0, true),
    intRow("Stats: Audio CH2 DMA Buffers (max)", 128, kMax, 128, true),
    intRow("Stats: Anc.data DMA Buffers (in use)", 0, kMax, 0, true),
    intRow("Stats: Anc.data DMA Buffers (max)", 1024, kMax, 1024, true),
};
// Catches a row added or removed but not a reordered one. A row out of order would give a DecParam
// the wrong name, range and default, and would change the order of iteration and of a stored
// project.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kDecParamCount, "one row per parameter");

// Status values are read-only and never stored; an enumeration's item list
// is not taken from a file either.
constexpr unsigned int kStatusFlags = BV_ACCESS_READONLY | BV_ACCESS_NOT_STORED;

} // namespace

// object owns the parameter. x and direct are set for every kind, int64 only for Int, items for
// Enum and Text, and text only for Text. The accessors choose their path by which of these is
// non-null.
struct CDecParameters::Entry
{
    std::unique_ptr<BV_TYPE_BASE> object;
    IxParameter* x = nullptr;
    IBvParameter* direct = nullptr;
    IBvParameterInt64* int64 = nullptr;
    IBvParameterEnum* items = nullptr;
    BV_TEXT* text = nullptr;
};

namespace {

// Each item gets its index, its value and the same text for both strings. The default and the
// selection then take row.initial as a value.
std::unique_ptr<BV_ENUM> makeEnum(Row const& row)
{
    auto made = std::make_unique<BV_ENUM>(0UL, nullptr, CMetaString(row.name), 0, 0, row.itemCount);
    for (unsigned int i = 0; i < row.itemCount; ++i) {
        CMetaString const text(row.items[i].text);
        made->setItem(i, 1, row.items[i].value, text, text);
    }
    made->put_DefaultValue(static_cast<int>(row.initial));
    made->selectValue(static_cast<int>(row.initial));
    return made;
}

} // namespace

// Rows are pushed in table order, so m_Entries is indexed by DecParam.
CDecParameters::CDecParameters()
{
    for (Row const& row : kRows) {
        auto entry = std::make_unique<Entry>();
        CMetaString const name(row.name);
        switch (row.kind) {
        case Kind::Int: {
            auto made = std::make_unique<BV_INT>(nullptr, name, row.initial, row.initial, row.min, row.max, 1);
            entry->x = made.get();
            entry->direct = made.get();
            entry->int64 = made.get();
            entry->object = std::move(made);
            break;
        }
        case Kind::Bool: {
            auto made = std::make_unique<BV_BOOL>(nullptr, name, static_cast<int>(row.initial),
                                                  static_cast<int>(row.initial));
            entry->x = made.get();
            entry->direct = made.get();
            entry->object = std::move(made);
            break;
        }
        case Kind::Enum: {
            std::unique_ptr<BV_ENUM> made = makeEnum(row);
            entry->x = made.get();
            entry->direct = made.get();
            entry->items = made.get();
            entry->object = std::move(made);
            break;
        }
        case Kind::Text: {
            auto made = std::make_unique<BV_TEXT>(nullptr, name, 0, 0, 1, 0, row.text);
            entry->x = made.get();
            entry->direct = made.get();
            // The text object is also stored as an item interface, so a status text row such as
            // Dec: Version gets fixed items as well.
            entry->items = made.get();
            entry->text = made.get();
            entry->object = std::move(made);
            break;
        }
        }
        // Applied after creation and only to status rows, so control rows keep the objects' own
        // access flags.
        if (row.status)
            entry->direct->setAccessFlags(kStatusFlags |
                                          (entry->items ? BV_ACCESS_FIXED_ITEMS : 0u));
        m_Entries.push_back(std::move(entry));
    }
}

CDecParameters::~CDecParameters() = default;

// which must be below kDecParamCount; the index is not checked.
IxParameter* CDecParameters::at(DecParam which) const
{
    return m_Entries[which]->x;
}

long long CDecParameters::value(DecParam which) const
{
    Entry const& entry = *m_Entries[which];
    // Int rows read all 64 bits. Bool and Enum rows read through the int interface.
    return entry.int64 ? entry.int64->getValue64() : entry.direct->getValue();
}

void CDecParameters::set(DecParam which, long long value)
{
    Entry const& entry = *m_Entries[which];
    // Only Int rows take the full 64-bit value. Other rows are cast to int before the object's own
    // write applies its range.
    if (entry.int64)
        entry.int64->setValue64(value);
    else
        entry.direct->setValue(static_cast<int>(value));
}

// Returns an empty string for a row that is not text.
CMetaString CDecParameters::text(DecParam which) const
{
    CMetaString text;
    if (m_Entries[which]->text)
        m_Entries[which]->text->get_Text(text);
    return text;
}

void CDecParameters::setText(DecParam which, CMetaString const& text)
{
    // A row that is not text ignores the write.
    if (m_Entries[which]->text)
        m_Entries[which]->text->put_Text(text);
}
