// The stream selection and channel start/stop handlers of CDecoderHost.

#include <cstring>

#include "DecoderHost.h"
#include "IxParameter.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IBaseParameter.h"

namespace {

constexpr int kParameterEnum = 0;

CMetaString const& Branch(char const* name)
{
    static CMetaString const decode("Decode"), scanner("Scanner");
    return std::strcmp(name, "Decode") == 0 ? decode : scanner;
}

}  // namespace

StreamProtocol const* CDecoderHost::FindProtocol(int32_t protocol) const
{
    return FindStreamProtocol(protocol);
}

StreamProtocol const* CDecoderHost::FindProtocolByAssembly() const
{
    if (!m_Decoder)
        return nullptr;
    CMetaString assembly;
    if (m_Decoder->get_Assembly(assembly) != BV_OK || !assembly.charArray())
        return nullptr;
    return FindStreamProtocolByAssembly(assembly.charArray());
}

bool CDecoderHost::SetInterfaceParameter(CMetaString const& component, CMetaString const& parameter,
                                         uint32_t interface)
{
    if (interface > 1 || !m_Decoder)
        return false;
    int type = -1;
    void* object = nullptr;
    if (!ReadParameter(component, parameter, &type, &object, BVIID_IxParameterEnum))
        return false;
    IxParameterEnum* const items = static_cast<IxParameterEnum*>(object);
    char const* const prefix = interface == 0 ? "eth0 (" : "eth1 (";
    int count = 0;
    bool written = false;
    if (type == kParameterEnum && items->get_ListSize(&count) == BV_OK && count >= 1) {
        CMetaString text;
        int value = 0;
        bool more = items->get_FirstText(text) == BV_OK && items->get_FirstValue(&value) == BV_OK;
        for (int i = 0; more && i < count; ++i) {
            if (text.charArray() && std::strncmp(text.charArray(), prefix, 6) == 0) {
                written = m_Decoder->put_ComponentParameter(component, parameter, value) == BV_OK;
                break;
            }
            more = items->get_NextText(text) == BV_OK && items->get_NextValue(&value) == BV_OK;
        }
    }
    items->Release();
    return written;
}

IAssemblyContainer* CDecoderHost::GetDvbAsiContainer() const
{
    return m_DvbInput ? m_Decoder : m_Scanner;
}

void CDecoderHost::SetDvbAsiProgramPid(IAssemblyContainer* container, int32_t programPid)
{
    if (!container)
        return;
    CMetaString const receiver("DVB-ASI Receiver");
    container->put_ComponentParameter(receiver, CMetaString("PID Filter"), 1);
    container->put_ComponentParameter(receiver, CMetaString("Program 1 PID"), programPid);
}

