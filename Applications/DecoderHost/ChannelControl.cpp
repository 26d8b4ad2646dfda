// The stream selection, channel control and DVB-ASI program handlers of
// CDecoderHost.

#include <cstdio>
#include <cstring>

#include "DecoderHost.h"
#include "DvbProgramList.h"
#include "IxParameter.h"
#include "MediaInfoContainer.h"
#include "ValueMaps.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IBaseComponent.h"
#include "bv/IBaseParameter.h"
#include "bv/IBranchStat.h"
#include "bv/IBvMediaInfoProvider.h"
#include "bv/RefHolder.h"

namespace {

// The get_Type code of an enumerated parameter. SetInterfaceParameter walks the item list only for
// parameters of this type.
constexpr int kParameterEnum = 0;

// The names are function-local statics, so the references passed to Start and Stop stay valid. Any
// name other than "Decode" gives "Scanner".
CMetaString const& Branch(char const* name)
{
    static CMetaString const decode("Decode"), scanner("Scanner");
    return std::strcmp(name, "Decode") == 0 ? decode : scanner;
}

// The programs and streams the "Stream Demuxer" of a container last
// published; empty when it has none.
CRefHolder<CMediaInfoContainer> DemuxerMediaInfo(IAssemblyContainer* container)
{
    CRefHolder<CMediaInfoContainer> info;
    void* object = nullptr;
    if (container->QueryComponentInterfaceByName(CMetaString("Stream Demuxer"),
                                                 BVIID_IBaseComponent, &object) != BV_OK ||
        !object)
        return info;
    CRefHolder<IBaseComponent> const demuxer(static_cast<IBaseComponent*>(object));
    object = nullptr;
    if (demuxer->QueryInterface(BVIID_IBvMediaInfoProvider, &object) != BV_OK || !object)
        return info;
    CRefHolder<IBvMediaInfoProvider> const provider(static_cast<IBvMediaInfoProvider*>(object));
    // Only the media info at index 0 is requested. Callers test the returned holder for emptiness
    // before reading it.
    provider->get_MediaInfo(0, info.receive());
    return info;
}

// The same while the container's DVB-ASI receiver has a stream; without
// one, what the demultiplexer saw last no longer describes the input.
CRefHolder<CMediaInfoContainer> ReceivedMediaInfo(IAssemblyContainer* container)
{
    // The -1 preset means a flag that cannot be read counts like a non-zero flag. Either way the
    // result is an empty holder.
    int32_t noStream = -1;
    container->get_ComponentParameter(CMetaString("DVB-ASI Receiver"),
                                      CMetaString("DVB: No Stream"), &noStream);
    return noStream == 0 ? DemuxerMediaInfo(container) : CRefHolder<CMediaInfoContainer>();
}

// Reads the parameters of the decoder container's members for the channel
// read-back; a parameter that cannot be read gives the preset.
class ParameterReader
{
public:
    // Wraps the host's typed getters so the channel read-back can read many fields without
    // checking each result.
    explicit ParameterReader(CDecoderHost& host) : m_Host(host) {}
    int32_t integer(char const* component, char const* parameter, int32_t preset = 0)
    {
        // The preset is stored before the call and only overwritten on success.
        // GetComponentParameter refuses missing components and text-typed parameters without
        // writing, so the preset is returned in those cases.
        int32_t value = preset;
        m_Host.GetComponentParameter(CMetaString(component), CMetaString(parameter), &value);
        return value;
    }
    std::string text(char const* component, char const* parameter)
    {
        CMetaString value;
        if (!m_Host.GetComponentParameterText(CMetaString(component), CMetaString(parameter),
                                              value) ||
            !value.charArray())
            return std::string();
        return value.charArray();
    }
    // The interface whose item is selected, else the preset.
    uint32_t interface(char const* component, char const* parameter, uint32_t preset = 0)
    {
        // GetInterfaceParameter writes only when the selected item maps to a known interface.
        // Otherwise the preset is returned.
        uint32_t value = preset;
        m_Host.GetInterfaceParameter(CMetaString(component), CMetaString(parameter), &value);
        return value;
    }

private:
    // Held by reference, so the reader must not outlive the host.
    CDecoderHost& m_Host;
};

// The input fields of the stream the protocol's input component receives.
void ReadInput(ParameterReader& read, int32_t protocol, stream_params_t& r)
{
    // Paired cases (1/5, 3/4, 6/7/8) share one input component. The protocol written back is
    // recomputed from that component's own mode, so the reply describes what the running component
    // does rather than the table entry.
    switch (protocol) {
    case 0:
        r.protocol = 0;
        PutRecordText(r.ipAddress, read.text("UDP Receiver", "Listening IP"));
        r.port = uint32_t(read.integer("UDP Receiver", "UDP Port"));
        r.channelInput = read.interface("UDP Receiver", "Multicast Interface");
        return;
    case 1:
    case 5:
        // A missing "FEC enabled" reads as 0 and reports protocol 1. Any non-zero value reports 5.
        r.protocol = read.integer("RTP Client", "FEC enabled") != 0 ? 5 : 1;
        ReadRtpSource(read.text("RTP Client", "Receive RTP TS stream from"), r);
        r.channelInput = read.interface("RTP Client", "Multicast interface");
        return;
    case 2:
        r.protocol = 2;
        ReadRtspUri(read.text("RTSP Client", "URI"), r);
        PutRecordText(r.channelUserName, read.text("RTSP Client", "User"));
        // Secrets are passed through MaskedSecret before they go into the reply record.
        PutRecordText(r.channelPassword, MaskedSecret(read.text("RTSP Client", "Password")));
        r.channelInput = read.interface("RTSP Client", "Multicast interface");
        return;
    case 3:
    case 4: {
        // With preset -1, an unreadable mode is not broadcaster mode. That yields protocol 4 and
        // zixiUseBroadcaster 0.
        bool const broadcaster = read.integer("Zixi Receiver", "Receiver Mode", -1) == 0;
        r.protocol = broadcaster ? 3 : 4;
        r.zixiUseBroadcaster = broadcaster ? 1 : 0;
        PutRecordText(r.ipAddress, read.text("Zixi Receiver", "Server IP"));
        r.port = uint32_t(read.integer("Zixi Receiver", "Port"));
        PutRecordText(r.channelName, read.text("Zixi Receiver", "Channel Name"));
        PutRecordText(r.channelPassword,
                      MaskedSecret(read.text("Zixi Receiver", "Channel Password")));
        r.latency = read.integer("Zixi Receiver", "Max Latency");
        r.channelInput = read.interface("Zixi Receiver", "Network interface");
        return;
    }
    case 6:
    case 7:
    case 8: {
        int32_t const mode = read.integer("SRT Receiver", "Receiver Mode", -1);
        // Example: mode 1 gives 7 and mode 2 gives 8. Mode 0, any other mode, or an unreadable -1
        // gives 6.
        r.protocol = mode == 1 ? 7 : mode == 2 ? 8 : 6;
        PutRecordText(r.ipAddress, read.text("SRT Receiver", "Server IP"));
        r.port = uint32_t(read.integer("SRT Receiver", "Port"));
        r.latency = read.integer("SRT Receiver", "Latency (ms)");
        r.channelInput = read.interface("SRT Receiver", "Network interface");
        return;
    }
    default:
        // Protocols without an IP receiver here, including DVB-ASI, report the DVB-ASI channel
        // input. ReadEncryption tests this value to skip the decryptor.
        r.channelInput = kDvbAsiChannelInput;
        PutRecordText(r.ipAddress, "0.0.0.0");
        return;
    }
}

void ReadForwarding(ParameterReader& read, stream_params_t& r)
{
    // An unreadable Enable reads as 0, so forwarding is reported off.
    r.isStreamForwarding = read.integer("Streamer", "Enable") != 0 ? 1 : 0;
    r.forwardingTargetPort = uint32_t(read.integer("Streamer", "UDP Port"));
    PutRecordText(r.forwardingTargetAddress, read.text("Streamer", "IP Address"));
    r.forwardingUdpPacketSize = read.integer("Streamer", "Max Payload Size");
    r.forwardingTtl = read.integer("Streamer", "TTL");
    r.forwardingMulticastInterface = read.interface("Streamer", "Multicast Interface");
}

// The DVB-ASI input is never encrypted; the key itself is never sent back.
void ReadEncryption(ParameterReader& read, stream_params_t& r)
{
    // Must run after ReadInput, which sets channelInput.
    if (r.channelInput == kDvbAsiChannelInput)
        return;
    // aesEncryption keeps the reply's zero unless the mode reads 1. Cipher 2 then reports 2, and
    // any other cipher reports 1.
    if (read.integer("Decryptor", "Mode") == 1)
        r.aesEncryption = read.integer("Decryptor", "Cipher") == 2 ? 2 : 1;
    // The masked key is written whatever the mode is.
    PutRecordText(r.aesKey, MaskedSecret(read.text("Decryptor", "AES Key")));
}

}  // namespace

