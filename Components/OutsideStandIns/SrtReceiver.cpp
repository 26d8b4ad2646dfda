/*
 * Receives a transport stream over SRT on the worker thread and packs its messages into the output
 * packets of the base. prepare() copies the parameters into m_Settings on the engine's thread and
 * zeroes the counters. run() configures one SrtLink and then loops: it connects, drains each burst
 * of messages into one packet, and publishes libsrt's statistics every 500 ms or whenever the link
 * is down. Failure texts go through reportFailure, which traces each distinct text once; its
 * memory is cleared by a connection and by prepare().
 */
#include "SrtReceiver.h"

#include <chrono>

#include "bv/ITraceChannel.h"

namespace {

// The connect and receive waits are bounded, so stopping() is seen within about 100 ms.
constexpr int kWaitMs = 100;
constexpr int kRetryMs = 1000;
constexpr auto kStatisticsPeriod = std::chrono::milliseconds(500);

} // namespace

CSrtReceiver::CSrtReceiver() : CStreamInputBase("Network interface")
{
    m_Passphrase.setAccessFlags(BV_ACCESS_NOT_STORED);
    IxParameter* const table[] = {
        &m_Port,    &m_ServerIp,      &m_Latency, &m_Mode,    &m_Passphrase, &m_Packets,
        &m_Dropped, &m_Retransmitted, &m_Lost,    &m_Bitrate, &m_Rtt,        &m_Mtu,
    };
    for (IxParameter* parameter : table)
        AddParameter(parameter);
}

CSrtReceiver::~CSrtReceiver()
{
    stopWorker();
}

bool CSrtReceiver::prepare()
{
    // The settings start from their defaults, so fields that are not set here never carry over
    // from an earlier run.
    m_Settings = srtlink::Settings{};
    m_Settings.mode = static_cast<srtlink::Mode>(m_Mode.getValue());
    m_Settings.address = textOf(m_ServerIp);
    m_Settings.port = static_cast<std::uint16_t>(m_Port.getValue());
    m_Settings.localAddress = interfaceAddress();
    m_Settings.latencyMs = m_Latency.getValue();
    m_Settings.passphrase = textOf(m_Passphrase);
    m_LastFailure.clear();
    publish(srtlink::Statistics{});
    return true;
}

void CSrtReceiver::publish(srtlink::Statistics const& statistics)
{
    m_Packets.store(statistics.packets);
    m_Dropped.store(statistics.dropped);
    m_Retransmitted.store(statistics.retransmitted);
    m_Lost.store(statistics.lost);
    m_Bitrate.store(statistics.bitrateKbps);
    m_Rtt.store(statistics.rttMs);
    m_Mtu.store(statistics.mtu);
}

void CSrtReceiver::reportFailure(std::string const& reason)
{
    if (reason == m_LastFailure)
        return;
    m_LastFailure = reason;
    TraceLine(BV_TRACE_WARNING, __LINE__, __func__, "%s", reason.c_str());
}

void CSrtReceiver::run()
{
    srtlink::SrtLink link;
    std::string reason;
    // Settings libsrt would refuse do not get better by retrying.
    if (!link.configure(m_Settings, &reason)) {
        TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "%s", reason.c_str());
        return;
    }
    auto nextStatistics = std::chrono::steady_clock::now();
    while (!stopping()) {
        if (!link.connected()) {
            srtlink::SrtLink::State const state = link.connect(kWaitMs, &reason);
            if (state == srtlink::SrtLink::State::Failed) {
                reportFailure(reason);
                pause(kRetryMs);
                continue;
            }
            // A Pending connect loops again, which checks stopping() before the next try.
            if (state == srtlink::SrtLink::State::Pending)
                continue;
            m_LastFailure.clear();
            TraceLine(BV_TRACE_INFO, __LINE__, __func__, "Connected");
        }
        // A burst of messages goes into one packet; it leaves as soon as
        // no further message is waiting.
        int waitMs = kWaitMs;
        for (;;) {
            std::size_t available = 0;
            std::uint8_t* space = outputSpace(srtlink::SrtLink::kMaxMessage, &available);
            // When outputSpace gives nothing, the message is still read from the link into this
            // scratch buffer and dropped.
            std::uint8_t dropped[srtlink::SrtLink::kMaxMessage];
            int const got = link.receive(space ? space : dropped, space ? available : sizeof dropped,
                                         waitMs);
            if (got > 0 && space) {
                outputCommit(static_cast<std::size_t>(got));
                // After the first message no further receive waits. With three messages queued,
                // the first call waits up to 100 ms, the next two return at once, and the fourth
                // returns 0, which flushes one packet holding all three.
                waitMs = 0;
                if (!stopping())
                    continue;
            }
            outputFlush();
            if (got < 0)
                TraceLine(BV_TRACE_WARNING, __LINE__, __func__, "Connection lost");
            // A result of 0 or less, or a stop, ends the burst; the flush above has already
            // delivered what was gathered.
            if (got <= 0 || stopping())
                break;
        }
        auto const now = std::chrono::steady_clock::now();
        // The statistics are also taken while the link is down, so the counters of a connection
        // that has just ended are shown.
        if (now >= nextStatistics || !link.connected()) {
            publish(link.statistics());
            nextStatistics = now + kStatisticsPeriod;
        }
    }
    publish(link.statistics());
}
