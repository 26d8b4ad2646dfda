// The requests of the web module and the command-line tools that the
// service answers itself. Each handler reads its payload (when its code has
// one), checks it, stores and marks what changes, and answers; a refused
// request changes nothing.

#include "SysMngService.h"

#include "SysMngLeds.h"
#include "SysMngNetworkControl.h"
#include "SysMngRecordChecks.h"
#include "SysMngSapClient.h"
#include "SysMngSecurity.h"
#include "SysMngSettingsStore.h"
#include "SysMngSystemCommands.h"
#include "SysMngSystemInfo.h"
#include "datetime/SysMngTimeControl.h"

#include "sysmng/SysMngTextChecks.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The folder whose free space CMD_GENERAL_FREESPACE_GET reports.
constexpr const char* kFreeSpacePath = "/tmp";
// Sent as the message of an error record when apply_network_change reports that the old settings
// were not restored.
constexpr const char* kNetworkNotRestored =
    "The network change failed and the previous network settings could not be restored";

// Flags one file through the member pointer and requests a save pass. For example,
// markFile(control, &SysMngSaveMarks::streams) sets control.save.streams and
// control.marks.savePass to 1.
void markFile(DaemonControl& control, uint32_t SysMngSaveMarks::*file)
{
    control.save.*file = 1;
    control.marks.savePass = 1;
}

// Reads exactly sizeof record payload bytes from the client's slot and returns whether
// receivePayload succeeded.
template <class Record>
bool readRecord(SysMngService& service, int slot, SysMngHeader const& header, Record& record)
{
    return service.receivePayload(service.slots().slot(slot), header, &record, sizeof record);
}

// header.size counts the header itself, so a request without payload has a size of exactly
// SYSMNG_HEADER_SIZE.
bool hasPayload(SysMngHeader const& header) { return header.size != SYSMNG_HEADER_SIZE; }

// errorReply picks between an error reply and a negative acknowledgement. The set handlers for
// streams, decoder settings, network and security pass false.
int refuse(SysMngService& service, int slot, SysMngHeader const& header, bool errorReply)
{
    return errorReply ? service.sendErrorReply(slot, header.type)
                      : service.sendAck(slot, header.type, 0);
}

// A payload whose size the code does not take is read and dropped, so the
// next header is read where it starts.
template <class Record>
bool take(SysMngService& service, int slot, SysMngHeader const& header, Record& record)
{
    // Both a bare header and a payload one byte longer or shorter than the record land here.
    // Either way the payload is drained and nothing is read into the record.
    if (header.size != SYSMNG_HEADER_SIZE + sizeof record) {
        service.drainMessage(service.slots().slot(slot), header);
        return false;
    }
    return readRecord(service, slot, header, record);
}

// failed is 0 gives a positive acknowledgement; any other value is refused in the errorReply
// style.
int answer(SysMngService& service, int slot, SysMngHeader const& header, int failed,
           bool errorReply)
{
    if (!failed)
        return service.sendAck(slot, header.type, 1);
    return errorReply ? service.sendErrorReply(slot, header.type)
                      : service.sendAck(slot, header.type, 0);
}

// The whole record, byte for byte, is the answer payload.
template <class Record>
int sendRecord(SysMngService& service, int slot, SysMngHeader const& header, Record const& record)
{
    return service.sendData(slot, header.type, &record, sizeof record);
}

// A request of a code without payload that came with one.
bool strayPayload(SysMngService& service, int slot, SysMngHeader const& header)
{
    // Returning true means the message was drained and an error reply already sent, so callers
    // only return 1.
    if (!hasPayload(header))
        return false;
    service.drainMessage(service.slots().slot(slot), header);
    refuse(service, slot, header, true);
    return true;
}

// ------------------------------------------------------------- streams

int handleClientAck(SysMngService& service, int slot, SysMngHeader const& header)
{
    // A client's acknowledgement gets no answer; its payload, if any, is drained so the slot stays
    // in step.
    service.drainMessage(service.slots().slot(slot), header);
    return 1;
}

// With a payload, an id record selects one stream; without one, the whole list is sent, and an
// empty list gives an answer with no data.
int handleStreamGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    std::vector<stream_params_t> out;
    if (hasPayload(header)) {
        SysMngIdRecord id{};
        if (!take(service, slot, header, id) || check_str_range_params(id, control) != 0)
            return refuse(service, slot, header, true);
        // The index depends on check_str_range_params having accepted id.first, so that
        // streamPosition gives a position in the list.
        out.push_back(control.streams.entries[std::size_t(control.streamPosition(id.first))]);
    } else {
        out = control.streams.entries;
    }
    // Only the copies in `out` are masked; the stored entries keep their secrets.
    for (stream_params_t& record : out)
        sysmng_mask_secrets(record);
    return service.sendData(slot, header.type, out.data(), out.size() * sizeof(stream_params_t));
}

