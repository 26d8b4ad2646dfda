// Status, statistics and notifications: the channel information cache the
// engine's events refresh, the input bitrate, the port mask, the LEDs and
// the buffer and transport statistics.

#include <time.h>

#include <cstdio>
#include <cstring>

#include "DecoderHost.h"
#include "bv/IAssemblyContainer.h"
#include "sysport/SysPort.h"

namespace {

// Answers system-management status queries and keeps the cached channel information current.
// Engine events set bits in m_ChangedInfo. RefreshChangedInfo takes those bits and, under the
// command mutex, re-reads device or audio-decoder parameters into m_ChannelInfo and m_DecoderInfo,
// incrementing m_PendingStatus when a refresh helper returns true. Each SysMng_ handler reads
// component parameters, packs them into a fixed record and sends it with
// SysMng_SendAcknowledgeData, or sends a failure acknowledgement when the decoder or the matching
// protocol is absent. The input bitrate is derived from the kernel's cumulative receive byte
// counters, with one ReceiveCounter per network interface.
CMetaString const& Device()
{
    static CMetaString const name("Device");
    return name;
}

// Codes 3 and 4 are the two kProtocols entries bound to the Zixi assembly; a null protocol counts
// as not Zixi.
bool IsZixi(StreamProtocol const* protocol)
{
    return protocol && (protocol->protocol == 3 || protocol->protocol == 4);
}

// Codes 6 through 8 are the three kProtocols entries bound to the SRT assembly, so the range check
// covers exactly those; null counts as not SRT.
bool IsSrt(StreamProtocol const* protocol)
{
    return protocol && protocol->protocol >= 6 && protocol->protocol <= 8;
}

}  // namespace

// Besides the cached info, every ReceiveCounter is reset so the bitrate state of the previous
// channel is not carried into the next one.
void CDecoderHost::ResetChannelInfo()
{
    ClearChannelInfo(m_ChannelInfo, m_DecoderInfo, m_ClosedCaptionMode, m_TimeCodeMode);
    for (ReceiveCounter& counter : m_ReceiveCounters)
        counter = ReceiveCounter();
}

void CDecoderHost::RefreshChangedInfo()
{
    // exchange(0) takes and clears the pending bits in one atomic step, so an event arriving
    // during this refresh sets its bit again for the next call instead of being lost.
    uint32_t const changed = m_ChangedInfo.exchange(0);
    if (!changed)
        return;
    // The bits are already cleared here, so events dropped by the early return below are not
    // replayed later.
    CMetaAutoMutex const locked(m_CommandMutex.get());
    // Events that came while no channel ran describe nothing to report.
    if (m_LastStatus == kStopped || m_LastStatus == kNotSelected)
        return;
    if (changed & kInfoDevice)
        RefreshDeviceInfo();
    if (changed & kInfoMpaDecoder)
        RefreshAudioDecoderInfo(CMetaString("MPA Decoder"));
    if (changed & kInfoAacDecoder)
        RefreshAudioDecoderInfo(CMetaString("AAC Decoder"));
}

BVRESULT CDecoderHost::RefreshDeviceInfo()
{
    if (!m_Decoder)
        return BV_FAIL;
    // Adapts GetComponentParameter to the ParameterRead shape the refresh helper expects, so the
    // helper never touches the host directly.
    ParameterRead const read = [this](char const* component, char const* parameter,
                                      int32_t* value) {
        return GetComponentParameter(CMetaString(component), CMetaString(parameter), value);
    };
    if (RefreshFromDevice(m_ChannelInfo, m_DecoderInfo, m_PlayState, read, FindProtocolByAssembly(),
                          m_ClosedCaptionMode, m_TimeCodeMode))
        ++m_PendingStatus;
    return BV_NOTFOUND;
}

BVRESULT CDecoderHost::RefreshAudioDecoderInfo(CMetaString const& component)
{
    if (!m_Decoder)
        return BV_FAIL;
    ParameterRead const read = [this](char const* name, char const* parameter, int32_t* value) {
        return GetComponentParameter(CMetaString(name), CMetaString(parameter), value);
    };
    // The component name is passed through, so the same helper serves both the MPA and the AAC
    // decoder.
    if (RefreshFromAudioDecoder(m_ChannelInfo, m_DecoderInfo, read, component.charArray()))
        ++m_PendingStatus;
    return BV_NOTFOUND;
}

