/*
 * A test double for SysMngRecordStore built on public vectors and counters that a case fills
 * directly or through addStream and addConfig. Each add also moves the matching last id, so the
 * last id follows the latest add, not the largest id. Lookups scan linearly.
 */
#pragma once

// A stand-in for the settings store: plain lists the cases fill.

#include "SysMngRecordChecks.h"

#include <cstring>
#include <vector>

class FakeRecordStore : public SysMngRecordStore
{
public:
    // The decoder block starts as default_decoder_params leaves it, so a case changes only the
    // fields it checks.
    FakeRecordStore() { default_decoder_params(block); }

    std::size_t streamCount() const override { return streamIds.size(); }
    int32_t lastStreamId() const override { return lastStream; }
    int streamPosition(int32_t id) const override
    {
        for (std::size_t i = 0; i < streamIds.size(); ++i)
            if (streamIds[i] == id)
                return static_cast<int>(i);
        return -1;
    }
    std::size_t configCount() const override { return configs.size(); }
    int32_t lastConfigId() const override { return lastConfig; }
    config_params_t const& configAt(std::size_t position) const override
    {
        // vector::at throws std::out_of_range for a position past the end.
        return configs.at(position);
    }
    decoder_block_t const& decoderBlock() const override { return block; }

    void addStream(int32_t id)
    {
        streamIds.push_back(id);
        lastStream = id;
    }
    void addConfig(int32_t id, const char* name)
    {
        config_params_t config{};
        config.id = id;
        // The record was zeroed and the copy stops one byte short of the field, so a long name is
        // cut but still ends in a zero.
        std::strncpy(config.name, name, sizeof config.name - 1);
        configs.push_back(config);
        lastConfig = id;
    }

    std::vector<int32_t> streamIds;
    int32_t lastStream = kSysMngFirstStreamId - 1;
    std::vector<config_params_t> configs;
    int32_t lastConfig = kSysMngFirstConfigId - 1;
    decoder_block_t block{};
};