int handleStreamNew(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    stream_params_t record{};
    // The new entry is read from the back of the list, where stream_list_expand is taken to have
    // appended it with its assigned id.
    if (!take(service, slot, header, record) || check_stream_params(record, 1, 0, control) != 0 ||
        stream_list_expand(control, record) != 0)
        return refuse(service, slot, header, true);
    markFile(control, &SysMngSaveMarks::streams);
    ++control.changes.channelList;
    // The reply carries the stored entry, with its assigned id, but with its secrets masked.
    stream_params_t stored = control.streams.entries.back();
    sysmng_mask_secrets(stored);
    int const result = sendRecord(service, slot, header, stored);
    // The first stream added while nothing is selected is selected at once. This runs after the
    // reply, so a failed selection does not change the answer.
    if (control.streams.entries.size() == 1 && control.currentStream.id < 0 &&
        control.currentStream.status == CHANNEL_STATUS_NOT_SELECTED) {
        SysMngIdRecord const id{stored.id, stored.id};
        if (stream_list_select(control, id) == 0) {
            markFile(control, &SysMngSaveMarks::state);
            ++control.changes.channelInfo;
        }
    }
    return result;
}

// After the check with isNew and isStored both 0, record.id is the entry's list position, so it
// indexes the list directly.
int handleStreamSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    stream_params_t record{};
    if (!take(service, slot, header, record) || check_stream_params(record, 0, 0, control) != 0)
        return refuse(service, slot, header, false);
    stream_params_t& entry = control.streams.entries[std::size_t(record.id)];
    // Masked secrets sent back by the client are replaced with the stored ones, and then the
    // position in id gives way to the entry's real identifier.
    sysmng_keep_secrets(record, entry);
    record.id = entry.id;
    markFile(control, &SysMngSaveMarks::streams);
    ++control.changes.channelList;
    bool const current = control.currentStream.status != CHANNEL_STATUS_NOT_SELECTED &&
                         control.currentStream.id == entry.id;
    // A stream that is not playing is simply overwritten, always as not selected, and
    // acknowledged.
    if (!current) {
        record.status = CHANNEL_STATUS_NOT_SELECTED;
        entry = record;
        return service.sendAck(slot, header.type, 1);
    }
    // Only a change of the ultra-low-latency flag on the playing stream is judged again, with the
    // decoder counter raised.
    if ((control.currentStream.isUll != 0) != (record.isUll != 0)) {
        judge_ull_change(control, record);
        ++control.changes.decoderParameters;
    }
    // The playing stream is stopped and pushed again with the new settings. No reply is sent here;
    // the slot goes to markPush with the stream push.
    control.marks.channelStop = 1;
    record.status = CHANNEL_STATUS_STOPPED;
    entry = record;
    control.currentStream = record;
    service.markPush(PUSH_STREAM, slot);
    ++control.changes.channelInfo;
    return 0;
}

int handleStreamDel(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    SysMngIdRecord id{};
    if (!take(service, slot, header, id) || check_str_range_params(id, control) != 0)
        return refuse(service, slot, header, true);
    // The file and counter change only when stream_list_reduce succeeds; a failure gets an error
    // reply.
    int const failed = stream_list_reduce(control, id);
    if (!failed) {
        markFile(control, &SysMngSaveMarks::streams);
        ++control.changes.channelList;
    }
    return answer(service, slot, header, failed, true);
}

int handleStreamSelect(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    SysMngIdRecord id{};
    if (!take(service, slot, header, id) || check_str_range_params(id, control) != 0)
        return refuse(service, slot, header, true);
    // A selection changes both the streams file and the state file.
    int const failed = stream_list_select(control, id);
    if (!failed) {
        markFile(control, &SysMngSaveMarks::streams);
        markFile(control, &SysMngSaveMarks::state);
        ++control.changes.channelInfo;
    }
    return answer(service, slot, header, failed, true);
}

// ------------------------------------------------------------- decoder settings

// The service keeps the whole decoder block; a client asking for it gets
// that block rather than a relay that has no answer data.
int handleDecoderGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    return sendRecord(service, slot, header, service.control().decoder);
}

