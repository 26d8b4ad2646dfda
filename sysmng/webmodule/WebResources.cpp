/*
 * Binds each API path and method to a handler that turns the request into one device command and
 * turns the device's answer into JSON. The field tables describe each device record once:
 * fill_record reads forms into a record through them, and append_members writes a record back
 * through them, so a table's order is also the order of members in the reply. Each handler builds
 * one request shape at the start of p->message and sets p->payloadLength before calling
 * reply_command with a Pattern, the smallest successful reply size and an optional writer. The
 * shapes are no payload, a path number, a form record, a list of indexed form records, or an
 * upload path. Records that a table cannot describe (the audio flag arrays, the decoder block,
 * channel info) have hand-written writers, and kRoutes lists every path with its allowed methods
 * and handlers.
 */
#include "WebResources.h"

#include "WebReplies.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngSystemRecords.h"

#include <string.h>

#include <cstdio>
#include <string>

namespace {

// The numbers a stream takes: a port of 16 bits, a PID of 13 (0 for
// automatic).
constexpr int64_t kPortHigh = 65535;

// The members shared by a full stream record and a SAP list item. It is a macro over the record
// type R so that each table takes offsets and sizes from its own type. Port and PID members get
// WEB_NUMBER limits; every other Number keeps the default INT32_MIN..INT32_MAX, so only its type
// bounds it. Editing this list changes the stream and SAP replies and forms together.
#define STREAM_FIELDS(R)                                                                        \
    WEB_FIELD(R, id, Id), WEB_FIELD(R, protocol, Number), WEB_FIELD(R, channelInput, Number),   \
        WEB_FIELD(R, ipAddress, Text), WEB_NUMBER(R, port, 0, kPortHigh),                       \
        WEB_NUMBER(R, programPid, 0, kSysMngMaxPid), WEB_NUMBER(R, videoPid, 0, kSysMngMaxPid), \
        WEB_NUMBER(R, audio1Pid, 0, kSysMngMaxPid), WEB_NUMBER(R, audio2Pid, 0, kSysMngMaxPid), \
        WEB_FIELD(R, isSap, Flag), WEB_FIELD(R, isUll, Flag)

// The full stream record: the shared members first, then the stream's own. The order here is the
// order of members in each stream object sent back, so reordering changes the reply text but not
// which values are accepted.
const Field kStreamFields[] = {
    STREAM_FIELDS(stream_params_t),
    WEB_FIELD(stream_params_t, name, Text),
    WEB_NUMBER(stream_params_t, fecPort1, 0, kPortHigh),
    WEB_NUMBER(stream_params_t, fecPort2, 0, kPortHigh),
    WEB_FIELD(stream_params_t, channelName, Text),
    WEB_FIELD(stream_params_t, channelUserName, Text),
    WEB_FIELD(stream_params_t, channelPassword, Text),
    WEB_FIELD(stream_params_t, zixiUseBroadcaster, Flag),
    WEB_FIELD(stream_params_t, latency, Number),
    WEB_FIELD(stream_params_t, isStreamForwarding, Flag),
    WEB_FIELD(stream_params_t, forwardingTargetAddress, Text),
    WEB_NUMBER(stream_params_t, forwardingTargetPort, 0, kPortHigh),
    WEB_FIELD(stream_params_t, forwardingMulticastInterface, Number),
    WEB_FIELD(stream_params_t, forwardingUdpPacketSize, Number),
    WEB_FIELD(stream_params_t, forwardingTtl, Number),
    WEB_FIELD(stream_params_t, status, Number),
    WEB_FIELD(stream_params_t, aesEncryption, Number),
    WEB_FIELD(stream_params_t, aesKey, Text),
    WEB_FIELD(stream_params_t, rtmpServerUrl, Text),
};
// A SAP list item is only the shared stream members, and nothing beyond them is written.
const Field kSapItemFields[] = {STREAM_FIELDS(sap_item_t)};
// Only the channel's own members; writeChannel prints these after the stream members of the same
// record.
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
// Used alone for /api/decoder/video and again for the "video" object inside the decoder block, so
// a change here shows in both replies.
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
// Only the four number members of the audio record. Its flag arrays have no FieldKind, so
// handle_decoder_audio_put reads them by hand and writeAudio writes the whole record; this table
// serves only the form side.
const Field kAudioNumberFields[] = {
    WEB_FIELD(audio_out_params_t, digitalOutput, Number),
    WEB_FIELD(audio_out_params_t, balancedMode, Number),
    WEB_FIELD(audio_out_params_t, volumeUnbalanced, Number),
    WEB_FIELD(audio_out_params_t, volumeBalanced, Number),
};
// Like kVideo, this table and the ancillary and talkback ones below serve both their own routes
// and the nested objects that writeDecoder prints.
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
// One entry of the interface list. handle_network_put fills records of this shape back to back
// from indexed keys such as id[0], ipAddress[0], id[1], and the GET reply writes each one as an
// object.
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
// SAP settings; unlike the stream ports, port here has no WEB_NUMBER limit, so any 32-bit value
// given in a form is stored.
const Field kSapFields[] = {
    WEB_FIELD(sap_params_t, useDefaultAddressPort, Flag),
    WEB_FIELD(sap_params_t, interface, Number),
    WEB_FIELD(sap_params_t, ipAddress, Text),
    WEB_FIELD(sap_params_t, port, Number),
};
// The password members are text members like the rest, so a PUT sends whatever the form gives for
// them, an empty text when a key is absent.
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
// Dates, times and the zone are texts cut to their field on input and not parsed here; only the
// sync period and the two hours are numbers.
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
// No PUT route uses this table or kLedFields, so they only shape GET replies.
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
// A single flag. A form value of "true" or "1" sets it, and anything else, "yes" included, clears
// it.
const Field kServicesFields[] = {WEB_FIELD(services_params_t, discovery, Flag)};
// created is read from forms like any other text, so POST and PUT send whatever the form gives for
// it, empty when absent.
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
// Counter marks the packet totals; as the FieldKind comments give, Counter is 64-bit unsigned
// while Number is 32-bit signed, so a kind must match the width of its member in the record.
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
// The device's answer to an upload; both members are texts, written through
// writeObject<kFileReply>.
const Field kFileReplyFields[] = {
    WEB_FIELD(file_reply_t, status, Text),
    WEB_FIELD(file_reply_t, message, Text),
};

// Pairs a table with its record's size. record_format takes the count from the array's extent, so
// adding a Field needs no count change, and constexpr lets each result be a template argument to
// writeObject.
#define FORMAT(name, record, fields) \
    constexpr RecordFormat name = record_format(sizeof(record), fields)
// kStream.size is both the bytes a stream form fills and the smallest reply accepted for one
// stream.
FORMAT(kStream, stream_params_t, kStreamFields);
FORMAT(kSapItem, sap_item_t, kSapItemFields);
// Its size is sizeof(channel_params_t), the same size handle_channel_get asks for directly.
FORMAT(kChannelExtra, channel_params_t, kChannelFields);
FORMAT(kVideo, video_out_params_t, kVideoFields);
// The size covers the whole audio record, flags included, even though the fields are only the four
// numbers.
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

// One instantiation per format turns a RecordFormat into a plain function of the ObjectWriter
// type, which carries no context pointer. F must have static storage, as the namespace-scope
// FORMAT constants do.
template <const RecordFormat& F>
void writeObject(std::string& out, char* record)
{
    append_members(out, F, record);
}

// The channel reply is one flat object: the record read through the stream offsets, then through
// the channel's own. Both sets are applied to the same pointer, so the channel record must hold
// the stream members where stream_params_t puts them.
void writeChannel(std::string& out, char* record)
{
    append_members(out, kStream, record);
    // append_members puts no separator before its first member or after its last, so the two runs
    // need one written between them.
    out += ", ";
    append_members(out, kChannelExtra, record);
}

// Writes four bytes as a JSON array with any nonzero byte as true: {1, 0, 0, 2} gives [true,
// false, false, true].
void appendFlags(std::string& out, const uint8_t (&flags)[4])
{
    out += "[";
    for (int k = 0; k < 4; ++k)
        out += std::string(k ? ", " : "") + (flags[k] ? "true" : "false");
    out += "]";
}

// Writes the whole audio record by hand. The first member has no leading separator and each later
// one starts with ", ", the same form append_members produces, so writeDecoder can wrap it in
// braces.
void writeAudio(std::string& out, char* record)
{
    auto* audio = reinterpret_cast<audio_out_params_t*>(record);
    // Sixteen bytes hold any int32 in decimal: at most eleven characters including the sign, plus
    // the terminator.
    char number[16];
    // Each number member begins with ", ", so it may only follow a member already written; here
    // the sdiHdmiOutput array always comes first.
    auto numberMember = [&](const char* name, int32_t value) {
        snprintf(number, sizeof number, "%d", value);
        out += std::string(", \"") + name + "\" : " + number;
    };
    // Four rows of four flags become a nested array, e.g. [[true, false, false, false], [false,
    // ...], ...].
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

// The decoder block holds five sub-records. Each is written as a named object from its own address
// inside the block, using the same writers as the single-part routes so the two replies agree.
void writeDecoder(std::string& out, char* record)
{
    auto* block = reinterpret_cast<decoder_block_t*>(record);
    out += "\"video\" : {";
    append_members(out, kVideo, reinterpret_cast<char*>(&block->video));
    out += "}, \"audio\" : {";
    // writeAudio rather than kAudioNumbers, because the nested audio object must carry the flag
    // arrays too.
    writeAudio(out, reinterpret_cast<char*>(&block->audio));
    out += "}, \"configuration\" : {";
    append_members(out, kDecoderConfiguration, reinterpret_cast<char*>(&block->decoder));
    out += "}, \"vbianc\" : {";
    append_members(out, kAncillary, reinterpret_cast<char*>(&block->ancdata));
    out += "}, \"talkback\" : {";
    append_members(out, kTalkback, reinterpret_cast<char*>(&block->talkback));
    out += "}";
}

// Channel info mixes nested objects, floats and texts in a fixed shape, so it is printed with one
// snprintf rather than field tables.
void writeChannelInfo(std::string& out, char* record)
{
    auto* info = reinterpret_cast<channel_info_t*>(record);
    // Each text goes through SysMngEndText and then escape_string, which rewrites it in place with
    // 255 as its bound. The record in the message buffer is therefore changed by being written
    // out.
    SysMngEndText(info->endToEndLatency);
    SysMngEndText(info->errorCorrection);
    SysMngEndText(info->vitc);
    SysMngEndText(info->cc);
    SysMngEndText(info->encryption);
    for (char* text : {info->endToEndLatency, info->errorCorrection, info->vitc, info->cc,
                       info->encryption})
        escape_string(text, 255);
    // snprintf writes at most 2047 characters plus the terminator, so any longer text is cut at
    // that point.
    char body[2048];
    // The floats are cast to double for %.1f, so an input bitrate of 12.34 prints as 12.3. The
    // texts go inside quotes through %s, which is why they were escaped before this call.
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
    // Clears keys left from any earlier request before parsing, so a key absent now cannot be read
    // from an older form.
    array_reset(p->parameters);
    // Any result other than HANDLER_GO_ON ends the handler with that result, and nothing is
    // written to the message buffer.
    handler_t const read = parse_query_params(srv, con, p);
    if (read != HANDLER_GO_ON)
        return read;
    // Zeroes the record's bytes first, so padding and members no table covers go out as zero and
    // every text starts terminated. With a size of 0 nothing is cleared.
    memset(p->message, 0, size);
    // The payload is the whole record whether or not the form named every member;
    // handle_network_put passes 0 and sets the length itself after counting its records.
    p->payloadLength = static_cast<uint32_t>(size);
    return HANDLER_GO_ON;
}

// The form-to-record path used by most writes: parse the form, fill the record's fields, refuse
// the request if any number is outside its field's values, and otherwise send the command.
handler_t formCommand(server* srv, connection* con, plugin_data* p, uint32_t code,
                      const RecordFormat& form, Pattern pattern, ObjectWriter object = nullptr)
{
    handler_t const read = readForm(srv, con, p, form.size);
    if (read != HANDLER_GO_ON)
        return read;
    std::vector<std::string> refused;
    // No index is given, so the keys are the bare field names.
    fill_record(p->parameters, form, p->message, -1, &refused);
    // Any refused key stops the request with a 400 that names every such key. No command is sent,
    // so a partly valid form changes nothing.
    if (!refused.empty())
        return reply_refused_fields(srv, con, p, refused);
    // form.size is also the smallest reply accepted, which matters for Create, where the writer
    // prints the record the device returns.
    return reply_command(srv, con, p, code, pattern, form.size, object);
}

// For commands with no request payload; size and object only matter for patterns that format reply
// data.
handler_t plainCommand(server* srv, connection* con, plugin_data* p, uint32_t code,
                       Pattern pattern, size_t size = 0, ObjectWriter object = nullptr)
{
    p->payloadLength = 0;
    return reply_command(srv, con, p, code, pattern, size, object);
}

handler_t numberedCommand(server* srv, connection* con, plugin_data* p, uint32_t code,
                          int number, Pattern pattern, size_t size = 0,
                          ObjectWriter object = nullptr)
{
    // The number the route hands over fills both members of the id record.
    SysMngIdRecord const id{number, number};
    memcpy(p->message, &id, sizeof id);
    // Only the id record is sent; for RecordByNumber, the reply of at least size bytes is then
    // formatted by object.
    p->payloadLength = sizeof id;
    return reply_command(srv, con, p, code, pattern, size, object);
}

// Sends a file path taken from one form key as a file_request_t and expects a file_reply_t back,
// written through kFileReply.
handler_t uploadCommand(server* srv, connection* con, plugin_data* p, uint32_t code,
                        const char* field)
{
    handler_t const read = readForm(srv, con, p, sizeof(file_request_t));
    if (read != HANDLER_GO_ON)
        return read;
    // When the key is missing, the command is still sent with the zeroed record, which is an empty
    // path.
    if (const char* path = get_value(p->parameters, field))
        strncpy(p->message, path, sizeof(file_request_t) - 1);
    return reply_command(srv, con, p, code, Pattern::Upload, sizeof(file_reply_t),
                         writeObject<kFileReply>);
}

// Fills route slots where a method is allowed but no device command is sent. It sets no status or
// body and returns HANDLER_GO_ON.
handler_t noFunction(server*, connection*, plugin_data*, int)
{
    return HANDLER_GO_ON;
}

// Answers 200 with the fixed body [ {} ] and sends no command; the number argument is ignored.
handler_t fixedText(server* srv, connection* con, plugin_data* p, int)
{
    return reply_status(srv, con, p, 200, "[ {} ]");
}

// List pattern, with a writer for one stream record of kStream.size bytes.
handler_t handle_stream_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_STREAM_GET, Pattern::List, kStream.size,
                        writeObject<kStream>);
}
handler_t handle_stream_post(server* srv, connection* con, plugin_data* p, int)
{
    // Create sends the form's stream and writes the record that comes back with the stream table.
    return formCommand(srv, con, p, CMD_STREAM_NEW, kStream, Pattern::Create,
                       writeObject<kStream>);
}
handler_t handle_stream_stream_id_get(server* srv, connection* con, plugin_data* p, int n)
{
    return numberedCommand(srv, con, p, CMD_STREAM_GET, n, Pattern::RecordByNumber, kStream.size,
                           writeObject<kStream>);
}
// The path number is not used. The stream, id included, comes wholly from the form, read with no
// index.
handler_t handle_stream_stream_id_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_STREAM_SET, kStream, Pattern::WriteByNumber);
}
// Delete needs no reply data, so size stays 0 and no writer is passed.
handler_t handle_stream_stream_id_delete(server* srv, connection* con, plugin_data* p, int n)
{
    return numberedCommand(srv, con, p, CMD_STREAM_DEL, n, Pattern::Delete);
}
handler_t handle_stream_select_stream_id_put(server* srv, connection* con, plugin_data* p, int n)
{
    return numberedCommand(srv, con, p, CMD_STREAM_SELECT, n, Pattern::Action);
}
// Reads all five decoder parts with one command; the reply must hold at least a whole
// decoder_block_t.
handler_t handle_decoder_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_DECODER_GET, Pattern::Record, sizeof(decoder_block_t),
                        writeDecoder);
}
handler_t handle_decoder_video_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_DECODER_VIDEO_GET, Pattern::Record, kVideo.size,
                        writeObject<kVideo>);
}
handler_t handle_decoder_video_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_DECODER_VIDEO_SET, kVideo, Pattern::SettingsWrite);
}
handler_t handle_decoder_audio_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_DECODER_AUDIO_GET, Pattern::Record,
                        sizeof(audio_out_params_t), writeAudio);
}
// The audio form needs flag arrays that fill_record cannot read, so this handler fills them itself
// before the numbers and repeats formCommand's refuse-or-send steps.
handler_t handle_decoder_audio_put(server* srv, connection* con, plugin_data* p, int)
{
    handler_t const read = readForm(srv, con, p, sizeof(audio_out_params_t));
    if (read != HANDLER_GO_ON)
        return read;
    // The record sits in place at the start of the message buffer, already zeroed by readForm.
    auto* audio = reinterpret_cast<audio_out_params_t*>(p->message);
    // Every flag slot is assigned, so a missing key writes 0. Only "true" or "1" sets a flag.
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
    // fill_record touches only the four number members at their offsets, so the flags just set
    // survive it.
    std::vector<std::string> refused;
    fill_record(p->parameters, kAudioNumbers, p->message, -1, &refused);
    if (!refused.empty())
        return reply_refused_fields(srv, con, p, refused);
    // payloadLength still holds the full record size set by readForm.
    return reply_command(srv, con, p, CMD_DECODER_AUDIO_SET, Pattern::SettingsWrite);
}
handler_t handle_decoder_configuration_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_DECODER_CONFIGURATION_GET, Pattern::Record,
                        kDecoderConfiguration.size, writeObject<kDecoderConfiguration>);
}
handler_t handle_decoder_configuration_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_DECODER_CONFIGURATION_SET, kDecoderConfiguration,
                       Pattern::SettingsWrite);
}
handler_t handle_decoder_vbianc_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_DECODER_VBIANC_GET, Pattern::Record, kAncillary.size,
                        writeObject<kAncillary>);
}
handler_t handle_decoder_vbianc_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_DECODER_VBIANC_SET, kAncillary, Pattern::SettingsWrite);
}
handler_t handle_decoder_talkback_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_DECODER_TALKBACK_GET, Pattern::Record, kTalkback.size,
                        writeObject<kTalkback>);
}
handler_t handle_decoder_talkback_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_DECODER_TALKBACK_SET, kTalkback, Pattern::SettingsWrite);
}
// sizeof(channel_params_t) rather than kStream.size, because writeChannel reads both sets of
// members from the reply.
handler_t handle_channel_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_CHANNEL_GET, Pattern::Record, sizeof(channel_params_t),
                        writeChannel);
}
handler_t handle_channel_start_put(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_CHANNEL_START, Pattern::Action);
}
handler_t handle_channel_stop_put(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_CHANNEL_STOP, Pattern::Action);
}
handler_t handle_channel_info_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_CHANNEL_INFO_GET, Pattern::Record,
                        sizeof(channel_info_t), writeChannelInfo);
}
handler_t handle_network_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_NETWORK_GET, Pattern::List, kNetwork.size,
                        writeObject<kNetwork>);
}
// Reads an indexed list of interfaces from one form into consecutive records and sends them all in
// one command.
handler_t handle_network_put(server* srv, connection* con, plugin_data* p, int)
{
    // Upper bound on the records read from one form; the loop also stops at the first index that
    // has no id key.
    constexpr int kMostInterfaces = 34;
    handler_t const read = readForm(srv, con, p, 0);
    if (read != HANDLER_GO_ON)
        return read;
    int n = 0;
    std::vector<std::string> refused;
    // Indices must run without gaps: if id[1] is missing, id[2] and later keys are never read.
    for (; n < kMostInterfaces && get_array_element_value(p->parameters, "id", n); ++n)
        fill_record(p->parameters, kNetwork, p->message + n * kNetwork.size, n, &refused);
    // Refused keys from every record are gathered before the reply, so the 400 names each bad
    // indexed key.
    if (!refused.empty())
        return reply_refused_fields(srv, con, p, refused);
    // Two ids give a payload of 2 * kNetwork.size. With no id[0] the payload is 0, and the command
    // is still sent with no records.
    p->payloadLength = static_cast<uint32_t>(n * kNetwork.size);
    return reply_command(srv, con, p, CMD_NETWORK_SET, Pattern::SettingsWrite);
}
handler_t handle_sap_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_SAP_GET, Pattern::Record, kSap.size, writeObject<kSap>);
}
// Like the other settings writes, an out-of-range number refuses the whole form.
handler_t handle_sap_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_SAP_SET, kSap, Pattern::SettingsWrite);
}
handler_t handle_sap_stream_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_SAP_STREAM_GET, Pattern::List, kSapItem.size,
                        writeObject<kSapItem>);
}
handler_t handle_security_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_SECURITY_GET, Pattern::Record, kSecurity.size,
                        writeObject<kSecurity>);
}
handler_t handle_security_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_SECURITY_SET, kSecurity, Pattern::SettingsWrite);
}
// certificateName is the form key whose value is sent as the file path.
handler_t handle_security_certificate_post(server* srv, connection* con, plugin_data* p, int)
{
    return uploadCommand(srv, con, p, CMD_SECURITY_CERTIFICATE, "certificateName");
}
handler_t handle_security_certificate_default_put(server* srv, connection* con, plugin_data* p,
                                                  int)
{
    return plainCommand(srv, con, p, CMD_SECURITY_CERTIFICATE_DEFAULT, Pattern::Action);
}
handler_t handle_notice_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_NOTICE_GET, Pattern::Record, kNotice.size,
                        writeObject<kNotice>);
}
handler_t handle_sysdatetime_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_SYSDATETIME_GET, Pattern::Record, kDateTime.size,
                        writeObject<kDateTime>);
}
handler_t handle_sysdatetime_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_SYSDATETIME_SET, kDateTime, Pattern::SettingsWrite);
}
handler_t handle_ports_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_PORTS_GET, Pattern::Record, kPorts.size,
                        writeObject<kPorts>);
}
handler_t handle_leds_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_LEDS_GET, Pattern::Record, kLeds.size,
                        writeObject<kLeds>);
}
handler_t handle_services_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_SERVICES_GET, Pattern::Record, kServices.size,
                        writeObject<kServices>);
}
handler_t handle_services_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_SERVICES_SET, kServices, Pattern::SettingsWrite);
}
handler_t handle_configuration_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_CONFIGURATION_GET, Pattern::List, kConfiguration.size,
                        writeObject<kConfiguration>);
}
// Create sends the form's configuration and writes the returned record with the configuration
// table.
handler_t handle_configuration_post(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_CONFIGURATION_NEW, kConfiguration, Pattern::Create,
                       writeObject<kConfiguration>);
}
handler_t handle_configuration_conf_id_get(server* srv, connection* con, plugin_data* p, int n)
{
    return numberedCommand(srv, con, p, CMD_CONFIGURATION_GET, n, Pattern::RecordByNumber,
                           kConfiguration.size, writeObject<kConfiguration>);
}
// As with streams, the path number is not used, and the id comes from the form.
handler_t handle_configuration_conf_id_put(server* srv, connection* con, plugin_data* p, int)
{
    return formCommand(srv, con, p, CMD_CONFIGURATION_SET, kConfiguration,
                       Pattern::WriteByNumber);
}
handler_t handle_configuration_conf_id_delete(server* srv, connection* con, plugin_data* p, int n)
{
    return numberedCommand(srv, con, p, CMD_CONFIGURATION_DEL, n, Pattern::Delete);
}
// The path number is sent as an id record, and Action needs no reply data.
handler_t handle_configuration_activate_conf_id_put(server* srv, connection* con, plugin_data* p,
                                                    int n)
{
    return numberedCommand(srv, con, p, CMD_CONFIGURATION_ACTIVATE, n, Pattern::Action);
}
handler_t handle_general_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_GENERAL_GET, Pattern::Record, kGeneral.size,
                        writeObject<kGeneral>);
}
handler_t handle_general_restart_put(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_GENERAL_RESTART, Pattern::Action);
}
handler_t handle_general_factory_reset_put(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_GENERAL_FACTORY_RESET, Pattern::Action);
}
// packageName is the form key whose value is sent as the file path.
handler_t handle_general_firmware_upgrade_post(server* srv, connection* con, plugin_data* p, int)
{
    return uploadCommand(srv, con, p, CMD_GENERAL_FIRMWARE_UPGRADE, "packageName");
}
handler_t handle_general_upgrade_status_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_GENERAL_UPGRADE_STATUS_GET, Pattern::Record,
                        kUpgradeStatus.size, writeObject<kUpgradeStatus>);
}
handler_t handle_general_freespace_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_GENERAL_FREESPACE_GET, Pattern::Record, kFreeSpace.size,
                        writeObject<kFreeSpace>);
}
handler_t handle_uptime_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_UPTIME_GET, Pattern::Record, kUptime.size,
                        writeObject<kUptime>);
}
handler_t handle_talkback_start_put(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_TALKBACK_START, Pattern::Action);
}
handler_t handle_talkback_stop_put(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_TALKBACK_STOP, Pattern::Action);
}
handler_t handle_changes_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_CHANGES_GET, Pattern::Record, kChanges.size,
                        writeObject<kChanges>);
}
handler_t handle_zixi_stats_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_ZIXI_STATS_GET, Pattern::Record, kZixi.size,
                        writeObject<kZixi>);
}
handler_t handle_srt_stats_get(server* srv, connection* con, plugin_data* p, int)
{
    return plainCommand(srv, con, p, CMD_SRT_STATS_GET, Pattern::Record, kSrt.size,
                        writeObject<kSrt>);
}

}  // namespace

