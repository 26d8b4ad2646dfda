// Plays arbitrary bytes as a sequence of arrivals at one RTP session with
// column and row FEC: media packets of chosen numbers and lengths, FEC packets
// with arbitrary headers and payloads, and release passes. Beyond not
// crashing or reading past a buffer: the reorder queue stays in ascending
// order and every released packet comes out in sequence.

#include <cstdint>
#include <cstring>
#include <memory>

#include "FecRecovery.h"
#include "RtpParser.h"

namespace {

// Traps instead of returning, so a broken invariant shows up as a crash the fuzzer records.
void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

class Input
{
public:
    Input(std::uint8_t const* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    // Past the end every read yields 0, so a truncated input still drives each step to completion.
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    std::size_t take(std::uint8_t* out, std::size_t n)
    {
        std::size_t const have = m_pos < m_size ? m_size - m_pos : 0;
        n = n < have ? n : have;
        std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return n;
    }

private:
    std::uint8_t const* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

void media(Input& in, RtpBufferPool& pool, media_entity& slot, std::uint64_t now)
{
    RtpBufferRef b = pool.take();
    if (!b)
        return;
    std::uint16_t const seq = in.word();
    // word() % 2037 plus 12 gives 12 to 2048 bytes, from a bare RTP fixed header up to
    // kRtpMaxPacket.
    std::size_t const length = 12 + in.word() % (kRtpMaxPacket - 11);
    // The fill byte is the low byte of seq, so packets with different numbers carry different
    // payload bytes.
    std::memset(b->data, static_cast<int>(seq), length);
    b->data[0] = 0x80;
    b->data[1] = 33;
    b->data[2] = seq >> 8;
    b->data[3] = seq & 0xFF;
    b->length = static_cast<std::uint32_t>(length);
    // A packet the parser rejects is dropped, and its buffer returns to the pool when b leaves
    // scope.
    if (!rtp_parse(*b, nullptr))
        return;
    rtp_queue_item item;
    item.seq = seq;
    item.receiveTime = now;
    item.nackTime = now - rtp_queue::kNackInterval;
    item.packet = std::move(b);
    FecRecovery::add_media(slot, item, false);
}

void fec(Input& in, RtpBufferPool& pool, media_entity& fecSlot, std::uint64_t now, std::uint64_t& last)
{
    RtpBufferRef b = pool.take();
    if (!b)
        return;
    // Up to 2048 bytes, which may be shorter than the 28-byte FEC offset; only the first 40 bytes
    // come from the input and the rest stay zero.
    std::size_t const length = in.word() % (kRtpMaxPacket + 1);
    std::memset(b->data, 0, length);
    in.take(b->data, length < 40 ? length : 40);  // RTP and FEC headers, a little payload
    b->length = static_cast<std::uint32_t>(length);
    FecRecovery::handle_fec(fecSlot, std::move(b), now, last);
}

void release(media_entity& slot, std::uint64_t now, unsigned int budget, bool& started,
             std::uint16_t& expected)
{
    rtp_release out;
    slot.get_ready_packets(now, budget, true, out);
    for (rtp_queue_item const& item : out.packets) {
        std::uint16_t const seq = rtpSequence(*item.packet);
        // The signed 16-bit difference survives wrap: after 65535, expected is 0, so seq 0 passes
        // while seq 65535 gives -1 and traps.
        if (started)
            require(static_cast<std::int16_t>(seq - expected) >= 0);
        started = true;
        expected = static_cast<std::uint16_t>(seq + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // Static, so the 4096 buffers are built once and reused across runs; each run's references go
    // away with its session.
    static RtpBufferPool pool(4096);
    auto session = std::make_unique<media_session>();
    media_entity& slot = session->slots[0];
    // Slots 1 and 2 are the FEC streams protecting slot 0, and slot 0 points back at them as
    // column and row FEC.
    for (int i = 1; i <= 2; ++i) {
        session->slots[i].is_fec = 1;
        session->slots[i].protected_slot = &slot;
    }
    slot.column_fec = &session->slots[1];
    slot.row_fec = &session->slots[2];
    Input in(data, size);
    std::uint64_t now = 1'000'000;
    std::uint64_t lastFec = 0;
    bool started = false;
    std::uint16_t expected = 0;
    while (!in.empty()) {
        // Time never goes backwards; it advances by 0 to 255000 per step.
        now += in.byte() * 1000u;
        switch (in.byte() % 4) {
        case 0:
        case 1:
            media(in, pool, slot, now);
            break;
        case 2:
            // The low bit of the next byte picks the column queue (slot 1) or the row queue (slot
            // 2).
            fec(in, pool, session->slots[1 + (in.byte() & 1)], now, lastFec);
            break;
        default:
            // The release budget ranges from 0 to 3.
            release(slot, now, in.byte() % 4, started, expected);
            break;
        }
        std::uint32_t previous = 0;
        bool first = true;
        // After every step, the queue must hold strictly ascending numbers with no duplicates.
        for (rtp_queue_item const& item : slot.queued()) {
            require(first || item.seq > previous);
            previous = item.seq;
            first = false;
        }
    }
    return 0;
}
