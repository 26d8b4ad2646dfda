#pragma once

// The running service: its connections, the dispatch of every message, the
// relay of client requests to the decoder application and of its answers
// back, the pushes to the decoder application, the deferred actions and the
// firmware upgrade. One object, owned and driven by the main thread; the
// settings live in the control block it is given.
//
// Life cycle: start() brings up every part in order and fails when one
// fails; pass() runs one turn of the main loop until quitting() says so;
// cleanup() releases what start() took (also after a partial start).

#include "DaemonControl.h"
#include "SysMngSlots.h"
#include "SysMngUpgradeTool.h"

#include "sysmng/SysMngCommands.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <sys/types.h>

class SysMngSapClient;
class SysMngTimePart;

// The decoder application's program name when it never told its own.
inline constexpr const char* kDecoderProgramName = "DecoderHost";
inline constexpr int kSysMngPassTimeoutMs = 100;
inline constexpr int kSysMngWatchdogSeconds = 60;
inline constexpr int kSysMngUpgradeStopSeconds = 11;
inline constexpr int kSysMngUpgradeRebootSeconds = 3;

enum SysMngUpgradeState {
    UPGRADE_NONE = 0,
    UPGRADE_STOPPING_DECODER = 1,
    UPGRADE_RUNNING = 2,
    UPGRADE_FINISHED = 3,
    UPGRADE_REBOOTING = 4,
};

struct SysMngUpgrade {
    int32_t state = UPGRADE_NONE;
    int32_t percent = 0;
    char status[256] = {};
    std::unique_ptr<SysMngToolPipe> tool;
    long timer = 0;  // seconds of the coarse monotonic clock, 0 not running
    char package[4096] = {};
};

// The answers a slot is owed at most: a decoder application that answers
// nothing while a client keeps asking must not make the list grow without
// end; the oldest is given up.
inline constexpr std::size_t kSysMngOwedLimit = 256;

// An answer the decoder application owes a client slot.
struct SysMngOwedAnswer {
    uint32_t code;  // of the request; the acknowledgement names it
    uint32_t peer;  // the slot's peer that asked
};

// What the service keeps besides the settings of the control block.
struct SysMngServiceState {
    decoder_identity_t identity{};
    system_params_t system{};
    char hostname[255] = {};
    // The code of the last push that waits for its acknowledgement; 0 none.
    uint32_t awaitedAck = 0;
    SysMngUpgrade upgrade;
    // A slot's peers are numbered as the slot takes them. Every request
    // that goes to the decoder application under a slot's number (a relay,
    // or a push made for the slot) notes its code and the peer that asked;
    // each answer goes to the peer that asked for it, and one whose peer
    // has left is dropped.
    uint32_t peer[kSysMngClientSlots] = {};
    std::deque<SysMngOwedAnswer> owed[kSysMngClientSlots];
    // Per slot, by code, how many owed answers were given up. Each was older
    // than every answer of its code still owed, and the decoder application
    // answers the requests of one code in the order it got them: the next
    // answers of that code are theirs, and go to nobody.
    std::map<uint32_t, uint32_t> givenUp[kSysMngClientSlots];
    uint32_t pushPeer[PUSH_COUNT] = {};
};

class SysMngService;
using SysMngClientHandler = int (*)(SysMngService&, int slot, SysMngHeader const&);
using SysMngPrivateHandler = void (*)(SysMngService&, SysMngHeader const&);

class SysMngService
{
public:
    explicit SysMngService(DaemonControl& control);
    ~SysMngService();
    SysMngService(SysMngService const&) = delete;
    SysMngService& operator=(SysMngService const&) = delete;

    // Settings, system information and every part, in start-up order; 1 on
    // the first failure.
    int start();
    // Only the connections and handler tables: for tests of the dispatch
    // without the appliance's devices.
    int startConnections();
    void pass();
    bool quitting() const { return m_control.marks.quit != 0; }
    void cleanup();

    DaemonControl& control() { return m_control; }
    SysMngServiceState& state() { return m_state; }
    SysMngSlots& slots() { return m_slots; }
    SysMngRestartable* sapPart() const;

    // Answers to a client slot, all with identifier -1.
    int sendAck(int slot, uint32_t code, uint32_t result);
    int sendErrorReply(int slot, uint32_t code);
    int sendData(int slot, uint32_t code, const void* data, std::size_t length,
                 uint32_t result = 1);
    // The payload of a request handled here: exactly `length` bytes in one
    // read and a zero checksum; false otherwise (the payload is then gone or
    // left, as the size said).
    bool receivePayload(SysMngConnection* from, SysMngHeader const& header, void* record,
                        std::size_t length);
    void drainMessage(SysMngConnection* from, SysMngHeader const& header);
    // A request relayed to the decoder application under the slot's number.
    int forwardToDecoder(int slot, SysMngHeader const& header);
    // A request larger than the decoder application takes is refused with
    // the error reply, its payload read off: true when it was. Handlers
    // that relay ask before they change anything.
    bool refuseTooLargeToRelay(int slot, SysMngHeader const& header);
    // A push of one of the decoder records on behalf of a client slot, or of
    // the service itself (-1).
    void markPush(SysMngPush which, int32_t identifier);

    // One wait and dispatch; false when nothing was readable.
    bool messagesWait();
    // At most one push to the decoder application.
    void messagesSend();
    void upgradeStep();
    void upgradeAbort(const char* text);
    bool upgradeRunning() const { return m_state.upgrade.state != UPGRADE_NONE; }

    // The name the process scan looks for the decoder application under.
    const char* decoderProgramName() const;

private:
    void fillSystemInformation();
    void readDecoder();
    void readSlot(int slot);
    void relayToSlot(SysMngHeader const& header);
    // Notes an answer owed to `slot` for a request of `code` now sent to the
    // decoder application on behalf of the slot's peer `peer`.
    void noteOwed(int slot, uint32_t code, uint32_t peer);
    void decoderConnected();
    bool pushSend(uint32_t type, int32_t id, const void* payload, std::size_t length);
    void deferredActions();

    DaemonControl& m_control;
    SysMngServiceState m_state;
    SysMngSlots m_slots;
    std::unique_ptr<SysMngTimePart> m_time;
    std::unique_ptr<SysMngSapClient> m_sap;
    SysMngClientHandler m_client[CMD_MAX_NUM] = {};
    SysMngPrivateHandler m_private[CMD_PRIVATE_COUNT] = {};
    bool m_keyOpen = false;
    bool m_networkOpen = false;
    bool m_watchdogOpen = false;
    bool m_connectionsOpen = false;
};

// Fill the two handler tables.
void sysmng_client_handlers(SysMngClientHandler (&table)[CMD_MAX_NUM]);
void sysmng_private_handlers(SysMngPrivateHandler (&table)[CMD_PRIVATE_COUNT]);

// Secrets of a stream record are answered masked (kSysMngSecretMask); a
// set that carries the mask keeps what is stored.
void sysmng_mask_secrets(stream_params_t& record);
void sysmng_keep_secrets(stream_params_t& record, stream_params_t const& stored);

// The signal handlers of the running service.
void signals_init(SysMngService& service);
void signals_stop();

// The users admitted as peers besides the service's own, from a
// comma-separated list of user names (unknown names are left out); empty for
// no list, which admits the service's own user alone.
std::vector<uid_t> sysmng_peer_users(const char* names);

// The program: options, single instance, daemonising, the loop; its exit
// status.
int sysmngd_main(int argc, char** argv);
