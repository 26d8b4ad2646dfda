#pragma once

// The interface of the FPGA driver "yarolumo_dec": the ioctl request codes and
// the records they carry. The board library and the simulated driver both
// include this header, so that there is one definition of each code and
// layout. All records are little-endian; the driver decodes each request code
// as a whole (direction, size, type '~' and number), so the codes are written
// out in full and checked against the kernel's encoding below.

#include <linux/ioctl.h>

#include <cstddef>
#include <cstdint>

namespace yarolumo {

// Base name of the device node: "/dev/yarolumo_dec-<board index>".
inline constexpr char const kDeviceBaseName[] = "yarolumo_dec";
inline constexpr unsigned kIoctlType = '~';

enum : unsigned long {
    kIoctlWriteRegister = 0x40047E00,
    kIoctlReadRegister = 0xC0047E01,
    kIoctlDmaAllocateStream = 0xC0047E14,
    kIoctlDmaReleaseStream = 0x40047E15,
    kIoctlDmaAllocateBuffer = 0xC0047E16,
    kIoctlDmaReleaseBuffer = 0x40047E17,
    kIoctlDmaFreeBuffer = 0x40047E18,
    kIoctlDmaGetBuffer = 0xC0047E19,
    kIoctlDmaAvailableCount = 0x40047E1A,
    kIoctlDmaBusyCount = 0x40047E1B,
    kIoctlDmaStart = 0x40047E1C,
    kIoctlDmaComplete = 0xC0047E1D,
    kIoctlDmaDone = 0xC0047E1E,
    kIoctlSetGlobalInterrupt = 0x40047E32,
    kIoctlGetInterruptStatus = 0x80047E33,
    kIoctlSetInterruptMask = 0x40047E34,
    kIoctlMaskInterrupt = 0x40047E3F,
    kIoctlUnmaskInterrupt = 0x40047E41,
    kIoctlClearInterrupt = 0x40047E43,
    kIoctlHevcWriteRegister = 0x40047E50,
    kIoctlHevcReadRegister = 0xC0047E51,
    kIoctlHevcWriteRegisterStrobe = 0x40047E52,
    kIoctlHevcReadRegisterStrobe = 0xC0047E53,
    kIoctlDecoderDmaStart = 0x40487EC8,
    kIoctlDecoderReset = 0x00007EC9,
    kIoctlHevcStart = 0x00007ECA,
    kIoctlHevcStop = 0x40047ECB,
    kIoctlGetStc = 0x80047ECD,
    kIoctlSetVcxo = 0x40047ECF,
    kIoctlSetGenlock = 0x40047ED0,
    kIoctlResetLatencyBuffer = 0x00007ED1,
    kIoctlSetLatency = 0x40047ED2,
    kIoctlSetManualControl = 0x40047ED3,
    kIoctlSetUllMode = 0x40047ED4,
    kIoctlSetVideoDiscard = 0x40047ED5,
    kIoctlSetFbFrameDuration = 0x40047ED6,
    kIoctlGetFbCurrentSlots = 0x80047ED8,
    kIoctlFrameBufConfigure = 0x400C7EDC,
    kIoctlFrameBufReset = 0x00007EDD,
    kIoctlGetStatistics = 0x80587EDF,
    kIoctlAudioBufConfigure = 0x400C7EE7,
    kIoctlFlushDmaBuffers = 0x40047EF0,
    kIoctlSoftReset = 0x00007EF1,
    kIoctlGetTimecode = 0x80087EF2,
    kIoctlH264GetRevision = 0x80047EF9,
    kIoctlH264Start = 0x00007EFA,
    kIoctlH264Stop = 0x40047EFB,
};

// Operations of a host DMA request.
enum : uint32_t {
    kDmaHostToFpga = 1,
    kDmaFpgaToHost = 2,
    kDmaCompleteOrDone = 3,
};

// Bit 0 of _DMA_DEC_REQ_DESC::flags: send an end-of-stream unit instead of
// the payload (video only).
inline constexpr uint8_t kDecReqEndOfStream = 0x01;

// Room in front of the elementary-stream data of every video buffer.
inline constexpr uint32_t kVideoHeaderRoom = 64;

struct RegisterRecord {
    uint32_t reg;
    uint32_t value;
};

struct StrobeRegisterRecord {
    uint32_t reg;
    uint32_t value;
    uint32_t strobe;
};

struct StreamAllocationRecord {
    uint32_t kind;
    int32_t stream;  // preset to -1, the driver's answer
};

// A 64-bit set of interrupt lines as the driver takes it.
struct InterruptLines {
    uint32_t low;
    uint32_t high;
};

struct VcxoRecord {
    uint16_t value;
    uint8_t increment;
    uint8_t incrementPeriod;
};

struct FrameBufConfigRecord {
    uint8_t enable;
    uint8_t padding[3];
    uint32_t first;
    uint32_t second;
};

struct AudioBufConfigRecord {
    uint32_t first;
    uint32_t second;
    uint8_t flag;
    uint8_t padding[3];
};

static_assert(sizeof(RegisterRecord) == 8, "register record");
static_assert(sizeof(StrobeRegisterRecord) == 12, "strobe register record");
static_assert(sizeof(InterruptLines) == 8, "interrupt lines");
static_assert(sizeof(VcxoRecord) == 4, "VCXO record");
static_assert(sizeof(FrameBufConfigRecord) == 12, "frame-buffer configuration");
static_assert(sizeof(AudioBufConfigRecord) == 12, "audio-buffer configuration");

}  // namespace yarolumo

