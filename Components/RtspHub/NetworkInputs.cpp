/*
 * Helpers the RTP hub components share. list_network_interfaces fills an interface choice
 * parameter and the record table behind it, and chosen_interface later indexes that table with the
 * selected value. external_ts_allocator keeps one allocator reference taken from a linked peer,
 * from connect until drop or destruction. pts_duration turns the time stamps of passing packets
 * into microseconds and adds each forward step to a duration parameter. The table must be filled
 * before chosen_interface is called, because that function falls back to record 0.
 */
#include "NetworkInputs.h"

#include <list>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "RtpTrace.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"

void list_network_interfaces(BV_ENUM& parameter, std::vector<_NetworkInterface>& table)
{
    // These are the system's interfaces. They follow the "any" record, so record i backs item i,
    // and the value chosen_interface reads indexes the table directly.
    std::list<_NetworkInterface> found;
    CMetaSocket::listInterfaces(found);
    table.clear();
    table.push_back({CMetaString("any"), CMetaString("0"), CMetaString(), CMetaString()});
    table.insert(table.end(), found.begin(), found.end());
    parameter.recreateItems(static_cast<unsigned int>(table.size()));
    parameter.setItem(0, 1, 0, CMetaString("any (use route table)"), CMetaString("any (use route table)"));
    for (unsigned int i = 1; i < table.size(); ++i) {
        CMetaString const text("%s (%s)", 1, table[i].name.charArray(), table[i].address.charArray());
        parameter.setItem(i, 1, i, text, text);
    }
    // Item 0 is selected, so "any" is the choice until the user picks an interface.
    parameter.selectValue(0);
}

_NetworkInterface const& chosen_interface(BV_ENUM& parameter, std::vector<_NetworkInterface> const& table)
{
    int choice = 0;
    parameter.get_Value(&choice);
    // Negative values and values past the last record both fall back to table[0], which
    // list_network_interfaces always pushes.
    return choice >= 0 && static_cast<std::size_t>(choice) < table.size() ? table[choice] : table[0];
}

void external_ts_allocator::connect(IBaseComponent* peer, int peerPin, ITraceChannel* trace)
{
    IStreamPacketAllocator* allocator = nullptr;
    // On failure the allocator already held stays in place.
    if (IBaseComponentImpl::QueryPeerAllocator(peer, peerPin, &allocator) != BV_OK || !allocator)
        return;
    // The reference held from an earlier connect is released before the new pointer replaces it.
    drop(trace);
    m_allocator = allocator;
    RTP_TRACE(2, "RTSP HUB: TS external allocator has been connected.");
}

void external_ts_allocator::drop(ITraceChannel* trace)
{
    // Because the pointer is cleared, a second drop, or the destructor after a drop, does nothing.
    if (!m_allocator)
        return;
    m_allocator->Release();
    m_allocator = nullptr;
    RTP_TRACE(2, "RTSP HUB: TS external allocator has been disconnected.");
}

std::string parameter_text(BV_TEXT& parameter)
{
    CMetaString text;
    parameter.get_Text(text);
    // A text with no buffer yields an empty string instead of passing a null pointer to
    // std::string.
    return text.charArray() ? text.charArray() : "";
}

void pts_duration::update(IStreamPacket* packet, BV_INT& duration, ITraceChannel* trace)
{
    long long pts = 0;
    long long rate = 0;
    packet->getPTS(&pts);
    packet->getClockRate(&rate);
    if (rate == 0) {
        RTP_TRACE(4, "PTS time base is equal to 0");
        return;
    }
    // A packet without a time stamp (the demultiplexer's all ones) says
    // nothing of the time; scaled, it would pass for a step of thousands of
    // years and hold every later stamp back.
    if (pts == BV_PACKET_NO_TIME)
        return;
    // In 128 bits: a 27 MHz time stamp times a million leaves 64 bits after
    // some 7.9 days.
    unsigned long long const ticks = static_cast<unsigned long long>(pts);
    unsigned long long const perSecond = static_cast<unsigned long long>(rate);
    // The result is rounded to the nearest microsecond. For example, pts 903000 at 90000 Hz gives
    // (903000 * 1000000 + 45000) / 90000 = 10033333.
    unsigned long long const t = static_cast<unsigned long long>(
        (static_cast<unsigned __int128>(ticks) * 1000000u + perSecond / 2) / perSecond);
    // The first stamped packet only sets the starting point. If stamps of 10000000 and then
    // 10033333 follow, Duration grows by 33333.
    if (m_last != ~0ull) {
        // A step backwards is skipped and m_last keeps the highest value, so only advances past it
        // are counted.
        if (t < m_last)
            return;
        duration.setValue64(duration.getValue64() + static_cast<long long>(t - m_last));
    }
    m_last = t;
}
