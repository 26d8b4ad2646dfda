#pragma once

// One DMA stream of a kind with one buffer allocated on it and taken for the
// bench's host transfers. The record belongs to the caller until it passes
// it to DmaBuffer_Destroy (null allowed), which gives the buffer and the
// stream back.

#include "LowLevelLib.h"

class CMetaString;
class ITraceChannel;

struct DmaBuffer {
    void* board;
    unsigned int stream;
    unsigned int kind;
    _DMA_BUFFER_DESC allocated;
    _DMA_BUFFER_DESC taken;  // stream word, size, user address, fourth word
};

// Null on failure, reported as BasicAppReport.h says.
DmaBuffer* DmaBuffer_Create(ITraceChannel* channel, CMetaString* message, void* board,
                            unsigned int kind);
// The taken buffer's bytes in this process.
unsigned char* DmaBuffer_Data(DmaBuffer const* buffer);
// Starts a transfer of length bytes from the start of the buffer: host to
// FPGA (Write) or FPGA to host (Read). 0 or 1.
int DmaBuffer_Write(DmaBuffer* buffer, unsigned int length);
int DmaBuffer_Read(DmaBuffer* buffer, unsigned int length);
// Completes the transfer after its interrupt. 0 or 1.
int DmaBuffer_Complete(DmaBuffer* buffer);
int DmaBuffer_Destroy(DmaBuffer* buffer);
