#pragma once

// Image tools of the module library: JPEG pictures decoded to planar YUV
// (TurboJPEG) and images scaled and converted between the formats below
// (libswscale). The splash screen and the no-stream banner are built with
// them. Nothing here logs; the callers decide what a failure means.

#include <cstdint>

// Pixel format codes of an ML_IMAGE.
enum ML_IMAGE_FORMAT : uint32_t {
    ML_IMAGE_NONE = 0,
    ML_IMAGE_GRAY8 = 1,
    ML_IMAGE_YUV444P = 2,
    ML_IMAGE_YUV422P = 3,
    ML_IMAGE_YUV420P = 4,
    ML_IMAGE_YUYV422 = 5,  // packed Y0 U Y1 V; only a scaling target
};

inline constexpr uint32_t ML_IMAGE_MAX_WIDTH = 4096;
inline constexpr uint32_t ML_IMAGE_MAX_HEIGHT = 2160;

// An image and its pixels, owned by whoever filled it (malloc'd data). The
// planes lie one after the other without row padding.
struct ML_IMAGE {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint8_t* data;
    uint32_t size;
};

// 0 or 1. The image's data is allocated here; free it with
// ML_ImgTools_FreeImage.
int ML_ImgTools_DecodeJPEG(const uint8_t* jpeg, uint32_t size, ML_IMAGE* out);
// dst gives the target format, width and height; its data is allocated here.
int ML_ImgTools_Scale(const ML_IMAGE* src, ML_IMAGE* dst);
// Frees the data and zeroes the record; 1 when the record or its data is null.
int ML_ImgTools_FreeImage(ML_IMAGE* image);

// JPEG wrapper. info = {YUV buffer size, width, height, pixel format code}.
void* JpegDecoderCreate();
void JpegDecoderDestroy(void* handle);
int JpegReadHeader(void* handle, const uint8_t* jpeg, uint32_t size, uint32_t info[4]);
int JpegDecodeToYuv(void* handle, const uint8_t* jpeg, uint32_t size, const uint32_t info[4],
                    uint8_t* dst);

// Scaling wrapper. The frame record does not own the pixels it points at.
struct ML_IMAGE_FRAME {
    uint32_t width;
    uint32_t height;
    int pixelFormat;  // FFmpeg's
    void* frame;      // AVFrame
};
uint32_t ImageBufferSize(uint32_t width, uint32_t height, uint32_t code);
ML_IMAGE_FRAME* ImageFrameCreate(uint32_t width, uint32_t height, uint32_t code, uint8_t* data);
void ImageFrameFree(ML_IMAGE_FRAME* record);
int ImageFrameScale(const ML_IMAGE_FRAME* src, const ML_IMAGE_FRAME* dst);
