// "UDP Receiver" into "Streamer" through the real engine, the way the
// decoder forwards what it receives: the test sends a transport stream
// file to the receiver over loopback; GStreamer takes the forwarded stream
// as plain UDP or RTP and must hold the file byte for byte; with FEC, the
// test drops media packets of the captured stream and GStreamer's SMPTE
// 2022-1 decoder must rebuild every one of them exactly.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FecHeader.h"
#include "ReceiverAssembly.h"
#include "SenderAssembly.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TempDirectory.h"
#include "bvtest/UdpPcap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::pair<std::string, std::string>>;

constexpr char kStreamer[] = "Streamer";
// Each forwarded RTP packet is this payload plus its 12-byte header, so 1328 bytes on the wire and
// 1328-byte records in the decoder's output.
constexpr unsigned int kDatagram = 1316;

// A file that cannot be opened gives an empty result, since the stream yields nothing; the tests
// assert against that rather than failing here.
Bytes readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes fixture()
{
    return readFile(UDPLINK_FIXTURE);
}

// Gives 0 while the file does not exist yet, for example before filesink has created it, so a
// progress check simply stays false until it appears.
std::size_t fileSize(std::string const& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// The receiver on a port of its own wired to the streamer, which sends to
// 127.0.0.1 as the values say.
class ForwardAssembly
{
public:
    // The caller's streamer values are added after the fixed ones, so they set the destination
    // port, format and FEC settings.
    explicit ForwardAssembly(Values const& streamer)
    {
        m_Port = udptest::freePort();
        bvtest::ProjectBuilder project;
        project.component("Receiver", "CID_CUdpReceiver", "udpLink", UDPLINK_DIR, {}, {1000, 1100})
            .component("Forward", "CID_CStreamer", "udpLink", UDPLINK_DIR, {1}, {})
            .member(udptest::kReceiver, "Receiver", "Test", true)
            .member(kStreamer, "Forward", "Test")
            .wire(udptest::kReceiver, 1000, kStreamer, 1)
            .property(udptest::kReceiver, "UDP Port", std::to_string(m_Port))
            .property(udptest::kReceiver, "Data Type", "1")
            .property(udptest::kReceiver, "Packets Number", "64")
            .textProperty(udptest::kReceiver, "Listening IP", "127.0.0.1")
            .property(kStreamer, "Traffic Shaping", "0")
            .textProperty(kStreamer, "IP Address", "127.0.0.1");
        for (auto const& value : streamer)
            project.property(kStreamer, value.first, value.second);
        // Short-circuits: nothing is loaded when no free port was found. Waiting for the bind
        // keeps feed from sending before the receiver's worker listens, when the first datagrams
        // would be lost.
        m_Loaded = m_Port != 0 && m_Assembly.load(project.text()) == BV_OK &&
                   m_Assembly.start() == BV_OK && udptest::waitBound(m_Port);
    }

    bool ready() const { return m_Loaded; }

    // Sends data as 1316-byte datagrams a few at a time, each batch once
    // the receiver has taken the one before and `arrived` says the far end
    // has what was sent so far, so that no socket overflows however late
    // the peers get to read.
    bool feed(Bytes const& data, std::function<bool(std::size_t sent)> const& arrived)
    {
        udptest::Sender sender("127.0.0.1", m_Port);
        if (!sender.ready())
            return false;
        std::size_t sent = 0;
        while (sent < data.size()) {
            // Batches of up to 8 datagrams, the last one shorter. For example, 10,000 bytes go as
            // seven datagrams of 1316 (9,212 bytes) and one of 788, all in one batch, leaving sent
            // at 10,000.
            for (int i = 0; i < 8 && sent < data.size(); ++i) {
                std::size_t const size = std::min<std::size_t>(kDatagram, data.size() - sent);
                if (!sender.send(Bytes(data.begin() + sent, data.begin() + sent + size)))
                    return false;
                sent += size;
            }
            // Both conditions must hold before the next batch goes out. A timeout fails the whole
            // feed rather than sending on into full buffers.
            bool const taken = eventually([&] {
                return m_Assembly.intValue(udptest::kReceiver, "Bytes Received") >=
                           static_cast<int>(sent) &&
                       arrived(sent);
            });
            if (!taken)
                return false;
        }
        return true;
    }

    bvtest::TestAssembly& assembly() { return m_Assembly; }

private:
    unsigned short m_Port = 0;
    bvtest::TestAssembly m_Assembly;
    bool m_Loaded = false;
};

struct PlainCase
{
    char const* name;
    char const* format;  // "Stream Format"
};

void PrintTo(PlainCase const& which, std::ostream* out)
{
    *out << which.name;
}

// A missing gst-launch-1.0 skips these tests instead of failing them.
class NeedsGStreamer : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveProgram("gst-launch-1.0"))
            GTEST_SKIP() << "gst-launch-1.0 is not installed";
    }
};

