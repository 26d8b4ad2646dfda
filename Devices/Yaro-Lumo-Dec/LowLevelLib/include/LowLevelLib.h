#pragma once

// The low-level board library: the process's one connection to the decoder
// board (the FPGA driver's device, the two I2C buses, the sysfs GPIOs, LEDs
// and thermal zone). Every function takes the board handle that LL_OpenBoard
// gave first and returns 0 on success and 1 on failure, unless said
// otherwise below. Nothing throws.
//
// The board is opened once per process and reference-counted: only the first
// LL_OpenBoard touches the hardware and only the last LL_CloseBoard releases
// it. Opening and closing happen on one thread at a time; the other calls may
// come from any thread.

#include "yarolumo_ioctl.h"

class CMetaSemaphore;
class CMetaString;
class ITraceChannel;

// Device on an I2C bus: bus number in bits 16 and up, 7-bit address in bits
// 0-7; values up to 0xFFFF are devices on bus 0.
typedef unsigned int I2C_DEV;

enum TEMP_SENSOR : unsigned int {
    TEMP_SENSOR_SOC = 0,           // thermal zone 0
    TEMP_SENSOR_BOARD_REMOTE = 1,  // board sensor, register 1
    TEMP_SENSOR_BOARD_LOCAL = 2,   // board sensor, register 0
};

enum SDI_SPI_MODULE : unsigned int {
    SDI_SPI_MODULE_0 = 0,  // revision value up to 64
    SDI_SPI_MODULE_1 = 1,  // revisions "A" to "F"
    SDI_SPI_MODULE_2 = 2,  // revisions "G" and later
};

enum FRONTPANEL_LED_CTRL : unsigned int {
    FRONTPANEL_LED_DECODE = 0,
    FRONTPANEL_LED_HD = 1,
    FRONTPANEL_LED_POWER = 2,
    FRONTPANEL_LED_ERROR = 3,
};

// Board, identity and versions.
int LL_OpenBoard(unsigned int boardIndex, unsigned int verbose, ITraceChannel const* channel,
                 unsigned int reset, unsigned int automation, void** handle);
int LL_CloseBoard(void const* board);
int LL_ResetBoard(void const* board);
int LL_FpgaSoftReset(void const* board);
int LL_FpgaGetRevision(void const* board, unsigned int* revision);
int LL_H264GetRevision(void const* board, unsigned int* revision);
int LL_GetPcbVersion(void const* board, unsigned int* version);
int LL_GetSdiModule(void const* board, SDI_SPI_MODULE* module);
int LL_GetSerialNumber(void const* board, CMetaString* text);
int LL_GetSoftwareVersion(void const* board, CMetaString* text);

// Registers (byte addresses in the FPGA's register space).
int LL_FpgaReadRegister(void const* board, unsigned int reg, unsigned int* value);
int LL_FpgaWriteRegister(void const* board, unsigned int reg, unsigned int value);
int LL_HevcReadRegister(void const* board, unsigned int reg, unsigned int* value);
int LL_HevcWriteRegister(void const* board, unsigned int reg, unsigned int value);
int LL_HevcReadRegisterStrobe(void const* board, unsigned int reg, unsigned int strobe,
                              unsigned int* value);
int LL_HevcWriteRegisterStrobe(void const* board, unsigned int reg, unsigned int strobe,
                               unsigned int value);
int LL_SdiOutReadRegister(void const* board, unsigned int port, unsigned int reg,
                          unsigned int* value);
int LL_SdiOutWriteRegister(void const* board, unsigned int port, unsigned int reg,
                           unsigned int value);

// Interrupts.
int LL_FpgaSetGlobalInterrupt(void const* board, unsigned int enable);
int LL_FpgaSetInterruptMask(void const* board, unsigned long long mask);
int LL_FpgaMaskInterrupt(void const* board, unsigned long long lines);
int LL_FpgaUnmaskInterrupt(void const* board, unsigned long long lines);
int LL_FpgaClearInterrupt(void const* board, unsigned long long lines);
int LL_FpgaGetInterruptStatus(void const* board, unsigned long long* status);
// Makes FPGA interrupt `line` signal `slot` of the semaphore.
int LL_SetSemaphore(void const* board, unsigned int line, unsigned int slot,
                    CMetaSemaphore* semaphore);

