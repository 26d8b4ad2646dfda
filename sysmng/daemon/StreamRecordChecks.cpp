/*
 * Checks and normalises a stream or configuration record from a client, and the single-id ranges
 * some requests name; each public function answers 1 to reject and 0 to accept, and an accepted
 * record may have fields rewritten. check_stream_params runs the private checks in a fixed order
 * (mode, input, FEC ports, transport, forwarding), stops at the first failure, then settles
 * encryption and PIDs. Both record checks end by replacing the client's id with the entry's
 * position in the store's list.
 */
#include "SysMngCheckHelpers.h"
#include "SysMngRecordChecks.h"

#include "sysmng/SysMngTextChecks.h"

#include <cstring>

using namespace sysmng_check;

namespace {

constexpr uint32_t kMaxPid = 8191;

enum class StreamMode { New, Existing, Stored };

bool checkMode(stream_params_t& r, StreamMode mode, SysMngRecordStore const& store)
{
    // Stored and new records lose their id; a stored one may keep a status up to started, a new
    // one is always reset to not selected.
    switch (mode) {
    case StreamMode::Stored:
        r.id = -1;
        return r.status <= CHANNEL_STATUS_STARTED;
    case StreamMode::New:
        r.id = -1;
        r.status = CHANNEL_STATUS_NOT_SELECTED;
        return true;
    case StreamMode::Existing:
        // Only the range is checked here, against the last id given out; whether the id is still
        // in the list is checked later through streamPosition.
        return r.id >= 0 && r.id <= store.lastStreamId() && store.streamCount() > 0 &&
               r.status <= CHANNEL_STATUS_STARTED;
    }
    return false;
}

bool checkInput(stream_params_t& r)
{
    if (r.channelInput > CHANNEL_INPUT_DVB_ASI)
        return false;
    // DVB-ASI input has its address, protocol and port overwritten with fixed values instead of
    // checked.
    if (r.channelInput == CHANNEL_INPUT_DVB_ASI) {
        sysmng_set_text(r.ipAddress, "0.0.0.0");
        r.protocol = STREAM_PROTOCOL_UDP;
        r.port = 0;
        return true;
    }
    // Relies on SRT rendezvous being the last accepted protocol in enum order.
    return r.protocol <= STREAM_PROTOCOL_SRT_RENDEZVOUS && sysmng_check_ip(r.ipAddress) == 0 &&
           validPort(r.port);
}

bool checkFecPorts(stream_params_t& r)
{
    // FEC ports survive only for Pro-MPEG; 0 means unused.
    if (r.protocol != STREAM_PROTOCOL_PRO_MPEG) {
        r.fecPort1 = r.fecPort2 = 0;
        return true;
    }
    if (r.fecPort1 >= 65536 || r.fecPort2 >= 65536)
        return false;
    if (r.fecPort1 != 0 && r.fecPort1 == r.port)
        return false;
    // Each set FEC port must differ from the stream port and from the other: with port 5000, FEC
    // ports 5002 and 5004 pass, while 0 and 5000 fail on the second.
    return r.fecPort2 == 0 || (r.fecPort2 != r.port && r.fecPort2 != r.fecPort1);
}

bool checkTransport(stream_params_t& r)
{
    // A channel name is required for RTSP and Zixi and cleared for every other protocol.
    bool const named = r.protocol == STREAM_PROTOCOL_RTSP || r.protocol == STREAM_PROTOCOL_ZIXI;
    if (!named)
        sysmng_set_text(r.channelName, "");
    else if (r.channelName[0] == '\0')
        return false;

    if (r.isUll) {
        // isUll streams must use UDP.
        if (r.protocol != STREAM_PROTOCOL_UDP)
            return false;
    } else if (r.protocol == STREAM_PROTOCOL_ZIXI) {
        if (sysmng_check_ipv4(r.ipAddress) != 0)
            return false;
        // For example 50 becomes 100 and 60000 becomes 30000.
        r.latency = clamp(r.latency, 100, 30000);
    }
    if (r.protocol == STREAM_PROTOCOL_ZIXI_P2P)
        r.latency = 500;
    // The SRT protocols are taken as a contiguous run of the enum, caller to rendezvous; each
    // needs an IPv4 address and a latency clamped to 20..30000.
    if (r.protocol >= STREAM_PROTOCOL_SRT_CALLER && r.protocol <= STREAM_PROTOCOL_SRT_RENDEZVOUS) {
        if (sysmng_check_ipv4(r.ipAddress) != 0)
            return false;
        r.latency = clamp(r.latency, 20, 30000);
    }
    return true;
}

bool checkForwarding(stream_params_t& r)
{
    SysMngReduceFlag(r.isUll);
    // With isUll or forwarding off every forwarding field is reset to fixed values, so the record
    // carries no leftover target.
    if (r.isUll || !r.isStreamForwarding) {
        sysmng_set_text(r.forwardingTargetAddress, "0.0.0.0");
        r.forwardingTargetPort = 0;
        r.forwardingMulticastInterface = 0;
        r.forwardingUdpPacketSize = 1316;
        r.forwardingTtl = 1;
        r.isStreamForwarding = 0;
        return true;
    }
    // An unknown interface falls back to 0 instead of rejecting the record; packet size and TTL
    // below 1 are fixed the same way.
    if (r.forwardingMulticastInterface > 1)
        r.forwardingMulticastInterface = 0;
    if (sysmng_check_ip(r.forwardingTargetAddress) != 0 || !validPort(r.forwardingTargetPort))
        return false;
    if (r.forwardingUdpPacketSize < 1)
        r.forwardingUdpPacketSize = 1316;
    if (r.forwardingTtl < 1)
        r.forwardingTtl = 1;
    r.isStreamForwarding = 1;
    return true;
}

// Packed fields are copied, never pointed to: they may sit on any byte.
uint32_t checkedPid(uint32_t pid)
{
    // Out-of-range PIDs become 0 instead of rejecting: 8191 stays, 8192 becomes 0.
    return pid >= 1 && pid <= kMaxPid ? pid : 0;
}

void checkPids(stream_params_t& r)
{
    r.programPid = checkedPid(r.programPid);
    r.videoPid = checkedPid(r.videoPid);
    r.audio1Pid = checkedPid(r.audio1Pid);
    r.audio2Pid = checkedPid(r.audio2Pid);
}

}  // namespace

