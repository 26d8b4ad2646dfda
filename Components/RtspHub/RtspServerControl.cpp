// What the connections of "RTSP Server" ask of the component: sessions and
// their descriptions, input streamers, video-on-demand readers, the
// talkback channel, credentials; and the multicast streaming of inputs.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "MediaSession.h"
#include "MetaString.h"
#include "MetaTime.h"
#include "NetworkInputs.h"
#include "RtpReceiver.h"
#include "RtpStreamer.h"
#include "RtspServerConnection.h"
#include "RtspServerHub.h"
#include "RtspTrace.h"
#include "SdpSession.h"
#include "SdpWriter.h"
#include "ServerRules.h"
#include "StreamPacket.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bv/RefHolder.h"

namespace {

// Up to five queries 200 ms apart, so an input whose format never comes costs four sleeps, that is
// 800 ms, plus the query time.
constexpr unsigned int kFormatAttempts = 5;
constexpr unsigned int kFormatRetryMs = 200;
// The two format ids for which back_channel_settings also builds an AAC config.
constexpr std::uint32_t kAacAdts = 0x502010;
constexpr std::uint32_t kAacGeneric = 0x502011;

}  // namespace

// Returns the 1-based id of the reader taken, or 0 when the owner is null, the path is missing or
// is a directory, or no wired reader is free. For example, taking slot 2 returns id 3.
unsigned int CRtspServerHub::create_vod_session(void const* owner, char const* path)
{
    if (!owner) {
        RTSP_TRACE(m_pTraceChannel, 4, "RTSP HUB: owner is null");
        return 0;
    }
    std::string full;
    {
        // The joined path is copied under the lock, so stat runs without holding it.
        std::lock_guard<std::mutex> hold(m_SharedMutex);
        full = m_Shared.vod_directory + path;
    }
    struct stat info {};
    if (stat(full.c_str(), &info) != 0) {
        RTSP_TRACE(m_pTraceChannel, 3, "RTSP HUB: path '%s' doesn't exist", full.c_str());
        return 0;
    }
    if (S_ISDIR(info.st_mode)) {
        RTSP_TRACE(m_pTraceChannel, 3, "RTSP HUB: path '%s' is directory", full.c_str());
        return 0;
    }
    // The lock stays held through the scan and the VodOpen, so two connections cannot take the
    // same slot.
    std::lock_guard<std::mutex> hold(m_VodMutex);
    for (unsigned int slot = 0; slot < kVodReaders; ++slot) {
        if (!m_Vod[slot].wired || m_Vod[slot].owner)
            continue;
        m_Vod[slot].owner = owner;
        deliver_vod_control(slot + 1, VodOpen, full.c_str());
        return slot + 1;
    }
    RTSP_TRACE(m_pTraceChannel, 3, "RTSP HUB: have no free vod reader");
    return 0;
}

// Both callers hold m_VodMutex. Valid ids run from 1 to kVodReaders and map to m_Vod[id - 1].
bool CRtspServerHub::check_owner_and_reader(void const* owner, unsigned int id)
{
    if (!owner) {
        RTSP_TRACE(m_pTraceChannel, 4, "RTSP HUB: owner is null");
        return false;
    }
    if (id < 1 || id > kVodReaders) {
        RTSP_TRACE(m_pTraceChannel, 4, "RTSP HUB: wrong reader id: %d", static_cast<int>(id));
        return false;
    }
    if (m_Vod[id - 1].owner != owner) {
        RTSP_TRACE(m_pTraceChannel, 3, "RTSP HUB: owner for id %d is different", static_cast<int>(id));
        return false;
    }
    return true;
}