// Field is the member of the decoder block that the record replaces, and Which is the push that
// carries it to the decoder. The block changes only after the check accepts the record, and the
// answer is left to markPush with the slot.
template <class Record, Record decoder_block_t::*Field, SysMngPush Which>
int handleDecoderSet(SysMngService& service, int slot, SysMngHeader const& header,
                     int (*check)(Record&, DaemonControl const&), bool channelInfo)
{
    DaemonControl& control = service.control();
    Record record{};
    if (!take(service, slot, header, record) || check(record, control) != 0)
        return refuse(service, slot, header, false);
    control.decoder.*Field = record;
    markFile(control, &SysMngSaveMarks::decoder);
    if (channelInfo)
        ++control.changes.channelInfo;
    ++control.changes.decoderParameters;
    service.markPush(Which, slot);
    return 0;
}

int handleVideoSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    return handleDecoderSet<video_out_params_t, &decoder_block_t::video, PUSH_VIDEO>(
        service, slot, header,
        [](video_out_params_t& r, DaemonControl const& c) {
            // The playing stream's flag sets the limits, and the control block also serves as the
            // record store.
            return check_video_out_params(r, c.currentStream.isUll, c);
        },
        true);
}

int handleAudioSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    return handleDecoderSet<audio_out_params_t, &decoder_block_t::audio, PUSH_AUDIO>(
        service, slot, header,
        [](audio_out_params_t& r, DaemonControl const&) { return check_audio_out_params(r); },
        false);
}

int handleDecoderConfigurationSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    return handleDecoderSet<decoder_params_t, &decoder_block_t::decoder, PUSH_DECODER>(
        service, slot, header,
        [](decoder_params_t& r, DaemonControl const& c) {
            return check_decoder_params(r, c.currentStream.isUll);
        },
        false);
}

int handleAncillarySet(SysMngService& service, int slot, SysMngHeader const& header)
{
    return handleDecoderSet<ancdata_params_t, &decoder_block_t::ancdata, PUSH_ANCDATA>(
        service, slot, header,
        [](ancdata_params_t& r, DaemonControl const&) { return check_ancdata_params(r); }, false);
}

int handleTalkbackSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    // Like video, a talkback change also raises the channel information counter.
    return handleDecoderSet<talkback_params_t, &decoder_block_t::talkback, PUSH_TALKBACK>(
        service, slot, header,
        [](talkback_params_t& r, DaemonControl const&) { return check_talkback_params(r); }, true);
}

// ------------------------------------------------------------- channel

int handleChannelGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    // With a stream selected, the request, payload and all, goes to the decoder, and the answer
    // comes from there.
    if (control.currentStream.status != CHANNEL_STATUS_NOT_SELECTED)
        return service.forwardToDecoder(slot, header);
    if (strayPayload(service, slot, header))
        return 1;
    // With nothing selected, a placeholder channel is answered from the stored decoder settings.
    channel_params_t channel{};
    channel.stream.id = -1;
    sysmng_set_text(channel.stream.ipAddress, "0.0.0.0");
    sysmng_set_text(channel.stream.name, "No stream");
    sysmng_set_text(channel.stream.forwardingTargetAddress, "0.0.0.0");
    channel.stream.forwardingUdpPacketSize = 1316;
    channel.stream.forwardingTtl = 1;
    channel.stream.status = CHANNEL_STATUS_NOT_SELECTED;
    sysmng_set_text(channel.resolution, "None");
    channel.outputResolution = control.decoder.video.outputResolution;
    channel.talkbackOption = control.decoder.talkback.talkbackOption;
    // isTalkback is 1 exactly when the talkback LED value is 0.
    channel.isTalkback = control.leds.talkback == 0 ? 1 : 0;
    return sendRecord(service, slot, header, channel);
}

