#pragma once

// The two converters made in the test's process: their hooks in reach, what
// they deliver caught on the way out, traces recorded by their owner, and a
// consumer peer that offers its own packet pool on its link pin.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "BaseComponentImpl.h"
#include "StreamPacket.h"
#include "StreamPacketAllocator.h"
#include "bv/IQueryInterfaceProvider.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/RefHolder.h"
#include "bvtest/RecordingOwner.h"

namespace anctest {

struct Sent
{
    int pin;
    int streamId;
    int format;
    std::vector<uint8_t> data;
    long long rate, pts, dts;
    uintptr_t attribute10;
    bool fromPool;  // the packet came from the consumer peer's pool
    int formatLength;
};

// A consumer whose pool serves every pin through interface 106.
class PoolPeer : public IBaseComponentImpl, public IQueryInterfaceProvider
{
public:
    PoolPeer(unsigned int count, unsigned int size)
        : pool(makeRef<CStreamPacketAllocator>("peer pool", 0ul, 0ul))
    {
        pool->activate(count, size);
    }

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        if (iid == BVIID_IQueryInterfaceProvider && out) {
            *out = static_cast<IQueryInterfaceProvider*>(this);
            AddRef();
            return BV_OK;
        }
        return IBaseComponentImpl::QueryInterface(iid, out);
    }
    BVRESULT QueryPinInterface(int, void** out) override
    {
        return pool->QueryInterface(BVIID_IQueryInterface, out);
    }
    int inUse()
    {
        int n = 0;
        pool->getInUseCount(&n);
        return n;
    }

    CRefHolder<CStreamPacketAllocator> pool;

protected:
    ~PoolPeer() override { pool->deactivate(); }
};

template <class Converter>
class Testable : public Converter
{
public:
    using Converter::OnConnect;
    using Converter::OnDisconnect;
    using Converter::OnReceive;
    using Converter::OnStart;
    using Converter::OnStop;

    BVRESULT Deliver(int pin, IStreamPacket* packet) override { return record(pin, packet); }
    BVRESULT Deliver(IStreamPacket* packet) override
    {
        int id = -1;
        packet->getOriginalStreamId(&id);
        return record(id, packet);
    }

    std::vector<Sent> sent;
    PoolPeer* peer = nullptr;  // borrowed, to tell its packets apart

private:
    BVRESULT record(int pin, IStreamPacket* packet)
    {
        Sent s{pin, -1, -1, {}, 0, 0, 0, 0, false, -1};
        packet->getOriginalStreamId(&s.streamId);
        packet->getFormatID(&s.format);
        unsigned char* data = nullptr;
        unsigned int length = 0;
        packet->getPointer(&data);
        packet->getActualDataLength(&length);
        if (data)
            s.data.assign(data, data + length);
        packet->getClockRate(&s.rate);
        packet->getPTS(&s.pts);
        packet->getDTS(&s.dts);
        packet->getAttribute(10, &s.attribute10);
        unsigned char* block = nullptr;
        int blockLength = 0;
        packet->getFormat(&block, &blockLength);
        s.formatLength = block ? blockLength : 0;
        // A packet of the peer's pool is out while it is delivered.
        s.fromPool = peer && peer->inUse() > 0;
        sent.push_back(std::move(s));
        return BV_OK;
    }
};

// An input packet of its own, not from any pool.
inline CRefHolder<IStreamPacket> MakeInput(int format, std::vector<uint8_t> const& data,
                                           long long pts = 900000, long long rate = 27000000)
{
    CRefHolder<IStreamPacket> packet(
        new CStreamPacket(static_cast<unsigned int>(data.size() ? data.size() : 1), nullptr, 0));
    unsigned char* room = nullptr;
    packet->getPointer(&room);
    std::copy(data.begin(), data.end(), room);
    packet->putActualDataLength(static_cast<unsigned int>(data.size()));
    packet->putFormatID(format);
    packet->putClockRate(rate);
    packet->putPTS(pts);
    packet->putDTS(pts - 3600);
    return packet;
}

}  // namespace anctest
