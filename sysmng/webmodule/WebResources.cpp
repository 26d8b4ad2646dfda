#include "WebResources.h"

#include "WebReplies.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngSystemRecords.h"

#include <string.h>

#include <cstdio>
#include <string>

namespace {

#define STREAM_FIELDS(R)                                                                        \
    WEB_FIELD(R, id, Id), WEB_FIELD(R, protocol, Number), WEB_FIELD(R, channelInput, Number),   \
        WEB_FIELD(R, ipAddress, Text), WEB_FIELD(R, port, Number),                              \
        WEB_FIELD(R, programPid, Number), WEB_FIELD(R, videoPid, Number),                       \
        WEB_FIELD(R, audio1Pid, Number), WEB_FIELD(R, audio2Pid, Number),                       \
        WEB_FIELD(R, isSap, Flag), WEB_FIELD(R, isUll, Flag)

const Field kStreamFields[] = {
    STREAM_FIELDS(stream_params_t),
    WEB_FIELD(stream_params_t, name, Text),
    WEB_FIELD(stream_params_t, fecPort1, Number),
    WEB_FIELD(stream_params_t, fecPort2, Number),
    WEB_FIELD(stream_params_t, channelName, Text),
    WEB_FIELD(stream_params_t, channelUserName, Text),
    WEB_FIELD(stream_params_t, channelPassword, Text),
    WEB_FIELD(stream_params_t, zixiUseBroadcaster, Flag),
    WEB_FIELD(stream_params_t, latency, Number),
    WEB_FIELD(stream_params_t, isStreamForwarding, Flag),
    WEB_FIELD(stream_params_t, forwardingTargetAddress, Text),
    WEB_FIELD(stream_params_t, forwardingTargetPort, Number),
    WEB_FIELD(stream_params_t, forwardingMulticastInterface, Number),
    WEB_FIELD(stream_params_t, forwardingUdpPacketSize, Number),
    WEB_FIELD(stream_params_t, forwardingTtl, Number),
    WEB_FIELD(stream_params_t, status, Number),
    WEB_FIELD(stream_params_t, aesEncryption, Number),
    WEB_FIELD(stream_params_t, aesKey, Text),
    WEB_FIELD(stream_params_t, rtmpServerUrl, Text),
};
const Field kSapItemFields[] = {STREAM_FIELDS(sap_item_t)};
const Field kChannelFields[] = {
    WEB_FIELD(channel_params_t, videoCodec, Number),
    WEB_FIELD(channel_params_t, audioCodec, Number),
    WEB_FIELD(channel_params_t, resolution, Text),
    WEB_FIELD(channel_params_t, outputResolution, Number),
    WEB_FIELD(channel_params_t, isKlv, Flag),
    WEB_FIELD(channel_params_t, isFec, Flag),
    WEB_FIELD(channel_params_t, isTalkback, Flag),
    WEB_FIELD(channel_params_t, talkbackOption, Number),
};
const Field kVideoFields[] = {
    WEB_FIELD(video_out_params_t, outputResolution, Number),
    WEB_FIELD(video_out_params_t, isPrimarySdi1, Flag),
    WEB_FIELD(video_out_params_t, isPrimarySdi2, Flag),
    WEB_FIELD(video_out_params_t, isHdmi, Flag),
    WEB_FIELD(video_out_params_t, hdmiMode, Number),
    WEB_FIELD(video_out_params_t, outputResolution2, Number),
    WEB_FIELD(video_out_params_t, isSecondarySdi2, Flag),
    WEB_FIELD(video_out_params_t, isComposite, Flag),
    WEB_FIELD(video_out_params_t, displayFormat, Number),
    WEB_FIELD(video_out_params_t, aspectRatio, Number),
    WEB_FIELD(video_out_params_t, displayFormat2, Number),
    WEB_FIELD(video_out_params_t, aspectRatio2, Number),
};
const Field kAudioNumberFields[] = {
    WEB_FIELD(audio_out_params_t, digitalOutput, Number),
    WEB_FIELD(audio_out_params_t, balancedMode, Number),
    WEB_FIELD(audio_out_params_t, volumeUnbalanced, Number),
    WEB_FIELD(audio_out_params_t, volumeBalanced, Number),
};
const Field kDecoderConfigurationFields[] = {
    WEB_FIELD(decoder_params_t, clockSource, Number),
    WEB_FIELD(decoder_params_t, bufferMode, Number),
    WEB_FIELD(decoder_params_t, decoderBuffer, Number),
    WEB_FIELD(decoder_params_t, endToEndLatency, Number),
    WEB_FIELD(decoder_params_t, isEnhancedErrorConcealment, Flag),
    WEB_FIELD(decoder_params_t, isStreamLossBanner, Flag),
    WEB_FIELD(decoder_params_t, decoderStopImage, Number),
};
const Field kAncillaryFields[] = {
    WEB_FIELD(ancdata_params_t, closedCaptioning, Number),
    WEB_FIELD(ancdata_params_t, timecode, Number),
    WEB_FIELD(ancdata_params_t, afd, Number),
    WEB_FIELD(ancdata_params_t, afdValue, Number),
    WEB_FIELD(ancdata_params_t, lineInsertionAuto, Flag),
    WEB_FIELD(ancdata_params_t, lineInsertionVitc, Number),
    WEB_FIELD(ancdata_params_t, lineInsertionCea708608, Number),
    WEB_FIELD(ancdata_params_t, lineInsertionAfd, Number),
};
const Field kTalkbackFields[] = {
    WEB_FIELD(talkback_params_t, talkbackOption, Number),
    WEB_FIELD(talkback_params_t, serverPort, Number),
    WEB_FIELD(talkback_params_t, talkbackMicrophoneLevel, Number),
    WEB_FIELD(talkback_params_t, talkbackMicrophoneType, Number),
    WEB_FIELD(talkback_params_t, isTalkbackMicrophoneMute, Flag),
    WEB_FIELD(talkback_params_t, talkbackMicrophoneGain, Number),
    WEB_FIELD(talkback_params_t, isTalkbackSpeakerMute, Flag),
    WEB_FIELD(talkback_params_t, talkbackSpeakerGain, Number),
};
const Field kNetworkFields[] = {
    WEB_FIELD(network_params_t, id, Id),
    WEB_FIELD(network_params_t, type, Number),
    WEB_FIELD(network_params_t, ip4Type, Number),
    WEB_FIELD(network_params_t, ipAddress, Text),
    WEB_FIELD(network_params_t, networkMask, Text),
    WEB_FIELD(network_params_t, defaultGateway, Text),
    WEB_FIELD(network_params_t, ip6Type, Number),
    WEB_FIELD(network_params_t, ip6AutoAddress, Text),
    WEB_FIELD(network_params_t, ip6AutoPrefix, Number),
    WEB_FIELD(network_params_t, ip6ManualAddress, Text),
    WEB_FIELD(network_params_t, ip6ManualPrefix, Number),
    WEB_FIELD(network_params_t, isManagementAccess, Flag),
    WEB_FIELD(network_params_t, isPrimaryDefaultGateway, Flag),
    WEB_FIELD(network_params_t, hardwareAddress, Text),
};
const Field kSapFields[] = {
    WEB_FIELD(sap_params_t, useDefaultAddressPort, Flag),
    WEB_FIELD(sap_params_t, interface, Number),
    WEB_FIELD(sap_params_t, ipAddress, Text),
    WEB_FIELD(sap_params_t, port, Number),
};
const Field kSecurityFields[] = {
    WEB_FIELD(security_params_t, currentPassword, Text),
    WEB_FIELD(security_params_t, newPassword, Text),
    WEB_FIELD(security_params_t, hostname, Text),
    WEB_FIELD(security_params_t, isBannerEnabled, Flag),
    WEB_FIELD(security_params_t, bannerText, Text),
    WEB_FIELD(security_params_t, certificateName, Text),
};
const Field kNoticeFields[] = {
    WEB_FIELD(consent_banner_t, isBannerEnabled, Flag),
    WEB_FIELD(consent_banner_t, bannerText, Text),
};
const Field kDateTimeFields[] = {
    WEB_FIELD(datetime_params_t, useNtp, Flag),
    WEB_FIELD(datetime_params_t, ntpServerAddress, Text),
    WEB_FIELD(datetime_params_t, ntpSyncPeriod, Number),
    WEB_FIELD(datetime_params_t, date, Text),
    WEB_FIELD(datetime_params_t, time, Text),
    WEB_FIELD(datetime_params_t, timeZone, Text),
    WEB_FIELD(datetime_params_t, isDaylightSavingEnabled, Flag),
    WEB_FIELD(datetime_params_t, daylightSavingStartDate, Text),
    WEB_FIELD(datetime_params_t, daylightSavingStopDate, Text),
    WEB_FIELD(datetime_params_t, daylightSavingStartHour, Number),
    WEB_FIELD(datetime_params_t, daylightSavingStopHour, Number),
};
const Field kPortsFields[] = {
    WEB_FIELD(ports_params_t, ethernet1, Number), WEB_FIELD(ports_params_t, ethernet2, Number),
    WEB_FIELD(ports_params_t, dvbAsiIn, Number),  WEB_FIELD(ports_params_t, dvbAsiOut, Number),
    WEB_FIELD(ports_params_t, serialAudioGenLock, Number), WEB_FIELD(ports_params_t, cvbs, Number),
    WEB_FIELD(ports_params_t, hdmi, Number),      WEB_FIELD(ports_params_t, sdi1, Number),
    WEB_FIELD(ports_params_t, sdi2, Number),      WEB_FIELD(ports_params_t, power, Number),
};
const Field kLedFields[] = {
    WEB_FIELD(leds_params_t, ntp, Number),
    WEB_FIELD(leds_params_t, genlock, Number),
    WEB_FIELD(leds_params_t, talkback, Number),
};
const Field kServicesFields[] = {WEB_FIELD(services_params_t, discovery, Flag)};
const Field kConfigurationFields[] = {
    WEB_FIELD(config_params_t, id, Id),
    WEB_FIELD(config_params_t, name, Text),
    WEB_FIELD(config_params_t, description, Text),
    WEB_FIELD(config_params_t, created, Text),
    WEB_FIELD(config_params_t, isAutoStart, Flag),
};
const Field kGeneralFields[] = {
    WEB_FIELD(system_params_t, systemSerialNumber, Text),
    WEB_FIELD(system_params_t, boardSerialNumber, Text),
    WEB_FIELD(system_params_t, hardware, Text),
    WEB_FIELD(system_params_t, software, Text),
};
const Field kUpgradeStatusFields[] = {
    WEB_FIELD(upgrade_status_t, status, Number),
    WEB_FIELD(upgrade_status_t, stage, Text),
    WEB_FIELD(upgrade_status_t, percent, Number),
};
const Field kFreeSpaceFields[] = {WEB_FIELD(freespace_params_t, tmp, Number)};
const Field kUptimeFields[] = {
    WEB_FIELD(uptime_params_t, dateTime, Text),
    WEB_FIELD(uptime_params_t, uptime, Text),
    WEB_FIELD(uptime_params_t, temperatureC, Number),
    WEB_FIELD(uptime_params_t, fansRPM, Number),
};
const Field kChangesFields[] = {
    WEB_FIELD(changes_params_t, channelList, Number),
    WEB_FIELD(changes_params_t, configList, Number),
    WEB_FIELD(changes_params_t, channelInfo, Number),
    WEB_FIELD(changes_params_t, portsInfo, Number),
    WEB_FIELD(changes_params_t, decoderParameters, Number),
    WEB_FIELD(changes_params_t, networkParameters, Number),
    WEB_FIELD(changes_params_t, datetimeParameters, Number),
    WEB_FIELD(changes_params_t, software, Number),
};
const Field kZixiFields[] = {
    WEB_FIELD(zixi_stats_t, totalBitrate, Number),
    WEB_FIELD(zixi_stats_t, availableBitrate, Number),
    WEB_FIELD(zixi_stats_t, reconnections, Counter),
    WEB_FIELD(zixi_stats_t, roundTimeTrip, Number),
    WEB_FIELD(zixi_stats_t, jitter, Number),
    WEB_FIELD(zixi_stats_t, latency, Number),
    WEB_FIELD(zixi_stats_t, totalPackets, Counter),
    WEB_FIELD(zixi_stats_t, packetRate, Number),
    WEB_FIELD(zixi_stats_t, packetLoss, Number),
    WEB_FIELD(zixi_stats_t, droppedPackets, Counter),
    WEB_FIELD(zixi_stats_t, recoveredPackets, Counter),
    WEB_FIELD(zixi_stats_t, nonRecoveredPackets, Counter),
};
const Field kSrtFields[] = {
    WEB_FIELD(srt_stats_t, totalBitrate, Number),
    WEB_FIELD(srt_stats_t, roundTimeTrip, Number),
    WEB_FIELD(srt_stats_t, mtu, Number),
    WEB_FIELD(srt_stats_t, totalPackets, Counter),
    WEB_FIELD(srt_stats_t, packetLoss, Number),
    WEB_FIELD(srt_stats_t, droppedPackets, Counter),
    WEB_FIELD(srt_stats_t, recoveredPackets, Counter),
};
const Field kFileReplyFields[] = {
    WEB_FIELD(file_reply_t, status, Text),
    WEB_FIELD(file_reply_t, message, Text),
};

#define FORMAT(name, record, fields) \
    constexpr RecordFormat name = record_format(sizeof(record), fields)
FORMAT(kStream, stream_params_t, kStreamFields);
FORMAT(kSapItem, sap_item_t, kSapItemFields);
FORMAT(kChannelExtra, channel_params_t, kChannelFields);
FORMAT(kVideo, video_out_params_t, kVideoFields);
FORMAT(kAudioNumbers, audio_out_params_t, kAudioNumberFields);
FORMAT(kDecoderConfiguration, decoder_params_t, kDecoderConfigurationFields);
FORMAT(kAncillary, ancdata_params_t, kAncillaryFields);
FORMAT(kTalkback, talkback_params_t, kTalkbackFields);
FORMAT(kNetwork, network_params_t, kNetworkFields);
FORMAT(kSap, sap_params_t, kSapFields);
FORMAT(kSecurity, security_params_t, kSecurityFields);
FORMAT(kNotice, consent_banner_t, kNoticeFields);
FORMAT(kDateTime, datetime_params_t, kDateTimeFields);
FORMAT(kPorts, ports_params_t, kPortsFields);
FORMAT(kLeds, leds_params_t, kLedFields);
FORMAT(kServices, services_params_t, kServicesFields);
FORMAT(kConfiguration, config_params_t, kConfigurationFields);
FORMAT(kGeneral, system_params_t, kGeneralFields);
FORMAT(kUpgradeStatus, upgrade_status_t, kUpgradeStatusFields);
FORMAT(kFreeSpace, freespace_params_t, kFreeSpaceFields);
FORMAT(kUptime, uptime_params_t, kUptimeFields);
FORMAT(kChanges, changes_params_t, kChangesFields);
FORMAT(kZixi, zixi_stats_t, kZixiFields);
FORMAT(kSrt, srt_stats_t, kSrtFields);
FORMAT(kFileReply, file_reply_t, kFileReplyFields);

template <const RecordFormat& F>
void writeObject(std::string& out, char* record)
{
    append_members(out, F, record);
}

void writeChannel(std::string& out, char* record)
{
    append_members(out, kStream, record);
    out += ", ";
    append_members(out, kChannelExtra, record);
}

void appendFlags(std::string& out, const uint8_t (&flags)[4])
{
    out += "[";
    for (int k = 0; k < 4; ++k)
        out += std::string(k ? ", " : "") + (flags[k] ? "true" : "false");
    out += "]";
}

void writeAudio(std::string& out, char* record)
{
    auto* audio = reinterpret_cast<audio_out_params_t*>(record);
    char number[16];
    auto numberMember = [&](const char* name, int32_t value) {
        snprintf(number, sizeof number, "%d", value);
        out += std::string(", \"") + name + "\" : " + number;
    };
    out += "\"sdiHdmiOutput\" : [";
    for (int i = 0; i < 4; ++i) {
        if (i)
            out += ", ";
        appendFlags(out, audio->sdiHdmiOutput[i]);
    }
    out += "]";
    numberMember("digitalOutput", audio->digitalOutput);
    out += ", \"aesOutput1\" : ";
    appendFlags(out, audio->aesOutput1);
    out += ", \"aesOutput2\" : ";
    appendFlags(out, audio->aesOutput2);
    out += ", \"analogOutput\" : ";
    appendFlags(out, audio->analogOutput);
    numberMember("balancedMode", audio->balancedMode);
    numberMember("volumeUnbalanced", audio->volumeUnbalanced);
    numberMember("volumeBalanced", audio->volumeBalanced);
}

void writeDecoder(std::string& out, char* record)
{
    auto* block = reinterpret_cast<decoder_block_t*>(record);
    out += "\"video\" : {";
    append_members(out, kVideo, reinterpret_cast<char*>(&block->video));
    out += "}, \"audio\" : {";
    writeAudio(out, reinterpret_cast<char*>(&block->audio));
    out += "}, \"configuration\" : {";
    append_members(out, kDecoderConfiguration, reinterpret_cast<char*>(&block->decoder));
    out += "}, \"vbianc\" : {";
    append_members(out, kAncillary, reinterpret_cast<char*>(&block->ancdata));
    out += "}, \"talkback\" : {";
    append_members(out, kTalkback, reinterpret_cast<char*>(&block->talkback));
    out += "}";
}

void writeChannelInfo(std::string& out, char* record)
{
    auto* info = reinterpret_cast<channel_info_t*>(record);
    SysMngEndText(info->endToEndLatency);
    SysMngEndText(info->errorCorrection);
    SysMngEndText(info->vitc);
    SysMngEndText(info->cc);
    SysMngEndText(info->encryption);
    for (char* text : {info->endToEndLatency, info->errorCorrection, info->vitc, info->cc,
                       info->encryption})
        escape_string(text, 255);
    char body[2048];
    snprintf(body, sizeof body,
             "\"video\" : {\"codec\" : %d, \"chromaSampling\" : %d, \"width\" : %d, "
             "\"height\" : %d, \"framerate\" : %d, \"scanType\" : %d, \"inputBitrate\" : %.1f}, "
             "\"audio\" : {\"codec\" : %d, \"samplingFrequency\" : %d, \"channels\" : %d, "
             "\"inputBitrate\" : %d}, \"systemBitrate\" : %.1f, \"endToEndLatency\" : \"%s\", "
             "\"errorCorrection\" : \"%s\", \"vitc\" : \"%s\", \"cc\" : \"%s\", "
             "\"encryption\" : \"%s\"",
             info->videoCodec, info->videoChromaSampling, info->videoWidth, info->videoHeight,
             info->videoFramerate, info->videoScanType,
             static_cast<double>(info->videoInputBitrate), info->audioCodec,
             info->audioSamplingFrequency, info->audioChannels, info->audioInputBitrate,
             static_cast<double>(info->systemBitrate), info->endToEndLatency,
             info->errorCorrection, info->vitc, info->cc, info->encryption);
    out += body;
}

// The form of a request into the record at the start of the message buffer.
handler_t readForm(server* srv, connection* con, plugin_data* p, size_t size)
{
    array_reset(p->parameters);
    handler_t const read = parse_query_params(srv, con, p);
    if (read != HANDLER_GO_ON)
        return read;
    memset(p->message, 0, size);
    p->payloadLength = static_cast<uint32_t>(size);
    return HANDLER_GO_ON;
}

// The shapes of the methods: what goes into the payload before the command.

handler_t formCommand(server* srv, connection* con, plugin_data* p, int, const RouteMethod& m)
{
    handler_t const read = readForm(srv, con, p, m.form->size);
    if (read != HANDLER_GO_ON)
        return read;
    fill_record(p->parameters, *m.form, p->message);
    return reply_command(srv, con, p, m.code, m.pattern, m.form->size, m.object);
}

handler_t plainCommand(server* srv, connection* con, plugin_data* p, int, const RouteMethod& m)
{
    p->payloadLength = 0;
    return reply_command(srv, con, p, m.code, m.pattern, m.size, m.object);
}

handler_t numberedCommand(server* srv, connection* con, plugin_data* p, int number,
                          const RouteMethod& m)
{
    SysMngIdRecord const id{number, number};
    memcpy(p->message, &id, sizeof id);
    p->payloadLength = sizeof id;
    return reply_command(srv, con, p, m.code, m.pattern, m.size, m.object);
}

handler_t uploadCommand(server* srv, connection* con, plugin_data* p, int, const RouteMethod& m)
{
    handler_t const read = readForm(srv, con, p, sizeof(file_request_t));
    if (read != HANDLER_GO_ON)
        return read;
    if (const char* path = get_value(p->parameters, m.field))
        strncpy(p->message, path, sizeof(file_request_t) - 1);
    return reply_command(srv, con, p, m.code, Pattern::Upload, sizeof(file_reply_t),
                         writeObject<kFileReply>);
}

handler_t noFunction(server*, connection*, plugin_data*, int, const RouteMethod&)
{
    return HANDLER_GO_ON;
}

handler_t fixedText(server* srv, connection* con, plugin_data* p, int, const RouteMethod&)
{
    return reply_status(srv, con, p, 200, "[ {} ]");
}

// The audio form's flag arrays have no record format.
handler_t audioSettings(server* srv, connection* con, plugin_data* p, int, const RouteMethod&)
{
    handler_t const read = readForm(srv, con, p, sizeof(audio_out_params_t));
    if (read != HANDLER_GO_ON)
        return read;
    auto* audio = reinterpret_cast<audio_out_params_t*>(p->message);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            audio->sdiHdmiOutput[i][j] =
                form_flag(get_2darray_element_value(p->parameters, "sdiHdmiOutput", i, j));
    for (int k = 0; k < 4; ++k) {
        audio->aesOutput1[k] = form_flag(get_array_element_value(p->parameters, "aesOutput1", k));
        audio->aesOutput2[k] = form_flag(get_array_element_value(p->parameters, "aesOutput2", k));
        audio->analogOutput[k] =
            form_flag(get_array_element_value(p->parameters, "analogOutput", k));
    }
    fill_record(p->parameters, kAudioNumbers, p->message);
    return reply_command(srv, con, p, CMD_DECODER_AUDIO_SET, Pattern::SettingsWrite);
}

// One record per interface, as many as the form numbers.
handler_t networkSettings(server* srv, connection* con, plugin_data* p, int, const RouteMethod&)
{
    constexpr int kMostInterfaces = 34;
    handler_t const read = readForm(srv, con, p, 0);
    if (read != HANDLER_GO_ON)
        return read;
    int n = 0;
    for (; n < kMostInterfaces && get_array_element_value(p->parameters, "id", n); ++n)
        fill_record(p->parameters, kNetwork, p->message + n * kNetwork.size, n);
    p->payloadLength = static_cast<uint32_t>(n * kNetwork.size);
    return reply_command(srv, con, p, CMD_NETWORK_SET, Pattern::SettingsWrite);
}

// The methods of the table, by shape.

constexpr RouteMethod kNotAllowed{};

constexpr RouteMethod command(uint32_t code, Pattern pattern, size_t size = 0,
                              ObjectWriter object = nullptr)
{
    return {plainCommand, code, pattern, nullptr, size, object, nullptr};
}
constexpr RouteMethod action(uint32_t code)
{
    return command(code, Pattern::Action);
}
template <const RecordFormat& F>
constexpr RouteMethod record(uint32_t code)
{
    return command(code, Pattern::Record, F.size, writeObject<F>);
}
template <const RecordFormat& F>
constexpr RouteMethod list(uint32_t code)
{
    return command(code, Pattern::List, F.size, writeObject<F>);
}
constexpr RouteMethod numbered(uint32_t code, Pattern pattern, size_t size = 0,
                               ObjectWriter object = nullptr)
{
    return {numberedCommand, code, pattern, nullptr, size, object, nullptr};
}
template <const RecordFormat& F>
constexpr RouteMethod recordByNumber(uint32_t code)
{
    return numbered(code, Pattern::RecordByNumber, F.size, writeObject<F>);
}
constexpr RouteMethod form(uint32_t code, const RecordFormat& f, Pattern pattern,
                           ObjectWriter object = nullptr)
{
    return {formCommand, code, pattern, &f, 0, object, nullptr};
}
constexpr RouteMethod settings(uint32_t code, const RecordFormat& f)
{
    return form(code, f, Pattern::SettingsWrite);
}
template <const RecordFormat& F>
constexpr RouteMethod create(uint32_t code)
{
    return form(code, F, Pattern::Create, writeObject<F>);
}
constexpr RouteMethod upload(uint32_t code, const char* field)
{
    return {uploadCommand, code, Pattern::Upload, nullptr, 0, nullptr, field};
}
constexpr RouteMethod own(MethodHandler handler)
{
    return {handler, 0, Pattern::Action, nullptr, 0, nullptr, nullptr};
}

}  // namespace

