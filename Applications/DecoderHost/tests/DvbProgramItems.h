// Items of the DVB-ASI program list as the tests compare them, from the
// reply's bytes or from the list itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sysmng/SysMngCommands.h"

namespace decoderhosttest {

struct DvbItem
{
    uint32_t kind;
    uint32_t pid;
    std::string text;
    bool operator==(DvbItem const& other) const
    {
        return kind == other.kind && pid == other.pid && text == other.text;
    }
};

inline void PrintTo(DvbItem const& item, std::ostream* out)
{
    *out << item.kind << " 0x" << std::hex << item.pid << std::dec << " \"" << item.text << '"';
}

// The items of a reply's data, whole items only.
inline std::vector<DvbItem> DvbItems(uint8_t const* data, size_t length)
{
    std::vector<DvbItem> items;
    for (size_t at = 0; at + sizeof(dvb_stream_item_t) <= length; at += sizeof(dvb_stream_item_t)) {
        dvb_stream_item_t item;
        std::memcpy(&item, data + at, sizeof item);
        items.push_back(
            {item.kind, item.pid, std::string(item.text, strnlen(item.text, sizeof item.text))});
    }
    return items;
}

}  // namespace decoderhosttest
