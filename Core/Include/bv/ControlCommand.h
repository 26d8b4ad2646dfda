#pragma once

#include <cstdint>
#include <cstring>

#include "MetaString.h"

// Command codes of __BV_CONTROL_COMMAND::type.
enum : std::uint32_t {
    // Sent to every component, addressed to "All", in this order right
    // before the component container uninitialises it.
    BV_CMD_TEARDOWN_BEGIN = 8,
    BV_CMD_TEARDOWN_END = 12,
    // Branch-state query; the component container answers it itself.
    BV_CMD_BRANCH_STATE = 10,
    BV_CMD_PREPARE_FLUSH = 16,
    BV_CMD_FLUSH_DONE = 17,
};

// One control command as passed to IBaseComponent::Command. What the code
// and data mean belongs to whoever answers it; the last 8 data bytes carry
// the result back to a caller that posted the command.
struct __BV_CONTROL_COMMAND
{
    static constexpr unsigned int DATA_SIZE = 40;
    static constexpr unsigned int RESULT_OFFSET = 32;
    static constexpr unsigned int RESULT_SIZE = DATA_SIZE - RESULT_OFFSET;

    std::uint32_t type = 0;
    CMetaString name;
    alignas(8) unsigned char data[DATA_SIZE] = {};

    // The 32-bit answer at the start of the result area (a branch state).
    std::uint32_t resultWord() const
    {
        std::uint32_t value;
        std::memcpy(&value, data + RESULT_OFFSET, sizeof value);
        return value;
    }
    void putResultWord(std::uint32_t value)
    {
        std::memcpy(data + RESULT_OFFSET, &value, sizeof value);
    }
};
