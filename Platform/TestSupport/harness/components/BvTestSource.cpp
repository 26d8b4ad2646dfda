// CID_BvTest.Source: a producer with a thread of its own that, while the
// component runs, takes packets from its allocator and delivers them on its
// output pin 1.

#include "BvTestSource.h"

#include <chrono>

#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"

namespace {

constexpr unsigned int kPoolPackets = 8;
constexpr unsigned int kLargestPacket = 65536;

} // namespace

CBvTestSource::CBvTestSource() : m_Allocator(new CStreamPacketAllocator("test source", 0ul, 0ul))
{
    AddParameter(&m_PacketSize);
    AddParameter(&m_Enabled);
    AddParameter(&m_Pattern);
    AddParameter(&m_Label);
    AddParameter(&m_PacketLimit);
    addStatus(&m_Delivered);
    m_Allocator->activate(kPoolPackets, kLargestPacket);
}

CBvTestSource::~CBvTestSource()
{
    joinWorker();
    m_Allocator->deactivate();
    m_Allocator->Release();
}

BVRESULT CBvTestSource::OnStart()
{
    joinWorker();
    m_Quit = false;
    m_Count = 0;
    m_Delivered.put_Value(0);
    // The worker takes no lock of its own; it delivers into the consumers'
    // Receive, which serialises on their receive locks.
    m_Worker = std::thread(&CBvTestSource::run, this);
    note("start");
    return BV_OK;
}

BVRESULT CBvTestSource::OnStop()
{
    note("stop");
    joinWorker();
    return BV_OK;
}

void CBvTestSource::joinWorker()
{
    // The worker never runs the component's hooks, so this is never the
    // worker itself.
    m_Quit = true;
    if (m_Worker.joinable())
        m_Worker.join();
}

void CBvTestSource::run()
{
    while (!m_Quit) {
        int enabled = 0;
        int limit = 0;
        int size = 0;
        m_Enabled.get_Value(&enabled);
        m_PacketLimit.get_Value(&limit);
        m_PacketSize.get_Value(&size);
        IStreamPacket* packet = nullptr;
        if (!enabled || (limit > 0 && m_Count >= limit) || m_Allocator->getFreePacket(&packet) != BV_OK ||
            !packet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        packet->putActualDataLength(static_cast<unsigned int>(size));
        Deliver(kOutputPin, packet);
        packet->Release();
        m_Delivered.put_Value(++m_Count);
    }
}