StreamProtocol const* CDecoderHost::FindProtocol(int32_t protocol) const
{
    return FindStreamProtocol(protocol);
}

StreamProtocol const* CDecoderHost::FindProtocolByAssembly() const
{
    // Looks the protocol table up by the decoder container's current assembly name. It returns
    // null without a decoder, on a failed read, or for an unknown assembly.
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
    // Only interfaces 0 and 1 are accepted. Anything higher is refused before the engine is
    // touched.
    if (interface > 1 || !m_Decoder)
        return false;
    int type = -1;
    void* object = nullptr;
    // On success the enumeration interface comes back with a reference. It is released below on
    // every path after this point.
    if (!ReadParameter(component, parameter, &type, &object, BVIID_IxParameterEnum))
        return false;
    IxParameterEnum* const items = static_cast<IxParameterEnum*>(object);
    char const* const prefix = InterfaceItemPrefix(interface);
    int count = 0;
    bool written = false;
    // Text and value are advanced in step. The first item whose text starts with the interface's
    // 6-character prefix has its value written. If no item matches, or the walk fails, nothing is
    // written and false is returned.
    if (type == kParameterEnum && items->get_ListSize(&count) == BV_OK && count >= 1) {
        CMetaString text;
        int value = 0;
        bool more = items->get_FirstText(text) == BV_OK && items->get_FirstValue(&value) == BV_OK;
        // The reported count bounds the walk even if the iterator keeps returning success.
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
    // While the stream is DVB-ASI the decoder container owns the receiver. Otherwise the scanner
    // container does, so program queries and selection go to whichever one is receiving.
    return m_DvbInput ? m_Decoder : m_Scanner;
}

void CDecoderHost::SetDvbAsiProgramPid(IAssemblyContainer* container, int32_t programPid)
{
    if (!container)
        return;
    CMetaString const receiver("DVB-ASI Receiver");
    // The filter is turned on first, then the program PID is set. The scanner takes PID 0 when it
    // takes the input back.
    container->put_ComponentParameter(receiver, CMetaString("PID Filter"), 1);
    container->put_ComponentParameter(receiver, CMetaString("Program 1 PID"), programPid);
}

int32_t CDecoderHost::SysMng_SetStream(int32_t id, uint32_t code, void const* payload,
                                       uint32_t length)
{
    // The previous assembly name is captured before the record is checked, so the switch below can
    // be skipped when it is unchanged.
    StreamProtocol const* const current = FindProtocolByAssembly();
    std::string const previous = current ? current->assembly : "";
    // The payload must be exactly one stream_params_t. It is copied into a local record instead of
    // being read in place.
    if (!m_Decoder || !payload || length != sizeof(stream_params_t)) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to set stream settings");
        return -1;
    }
    stream_params_t record;
    std::memcpy(&record, payload, sizeof record);
    StreamProtocol const* entry = nullptr;
    // CheckStreamRecord sets entry only for an acceptable record. Otherwise its returned text is
    // sent as the refusal.
    std::string const refusal = CheckStreamRecord(record, &entry);
    if (!entry) {
        SysMng_SendAcknowledge(id, code, 0, refusal.c_str());
        return -1;
    }
    bool const dvb = entry->protocol == kDvbAsiProtocol;

    // Both decoder branches and the scanner's branch are stopped before any assembly changes, so
    // no member runs while assemblies are swapped.
    m_Decoder->Stop(0, Branch("Decode"));
    m_Decoder->Stop(0, Branch("Scanner"));
    if (m_Scanner) {
        m_Scanner->Stop(0, Branch("Scanner"));
        // The decoder assembly takes the DVB-ASI input over from the scanner.
        if (dvb)
            m_Scanner->put_Assembly(CMetaString("Scanner: None"));
    }
    // The assembly is replaced only when it differs. Reading it back confirms the engine took the
    // new name, since the put's result is not checked.
    if (previous != entry->assembly) {
        m_Decoder->put_Assembly(CMetaString(entry->assembly));
        StreamProtocol const* const selected = FindProtocolByAssembly();
        if (!selected || std::strcmp(selected->assembly, entry->assembly) != 0) {
            SysMng_SendAcknowledge(id, code, 0, "Failed to init stream");
            return -1;
        }
    }
    // The success answer goes out before the parameter writes. A write that fails after this point
    // cannot change the answer.
    SysMng_SendAcknowledge(id, code, 1, nullptr);

    // The stream's identity is stored only once the assembly is in place. GetChannel and the
    // status message report these fields.
    m_DvbInput = dvb;
    m_ProgramPid = int32_t(record.programPid);
    m_StreamInput = record.channelInput;
    m_StreamId = record.id;
    m_StreamName = RecordText(record.name);
    m_SapFlag = record.isSap != 0;
    m_UllFlag = record.isUll != 0 ? 1 : 0;

    // Nobody waits for these results any more; a refused write is only logged.
    char const* hostName = m_HostName.charArray();
    // A host name that was never set is passed as empty text.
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

    // For DVB-ASI the decoder restarts its own Scanner branch. For any other input the scanner
    // container takes the DVB-ASI assembly with no program PID and runs its Scanner branch, so the
    // program list stays available.
    if (dvb) {
        m_Decoder->Start(0, Branch("Scanner"));
    } else if (m_Scanner) {
        m_Scanner->put_Assembly(CMetaString("Scanner: DVB-ASI"));
        SetDvbAsiProgramPid(m_Scanner, 0);
        m_Scanner->Start(0, Branch("Scanner"));
    }
    // Start and channel read-back are refused until a stream has been set once.
    m_Configured = true;
    return 0;
}

