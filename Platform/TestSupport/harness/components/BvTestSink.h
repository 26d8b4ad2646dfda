#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BvTestComponentBase.h"

// Counts what arrives on input pin 1 in the status "Received". Writing 1 to
// "Stop Branch" asks the sink's own thread to stop the sink's branch, either
// through the sink itself (which passes the stop on to the branch) or
// through the owner's component container, as "Stop Through" says.
// A test waits for a requested stop to finish before it takes the assembly
// down: the worker's stop needs the container's member mutex, which the
// teardown holds while it releases the sink (and so joins the worker).
// "Teardown Call" (Start, Pause, Resume or Stop) makes UnInitialize ask the
// owner's container for that call on the sink's branch from a thread of its
// own and wait for the answer, which goes into the journal as
// "<name> teardown <call> answered <result>": a call certainly made while
// the container takes the sink down.
class CBvTestSink : public CBvTestComponentBase
{
public:
    static constexpr int kPin = 1;

    CBvTestSink();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CBvTestSink() override;

    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    void run();
    void stopBranch();
    void callDuringTeardown();

    BV_INT m_Received{nullptr, "Received", 0, 0, 0, 1 << 30, 1};
    BV_BOOL m_StopBranch{nullptr, "Stop Branch", 0, 0};
    BV_ENUM m_StopThrough{nullptr, "Stop Through", 0, 0, 2, 0, "Component", 1, "Container"};
    BV_ENUM m_TeardownCall{nullptr, "Teardown Call", 0, 0, 5, 0, "None", 1, "Start", 2, "Pause",
                           3, "Resume", 4, "Stop"};
    std::atomic<int> m_Count{0};

    std::mutex m_Lock;  // guards the two flags below
    std::condition_variable m_Wake;
    bool m_StopRequested = false;
    bool m_Quit = false;
    std::thread m_Worker;
};
