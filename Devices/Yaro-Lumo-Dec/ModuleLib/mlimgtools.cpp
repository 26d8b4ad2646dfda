// JPEG decoding over TurboJPEG and scaling over libswscale.
//
// A JPEG is decoded at its own width; TurboJPEG pads its planes to whole
// chroma blocks, so the rows are then moved into the layout libavutil gives
// an image at alignment 1. A picture whose width is not a multiple of 4 (or
// odd) thus reaches the scaler with its true strides and is not sheared.

#include "MLImgTools.h"

#include <turbojpeg.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Maps an ML_IMAGE code to its libavutil pixel format and TurboJPEG subsampling; the YUYV422 row
// has -1, so it can be scaled but never comes out of the decoder.
struct FormatRow {
    uint32_t code;
    AVPixelFormat pixelFormat;
    int subsampling;  // TurboJPEG's, -1: not a decoder output
};

const FormatRow kFormats[] = {
    {ML_IMAGE_GRAY8, AV_PIX_FMT_GRAY8, TJSAMP_GRAY},
    {ML_IMAGE_YUV444P, AV_PIX_FMT_YUV444P, TJSAMP_444},
    {ML_IMAGE_YUV422P, AV_PIX_FMT_YUV422P, TJSAMP_422},
    {ML_IMAGE_YUV420P, AV_PIX_FMT_YUV420P, TJSAMP_420},
    {ML_IMAGE_YUYV422, AV_PIX_FMT_YUYV422, -1},
};

// Linear search; null for an unknown code, which the callers treat as an invalid format.
const FormatRow* formatByCode(uint32_t code)
{
    for (const FormatRow& row : kFormats)
        if (row.code == code)
            return &row;
    return nullptr;
}

// Rows with a negative subsampling are skipped, so a header that reports -1 never matches YUYV422.
const FormatRow* formatBySubsampling(int subsampling)
{
    for (const FormatRow& row : kFormats)
        if (row.subsampling >= 0 && row.subsampling == subsampling)
            return &row;
    return nullptr;
}

bool sizeValid(uint32_t width, uint32_t height)
{
    return width >= 1 && width <= ML_IMAGE_MAX_WIDTH && height >= 1 && height <= ML_IMAGE_MAX_HEIGHT;
}

// -1 for an unknown code and for YUYV422, both of which JpegDecodeToYuv then refuses.
int subsamplingOf(uint32_t code)
{
    const FormatRow* row = formatByCode(code);
    return row ? row->subsampling : -1;
}

// Moves TurboJPEG's planes into libavutil's unpadded layout, in place: each
// destination row lies at or before its source row, so rows taken in order
// never overwrite one still to move.
void repackPlanes(uint8_t* data, uint32_t width, uint32_t height, const FormatRow& format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format.pixelFormat);
    const int planes = format.subsampling == TJSAMP_GRAY ? 1 : 3;
    size_t from = 0, to = 0;
    for (int plane = 0; plane < planes; ++plane) {
        const int shiftW = plane ? desc->log2_chroma_w : 0;
        const int shiftH = plane ? desc->log2_chroma_h : 0;
        const size_t rowBytes = size_t(AV_CEIL_RSHIFT(int(width), shiftW));
        const size_t rows = size_t(AV_CEIL_RSHIFT(int(height), shiftH));
        // TurboJPEG pads each plane to whole chroma blocks. For 4:2:0 at 33x17, luma rows of 33
        // bytes are read at a stride of 34, and the chroma planes start after 18 padded luma rows,
        // though only 17 are moved; chroma keeps 17 bytes by 9 rows.
        const size_t stride = size_t(tjPlaneWidth(plane, int(width), format.subsampling));
        const size_t sourceRows = size_t(tjPlaneHeight(plane, int(height), format.subsampling));
        for (size_t row = 0; row < rows; ++row)
            std::memmove(data + to + row * rowBytes, data + from + row * stride, rowBytes);
        // Source offsets advance over the padded rows too, so the next plane is found where
        // TurboJPEG wrote it.
        from += stride * sourceRows;
        to += rowBytes * rows;
    }
}

}  // namespace

void* JpegDecoderCreate()
{
    return tjInitDecompress();
}

void JpegDecoderDestroy(void* handle)
{
    if (handle)
        tjDestroy(handle);
}

// Fills info with the padded YUV size at pad 1, the width, the height and the ML_IMAGE code.
// Rejects colourspaces other than YCbCr and gray, subsamplings with no row in kFormats and sizes
// outside sizeValid; info is untouched on any failure.
int JpegReadHeader(void* handle, const uint8_t* jpeg, uint32_t size, uint32_t info[4])
{
    int width = 0, height = 0, subsampling = -1, colourspace = -1;
    if (!handle || !jpeg ||
        tjDecompressHeader3(handle, jpeg, size, &width, &height, &subsampling, &colourspace) != 0)
        return -1;
    if (colourspace != TJCS_YCbCr && colourspace != TJCS_GRAY)
        return -1;
    const FormatRow* row = formatBySubsampling(subsampling);
    if (!row || !sizeValid(uint32_t(width), uint32_t(height)))
        return -1;
    const unsigned long yuvSize = tjBufSizeYUV2(width, 1, height, subsampling);
    if (yuvSize == static_cast<unsigned long>(-1))
        return -1;
    info[0] = uint32_t(yuvSize);
    info[1] = uint32_t(width);
    info[2] = uint32_t(height);
    info[3] = row->code;
    return 0;
}

