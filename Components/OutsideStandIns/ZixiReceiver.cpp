/*
 * Receives Zixi frames on the worker thread and delivers each one as an output packet of its own.
 * prepare() copies the port, receiver id and channel name into the run's fields, zeroes the status
 * numbers, and shows the maximum latency under "Latency". run() keeps an SDK object for the whole
 * run, with log as its trace callback, and opens a connection, trying again every second after a
 * failure. It polls the connection's descriptor for up to 100 ms and reads one frame per ready
 * poll. About once a second it publishes the bitrate and packet rate from the byte and frame
 * counts of the last window.
 */
#include "ZixiReceiver.h"

#include <poll.h>

#include <chrono>
#include <vector>

#include "ZixiConnection.h"
#include "bv/ITraceChannel.h"

namespace {

constexpr int kWaitMs = 100;
constexpr int kRetryMs = 1000;
constexpr double kRatePeriodSeconds = 1.0;

} // namespace

CZixiReceiver::CZixiReceiver() : CStreamInputBase("Network interface")
{
    m_ChannelPassword.setAccessFlags(BV_ACCESS_NOT_STORED);
    IxParameter* const table[] = {
        &m_Port,      &m_ServerIp,         &m_ChannelName,   &m_ChannelPassword,
        &m_MaxLatency, &m_Mode,            &m_ReceiverId,    &m_Reconnections,
        &m_Packets,   &m_Dropped,          &m_Bitrate,       &m_PacketRate,
        &m_Jitter,    &m_Rtt,              &m_Latency,       &m_AvailableBitrate,
        &m_Recovered, &m_NotRecovered,     &m_PacketLoss,
    };
    for (IxParameter* parameter : table)
        AddParameter(parameter);
}

CZixiReceiver::~CZixiReceiver()
{
    stopWorker();
}

// This is the SDK's trace callback; user is the receiver that run() passed in, and the SDK's level
// is used directly as the trace level.
void CZixiReceiver::log(void* user, int level, char const* message)
{
    if (user && message)
        static_cast<CZixiReceiver*>(user)->TraceLine(static_cast<unsigned char>(level), __LINE__,
                                                     __func__, "%s", message);
}

bool CZixiReceiver::prepare()
{
    m_RunPort = static_cast<std::uint16_t>(m_Port.getValue());
    m_RunId = textOf(m_ReceiverId);
    m_RunSession = textOf(m_ChannelName);
    for (StatusNumber* number : {&m_Reconnections, &m_Packets, &m_Dropped, &m_Bitrate, &m_PacketRate,
                                 &m_Jitter, &m_Rtt, &m_AvailableBitrate, &m_Recovered,
                                 &m_NotRecovered, &m_PacketLoss})
        number->store(0);
    m_Latency.store(m_MaxLatency.getValue());
    return true;
}

void CZixiReceiver::publishRates(std::uint64_t bytes, std::uint64_t frames, double seconds)
{
    // For example, 1,250,000 bytes over 1.0 s gives 1,250,000 * 8 / 1000 = 10000 kbps, and 900
    // frames over 1.25 s gives 720; the 0.5 rounds to the nearest whole number.
    m_Bitrate.store(static_cast<long long>(static_cast<double>(bytes) * 8.0 / 1000.0 / seconds + 0.5));
    m_PacketRate.store(static_cast<long long>(static_cast<double>(frames) / seconds + 0.5));
}

void CZixiReceiver::run()
{
    ZixiClientSdk sdk(&CZixiReceiver::log, this);
    if (!sdk.ready()) {
        TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Cannot initialise the Zixi SDK");
        return;
    }
    std::unique_ptr<ZixiClientConnection> connection;
    std::uint64_t frames = 0;
    std::uint64_t windowBytes = 0;
    std::uint64_t windowFrames = 0;
    auto windowStart = std::chrono::steady_clock::now();
    bool failureReported = false;
    // The scratch buffer is a whole packet in size, so a frame with no free packet is still read
    // whole and then discarded.
    std::vector<std::uint8_t> dropped(kPacketSize);
    while (!stopping()) {
        if (!connection) {
            connection = std::make_unique<ZixiClientConnection>();
            char const* const failure = ZixiClientConnection::failedStep(
                connection->open(m_RunPort, m_RunId.c_str(), m_RunSession.c_str()));
            if (failure) {
                // The failure is traced once until an open succeeds; after that the connection is
                // dropped and retried every second.
                if (!failureReported)
                    TraceLine(BV_TRACE_WARNING, __LINE__, __func__, "Cannot %s on port %u", failure,
                              m_RunPort);
                failureReported = true;
                connection.reset();
                pause(kRetryMs);
                continue;
            }
            failureReported = false;
        }
        pollfd ready{connection->descriptor(), POLLIN, 0};
        // The poll timeout bounds the wait, so stopping() and the rate window are checked at least
        // every 100 ms.
        if (poll(&ready, 1, kWaitMs) > 0) {
            // A frame of the stand-in is one datagram: a whole packet's room
            // keeps it from being cut.
            std::size_t available = 0;
            // Asking for a whole packet's room means each frame gets an empty packet; since every
            // frame is flushed at once, no packet is ever shared between frames.
            std::uint8_t* space = outputSpace(kPacketSize, &available);
            unsigned int const bytes = connection->read(
                space ? space : dropped.data(),
                static_cast<unsigned int>(space ? available : dropped.size()));
            if (bytes > 0) {
                if (space) {
                    outputCommit(bytes);
                    outputFlush();
                } else {
                    // A frame read into the scratch buffer because no packet was free adds one to
                    // "Dropped".
                    m_Dropped.store(m_Dropped.getValue64() + 1);
                }
                // "Packets" and the rate window count every frame read, whether it was delivered
                // or dropped.
                m_Packets.store(static_cast<long long>(++frames));
                windowBytes += bytes;
                ++windowFrames;
            }
        }
        auto const now = std::chrono::steady_clock::now();
        double const seconds = std::chrono::duration<double>(now - windowStart).count();
        // The window lasts at least one second, and the time that really passed is the divisor, so
        // a late check still gives a true rate.
        if (seconds >= kRatePeriodSeconds) {
            publishRates(windowBytes, windowFrames, seconds);
            windowBytes = 0;
            windowFrames = 0;
            windowStart = now;
        }
    }
}
