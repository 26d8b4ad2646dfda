/*
 * Runs the daemon's main loop: start() brings the parts up in order, and cleanup() takes down only
 * those whose open flag or object is set, in reverse order. Each pass() checks the reset key and
 * pings the watchdog, then waits on the connection slots. Client requests go to a handler or are
 * forwarded to the decoder application, and the decoder's answers are relayed back to the slot
 * named in their id. After that a pass runs the upgrade state machine, or the updates, deferred
 * actions and one queued push. Handlers and this loop share m_control's marks and push records.
 * m_state holds the per-slot owed answers and the peer counters that keep a slot's later client
 * from receiving an earlier client's answer.
 */
#include "SysMngService.h"

#include "SysMngLeds.h"
#include "SysMngMessageReader.h"
#include "SysMngNetworkControl.h"
#include "SysMngProcesses.h"
#include "SysMngRecordChecks.h"
#include "SysMngResetKey.h"
#include "SysMngSapClient.h"
#include "SysMngSecurity.h"
#include "SysMngSettingsStore.h"
#include "SysMngSystemCommands.h"
#include "SysMngSystemInfo.h"
#include "SysMngWatchdog.h"
#include "datetime/SysMngTimeControl.h"

#include "at24_eeprom.h"
#include "sysmng/SysMngMessage.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Seconds of the coarse monotonic clock; 0 when it cannot be read.
long coarseSeconds()
{
    // Callers treat 0 as an unreadable clock: stopping the decoder aborts on it, and the reboot
    // wait ends on it.
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
        return 0;
    return static_cast<long>(now.tv_sec);
}

// usleep takes microseconds, so the pass timeout in milliseconds is multiplied by 1000.
void sleepPass() { usleep(kSysMngPassTimeoutMs * 1000); }

// One pushable part of the decoder block: its push kind, the command that carries it, and the byte
// range of decoder_block_t that is sent.
struct PushRow {
    SysMngPush which;
    uint32_t code;
    std::size_t offset;  // in the decoder block
    std::size_t length;
};

// The row order is the priority: messagesSend sends only the first pending row in a call, and the
// stream push and channel start only when no row was pending.
constexpr PushRow kPushRows[] = {
    {PUSH_VIDEO, CMD_DECODER_VIDEO_SET, offsetof(decoder_block_t, video), sizeof(video_out_params_t)},
    {PUSH_AUDIO, CMD_DECODER_AUDIO_SET, offsetof(decoder_block_t, audio), sizeof(audio_out_params_t)},
    {PUSH_DECODER, CMD_DECODER_CONFIGURATION_SET, offsetof(decoder_block_t, decoder),
     sizeof(decoder_params_t)},
    {PUSH_ANCDATA, CMD_DECODER_VBIANC_SET, offsetof(decoder_block_t, ancdata),
     sizeof(ancdata_params_t)},
    {PUSH_TALKBACK, CMD_DECODER_TALKBACK_SET, offsetof(decoder_block_t, talkback),
     sizeof(talkback_params_t)},
};

}  // namespace

// m_client is indexed by command code and m_private by private index. readDecoder also uses entry
// 0 of m_private for unsolicited acknowledges.
SysMngService::SysMngService(DaemonControl& control) : m_control(control)
{
    sysmng_client_handlers(m_client);
    sysmng_private_handlers(m_private);
}

// cleanup tests a flag or object before each step and clears it, so it undoes a partial start, and
// a second call does nothing.
SysMngService::~SysMngService() { cleanup(); }

SysMngRestartable* SysMngService::sapPart() const { return m_sap.get(); }

void SysMngService::fillSystemInformation()
{
    system_params_t& system = m_state.system;
    // Passing the size minus one keeps the last byte of each serial field for a terminator.
    at24_eeprom_fast_get_system_serial(system.systemSerialNumber,
                                       sizeof system.systemSerialNumber - 1);
    at24_eeprom_fast_get_board_serial(system.boardSerialNumber,
                                      sizeof system.boardSerialNumber - 1);
    SysMngEndTexts(system);
    get_version_info(system.software, sizeof system.software,
                     m_control.bootMode == SYSMNG_BOOT_FACTORY);
    get_hostname_info(m_state.hostname, sizeof m_state.hostname);
    int enabled = 0;
    // The banner and certificate name are read into m_control.security, so apply_consent_banner
    // can compare later records against them.
    get_consent_banner(m_control.security.bannerText, sizeof m_control.security.bannerText,
                       &enabled);
    // Normalises any nonzero switch to 1.
    m_control.security.bannerEnabled = enabled ? 1 : 0;
    get_certificate(m_control.security.certificateName,
                    sizeof m_control.security.certificateName);
    close_kept_secrets();
}

