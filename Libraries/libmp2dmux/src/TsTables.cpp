/*
 * Maps transport stream identifiers (stream type codes, registration format identifiers and
 * descriptor tags) to a category and format through zero-terminated tables, and computes the
 * MPEG-2 section checksum. Each public Classify function picks one table and hands it to Lookup,
 * which writes both outputs only on a match, so a caller can run several classifiers in turn and
 * the last one to match decides. Stream type codes from 0x80 up are read through a table chosen by
 * the registration, because the same code means different formats there: 0x80 is LPCM audio under
 * HDMV but MPEG-2 video under GA94 or SCTE.
 */
#include "TsTables.h"

#include "mp2dmux/mp2dmux.h"

namespace mp2dmux {

namespace {

constexpr int kData = MP2DMUX_CATEGORY_DATA;
constexpr int kVideo = MP2DMUX_CATEGORY_VIDEO;
constexpr int kAudio = MP2DMUX_CATEGORY_AUDIO;

// Codes 0x06 and 0x15 only give private data here, so a later lookup that matches can replace that
// result.
const Classification kByStreamType[] = {
    {0x01, kVideo, MP2DMUX_FORMAT_MPEG1_VIDEO}, {0x02, kVideo, MP2DMUX_FORMAT_MPEG2_VIDEO},
    {0x03, kAudio, MP2DMUX_FORMAT_MPEG1_AUDIO}, {0x04, kAudio, MP2DMUX_FORMAT_MPEG2_AUDIO},
    {0x06, kData, MP2DMUX_FORMAT_PRIVATE},      {0x0F, kAudio, MP2DMUX_FORMAT_AAC_ADTS},
    {0x11, kAudio, MP2DMUX_FORMAT_AAC_LATM},    {0x15, kData, MP2DMUX_FORMAT_PRIVATE},
    {0x1B, kVideo, MP2DMUX_FORMAT_H264},        {0x1F, kVideo, MP2DMUX_FORMAT_SVC},
    {0x20, kVideo, MP2DMUX_FORMAT_MVC},         {0x24, kVideo, MP2DMUX_FORMAT_HEVC},
    {0, 0, 0},
};

// Several codes share one format: 0x81 and 0x83 both give AC3, and 0x82, 0x85, 0x86 and 0xA2 all
// give DTS.
const Classification kHdmvStreamType[] = {
    {0x80, kAudio, MP2DMUX_FORMAT_HDMV_LPCM}, {0x81, kAudio, MP2DMUX_FORMAT_AC3},
    {0x82, kAudio, MP2DMUX_FORMAT_DTS},       {0x83, kAudio, MP2DMUX_FORMAT_AC3},
    {0x84, kAudio, MP2DMUX_FORMAT_EAC3},      {0x85, kAudio, MP2DMUX_FORMAT_DTS},
    {0x86, kAudio, MP2DMUX_FORMAT_DTS},       {0xA1, kAudio, MP2DMUX_FORMAT_EAC3},
    {0xA2, kAudio, MP2DMUX_FORMAT_DTS},       {0, 0, 0},
};

const Classification kAtscStreamType[] = {
    {0x80, kVideo, MP2DMUX_FORMAT_MPEG2_VIDEO},
    {0x81, kAudio, MP2DMUX_FORMAT_AC3},
    {0x87, kAudio, MP2DMUX_FORMAT_EAC3},
    {0, 0, 0},
};

// Keys are packed big-endian by FourCc, so they compare directly with the 32-bit format identifier
// passed in.
const Classification kByRegistration[] = {
    {FourCc("HEVC"), kVideo, MP2DMUX_FORMAT_HEVC},    {FourCc("AC-3"), kAudio, MP2DMUX_FORMAT_AC3},
    {FourCc("DTS1"), kAudio, MP2DMUX_FORMAT_DTS},     {FourCc("DTS2"), kAudio, MP2DMUX_FORMAT_DTS},
    {FourCc("DTS3"), kAudio, MP2DMUX_FORMAT_DTS},     {FourCc("BSSD"), kAudio, MP2DMUX_FORMAT_SMPTE302M},
    {FourCc("LU-A"), kData, MP2DMUX_FORMAT_RDD11},    {FourCc("KLVA"), kData, MP2DMUX_FORMAT_KLV},
    {0, 0, 0},
};

const Classification kByDescriptor[] = {
    {0x6A, kAudio, MP2DMUX_FORMAT_AC3},      {0x7A, kAudio, MP2DMUX_FORMAT_EAC3},
    {0x7B, kAudio, MP2DMUX_FORMAT_DTS},      {0x7C, kAudio, MP2DMUX_FORMAT_AAC_ADTS},
    {0x81, kAudio, MP2DMUX_FORMAT_AC3},      {0, 0, 0},
};

const Classification kUnknownStreamType[] = {
    {0x81, kAudio, MP2DMUX_FORMAT_AC3},
    {0, 0, 0},
};

// Walks rows until the row whose key is 0; the first match writes both outputs and returns, and a
// miss leaves them as they were. Every table must end with the {0, 0, 0} row, and a key of 0 can
// never be found.
void Lookup(const Classification* table, uint32_t key, int* category, int* format)
{
    for (; table->key != 0; ++table) {
        if (table->key == key) {
            *category = table->category;
            *format = table->format;
            return;
        }
    }
}

} // namespace

void ClassifyByStreamType(int streamType, int* category, int* format)
{
    // A negative stream type converts to a large unsigned value and matches no row.
    Lookup(kByStreamType, uint32_t(streamType), category, format);
}

void ClassifyByRegisteredType(uint32_t registration, int streamType, int* category, int* format)
{
    // Example: FourCc("HDMV") with stream type 0x84 gives audio EAC3, while FourCc("GA94") with
    // 0x84 matches nothing and leaves the outputs alone; any other registration changes nothing.
    if (registration == FourCc("HDMV"))
        Lookup(kHdmvStreamType, uint32_t(streamType), category, format);
    else if (registration == FourCc("GA94") || registration == FourCc("SCTE"))
        Lookup(kAtscStreamType, uint32_t(streamType), category, format);
}

void ClassifyByRegistration(uint32_t formatIdentifier, int* category, int* format)
{
    Lookup(kByRegistration, formatIdentifier, category, format);
}

void ClassifyByDescriptor(int tag, int* category, int* format)
{
    Lookup(kByDescriptor, uint32_t(tag), category, format);
}

void ClassifyUnknown(int streamType, int* category, int* format)
{
    Lookup(kUnknownStreamType, uint32_t(streamType), category, format);
}

uint32_t Crc32Mpeg2(const uint8_t* data, size_t size)
{
    // Starts from all ones and applies no final inversion, so empty input returns 0xFFFFFFFF.
    // Running over a section together with its stored big-endian checksum gives 0.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        // Each byte enters the top eight bits of the register, most significant bit first.
        crc ^= uint32_t(data[i]) << 24;
        // For each bit, shift left and fold in the polynomial when the bit shifted out was set.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

} // namespace mp2dmux