class StreamerForward : public NeedsGStreamer, public testing::WithParamInterface<PlainCase>
{
};

TEST_P(StreamerForward, GStreamerReceivesTheFileByteIdentical)
{
    Bytes const expected = fixture();
    ASSERT_FALSE(expected.empty());
    unsigned short const port = udptest::freePort();
    ASSERT_NE(0, port);
    TempDirectory scratch;
    std::string const output = scratch.path("forwarded.ts");
    std::vector<std::string> command = {"gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1",
                                        "port=" + std::to_string(port)};
    // For RTP the caps and the depayloader strip the RTP headers, so the file holds only the
    // transport stream. Plain UDP datagrams are written as they come.
    if (std::string(GetParam().format) == "1")
        command.insert(command.end(),
                       {"caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33",
                        "!", "rtpmp2tdepay"});
    // Unbuffered writing lets the file size follow what has arrived, which feed's progress check
    // reads. Buffered output could hold bytes back until feed times out.
    command.insert(command.end(), {"!", "filesink", "location=" + output, "buffer-mode=unbuffered"});
    bvtest::PeerProcess peer(command);
    ASSERT_TRUE(peer.started());
    // The streamer must not send before udpsrc listens on the port.
    ASSERT_TRUE(udptest::waitBound(port));
    ForwardAssembly forward({{"Stream Format", GetParam().format}, {"UDP Port", std::to_string(port)}});
    ASSERT_TRUE(forward.ready()) << forward.assembly().traces();
    ASSERT_TRUE(forward.feed(expected, [&](std::size_t sent) { return fileSize(output) >= sent; }))
        << fileSize(output) << " bytes of " << expected.size() << " forwarded";
    EXPECT_TRUE(readFile(output) == expected);
    // The fixture is expected to hold H.264 video and AAC audio, so both must still be found after
    // the round trip.
    std::string const streams =
        runCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + output);
    EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
    EXPECT_EQ(BV_OK, forward.assembly().stop());
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamerForward,
                         testing::Values(PlainCase{"Udp", "0"}, PlainCase{"Rtp", "1"}),
                         [](testing::TestParamInfo<PlainCase> const& info) {
                             return std::string(info.param.name);
                         });

// Big-endian RTP sequence number from bytes 2 and 3; the packet needs at least 4 bytes.
std::uint16_t sequenceOf(Bytes const& packet)
{
    return static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
}

// The three streams as the test captured them.
struct Capture
{
    sendertest::Listener media;
    sendertest::Listener columns;
    sendertest::Listener rows;
    // Indexed as in drain: 0 media, 1 column FEC, 2 row FEC.
    std::vector<Bytes> got[3];

    // Wait times of 0 take only what is already queued, so it can be called repeatedly from a
    // polling check.
    void drain()
    {
        sendertest::Listener* sockets[] = {&media, &columns, &rows};
        for (int i = 0; i < 3; ++i)
            for (Bytes& datagram : sockets[i]->take(0, 0))
                got[i].push_back(std::move(datagram));
    }
};