int SysMngService::startConnections()
{
    // The flag is set only after open succeeds, so cleanup never closes slots that were not
    // opened.
    if (!m_slots.open())
        return 1;
    m_connectionsOpen = true;
    return 0;
}

int SysMngService::start()
{
    // The command runner is set and the settings loaded before anything else, as
    // fillSystemInformation and the parts below read m_control.
    m_control.commands = &sysmng_command_runner();
    sysmng_params_init(m_control);
    sysmng_params_load(m_control);
    int mode = 0;
    // Any failure returns 1 at once without undoing anything; the flags set after each success let
    // cleanup undo exactly what was opened.
    if (get_boot_mode(&mode) != 0)
        return 1;
    m_control.bootMode = mode;
    fillSystemInformation();

    if (buttons_control_init() != 0)
        return 1;
    m_keyOpen = true;
    // m_time is kept even when init fails, so cleanup still closes it. The pointer goes into
    // m_control only after init succeeds.
    m_time = std::make_unique<SysMngTimePart>(m_control);
    if (m_time->init() != 0)
        return 1;
    m_control.timePart = m_time.get();
    if (network_control_init(m_control) != 0)
        return 1;
    m_networkOpen = true;
    m_sap = std::make_unique<SysMngSapClient>(m_control);
    if (m_sap->init() != 0)
        return 1;
    m_control.sapPart = m_sap.get();
    if (startConnections() != 0)
        return 1;
    if (watchdog_init(kSysMngWatchdogSeconds) != 0)
        return 1;
    m_watchdogOpen = true;
    if (check_boot_flag() != 0)
        return 1;
    // The power LED is taken from the PIC and lit steadily; cleanup turns it off and hands it
    // back.
    power_led_control_by_pic(0);
    led_set_state(SYSMNG_LED_POWER, SYSMNG_LED_ON, 0);
    return 0;
}

void SysMngService::cleanup()
{
    if (m_watchdogOpen)
        watchdog_close();
    m_watchdogOpen = false;
    if (m_connectionsOpen) {
        m_slots.close();
        m_connectionsOpen = false;
    }
    if (m_sap) {
        // Each pointer in m_control is cleared before its object is destroyed, so nothing reaches
        // a freed part.
        m_control.sapPart = nullptr;
        m_sap.reset();
    }
    if (m_networkOpen)
        network_control_close(m_control);
    m_networkOpen = false;
    if (m_time) {
        m_control.timePart = nullptr;
        m_time->close();
        m_time.reset();
    }
    if (m_keyOpen) {
        buttons_control_close();
        m_keyOpen = false;
        // The settings clean-up and the LED hand-back are tied to m_keyOpen, the first open flag
        // start sets.
        sysmng_params_clean(m_control);
        led_set_state(SYSMNG_LED_POWER, SYSMNG_LED_OFF, 0);
        power_led_control_by_pic(1);
    }
}

void SysMngService::pass()
{
    if (quitting())
        return;
    if (m_keyOpen) {
        int key = SYSMNG_KEY_NONE;
        // A short press marks a reboot and a long press a factory reset. Both take effect in
        // deferredActions, which a pass skips while an upgrade runs, so the marks wait until then.
        if (buttons_control_check_reset(&key) == 0) {
            if (key == SYSMNG_KEY_SHORT_PRESS)
                m_control.marks.reboot = 1;
            else if (key == SYSMNG_KEY_LONG_PRESS)
                m_control.marks.factoryReset = 1;
        }
    }
    if (m_watchdogOpen)
        watchdog_ping();
    messagesWait();
    // During an upgrade the network and time updates, deferred actions and pushes are skipped;
    // upgradeStep sends the close request itself.
    if (upgradeRunning()) {
        upgradeStep();
        return;
    }
    if (m_networkOpen)
        network_control_check_updates(m_control);
    if (m_time)
        time_control_check_updates(m_control);
    deferredActions();
    messagesSend();
}

