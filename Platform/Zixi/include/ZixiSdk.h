#pragma once

// The Zixi SDK calls the network components make, as they make them. The
// real SDK is not available here: libzixiFeeder and libzixiClient in this
// folder are stand-ins that carry the frames as plain UDP datagrams (see
// README.md). Every call returns 0 on success and any other value on
// failure.

#include <cstdint>

extern "C" {

// Messages of the library; level 2 to 5 as the framework's trace levels.
typedef void (*zixi_log_func)(void* user_data, int level, char const* message);

// The sending side (libzixiFeeder).

// Where and how a stream is fed. Zeroed, then the named fields filled.
struct zixi_stream_config {
    char const* user_id;          // empty text
    char const* password;         // empty text
    char const* stream_id;        // empty text
    std::int32_t reserved0;
    char** hosts;                 // host_count receiver addresses
    std::uint32_t* host_lengths;  // their lengths in characters
    std::int32_t host_count;
    std::uint16_t* ports;         // one port per host
    std::int32_t max_latency_ms;  // 4000
    std::int32_t reserved1;
    std::int64_t max_bitrate;     // bits per second
    std::uint8_t reserved2[5];
    std::uint8_t reliable;        // 1
    std::uint8_t reserved3[14];
    std::int32_t protocol;        // 4
    std::uint8_t reserved4[84];
};

int zixi_configure_logging(int level, zixi_log_func log, void* user_data, zixi_log_func stats_log);
int zixi_open_stream(zixi_stream_config config, void* reserved, void** stream);
int zixi_send_frame(void* stream, char const* data, unsigned int size, std::uint64_t timestamp);
int zixi_close_stream(void* stream);

// The receiving side (libzixiClient).

int zixi_client_configure_logging(int level, zixi_log_func log, void* user_data, zixi_log_func stats_log);
int zixi_init();
int zixi_destroy();
int zixi_init_connection_handle(void** handle);
int zixi_configure_id(void* handle, char const* id, char const* session);
// Waits for a feeder on the UDP port; options is a 16-byte block.
int zixi_accept(void* handle, std::uint16_t port, void const* options);
// descriptor 1 becomes readable when a frame waits; descriptor 2 is -1.
int zixi_get_descriptors(void* handle, int* descriptor1, int* descriptor2);
// One frame into buffer; bytes 0 when none waits.
int zixi_read(void* handle, char* buffer, unsigned int size, unsigned int* bytes, bool* discontinuity,
              bool* eof, int reserved, int* bitrate);
int zixi_disconnect(void* handle);

}
