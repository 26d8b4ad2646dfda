#pragma once

// mod_tolmar_sysmgmt: the REST front end of the management service inside
// the web server. Everything runs on the server's one thread: a request that
// waits for the service holds the server until the acknowledgement comes or
// the wait ends. The module keeps one connection and one set of buffers for
// all requests (plugin_data); module-wide state (path copy, version text,
// compiled route patterns, escape buffer) needs no lock for the same reason.

#include "webhost/WebPlugin.h"

#include "sysmng/SysMngProtocol.h"

#include <cstddef>
#include <cstdint>

struct plugin_data {
    size_t id;  // the host's own first member of every plug-in's data
    SysMngHandle* connection;
    char* message;  // payload of the command being sent, then the acknowledgement
    uint32_t messageSize;
    uint32_t payloadLength;
    char* json;  // the reply body
    size_t jsonSize;
    size_t jsonLength;
    buffer* scratch;
    array* parameters;  // the form fields of the current request
    int waitSeconds;    // how long one command waits for its acknowledgement
    uint64_t uploadLimit;  // the largest multipart body taken
    uint64_t formLimit;    // the largest URL-encoded body taken
};

constexpr uint32_t kMessageBufferSize = 16384;
constexpr size_t kJsonBufferStep = 5120;
constexpr int kCommandWaitSeconds = 30;
// Firmware packages of the appliance with room to grow; a larger body is
// refused from its declared length, before it is read.
constexpr uint64_t kUploadBodyLimit = 512ull << 20;
// Far above the largest form (a banner of 8,192 characters, each encoded in
// three, or every network interface), which is read into memory whole.
constexpr uint64_t kFormBodyLimit = 1ull << 20;

extern "C" int mod_tolmar_sysmgmt_plugin_init(plugin* p);

// Hooks (also called directly by the tests).
void* mod_tolmar_sysmgmt_init();
handler_t mod_tolmar_sysmgmt_cleanup(server* srv, void* p_d);
handler_t mod_tolmar_sysmgmt_handle_uri_clean(server* srv, connection* con, void* p_d);

// Forgets the version text and the route patterns, as a fresh load would.
void tolmar_sysmgmt_forget_module_state();

// Sends the reply the handler made (status, JSON body and its headers) and
// marks the response finished.
handler_t tolmar_sysmgmt_send_reply(connection* con, plugin_data* p);

// One command exchange: 0, -1 error, -2 time-out, -3 buffer cannot grow.
int tolmar_sysmgmt_command(server* srv, plugin_data* p, uint32_t code);
void get_current_version(server* srv, plugin_data* p);
const char* tolmar_sysmgmt_version_text();
int starts_with(const char* prefix, const char* text);
void do_redirect(server* srv, connection* con, const char* rest);

// Request bodies.
handler_t parse_query_params(server* srv, connection* con, plugin_data* p);
int parse_urlencoded_chunk(const char* piece, size_t length, array* parameters);
const char* get_value(array* parameters, const char* key);
const char* get_array_element_value(array* parameters, const char* key, int index);
const char* get_2darray_element_value(array* parameters, const char* key, int row, int column);

// JSON: escapes the text of a char[size] field in place.
char* escape_string(char* field, size_t size);
