#pragma once

#include <vector>

#include "MetaSocket.h"

class BV_ENUM;
class IBaseComponent;
class IStreamPacketAllocator;
class ITraceChannel;

// What the network input components share on the framework side.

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
