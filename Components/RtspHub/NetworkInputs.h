#pragma once

#include <string>
#include <vector>

#include "MetaSocket.h"

class BV_ENUM;
class BV_INT;
class BV_TEXT;
class IBaseComponent;
class IStreamPacket;
class IStreamPacketAllocator;
class ITraceChannel;

// What the network components share on the framework side.

// The text of a text parameter, empty for none.
std::string parameter_text(BV_TEXT& parameter);

// The "Duration" of a sending component: microseconds by which the time
// stamps of its input advanced. A time stamp below the highest one seen is
// skipped, and so is a packet without a time stamp; a packet without clock
// rate is logged and skipped.
class pts_duration
{
public:
    void reset() { m_last = ~0ull; }
    void update(IStreamPacket* packet, BV_INT& duration, ITraceChannel* trace);

private:
    unsigned long long m_last = ~0ull;  // microseconds; all ones: none
};

// Fills the "Multicast interface" items: entry 0 "any (use route table)",
// then one per system interface as "name (address)"; table receives the
// records behind them (entry 0: name "any", address "0").
void list_network_interfaces(BV_ENUM& parameter, std::vector<_NetworkInterface>& table);
// The record of the selected item, entry 0 for a value outside the table.
_NetworkInterface const& chosen_interface(BV_ENUM& parameter, std::vector<_NetworkInterface> const& table);

// The TS allocator of the component linked on the allocator pin, held with
// a reference from connect to drop.
class external_ts_allocator
{
public:
    external_ts_allocator() = default;
    ~external_ts_allocator() { drop(nullptr); }
    external_ts_allocator(external_ts_allocator const&) = delete;
    external_ts_allocator& operator=(external_ts_allocator const&) = delete;

    // Takes the allocator the peer offers for its pin, dropping the one held.
    void connect(IBaseComponent* peer, int peerPin, ITraceChannel* trace);
    void drop(ITraceChannel* trace);
    IStreamPacketAllocator* get() const { return m_allocator; }

private:
    IStreamPacketAllocator* m_allocator = nullptr;
};
