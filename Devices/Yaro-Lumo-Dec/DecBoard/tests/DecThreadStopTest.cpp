// A decoding thread that outlives the stop's wait: the component keeps what
// the thread uses until the thread is gone. Waits out the real five-second
// stop time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DecControl.h"
#include "MetaSemaphore.h"
#include "bvtest/RecordingOwner.h"
#include "simboard/SimBoard.h"

namespace {

// A DMA thread that does not end on the stop request until the test lets it,
// and still waits on its semaphore after that.
class SlowStoppingDec : public CYaroLumoDecControl
{
public:
    using CYaroLumoDecControl::OnStart;
    using CYaroLumoDecControl::OnStop;

    std::atomic<bool> letGo{false};
    std::atomic<bool> semaphoreAtEnd{false};

protected:
    unsigned int DmaThreadRoutine() override
    {
        while (!m_bStopDecodingThreads || !letGo)
            m_pDmaSemaphore->wait(20);
        m_pDmaSemaphore->wait(20);
        semaphoreAtEnd = m_pDmaSemaphore != nullptr;
        return 0;
    }
};

TEST(DecThreadStop, UnInitializeWaitsForAThreadThatMissedTheStop)
{
    simboard::SimBoard board;
    ASSERT_TRUE(board.install());
    bvtest::RecordingOwner owner;
    auto* dec = new SlowStoppingDec();
    dec->put_Name(CMetaString("Device"));
    dec->put_Owner(static_cast<IEventSink*>(&owner));
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    ASSERT_EQ(BV_OK, dec->OnStart());
    EXPECT_EQ(BV_OK, dec->OnStop());
    EXPECT_EQ(1, owner.count(4, "Device : Could not stop DMA control thread"));

    std::thread release([dec] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        dec->letGo = true;
    });
    EXPECT_EQ(BV_OK, dec->UnInitialize(nullptr));
    release.join();
    EXPECT_TRUE(dec->semaphoreAtEnd);
    dec->put_Owner(nullptr);
    dec->Release();
}

} // namespace