// Sends a VodControlRecord as a packet on the reader's stream. The path is set only for VodOpen,
// and VodPlay carries position -1. Nothing is delivered when the packet has no buffer.
void CRtspServerHub::deliver_vod_control(unsigned int id, vod_command command, char const* path)
{
    CMetaString const text(path ? path : "");
    VodControlRecord record{};
    record.command = command;
    if (command == VodOpen)
        record.path = &text;
    if (command == VodPlay)
        record.position = -1;
    // The packet is sized to hold exactly one record.
    CRefHolder<CStreamPacket> const packet =
        makeRef<CStreamPacket>(static_cast<unsigned int>(sizeof record), nullptr, 0ul);
    unsigned char* data = nullptr;
    packet->getPointer(&data);
    if (!data)
        return;
    std::memcpy(data, &record, sizeof record);
    packet->putActualDataLength(sizeof record);
    // The reader is chosen by the stream id, which carries the 1-based reader id.
    packet->putFormatID(static_cast<int>(FID_VOD_CONTROL));
    packet->putOriginalStreamId(static_cast<int>(id));
    Deliver(packet.get());
}

void CRtspServerHub::send_vod_control(void const* owner, unsigned int id, vod_command command)
{
    std::lock_guard<std::mutex> hold(m_VodMutex);
    if (check_owner_and_reader(owner, id))
        deliver_vod_control(id, command, nullptr);
}

// Stops the reader and clears its owner, so create_vod_session can hand the slot out again.
void CRtspServerHub::release_vod_reader(void const* owner, unsigned int id)
{
    std::lock_guard<std::mutex> hold(m_VodMutex);
    if (!check_owner_and_reader(owner, id))
        return;
    deliver_vod_control(id, VodStop, nullptr);
    m_Vod[id - 1].owner = nullptr;
}

// Offers the socket to each client in turn under the client lock. A client accepts only its own
// cookie, and only once, so at most one takes the socket.
bool CRtspServerHub::attach_tunnel(char const* cookie, std::unique_ptr<CMetaSocket>& socket)
{
    std::lock_guard<std::mutex> hold(m_ClientsMutex);
    for (auto const& client : m_Clients)
        if (client->attach_tunnel(cookie, socket))
            return true;
    return false;
}

// Matches the lowercased name exactly and returns a copy of the session.
bool CRtspServerHub::live_session_by_name(std::string const& lowerName, live_session& out)
{
    for (live_session const& session : m_Sessions) {
        if (session.lower_name == lowerName) {
            out = session;
            return true;
        }
    }
    return false;
}

// Returns the SDP media block of the input's upstream format. The result is empty when every
// attempt brings no format or an empty format block.
std::string CRtspServerHub::get_partial_sdp(unsigned int input, unsigned int port, bool avpf)
{
    for (unsigned int attempt = 1; attempt <= kFormatAttempts; ++attempt) {
        RTSP_TRACE(m_pTraceChannel, 2, "RTSP HUB: attempt #%d to get format of input #%d",
                   static_cast<int>(attempt), static_cast<int>(input));
        CRefHolder<IStreamPacket> format;
        if (QueryOutputFormatUpstream(static_cast<int>(input), format.receive()) == BV_OK && format) {
            int id = 0;
            unsigned char* block = nullptr;
            int length = 0;
            format->getFormatID(&id);
            format->getFormat(&block, &length);
            if (block && length > 0)
                return sdp_media_block_text(
                    sdp_input_of_format(static_cast<std::uint32_t>(id), block, static_cast<std::size_t>(length)),
                    port, avpf, m_pTraceChannel);
        }
        if (attempt < kFormatAttempts)
            metaSleep(kFormatRetryMs);
    }
    return std::string();
}

std::string CRtspServerHub::build_sdp(std::string const& localAddress, live_session const& session,
                                      bool backChannel)
{
    sdp_session_settings settings;
    settings.fec = m_Fec;
    settings.fec_columns = m_FecColumns;
    settings.avpf = avpf_enabled();
    int ntp = 0;
    m_NtpExtension.get_Value(&ntp);
    settings.ntp_extension = ntp != 0;
    // Maps a track position to its input for build_session_sdp; position 0, for example, asks for
    // the block of session.inputs[0].
    auto const blocks = [&](unsigned int position, unsigned int port, bool avpf) {
        return get_partial_sdp(session.inputs[position], port, avpf);
    };
    return build_session_sdp(localAddress, session, settings, backChannel, blocks, metaTimeMicroseconds());
}

