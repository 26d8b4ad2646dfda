#pragma once

// A feeder stream of the Zixi SDK to one host and port, opened as the
// RTSP server's Zixi streamer opens it, for tests of the receiving side.
// The test links libzixiFeeder (the SDK's stand-in here).

#include <cstdint>
#include <string>

#include "ZixiSdk.h"

namespace bvtest {

// The stream (for zixi_send_frame and zixi_close_stream), or null.
inline void* openZixiFeeder(std::string const& host, int port)
{
    std::string name = host;
    char* hosts[] = {&name[0]};
    std::uint32_t lengths[] = {static_cast<std::uint32_t>(name.size())};
    std::uint16_t ports[] = {static_cast<std::uint16_t>(port)};
    zixi_stream_config config{};
    config.user_id = config.password = config.stream_id = "";
    config.hosts = hosts;
    config.host_lengths = lengths;
    config.host_count = 1;
    config.ports = ports;
    config.max_latency_ms = 4000;
    config.reliable = 1;
    config.protocol = 4;
    void* stream = nullptr;
    return zixi_open_stream(config, nullptr, &stream) == 0 ? stream : nullptr;
}

} // namespace bvtest
