#pragma once

// The DVB-ASI program list the service shows for program selection: the
// programs and streams that the demultiplexer on the DVB-ASI input saw, as
// items of a bounded reply. Kept apart from the engine: it reads a media
// information container, whoever published it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sysmng/SysMngCommands.h"

class CMediaInfoContainer;

// The bytes of the reply buffer left for the items behind the
// acknowledgement's header: room for 62 items.
constexpr size_t kDvbProgramListCapacity = 16372;

struct DvbProgramList
{
    std::vector<dvb_stream_item_t> items;
    // One line for each program or stream that did not fit.
    std::vector<std::string> dropped;
};

// The item kind of a stream by its format identifier.
uint32_t DvbStreamKind(uint32_t formatId);

// Every program in the container's order, each followed by its streams,
// as long as a whole item fits into capacity bytes; a program that does
// not fit is left out with its streams.
DvbProgramList ReadDvbProgramList(CMediaInfoContainer& info,
                                  size_t capacity = kDvbProgramListCapacity);

// The PMT PID of the first program whose number equals number, or whose
// PMT PID equals pid; a 0 matches nothing. False when no program matched.
bool FindDvbProgram(CMediaInfoContainer& info, uint32_t number, uint32_t pid,
                    uint32_t* programPid);
