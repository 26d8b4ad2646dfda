/*
 * Keeps an intrusive free list over the pool's fixed slots: take pops its head and clears the
 * buffer's length and offsets, and giveBack pushes a slot back once RtpBufferRef drops its last
 * reference.
 */
#include "RtpPacketBuffer.h"

RtpBufferPool::RtpBufferPool(unsigned int count)
    : m_slots(new RtpBufferRef::Slot[count]), m_count(count), m_free(count)
{
    // Pushing from the last slot down leaves slot 0 at the head, so take hands out slots in index
    // order.
    for (unsigned int i = count; i-- > 0;) {
        m_slots[i].pool = this;
        m_slots[i].nextFree = m_freeList;
        m_freeList = &m_slots[i];
    }
}

RtpBufferPool::~RtpBufferPool() = default;

RtpBufferRef RtpBufferPool::take()
{
    RtpBufferRef::Slot* slot = m_freeList;
    if (!slot)
        return RtpBufferRef();
    m_freeList = slot->nextFree;
    slot->nextFree = nullptr;
    --m_free;
    rtp_packet_buffer& buffer = slot->buffer;
    buffer.length = 0;
    buffer.csrc = 0;
    buffer.extension = 0;
    buffer.payload = 0;
    return RtpBufferRef(slot);
}

void RtpBufferPool::giveBack(RtpBufferRef::Slot* slot)
{
    slot->nextFree = m_freeList;
    m_freeList = slot;
    ++m_free;
}
