#pragma once

#include <atomic>
#include <cstdint>

#include "AncConverterBase.h"
#include "KlvGather.h"

// "CID_CKlvToRdd11Converter": KLV metadata packets (asynchronous, or
// synchronous metadata cells) on input pin 10 become RDD 11 ancillary data
// structures of KLV packets (DID 0x44, SDID 0x04) on one line and space
// type, delivered on output pin 10; a payload longer than one output packet
// takes several. No thread of its own: it converts on the delivering thread.
class CKlvToRdd11Converter : public CAncConverterBase
{
public:
    static constexpr int kInputPin = 10;

    CKlvToRdd11Converter();

    int Instance() const { return m_Instance; }

protected:
    ~CKlvToRdd11Converter() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

    // 0 when the input was converted or is not KLV, 1 when it was dropped.
    int ProcessPacket(IStreamPacket* packet);

private:
    BV_INT m_LineNumber;
    BV_ENUM m_SpaceType;

    uint32_t m_Line = 9;
    uint32_t m_Type = kAncVancChroma;
    KlvGather m_Gather;
    int const m_Instance;
};