struct FecCase
{
    char const* name;
    unsigned int size;  // L = D
    bool rows;          // "FEC Mode" 1
};

void PrintTo(FecCase const& which, std::ostream* out)
{
    *out << which.name;
}

class StreamerFecForward : public NeedsGStreamer, public testing::WithParamInterface<FecCase>
{
};

// In every complete matrix one packet of each row is lost, each in another
// column: each column and each row then misses exactly one.
std::set<std::size_t> lossesOf(std::size_t count, unsigned int size)
{
    std::set<std::size_t> lost;
    std::size_t const matrix = size * size;
    for (std::size_t m = 0; (m + 1) * matrix <= count; ++m)
        for (unsigned int r = 0; r < size; ++r)
            lost.insert(m * matrix + r * size + (r * 3 + m) % size);
    return lost;
}

// The media left after the losses, each FEC packet right after the last
// media packet it protects; row FEC travels with payload type 97 so that
// GStreamer tells the two FEC streams apart in one file.
std::vector<bvtest::PcapDatagram> wire(Capture const& capture, std::set<std::size_t> const& lost,
                                       unsigned int size)
{
    std::vector<Bytes> const& media = capture.got[0];
    // Positions are counted from the first captured media packet.
    std::uint16_t const first = sequenceOf(media.front());
    std::multimap<std::size_t, bvtest::PcapDatagram> fecAfter;
    for (int stream : {1, 2}) {
        for (Bytes packet : capture.got[stream]) {
            FecHeader header;
            if (!header.parse(packet.data(), packet.size()))
                continue;
            // The 16-bit cast keeps wraparound right: a first number of 65534 and an snBase of 2
            // give base 4.
            std::size_t const base = static_cast<std::uint16_t>(header.snBase - first);
            // A row ends L-1 packets after its base, and a column ends (D-1)·L packets after its
            // base. With size 5, a column based at 2 ends at 22.
            std::size_t const last = header.rowFec ? base + size - 1 : base + (size - 1) * size;
            // Keeps the marker bit and replaces only the payload type.
            if (header.rowFec)
                packet[1] = static_cast<std::uint8_t>((packet[1] & 0x80) | 97);
            // A multimap, because a row and a column can end on the same packet: with size 5, the
            // last row (base 20) and the last column (base 4) both end at 24. Each stream gets its
            // own port, 5002 for columns and 5004 for rows.
            fecAfter.emplace(last, bvtest::PcapDatagram{static_cast<std::uint16_t>(5000 + 2 * stream),
                                                        std::move(packet)});
        }
    }
    std::vector<bvtest::PcapDatagram> all;
    // FEC is still placed after a lost position, so the decoder gets it even when the packet it
    // follows is missing.
    for (std::size_t i = 0; i < media.size(); ++i) {
        if (!lost.count(i))
            all.push_back({5000, media[i]});
        auto const range = fecAfter.equal_range(i);
        for (auto it = range.first; it != range.second; ++it)
            all.push_back(it->second);
    }
    return all;
}