int JpegDecodeToYuv(void* handle, const uint8_t* jpeg, uint32_t size, const uint32_t info[4],
                    uint8_t* dst)
{
    if (!handle || !jpeg || !dst || subsamplingOf(info[3]) < 0)
        return -1;
    // Pad 1 and the header's own width and height, so the output fits the size info[0] was
    // computed with.
    const int rc = tjDecompressToYUV2(handle, jpeg, size, dst, int(info[1]), 1, int(info[2]),
                                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
    return rc == 0 ? 0 : -1;
}

int ML_ImgTools_DecodeJPEG(const uint8_t* jpeg, uint32_t size, ML_IMAGE* out)
{
    if (!out)
        return 1;
    void* decoder = JpegDecoderCreate();
    if (!decoder)
        return 1;
    uint32_t info[4] = {};
    int result = 1;
    if (JpegReadHeader(decoder, jpeg, size, info) == 0) {
        // The buffer must first hold TurboJPEG's padded planes and then the unpadded layout after
        // repacking, so it takes the larger of the two sizes.
        const uint32_t bytes = std::max(info[0], ImageBufferSize(info[1], info[2], info[3]));
        auto* data = static_cast<uint8_t*>(std::malloc(bytes));
        if (data && JpegDecodeToYuv(decoder, jpeg, size, info, data) == 0) {
            // info[3] came from a kFormats row in JpegReadHeader, so this lookup cannot return
            // null.
            repackPlanes(data, info[1], info[2], *formatByCode(info[3]));
            *out = ML_IMAGE{info[3], info[1], info[2], data, bytes};
            result = 0;
        } else {
            std::free(data);
        }
    }
    JpegDecoderDestroy(decoder);
    return result;
}

// Alignment 1 gives packed rows with no padding, the layout repackPlanes produces; 0 for an
// unknown code or a libavutil error.
uint32_t ImageBufferSize(uint32_t width, uint32_t height, uint32_t code)
{
    const FormatRow* row = formatByCode(code);
    if (!row)
        return 0;
    const int size = av_image_get_buffer_size(row->pixelFormat, int(width), int(height), 1);
    return size < 0 ? 0 : uint32_t(size);
}

// The frame only points into the caller's buffer: av_image_fill_arrays sets data pointers and line
// sizes without allocating, so data must outlive the record, and ImageFrameFree leaves it alone.
ML_IMAGE_FRAME* ImageFrameCreate(uint32_t width, uint32_t height, uint32_t code, uint8_t* data)
{
    const FormatRow* row = formatByCode(code);
    if (!row || !data)
        return nullptr;
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    if (av_image_fill_arrays(frame->data, frame->linesize, data, row->pixelFormat, int(width),
                             int(height), 1) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    auto* record = new (std::nothrow) ML_IMAGE_FRAME{width, height, row->pixelFormat, frame};
    if (!record)
        av_frame_free(&frame);
    return record;
}

void ImageFrameFree(ML_IMAGE_FRAME* record)
{
    if (!record)
        return;
    auto* frame = static_cast<AVFrame*>(record->frame);
    av_frame_free(&frame);
    delete record;
}

// A context is built and freed on every call; the whole source height goes through as one slice,
// and any positive line count is a success.
int ImageFrameScale(const ML_IMAGE_FRAME* src, const ML_IMAGE_FRAME* dst)
{
    SwsContext* context = sws_getContext(
        int(src->width), int(src->height), AVPixelFormat(src->pixelFormat), int(dst->width),
        int(dst->height), AVPixelFormat(dst->pixelFormat), SWS_FAST_BILINEAR, nullptr, nullptr,
        nullptr);
    if (!context)
        return -1;
    const auto* in = static_cast<const AVFrame*>(src->frame);
    auto* out = static_cast<AVFrame*>(dst->frame);
    const int lines = sws_scale(context, in->data, in->linesize, 0, int(src->height), out->data,
                                out->linesize);
    sws_freeContext(context);
    return lines > 0 ? 0 : -1;
}

// dst->width, dst->height and dst->format are inputs, while data and size are outputs. The source
// buffer must be at least the packed size of its own image.
int ML_ImgTools_Scale(const ML_IMAGE* src, ML_IMAGE* dst)
{
    if (!src || !dst || !src->data || src->size == 0 || !sizeValid(src->width, src->height) ||
        !formatByCode(src->format) || !sizeValid(dst->width, dst->height) ||
        !formatByCode(dst->format))
        return 1;
    const uint32_t needed = ImageBufferSize(src->width, src->height, src->format);
    const uint32_t bytes = ImageBufferSize(dst->width, dst->height, dst->format);
    if (needed == 0 || src->size < needed || bytes == 0)
        return 1;
    dst->data = static_cast<uint8_t*>(std::malloc(bytes));
    if (!dst->data)
        return 1;
    dst->size = bytes;
    ML_IMAGE_FRAME* in = ImageFrameCreate(src->width, src->height, src->format, src->data);
    ML_IMAGE_FRAME* out = ImageFrameCreate(dst->width, dst->height, dst->format, dst->data);
    // Scaling is skipped if either frame could not be made; ImageFrameFree accepts null, so both
    // are released either way.
    const bool scaled = in && out && ImageFrameScale(in, out) == 0;
    ImageFrameFree(in);
    ImageFrameFree(out);
    if (scaled)
        return 0;
    // On failure the output is reset, so a later ML_ImgTools_FreeImage returns 1 instead of
    // freeing again.
    std::free(dst->data);
    dst->data = nullptr;
    dst->size = 0;
    return 1;
}

// Returns 1 for a null image or one with no data; zeroing the record makes a second call return 1.
int ML_ImgTools_FreeImage(ML_IMAGE* image)
{
    if (!image || !image->data)
        return 1;
    std::free(image->data);
    *image = ML_IMAGE{};
    return 0;
}
