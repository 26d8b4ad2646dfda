/*
 * Builds and drives a test assembly around the stream demultiplexer. The constructor writes a
 * project with probe sources on input pins 128 and 130, wires every data output and the event pin
 * to one sink (probe or slow), optionally wires the link pins too, applies the profile and shell
 * values, and loads it. feed, sendControl and runToEnd push packets through the "In" source, while
 * waitForControl polls the sink's record until a deadline. received, receivedOn and payloadOn read
 * that record, through the slow sink's own interface when Sink::Slow was chosen. Tests check
 * loaded() and call start() before feeding.
 */
#include "DemuxAssembly.h"

#include "bv/MediaFormats.h"
#include "SlowSink.h"
#include "bvtest/Eventually.h"

namespace tsdemux_test {

namespace {

constexpr char kSource[] = "In";
constexpr char kSideSource[] = "Side";
constexpr int kUnreadPin = 130;
constexpr char kSink[] = "Out";
constexpr int kSourcePin = 1;
// Link pins are the output pin plus 64: 128 becomes 192, 256 becomes 320, and 386 becomes 450.
constexpr int kLinkOffset = 64;
// Long enough for the largest fixture under the sanitizers.
constexpr int kDeadlineMs = 20000;

// For example, "h264_mp2" with ".ts" gives TSDEMUX_FIXTURE_DIR/h264_mp2.ts, and the peers file
// sits beside it with ".peers".
std::string fixturePath(std::string const& name, char const* extension)
{
    return std::string(TSDEMUX_FIXTURE_DIR) + "/" + name + extension;
}

} // namespace

std::string outputName(int pin)
{
    switch (pin) {
    case 128: return kVideo;
    case 256: return kAudio1;
    case 257: return kAudio2;
    // Pins from 384 on are numbered from 1: 384 gives "Supplementary Stream 1" and 386 gives
    // "Supplementary Stream 3".
    default: return "Supplementary Stream " + std::to_string(pin - 383);
    }
}

Bytes fixture(std::string const& name)
{
    return mp2dmux_test::ReadFile(fixturePath(name, ".ts"));
}

Peers peersOf(std::string const& name)
{
    return mp2dmux_test::ReadPeers(fixturePath(name, ".peers"));
}

DemuxAssembly::DemuxAssembly(Settings const& settings, Sink sink, ShellSettings const& shells)
    : m_Sink(sink)
{
    std::vector<int> outputs = kDataPins;
    outputs.push_back(kEventPin);
    std::vector<int> links;
    for (int pin : kDataPins)
        links.push_back(pin + kLinkOffset);
    // The demuxer's outputs are the data pins, event pin 512 and the six link pins; its inputs are
    // 128 and 130.
    std::vector<int> demuxerPins = outputs;
    demuxerPins.insert(demuxerPins.end(), links.begin(), links.end());

    bvtest::ProjectBuilder project;
    project.component("Demuxer", "CID_mp2dmuxStreamDemuxer", "tsDemux", TSDEMUX_DIR, {128, kUnreadPin},
                      demuxerPins)
        .testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {kSourcePin})
        .testComponent("Probe Sink", bvtest::kProbeSinkClass, outputs, {})
        .component("Slow Sink", kSlowSinkClass, "TsDemuxSlowSink", TSDEMUX_TEST_DIR, outputs, {})
        .member(kSource, "Probe Source", "Test", true)
        .member(kSideSource, "Probe Source", "Test", true)
        .member(kDemuxer, "Demuxer", "Test")
        .member(kSink, sink == Sink::Slow ? "Slow Sink" : "Probe Sink", "Test")
        .wire(kSource, kSourcePin, kDemuxer, 128)
        .wire(kSideSource, kSourcePin, kDemuxer, kUnreadPin);
    for (int pin : outputs)
        project.wire(kDemuxer, pin, kSink, pin);
    // Each link pin goes to the sink pin that already receives the matching data output, so one
    // sink pin gets both.
    if (sink == Sink::Linked)
        for (int pin : kDataPins)
            project.wire(kDemuxer, pin + kLinkOffset, kSink, pin);
    for (auto const& [name, value] : settings)
        project.property(kDemuxer, name, value);
    // The shells are no members: their groups go into the profile beside
    // the members'.
    std::string text = project.text();
    std::string groups;
    // Each shell value becomes a Group of its own holding one Property, with the value used as
    // both current and default.
    for (auto const& [shell, name, value] : shells)
        groups += "      <Group Name=\"" + shell + "\" Link=\"None\" AccessFlags=\"0\">\n"
                  "        <Property Name=\"" + name + "\" AccessFlags=\"0\" Current=\"" + value +
                  "\" Default=\"" + value + "\"/>\n      </Group>\n";
    // The search must match the builder's indentation exactly. If the demuxer's group is not
    // found, the shell groups are dropped without an error.
    std::string::size_type const at = text.find("      <Group Name=\"" + std::string(kDemuxer) + "\"");
    if (at != std::string::npos)
        text.insert(at, groups);
    m_Loaded = m_Assembly.load(text) == BV_OK;
}

