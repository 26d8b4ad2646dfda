#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// One RTP or RTCP packet as received or sent: the interleave header of RTSP
// over TCP in front of the datagram, and where the parser found the parts.
// Offsets rather than pointers, so a copied buffer stays valid.
inline constexpr std::size_t kRtpMaxPacket = 2048;
inline constexpr std::size_t kRtpFixedHeader = 12;

struct rtp_packet_buffer {
    std::uint8_t interleave[4];          // '$', channel, 16-bit length
    std::uint8_t data[kRtpMaxPacket];    // the datagram
    std::uint32_t length = 0;            // bytes in use, padding removed
    std::uint16_t csrc = 0;              // offset of the first CSRC, 0: none
    std::uint16_t extension = 0;         // offset of the extension header, 0: none
    std::uint16_t payload = 0;           // offset of the first payload byte

    std::uint32_t payloadLength() const { return payload <= length ? length - payload : 0; }
};

class RtpBufferPool;

// A counted reference to a pooled buffer; the last one returns it. Used on
// one thread only (the engine's), so the count is a plain integer.
class RtpBufferRef
{
public:
    RtpBufferRef() = default;
    RtpBufferRef(RtpBufferRef const& other) : m_slot(other.m_slot) { acquire(); }
    RtpBufferRef(RtpBufferRef&& other) noexcept : m_slot(std::exchange(other.m_slot, nullptr)) {}
    RtpBufferRef& operator=(RtpBufferRef other) noexcept
    {
        std::swap(m_slot, other.m_slot);
        return *this;
    }
    ~RtpBufferRef() { reset(); }

    void reset();
    explicit operator bool() const { return m_slot != nullptr; }
    rtp_packet_buffer* get() const;
    rtp_packet_buffer* operator->() const { return get(); }
    rtp_packet_buffer& operator*() const { return *get(); }
    unsigned int useCount() const;

private:
    friend class RtpBufferPool;
    struct Slot;
    explicit RtpBufferRef(Slot* slot) : m_slot(slot) { acquire(); }
    void acquire();

    Slot* m_slot = nullptr;
};

// A fixed pool of packet buffers: no allocation per packet. Every reference
// must be dropped before the pool goes.
class RtpBufferPool
{
public:
    explicit RtpBufferPool(unsigned int count);
    ~RtpBufferPool();
    RtpBufferPool(RtpBufferPool const&) = delete;
    RtpBufferPool& operator=(RtpBufferPool const&) = delete;

    // An empty reference when every buffer is in use. The buffer comes back
    // with its length and offsets cleared.
    RtpBufferRef take();
    unsigned int freeCount() const { return m_free; }
    unsigned int count() const { return m_count; }

private:
    friend class RtpBufferRef;
    void giveBack(RtpBufferRef::Slot* slot);

    std::unique_ptr<RtpBufferRef::Slot[]> m_slots;
    RtpBufferRef::Slot* m_freeList = nullptr;
    unsigned int m_count = 0;
    unsigned int m_free = 0;
};

struct RtpBufferRef::Slot {
    rtp_packet_buffer buffer;
    RtpBufferPool* pool = nullptr;
    Slot* nextFree = nullptr;
    unsigned int references = 0;
};

inline rtp_packet_buffer* RtpBufferRef::get() const { return m_slot ? &m_slot->buffer : nullptr; }
inline unsigned int RtpBufferRef::useCount() const { return m_slot ? m_slot->references : 0; }
inline void RtpBufferRef::acquire()
{
    if (m_slot)
        ++m_slot->references;
}
inline void RtpBufferRef::reset()
{
    Slot* slot = std::exchange(m_slot, nullptr);
    if (slot && --slot->references == 0)
        slot->pool->giveBack(slot);
}
