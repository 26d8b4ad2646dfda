#pragma once

#include <atomic>
#include <thread>

#include "BvTestComponentBase.h"

class CStreamPacketAllocator;

// Parameters: "Packet Size" (int), "Enabled" (bool), "Pattern" (enum),
// "Label" (text), "Packet Limit" (int; 0 delivers without end) and the
// status "Delivered".
class CBvTestSource : public CBvTestComponentBase
{
public:
    static constexpr int kOutputPin = 1;

    CBvTestSource();

protected:
    ~CBvTestSource() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;

private:
    void run();
    void joinWorker();

    BV_INT m_PacketSize{nullptr, "Packet Size", 188, 188, 1, 65536, 1};
    BV_BOOL m_Enabled{nullptr, "Enabled", 1, 1};
    BV_ENUM m_Pattern{nullptr, "Pattern", 0, 0, 3, 0, "Zero", 1, "Ramp", 2, "Random"};
    BV_TEXT m_Label{nullptr, "Label", 0, 0, 1, 0, "source"};
    BV_INT m_PacketLimit{nullptr, "Packet Limit", 0, 0, 0, 1 << 30, 1};
    BV_INT m_Delivered{nullptr, "Delivered", 0, 0, 0, 1 << 30, 1};

    CStreamPacketAllocator* m_Allocator;  // counted
    std::atomic<bool> m_Quit{true};
    int m_Count = 0;  // the worker's alone while it runs
    std::thread m_Worker;
};
