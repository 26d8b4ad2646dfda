// The payloads of synchronous metadata cells, gathered from one packet.

#include <gtest/gtest.h>

#include <vector>

#include "Bitstream.h"
#include "KlvGather.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A cell is the three fixed bytes, a 16-bit big-endian length and the data; an announced length
// above the data size models a cell cut short.
Bytes Cell(const Bytes& data, uint32_t announced)
{
    Bytes out = {0xFC, 0x07, 0xC0, uint8_t(announced >> 8), uint8_t(announced)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
// The announced length matches the data.
Bytes Cell(const Bytes& data) { return Cell(data, uint32_t(data.size())); }

using seitest::Cat;

// Gather joins the cell payloads of one packet in order.
TEST(KlvGather, CellPayloadsFollowEachOther)
{
    const Bytes a = {1, 2, 3}, b(300, 0x5A), c = {9};
    struct Case
    {
        const char* name;
        Bytes input;
        Bytes want;
    } const cases[] = {
        {"one cell", Cell(a), a},
        {"three cells", Cat({Cell(a), Cell(b), Cell(c)}), Cat({a, b, c})},
        {"second cell cut short", Cat({Cell(a), Cell(b, 400)}), a},
        {"first cell cut short gives its data as present", Cell(b, 400), b},
        {"an empty cell", Cat({Cell({}), Cell(c)}), c},
        {"a header alone at the end", Cat({Cell(a), {0xFC, 0x07}}), a},
        {"only a partial header", {0xFC, 0x07, 0xC0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KlvGather gather;
        // The result is a data pointer and size into the gatherer's buffer.
        const KlvGather::Bytes got = gather.Gather(c.input.data(), uint32_t(c.input.size()));
        EXPECT_EQ(c.want, Bytes(got.data, got.data + got.size));
    }
}

// Capacity follows the longest input packet, headers included, not the gathered payload.
TEST(KlvGather, BufferIsReusedAndGrowsOnlyForLongerPackets)
{
    KlvGather gather;
    const Bytes longer = Cell(Bytes(200, 1));
    const Bytes shorter = Cell(Bytes(20, 2));
    gather.Gather(longer.data(), uint32_t(longer.size()));
    EXPECT_EQ(gather.Capacity(), longer.size());
    const KlvGather::Bytes second = gather.Gather(shorter.data(), uint32_t(shorter.size()));
    // The shorter packet reuses the 205-byte buffer without shrinking it.
    EXPECT_EQ(gather.Capacity(), longer.size());
    EXPECT_EQ(Bytes(second.data, second.data + second.size), Bytes(20, 2));
    const Bytes longest = Cell(Bytes(500, 3));
    gather.Gather(longest.data(), uint32_t(longest.size()));
    EXPECT_EQ(gather.Capacity(), longest.size());
}

}  // namespace