void SysMngService::deferredActions()
{
    SysMngMarks& marks = m_control.marks;
    // Saving comes before the factory reset, and the reset sets reboot so the reboot follows in
    // this same call.
    if (marks.savePass) {
        marks.savePass = 0;
        sysmng_params_save(m_control);
    }
    if (marks.factoryReset) {
        marks.factoryReset = 0;
        sysmng_params_reset(m_control);
        marks.reboot = 1;
    }
    if (marks.decoderRestart) {
        marks.decoderRestart = 0;
        // Whether the channel was running is kept, so decoderConnected starts it again for the
        // restarted application.
        m_control.configs.channelShouldRun = m_control.channelRunning;
        system_restart_bvapp();
    }
    if (marks.reboot) {
        marks.reboot = 0;
        system_reboot();
    }
    if (marks.powerOff) {
        marks.powerOff = 0;
        system_power_off();
    }
}

// ---------------------------------------------------------------- answers

int SysMngService::sendData(int slot, uint32_t code, const void* data, std::size_t length,
                            uint32_t result)
{
    // The payload is a SysMngAck of code, result and data length, followed by the data. It is
    // wrapped in CMD_ACKNOWLEDGE with id -1.
    std::vector<uint8_t> payload(sizeof(SysMngAck) + length);
    SysMngAck const ack{code, result, static_cast<uint32_t>(length)};
    std::memcpy(payload.data(), &ack, sizeof ack);
    if (length)
        std::memcpy(payload.data() + sizeof ack, data, length);
    std::vector<uint8_t> message;
    if (!SysMngBuildMessage(CMD_ACKNOWLEDGE, -1, payload.data(),
                            static_cast<uint32_t>(payload.size()), message))
        return 1;
    // A partial send counts as failure here; sendAck and sendErrorReply check only the send call's
    // result.
    size_t sent = message.size();
    return SysMngConnectionSend(m_slots.slot(slot), message.data(), &sent) == 0 &&
                   sent == message.size()
               ? 0
               : 1;
}

int SysMngService::sendAck(int slot, uint32_t code, uint32_t result)
{
    SysMngAck const ack{code, result, 0};
    std::vector<uint8_t> message;
    if (!SysMngBuildMessage(CMD_ACKNOWLEDGE, -1, &ack, sizeof ack, message))
        return 1;
    size_t sent = message.size();
    return SysMngConnectionSend(m_slots.slot(slot), message.data(), &sent) == 0 ? 0 : 1;
}

// Packed, so the error record follows the ack with no padding and matches the length the ack
// states. The result field is 0 and the text is "ERROR".
int SysMngService::sendErrorReply(int slot, uint32_t code)
{
    struct {
        SysMngAck ack;
        SysMngErrorRecord error;
    } __attribute__((packed)) reply{};
    reply.ack = SysMngAck{code, 0, sizeof(SysMngErrorRecord)};
    sysmng_set_text(reply.error.message, "ERROR");
    std::vector<uint8_t> message;
    if (!SysMngBuildMessage(CMD_ACKNOWLEDGE, -1, &reply, sizeof reply, message))
        return 1;
    size_t sent = message.size();
    return SysMngConnectionSend(m_slots.slot(slot), message.data(), &sent) == 0 ? 0 : 1;
}

bool SysMngService::receivePayload(SysMngConnection* from, SysMngHeader const& header,
                                   void* record, std::size_t length)
{
    // The total size must match exactly. For a 16-byte record, header.size must be
    // SYSMNG_HEADER_SIZE + 16, or false is returned before anything is read.
    if (header.size != SYSMNG_HEADER_SIZE + length)
        return false;
    std::vector<uint8_t> payload;
    if (SysMngReadPayload(from, header, payload) != SYSMNG_READ_OK)
        return false;
    std::memcpy(record, payload.data(), length);
    return true;
}

void SysMngService::drainMessage(SysMngConnection* from, SysMngHeader const& header)
{
    // A header-only message has nothing to read; otherwise the payload is read and discarded, so
    // the next read starts at a header.
    if (header.size <= SYSMNG_HEADER_SIZE)
        return;
    std::vector<uint8_t> payload;
    SysMngReadPayload(from, header, payload);
}

// ---------------------------------------------------------------- dispatch

