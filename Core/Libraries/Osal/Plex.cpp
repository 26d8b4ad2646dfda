/*
 * Allocates memory blocks, each a CPlex header followed by count elements, pushes each new block
 * onto the front of a caller's chain, and frees a chain from a given block to its end.
 */
#include "Plex.h"

#include <limits>
#include <new>

CPlex* CPlex::Create(CPlex*& head, unsigned int count, unsigned int elementSize)
{
    std::size_t const maxData = std::numeric_limits<std::size_t>::max() - sizeof(CPlex);
    // Refuses a count whose byte size would overflow size_t, leaving head unchanged.
    if (elementSize != 0 && count > maxData / elementSize)
        return nullptr;
    std::size_t const bytes = sizeof(CPlex) + std::size_t(count) * elementSize;
    void* memory = ::operator new(bytes, std::align_val_t(alignof(CPlex)), std::nothrow);
    if (!memory)
        return nullptr;
    CPlex* block = ::new (memory) CPlex;
    block->pNext = head;
    head = block;
    return block;
}

void CPlex::FreeDataChain()
{
    CPlex* block = this;
    while (block) {
        // The link is read before the block is destroyed and its memory released.
        CPlex* next = block->pNext;
        block->~CPlex();
        ::operator delete(block, std::align_val_t(alignof(CPlex)));
        block = next;
    }
}
