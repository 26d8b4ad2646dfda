#pragma once

// The bench's board tests over the low-level board library: opening and
// closing the board, its versions and the FPGA register check. Each returns
// 0 on success and 1 on failure and reports as BasicAppReport.h says; the
// channel and the message text may be null.

class CMetaString;
class ITraceChannel;

// Opens board 0 quietly with an FPGA reset and the driver's default DMA/IRQ
// control mode.
int Basicapp_BoardOpen(ITraceChannel* channel, CMetaString* message, void** board);
int Basicapp_BoardClose(ITraceChannel* channel, CMetaString* message, void* board);

// Reports the PCB, FPGA and software versions and the serial number; ends
// at the first that cannot be read.
int Basicapp_BoardVersionTest(ITraceChannel* channel, CMetaString* message, void* board);

// Writes a word to the FPGA's scratch register 0x8 and checks that 0xC
// reads back its complement. Success reports nothing.
int Basicapp_FpgaRegistersTest(ITraceChannel* channel, CMetaString* message, void* board);