bool SysMngService::messagesWait()
{
    SysMngPass events;
    if (!m_slots.wait(kSysMngPassTimeoutMs, events))
        return false;
    // A newly accepted decoder connection resets the relay state and queues the full configuration
    // for it.
    if (events.decoder == SYSMNG_SLOT_ACCEPTED)
        decoderConnected();
    else if (events.decoder == SYSMNG_SLOT_READABLE)
        readDecoder();
    for (int slot = 0; slot < kSysMngClientSlots; ++slot) {
        if (events.slots[slot] == SYSMNG_SLOT_ACCEPTED) {
            // What the slot's earlier peer still waits for is not this peer's.
            ++m_state.peer[slot];
        } else if (events.slots[slot] == SYSMNG_SLOT_READABLE) {
            readSlot(slot);
        }
    }
    return true;
}

// Private commands are dispatched before the upgrade check, so they are handled during an upgrade
// as well. A message with id -1 is unsolicited. Any other id names the client slot the answer
// belongs to.
void SysMngService::readDecoder()
{
    SysMngConnection* decoder = m_slots.decoder();
    SysMngHeader header{};
    if (SysMngReadHeader(decoder, header) != SYSMNG_READ_OK)
        return;
    uint32_t index = 0;
    if (SysMngIsPrivateCommand(header.type, &index)) {
        if (m_private[index])
            m_private[index](*this, header);
        else
            drainMessage(decoder, header);
        return;
    }
    if (header.type >= CMD_MAX_NUM || upgradeRunning()) {
        drainMessage(decoder, header);
        return;
    }
    if (header.id == -1) {
        if (header.type == CMD_ACKNOWLEDGE)
            m_private[0](*this, header);
        else
            drainMessage(decoder, header);
        return;
    }
    relayToSlot(header);
}

void SysMngService::readSlot(int slot)
{
    SysMngConnection* client = m_slots.slot(slot);
    SysMngHeader header{};
    if (SysMngReadHeader(client, header) != SYSMNG_READ_OK)
        return;
    // This range is forwarded before the upgrade check, so these queries reach the decoder even
    // during an upgrade.
    if (header.type >= CMD_DVB_INFO_GET && header.type <= CMD_BUFFER_STATS_GET) {
        forwardToDecoder(slot, header);
        return;
    }
    if (header.type >= CMD_MAX_NUM) {
        drainMessage(client, header);
        return;
    }
    // During an upgrade only the status query is handled; every other request is drained and
    // answered with an error so the client still gets a reply.
    if (upgradeRunning() && header.type != CMD_GENERAL_UPGRADE_STATUS_GET) {
        drainMessage(client, header);
        sendErrorReply(slot, header.type);
        return;
    }
    if (m_client[header.type])
        m_client[header.type](*this, slot, header);
    else
        forwardToDecoder(slot, header);
}

// ---------------------------------------------------------------- relay

bool SysMngService::refuseTooLargeToRelay(int slot, SysMngHeader const& header)
{
    // The decoder application would drop a larger request without an
    // answer, and the next answer of its code would be taken for this one.
    if (header.size <= SYSMNG_HEADER_SIZE + SYSMNG_DECODER_MAX_PAYLOAD)
        return false;
    // The client still gets an answer when its request is refused.
    drainMessage(m_slots.slot(slot), header);
    sendErrorReply(slot, header.type);
    return true;
}

int SysMngService::forwardToDecoder(int slot, SysMngHeader const& header)
{
    if (refuseTooLargeToRelay(slot, header))
        return 1;
    std::vector<uint8_t> payload;
    bool ok = true;
    if (header.size > SYSMNG_HEADER_SIZE) {
        try {
            // The slot number goes in as the message id, so the decoder's answer names the slot to
            // relay it to.
            payload.resize(header.size - SYSMNG_HEADER_SIZE);
        } catch (std::bad_alloc const&) {
            ok = false;
        }
        size_t length = payload.size();
        ok = ok && SysMngConnectionReceive(m_slots.slot(slot), payload.data(), &length) == 0 &&
             length == payload.size();
    }
    std::vector<uint8_t> message;
    ok = ok && SysMngBuildMessage(header.type, slot, payload.data(),
                                  static_cast<uint32_t>(payload.size()), message);
    size_t sent = message.size();
    ok = ok && SysMngConnectionSend(m_slots.decoder(), message.data(), &sent) == 0 &&
         sent == message.size();
    // On any failure the client gets an ack with result 0, and nothing is recorded as owed.
    if (!ok)
        return sendAck(slot, header.type, 0), 1;
    noteOwed(slot, header.type, m_state.peer[slot]);
    return 0;
}