int handleChannelStartStop(SysMngService& service, int slot, SysMngHeader const& header)
{
    // Every refusal comes before the running flag and its file change.
    if (service.refuseTooLargeToRelay(slot, header))
        return 1;
    DaemonControl& control = service.control();
    // Only CMD_CHANNEL_START and CMD_CHANNEL_STOP reach this handler, so any code that is not a
    // start is a stop.
    bool const start = header.type == CMD_CHANNEL_START;
    // A selection reaches the decoder over the next passes, a channel stop
    // and then the stream: a start relayed before them would be undone by
    // both. It follows the stream instead, as after a reconnection.
    bool const handingOn = control.marks.channelStop != 0 || control.push[PUSH_STREAM].pending != 0;
    // For example, just after a selection channelStop is 1, so a start with a stream selected only
    // sets channelRunning and channelStart and is acknowledged at once.
    bool const followsStream =
        start && handingOn && control.currentStream.status != CHANNEL_STATUS_NOT_SELECTED;
    // A start that is held back checks for a stray payload itself. A relayed request takes its
    // payload on to the decoder.
    if (followsStream && strayPayload(service, slot, header))
        return 1;
    // The running flag is saved in the state file whether the request is held back or relayed.
    control.channelRunning = start ? 1 : 0;
    markFile(control, &SysMngSaveMarks::state);
    if (followsStream) {
        control.marks.channelStart = 1;
        return service.sendAck(slot, header.type, 1);
    }
    // A stop takes back a start that still waits for its stream.
    if (!start)
        control.marks.channelStart = 0;
    return service.forwardToDecoder(slot, header);
}

// ------------------------------------------------------------- network

int handleNetworkGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    // Records 0 and 1 describe the two interfaces.
    network_params_t records[2]{};
    for (uint32_t number = 0; number < 2; ++number)
        fill_network_params(service.control(), records[number], number);
    // When both claim the primary default gateway, both flags are cleared, so the client never
    // sees two primaries.
    if (records[0].isPrimaryDefaultGateway && records[1].isPrimaryDefaultGateway)
        records[0].isPrimaryDefaultGateway = records[1].isPrimaryDefaultGateway = 0;
    return service.sendData(slot, header.type, records, sizeof records);
}

int handleNetworkSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    // The payload must be a whole number of records, at least one. For example, one and a half
    // records, or none, is drained and refused.
    std::size_t const length = header.size - SYSMNG_HEADER_SIZE;
    std::size_t const count = length / sizeof(network_params_t);
    std::vector<network_params_t> records(count);
    if (count == 0 || count * sizeof(network_params_t) != length) {
        service.drainMessage(service.slots().slot(slot), header);
        return refuse(service, slot, header, false);
    }
    if (!service.receivePayload(service.slots().slot(slot), header, records.data(), length))
        return refuse(service, slot, header, false);
    // Starts from the stored management access, so an interface without a record keeps its flag. A
    // change leaving neither interface with management access is refused.
    uint32_t access[2] = {control.systemSettings.managementAccessEth0,
                          control.systemSettings.managementAccessEth1};
    int primaries = 0;
    bool valid = true;
    for (network_params_t& record : records) {
        if (check_network_params(record) != 0) {
            valid = false;
            break;
        }
        primaries += record.isPrimaryDefaultGateway ? 1 : 0;
        // record.id indexes the array only after check_network_params has accepted the record.
        access[record.id] = record.isManagementAccess;
    }
    // Invalid records, two primary gateways or no management access all get a negative
    // acknowledgement, not an error reply.
    if (!valid || primaries > 1 || (!access[0] && !access[1]))
        return service.sendAck(slot, header.type, 0);
    // The client is answered over a local socket that the change does not
    // touch, so it can wait for the outcome; a failed change has put the
    // interfaces back as they were, unless that failed too, which the
    // client must learn: the appliance may be left without an address.
    int const outcome = apply_network_change(control, records, access);
    if (outcome == kSysMngNetworkChangeNotRestored) {
        SysMngErrorRecord error{};
        sysmng_set_text(error.message, kNetworkNotRestored);
        // The error record is sent as data with 0 as the last argument, so the client gets the
        // message instead of a bare refusal.
        return service.sendData(slot, header.type, &error, sizeof error, 0);
    }
    if (outcome != kSysMngNetworkChangeApplied)
        return service.sendAck(slot, header.type, 0);
    // After the interfaces change, the stored SAP settings are applied again; only then are the
    // network and system files marked.
    apply_sap_params(control, control.systemSettings.sap);
    markFile(control, &SysMngSaveMarks::network);
    markFile(control, &SysMngSaveMarks::system);
    ++control.changes.networkParameters;
    control.marks.addressChangePush = 1;
    return service.sendAck(slot, header.type, 1);
}

int handleSapGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    return sendRecord(service, slot, header, service.control().systemSettings.sap);
}

int handleSapSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    sap_params_t record{};
    if (!take(service, slot, header, record) || check_sap_params(record) != 0)
        return refuse(service, slot, header, true);
    int const failed = apply_sap_params(control, record);
    if (!failed) {
        markFile(control, &SysMngSaveMarks::system);
        ++control.changes.networkParameters;
    }
    return answer(service, slot, header, failed, true);
}

int handleSapStreamGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    std::vector<sap_item_t> items;
    // Without a SAP client, the answer is an empty list.
    auto* client = static_cast<SysMngSapClient*>(service.sapPart());
    const sap_session_item_t* list = nullptr;
    int count = 0;
    // Every live session, not the changes since the last request: each
    // request answers the whole list the listener holds now.
    if (client && sap_client_get_info(*client, &list, &count, 1) == 0 && count > 0) {
        items.resize(std::size_t(count));
        // If filling the list fails, an empty list is sent rather than partly filled items.
        if (sap_client_fill_list(*client, list, count, items.data()) != 0)
            items.clear();
    }
    return service.sendData(slot, header.type, items.data(), items.size() * sizeof(sap_item_t));
}

int handleServicesGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    int on = 0;
    // The answer reports discovery as 0 or 1, read from network control rather than from the
    // stored settings.
    network_control_get_discovery(&on);
    services_params_t const record{static_cast<uint8_t>(on ? 1 : 0)};
    return sendRecord(service, slot, header, record);
}

int handleServicesSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    services_params_t record{};
    if (!take(service, slot, header, record))
        return refuse(service, slot, header, true);
    // Any non-zero discovery byte counts as on; no file is marked here, only the counter.
    int const failed = network_control_set_discovery(control, record.discovery ? 1 : 0);
    if (!failed)
        ++control.changes.networkParameters;
    return answer(service, slot, header, failed, true);
}

// ------------------------------------------------------------- security

int handleSecurityGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    DaemonControl& control = service.control();
    auto record = std::make_unique<security_params_t>();
    // The hostname comes from the service state, and the banner and certificate name come from the
    // control block.
    sysmng_set_text(record->hostname, service.state().hostname);
    record->isBannerEnabled = control.security.bannerEnabled ? 1 : 0;
    sysmng_set_text(record->bannerText, control.security.bannerText);
    sysmng_set_text(record->certificateName, control.security.certificateName);
    return sendRecord(service, slot, header, *record);
}

int handleSecuritySet(SysMngService& service, int slot, SysMngHeader const& header)
{
    auto record = std::make_unique<security_params_t>();
    if (!take(service, slot, header, *record))
        return refuse(service, slot, header, false);
    // Forces every text of the request to end inside its field before any of it is used.
    SysMngEndTexts(*record);
    // A password change counts as asked for when either password field is non-empty.
    bool const passwordAsked = record->currentPassword[0] || record->newPassword[0];
    bool const passwordChanged =
        passwordAsked && change_password(record->currentPassword, record->newPassword) == 0;
    // A password change that was asked for and failed refuses the whole
    // write, and a refused write changes nothing: the banner stays as it was.
    bool const bannerOk = (!passwordAsked || passwordChanged) &&
                          apply_consent_banner(service.control(), *record) == 0;
    // When a password change was asked for, the answer reports that change alone; otherwise it
    // reports the banner write.
    bool const ok = passwordAsked ? passwordChanged : bannerOk;
    // Zeroes the passwords before the record is freed.
    std::memset(record.get(), 0, sizeof *record);
    return service.sendAck(slot, header.type, ok ? 1 : 0);
}

file_reply_t fileReply(bool ok)
{
    file_reply_t reply{};
    // The status and message texts the client reads on success and on failure.
    sysmng_set_text(reply.status, ok ? "server" : "error");
    sysmng_set_text(reply.message, ok ? "OK" : "ERROR");
    return reply;
}

int handleCertificate(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    auto request = std::make_unique<file_request_t>();
    if (!take(service, slot, header, *request))
        return refuse(service, slot, header, true);
    SysMngEndTexts(*request);
    // A rejected certificate gets an error reply. On success the stored name is read back from the
    // installed certificate.
    if (set_certificate(request->path) != 0)
        return service.sendErrorReply(slot, header.type);
    get_certificate(control.security.certificateName, sizeof control.security.certificateName);
    file_reply_t const reply = fileReply(true);
    return sendRecord(service, slot, header, reply);
}

int handleCertificateDefault(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    // The stored certificate name is cleared only when the reset succeeds.
    int const failed = reset_certificate();
    if (!failed)
        service.control().security.certificateName[0] = '\0';
    return answer(service, slot, header, failed, true);
}

int handleNoticeGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    auto record = std::make_unique<consent_banner_t>();
    record->isBannerEnabled = service.control().security.bannerEnabled ? 1 : 0;
    sysmng_set_text(record->bannerText, service.control().security.bannerText);
    return sendRecord(service, slot, header, *record);
}

// ------------------------------------------------------------- date and time

int handleDateTimeGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    datetime_params_t record{};
    fill_datetime_params(service.control(), record);
    return sendRecord(service, slot, header, record);
}

int handleDateTimeSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    datetime_params_t record{};
    if (!take(service, slot, header, record) || check_datetime_params(record) != 0)
        return refuse(service, slot, header, true);
    // The counter rises only when apply_datetime_params succeeds; check and apply failures both
    // get an error reply.
    int const failed = apply_datetime_params(control, record);
    if (!failed)
        ++control.changes.datetimeParameters;
    return answer(service, slot, header, failed, true);
}

// ------------------------------------------------------------- state records

int handlePortsGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    DaemonControl& control = service.control();
    // A set bit in portsMask makes the port read as 0, and a clear bit as 1. The Ethernet values
    // come from the cable state instead, and power is always 0.
    uint32_t const mask = control.portsMask;
    auto free = [mask](uint32_t bit) { return (mask & bit) ? 0 : 1; };
    ports_params_t record{};
    record.ethernet1 = network_control_get_cable_state(control, 0);
    record.ethernet2 = network_control_get_cable_state(control, 1);
    record.dvbAsiIn = free(PORT_BIT_DVB_ASI_IN);
    record.dvbAsiOut = free(PORT_BIT_DVB_ASI_OUT);
    record.serialAudioGenLock = free(PORT_BIT_SERIAL_AUDIO_GENLOCK);
    record.cvbs = free(PORT_BIT_COMPOSITE);
    record.hdmi = free(PORT_BIT_HDMI);
    record.sdi1 = free(PORT_BIT_SDI1);
    record.sdi2 = free(PORT_BIT_SDI2);
    record.power = 0;
    return sendRecord(service, slot, header, record);
}

int handleLedsGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    return sendRecord(service, slot, header, service.control().leds);
}

int handleChangesGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    // A copy of the change counters is sent, with the software field replaced by the build value,
    // which is computed once.
    changes_params_t record = service.control().changes;
    // Differs between builds, so a client can tell that the software was
    // replaced.
    static uint32_t const build = sysmng_software_build();
    record.software = build;
    return sendRecord(service, slot, header, record);
}

int handleGeneralGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    return sendRecord(service, slot, header, service.state().system);
}

int handleMark(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    SysMngMarks& marks = service.control().marks;
    (header.type == CMD_GENERAL_RESTART ? marks.reboot : marks.factoryReset) = 1;
    return service.sendAck(slot, header.type, 1);
}

int sendFileReply(SysMngService& service, int slot, SysMngHeader const& header, bool ok)
{
    file_reply_t const reply = fileReply(ok);
    // The last argument follows ok, as in the reply texts.
    return service.sendData(slot, header.type, &reply, sizeof reply, ok ? 1 : 0);
}

int handleFirmwareUpgrade(SysMngService& service, int slot, SysMngHeader const& header)
{
    SysMngUpgrade& upgrade = service.state().upgrade;
    auto request = std::make_unique<file_request_t>();
    // A request of the wrong size leaves the previous upgrade state untouched.
    if (!take(service, slot, header, *request))
        return sendFileReply(service, slot, header, false);
    SysMngEndTexts(*request);
    // The upgrade state is reset before the new package is named. A package failing the fast check
    // is deleted and forgotten, so no half-started upgrade remains.
    upgrade = SysMngUpgrade{};
    sysmng_set_text(upgrade.package, request->path);
    if (check_package_fast(upgrade.package) != 0) {
        system_delete_upload(upgrade.package);
        upgrade.package[0] = '\0';
        return sendFileReply(service, slot, header, false);
    }
    // A package that passes only starts the upgrade's first stage, and the power LED blinks while
    // it runs.
    upgrade.state = UPGRADE_STOPPING_DECODER;
    led_set_state(SYSMNG_LED_POWER, SYSMNG_LED_BLINK, 250);
    return sendFileReply(service, slot, header, true);
}

int handleUpgradeStatusGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    SysMngUpgrade const& upgrade = service.state().upgrade;
    upgrade_status_t record{};
    // UPGRADE_NONE reports 2, UPGRADE_REBOOTING reports 1, and every stage between reports 0.
    record.status = upgrade.state == UPGRADE_NONE        ? 2
                    : upgrade.state == UPGRADE_REBOOTING ? 1
                                                         : 0;
    sysmng_set_text(record.stage, upgrade.status);
    record.percent = upgrade.percent;
    return sendRecord(service, slot, header, record);
}

int handleFreeSpaceGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    freespace_params_t const record{get_free_space(kFreeSpacePath)};
    return sendRecord(service, slot, header, record);
}

int handleUptimeGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    if (strayPayload(service, slot, header))
        return 1;
    uptime_params_t record{};
    uint32_t date[3] = {};
    uint32_t time[3] = {};
    time_control_get_date(&date[0], &date[1], &date[2]);
    time_control_get_time(&time[0], &time[1], &time[2]);
    // The three date values print in reverse order of how they were read, the first of them with
    // four digits, followed by the three time values in order.
    std::snprintf(record.dateTime, sizeof record.dateTime, "%02u.%02u.%04u %02u:%02u:%02u",
                  date[2], date[1], date[0], time[0], time[1], time[2]);
    uint32_t seconds = 0;
    time_control_get_uptime(&seconds);
    sysmng_set_text(record.uptime, sysmng_uptime_text(seconds).c_str());
    // A failed temperature or fan reading reports 0 rather than failing the request.
    if (get_board_temp(0, &record.temperatureC) != 0)
        record.temperatureC = 0;
    if (get_fan_speed(&record.fansRPM) != 0)
        record.fansRPM = 0;
    return sendRecord(service, slot, header, record);
}

// ------------------------------------------------------------- configurations

config_params_t answered(DaemonControl const& control, stored_config_t const& entry)
{
    config_params_t record = entry.config;
    // The autostart flag is derived from the list's autostart identifier; the flag stored in the
    // entry is ignored.
    record.isAutoStart = entry.config.id == control.configs.autostartId ? 1 : 0;
    return record;
}

int handleConfigurationGet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    std::vector<config_params_t> out;
    if (hasPayload(header)) {
        SysMngIdRecord id{};
        if (!take(service, slot, header, id) || check_cfg_range_params(id, control) != 0)
            return refuse(service, slot, header, true);
        // The checked identifier is mapped to its list position by get_cfg_list_num.
        out.push_back(answered(
            control, control.configs.entries[std::size_t(get_cfg_list_num(control, id.first))]));
    } else {
        for (stored_config_t const& entry : control.configs.entries)
            out.push_back(answered(control, entry));
    }
    return service.sendData(slot, header.type, out.data(), out.size() * sizeof(config_params_t));
}

int handleConfigurationNew(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    config_params_t record{};
    if (!take(service, slot, header, record) || check_config_params(record, 1, control) != 0 ||
        config_list_expand(control, record) != 0)
        return refuse(service, slot, header, true);
    markFile(control, &SysMngSaveMarks::configs);
    ++control.changes.configList;
    // The answer is the appended entry, with its autostart flag derived like every other answer.
    return sendRecord(service, slot, header, answered(control, control.configs.entries.back()));
}

int handleConfigurationSet(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    config_params_t record{};
    // The check with isNew 0 and the write are both refusals, so a failed apply_config_params gets
    // an error reply and marks nothing.
    if (!take(service, slot, header, record) || check_config_params(record, 0, control) != 0 ||
        apply_config_params(control, record) != 0)
        return refuse(service, slot, header, true);
    markFile(control, &SysMngSaveMarks::configs);
    ++control.changes.configList;
    return service.sendAck(slot, header.type, 1);
}

int handleConfigurationDel(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    SysMngIdRecord id{};
    if (!take(service, slot, header, id) || check_cfg_range_params(id, control) != 0 ||
        config_list_reduce(control, id) != 0)
        return refuse(service, slot, header, true);
    markFile(control, &SysMngSaveMarks::configs);
    ++control.changes.configList;
    return service.sendAck(slot, header.type, 1);
}

int handleConfigurationActivate(SysMngService& service, int slot, SysMngHeader const& header)
{
    DaemonControl& control = service.control();
    SysMngIdRecord id{};
    if (!take(service, slot, header, id) || check_cfg_range_params(id, control) != 0)
        return refuse(service, slot, header, true);
    // Activation raises the channel and decoder counters but marks no file here.
    if (config_list_select(control, id, 1) != 0)
        return service.sendErrorReply(slot, header.type);
    ++control.changes.channelInfo;
    ++control.changes.decoderParameters;
    return service.sendAck(slot, header.type, 1);
}

}  // namespace