bool DemuxAssembly::feed(Bytes const& bytes, std::size_t chunk, char const* sourceName)
{
    auto source = m_Assembly.probeSource(sourceName);
    if (!source)
        return false;
    bvtest::ProbePacket packet;
    packet.pin = kSourcePin;
    packet.formatId = FID_TS_188;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        // For example, 4000 bytes in chunks of 1316 go out as 1316, 1316, 1316 and then 52 bytes.
        auto const end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + chunk));
        packet.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), end);
        // The source's pool is small: the demultiplexer holds what it has
        // not parsed yet.
        if (!eventually([&] { return source->Send(kSourcePin, packet) == BV_OK; }, kDeadlineMs))
            return false;
    }
    return true;
}

bool DemuxAssembly::sendControl(std::uint32_t flags)
{
    auto source = m_Assembly.probeSource(kSource);
    return source && source->SendControl(kSourcePin, flags) == BV_OK;
}

bool DemuxAssembly::runToEnd(Bytes const& bytes, std::vector<int> const& pins)
{
    return feed(bytes) && sendControl(BV_SPF_END_OF_STREAM) && waitForControl(pins, BV_SPF_END_OF_STREAM);
}

// The flag is tested with a bitwise AND, so a control packet carrying several flags counts for
// each one. Every poll reads the sink's record afresh.
bool DemuxAssembly::waitForControl(std::vector<int> const& pins, std::uint32_t flag)
{
    return eventually(
        [&] {
            for (int pin : pins) {
                bool seen = false;
                for (bvtest::ProbePacket const& packet : receivedOn(pin))
                    seen = seen || (packet.formatId == FID_NONE && (packet.flags & flag));
                if (!seen)
                    return false;
            }
            return true;
        },
        kDeadlineMs);
}

std::vector<bvtest::ProbePacket> DemuxAssembly::received()
{
    if (m_Sink == Sink::Slow) {
        auto slow = m_Assembly.member<ISlowSink>(kSink, TSDEMUX_TEST_IID_SLOW_SINK);
        // If the member is missing, an empty record is returned, and the waits then time out
        // instead of failing at once.
        return slow ? slow->Received() : std::vector<bvtest::ProbePacket>();
    }
    auto sink = m_Assembly.probeSink(kSink);
    return sink ? sink->Received() : std::vector<bvtest::ProbePacket>();
}

std::vector<bvtest::ProbePacket> DemuxAssembly::receivedOn(int pin)
{
    std::vector<bvtest::ProbePacket> onPin;
    for (bvtest::ProbePacket& packet : received())
        if (packet.pin == pin)
            onPin.push_back(std::move(packet));
    return onPin;
}

Bytes DemuxAssembly::payloadOn(int pin)
{
    Bytes payload;
    for (bvtest::ProbePacket const& packet : receivedOn(pin))
        if (packet.formatId != FID_NONE)
            payload.insert(payload.end(), packet.data.begin(), packet.data.end());
    return payload;
}

void DemuxAssembly::clear()
{
    // Only a probe sink's record is cleared here; nothing goes through the slow sink's interface.
    if (auto sink = m_Assembly.probeSink(kSink))
        sink->Clear();
}

} // namespace tsdemux_test
