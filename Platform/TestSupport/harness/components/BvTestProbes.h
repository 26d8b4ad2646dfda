/*
 * Declares the two probe components. The source sends packets a test builds out of its pins,
 * taking each from the peer's allocator when a link pin has one, otherwise from its own pool; it
 * can also answer a preset output format for each pin. The sink records every received packet and
 * offers its pool upstream through IQueryInterfaceProvider. Each keeps its shared state behind a
 * mutex, because the test calls in from outside while the engine calls in from its own threads.
 */
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "BvTestComponentBase.h"
#include "bv/IQueryInterfaceProvider.h"
#include "bv/RefHolder.h"
#include "bvtest/TestComponentLibrary.h"

// Forward declarations are enough because both are held only through CRefHolder here.
class CStreamPacketAllocator;
class IStreamPacketAllocator;

// CID_BvTest.ProbeSource: see bvtest::IProbeSource.
class CBvTestProbeSource : public CBvTestComponentBase, public bvtest::IProbeSource
{
public:
    CBvTestProbeSource();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;

    BVRESULT Send(int pin, bvtest::ProbePacket const& packet) override;
    BVRESULT SendControl(int pin, std::uint32_t flags) override;
    bool Linked(int pin) override;
    void SetOutputFormat(int pin, bvtest::ProbePacket const& format) override;
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

protected:
    ~CBvTestProbeSource() override;

    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;

private:
    // The linked allocator for the pin, or the own pool when none is linked.
    CRefHolder<IStreamPacketAllocator> allocatorFor(int pin);

    CRefHolder<CStreamPacketAllocator> m_Own;
    std::mutex m_Lock;  // guards m_Linked and m_Formats: set from outside, read by Send and queries
    // Keyed by connected pin minus kProbeLinkOffset.
    std::map<int, CRefHolder<IStreamPacketAllocator>> m_Linked;  // by output pin
    std::map<int, bvtest::ProbePacket> m_Formats;                // by output pin
};

// CID_BvTest.ProbeSink: see bvtest::IProbeSink.
class CBvTestProbeSink : public CBvTestComponentBase,
                         public bvtest::IProbeSink,
                         public IQueryInterfaceProvider
{
public:
    CBvTestProbeSink();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    BVRESULT QueryPinInterface(int id, void** out) override;

    std::vector<bvtest::ProbePacket> Received() override;
    int ReceivedCount() override;
    void Clear() override;

protected:
    ~CBvTestProbeSink() override;

    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    // Handed out by QueryPinInterface for every pin.
    CRefHolder<CStreamPacketAllocator> m_Pool;
    std::mutex m_Lock;  // guards m_Received
    std::vector<bvtest::ProbePacket> m_Received;
};