std::string CRtspServerHub::sdp_file(live_session const& session)
{
    // An empty directory parameter yields an empty name, and write_sdp_files then writes nothing.
    // For example, directory "/var/sdp" and session "cam" give "/var/sdp/cam.sdp".
    std::string const directory = parameter_text(m_SdpDirectory);
    return directory.empty() ? std::string() : directory + "/" + session.name + ".sdp";
}

// Does nothing unless auto multicast is on. For each multicast session it rewrites the SDP file
// and starts multicast streaming of each input on its track port, with RTCP on the next port.
void CRtspServerHub::write_sdp_files()
{
    int automatic = 0;
    m_AutoMulticast.get_Value(&automatic);
    if (!automatic)
        return;
    _NetworkInterface const chosen = multicast_interface();
    for (live_session const& session : m_Sessions) {
        if (!session.multicast)
            continue;
        std::string const file = sdp_file(session);
        if (!file.empty()) {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            if (out)
                out << build_sdp(chosen.address.charArray() ? chosen.address.charArray() : "0", session, false);
        }
        for (std::size_t k = 0; k < session.inputs.size(); ++k) {
            auto const port =
                static_cast<unsigned short>(sdp_track_port(session.base_port, static_cast<unsigned int>(k)));
            // StartMulticastStreaming refuses an input that already streams, so a repeated call
            // keeps the existing destination.
            StartMulticastStreaming(static_cast<int>(session.inputs[k]), chosen, session.address.c_str(), port,
                                    static_cast<unsigned short>(port + 1), session.ttl);
        }
    }
}

std::shared_ptr<input_streamers> CRtspServerHub::streamers(unsigned int input)
{
    // Inputs are numbered from 1 and used directly as indexes into m_Inputs. The returned copy
    // keeps the streamers alive for the caller.
    if (input < 1 || input > kRtspServerInputs)
        return nullptr;
    std::lock_guard<std::mutex> hold(m_StreamersMutex);
    return m_Inputs[input];
}

bool CRtspServerHub::take_back_channel(void const* owner, std::uint8_t const (&record)[kBackchannelRecordSize])
{
    std::lock_guard<std::mutex> hold(m_BackMutex);
    // One owner at a time: that owner may replace the record, and any other is refused.
    if (m_BackOwner && m_BackOwner != owner)
        return false;
    m_BackOwner = owner;
    std::memcpy(m_BackRecord, record, sizeof m_BackRecord);
    return true;
}

void CRtspServerHub::release_back_channel(void const* owner)
{
    std::lock_guard<std::mutex> hold(m_BackMutex);
    // Only the current owner can free the channel; other callers change nothing.
    if (m_BackOwner == owner)
        m_BackOwner = nullptr;
}

void CRtspServerHub::back_channel_settings(rtp_receiver_settings& out)
{
    // The receiver gets a one-slot media session built from the stored talkback record, and the
    // session pointer is released into out.session.
    out = rtp_receiver_settings{};
    out.audio_count = static_cast<unsigned int>(m_AudioCount.getValue64());
    out.audio_size = static_cast<unsigned int>(m_AudioSize.getValue64());
    auto session = std::make_unique<media_session>();
    session->trace = m_pTraceChannel;
    session->slot_count = 1;
    media_entity& slot = session->slots[0];
    {
        // The record is read under the lock, since take_back_channel may overwrite it at the same
        // time.
        std::lock_guard<std::mutex> hold(m_BackMutex);
        BV_COMPRESSEDAUDIOINFO record;
        std::memcpy(&record, m_BackRecord, sizeof record);
        slot.format_id = rtp_backchannel_format_id(record.formatId, m_pTraceChannel);
        slot.clock_rate = record.audio.sampleRate;
        if (slot.format_id == kAacAdts || slot.format_id == kAacGeneric)
            slot.aac_config = aac_audio_specific_config(record.audio.sampleRate, record.audio.channels);
    }
    out.session = session.release();
    out.owner = this;
    out.trace = m_pTraceChannel;
    out.receive_buffer = static_cast<unsigned int>(m_ReceiveBuffer.getValue64());
    int ipv6 = 0;
    m_UseIpv6.get_Value(&ipv6);
    out.ipv6 = ipv6 != 0;
    out.payload_replace = true;
}