// Each entry gives the path, its route kind, the allowed methods text, then the GET, POST, PUT and
// DELETE handlers in that order, with nullptr where a method has none. In every entry here the
// methods text names exactly the filled slots, so keep them in step when editing. Plain paths use
// ROUTE_FIXED, and the anchored patterns have one numeric capture; only the handlers of those
// routes use their int argument.
const Route kRoutes[] = {
    {"/api/stream", ROUTE_FIXED, "GET,POST", handle_stream_get, handle_stream_post, nullptr,
     nullptr},
    {"^/api/stream/([0-9]+)$", ROUTE_STREAM_ID, "GET,PUT,DELETE", handle_stream_stream_id_get,
     nullptr, handle_stream_stream_id_put, handle_stream_stream_id_delete},
    {"/api/stream/select", ROUTE_FIXED, "GET", noFunction, nullptr, nullptr, nullptr},
    {"^/api/stream/select/([0-9]+)$", ROUTE_STREAM_SELECT_ID, "PUT", nullptr, nullptr,
     handle_stream_select_stream_id_put, nullptr},
    {"/api/decoder", ROUTE_FIXED, "GET,PUT", handle_decoder_get, nullptr, noFunction, nullptr},
    {"/api/decoder/video", ROUTE_FIXED, "GET,PUT", handle_decoder_video_get, nullptr,
     handle_decoder_video_put, nullptr},
    {"/api/decoder/audio", ROUTE_FIXED, "GET,PUT", handle_decoder_audio_get, nullptr,
     handle_decoder_audio_put, nullptr},
    {"/api/decoder/configuration", ROUTE_FIXED, "GET,PUT", handle_decoder_configuration_get,
     nullptr, handle_decoder_configuration_put, nullptr},
    {"/api/decoder/vbianc", ROUTE_FIXED, "GET,PUT", handle_decoder_vbianc_get, nullptr,
     handle_decoder_vbianc_put, nullptr},
    {"/api/decoder/talkback", ROUTE_FIXED, "GET,PUT", handle_decoder_talkback_get, nullptr,
     handle_decoder_talkback_put, nullptr},
    {"/api/channel", ROUTE_FIXED, "GET", handle_channel_get, nullptr, nullptr, nullptr},
    {"/api/channel/start", ROUTE_FIXED, "PUT", nullptr, nullptr, handle_channel_start_put,
     nullptr},
    {"/api/channel/stop", ROUTE_FIXED, "PUT", nullptr, nullptr, handle_channel_stop_put, nullptr},
    {"/api/channel/info", ROUTE_FIXED, "GET", handle_channel_info_get, nullptr, nullptr, nullptr},
    {"/api/network", ROUTE_FIXED, "GET,PUT", handle_network_get, nullptr, handle_network_put,
     nullptr},
    {"/api/sap", ROUTE_FIXED, "GET,PUT", handle_sap_get, nullptr, handle_sap_put, nullptr},
    {"/api/sap/stream", ROUTE_FIXED, "GET,POST", handle_sap_stream_get, noFunction, nullptr,
     nullptr},
    {"/api/security", ROUTE_FIXED, "GET,PUT", handle_security_get, nullptr, handle_security_put,
     nullptr},
    {"/api/security/certificate", ROUTE_FIXED, "POST", nullptr, handle_security_certificate_post,
     nullptr, nullptr},
    {"/api/security/certificate/default", ROUTE_FIXED, "PUT", nullptr, nullptr,
     handle_security_certificate_default_put, nullptr},
    {"/api/notice", ROUTE_FIXED, "GET", handle_notice_get, nullptr, nullptr, nullptr},
    {"/api/sysdatetime", ROUTE_FIXED, "GET,PUT", handle_sysdatetime_get, nullptr,
     handle_sysdatetime_put, nullptr},
    {"/api/ports", ROUTE_FIXED, "GET", handle_ports_get, nullptr, nullptr, nullptr},
    {"/api/leds", ROUTE_FIXED, "GET", handle_leds_get, nullptr, nullptr, nullptr},
    {"/api/services", ROUTE_FIXED, "GET,PUT", handle_services_get, nullptr, handle_services_put,
     nullptr},
    {"/api/configuration", ROUTE_FIXED, "GET,POST", handle_configuration_get,
     handle_configuration_post, nullptr, nullptr},
    {"^/api/configuration/([0-9]+)$", ROUTE_CONF_ID, "GET,PUT,DELETE",
     handle_configuration_conf_id_get, nullptr, handle_configuration_conf_id_put,
     handle_configuration_conf_id_delete},
    {"/api/configuration/activate", ROUTE_FIXED, "GET", noFunction, nullptr, nullptr, nullptr},
    {"^/api/configuration/activate/([0-9]+)$", ROUTE_CONF_ACTIVATE_ID, "PUT", nullptr, nullptr,
     handle_configuration_activate_conf_id_put, nullptr},
    {"/api/general", ROUTE_FIXED, "GET", handle_general_get, nullptr, nullptr, nullptr},
    {"/api/general/restart", ROUTE_FIXED, "PUT", nullptr, nullptr, handle_general_restart_put,
     nullptr},
    {"/api/general/factoryReset", ROUTE_FIXED, "PUT", nullptr, nullptr,
     handle_general_factory_reset_put, nullptr},
    {"/api/general/firmwareUpgrade", ROUTE_FIXED, "POST", nullptr,
     handle_general_firmware_upgrade_post, nullptr, nullptr},
    {"/api/general/upgradeStatus", ROUTE_FIXED, "GET", handle_general_upgrade_status_get,
     nullptr, nullptr, nullptr},
    {"/api/general/freespace", ROUTE_FIXED, "GET", handle_general_freespace_get, nullptr,
     nullptr, nullptr},
    {"/api/general/uidLed", ROUTE_FIXED, "POST", nullptr, fixedText, nullptr, nullptr},
    {"/api/uptime", ROUTE_FIXED, "GET", handle_uptime_get, nullptr, nullptr, nullptr},
    {"/api/login", ROUTE_FIXED, "POST,GET", noFunction, fixedText, nullptr, nullptr},
    {"/api/logout", ROUTE_FIXED, "GET,POST", noFunction, fixedText, nullptr, nullptr},
    {"/api/talkback", ROUTE_FIXED, "GET", noFunction, nullptr, nullptr, nullptr},
    {"/api/talkback/start", ROUTE_FIXED, "PUT", nullptr, nullptr, handle_talkback_start_put,
     nullptr},
    {"/api/talkback/stop", ROUTE_FIXED, "PUT", nullptr, nullptr, handle_talkback_stop_put,
     nullptr},
    {"/api/changes", ROUTE_FIXED, "GET", handle_changes_get, nullptr, nullptr, nullptr},
    {"/api/zixiStats", ROUTE_FIXED, "GET", handle_zixi_stats_get, nullptr, nullptr, nullptr},
    {"/api/srtStats", ROUTE_FIXED, "GET", handle_srt_stats_get, nullptr, nullptr, nullptr},
};
// Computed from the array, so adding or removing an entry keeps the count right.
const size_t kRouteCount = sizeof kRoutes / sizeof kRoutes[0];
