#pragma once

// The module library: the FPGA's register blocks as operations for the board
// components (board identity and versions, audio buffers and routing, the
// DVB-ASI input, frame buffers and the splash transfer, the H.264 and HEVC
// cores, the DMA channel pools behind the components' packet allocators, the
// SDI ancillary inserters, genlock and the front-panel LEDs), and the
// outputs of MLOutputs.h. Every function takes the board handle of
// LL_OpenBoard first, except the table lookups, and returns 0 on success and
// 1 on failure unless said otherwise. Nothing here logs but the HDMI
// module; the low-level layer logs the failures it sees.
//
// No locks are taken: the read-modify-write sequences belong to the caller's
// own serialisation, and the DMA channel table changes only while the
// components initialise and uninitialise.

#include "LowLevelLib.h"
#include "MLOutputs.h"
#include "MLVideoFormat.h"

class CMetaString;
class IStreamPacketAllocator;
class ITraceChannel;

enum AUDIO_CLOCK_FREQ : unsigned int {
    AUDIO_CLOCK_FREQ_0 = 0,
    AUDIO_CLOCK_FREQ_1 = 1,
    AUDIO_CLOCK_FREQ_2 = 2,
    AUDIO_CLOCK_FREQ_3 = 3,
};

// Packet attributes of a DMA-backed packet.
inline constexpr unsigned int ML_ATTR_DMA_BUFFER = 0;  // its _DMA_BUFFER_DESC
inline constexpr unsigned int ML_ATTR_DMA_MARKER = 1;  // ML_DMA_MARKER
inline constexpr unsigned int ML_ATTR_DMA_TWIN = 3;    // the twin packet's record, or 0
inline constexpr unsigned int ML_DMA_MARKER = 0xC0DED0D0;

// DMA channel kinds.
enum ML_DMA_KIND : unsigned int {
    ML_DMA_KIND_DVB_ASI = 3,
    ML_DMA_KIND_HEVC = 4,
    ML_DMA_KIND_H264 = 5,
    ML_DMA_KIND_ANC = 6,
    ML_DMA_KIND_AUDIO1 = 7,
    ML_DMA_KIND_AUDIO2 = 8,
    ML_DMA_KIND_DDR = 9,
    ML_DMA_KIND_END = 10,
};

struct ML_DMA_CHANNEL {
    unsigned int kind;
    int stream;  // -1: none
    unsigned int count;
    unsigned int size;  // bytes per buffer
    IStreamPacketAllocator* allocator;
};

struct ML_FRAMEBUF_STATUS {
    unsigned int words[9];  // the latency in 90 kHz ticks is words[1]
};

struct ML_HEVC_STREAM_INFO {
    unsigned int width;
    unsigned int height;
    unsigned int chroma;  // 1 monochrome, 2 4:2:0, 3 4:2:2, 0 other
    unsigned int lumaDepth;
    unsigned int chromaDepth;
    unsigned int interlaced;
};

// Genlock states, as "Dec: Genlock State" shows them.
enum ML_GENLOCK_STATE : unsigned int {
    ML_GENLOCK_DISABLED = 0,
    ML_GENLOCK_WAITING = 1,
    ML_GENLOCK_LOCKED = 2,
    ML_GENLOCK_LOST = 3,
    ML_GENLOCK_RELOCKED = 4,
};

struct ML_GENLOCK_STATUS {
    unsigned int words[7];  // words[0] is the state
};

struct ML_ANC_LINES {
    unsigned int firstLine;
    unsigned int lastLine;
    unsigned int timecodeLine;
    unsigned int afdLine;
    unsigned int captionLine;
};

struct ML_TIMECODE {
    unsigned int hours;
    unsigned int minutes;
    unsigned int seconds;
    unsigned int frames;
};

// Set by ML_Board_Open for the output modules' messages, cleared by
// ML_Board_Close.
extern ITraceChannel const* g_ML_BvTraceChannel;

// Board.
int ML_Board_Open(unsigned int boardIndex, unsigned int verbose, ITraceChannel const* channel,
                  unsigned int reset, unsigned int automation, void** handle);
