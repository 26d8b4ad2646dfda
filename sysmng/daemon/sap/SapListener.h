#pragma once

// The SAP listener: discovers the streams other devices announce with SAP
// (RFC 2974) and SDP (RFC 4566). A listener owns its sockets and one
// receive thread, made with the listener and parked until a start; the
// thread keeps the session list (repeats dropped, at most the given number
// of sessions, silent sessions aged out) and registered clients take
// snapshots of it, each seeing the sessions that changed since its last one.
//
// The thread takes the run-state mutex alone, then the list lock (write)
// and, while ageing, the client lock inside it; callers take the list lock
// (read) before the client lock. Every call but the snapshot is meant for
// one controlling thread.

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr uint32_t SAP_LISTEN_STANDARD = 0x00001;   // the standard SAP groups
constexpr uint32_t SAP_LISTEN_ADDRESSES = 0x00002;  // the addresses of the start call
constexpr uint32_t SAP_IPV4 = 0x10000;
constexpr uint32_t SAP_IPV6 = 0x20000;
constexpr uint32_t SAP_NO_ATTRIBUTES = 0x100000;
constexpr uint32_t SAP_KEEP_HASH_REPEATS = 0x200000;

constexpr uint16_t kSapPort = 9875;
constexpr int kSapMaxSockets = 8;

enum SapResult {
    SAP_OK = 0,
    SAP_INCOMPLETE = 1,  // the snapshot did not hold every session
    SAP_BAD_ARGUMENT = -2,
    SAP_NO_MEMORY = -3,
    SAP_BIND_FAILED = -4,
    SAP_SOCKET_FAILED = -5,
    SAP_SETUP_FAILED = -6,
    SAP_BUFFER_TOO_SMALL = -7,
};

// Snapshot modes.
constexpr int SAP_SNAPSHOT_ALL = 1;
constexpr int SAP_SNAPSHOT_NO_ATTRIBUTES = 2;

// A snapshot lives in the caller's buffer: the items, then the strings and
// arrays they point to.
struct sap_attribute_t {
    const char* name;
    const char* value;
};

struct sap_media_t {
    const char* address;
    unsigned address_count;
    unsigned port;
    unsigned port_count;
    const char* protocol;
    const char* formats;
    unsigned attribute_count;
    const sap_attribute_t* attributes;
};

struct sap_session_item_t {
    uint32_t id;
    int interface_index;
    int deleted;
    const char* name;
    unsigned attribute_count;
    const sap_attribute_t* attributes;
    unsigned media_count;
    const sap_media_t* media;
    const sap_session_item_t* next;
};

// A listed address: a numeric host text and a port (0 meaning 9875).
struct sap_address_t {
    const char* host;
    unsigned port;
};

struct SAP_listener;

int SAP_listener_create(SAP_listener** listener_out);
// The monotonic milliseconds the listener ages its sessions by; for tests.
int SAP_listener_create(SAP_listener** listener_out, std::function<uint64_t()> clock);
void SAP_listener_destroy(SAP_listener* listener);
int SAP_listener_start(SAP_listener* listener, const int* interface_indexes,
                       int interface_count, uint32_t flags, const sap_address_t* addresses,
                       int address_count, int max_sessions);
int SAP_listener_stop(SAP_listener* listener);
int SAP_listener_register_client(SAP_listener* listener);
int SAP_listener_unregister_client(SAP_listener* listener, int client);
int SAP_listener_get_items(SAP_listener* listener, int client,
                           const sap_session_item_t** list_out, void* buffer,
                           std::size_t* size_in_out, int mode);