// One DMA buffer of a DMA stream. The process address is a 32-bit field:
// buffers are mapped below 4 GiB.
struct _DMA_BUFFER_DESC {
    uint32_t stream;
    uint32_t size;        // filled by the driver
    uint32_t address;     // the buffer in the process
    uint32_t reserved;
    uint64_t mapOffset;   // mapping offset in the device, filled by the driver
};

// A host DMA request (bench transfers).
struct _DMA_REQUEST_DESC {
    uint32_t stream;
    uint32_t zero0;
    uint32_t address;
    uint32_t reserved;    // the word at offset 12 of the buffer's record
    uint32_t zero1;
    uint32_t length;
    uint32_t zero2;
    uint32_t operation;   // yarolumo::kDmaHostToFpga, ...
    uint32_t zero3;
};

// A decoder-side DMA request (video, audio, ancillary data, DVB-ASI,
// frame-buffer memory). Callers zero it and fill what their path needs.
struct _DMA_DEC_REQ_DESC {
    uint32_t stream;
    uint32_t word1;
    uint32_t address;
    uint32_t reserved;
    uint32_t word4;
    uint32_t length;
    uint32_t word6;
    uint32_t direction;   // as _DMA_REQUEST_DESC::operation
    uint8_t bytes32[12];
    uint8_t flags;        // yarolumo::kDecReqEndOfStream
    uint8_t bytes45[19];
    uint32_t pts;         // 90 kHz, low 32 bits
    uint32_t dts;         // 90 kHz, low 32 bits (video)
};

// The current frame-buffer slots: two per port.
struct _FB_CURRENT_SLOTS {
    uint8_t hd[2];
    uint8_t sd[2];
};

struct _STREAM_TIMECODE {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frames;  // frame number in bits 0-5, second field in bit 7
    uint32_t stc;
};

// Driver statistics: twenty-two words, by byte offset as the consumers
// document them.
struct _HEVC_DECDRV_STATISTISC {
    uint32_t words[22];
};

static_assert(sizeof(_DMA_BUFFER_DESC) == 24, "DMA buffer record");
static_assert(offsetof(_DMA_BUFFER_DESC, mapOffset) == 16, "DMA buffer record");
static_assert(sizeof(_DMA_REQUEST_DESC) == 36, "host DMA request");
static_assert(offsetof(_DMA_REQUEST_DESC, operation) == 28, "host DMA request");
static_assert(sizeof(_DMA_DEC_REQ_DESC) == 72, "decoder DMA request");
static_assert(offsetof(_DMA_DEC_REQ_DESC, flags) == 44, "decoder DMA request");
static_assert(offsetof(_DMA_DEC_REQ_DESC, pts) == 64, "decoder DMA request");
static_assert(sizeof(_FB_CURRENT_SLOTS) == 4, "frame-buffer slots");
static_assert(sizeof(_STREAM_TIMECODE) == 8, "time code");
static_assert(sizeof(_HEVC_DECDRV_STATISTISC) == 88, "driver statistics");

// The codes are the kernel's encoding of direction, size, type and number.
static_assert(yarolumo::kIoctlWriteRegister == _IOW('~', 0x00, uint32_t), "encoding");
static_assert(yarolumo::kIoctlReadRegister == _IOWR('~', 0x01, uint32_t), "encoding");
static_assert(yarolumo::kIoctlGetInterruptStatus == _IOR('~', 0x33, uint32_t), "encoding");
static_assert(yarolumo::kIoctlDecoderDmaStart == _IOW('~', 0xC8, _DMA_DEC_REQ_DESC),
              "encoding");
static_assert(yarolumo::kIoctlDecoderReset == _IO('~', 0xC9), "encoding");
static_assert(yarolumo::kIoctlGetStatistics == _IOR('~', 0xDF, _HEVC_DECDRV_STATISTISC),
              "encoding");
static_assert(yarolumo::kIoctlGetTimecode == _IOR('~', 0xF2, _STREAM_TIMECODE), "encoding");
static_assert(yarolumo::kIoctlFrameBufConfigure ==
                  _IOW('~', 0xDC, yarolumo::FrameBufConfigRecord),
              "encoding");