int ML_Board_Close(void const* board);
int ML_Board_Reset(void const* board);
int ML_Board_GetStc(void const* board, unsigned int* stc);
int ML_Board_GetVersionPcb(void const* board, CMetaString* text);
int ML_Board_GetVersionFpga(void const* board, CMetaString* text);
int ML_Board_GetVersionSoftware(void const* board, CMetaString* text);
int ML_Board_GetSerialNumber(void const* board, CMetaString* text);
int ML_Board_SetVcxo(void const* board, unsigned int genlock, unsigned int value,
                     unsigned int increment, unsigned int incrementPeriod);
int ML_Board_SetAudioClockFreq(void const* board, unsigned int frequency);
int ML_Board_SetInterrupts(void const* board, unsigned long long mask);
int ML_Board_SetSemaphore(void const* board, unsigned int line, unsigned int slot,
                          CMetaSemaphore* semaphore);

// Audio blocks 0 and 1.
int ML_FpgaAudio_SetOutput(void const* board, unsigned int index, unsigned int a, unsigned int b,
                           unsigned int mode);
int ML_FpgaAudio_ResetBuffer(void const* board, unsigned int index);
int ML_FpgaAudio_StartBuffer(void const* board, unsigned int index, unsigned int count,
                             unsigned int level, unsigned int flag);
int ML_FpgaAudio_GetBufferLevel(void const* board, unsigned int index, unsigned int* level);
int ML_FpgaAudio_GetBufferStatus(void const* board, unsigned int index, unsigned int* status);
int ML_FpgaAudio_EnableAnalog(void const* board, unsigned int on);
int ML_FpgaAudio_SetRouting(void const* board, unsigned int output, unsigned int value);

// DVB-ASI input. The check functions answer 1 also when the read fails.
int ML_FpgaDvb_Enable(void const* board, unsigned int size);
int ML_FpgaDvb_Disable(void const* board);
int ML_FpgaDvb_CheckSignal(void const* board);
unsigned int ML_FpgaDvb_GetBufferedBytes(void const* board);  // 0 on a failed read
unsigned int ML_FpgaDvb_GetStatus(void const* board);  // 0xFFFFFFFF on a failed read
int ML_FpgaDvb_PushBufferedData(void const* board, unsigned int bytes);
int ML_FpgaDvb_CheckPidFilter(void const* board);
int ML_FpgaDvb_EnablePidFilter(void const* board, unsigned int on);
int ML_FpgaDvb_SetTablePid(void const* board, unsigned int slot, unsigned int pid);
int ML_FpgaDvb_SetStreamPid(void const* board, unsigned int slot, unsigned int pid);

// Frame buffers (port 1 at 0x10000, port 0 at 0x19000) and video output.
int ML_FpgaFrameBuf_Enable(void const* board, unsigned int port, unsigned int flag);
int ML_FpgaFrameBuf_Start(void const* board, unsigned int port, unsigned int flag);
int ML_FpgaFrameBuf_Disable(void const* board, unsigned int port);
int ML_FpgaFrameBuf_Configure(void const* board, unsigned int port, unsigned int format,
                              unsigned int interlaceOption, unsigned int flag);
int ML_FpgaFrameBuf_StopAll(void const* board);
int ML_FpgaFrameBuf_FreezeAll(void const* board);
int ML_FpgaFrameBuf_RestartAll(void const* board, unsigned int ull);
int ML_FpgaFrameBuf_Trigger(void const* board, unsigned int port);
int ML_FpgaFrameBuf_SetSlot(void const* board, unsigned int port, unsigned short* slot);
int ML_FpgaFrameBuf_GetStatus(void const* board, unsigned int port, ML_FRAMEBUF_STATUS* status);
// 0 when both frame buffers are stuck (bit 8 of + 0x28 set in both), else 1.
int ML_FpgaFrameBuf_CheckLocked(void const* board);
int ML_FpgaFrameBuf_SplashScreenInit(void const* board, unsigned int port, unsigned int slot,
                                     unsigned int width, unsigned int height);
int ML_FpgaFrameBuf_SplashScreenWait(void const* board);
int ML_FpgaVideoOut_Reset(void const* board);
int ML_FpgaVideoOut_SetMode(void const* board, unsigned int mode);
int ML_FpgaVideoOut_WaitIdle(void const* board);
int ML_FpgaVideoOut_SetDelay(void const* board, unsigned int port, unsigned int mode,
                             unsigned int milliseconds);
