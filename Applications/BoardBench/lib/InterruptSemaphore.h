#pragma once

// A semaphore woken by one FPGA interrupt line, for waiting out a host DMA
// transfer. Semaphore_Create enables the FPGA's interrupts, unmasks every
// line and binds the line to the semaphore's slot of the same number; those
// interrupt settings stay after Semaphore_Destroy. The record belongs to the
// caller until it passes it to Semaphore_Destroy (null allowed).

class CMetaSemaphore;
class CMetaString;
class ITraceChannel;

struct Semaphore {
    CMetaSemaphore* semaphore;
    unsigned int line;  // also its slot
};

// Null on failure, reported as BasicAppReport.h says.
Semaphore* Semaphore_Create(ITraceChannel* channel, CMetaString* message, void* board,
                            unsigned int line);
// 0 when the line was signalled within ms milliseconds; 1 on a time-out or
// when another slot was signalled.
int Semaphore_Wait(Semaphore* semaphore, unsigned int ms);
int Semaphore_Destroy(Semaphore* semaphore);