int32_t CDecoderHost::SysMng_GetChannelInfo(int32_t id, uint32_t code, void const*, uint32_t)
{
    // A copy is sent so the live bitrate can be filled in per request without writing it into the
    // cache.
    channel_info_t info = m_ChannelInfo;
    info.systemBitrate = GetSystemBitrate(m_StreamInput);
    return SysMng_SendAcknowledgeData(id, code, &info, sizeof info);
}

float CDecoderHost::GetSystemBitrate(uint32_t input)
{
    // The DVB-ASI input has no network interface counter to read, so its bitrate is always
    // reported as 0.
    if (input == kDvbAsiChannelInput)
        return 0.0f;
    // Input 0 uses counter 0 and eth0; every other non-ASI input shares counter 1 and eth1.
    ReceiveCounter& counter = m_ReceiveCounters[input == 0 ? 0 : 1];
    if (m_LastStatus == kStopped || m_LastStatus == kNotSelected)
        return 0.0f;
    // rx_bytes holds the interface's cumulative received byte count since boot.
    std::string const path = sp_path(input == 0 ? "/sys/class/net/eth0/statistics/rx_bytes"
                                                : "/sys/class/net/eth1/statistics/rx_bytes");
    unsigned long long count = 0;
    FILE* const file = std::fopen(path.c_str(), "rb");
    // When the counter cannot be read, the last computed rate is reported unchanged.
    if (!file)
        return counter.rate;
    int const scanned = std::fscanf(file, "%llu", &count);
    std::fclose(file);
    timespec now{};
    // A failed parse, a zero count or a clock failure also keeps the last rate; the monotonic
    // clock keeps wall-clock changes out of the elapsed time.
    if (scanned != 1 || count == 0 || clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
        return counter.rate;
    return NextReceiveRate(counter, count, now);
}

uint32_t CDecoderHost::GetPortsState()
{
    // Each value starts at -1, so an output whose parameter is not written reaches PortMask as -1
    // rather than an uninitialised value.
    int32_t hdSdi = -1, sdSdi = -1, hdmi = -1, composite = -1, dvbNoStream = -1;
    GetComponentParameter(Device(), CMetaString("HD-SDI Output"), &hdSdi);
    GetComponentParameter(Device(), CMetaString("SD-SDI Output"), &sdSdi);
    GetComponentParameter(Device(), CMetaString("HDMI Output"), &hdmi);
    GetComponentParameter(Device(), CMetaString("Composite Output"), &composite);
    // The DVB-ASI state is read only when that container exists; otherwise dvbNoStream stays -1.
    if (IAssemblyContainer* const dvb = GetDvbAsiContainer())
        dvb->get_ComponentParameter(CMetaString("DVB-ASI Receiver"), CMetaString("DVB: No Stream"),
                                    &dvbNoStream);
    return PortMask(hdSdi, sdSdi, hdmi, composite, dvbNoStream);
}

int32_t CDecoderHost::SysMng_GetLedState(int32_t id, uint32_t code, void const*, uint32_t)
{
    if (!m_Decoder) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to get the state of LEDs");
        return -1;
    }
    int32_t error = -1, decode = -1, hd = -1;
    GetComponentParameter(Device(), CMetaString("LED: Error"), &error);
    GetComponentParameter(Device(), CMetaString("LED: Decode"), &decode);
    GetComponentParameter(Device(), CMetaString("LED: HD"), &hd);
    // LedByte packs the three LED states, each possibly still -1, into the single byte of the
    // reply.
    hw_leds_t const leds{LedByte(error, decode, hd)};
    return SysMng_SendAcknowledgeData(id, code, &leds, sizeof leds);
}

int32_t CDecoderHost::SysMng_GetDeviceStatistics(int32_t id, uint32_t code, void const*, uint32_t)
{
    if (!m_Decoder) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to get device statistics");
        return -1;
    }
    // Each name builds two parameter names, for example "Stats: Video DMA Buffers (in use)" and
    // "Stats: Video DMA Buffers (max)".
    static char const* const kBuffers[] = {"Frame Buffer Slots", "Video DMA Buffers",
                                           "Audio CH1 DMA Buffers", "Audio CH2 DMA Buffers",
                                           "Anc.data DMA Buffers"};
    // Five entries, one per kBuffers name and one per buffer_stat_t field of buffer_stats_t.
    buffer_stat_t stats[5];
    for (size_t i = 0; i < 5; ++i) {
        int32_t current = -1, maximum = -1;
        char name[64];
        // The longest name built, "Stats: Audio CH1 DMA Buffers (in use)", is 37 characters and
        // fits the 64-byte buffer.
        std::snprintf(name, sizeof name, "Stats: %s (in use)", kBuffers[i]);
        GetComponentParameter(Device(), CMetaString(name), &current);
        std::snprintf(name, sizeof name, "Stats: %s (max)", kBuffers[i]);
        GetComponentParameter(Device(), CMetaString(name), &maximum);
        // An unread value of -1 converts to 4294967295 in the unsigned record.
        stats[i] = {uint32_t(current), uint32_t(maximum)};
    }
    buffer_stats_t const record{stats[0], stats[1], stats[2], stats[3], stats[4]};
    return SysMng_SendAcknowledgeData(id, code, &record, sizeof record);
}