int32_t CDecoderHost::SysMng_StartChannel(int32_t id, uint32_t code, void const*, uint32_t)
{
    if (!m_Configured) {
        SysMng_SendAcknowledge(id, code, 0, "Decoder is not configured");
        return -1;
    }
    // kNotSelected means the Decode branch is neither running, stopped nor partially started, so
    // there is nothing to start.
    int32_t const status = GetChannelStatus();
    if (status == kNotSelected) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to start channel");
        return -1;
    }
    // A channel already running is left as it is; one whose last start
    // failed part way is taken down and started whole again.
    int branchState = BV_BRANCH_UNKNOWN;
    if (m_Decoder)
        m_Decoder->get_BranchState(Branch("Decode"), &branchState);
    bool started = true;
    // A start happens only from stopped or partial. Example: a channel reading kStarted with a
    // RUNNING branch is left alone, and the command is answered as a success.
    if (m_Decoder && (status == kStopped || branchState == BV_BRANCH_PARTIAL)) {
        if (branchState == BV_BRANCH_PARTIAL)
            m_Decoder->Stop(0, Branch("Decode"));
        m_Decoder->Start(0, Branch("Decode"));
        // The members report their state as they start, so the branch
        // tells at once whether every one of them came up.
        branchState = BV_BRANCH_UNKNOWN;
        m_Decoder->get_BranchState(Branch("Decode"), &branchState);
        started = branchState == BV_BRANCH_RUNNING;
    }
    // Answered once the branch has started, so that a member that could not
    // start is not answered as a success; the channel then reads ERROR
    // until it is stopped or started whole.
    if (started)
        SysMng_SendAcknowledge(id, code, 1, nullptr);
    else
        SysMng_SendAcknowledge(id, code, 0, "Failed to start channel");
    // Play state 1 makes a RUNNING branch read as kStarted in GetChannelStatus.
    m_PlayState = 1;
    m_LastStatus = GetChannelStatus();
    SysMng_SendDecoderStatus();
    return started ? 0 : -1;
}

