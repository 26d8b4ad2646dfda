// The probes: a producer and a consumer that a test drives and reads from
// outside the assembly through their own interfaces.

#include "BvTestProbes.h"

#include <cstring>

#include "StreamPacket.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"

namespace {

// How long Send waits for a free packet before failing.
constexpr unsigned int kFreePacketWaitMs = 2000;

} // namespace

namespace {

// Both probe pools hold 16 packets of 65536 bytes; Send fails for data larger than the packet it
// gets.
constexpr unsigned int kPoolPackets = 16;
constexpr unsigned int kPacketBytes = 65536;

// Hands out self with one added reference, as a QueryInterface caller expects; a null out fails
// without touching the count.
template <class Interface>
BVRESULT answer(Interface* self, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = self;
    self->AddRef();
    return BV_OK;
}

// Copies a packet into a ProbePacket. Data is copied only when pointer and length both succeed and
// the pointer is non-null, the format block only for a positive length; a failed getter leaves
// that field at its default.
bvtest::ProbePacket describe(int pin, IStreamPacket* packet)
{
    bvtest::ProbePacket seen;
    seen.pin = pin;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    if (packet->getPointer(&data) == BV_OK && packet->getActualDataLength(&length) == BV_OK && data)
        seen.data.assign(data, data + length);
    int formatId = 0;
    packet->getFormatID(&formatId);
    seen.formatId = static_cast<std::uint32_t>(formatId);
    int flags = 0;
    packet->getFlags(&flags);
    seen.flags = static_cast<std::uint32_t>(flags);
    packet->getPTS(&seen.pts);
    packet->getDTS(&seen.dts);
    packet->getClockRate(&seen.clockRate);
    unsigned char* block = nullptr;
    int blockLength = 0;
    if (packet->getFormat(&block, &blockLength) == BV_OK && block && blockLength > 0)
        seen.format.assign(block, block + blockLength);
    return seen;
}

} // namespace

// The own pool is active for the whole life of the component and is deactivated in the destructor.
CBvTestProbeSource::CBvTestProbeSource()
    : m_Own(makeRef<CStreamPacketAllocator>("probe source", 0ul, 0ul))
{
    m_Own->activate(kPoolPackets, kPacketBytes);
}

CBvTestProbeSource::~CBvTestProbeSource()
{
    m_Own->deactivate();
}

BVRESULT CBvTestProbeSource::QueryInterface(__BVIID__ iid, void** out)
{
    if (iid == bvtest::BVTEST_IID_PROBE_SOURCE)
        return answer(static_cast<bvtest::IProbeSource*>(this), out);
    return CBvTestComponentBase::QueryInterface(iid, out);
}

BVRESULT CBvTestProbeSource::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    // Pins below kProbeLinkOffset keep no allocator.
    if (pin < bvtest::kProbeLinkOffset)
        return BV_OK;
    CRefHolder<IStreamPacketAllocator> linked;
    BVRESULT const result = QueryPeerAllocator(peer, peerPin, linked.receive());
    std::lock_guard<std::mutex> const hold(m_Lock);
    // Stored even when the query failed, as an empty holder, and the query's result is returned.
    // For example, with offset k, connecting pin k+2 fills key 2.
    m_Linked[pin - bvtest::kProbeLinkOffset] = std::move(linked);
    return result;
}

BVRESULT CBvTestProbeSource::OnDisconnect(int pin, IBaseComponent*, int)
{
    std::lock_guard<std::mutex> const hold(m_Lock);
    // Erases by pin minus the offset whatever the pin, so a pin below the offset erases nothing
    // stored.
    m_Linked.erase(pin - bvtest::kProbeLinkOffset);
    return BV_OK;
}

// Looks up the given pin, which matches the key pin - kProbeLinkOffset stored at connect time. An
// empty or missing entry falls back to the own pool, shared with an added reference.
CRefHolder<IStreamPacketAllocator> CBvTestProbeSource::allocatorFor(int pin)
{
    std::lock_guard<std::mutex> const hold(m_Lock);
    auto const found = m_Linked.find(pin);
    if (found != m_Linked.end() && found->second)
        return found->second;
    return CRefHolder<IStreamPacketAllocator>::share(m_Own.get());
}

bool CBvTestProbeSource::Linked(int pin)
{
    std::lock_guard<std::mutex> const hold(m_Lock);
    auto const found = m_Linked.find(pin);
    // True only when an entry exists and holds an allocator; a failed peer query leaves it false.
    return found != m_Linked.end() && found->second;
}

void CBvTestProbeSource::SetOutputFormat(int pin, bvtest::ProbePacket const& format)
{
    std::lock_guard<std::mutex> const hold(m_Lock);
    // Replaces any earlier format for that pin.
    m_Formats[pin] = format;
}