void SysMngService::noteOwed(int slot, uint32_t code, uint32_t peer)
{
    // Each slot's queue is bounded. When it is full, the oldest entry is dropped and its code
    // counted in givenUp. For example, if the dropped entry's code is X, givenUp[X] becomes 1, and
    // the next answer with code X is discarded instead of being paired with a newer request.
    std::deque<SysMngOwedAnswer>& owed = m_state.owed[slot];
    if (owed.size() >= kSysMngOwedLimit) {
        ++m_state.givenUp[slot][owed.front().code];
        owed.pop_front();
    }
    owed.push_back(SysMngOwedAnswer{code, peer});
}

void SysMngService::relayToSlot(SysMngHeader const& header)
{
    SysMngConnection* decoder = m_slots.decoder();
    std::vector<uint8_t> payload;
    // The payload is read before the slot id is checked, so an answer that is dropped still leaves
    // the stream at the next header.
    if (header.size > SYSMNG_HEADER_SIZE) {
        payload.resize(header.size - SYSMNG_HEADER_SIZE);
        size_t length = payload.size();
        if (SysMngConnectionReceive(decoder, payload.data(), &length) != 0 ||
            length != payload.size())
            return;
    }
    if (header.id < 0 || header.id >= kSysMngClientSlots)
        return;
    int const slot = header.id;
    // The decoder application answers in the order it was asked; the
    // acknowledged code tells answers to different requests apart as well.
    SysMngAck ack{};
    // An answer too short to hold an ack cannot be matched to a request.
    if (payload.size() < sizeof ack)
        return;
    std::memcpy(&ack, payload.data(), sizeof ack);
    std::map<uint32_t, uint32_t>& givenUp = m_state.givenUp[slot];
    auto const late = givenUp.find(ack.cmd);
    if (late != givenUp.end()) {
        if (--late->second == 0)
            givenUp.erase(late);
        return;
    }
    std::deque<SysMngOwedAnswer>& owed = m_state.owed[slot];
    // Entries are appended, so this finds the oldest request with the code; since the decoder
    // answers in order, the nth answer pairs with the nth request.
    auto const asked = std::find_if(owed.begin(), owed.end(), [&](SysMngOwedAnswer const& o) {
        return o.code == ack.cmd;
    });
    if (asked == owed.end())
        return;
    uint32_t const asker = asked->peer;
    owed.erase(asked);
    SysMngConnection* client = m_slots.slot(slot);
    // A different peer number means the slot was accepted again after the request was made; the
    // entry is still removed and the answer dropped.
    if (asker != m_state.peer[slot] || !SysMngConnectionHasPeer(client))
        return;
    std::vector<uint8_t> message;
    if (!SysMngBuildMessage(header.type, -1, payload.data(), static_cast<uint32_t>(payload.size()),
                            message))
        return;
    size_t sent = message.size();
    SysMngConnectionSend(client, message.data(), &sent);
}

// ---------------------------------------------------------------- pushes

void SysMngService::markPush(SysMngPush which, int32_t identifier)
{
    // This remembers which slot's current peer asked, so the push's answer is relayed only to that
    // client. An identifier outside the slot range, such as -1, leaves the remembered peer
    // unchanged.
    m_control.markPush(which, identifier);
    if (identifier >= 0 && identifier < kSysMngClientSlots)
        m_state.pushPeer[which] = m_state.peer[identifier];
}

void SysMngService::decoderConnected()
{
    // Clearing awaitedAck lets pushes go to the new application, which is then sent the FPGA
    // query, the hostname, every push with id -1, and a channel start if the channel should run.
    m_state.awaitedAck = 0;
    // Nothing the earlier decoder application was asked will be answered.
    for (std::deque<SysMngOwedAnswer>& owed : m_state.owed)
        owed.clear();
    for (std::map<uint32_t, uint32_t>& givenUp : m_state.givenUp)
        givenUp.clear();
    m_control.marks.fpgaInfoRequest = 1;
    m_control.marks.hostnamePush = 1;
    for (int which = 0; which < PUSH_COUNT; ++which)
        m_control.markPush(static_cast<SysMngPush>(which), -1);
    m_control.marks.channelStart = m_control.configs.channelShouldRun;
}

bool SysMngService::pushSend(uint32_t type, int32_t id, const void* payload, std::size_t length)
{
    std::vector<uint8_t> message;
    if (!SysMngBuildMessage(type, id, payload, static_cast<uint32_t>(length), message))
        return false;
    size_t sent = message.size();
    return SysMngConnectionSend(m_slots.decoder(), message.data(), &sent) == 0 &&
           sent == message.size();
}