int32_t CDecoderHost::SysMng_StopChannel(int32_t id, uint32_t code, void const*, uint32_t)
{
    // The answer is always positive and sent first. Stopping a channel that is not selected or not
    // configured does nothing more.
    SysMng_SendAcknowledge(id, code, 1, nullptr);
    int32_t const status = GetChannelStatus();
    if (status == kNotSelected || !m_Configured)
        return 0;
    if (status != kStopped && m_Decoder) {
        int branchState = BV_BRANCH_UNKNOWN;
        // The state is read before Stop, so a partial start can still be logged once the branch is
        // down.
        m_Decoder->get_BranchState(Branch("Decode"), &branchState);
        m_Decoder->Stop(0, Branch("Decode"));
        if (branchState == BV_BRANCH_PARTIAL)
            Log(3, "Stopped the members of the channel that started before its start failed.");
    }
    m_PlayState = 1;
    m_LastStatus = GetChannelStatus();
    // The DVB-ASI receiver keeps the program list current while decoding
    // is stopped.
    if (m_DvbInput && m_Decoder) {
        m_Decoder->Stop(0, Branch("Scanner"));
        m_Decoder->Start(0, Branch("Scanner"));
    }
    // The channel info is reset after the branches are handled and before the new status is sent.
    ResetChannelInfo();
    SysMng_SendDecoderStatus();
    return 0;
}

