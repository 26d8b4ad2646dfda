#pragma once

#include <atomic>
#include <cstdint>

#include "AncConverterBase.h"
#include "SeiAncConverter.h"

// "CID_CSeiAncBridge", the component "SEI to RDD11" of the decoder assembly:
// H.264 or HEVC elementary-stream packets on input pin 10; for every access
// unit whose SEI messages carry captions, AFD, time code or a precision
// time stamp, one RDD 11 ancillary data structure on output pin 10; with
// "Passthrow" on, every input packet unchanged on output pin 30. The
// settings are taken at each start. No thread of its own: it converts on
// the delivering thread, the work done by SeiAncConverter.
class CSeiAncBridge : public CAncConverterBase, private AncItemsSink
{
public:
    static constexpr int kInputPin = 10;
    static constexpr int kPassthroughPin = 30;
    // Attribute 10 of an output packet that carries a precision time stamp.
    static constexpr unsigned int kTimeStampAttribute = 10;
    static constexpr uint32_t kTimeStampMarker = 0x4253494D;  // "MISB"

    CSeiAncBridge();

    int Instance() const { return m_Instance; }

protected:
    ~CSeiAncBridge() override;

    BVRESULT OnStart() override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

    int ProcessPacket(IStreamPacket* packet);

private:
    bool Write(AncItems const& items) override;
    SeiAncSettings CurrentSettings();

    BV_ENUM m_Processing;
    BV_ENUM m_Passthrough;
    BV_INT m_CcLine;
    BV_ENUM m_CcType;
    BV_INT m_AfdLine;
    BV_ENUM m_AfdType;
    BV_INT m_Vitc1Line;
    BV_INT m_Vitc2Line;
    BV_ENUM m_VitcType;
    BV_INT m_TimeStampLine;
    BV_ENUM m_TimeStampType;

    bool m_ProcessingOn = true;
    bool m_PassthroughOn = true;
    SeiAncSettings m_Settings;
    SeiAncConverter m_Converter;

    // The input packet being converted, for the sink.
    IStreamPacket* m_Input = nullptr;
    SeiCodec m_Codec = SeiCodec::H264;
    int const m_Instance;
};
