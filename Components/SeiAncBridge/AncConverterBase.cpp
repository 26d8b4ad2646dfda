/*
 * Holds what the ancillary converters share: the two allocator parameters, "Fail Count", the
 * forwarding of the RDD 11 writer's warnings to the component's trace line, and the output
 * allocator. OnConnect makes and activates an own allocator when the output pin is wired while
 * none is held, or takes the consumer's allocator when the link pin is wired. Within this file
 * SetOutputAllocator is the one place the held allocator changes; it deactivates an own allocator
 * it replaces but never the consumer's. UnInitialize, the destructor, and disconnecting the link
 * pin all clear the held allocator through it.
 */
#include "AncConverterBase.h"

#include <cstring>

#include "StreamPacketAllocator.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"

namespace {

constexpr int kParameterHidden8 = 0x2 | 0x8;
constexpr int kParameterReadOnlyUnstored = 0x1 | 0x200;
// The writer's texts put the component's name in front as "%s : ", which
// the component's trace line writes itself.
constexpr char kNamePrefix[] = "%s : ";

}  // namespace

CAncConverterBase::CAncConverterBase(long long packetCount, long long packetSizeMax,
                                     long long countMax)
    : m_PacketCount(nullptr, "Allocator Packet Count", packetCount, packetCount, 0, countMax, 1),
      m_PacketSize(nullptr, "Allocator Packet Size", 4096, 4096, 0, packetSizeMax, 1)
{
    AddParameter(&m_PacketCount);
    // The access flags are set after the parameter is registered.
    m_PacketCount.put_AccessFlags(kParameterHidden8);
    AddParameter(&m_PacketSize);
    m_PacketSize.put_AccessFlags(kParameterHidden8);
    // The writer calls WriterWarning with this object as its context.
    m_WriterLog.warning = &CAncConverterBase::WriterWarning;
    m_WriterLog.context = this;
}

CAncConverterBase::~CAncConverterBase()
{
    // Deactivates an own allocator and drops whichever allocator is held.
    SetOutputAllocator(nullptr, false);
}

void CAncConverterBase::RegisterFailCount()
{
    AddParameter(&m_FailCount);
    m_FailCount.put_AccessFlags(kParameterReadOnlyUnstored);
}

void CAncConverterBase::WriterWarning(void* context, char const* format)
{
    auto* self = static_cast<CAncConverterBase*>(context);
    // Example: "%s : bad length" is traced as "bad length". A text without the prefix is traced as
    // it is.
    std::size_t const prefix = sizeof kNamePrefix - 1;
    if (std::strncmp(format, kNamePrefix, prefix) == 0)
        format += prefix;
    // The text is passed as the argument of "%s", so any other % sequences in it are written
    // literally rather than read as formats.
    self->TraceLine(BV_TRACE_WARNING, __LINE__, __func__, "%s", format);
}

BVRESULT CAncConverterBase::OnStop()
{
    m_FailCount.Clear();
    return BV_OK;
}

BVRESULT CAncConverterBase::UnInitialize(IXmlEntry* entry)
{
    // The base runs first, and the allocator is dropped whatever the base returns.
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    SetOutputAllocator(nullptr, false);
    return result;
}

void CAncConverterBase::SetOutputAllocator(IStreamPacketAllocator* allocator, bool consumers)
{
    // Only an own allocator is deactivated; the consumer's allocator stays active for the
    // consumer.
    if (m_Allocator && !m_AllocatorIsConsumers)
        m_Allocator->deactivate();
    m_Allocator = CRefHolder<IStreamPacketAllocator>::share(allocator);
    // A null allocator clears the holder, and the flag then records false.
    m_AllocatorIsConsumers = consumers;
}

BVRESULT CAncConverterBase::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (!peer)
        return BV_OK;
    if (pin == kOutputPin) {
        // An allocator already held is kept, own or the consumer's, so wiring pin 20 before pin 10
        // keeps the consumer's allocator.
        if (m_Allocator)
            return BV_OK;
        auto own = makeRef<CStreamPacketAllocator>(m_Name.charArray(), 0ul, 0ul);
        // The own allocator is sized from the parameters at connect time, so later changes take
        // effect only at a new connection.
        own->activate(static_cast<unsigned int>(m_PacketCount.getValue64()),
                      static_cast<unsigned int>(m_PacketSize.getValue64()));
        SetOutputAllocator(own.get(), false);
    } else if (pin == kAllocatorLinkPin) {
        CRefHolder<IStreamPacketAllocator> consumers;
        // The consumer's allocator replaces an own one, which SetOutputAllocator deactivates.
        // Wiring pin 10 and then pin 20 therefore also ends on the consumer's allocator. When the
        // peer gives no allocator, the held one stays.
        if (QueryPeerAllocator(peer, peerPin, consumers.receive()) == BV_OK && consumers)
            SetOutputAllocator(consumers.get(), true);
    }
    return BV_OK;
}

BVRESULT CAncConverterBase::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    // Disconnecting the output pin leaves the allocator held.
    if (pin != kAllocatorLinkPin || !peer)
        return BV_OK;
    CRefHolder<IStreamPacketAllocator> consumers;
    if (QueryPeerAllocator(peer, peerPin, consumers.receive()) == BV_OK && consumers)
        SetOutputAllocator(nullptr, false);
    return BV_OK;
}
