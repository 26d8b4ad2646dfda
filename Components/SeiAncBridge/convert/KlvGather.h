#pragma once

#include <cstdint>
#include <memory>

// The KLV bytes of a synchronous metadata packet: the payloads of its
// metadata access-unit cells (a 5-byte header whose last two bytes give the
// cell's length, big-endian), one after the other.
//
// The buffer is reused from packet to packet and grows only when a packet is
// longer than any before it.
class KlvGather
{
public:
    struct Bytes
    {
        const uint8_t* data;
        uint32_t size;
    };

    // The gathered payloads when at least one cell was complete; otherwise
    // the input from where the scan stopped to its end (so a first cell cut
    // short gives its data as far as present).
    Bytes Gather(const uint8_t* data, uint32_t size);

    uint32_t Capacity() const { return m_capacity; }

private:
    void Prepare(uint32_t size);

    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_capacity = 0;
};
