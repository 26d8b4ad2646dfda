#pragma once

#include <atomic>

#include "BvTestComponentBase.h"

// Passes what arrives on input pin 1 on to output pin 1 and counts it in
// the status "Passed"; "Gain" is a plain setting that nothing uses.
class CBvTestPass : public CBvTestComponentBase
{
public:
    static constexpr int kPin = 1;

    CBvTestPass();

protected:
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    BV_INT m_Gain{nullptr, "Gain", 0, 0, -100, 100, 1};
    BV_INT m_Passed{nullptr, "Passed", 0, 0, 0, 1 << 30, 1};
    std::atomic<int> m_Count{0};
};