// At most one message is sent per call. The close request, FPGA query, hostname and address update
// go first and do not wait for an awaited ack.
void SysMngService::messagesSend()
{
    SysMngMarks& marks = m_control.marks;
    if (marks.closeRequest) {
        marks.closeRequest = 0;
        pushSend(CMD_DECODER_CLOSE, -1, nullptr, 0);
        return;
    }
    if (marks.fpgaInfoRequest) {
        marks.fpgaInfoRequest = 0;
        pushSend(CMD_FPGA_INFO_GET, -1, nullptr, 0);
        return;
    }
    if (marks.hostnamePush) {
        marks.hostnamePush = 0;
        hostname_set_t name{};
        std::strncpy(name.hostname, m_state.hostname, sizeof name.hostname - 1);
        pushSend(CMD_HOSTNAME_SET, -1, &name, sizeof name);
        return;
    }
    if (marks.addressChangePush) {
        marks.addressChangePush = 0;
        uint32_t mask = 0;
        // Both interfaces are compared with their last reported parameters, and each changed one
        // sets its bit. If only interface 1 changed, the mask is 2. With no change, the call goes
        // on to the pushes.
        for (uint32_t number = 0; number < 2; ++number) {
            network_params_t now{};
            fill_network_params(m_control, now, number);
            if (compare_network_params(m_control.network.lastReported[number], now, 1) != 0) {
                m_control.network.lastReported[number] = now;
                mask |= 1u << number;
            }
        }
        if (mask) {
            pushSend(CMD_IP_ADDR_UPDATED, -1, &mask, sizeof mask);
            return;
        }
    }
    // Only one push with id -1 is in flight: no further push goes until its ack clears awaitedAck.
    // A push for a client only adds an owed answer.
    if (m_state.awaitedAck != 0)
        return;

    uint32_t code = 0;
    int32_t id = -1;
    uint32_t asker = 0;
    bool sent = false;
    // Stopping the channel outranks every push, and channelRunning is cleared at once.
    if (marks.channelStop) {
        marks.channelStop = 0;
        m_control.channelRunning = 0;
        code = CMD_CHANNEL_STOP;
        sent = pushSend(code, -1, nullptr, 0);
    } else {
        for (PushRow const& row : kPushRows) {
            SysMngPushRecord& record = m_control.push[row.which];
            if (!record.pending)
                continue;
            record.pending = 0;
            id = record.identifier;
            record.identifier = -1;
            asker = m_state.pushPeer[row.which];
            code = row.code;
            sent = pushSend(code, id,
                            reinterpret_cast<const uint8_t*>(&m_control.decoder) + row.offset,
                            row.length);
            break;
        }
        SysMngPushRecord& stream = m_control.push[PUSH_STREAM];
        if (code == 0 && stream.pending) {
            stream.pending = 0;
            id = stream.identifier;
            stream.identifier = -1;
            asker = m_state.pushPeer[PUSH_STREAM];
            // With no stream selected, the pending mark is cleared without sending, and code stays
            // 0, so a channel start can go in the same call.
            if (m_control.currentStream.status != CHANNEL_STATUS_NOT_SELECTED) {
                code = CMD_STREAM_SET;
                sent = pushSend(code, id, &m_control.currentStream, sizeof m_control.currentStream);
            }
        }
        if (code == 0 && marks.channelStart) {
            marks.channelStart = 0;
            m_control.channelRunning = 1;
            code = CMD_CHANNEL_START;
            sent = pushSend(code, -1, nullptr, 0);
        }
    }
    if (code == 0)
        return;
    // An id of -1 makes the decoder's ack awaited. A slot id records an owed answer for the peer
    // that asked, so relayToSlot passes the answer on.
    if (sent && id == -1)
        m_state.awaitedAck = code;
    else if (sent && id >= 0 && id < kSysMngClientSlots)
        noteOwed(id, code, asker);
}

// ---------------------------------------------------------------- upgrade