int check_stream_params(stream_params_t& r, int isNew, int isStored, SysMngRecordStore const& store)
{
    SysMngEndTexts(r);
    StreamMode const mode =
        isStored ? StreamMode::Stored : isNew ? StreamMode::New : StreamMode::Existing;
    if (!checkMode(r, mode, store) || !checkInput(r) || !checkFecPorts(r) || !checkTransport(r) ||
        !checkForwarding(r))
        return 1;
    // isUll streams never carry encryption; otherwise a value above 2 rejects.
    if (r.isUll)
        r.aesEncryption = 0;
    else if (r.aesEncryption > 2)
        return 1;
    checkPids(r);

    int const position = store.streamPosition(r.id);
    // Only an existing record must be in the list; a new or stored one keeps id -1 when no entry
    // matches.
    if (position < 0 && mode == StreamMode::Existing)
        return 1;
    // From here r.id is the list index, not the id: a stream with id 7 at position 2 leaves with
    // 2.
    if (position >= 0)
        r.id = position;
    SysMngReduceFlag(r.isSap);
    SysMngReduceFlag(r.zixiUseBroadcaster);
    return 0;
}

int check_config_params(config_params_t& r, int isNew, SysMngRecordStore const& store)
{
    SysMngEndTexts(r);
    if (isNew) {
        r.id = -1;
        sysmng_set_text(r.created, "");
    } else if (r.id < 0 || r.id > store.lastConfigId() || store.configCount() == 0) {
        return 1;
    }
    int position = -1;
    for (std::size_t i = 0; i < store.configCount(); ++i) {
        config_params_t const& entry = store.configAt(i);
        bool const sameId = entry.id == r.id;
        // Names are compared within the name field's size; the entry holding the record's own id
        // is skipped, so an edited config may keep its name.
        if (!sameId && std::strncmp(entry.name, r.name, sizeof r.name) == 0)
            return 1;
        if (sameId)
            position = static_cast<int>(i);
    }
    if (!isNew) {
        if (position < 0)
            return 1;
        // As for streams, the id leaves as the entry's list position.
        r.id = position;
    }
    SysMngReduceFlag(r.isAutoStart);
    return 0;
}

int check_str_range_params(SysMngIdRecord const& r, SysMngRecordStore const& store)
{
    // Only a range of exactly one id is accepted, and that id must be in the list.
    if (r.first < 0 || r.first != r.last)
        return 1;
    return store.streamPosition(r.first) >= 0 ? 0 : 1;
}

int check_cfg_range_params(SysMngIdRecord const& r, SysMngRecordStore const& store)
{
    if (r.first < 0 || r.first != r.last)
        return 1;
    // Configs are matched by scanning the list for their id field.
    for (std::size_t i = 0; i < store.configCount(); ++i)
        if (store.configAt(i).id == r.first)
            return 0;
    return 1;
}
