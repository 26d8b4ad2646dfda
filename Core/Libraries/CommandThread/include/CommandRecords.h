#pragma once

#include <cstdint>

#include "bv/IStreamPacket.h"
#include "bv/RefHolder.h"

class CMetaSemaphore;

// The identifier that ends a command thread: the last command its queue
// accepts.
constexpr std::uint32_t BV_COMMAND_QUIT = 0xFFFFFFFFu;

// The fields every command record of a CBaseCommandThread carries, in this
// order. The packet is a counted reference: copying a record adds one, so the
// queue holds one per queued packet and the worker one while the handler runs.
struct BV_COMMAND_RECORD
{
    std::uint32_t identifier = 0;
    std::int32_t priority = 0;           // higher runs first
    std::uint64_t sequence = 0;          // stamped by the queue
    int* result = nullptr;               // receives the handler's result
    CMetaSemaphore* done = nullptr;      // released once the result is written
    CRefHolder<IStreamPacket> packet;
};

// The demultiplexer's command.
struct MP2DMUX_COMMAND : BV_COMMAND_RECORD
{
};

// The audio components' command. The render keeps in progress the payload
// bytes of the packet already written and in duration the packet's playing
// time, for its queue accounting.
struct ACOMP_COMMAND : BV_COMMAND_RECORD
{
    ACOMP_COMMAND() = default;
    explicit ACOMP_COMMAND(std::uint32_t id)
    {
        identifier = id;
        priority = 1;
    }

    std::uint32_t progress = 0;
    std::uint32_t duration = 0;          // milliseconds
};
