#pragma once

// The service's connections: the decoder connection and the eleven client
// slots (slot 0 the web module, slots 1 to 10 the command-line tools), and
// one wait over all of them.

#include "SysMngConnection.h"

#include <array>
#include <cstdint>

constexpr int kSysMngClientSlots = 11;

enum SysMngSlotEvent : uint8_t {
    SYSMNG_SLOT_IDLE = 0,
    SYSMNG_SLOT_ACCEPTED = 1,  // a new peer; nothing is read from it this pass
    SYSMNG_SLOT_READABLE = 2,  // the peer has something to read (or closed)
};

struct SysMngPass {
    SysMngSlotEvent decoder = SYSMNG_SLOT_IDLE;
    std::array<SysMngSlotEvent, kSysMngClientSlots> slots{};
};

class SysMngSlots
{
public:
    SysMngSlots() = default;
    ~SysMngSlots() { close(); }
    SysMngSlots(SysMngSlots const&) = delete;
    SysMngSlots& operator=(SysMngSlots const&) = delete;

    // Creates the decoder connection and the eleven slots; on any failure
    // closes what it made and returns false.
    bool open();
    // Every slot, then the decoder connection; the socket paths go with them.
    void close();

    // One wait of at most `timeoutMs` over the descriptor of every
    // connection; a readable descriptor is then offered to the decoder
    // connection and to the slots in ascending order, so the first free slot
    // of a kind takes a waiting peer. False when nothing was readable.
    bool wait(int timeoutMs, SysMngPass& pass);

    SysMngConnection* decoder() const { return m_decoder; }
    SysMngConnection* slot(int number) const
    {
        return number >= 0 && number < kSysMngClientSlots ? m_slots[number] : nullptr;
    }

private:
    SysMngConnection* m_decoder = nullptr;
    std::array<SysMngConnection*, kSysMngClientSlots> m_slots{};
};
