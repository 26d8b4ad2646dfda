/*
 * Runs the service's SAP listener and turns its session snapshots into announced-stream records.
 * sap_client_init finds the eth0 and eth1 indexes, sizes the snapshot buffer, creates the listener
 * and tries sap_client_start, which listens on the interfaces the settings pick and registers one
 * client. sap_client_get_info retries a failed start, takes a snapshot into m_buffer and counts
 * its UDP and RTP media, and sap_client_fill_list writes records from that snapshot.
 * apply_sap_params stores new settings and restarts the client through close and then init.
 */
#include "SysMngSapClient.h"

#include <net/if.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

enum SapInterfaceSetting { SAP_ON_BOTH = 0, SAP_ON_ETH0 = 1, SAP_ON_ETH1 = 2 };

// 0 for UDP, 1 for RTP, -1 for any other protocol.
int mediaProtocol(const char* protocol)
{
    // Only the first three letters are compared, case ignored, so "RTP/AVP" counts as RTP.
    if (strncasecmp(protocol, "udp", 3) == 0)
        return 0;
    if (strncasecmp(protocol, "rtp", 3) == 0)
        return 1;
    return -1;
}

// if_nametoindex gives 0 for a name with no interface, so an absent interface keeps index 0.
int interfaceIndex(const char* name) { return int(if_nametoindex(name)); }

}  // namespace

SysMngSapClient::~SysMngSapClient() { sap_client_close(*this); }

void SysMngSapClient::close() { sap_client_close(*this); }

int SysMngSapClient::init() { return sap_client_init(*this); }

int sap_client_start(SysMngSapClient& client)
{
    sap_params_t const settings = client.m_control.systemSettings.sap;
    std::vector<int> interfaces;
    // Any setting other than 1 or 2 listens on both interfaces.
    if (settings.interface == SAP_ON_ETH0)
        interfaces = {client.m_eth0};
    else if (settings.interface == SAP_ON_ETH1)
        interfaces = {client.m_eth1};
    else
        interfaces = {client.m_eth0, client.m_eth1};

    // The settings field need not be terminated; strnlen bounds the copy to the field's size.
    std::string const host(settings.ipAddress, strnlen(settings.ipAddress,
                                                       sizeof settings.ipAddress));
    sap_address_t const address{host.c_str(), settings.port};
    bool const standard = settings.useDefaultAddressPort != 0;
    uint32_t const flags = SAP_IPV4 | (standard ? SAP_LISTEN_STANDARD : SAP_LISTEN_ADDRESSES);
    // The standard setting passes no address and a count of 0; otherwise the single configured
    // address is passed.
    if (SAP_listener_start(client.m_listener, interfaces.data(), int(interfaces.size()), flags,
                           standard ? nullptr : &address, standard ? 0 : 1,
                           kSapMaxSessions) != SAP_OK)
        return 1;
    int const number = SAP_listener_register_client(client.m_listener);
    if (number < 0) {
        // Stops the listener just started, so a failed registration leaves m_started false and the
        // next request starts over.
        SAP_listener_stop(client.m_listener);
        return 1;
    }
    client.m_client = number;
    client.m_started = true;
    return 0;
}

int sap_client_init(SysMngSapClient& client)
{
    client.m_eth0 = interfaceIndex("eth0");
    client.m_eth1 = interfaceIndex("eth1");
    try {
        // The buffer starts at kSapSnapshotBufferSize and grows only in sap_client_get_info.
        client.m_buffer.assign(kSapSnapshotBufferSize, 0);
    } catch (std::bad_alloc const&) {
        return 1;
    }
    if (SAP_listener_create(&client.m_listener) != SAP_OK) {
        // Frees the buffer so a failed init holds no memory.
        client.m_buffer = std::vector<char>();
        return 1;
    }
    // A start that fails is tried again by the next stream request.
    sap_client_start(client);
    return 0;
}

