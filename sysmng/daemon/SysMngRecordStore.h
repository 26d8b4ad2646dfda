#pragma once

// What the record checks need to know of the stored settings: the stream and
// configuration lists and the current decoder block. The settings store
// implements it.

#include "sysmng/SysMngStreamRecords.h"

#include <cstddef>
#include <cstdint>

class SysMngRecordStore
{
public:
    virtual ~SysMngRecordStore() = default;

    virtual std::size_t streamCount() const = 0;
    // The last stream identifier given out.
    virtual int32_t lastStreamId() const = 0;
    // The 0-based position of the stream with this identifier, or -1.
    virtual int streamPosition(int32_t id) const = 0;

    virtual std::size_t configCount() const = 0;
    virtual int32_t lastConfigId() const = 0;
    // The configuration at a position below configCount().
    virtual config_params_t const& configAt(std::size_t position) const = 0;

    virtual decoder_block_t const& decoderBlock() const = 0;
};