// Only non-empty secrets are masked, so the client can tell an unset secret from a set one.
void sysmng_mask_secrets(stream_params_t& record)
{
    if (record.channelPassword[0])
        sysmng_set_text(record.channelPassword, kSysMngSecretMask);
    if (record.aesKey[0])
        sysmng_set_text(record.aesKey, kSysMngSecretMask);
}

// A field that comes back equal to the mask is taken as unchanged, and the stored bytes replace it
// in full; any other text replaces the secret.
void sysmng_keep_secrets(stream_params_t& record, stream_params_t const& stored)
{
    if (std::strcmp(record.channelPassword, kSysMngSecretMask) == 0)
        std::memcpy(record.channelPassword, stored.channelPassword, sizeof record.channelPassword);
    if (std::strcmp(record.aesKey, kSysMngSecretMask) == 0)
        std::memcpy(record.aesKey, stored.aesKey, sizeof record.aesKey);
}

void sysmng_client_handlers(SysMngClientHandler (&table)[CMD_MAX_NUM])
{
    struct Row {
        uint32_t code;
        SysMngClientHandler handler;
    };
    static constexpr Row kRows[] = {
        {CMD_ACKNOWLEDGE, handleClientAck},
        {CMD_STREAM_GET, handleStreamGet},
        {CMD_STREAM_NEW, handleStreamNew},
        {CMD_STREAM_SET, handleStreamSet},
        {CMD_STREAM_DEL, handleStreamDel},
        {CMD_STREAM_SELECT, handleStreamSelect},
        {CMD_DECODER_GET, handleDecoderGet},
        {CMD_DECODER_VIDEO_SET, handleVideoSet},
        {CMD_DECODER_AUDIO_SET, handleAudioSet},
        {CMD_DECODER_CONFIGURATION_SET, handleDecoderConfigurationSet},
        {CMD_DECODER_VBIANC_SET, handleAncillarySet},
        {CMD_DECODER_TALKBACK_SET, handleTalkbackSet},
        {CMD_CHANNEL_GET, handleChannelGet},
        {CMD_CHANNEL_START, handleChannelStartStop},
        {CMD_CHANNEL_STOP, handleChannelStartStop},
        {CMD_NETWORK_GET, handleNetworkGet},
        {CMD_NETWORK_SET, handleNetworkSet},
        {CMD_SAP_GET, handleSapGet},
        {CMD_SAP_SET, handleSapSet},
        {CMD_SAP_STREAM_GET, handleSapStreamGet},
        {CMD_SECURITY_GET, handleSecurityGet},
        {CMD_SECURITY_SET, handleSecuritySet},
        {CMD_SECURITY_CERTIFICATE, handleCertificate},
        {CMD_SECURITY_CERTIFICATE_DEFAULT, handleCertificateDefault},
        {CMD_NOTICE_GET, handleNoticeGet},
        {CMD_SYSDATETIME_GET, handleDateTimeGet},
        {CMD_SYSDATETIME_SET, handleDateTimeSet},
        {CMD_PORTS_GET, handlePortsGet},
        {CMD_LEDS_GET, handleLedsGet},
        {CMD_SERVICES_GET, handleServicesGet},
        {CMD_SERVICES_SET, handleServicesSet},
        {CMD_CONFIGURATION_GET, handleConfigurationGet},
        {CMD_CONFIGURATION_NEW, handleConfigurationNew},
        {CMD_CONFIGURATION_SET, handleConfigurationSet},
        {CMD_CONFIGURATION_DEL, handleConfigurationDel},
        {CMD_CONFIGURATION_ACTIVATE, handleConfigurationActivate},
        {CMD_GENERAL_GET, handleGeneralGet},
        {CMD_GENERAL_RESTART, handleMark},
        {CMD_GENERAL_FACTORY_RESET, handleMark},
        {CMD_GENERAL_FIRMWARE_UPGRADE, handleFirmwareUpgrade},
        {CMD_GENERAL_UPGRADE_STATUS_GET, handleUpgradeStatusGet},
        {CMD_GENERAL_FREESPACE_GET, handleFreeSpaceGet},
        {CMD_UPTIME_GET, handleUptimeGet},
        {CMD_CHANGES_GET, handleChangesGet},
    };
    // Every code starts with no handler, so codes without a row stay null; each row's code must be
    // below CMD_MAX_NUM.
    for (SysMngClientHandler& entry : table)
        entry = nullptr;
    for (Row const& row : kRows)
        table[row.code] = row.handler;
}