bool CDecoderHost::GetInterfaceParameter(CMetaString const& component, CMetaString const& parameter,
                                         uint32_t* interface)
{
    CMetaString item;
    if (!interface || !GetComponentParameterText(component, parameter, item))
        return false;
    // InterfaceOfItem maps the selected item's text back to an interface number. A negative result
    // leaves *interface untouched.
    int const found = InterfaceOfItem(item.charArray());
    if (found < 0)
        return false;
    *interface = uint32_t(found);
    return true;
}

int32_t CDecoderHost::SysMng_GetChannel(int32_t id, uint32_t code, void const*, uint32_t)
{
    if (!m_Configured) {
        SysMng_SendAcknowledge(id, code, 0, "Decoder is not configured");
        return -1;
    }
    StreamProtocol const* const entry = FindProtocolByAssembly();
    // The DVB-ASI assembly without the DVB input flag was not selected by a
    // stream set, so there is no stream to describe.
    if (!entry || (entry->protocol == kDvbAsiProtocol && !m_DvbInput)) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to get stream settings");
        return -1;
    }
    ParameterReader read(*this);
    // Value-initialised, so every field the readers below skip stays zero.
    channel_params_t reply{};
    stream_params_t& r = reply.stream;
    // An unreadable output mode passes -1 to MapValue.
    int32_t const outputMode = read.integer("Device", "HD Output Mode", -1);
    // Stream PIDs are reported only when the demuxer selects streams by PID (mode 2). Otherwise
    // they stay 0.
    bool const byPid = read.integer("Stream Demuxer", "Streams Selection Mode", -1) == 2;
    PutRecordText(r.name, m_StreamName);
    reply.isTalkback = m_TalkbackConnected ? 1 : 0;
    r.id = m_StreamId;
    r.isSap = m_SapFlag ? 1 : 0;
    r.isUll = m_UllFlag ? 1 : 0;
    // The stored talkback record is copied byte for byte into the reply.
    std::memcpy(&reply.talkbackOption, m_TalkbackRecord, sizeof reply.talkbackOption);
    reply.outputResolution = MapValue(g_HdOutputModeMap, outputMode, kParameterToRecord);
    r.programPid = uint32_t(m_ProgramPid);
    if (byPid) {
        r.videoPid = uint32_t(read.integer("Video Stream 1", "PID", 0));
        r.audio1Pid = uint32_t(read.integer("Audio Stream 1", "PID", 0));
        r.audio2Pid = uint32_t(read.integer("Audio Stream 2", "PID", 0));
    }
    r.status = uint32_t(GetChannelStatus());
    reply.videoCodec = m_ChannelInfo.videoCodec;
    reply.audioCodec = m_ChannelInfo.audioCodec;
    // Example: 1920 by 1080 with scan type 2 gives "1920x1080i", and any other scan type gives
    // 'p'. A zero or negative dimension gives "None".
    if (m_ChannelInfo.videoWidth > 0 && m_ChannelInfo.videoHeight > 0)
        std::snprintf(reply.resolution, sizeof reply.resolution, "%dx%d%c",
                      m_ChannelInfo.videoWidth, m_ChannelInfo.videoHeight,
                      m_ChannelInfo.videoScanType == 2 ? 'i' : 'p');
    else
        PutRecordText(reply.resolution, "None");
    // The order matters: ReadEncryption tests the channelInput that ReadInput sets.
    ReadInput(read, entry->protocol, r);
    ReadForwarding(read, r);
    ReadEncryption(read, r);
    // The reported status becomes the last status seen.
    m_LastStatus = int32_t(r.status);
    SysMng_SendAcknowledgeData(id, code, &reply, sizeof reply);
    return 0;
}