void sap_client_close(SysMngSapClient& client)
{
    // Only a started client has a registration and a running listener to undo; the listener is
    // destroyed either way, and every field returns to its default so a later init starts clean.
    if (client.m_started) {
        SAP_listener_unregister_client(client.m_listener, client.m_client);
        SAP_listener_stop(client.m_listener);
    }
    SAP_listener_destroy(client.m_listener);
    client.m_listener = nullptr;
    client.m_buffer = std::vector<char>();
    client.m_client = -1;
    client.m_started = false;
}

int sap_client_get_info(SysMngSapClient& client, const sap_session_item_t** list_out,
                        int* count_out, int all)
{
    if (!list_out || !count_out)
        return 1;
    *list_out = nullptr;
    *count_out = 0;
    // A listener that was never created fails here; one that exists but is not started gets a
    // start attempt on every call.
    if (!client.m_listener || (!client.m_started && sap_client_start(client) != 0))
        return 1;
    int const mode = SAP_SNAPSHOT_NO_ATTRIBUTES | (all ? SAP_SNAPSHOT_ALL : 0);
    int result;
    for (;;) {
        std::size_t size = client.m_buffer.size();
        result = SAP_listener_get_items(client.m_listener, client.m_client, list_out,
                                        client.m_buffer.data(), &size, mode);
        // On SAP_BUFFER_TOO_SMALL the listener reports the size it needs in size; the buffer grows
        // to it and the snapshot is taken again until another result comes.
        if (result != SAP_BUFFER_TOO_SMALL)
            break;
        try {
            client.m_buffer.resize(size);
        } catch (std::bad_alloc const&) {
            return 1;
        }
    }
    if (result < 0) {
        *list_out = nullptr;
        return 1;
    }
    int count = 0;
    // The count follows the same rules as sap_client_fill_list, so a caller can size records from
    // count_out.
    for (const sap_session_item_t* item = *list_out; item; item = item->next)
        for (unsigned i = 0; !item->deleted && i < item->media_count; ++i)
            if (mediaProtocol(item->media[i].protocol) >= 0)
                ++count;
    *count_out = count;
    return 0;
}

int sap_client_fill_list(SysMngSapClient const& client, const sap_session_item_t* list,
                         int max_records, sap_item_t* records)
{
    // A max_records of 0 with null records is allowed and writes nothing.
    if (max_records < 0 || (max_records && !records))
        return 1;
    int written = 0;
    for (const sap_session_item_t* item = list; item && written < max_records;
         item = item->next) {
        if (item->deleted)
            continue;
        for (unsigned i = 0; i < item->media_count && written < max_records; ++i) {
            sap_media_t const& media = item->media[i];
            int const protocol = mediaProtocol(media.protocol);
            if (protocol < 0)
                continue;
            sap_item_t record{};
            // id is the record's place in the output, not a session number.
            record.id = written;
            record.protocol = uint32_t(protocol);
            // Any interface other than eth0, an unknown one included, maps to channel 1.
            record.channelInput = item->interface_index == client.m_eth0 ? 0 : 1;
            // record starts zeroed and at most size-1 bytes are copied, so the address stays
            // terminated even when cut.
            std::strncpy(record.ipAddress, media.address, sizeof record.ipAddress - 1);
            record.port = media.port;
            record.isSap = 1;
            record.isUll = 0;
            records[written++] = record;
        }
    }
    return 0;
}

int apply_sap_params(DaemonControl& control, sap_params_t const& record)
{
    sap_params_t& stored = control.systemSettings.sap;
    stored.interface = record.interface;
    stored.useDefaultAddressPort = record.useDefaultAddressPort;
    // Clearing first keeps the stored address terminated, since the copy below leaves the last
    // byte zero.
    std::memset(stored.ipAddress, 0, sizeof stored.ipAddress);
    if (record.useDefaultAddressPort) {
        std::strcpy(stored.ipAddress, "0.0.0.0");
        stored.port = 0;
    } else {
        std::memcpy(stored.ipAddress, record.ipAddress, sizeof stored.ipAddress - 1);
        stored.port = record.port;
    }
    if (!control.sapPart)
        return 0;
    // Close comes first because init does not free an earlier listener.
    control.sapPart->close();
    return control.sapPart->init();
}
