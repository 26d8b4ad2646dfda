#pragma once

#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "Rdd11Writer.h"
#include "bv/RefHolder.h"

class IStreamPacketAllocator;

// "Fail Count": failed conversions, counted from the delivering thread and
// cleared by the engine's thread at a stop, so each change is one step
// under a lock of its own (a read, add and store could lose a count).
class AncFailCount : public BV_INT
{
public:
    AncFailCount() : BV_INT(nullptr, "Fail Count", 0, 0, 0, 2147483647, 1) {}
    void Increment()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Value = m_Value + 1;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Value = 0;
    }

private:
    std::mutex m_Lock;
};

// What the two ancillary converters share: the output allocator on output
// pin 10 (their own, made from "Allocator Packet Count" and "Allocator
// Packet Size" when pin 10 is wired, or the consumer's when the link pin 20
// is wired, in either order), "Fail Count", and the warnings of the RDD 11
// writer on the trace channel.
//
// The allocator is changed by the connection hooks and UnInitialize on the
// engine's thread and read by OnReceive on the delivering thread; the
// engine never rewires a running branch, so no lock is taken.
class CAncConverterBase : public IBaseComponentImpl
{
public:
    static constexpr int kOutputPin = 10;
    static constexpr int kAllocatorLinkPin = 20;

    BVRESULT UnInitialize(IXmlEntry* entry) override;

    // The held allocator, borrowed; null when none is held.
    IStreamPacketAllocator* OutputAllocator() const { return m_Allocator.get(); }
    bool OutputAllocatorIsConsumers() const { return m_AllocatorIsConsumers; }

protected:
    // The two allocator parameters are registered first, "Fail Count" by
    // RegisterFailCount after the converter's own.
    CAncConverterBase(long long packetCount, long long packetSizeMax, long long countMax);
    ~CAncConverterBase() override;

    void RegisterFailCount();

    // Clears "Fail Count".
    BVRESULT OnStop() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;

    // Closes an own allocator it replaces; releases the held one in any case.
    void SetOutputAllocator(IStreamPacketAllocator* allocator, bool consumers);

    AncWriterLog const& WriterLog() const { return m_WriterLog; }

    BV_INT m_PacketCount;
    BV_INT m_PacketSize;
    AncFailCount m_FailCount;

private:
    static void WriterWarning(void* context, char const* format);

    CRefHolder<IStreamPacketAllocator> m_Allocator;
    bool m_AllocatorIsConsumers = false;
    AncWriterLog m_WriterLog;
};
