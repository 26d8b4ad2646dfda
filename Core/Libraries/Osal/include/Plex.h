#pragma once

#include <cstddef>

// One block of a chain of equally sized elements: the link to the next block,
// then the data. The block is aligned for any element type, so the data
// behind the link is too.
struct alignas(std::max_align_t) CPlex
{
    CPlex* pNext;

    void* data() { return this + 1; }

    // Allocates a block of count * elementSize data bytes and pushes it on the
    // front of the chain; null (chain unchanged) when it cannot be allocated.
    static CPlex* Create(CPlex*& head, unsigned int count, unsigned int elementSize);
    // Frees this block and every block behind it.
    void FreeDataChain();
};