// DMA streams, buffers and requests.
int LL_DmaAllocateStream(void const* board, unsigned int kind, unsigned int* stream);
int LL_DmaReleaseStream(void const* board, unsigned int stream);
int LL_DmaAllocateBuffer(void const* board, unsigned int stream, _DMA_BUFFER_DESC* buffer);
int LL_DmaFreeBuffer(void const* board, _DMA_BUFFER_DESC* buffer);
int LL_DmaGetBuffer(void const* board, unsigned int stream, _DMA_BUFFER_DESC* buffer);
int LL_DmaReleaseBuffer(void const* board, _DMA_BUFFER_DESC* buffer);
// The count, or -1 on any failure.
int LL_DmaGetAvailableBufferCount(void const* board, unsigned int stream);
int LL_DmaGetBusyBufferCount(void const* board, unsigned int stream);
int LL_DmaStart(void const* board, _DMA_REQUEST_DESC* request);
int LL_DmaComplete(void const* board, _DMA_REQUEST_DESC* request);
int LL_DmaDone(void const* board, _DMA_REQUEST_DESC* request);
int LL_DdrDmaStart(void const* board, _DMA_DEC_REQ_DESC* request);
int LL_DvbAsiDmaStart(void const* board, _DMA_DEC_REQ_DESC* request);
int LL_AudioDmaStart(void const* board, _DMA_DEC_REQ_DESC* request);
int LL_AncDataDmaStart(void const* board, _DMA_DEC_REQ_DESC* request);
// Writes the 64-byte time-stamp header (or the end-of-stream unit) in front
// of the data, then queues the request; pts is in 90 kHz ticks, negative for
// none.
int LL_VideoDmaStart(void const* board, _DMA_DEC_REQ_DESC* request, long long pts,
                     unsigned int h264);
int LL_FlushDmaBuffers(void const* board, int stream);

// Decoders, time and buffers.
int LL_DecoderReset(void const* board);
int LL_DecoderHevcStart(void const* board);
int LL_DecoderH264Start(void const* board);
int LL_DecoderHevcStop(void const* board, unsigned int argument);
int LL_DecoderH264Stop(void const* board, unsigned int argument);
int LL_DecoderUllMode(void const* board, unsigned int on);
// The stored ultra-low-latency value (0 for a null handle).
unsigned int LL_CheckUllMode(void const* board);
int LL_EnableAutomation(void const* board, unsigned int on);
int LL_DiscardVideo(void const* board, unsigned int argument);
int LL_GetStc(void const* board, unsigned int* stc);
int LL_SetVcxo(void const* board, unsigned int genlock, unsigned int value,
               unsigned int increment, unsigned int incrementPeriod);
int LL_SetLatency(void const* board, unsigned int latency);
int LL_ResetLatencyBuffer(void const* board);
int LL_SetFbFrameDuration(void const* board, unsigned int duration);
int LL_GetFbCurrentSlots(void const* board, _FB_CURRENT_SLOTS* slots);
int LL_FpgaFrameBuf_Configure(void const* board, unsigned int enable, unsigned int first,
                              unsigned int second);
int LL_FpgaFrameBuf_Reset(void const* board);
int LL_FpgaAudioBuf_Configure(void const* board, unsigned int first, unsigned int second,
                              unsigned int flag);
int LL_GetDrvStatistics(void const* board, _HEVC_DECDRV_STATISTISC* statistics);
int LL_GetStreamTimecode(void const* board, _STREAM_TIMECODE* timecode);
int LL_DumpVideoStream(void const* board, unsigned int on, char const* path);

// I2C, GPIO, temperature and LEDs.
int LL_OpenI2C(void const* board);
int LL_CloseI2C(void const* board);
int LL_ReadI2C(void const* board, I2C_DEV device, unsigned char reg, unsigned char* value);
int LL_WriteI2C(void const* board, I2C_DEV device, unsigned char reg, unsigned char value);
int LL_GetGpio(void const* board, unsigned int gpio, unsigned int* value);
int LL_SetGpio(void const* board, unsigned int gpio, unsigned int value);
int LL_GetTemp(void const* board, TEMP_SENSOR sensor, float* degrees);
int LL_LedSetStatus(void const* board, FRONTPANEL_LED_CTRL led, unsigned int on);
int LL_LedSetBlink(void const* board, FRONTPANEL_LED_CTRL led, unsigned int periodMs);
