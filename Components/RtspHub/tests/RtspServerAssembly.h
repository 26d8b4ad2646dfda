#pragma once

// "RTSP Server" in an assembly through the real engine, its inputs fed by
// a probe source, on a free port: shared by the in-process tests and the
// tests with ffmpeg and GStreamer as clients.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "RtspTestClient.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bvtest/Eventually.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace rtsptest {

constexpr char kServerClass[] = "CID_CRtspServerHub";
constexpr char kServer[] = "RTSP Server";

// A transport stream block of seven packets whose bytes count on from index.
inline bvtest::ProbePacket tsChunk(int pin, int index, std::vector<std::uint8_t> const* stream = nullptr)
{
    bvtest::ProbePacket p;
    p.pin = pin;
    p.formatId = FID_TS_188;
    p.clockRate = 90000;
    p.pts = index * 3000LL;
    if (stream) {
        std::size_t const chunk = 7 * 188;
        std::size_t const at = (static_cast<std::size_t>(index) * chunk) % (stream->size() / chunk * chunk);
        p.data.assign(stream->begin() + static_cast<std::ptrdiff_t>(at),
                      stream->begin() + static_cast<std::ptrdiff_t>(at + chunk));
        return p;
    }
    p.data.resize(7 * 188);
    for (std::size_t b = 0; b < p.data.size(); ++b)
        p.data[b] = b % 188 == 0 ? 0x47 : static_cast<std::uint8_t>(index * 13 + b);
    return p;
}

// Whether received is one unbroken run of sent (what a receiver that joined
// late, or dropped packets at its start, still delivers in order).
inline testing::AssertionResult unbrokenRunOf(std::vector<std::uint8_t> const& sent,
                                              std::vector<std::uint8_t> const& received)
{
    if (received.empty() || received.size() > sent.size())
        return testing::AssertionFailure() << received.size() << " bytes received of " << sent.size();
    std::size_t const anchor = std::min<std::size_t>(received.size(), 188);
    auto const at = std::search(sent.begin(), sent.end(), received.begin(),
                                received.begin() + static_cast<std::ptrdiff_t>(anchor));
    if (at == sent.end() || static_cast<std::size_t>(sent.end() - at) < received.size())
        return testing::AssertionFailure() << "the first bytes received were not sent";
    if (!std::equal(received.begin(), received.end(), at))
        return testing::AssertionFailure() << "a gap or a change after the first bytes";
    return testing::AssertionSuccess();
}

inline bvtest::ProbePacket tsFormat()
{
    bvtest::ProbePacket format;
    format.formatId = FID_TS_188;
    format.format.assign(sizeof(TsFormatInfo), 0);
    return format;
}

// Live URIs "live=1;both=1,2" over inputs 1 and 2 of the probe "In";
// input 33 (the first of reader 1) and output 1 (reader 1) are free for a
// test's own members.
class ServerAssembly
{
public:
    using Values = std::vector<std::pair<std::string, std::string>>;

    // values are profile values of the server, texts its text parameters.
    bool start(Values const& values = {}, Values const& texts = {}, std::string const& uris = "live=1;both=1,2")
    {
        m_port = freePort(SOCK_STREAM);
        bvtest::ProjectBuilder project;
        project.component("Server", kServerClass, "rtspHub", RTSPHUB_DIR, {1, 2, 33}, {1, 256})
            .testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1, 2})
            .member("In", "Probe Source", "Test", true)
            .member(kServer, "Server", "Test")
            .textProperty(kServer, "Live URIs", uris)
            .property(kServer, "RTSP port", std::to_string(m_port))
            .wire("In", 1, kServer, 1)
            .wire("In", 2, kServer, 2);
        for (auto const& v : values)
            project.property(kServer, v.first, v.second);
        for (auto const& t : texts)
            project.textProperty(kServer, t.first, t.second);
        extend(project);
        if (run.load(project.text()) != BV_OK)
            return false;
        source = run.probeSource("In");
        if (!source)
            return false;
        source->SetOutputFormat(1, tsFormat());
        source->SetOutputFormat(2, tsFormat());
        return run.start() == BV_OK &&
               eventually([&] { return run.intValue(kServer, "Internal state") == 2; }, 20000);
    }

    virtual ~ServerAssembly()
    {
        run.stop();
        run.unload();
    }

    std::string url(std::string const& path = "live") const
    {
        return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
    }
    int port() const { return m_port; }

    bvtest::TestAssembly run;
    bvtest::MemberRef<bvtest::IProbeSource> source;

protected:
    // More members and wires for a test's project.
    virtual void extend(bvtest::ProjectBuilder&) {}

private:
    int m_port = 0;
};

}  // namespace rtsptest
