/*
 * Records everything arriving on any input pin so that tests can inspect it afterwards. OnReceive
 * runs on the component's side and appends under a mutex, while bytes() and packets() take the
 * same mutex and return copies. This lets a test thread read while packets are still arriving.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "BaseComponentImpl.h"
#include "bv/IStreamPacket.h"

// Keeps what arrives on any input pin: the bytes joined, and per packet its
// flags, format and clock rate.
class CaptureSink : public IBaseComponentImpl
{
public:
    // bytes is the length this packet added to the joined buffer, so summing it over packets gives
    // the joined size.
    struct Packet {
        std::size_t bytes;
        int flags;
        int format;
        long long clockRate;
    };

    std::vector<std::uint8_t> bytes() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes;
    }
    std::vector<Packet> packets() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_packets;
    }

protected:
    // The pin index is ignored. Both vectors are extended under one lock, so a reader never sees a
    // Packet without its bytes.
    BVRESULT OnReceive(int, IStreamPacket* packet) override
    {
        unsigned char* data = nullptr;
        unsigned int length = 0;
        Packet p{};
        packet->getPointer(&data);
        packet->getActualDataLength(&length);
        packet->getFlags(&p.flags);
        packet->getFormatID(&p.format);
        packet->getClockRate(&p.clockRate);
        p.bytes = length;
        std::lock_guard<std::mutex> lock(m_lock);
        m_bytes.insert(m_bytes.end(), data, data + length);
        m_packets.push_back(p);
        return BV_OK;
    }

private:
    // Declared mutable so the const accessors can lock it.
    mutable std::mutex m_lock;
    std::vector<std::uint8_t> m_bytes;
    std::vector<Packet> m_packets;
};
