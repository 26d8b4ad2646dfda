#pragma once

// CDvbAsiReceiver: the board's DVB-ASI input as a transport-stream source.
// The FPGA collects the input (optionally PID-filtered) in its own buffer;
// the receive thread moves it by DMA straight into packets of the
// component's allocator and delivers each on pin 10 once its transfer has
// completed. "DVB: No Stream" and a notification tell whether data arrives.

#include <atomic>
#include <memory>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "ListTemplate.h"

class CMetaSemaphore;
class CMetaThread;
class CStreamPacketAllocator;
class IStreamPacket;

class CDvbAsiReceiver : public IBaseComponentImpl
{
public:
    static constexpr int kOutputPin = 10;
    static constexpr unsigned int kFormatTs = 0x30040;
    static constexpr unsigned int kMaxTransfer = 0x20000;

    CDvbAsiReceiver();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT ReInitialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CDvbAsiReceiver() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnConnect(int, IBaseComponent*, int) override { return BV_OK; }
    BVRESULT OnDisconnect(int, IBaseComponent*, int) override { return BV_OK; }

private:
    // The shadows of "PID Filter" to "Stream 3 PID", in table order.
    enum Shadow : unsigned int { kPidFilter, kProgram0, kProgram1, kStream0, kShadowCount = 7 };

    // What one pass of the receive thread has to do.
    struct Pass {
        bool inFlight = false;
        bool dataPending = false;
        bool pollPending = false;
        unsigned int lostCounter = 0;
    };

    BVRESULT Attach();
    // Copies the PID settings into the shadows and flags a change.
    void TakeSettings();
    // Ends the receive thread; false when it did not end in time.
    bool StopThread();
    void PostNotification(unsigned int event, unsigned int value);
    void UpdateNoStream(unsigned int signal);
    int ApplyPidFilter();

    static unsigned int ReceiveThreadEntry(void* self);
    unsigned int ReceiveRoutine();
    void TakeWakeUp(int slot, Pass& pass);
    void CheckOverflow(Pass& pass);
    void StartTransfer(Pass& pass);
    void EndReceive();

    BV_BOOL m_PidFilter{nullptr, "PID Filter", 0, 0};
    BV_INT m_Program0Pid{nullptr, "Program 0 PID", 0, 0, 0, 8191, 1};
    BV_INT m_Program1Pid{nullptr, "Program 1 PID", 0, 0, 0, 8191, 1};
    BV_INT m_Stream0Pid{nullptr, "Stream 0 PID", 0, 0, 0, 8191, 1};
    BV_INT m_Stream1Pid{nullptr, "Stream 1 PID", 0, 0, 0, 8191, 1};
    BV_INT m_Stream2Pid{nullptr, "Stream 2 PID", 0, 0, 0, 8191, 1};
    BV_INT m_Stream3Pid{nullptr, "Stream 3 PID", 0, 0, 0, 8191, 1};
    BV_BOOL m_NoStream{nullptr, "DVB: No Stream", 1, 1};

    unsigned int m_BoardIndex = 0;
    void* m_hBoard = nullptr;
    // The semaphore outlives the thread object, whose end joins the thread.
    std::unique_ptr<CMetaSemaphore> m_pSemaphore;
    std::unique_ptr<CMetaThread> m_pThread;
    std::atomic<bool> m_bStop{true};
    // Plain words the receive thread reads at its next pass.
    std::atomic<bool> m_bSettingsChanged{false};
    std::atomic<long long> m_Shadows[kShadowCount] = {};
    CStreamPacketAllocator* m_pAllocator = nullptr;
    // The receive thread's alone: packets whose transfer is under way.
    CListTemplate<IStreamPacket*> m_InFlight{32};
};
