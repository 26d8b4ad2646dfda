// The slow consumer of the tests (SlowSink.h).

#include "SlowSink.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "bv/ComponentFactory.h"
#include "bv/IStreamPacket.h"
#include "bv/RefHolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A sink that copies each received packet into m_Received. It then keeps a reference to the packet
// until a deadline "Hold Ms" milliseconds later. A thread started by OnStart drops held packets
// once their deadline passes. m_MostHeld records the largest number held at once. m_Lock guards
// all of this shared state.
class CSlowSink : public IBaseComponentImpl, public ISlowSink
{
public:
    // Registers "Hold Ms" so it can be set from the project.
    CSlowSink() { AddParameter(&m_HoldMs); }

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        // Interfaces other than the slow-sink one are handed to the base class.
        if (iid != TSDEMUX_TEST_IID_SLOW_SINK)
            return IBaseComponentImpl::QueryInterface(iid, out);
        if (!out)
            return BV_FAIL;
        *out = static_cast<ISlowSink*>(this);
        AddRef();
        return BV_OK;
    }

    std::vector<bvtest::ProbePacket> Received() override
    {
        std::lock_guard<std::mutex> const hold(m_Lock);
        return m_Received;
    }
    int MostHeld() override
    {
        std::lock_guard<std::mutex> const hold(m_Lock);
        return m_MostHeld;
    }

protected:
    // Destruction also stops the releasing thread, in case no stop came first.
    ~CSlowSink() override { stopReleasing(); }

    // The releasing thread takes m_Lock only.
    BVRESULT OnStart() override
    {
        m_Stopping = false;
        m_Releaser = std::thread([this] { releaseLoop(); });
        return BV_OK;
    }
    BVRESULT OnCompleteStop() override
    {
        stopReleasing();
        return BV_OK;
    }

    BVRESULT OnReceive(int pin, IStreamPacket* packet) override
    {
        bvtest::ProbePacket seen;
        seen.pin = pin;
        unsigned char* data = nullptr;
        unsigned int length = 0;
        packet->getPointer(&data);
        packet->getActualDataLength(&length);
        if (data)
            seen.data.assign(data, data + length);
        int value = 0;
        packet->getFormatID(&value);
        seen.formatId = static_cast<std::uint32_t>(value);
        packet->getFlags(&value);
        seen.flags = static_cast<std::uint32_t>(value);
        // The deadline is computed before taking the lock, so time spent waiting for the lock does
        // not lengthen the hold.
        auto const until = Clock::now() + std::chrono::milliseconds(m_HoldMs.getValue());
        std::lock_guard<std::mutex> const hold(m_Lock);
        m_Received.push_back(std::move(seen));
        m_Held.push_back({CRefHolder<IStreamPacket>::share(packet), until});
        m_MostHeld = std::max(m_MostHeld, static_cast<int>(m_Held.size()));
        m_Wake.notify_one();
        return BV_OK;
    }

private:
    struct Held
    {
        CRefHolder<IStreamPacket> packet;
        Clock::time_point until;
    };

    // While nothing is held, the thread sleeps until notified. Otherwise it waits until the front
    // packet's deadline. A timeout means the deadline has passed, so that packet is dropped. A
    // notification from a new packet or a stop just repeats the loop. When stopping, every packet
    // still held is released.
    void releaseLoop()
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        while (!m_Stopping) {
            if (m_Held.empty()) {
                m_Wake.wait(hold);
                continue;
            }
            if (m_Wake.wait_until(hold, m_Held.front().until) == std::cv_status::timeout)
                m_Held.pop_front();
        }
        m_Held.clear();
    }

    // The flag is set under the lock so the loop cannot miss it between its check and its wait.
    // The join happens outside the lock because the loop needs the lock to exit. Packets held
    // afterwards are cleared again.
    void stopReleasing()
    {
        {
            std::lock_guard<std::mutex> const hold(m_Lock);
            m_Stopping = true;
            m_Wake.notify_one();
        }
        if (m_Releaser.joinable())
            m_Releaser.join();
        std::lock_guard<std::mutex> const hold(m_Lock);
        m_Held.clear();
    }

    BV_INT m_HoldMs{nullptr, "Hold Ms", 5, 5, 0, 1000, 1};
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
    std::deque<Held> m_Held;
    std::vector<bvtest::ProbePacket> m_Received;
    int m_MostHeld = 0;
    std::thread m_Releaser;
};

} // namespace

// Creates a slow sink only for kSlowSinkClass and hands it out as IBaseComponent. Any other class,
// or a null out pointer, gives BV_FAIL.
extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    if (!out || classId != CMetaString(kSlowSinkClass))
        return BV_FAIL;
    *out = static_cast<IBaseComponent*>(new CSlowSink());
    return BV_OK;
}