namespace {

// Reads the statistics of one outside receiver. A figure the receiver
// does not deliver reads as 0.
class StatisticsReader
{
public:
    StatisticsReader(CDecoderHost& host, char const* component) : m_Host(host), m_Component(component)
    {
    }
    // Read through the 64-bit getter and reinterpreted as unsigned for the packet counters.
    uint64_t wide(char const* parameter)
    {
        int64_t value = 0;
        m_Host.GetComponentParameter64(m_Component, CMetaString(parameter), &value);
        return uint64_t(value);
    }
    // Read through the 32-bit getter for rates, times and percentages.
    int32_t narrow(char const* parameter)
    {
        int32_t value = 0;
        m_Host.GetComponentParameter(m_Component, CMetaString(parameter), &value);
        return value;
    }

private:
    CDecoderHost& m_Host;
    CMetaString const m_Component;
};

}  // namespace

int32_t CDecoderHost::SysMng_GetZixiStatistics(int32_t id, uint32_t code, void const*, uint32_t)
{
    // Zixi figures are meaningful only while the protocol entry of the running assembly is one of
    // the Zixi codes.
    if (!IsZixi(FindProtocolByAssembly())) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to get Zixi statistics");
        return -1;
    }
    // Value-initialised, so any field not assigned below is sent as 0.
    zixi_stats_t record{};
    StatisticsReader read(*this, "Zixi Receiver");
    record.reconnections = read.wide("ConStat: Reconnections");
    record.totalPackets = read.wide("NetStat: Packets");
    record.droppedPackets = read.wide("NetStat: Dropped Packets");
    record.totalBitrate = read.narrow("NetStat: Bitrate (kbps)");
    record.packetRate = read.narrow("NetStat: Packet Rate");
    record.jitter = read.narrow("NetStat: Jitter (ms)");
    record.roundTimeTrip = read.narrow("NetStat: Rtt");
    record.latency = read.narrow("NetStat: Latency (ms)");
    record.availableBitrate = read.narrow("NetStat: Available Bitrate (kbps)");
    record.recoveredPackets = read.wide("ErrStat: Recovered Packets");
    record.nonRecoveredPackets = read.wide("ErrStat: Not Recovered Packets");
    record.packetLoss = read.narrow("ErrStat: Packet Loss (%)");
    return SysMng_SendAcknowledgeData(id, code, &record, sizeof record);
}

int32_t CDecoderHost::SysMng_GetSrtStatistics(int32_t id, uint32_t code, void const*, uint32_t)
{
    // SRT figures are read only while the protocol entry of the running assembly is one of the SRT
    // codes.
    if (!IsSrt(FindProtocolByAssembly())) {
        SysMng_SendAcknowledge(id, code, 0, "Failed to get SRT statistics");
        return -1;
    }
    srt_stats_t record{};
    StatisticsReader read(*this, "SRT Receiver");
    record.totalPackets = read.wide("Stat: Packets");
    record.droppedPackets = read.wide("Stat: Dropped Packets");
    // The record's recovered count is filled from the receiver's retransmitted-packet figure.
    record.recoveredPackets = read.wide("Stat: Retransmitted Packets");
    uint64_t const lost = read.wide("Stat: Lost Packets");
    // totalPackets must already be assigned above, because the loss figure is computed from it
    // together with the lost count.
    record.packetLoss = SrtPacketLoss(lost, record.totalPackets);
    record.totalBitrate = read.narrow("Stat: Bitrate (kbps)");
    record.roundTimeTrip = read.narrow("Stat: RTT");
    record.mtu = read.narrow("Stat: MTU");
    return SysMng_SendAcknowledgeData(id, code, &record, sizeof record);
}
