#pragma once

// The demultiplexer in an assembly through the real engine: a probe source
// on its input pin 128, one probe sink on every output (the sink's input
// pins carry the numbers of the demultiplexer's output pins).

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "FixturePeers.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace tsdemux_test {

constexpr char kDemuxer[] = "Stream Demuxer";
constexpr char kVideo[] = "Video Stream 1";
constexpr char kAudio1[] = "Audio Stream 1";
constexpr char kAudio2[] = "Audio Stream 2";
constexpr char kSuppl1[] = "Supplementary Stream 1";

constexpr int kVideoPin = 128;
constexpr int kAudio1Pin = 256;
constexpr int kAudio2Pin = 257;
constexpr int kSuppl1Pin = 384;
constexpr int kEventPin = 512;
std::vector<int> const kDataPins = {128, 256, 257, 384, 385, 386};

// The shell name of the output on a data pin.
std::string outputName(int pin);

using mp2dmux_test::Bytes;
// Profile values of the demultiplexer (name, value).
using Settings = std::vector<std::pair<std::string, std::string>>;
// Profile values of the outputs' shells (shell name, name, value).
using ShellSettings = std::vector<std::tuple<std::string, std::string, std::string>>;
// The output mode that delivers every stream's last PES packet, as the peers
// do at the end of a file.
Settings const kChunkMode = {{"Output Mode", "2"}};

using mp2dmux_test::Crc;
using mp2dmux_test::Peers;
// A fixture stream of the demux library, and what the peers made of it.
Bytes fixture(std::string const& name);
Peers peersOf(std::string const& name);

class DemuxAssembly
{
public:
    enum class Sink {
        Probe,        // copies and lets go of each packet at once
        Slow,         // keeps each packet a few milliseconds (SlowSink.h)
        Linked,       // the probe sink, with every data output's link pin wired to it
    };

    // The members and wires above, with the demultiplexer's profile values.
    // A second probe source, "Side", feeds input pin 130, which the
    // demultiplexer does not read.
    explicit DemuxAssembly(Settings const& settings = {}, Sink sink = Sink::Probe,
                           ShellSettings const& shells = {});
    DemuxAssembly(DemuxAssembly const&) = delete;
    DemuxAssembly& operator=(DemuxAssembly const&) = delete;

    bvtest::TestAssembly& assembly() { return m_Assembly; }
    bool loaded() const { return m_Loaded; }

    BVRESULT start() { return m_Assembly.start(); }
    BVRESULT stop() { return m_Assembly.stop(); }

    // Sends the bytes in packets of chunk bytes, waiting for a free packet
    // of the source whenever the demultiplexer holds all of them; false
    // when one could not be delivered.
    bool feed(Bytes const& bytes, std::size_t chunk = 1316, char const* source = "In");
    bool sendControl(std::uint32_t flags);
    // A whole run: the bytes, then end of stream, waited for on the pins.
    bool runToEnd(Bytes const& bytes, std::vector<int> const& pins);
    // Waits until every pin has received a control packet with the flag
    // (the pins given), or the deadline passes.
    bool waitForControl(std::vector<int> const& pins, std::uint32_t flag);

    std::vector<bvtest::ProbePacket> received();
    std::vector<bvtest::ProbePacket> receivedOn(int pin);
    // The data of the pin's data packets, in order.
    Bytes payloadOn(int pin);
    void clear();

    int intValue(std::string const& component, std::string const& name)
    {
        return m_Assembly.intValue(component, name);
    }
    BVRESULT putInt(std::string const& component, std::string const& name, int value)
    {
        return m_Assembly.putInt(component, name, value);
    }

private:
    bvtest::TestAssembly m_Assembly;
    Sink const m_Sink;
    bool m_Loaded = false;
};

} // namespace tsdemux_test