TEST_P(StreamerFecForward, GStreamersDecoderRebuildsEveryLostPacket)
{
    FecCase const& which = GetParam();
    Bytes data = fixture();
    ASSERT_GT(data.size(), kDatagram);
    // Cut to whole datagrams so that every media payload is exactly 1316 bytes and count is the
    // number of media packets.
    data.resize(data.size() / kDatagram * kDatagram);  // every payload 1316 bytes
    std::size_t const count = data.size() / kDatagram;
    Capture capture;
    ASSERT_TRUE(capture.media.ready() && capture.columns.ready() && capture.rows.ready());
    ForwardAssembly forward({{"Stream Format", "2"},
                             {"FEC Mode", which.rows ? "1" : "0"},
                             {"FEC L", std::to_string(which.size)},
                             {"FEC D", std::to_string(which.size)},
                             {"UDP Port", std::to_string(capture.media.port())},
                             {"UDP Port FEC A", std::to_string(capture.columns.port())},
                             {"UDP Port FEC B", std::to_string(capture.rows.port())}});
    ASSERT_TRUE(forward.ready()) << forward.assembly().traces();
    // Draining inside the check keeps the listeners' buffers from filling. Each media datagram
    // carries 1316 bytes of payload, so the count shows how much has arrived.
    ASSERT_TRUE(forward.feed(data, [&](std::size_t sent) {
        capture.drain();
        return capture.got[0].size() * kDatagram >= sent;
    }));
    // Column FEC can follow the last media packet, so the sockets are read once more.
    capture.drain();
    ASSERT_EQ(capture.got[0].size(), count);
    std::size_t const matrices = count / (which.size * which.size);
    ASSERT_GE(matrices, 1u);
    EXPECT_GE(capture.got[1].size(), matrices * which.size);
    std::set<std::size_t> const lost = lossesOf(count, which.size);
    ASSERT_EQ(lost.size(), matrices * which.size);

    TempDirectory scratch;
    std::string const pcap = scratch.path("stream.pcap");
    std::string const output = scratch.path("out.rtp");
    ASSERT_TRUE(bvtest::writeUdpPcap(pcap, wire(capture, lost, which.size), 100));
    // rtpptdemux splits by payload type: media on 33, column FEC on 96 and the rewritten row FEC
    // on 97.
    std::string pipeline =
        "gst-launch-1.0 -q filesrc location=" + pcap +
        " ! pcapparse caps=\"application/x-rtp,media=(string)video,clock-rate=(int)90000,"
        "encoding-name=(string)MP2T\" ! rtpptdemux name=d rtpst2022-1-fecdec name=dec ! filesink "
        "location=" + output + " d.src_33 ! dec.sink d.src_96 ! dec.fec_0";
    if (which.rows)
        pipeline += " d.src_97 ! dec.fec_1";
    // A non-zero exit from the pipeline fails here; its output is discarded.
    ASSERT_EQ(0, std::system((pipeline + " >/dev/null 2>&1").c_str())) << pipeline;

    Bytes const out = readFile(output);
    std::size_t const packet = 12 + kDatagram;
    // filesink writes the packets back to back, so any other size means a truncated or mis-sized
    // packet.
    ASSERT_EQ(out.size() % packet, 0u);
    // Keyed by sequence number: every original position, rebuilt or not, must show up once for the
    // size check below.
    std::map<std::uint16_t, Bytes> delivered;
    for (std::size_t at = 0; at < out.size(); at += packet)
        delivered.emplace(sequenceOf(Bytes(out.begin() + at, out.begin() + at + 4)),
                          Bytes(out.begin() + at, out.begin() + at + packet));
    EXPECT_EQ(delivered.size(), count);
    // FEC carries no SSRC: GStreamer gives a rebuilt packet none, so the
    // SSRC is left out of the comparison.
    auto const withoutSsrc = [](Bytes packet) {
        std::fill(packet.begin() + 8, packet.begin() + 12, 0);
        return packet;
    };
    int wrong = 0;
    // Only the rebuilt packets are compared. Each counts as wrong when it is missing or differs
    // outside the SSRC.
    for (std::size_t i : lost) {
        Bytes const& original = capture.got[0][i];
        auto const found = delivered.find(sequenceOf(original));
        if (found == delivered.end() || withoutSsrc(found->second) != withoutSsrc(original))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "of " << lost.size() << " lost packets not rebuilt exactly";
}

INSTANTIATE_TEST_SUITE_P(Matrices, StreamerFecForward,
                         testing::Values(FecCase{"FiveByFiveColumnsAndRows", 5, true},
                                         FecCase{"TenByTenColumnsAndRows", 10, true},
                                         FecCase{"FiveByFiveColumnsOnly", 5, false},
                                         FecCase{"TenByTenColumnsOnly", 10, false}),
                         [](testing::TestParamInfo<FecCase> const& info) {
                             return std::string(info.param.name);
                         });

} // namespace