const Route kRoutes[] = {
    {"/api/stream", ROUTE_FIXED, "GET,POST", list<kStream>(CMD_STREAM_GET),
     create<kStream>(CMD_STREAM_NEW), kNotAllowed, kNotAllowed},
    {"^/api/stream/([0-9]+)$", ROUTE_STREAM_ID, "GET,PUT,DELETE",
     recordByNumber<kStream>(CMD_STREAM_GET), kNotAllowed,
     form(CMD_STREAM_SET, kStream, Pattern::WriteByNumber), numbered(CMD_STREAM_DEL, Pattern::Delete)},
    {"/api/stream/select", ROUTE_FIXED, "GET", own(noFunction), kNotAllowed, kNotAllowed,
     kNotAllowed},
    {"^/api/stream/select/([0-9]+)$", ROUTE_STREAM_SELECT_ID, "PUT", kNotAllowed, kNotAllowed,
     numbered(CMD_STREAM_SELECT, Pattern::Action), kNotAllowed},
    {"/api/decoder", ROUTE_FIXED, "GET,PUT",
     command(CMD_DECODER_GET, Pattern::Record, sizeof(decoder_block_t), writeDecoder),
     kNotAllowed, own(noFunction), kNotAllowed},
    {"/api/decoder/video", ROUTE_FIXED, "GET,PUT", record<kVideo>(CMD_DECODER_VIDEO_GET),
     kNotAllowed, settings(CMD_DECODER_VIDEO_SET, kVideo), kNotAllowed},
    {"/api/decoder/audio", ROUTE_FIXED, "GET,PUT",
     command(CMD_DECODER_AUDIO_GET, Pattern::Record, sizeof(audio_out_params_t), writeAudio),
     kNotAllowed, own(audioSettings), kNotAllowed},
    {"/api/decoder/configuration", ROUTE_FIXED, "GET,PUT",
     record<kDecoderConfiguration>(CMD_DECODER_CONFIGURATION_GET), kNotAllowed,
     settings(CMD_DECODER_CONFIGURATION_SET, kDecoderConfiguration), kNotAllowed},
    {"/api/decoder/vbianc", ROUTE_FIXED, "GET,PUT", record<kAncillary>(CMD_DECODER_VBIANC_GET),
     kNotAllowed, settings(CMD_DECODER_VBIANC_SET, kAncillary), kNotAllowed},
    {"/api/decoder/talkback", ROUTE_FIXED, "GET,PUT", record<kTalkback>(CMD_DECODER_TALKBACK_GET),
     kNotAllowed, settings(CMD_DECODER_TALKBACK_SET, kTalkback), kNotAllowed},
    {"/api/channel", ROUTE_FIXED, "GET",
     command(CMD_CHANNEL_GET, Pattern::Record, sizeof(channel_params_t), writeChannel),
     kNotAllowed, kNotAllowed, kNotAllowed},
    {"/api/channel/start", ROUTE_FIXED, "PUT", kNotAllowed, kNotAllowed,
     action(CMD_CHANNEL_START), kNotAllowed},
    {"/api/channel/stop", ROUTE_FIXED, "PUT", kNotAllowed, kNotAllowed, action(CMD_CHANNEL_STOP),
     kNotAllowed},
    {"/api/channel/info", ROUTE_FIXED, "GET",
     command(CMD_CHANNEL_INFO_GET, Pattern::Record, sizeof(channel_info_t), writeChannelInfo),
     kNotAllowed, kNotAllowed, kNotAllowed},
    {"/api/network", ROUTE_FIXED, "GET,PUT", list<kNetwork>(CMD_NETWORK_GET), kNotAllowed,
     own(networkSettings), kNotAllowed},
    {"/api/sap", ROUTE_FIXED, "GET,PUT", record<kSap>(CMD_SAP_GET), kNotAllowed,
     settings(CMD_SAP_SET, kSap), kNotAllowed},
    {"/api/sap/stream", ROUTE_FIXED, "GET,POST", list<kSapItem>(CMD_SAP_STREAM_GET),
     own(noFunction), kNotAllowed, kNotAllowed},
    {"/api/security", ROUTE_FIXED, "GET,PUT", record<kSecurity>(CMD_SECURITY_GET), kNotAllowed,
     settings(CMD_SECURITY_SET, kSecurity), kNotAllowed},
    {"/api/security/certificate", ROUTE_FIXED, "POST", kNotAllowed,
     upload(CMD_SECURITY_CERTIFICATE, "certificateName"), kNotAllowed, kNotAllowed},
    {"/api/security/certificate/default", ROUTE_FIXED, "PUT", kNotAllowed, kNotAllowed,
     action(CMD_SECURITY_CERTIFICATE_DEFAULT), kNotAllowed},
    {"/api/notice", ROUTE_FIXED, "GET", record<kNotice>(CMD_NOTICE_GET), kNotAllowed,
     kNotAllowed, kNotAllowed},
    {"/api/sysdatetime", ROUTE_FIXED, "GET,PUT", record<kDateTime>(CMD_SYSDATETIME_GET),
     kNotAllowed, settings(CMD_SYSDATETIME_SET, kDateTime), kNotAllowed},
    {"/api/ports", ROUTE_FIXED, "GET", record<kPorts>(CMD_PORTS_GET), kNotAllowed, kNotAllowed,
     kNotAllowed},
    {"/api/leds", ROUTE_FIXED, "GET", record<kLeds>(CMD_LEDS_GET), kNotAllowed, kNotAllowed,
     kNotAllowed},
    {"/api/services", ROUTE_FIXED, "GET,PUT", record<kServices>(CMD_SERVICES_GET), kNotAllowed,
     settings(CMD_SERVICES_SET, kServices), kNotAllowed},
    {"/api/configuration", ROUTE_FIXED, "GET,POST", list<kConfiguration>(CMD_CONFIGURATION_GET),
     create<kConfiguration>(CMD_CONFIGURATION_NEW), kNotAllowed, kNotAllowed},
    {"^/api/configuration/([0-9]+)$", ROUTE_CONF_ID, "GET,PUT,DELETE",
     recordByNumber<kConfiguration>(CMD_CONFIGURATION_GET), kNotAllowed,
     form(CMD_CONFIGURATION_SET, kConfiguration, Pattern::WriteByNumber),
     numbered(CMD_CONFIGURATION_DEL, Pattern::Delete)},
    {"/api/configuration/activate", ROUTE_FIXED, "GET", own(noFunction), kNotAllowed,
     kNotAllowed, kNotAllowed},
    {"^/api/configuration/activate/([0-9]+)$", ROUTE_CONF_ACTIVATE_ID, "PUT", kNotAllowed,
     kNotAllowed, numbered(CMD_CONFIGURATION_ACTIVATE, Pattern::Action), kNotAllowed},
    {"/api/general", ROUTE_FIXED, "GET", record<kGeneral>(CMD_GENERAL_GET), kNotAllowed,
     kNotAllowed, kNotAllowed},
    {"/api/general/restart", ROUTE_FIXED, "PUT", kNotAllowed, kNotAllowed,
     action(CMD_GENERAL_RESTART), kNotAllowed},
    {"/api/general/factoryReset", ROUTE_FIXED, "PUT", kNotAllowed, kNotAllowed,
     action(CMD_GENERAL_FACTORY_RESET), kNotAllowed},
    {"/api/general/firmwareUpgrade", ROUTE_FIXED, "POST", kNotAllowed,
     upload(CMD_GENERAL_FIRMWARE_UPGRADE, "packageName"), kNotAllowed, kNotAllowed},
    {"/api/general/upgradeStatus", ROUTE_FIXED, "GET",
     record<kUpgradeStatus>(CMD_GENERAL_UPGRADE_STATUS_GET), kNotAllowed, kNotAllowed,
     kNotAllowed},
    {"/api/general/freespace", ROUTE_FIXED, "GET",
     record<kFreeSpace>(CMD_GENERAL_FREESPACE_GET), kNotAllowed, kNotAllowed, kNotAllowed},
    {"/api/general/uidLed", ROUTE_FIXED, "POST", kNotAllowed, own(fixedText), kNotAllowed,
     kNotAllowed},
    {"/api/uptime", ROUTE_FIXED, "GET", record<kUptime>(CMD_UPTIME_GET), kNotAllowed,
     kNotAllowed, kNotAllowed},
    {"/api/login", ROUTE_FIXED, "POST,GET", own(noFunction), own(fixedText), kNotAllowed,
     kNotAllowed},
    {"/api/logout", ROUTE_FIXED, "GET,POST", own(noFunction), own(fixedText), kNotAllowed,
     kNotAllowed},
    {"/api/talkback", ROUTE_FIXED, "GET", own(noFunction), kNotAllowed, kNotAllowed,
     kNotAllowed},
    {"/api/talkback/start", ROUTE_FIXED, "PUT", kNotAllowed, kNotAllowed,
     action(CMD_TALKBACK_START), kNotAllowed},
    {"/api/talkback/stop", ROUTE_FIXED, "PUT", kNotAllowed, kNotAllowed,
     action(CMD_TALKBACK_STOP), kNotAllowed},
    {"/api/changes", ROUTE_FIXED, "GET", record<kChanges>(CMD_CHANGES_GET), kNotAllowed,
     kNotAllowed, kNotAllowed},
    {"/api/zixiStats", ROUTE_FIXED, "GET", record<kZixi>(CMD_ZIXI_STATS_GET), kNotAllowed,
     kNotAllowed, kNotAllowed},
    {"/api/srtStats", ROUTE_FIXED, "GET", record<kSrt>(CMD_SRT_STATS_GET), kNotAllowed,
     kNotAllowed, kNotAllowed},
};
const size_t kRouteCount = sizeof kRoutes / sizeof kRoutes[0];
