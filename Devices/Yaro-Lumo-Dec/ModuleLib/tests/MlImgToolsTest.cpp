// The image tools: JPEG pictures made here with TurboJPEG, decoded to planar
// YUV and scaled to the packed format the frame buffers are filled from.

#include "JpegFixture.h"
#include "MLImgTools.h"

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using imgtest::makeJpeg;
using imgtest::Rgb;

// An image freed with its holder.
struct Image : ML_IMAGE {
    // Zero-initialises the base record, so data is null until a call fills it and the destructor
    // has nothing to free.
    Image() : ML_IMAGE{} {}
    ~Image() { ML_ImgTools_FreeImage(this); }
    // Copies are deleted so two holders never free the same data.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

// Black against red gives a strong luma edge and clearly non-neutral chroma. Grey keeps the chroma
// at the midpoint, as grey-only JPEGs require.
const Rgb kBlack{0, 0, 0};
const Rgb kRed{200, 0, 0};
const Rgb kGrey{200, 200, 200};

struct DecodeCase {
    const char* name;
    int subsampling;
    int width;
    int height;
    // The ML_IMAGE format the decoder should report for this subsampling.
    uint32_t code;
    bool colour;  // the chroma survives the subsampling
};

class MlImgToolsDecodeTest : public ::testing::TestWithParam<DecodeCase>
{};

TEST_P(MlImgToolsDecodeTest, DecodesAndScalesToPackedYuvWithoutShear)
{
    const DecodeCase& c = GetParam();
    // makeJpeg gets an edge at half the width, black on one side and the case's colour on the
    // other, so every row has one vertical edge for the checks to find.
    const int edge = c.width / 2;
    const std::vector<uint8_t> jpeg =
        makeJpeg(c.width, c.height, c.subsampling, edge, kBlack, c.colour ? kRed : kGrey);
    ASSERT_FALSE(jpeg.empty());

    Image decoded;
    ASSERT_EQ(ML_ImgTools_DecodeJPEG(jpeg.data(), uint32_t(jpeg.size()), &decoded), 0);
    EXPECT_EQ(decoded.format, c.code);
    EXPECT_EQ(decoded.width, uint32_t(c.width));
    EXPECT_EQ(decoded.height, uint32_t(c.height));
    ASSERT_NE(decoded.data, nullptr);
    // size may exceed the minimum ImageBufferSize gives for this image but never fall below it.
    EXPECT_GE(decoded.size, ImageBufferSize(decoded.width, decoded.height, decoded.format));

    // The luma plane as decoded: every row has its edge in the same column.
    for (int y = 0; y < c.height; ++y) {
        // Rows are read at a stride of exactly the width. For the 37 and 13 pixel widths, any row
        // padding in the plane would move the edge off the first and last columns and fail the
        // bounds below.
        const uint8_t* row = decoded.data + size_t(y) * c.width;
        ASSERT_LT(row[0], 24) << "row " << y;
        ASSERT_GT(row[c.width - 1], 50) << "row " << y;
    }

    // Scaled to twice the width, packed Y0 U Y1 V.
    Image packed;
    packed.format = ML_IMAGE_YUYV422;
    packed.width = uint32_t(c.width) * 2;
    packed.height = uint32_t(c.height);
    ASSERT_EQ(ML_ImgTools_Scale(&decoded, &packed), 0);
    // YUYV takes 2 bytes per pixel: 128 × 32 × 2 = 8192 for the 64 × 32 cases.
    ASSERT_EQ(packed.size, packed.width * packed.height * 2);
    for (uint32_t y = 0; y < packed.height; ++y) {
        const uint8_t* row = packed.data + size_t(y) * packed.width * 2;
        const uint8_t* first = row;                              // a pair at the left edge
        // Each 4-byte group covers two pixels, so the last group starts at (width/2 − 1) × 4. A
        // width of 74 (from 37) gives byte 144.
        const uint8_t* last = row + (packed.width / 2 - 1) * 4;  // and at the right
        SCOPED_TRACE("row " + std::to_string(y));
        EXPECT_LT(first[0], 24);
        EXPECT_NEAR(first[1], 128, 8);
        EXPECT_NEAR(first[3], 128, 8);
        if (c.colour) {
            EXPECT_NEAR(last[0], 60, 12);   // Y of the red
            EXPECT_LT(last[1], 110);        // U below the middle
            EXPECT_GT(last[3], 200);        // V near the top
        } else {
            // 16 + 200 × 219 / 255 ≈ 188.
            EXPECT_NEAR(last[0], 188, 8);  // grey is full range, the target video range
            EXPECT_NEAR(last[1], 128, 8);
            EXPECT_NEAR(last[3], 128, 8);
        }
    }
}

// The name callback turns each case's name into the test's suffix, so a failure reads, for
// example, OddWidth420.
INSTANTIATE_TEST_SUITE_P(
    Subsamplings, MlImgToolsDecodeTest,
    ::testing::Values(DecodeCase{"Grey", TJSAMP_GRAY, 64, 32, ML_IMAGE_GRAY8, false},
                      DecodeCase{"Yuv420", TJSAMP_420, 64, 32, ML_IMAGE_YUV420P, true},
                      DecodeCase{"Yuv422", TJSAMP_422, 64, 32, ML_IMAGE_YUV422P, true},
                      DecodeCase{"Yuv444", TJSAMP_444, 64, 32, ML_IMAGE_YUV444P, true},
                      DecodeCase{"OddWidth420", TJSAMP_420, 37, 21, ML_IMAGE_YUV420P, true},
                      DecodeCase{"OddWidthGrey", TJSAMP_GRAY, 13, 9, ML_IMAGE_GRAY8, false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Each case fails with 1 and leaves data null: 4:4:0 and 4:1:1 subsampling, 4097 columns or 2161
// rows, non-JPEG bytes, and a stream cut after its start marker.
TEST(MlImgToolsTest, DecodeRefusesWhatTheFrameBuffersCannotTake)
{
    struct Refused {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Refused cases[] = {
        {"4:4:0", makeJpeg(32, 32, TJSAMP_440, 16, kBlack, kRed)},
        {"4:1:1", makeJpeg(32, 32, TJSAMP_411, 16, kBlack, kRed)},
        {"too wide", makeJpeg(4097, 8, TJSAMP_GRAY, 8, kBlack, kGrey)},
        {"too tall", makeJpeg(8, 2161, TJSAMP_GRAY, 4, kBlack, kGrey)},
        {"not a JPEG", std::vector<uint8_t>(64, 0x55)},
        {"cut short", std::vector<uint8_t>{0xFF, 0xD8, 0xFF}},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes sure each makeJpeg call produced a stream, so the refusal comes from the decoder
        // and not from empty input.
        ASSERT_FALSE(c.bytes.empty());
        Image image;
        EXPECT_EQ(ML_ImgTools_DecodeJPEG(c.bytes.data(), uint32_t(c.bytes.size()), &image), 1);
        EXPECT_EQ(image.data, nullptr);
    }
}

TEST(MlImgToolsTest, ScaleRefusesRecordsOutOfRangeAndLeavesNoData)
{
    std::vector<uint8_t> pixels(64 * 64 * 3, 0x80);
    // A valid source: 64 × 64 YUV444P needs 64 × 64 × 3 = 12288 bytes, which is exactly what
    // pixels holds.
    const ML_IMAGE good{ML_IMAGE_YUV444P, 64, 64, pixels.data(), uint32_t(pixels.size())};
    struct Bad {
        const char* name;
        ML_IMAGE src;
        ML_IMAGE dst;
    };
    const ML_IMAGE target{ML_IMAGE_YUYV422, 32, 32, nullptr, 0};
    // Each record breaks one rule. The faults are null data, zero size, a format outside the known
    // set, more than 4096 columns, or a size of 100 below the 12288 needed. On the target side
    // they are width 0, more than 2160 rows, or no format.
    const Bad cases[] = {
        {"source without data", {ML_IMAGE_YUV444P, 64, 64, nullptr, 100}, target},
        {"source of size 0", {ML_IMAGE_YUV444P, 64, 64, pixels.data(), 0}, target},
        {"source format 0", {ML_IMAGE_NONE, 64, 64, pixels.data(), 100}, target},
        {"source format 6", {6, 64, 64, pixels.data(), 100}, target},
        {"source too wide", {ML_IMAGE_GRAY8, 4097, 1, pixels.data(), uint32_t(pixels.size())}, target},
        {"source smaller than its size", {ML_IMAGE_YUV444P, 64, 64, pixels.data(), 100}, target},
        {"target width 0", good, {ML_IMAGE_YUYV422, 0, 32, nullptr, 0}},
        {"target too tall", good, {ML_IMAGE_YUYV422, 32, 2161, nullptr, 0}},
        {"target format 0", good, {ML_IMAGE_NONE, 32, 32, nullptr, 0}},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied so each case starts from a target with null data.
        ML_IMAGE dst = c.dst;
        EXPECT_EQ(ML_ImgTools_Scale(&c.src, &dst), 1);
        EXPECT_EQ(dst.data, nullptr);
    }
    // The same source into the valid target succeeds with 32 × 32 × 2 = 2048 bytes. FreeImage then
    // resets both data and width.
    ML_IMAGE dst = target;
    ASSERT_EQ(ML_ImgTools_Scale(&good, &dst), 0);
    EXPECT_EQ(dst.size, 32u * 32 * 2);
    EXPECT_EQ(ML_ImgTools_FreeImage(&dst), 0);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.width, 0u);
}

// A null pointer and an all-zero record both count as nothing to free and answer 1.
TEST(MlImgToolsTest, FreeImageAnswersOneForNothingToFree)
{
    EXPECT_EQ(ML_ImgTools_FreeImage(nullptr), 1);
    ML_IMAGE empty{};
    EXPECT_EQ(ML_ImgTools_FreeImage(&empty), 1);
}

// ImageBufferSize answers 0 for ML_IMAGE_NONE. 4:2:0 planar at 16 × 16 needs 256 + 2 × 64 = 384
// bytes.
TEST(MlImgToolsTest, WrappersAnswerFailureForBadArguments)
{
    EXPECT_EQ(ImageBufferSize(16, 16, ML_IMAGE_NONE), 0u);
    EXPECT_EQ(ImageBufferSize(16, 16, ML_IMAGE_YUV420P), 16u * 16 * 3 / 2);
    uint8_t byte = 0;
    // Format 9 and a null buffer each make ImageFrameCreate return null.
    EXPECT_EQ(ImageFrameCreate(16, 16, 9, &byte), nullptr);
    EXPECT_EQ(ImageFrameCreate(16, 16, ML_IMAGE_GRAY8, nullptr), nullptr);
    JpegDecoderDestroy(nullptr);
    void* decoder = JpegDecoderCreate();
    ASSERT_NE(decoder, nullptr);
    uint32_t info[4] = {};
    // A one-byte buffer holds no complete header, so JpegReadHeader answers -1.
    EXPECT_EQ(JpegReadHeader(decoder, &byte, 1, info), -1);
    JpegDecoderDestroy(decoder);
}

}  // namespace