int ML_OutputPath_Enable(void const* board);
int ML_OutputPath_Disable(void const* board);

// H.264 core, through its register window at 0x20000.
enum ML_H264_STATE : unsigned int {
    ML_H264_NO_MICROCODE = 0,  // an FPGA that needs none
    ML_H264_HELD = 1,          // microcode needed
    ML_H264_RUNNING = 2,
};
int ML_H264Dec_WriteRegister(void const* board, unsigned int reg, unsigned int value);
int ML_H264Dec_ReadRegister(void const* board, unsigned int reg, unsigned int* value);
int ML_H264Dec_SetConfig(void const* board, unsigned int value);
int ML_H264Dec_UploadMicrocode(void const* board);
int ML_H264Dec_GetState(void const* board, unsigned int* state);
int ML_H264Dec_GetRevision(void const* board, unsigned int* revision);
int ML_H264Dec_Enable(void const* board, unsigned int on);
int ML_H264Dec_CheckReady(void const* board);

// HEVC core.
int ML_HevcDec_ReadRegister(void const* board, unsigned int reg, unsigned int* value);
int ML_HevcDec_SetByteFlag(void const* board, unsigned int byte);
int ML_HevcDec_GetPictureSize(void const* board, unsigned int* interlaced, unsigned int* width,
                              unsigned int* height);
int ML_HevcDec_GetErrorFlag(void const* board, unsigned int* flag);
int ML_HevcDec_GetStreamInfo(void const* board, ML_HEVC_STREAM_INFO* info);
int ML_HevcDec_Enable(void const* board, unsigned int on);
int ML_HevcDec_CheckReady(void const* board);

// DMA channel pools.
ML_DMA_CHANNEL* ML_Dma_FindChannel(unsigned int kind);
int ML_Dma_AttachAllocator(void const* board, unsigned int kind,
                           IStreamPacketAllocator* allocator);
int ML_Dma_DetachAllocator(void const* board, unsigned int kind);
int ML_Dma_ShareBuffers(void const* board, IStreamPacketAllocator* first,
                        IStreamPacketAllocator* second, unsigned int count);
int ML_Dma_FlushChannel(void const* board, unsigned int kind);
int ML_Dma_AllocateBuffer(void const* board, unsigned int kind, _DMA_BUFFER_DESC** buffer);
int ML_Dma_FreeBuffer(void const* board, _DMA_BUFFER_DESC* buffer);
int ML_Dma_GetBuffer(void const* board, _DMA_BUFFER_DESC* buffer, unsigned int* address,
                     unsigned int* size);
int ML_Dma_ReleaseBuffer(void const* board, _DMA_BUFFER_DESC* buffer);
int ML_Dma_Start(void const* board, _DMA_BUFFER_DESC* buffer, unsigned int address,
                 unsigned int length, unsigned int write);

// Ancillary inserters of the SDI outputs. Modes: 0 off, 1 insert, 2 pass
// through; a line of -1 takes the format's standard line.
int ML_SdiOut_TimecodeConfigure(void const* board, unsigned int port, unsigned int format,
                                unsigned int mode, int line, int secondLine,
                                ML_TIMECODE const* time);
int ML_SdiOut_AfdConfigure(void const* board, unsigned int port, unsigned int format,
                           unsigned int mode, int line, int secondLine, unsigned int afd);
int ML_SdiOut_CaptionConfigure(void const* board, unsigned int port, unsigned int format,
                               unsigned int mode, int line, int secondLine);
int ML_SdiOut_CaptionCheckBoth(void const* board);
int ML_VideoFormat_GetAncLines(unsigned int format, ML_ANC_LINES* lines);

// Genlock.
int ML_Genlock_Enable(void const* board);
int ML_Genlock_Disable(void const* board);
int ML_Genlock_GetStatus(void const* board, ML_GENLOCK_STATUS* status);

// Front-panel LEDs.
int ML_Led_GetName(void const* board, FRONTPANEL_LED_CTRL led, CMetaString* name);
int ML_Led_SetStatus(void const* board, FRONTPANEL_LED_CTRL led, unsigned int on);
int ML_Led_SetBlink(void const* board, FRONTPANEL_LED_CTRL led, unsigned int periodMs);