const char* SysMngService::decoderProgramName() const
{
    // Returns the part after the last slash, so "/usr/bin/app" gives "app". An empty path gives
    // kDecoderProgramName.
    const char* path = m_state.identity.programPath;
    if (!path[0])
        return kDecoderProgramName;
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Deletes the uploaded package, closes the upgrade tool and returns to no upgrade with the power
// LED steady. A null text keeps the current status.
void SysMngService::upgradeAbort(const char* text)
{
    SysMngUpgrade& upgrade = m_state.upgrade;
    if (upgrade.package[0])
        system_delete_upload(upgrade.package);
    if (upgrade.tool)
        system_upgrade_close(std::move(upgrade.tool));
    upgrade.package[0] = '\0';
    upgrade.state = UPGRADE_NONE;
    upgrade.timer = 0;
    upgrade.percent = 0;
    if (text)
        sysmng_set_text(upgrade.status, text);
    led_set_state(SYSMNG_LED_POWER, SYSMNG_LED_ON, 0);
}

void SysMngService::upgradeStep()
{
    SysMngUpgrade& upgrade = m_state.upgrade;
    // Clearing channelShouldRun makes decoderConnected leave the channel stopped for the restarted
    // application.
    auto restartDecoder = [&] {
        m_control.configs.channelShouldRun = 0;
        system_restart_bvapp();
    };
    switch (upgrade.state) {
    case UPGRADE_STOPPING_DECODER: {
        // The close request is resent each pass until the decoder process is gone. The timer
        // starts on the first pass that finds it still running.
        if (!check_process_by_name(decoderProgramName(), nullptr)) {
            sysmng_set_text(upgrade.status, "Stopping decoder ... OK");
            upgrade.timer = 0;
            upgrade.percent = 0;
            upgrade.state = UPGRADE_RUNNING;
            return;
        }
        long const now = coarseSeconds();
        if (upgrade.timer == 0)
            upgrade.timer = now;
        // The stop is abandoned if the clock cannot be read, has gone back, or
        // kSysMngUpgradeStopSeconds have passed. With a timer of 100, the abort comes at 100 +
        // kSysMngUpgradeStopSeconds.
        if (now == 0 || now < upgrade.timer || now - upgrade.timer >= kSysMngUpgradeStopSeconds) {
            upgradeAbort("Stopping decoder ... FAIL");
            return;
        }
        sysmng_set_text(upgrade.status, "Stopping decoder ...");
        // pass returns before its own messagesSend while an upgrade runs, so the close request is
        // sent here; it is first in messagesSend's order.
        m_control.marks.closeRequest = 1;
        messagesSend();
        sleepPass();
        return;
    }
    case UPGRADE_RUNNING: {
        if (!upgrade.tool) {
            sysmng_set_text(upgrade.status, "Starting firmware upgrade ...");
            // The tool is started only once; each later pass only polls it.
            if (system_upgrade_start(upgrade.package, upgrade.tool) != 0) {
                upgradeAbort("Starting firmware upgrade ... FAIL");
                restartDecoder();
                return;
            }
            sysmng_set_text(upgrade.status, "Starting firmware upgrade ... OK");
        }
        char text[256] = {};
        int value = -1;
        if (system_upgrade_check(upgrade.tool.get(), &value, text, sizeof text) != 0) {
            upgradeAbort(nullptr);
            restartDecoder();
        } else if (value == -2) {
            system_upgrade_close(std::move(upgrade.tool));
            upgrade.percent = 100;
            upgrade.state = UPGRADE_FINISHED;
        } else if (value >= 0) {
            upgrade.percent = value;
            sysmng_set_text(upgrade.status, text);
        }
        return;
    }
    case UPGRADE_FINISHED:
        // upgradeAbort clears the package and LED state. The percentage is then set back to 100
        // and the timer started for the reboot delay.
        upgradeAbort("Rebooting ...");
        upgrade.timer = coarseSeconds();
        upgrade.percent = 100;
        upgrade.state = UPGRADE_REBOOTING;
        return;
    case UPGRADE_REBOOTING: {
        long const now = coarseSeconds();
        // The reboot comes once kSysMngUpgradeRebootSeconds have passed. It comes at once if the
        // timer is 0 or the clock went back. With a timer of 500, the wait lasts while now is
        // below 500 plus that delay.
        if (upgrade.timer != 0 && now >= upgrade.timer &&
            now - upgrade.timer < kSysMngUpgradeRebootSeconds) {
            sleepPass();
            return;
        }
        upgrade.timer = 0;
        system_reboot();
        return;
    }
    default:
        // Any other state resets the upgrade with an empty status and restarts the decoder with
        // the channel stopped.
        upgradeAbort("");
        restartDecoder();
        return;
    }
}
