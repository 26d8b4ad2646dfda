// Every call into the Zixi SDK on the sending side is in this file.

#include "ZixiStreamer.h"

#include <cstring>
#include <string>

#include "MediaSession.h"
#include "RtpStreamer.h"
#include "RtspTrace.h"
#include "ZixiSdk.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"

namespace {

// Level passed to zixi_configure_logging.
constexpr int kSdkLogLevel = 3;
constexpr std::int32_t kMaxLatencyMs = 4000;
constexpr std::int32_t kProtocol = 4;

// The SDK's messages go to the trace channel given as its user data.
void log_message(void* user, int level, char const* message)
{
    // Only levels 2 to 5 that come with user data and text reach the trace.
    if (level < 2 || level > 5 || !user || !message)
        return;
    RTSP_TRACE(static_cast<ITraceChannel*>(user), static_cast<unsigned char>(level), "RTSP HUB: %s", message);
}

}  // namespace

// A destination's feeder stream; the configuration's texts and lists stay
// here while the stream is open.
struct zixi_streamer::stream : streamer_connection {
    // Holds the address text. hosts[0] points into its buffer, so the text must not change while
    // the stream is open.
    std::string host;
    char* hosts[1] = {};
    std::uint32_t lengths[1] = {};
    std::uint16_t ports[1] = {};
    // The SDK's stream handle. zixi_open_stream sets it, and del_connection or the destructor
    // closes it.
    void* handle = nullptr;
};

zixi_streamer::zixi_streamer(long long maxKibPerSecond, ITraceChannel* trace)
    : m_trace(trace), m_maxKibPerSecond(maxKibPerSecond)
{
    // The trace channel is the SDK's user data, which log_message casts back.
    zixi_configure_logging(kSdkLogLevel, &log_message, trace, &log_message);
}

zixi_streamer::~zixi_streamer()
{
    // Closes every open stream, after which the unique_ptrs free the configurations they point
    // into. No lock is taken here.
    for (auto& s : m_streams)
        zixi_close_stream(s->handle);
}

streamer_connection* zixi_streamer::add_connection(connection_parameters const& destination)
{
    // Only media destinations get a stream. Any other kind returns null before the lock, leaving
    // the list untouched.
    if (destination.kind != connection_parameters::KIND_MEDIA) {
        RTSP_TRACE(m_trace, 3, "RTSP HUB: FEC not supported");
        return nullptr;
    }
    CMetaAutoMutex hold(&m_mutex);
    auto s = std::make_unique<stream>();
    s->asked = s->params = destination;
    // A null address becomes an empty host text.
    s->host = destination.address.charArray() ? destination.address.charArray() : "";
    s->hosts[0] = &s->host[0];
    s->lengths[0] = static_cast<std::uint32_t>(s->host.size());
    s->ports[0] = destination.rtp_port;
    zixi_stream_config config;
    // Zeroes every field that is not set below.
    std::memset(&config, 0, sizeof config);
    config.user_id = config.password = config.stream_id = "";
    config.hosts = s->hosts;
    config.host_lengths = s->lengths;
    config.host_count = 1;
    config.ports = s->ports;
    config.max_latency_ms = kMaxLatencyMs;
    // The setting is in KiB per second and is multiplied by 1024: a setting of 1000 gives
    // 1,024,000.
    config.max_bitrate = m_maxKibPerSecond * 1024;
    config.reliable = 1;
    config.protocol = kProtocol;
    // On failure s is destroyed together with its configuration and the caller gets null, so
    // nothing is added.
    if (zixi_open_stream(config, nullptr, &s->handle) != 0) {
        RTSP_TRACE(m_trace, 4, "RTSP HUB: can't open zixi stream");
        return nullptr;
    }
    // The pointer returned is what del_connection looks for. List nodes keep it valid while other
    // streams are added or removed.
    m_streams.push_back(std::move(s));
    return m_streams.back().get();
}

void zixi_streamer::del_connection(streamer_connection* connection)
{
    CMetaAutoMutex hold(&m_mutex);
    // A pointer that is not in the list is ignored.
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if (it->get() != connection)
            continue;
        // The stream is closed before erase frees the texts that its configuration points to.
        zixi_close_stream((*it)->handle);
        m_streams.erase(it);
        return;
    }
}

int zixi_streamer::perform_packet(IStreamPacket* packet)
{
    CMetaAutoMutex hold(&m_mutex);
    // Returns 0 without sending when paused (the state until resume is first called), when there
    // is no destination, or for a null packet.
    if (!m_sending || m_streams.empty() || !packet)
        return 0;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    // Sends one frame per destination, in the order the destinations were added. The first failure
    // returns 0, and the later destinations miss this frame; 1 is returned only when every send
    // succeeded.
    for (auto& s : m_streams) {
        if (zixi_send_frame(s->handle, reinterpret_cast<char const*>(data), length, 0) != 0) {
            RTSP_TRACE(m_trace, 4, "RTSP HUB: can't send packet to zixi (%d bytes)", static_cast<int>(length));
            return 0;
        }
    }
    return 1;
}

void zixi_streamer::resume()
{
    CMetaAutoMutex hold(&m_mutex);
    m_sending = true;
}

void zixi_streamer::pause()
{
    CMetaAutoMutex hold(&m_mutex);
    m_sending = false;
}