int32_t CDecoderHost::SysMng_SetStream(int32_t id, uint32_t code, void const* payload,
                                       uint32_t length)
{
    StreamProtocol const* const current = FindProtocolByAssembly();
    std::string const previous = current ? current->assembly : "";
    if (!m_Decoder || !payload || length != sizeof(stream_params_t)) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to set stream settings");
        return -1;
    }
    stream_params_t record;
    std::memcpy(&record, payload, sizeof record);
    StreamProtocol const* entry = nullptr;
    std::string const refusal = CheckStreamRecord(record, &entry);
    if (!entry) {
        SysMng_SendAcknowledge(id, code, 0, refusal.c_str());
        return -1;
    }
    bool const dvb = entry->protocol == kDvbAsiProtocol;

    m_Decoder->Stop(0, Branch("Decode"));
    m_Decoder->Stop(0, Branch("Scanner"));
    if (m_Scanner) {
        m_Scanner->Stop(0, Branch("Scanner"));
        // The decoder assembly takes the DVB-ASI input over from the scanner.
        if (dvb)
            m_Scanner->put_Assembly(CMetaString("Scanner: None"));
    }
    if (previous != entry->assembly) {
        m_Decoder->put_Assembly(CMetaString(entry->assembly));
        StreamProtocol const* const selected = FindProtocolByAssembly();
        if (!selected || std::strcmp(selected->assembly, entry->assembly) != 0) {
            SysMng_SendAcknowledge(id, code, 0, "Failed to init stream");
            return -1;
        }
    }
    SysMng_SendAcknowledge(id, code, 1, nullptr);

    m_DvbInput = dvb;
    m_ProgramPid = int32_t(record.programPid);
    m_StreamInput = record.channelInput;
    m_StreamId = record.id;
    m_StreamName = RecordText(record.name);
    m_SapFlag = record.isSap != 0;
    m_UllFlag = record.isUll != 0 ? 1 : 0;

    // Nobody waits for these results any more; a refused write is only logged.
    char const* hostName = m_HostName.charArray();
    for (ParameterWrite const& write : StreamWrites(record, *entry, hostName ? hostName : "")) {
        CMetaString const component(write.component.c_str());
        CMetaString const parameter(write.parameter.c_str());
        bool done = false;
        switch (write.kind) {
        case ParameterWrite::Integer:
            done = SetComponentParameter(component, parameter, write.value);
            break;
        case ParameterWrite::Text:
            done = SetComponentParameterText(component, parameter, CMetaString(write.text.c_str()));
            break;
        case ParameterWrite::Interface:
            done = SetInterfaceParameter(component, parameter, uint32_t(write.value));
            break;
        }
        if (!done)
            Log(3, "Failed to set \"%s\" of \"%s\".", write.parameter.c_str(),
                write.component.c_str());
    }

    if (dvb) {
        m_Decoder->Start(0, Branch("Scanner"));
    } else if (m_Scanner) {
        m_Scanner->put_Assembly(CMetaString("Scanner: DVB-ASI"));
        SetDvbAsiProgramPid(m_Scanner, 0);
        m_Scanner->Start(0, Branch("Scanner"));
    }
    m_Configured = true;
    return 0;
}

int32_t CDecoderHost::SysMng_StartChannel(int32_t id, uint32_t code, void const*, uint32_t)
{
    if (!m_Configured) {
        SysMng_SendAcknowledge(id, code, 0, "Decoder is not configured");
        return -1;
    }
    int32_t const status = GetChannelStatus();
    if (status == kNotSelected) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to start channel");
        return -1;
    }
    SysMng_SendAcknowledge(id, code, 1, nullptr);
    // A channel already running is left as it is.
    if (status == kStopped && m_Decoder)
        m_Decoder->Start(0, Branch("Decode"));
    m_PlayState = 1;
    m_LastStatus = GetChannelStatus();
    SysMng_SendDecoderStatus();
    return 0;
}

int32_t CDecoderHost::SysMng_StopChannel(int32_t id, uint32_t code, void const*, uint32_t)
{
    SysMng_SendAcknowledge(id, code, 1, nullptr);
    int32_t const status = GetChannelStatus();
    if (status == kNotSelected || !m_Configured)
        return 0;
    if (status != kStopped && m_Decoder)
        m_Decoder->Stop(0, Branch("Decode"));
    m_PlayState = 1;
    m_LastStatus = GetChannelStatus();
    // The DVB-ASI receiver keeps the program list current while decoding
    // is stopped.
    if (m_DvbInput && m_Decoder) {
        m_Decoder->Stop(0, Branch("Scanner"));
        m_Decoder->Start(0, Branch("Scanner"));
    }
    SysMng_SendDecoderStatus();
    return 0;
}

bool CDecoderHost::GetInterfaceParameter(CMetaString const&, CMetaString const&, uint32_t*)
{
    return false;
}

int32_t CDecoderHost::SysMng_GetChannel(int32_t id, uint32_t code, void const* payload,
                                        uint32_t length)
{
    return SysMng_UnhandledMessage(id, code, payload, length);
}

int32_t CDecoderHost::SysMng_GetDemuxerInfo(int32_t id, uint32_t code, void const* payload,
                                            uint32_t length)
{
    return SysMng_UnhandledMessage(id, code, payload, length);
}

int32_t CDecoderHost::SysMng_SelectProgram(int32_t id, uint32_t code, void const* payload,
                                           uint32_t length)
{
    return SysMng_UnhandledMessage(id, code, payload, length);
}