int32_t CDecoderHost::SysMng_GetDemuxerInfo(int32_t id, uint32_t code, void const*, uint32_t)
{
    IAssemblyContainer* const container = GetDvbAsiContainer();
    if (!container) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to get demuxer info");
        return -1;
    }
    CRefHolder<CMediaInfoContainer> const info = ReceivedMediaInfo(container);
    DvbProgramList list;
    if (info) {
        // Entries that ReadDvbProgramList could not turn into items are only logged.
        list = ReadDvbProgramList(*info.get());
        for (std::string const& line : list.dropped)
            Log(3, "%s", line.c_str());
    } else {
        Log(1, "Demuxer info is empty");
    }
    // With no programs the answer carries zero bytes. SysMng_SendAcknowledgeData accepts a null
    // data pointer when the length is 0.
    SysMng_SendAcknowledgeData(id, code, list.items.data(),
                               uint32_t(list.items.size() * sizeof(dvb_stream_item_t)));
    return 0;
}

int32_t CDecoderHost::SysMng_SelectProgram(int32_t id, uint32_t code, void const* payload,
                                           uint32_t length)
{
    IAssemblyContainer* const container = GetDvbAsiContainer();
    if (!payload || length != sizeof(dvb_program_t) || !container) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to select the program");
        return -1;
    }
    dvb_program_t program;
    std::memcpy(&program, payload, sizeof program);
    CRefHolder<CMediaInfoContainer> const info = ReceivedMediaInfo(container);
    uint32_t programPid = 0;
    // The PID is written only when the program number and PID match a program the receiver
    // currently sees. The answer is success either way.
    if (info && FindDvbProgram(*info.get(), program.p_num, program.p_pid, &programPid))
        SetDvbAsiProgramPid(container, int32_t(programPid));
    SysMng_SendAcknowledge(id, code, 1, nullptr);
    return 0;
}