BVRESULT CBvTestProbeSource::QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format)
{
    if (!connection || !format)
        return BV_FAIL;
    *format = nullptr;
    std::lock_guard<std::mutex> const hold(m_Lock);
    auto const found = m_Formats.find(connection->outputPin);
    // BV_NOTIMPL when no format was set for the connection's output pin.
    if (found == m_Formats.end())
        return BV_NOTIMPL;
    CRefHolder<CStreamPacket> packet = makeRef<CStreamPacket>(0u, nullptr, 0ul);
    packet->putFormatID(static_cast<int>(found->second.formatId));
    if (!found->second.format.empty())
        packet->putFormat(found->second.format.data(), static_cast<int>(found->second.format.size()));
    *format = packet.release();
    return BV_OK;
}

BVRESULT CBvTestProbeSource::Send(int pin, bvtest::ProbePacket const& sent)
{
    CRefHolder<IStreamPacket> packet;
    CRefHolder<IStreamPacketAllocator> const allocator = allocatorFor(pin);
    // A component that queues packets for its own thread may still hold the
    // pool for a moment, more so on a loaded machine: wait for one.
    if (!allocator || WaitForFreePacket(allocator.get(), packet.receive(), kFreePacketWaitMs) != BV_OK ||
        !packet)
        return BV_FAIL;
    unsigned char* data = nullptr;
    unsigned int size = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    // Data bigger than the packet fails; the holder gives the packet back to its pool.
    if (sent.data.size() > size || !data)
        return BV_FAIL;
    // Empty data skips the copy and sets a length of 0.
    if (!sent.data.empty())
        std::memcpy(data, sent.data.data(), sent.data.size());
    packet->putActualDataLength(static_cast<unsigned int>(sent.data.size()));
    packet->putFormatID(static_cast<int>(sent.formatId));
    packet->putFlags(static_cast<int>(sent.flags));
    packet->putPTS(sent.pts);
    packet->putDTS(sent.dts);
    packet->putClockRate(sent.clockRate);
    if (!sent.format.empty())
        packet->putFormat(sent.format.data(), static_cast<int>(sent.format.size()));
    return Deliver(pin, packet.get());
}

BVRESULT CBvTestProbeSource::SendControl(int pin, std::uint32_t flags)
{
    // A control packet comes from no pool: it carries only FID_NONE and the flags, with no data.
    CRefHolder<CStreamPacket> const packet = makeRef<CStreamPacket>(0u, nullptr, 0ul);
    packet->putFormatID(static_cast<int>(FID_NONE));
    packet->putFlags(static_cast<int>(flags));
    return Deliver(pin, packet.get());
}

CBvTestProbeSink::CBvTestProbeSink() : m_Pool(makeRef<CStreamPacketAllocator>("probe sink", 0ul, 0ul))
{
    m_Pool->activate(kPoolPackets, kPacketBytes);
}

CBvTestProbeSink::~CBvTestProbeSink()
{
    m_Pool->deactivate();
}

BVRESULT CBvTestProbeSink::QueryInterface(__BVIID__ iid, void** out)
{
    if (iid == bvtest::BVTEST_IID_PROBE_SINK)
        return answer(static_cast<bvtest::IProbeSink*>(this), out);
    if (iid == BVIID_IQueryInterfaceProvider)
        return answer(static_cast<IQueryInterfaceProvider*>(this), out);
    return CBvTestComponentBase::QueryInterface(iid, out);
}

// Every pin id answers the same pool, as IQueryInterface.
BVRESULT CBvTestProbeSink::QueryPinInterface(int, void** out)
{
    if (!out)
        return BV_FAIL;
    return m_Pool->QueryInterface(BVIID_IQueryInterface, out);
}

BVRESULT CBvTestProbeSink::OnReceive(int pin, IStreamPacket* packet)
{
    bvtest::ProbePacket seen = describe(pin, packet);
    // Records how many of the sink's own pool packets are in use as the packet arrives.
    m_Pool->getInUseCount(&seen.sinkPoolOut);
    std::lock_guard<std::mutex> const hold(m_Lock);
    m_Received.push_back(std::move(seen));
    return BV_OK;
}

std::vector<bvtest::ProbePacket> CBvTestProbeSink::Received()
{
    std::lock_guard<std::mutex> const hold(m_Lock);
    // Returns a copy, so the caller reads it without holding the lock.
    return m_Received;
}

int CBvTestProbeSink::ReceivedCount()
{
    std::lock_guard<std::mutex> const hold(m_Lock);
    return static_cast<int>(m_Received.size());
}

void CBvTestProbeSink::Clear()
{
    std::lock_guard<std::mutex> const hold(m_Lock);
    m_Received.clear();
}
