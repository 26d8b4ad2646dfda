#pragma once

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "PiClockController.h"
#include "StreamPacketAllocator.h"
#include "bv/IQueryInterfaceProvider.h"
#include "bv/RefHolder.h"

// "Clock Control" stand-in: clock-information packets (24 bytes, format
// 0x600080) from the decoder board on input pin 30 drive a PI controller;
// at the end of each correction interval a correction packet goes out on
// pin 1, its first 32-bit word c giving the VCXO value 0x10000 - c. The
// board takes the packets it sends here from this component's own pool,
// offered on pin 1 through interface 106.
//
// Threads: OnReceive runs on the board's thread under the base's receive
// lock, which also guards the controller against OnStart's reset. The
// gains are read from their parameters at every sample.
class CClockControl : public IBaseComponentImpl, public IQueryInterfaceProvider
{
public:
    static constexpr int kInformationPin = 30;
    static constexpr int kCorrectionPin = 1;

    CClockControl();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override { return IBaseParameterImpl::AddRef(); }
    unsigned int Release() override { return IBaseParameterImpl::Release(); }
    BVRESULT QueryPinInterface(int id, void** out) override;

protected:
    ~CClockControl() override;

    BVRESULT OnStart() override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    void SendCorrection(unsigned int vcxo);

    BV_INT m_Interval{nullptr, "Correction interval (sec)", 30, 30, 1, 3600, 1};
    BV_INT m_ProportionalDivider{nullptr, "Proportional gain divider", 10, 10, 1, 0x7FFFFFFF, 1};
    BV_INT m_IntegralDivider{nullptr, "Integral gain divider", 50000, 50000, 1, 0x7FFFFFFF, 1};

    CRefHolder<CStreamPacketAllocator> m_Pool;
    PiClockController m_Controller;  // under the receive lock
};
