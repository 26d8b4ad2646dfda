// CID_BvTest.Pass: a pass-through between input pin 1 and output pin 1.

#include "BvTestPass.h"

CBvTestPass::CBvTestPass()
{
    AddParameter(&m_Gain);
    addStatus(&m_Passed);
}

BVRESULT CBvTestPass::OnReceive(int pin, IStreamPacket* packet)
{
    if (pin != kPin)
        return BV_FAIL;
    m_Passed.put_Value(++m_Count);
    Deliver(kPin, packet);
    return BV_OK;
}