_NetworkInterface CRtspServerHub::multicast_interface()
{
    std::lock_guard<std::mutex> hold(m_SharedMutex);
    return chosen_interface(m_Interface, m_Shared.interfaces);
}

bool CRtspServerHub::avpf_enabled()
{
    int on = 0;
    m_Avpf.get_Value(&on);
    return on != 0;
}

void CRtspServerHub::credentials(std::string& user, std::string& ha1)
{
    std::lock_guard<std::mutex> hold(m_SharedMutex);
    user = m_Shared.user;
    ha1 = m_Shared.ha1;
}

BVRESULT CRtspServerHub::QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format)
{
    // Answers only for the back-channel pin and only while some connection holds the channel;
    // otherwise it returns 1.
    if (!connection || !format || connection->outputPin != static_cast<int>(kBackchannelPin))
        return 1;
    std::lock_guard<std::mutex> hold(m_BackMutex);
    if (!m_BackOwner)
        return 1;
    BV_COMPRESSEDAUDIOINFO record;
    std::memcpy(&record, m_BackRecord, sizeof record);
    CRefHolder<CStreamPacket> packet = makeRef<CStreamPacket>(0u, nullptr, 0ul);
    packet->putFormatID(static_cast<int>(record.formatId));
    // The format block is the whole stored record; its format id comes from that record.
    packet->putFormat(m_BackRecord, static_cast<int>(sizeof m_BackRecord));
    *format = packet.release();
    return BV_OK;
}

BVRESULT CRtspServerHub::StartMulticastStreaming(int input, _NetworkInterface const& networkInterface,
                                                 char const* address, unsigned short rtpPort,
                                                 unsigned short rtcpPort, unsigned char ttl)
{
    std::lock_guard<std::mutex> hold(m_StreamersMutex);
    // Fails for an invalid input, an input without streamers, an input that already streams
    // multicast, or a null address.
    if (!valid_input(input) || !m_Inputs[input] || m_Multicast[input] || !address)
        return BV_FAIL;
    connection_parameters destination;
    destination.address = CMetaString(address);
    destination.rtp_port = rtpPort;
    destination.rtcp_port = rtcpPort;
    destination.network_interface = networkInterface;
    destination.ttl = ttl;
    m_Multicast[input] = m_Inputs[input]->rtp->add_connection(destination);
    if (!m_Multicast[input])
        return BV_FAIL;
    // The streamer is resumed only after the destination was added.
    m_Inputs[input]->rtp->resume();
    RTSP_TRACE(m_pTraceChannel, 2, "StartMulticastStreaming at %s: %s:%hu (rtcp:%hu)(ttl:%hhu)",
               networkInterface.address.charArray(), address, rtpPort, rtcpPort, ttl);
    return BV_OK;
}

BVRESULT CRtspServerHub::StopMulticastStreaming(int input)
{
    std::lock_guard<std::mutex> hold(m_StreamersMutex);
    // Clearing the entry lets StartMulticastStreaming add a destination for this input again.
    if (input < 1 || input > static_cast<int>(kRtspServerInputs) || !m_Inputs[input] || !m_Multicast[input])
        return BV_FAIL;
    m_Inputs[input]->rtp->del_connection(m_Multicast[input]);
    m_Multicast[input] = nullptr;
    return BV_OK;
}
