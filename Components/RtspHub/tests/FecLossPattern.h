#pragma once

// A seeded SMPTE 2022-1 stream with a chosen loss pattern, run through our
// recovery and through GStreamer's rtpst2022-1-fecdec on exactly the same
// datagrams (written to a pcap file and played through pcapparse in arrival
// order). Shared by the comparison test and the benchmark.

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FecHeader.h"
#include "FecRecovery.h"
#include "RtpParser.h"
#include "bvtest/UdpPcap.h"

namespace fecpattern {

constexpr std::size_t kPayload = 1316;
constexpr std::uint16_t kPort = 5000;
constexpr std::uint64_t kDatagramSpacing = 100;  // microseconds between arrivals

struct Datagram {
    int stream;  // 0 media, 1 column FEC, 2 row FEC
    std::vector<std::uint8_t> bytes;
};

struct Stream {
    std::vector<Datagram> datagrams;  // in arrival order, lost media left out
    int lost = 0;
    int count = 0;  // media packets sent
};

inline std::vector<std::uint8_t> mediaPacket(std::uint16_t seq)
{
    std::vector<std::uint8_t> p(12 + kPayload);
    p[0] = 0x80;
    p[1] = 33;
    p[2] = seq >> 8;
    p[3] = seq & 0xFF;
    std::uint32_t const ts = seq * 300u;
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
    for (std::size_t i = 12; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(seq * 31 + i);
    return p;
}

inline std::vector<std::uint8_t> fecPacket(std::vector<std::vector<std::uint8_t>> const& media, int first, int step,
                                    int count, bool row, std::uint16_t fecSeq)
{
    std::vector<std::uint8_t> p(kFecPayloadOffset + kPayload, 0);
    FecHeader h;
    h.snBase = static_cast<std::uint16_t>(first);
    h.offset = static_cast<std::uint8_t>(step);
    h.na = static_cast<std::uint8_t>(count);
    h.rowFec = row;
    std::uint8_t marker = 0;
    for (int k = 0; k < count; ++k) {
        std::vector<std::uint8_t> const& m = media[first + k * step];
        marker ^= m[1] & 0x80;
        h.lengthRecovery ^= static_cast<std::uint16_t>(m.size() - 12);
        h.ptRecovery ^= m[1] & 0x7F;
        h.tsRecovery ^= static_cast<std::uint32_t>(m[4]) << 24 | m[5] << 16 | m[6] << 8 | m[7];
        for (std::size_t i = 12; i < m.size(); ++i)
            p[kFecPayloadOffset + i - 12] ^= m[i];
    }
    p[0] = 0x80;
    // Row FEC travels with payload type 97 so that GStreamer's side can tell
    // the streams apart in one file; our receiver goes by port, not type.
    p[1] = static_cast<std::uint8_t>(marker | (row ? 97 : 96));
    p[2] = fecSeq >> 8;
    p[3] = fecSeq & 0xFF;
    h.write(p.data());
    return p;
}

// Loss kinds: 0, 1, 2 random 1 %, 5 %, 10 %; 3 bursts of L packets.
inline Stream makeStream(int count, int size, int kind, unsigned int seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    double const rates[] = {0.01, 0.05, 0.10};
    std::vector<bool> lost(count, false);
    for (int i = 0; i < count; ++i) {
        if (kind < 3) {
            lost[i] = chance(random) < rates[kind];
        } else if (chance(random) < 0.004) {
            for (int k = 0; k < size && i + k < count; ++k)
                lost[i + k] = true;
        }
    }
    std::vector<std::vector<std::uint8_t>> media;
    for (int i = 0; i < count; ++i)
        media.push_back(mediaPacket(static_cast<std::uint16_t>(i)));
    Stream s;
    s.count = count;
    std::uint16_t columnSeq = 0;
    std::uint16_t rowSeq = 0;
    int const matrix = size * size;
    for (int i = 0; i < count; ++i) {
        if (lost[i])
            ++s.lost;
        else
            s.datagrams.push_back({0, media[i]});
        if (i % size == size - 1)
            s.datagrams.push_back({2, fecPacket(media, i - size + 1, 1, size, true, rowSeq++)});
        if (i % matrix == matrix - 1)
            for (int c = 0; c < size; ++c)
                s.datagrams.push_back({1, fecPacket(media, i - matrix + 1 + c, size, size, false, columnSeq++)});
    }
    return s;
}

// Our side: every datagram through the session's slots as the engine does,
// with release passes as time goes on. The number of media packets out.
// `seen`, when given, gets every packet delivered for the first time.
inline int runOurs(Stream const& stream, RtpBufferPool& pool,
                   std::function<void(rtp_packet_buffer const&)> const& seen = {})
{
    auto session = std::make_unique<media_session>();
    media_entity& media = session->slots[0];
    for (int i = 1; i <= 2; ++i) {
        session->slots[i].is_fec = 1;
        session->slots[i].protected_slot = &media;
    }
    media.column_fec = &session->slots[1];
    media.row_fec = &session->slots[2];
    std::vector<bool> out(0x10000, false);
    int delivered = 0;
    std::uint64_t now = 1'000'000;
    std::uint64_t lastFec = 0;
    rtp_release release;
    auto collect = [&] {
        for (rtp_queue_item const& item : release.packets) {
            std::uint16_t const seq = rtpSequence(*item.packet);
            if (!out[seq] && seen)
                seen(*item.packet);
            delivered += !out[seq];
            out[seq] = true;
        }
        release.clear();
    };
    unsigned int n = 0;
    for (Datagram const& d : stream.datagrams) {
        now += kDatagramSpacing;
        RtpBufferRef b = pool.take();
        if (!b)
            return -1;
        std::memcpy(b->data, d.bytes.data(), d.bytes.size());
        b->length = static_cast<std::uint32_t>(d.bytes.size());
        if (d.stream) {
            FecRecovery::handle_fec(session->slots[d.stream], std::move(b), now, lastFec);
        } else if (rtp_parse(*b, nullptr)) {
            rtp_queue_item item;
            item.seq = rtpSequence(*b);
            item.receiveTime = now;
            item.nackTime = now - rtp_queue::kNackInterval;
            item.packet = std::move(b);
            FecRecovery::add_media(media, item, false);
        }
        if (++n % 10 == 0) {
            unsigned int budget = 0;
            media.get_ready_packets(now, budget, false, release);
            collect();
        }
    }
    media.take_all(release.packets);
    collect();
    for (int i = 1; i <= 2; ++i)
        session->slots[i].fec_queue::clear();
    return delivered;
}

inline void writePcap(Stream const& stream, std::string const& path)
{
    std::vector<bvtest::PcapDatagram> datagrams;
    for (Datagram const& d : stream.datagrams)
        datagrams.push_back({static_cast<std::uint16_t>(kPort + 2 * d.stream), d.bytes});
    bvtest::writeUdpPcap(path, datagrams, kDatagramSpacing);
}

inline double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a pipeline; the child CPU seconds it took, or a negative value when
// it failed.
inline double runPipeline(std::string const& pipeline)
{
    double const before = childCpuSeconds();
    int const status = std::system(("gst-launch-1.0 -q " + pipeline + " >/dev/null 2>&1").c_str());
    if (status != 0)
        return -1;
    return childCpuSeconds() - before;
}

struct GstResult {
    int delivered = -1;
    double cpuSeconds = -1;
};

inline GstResult runGStreamer(Stream const& stream, std::string const& directory)
{
    std::string const pcap = directory + "/stream.pcap";
    std::string const output = directory + "/out.rtp";
    writePcap(stream, pcap);
    // One file source in arrival order, split by payload type: the decoder
    // sees the datagrams in the order they arrived, as a socket gives them.
    std::string const source = "filesrc location=" + pcap +
                               " ! pcapparse caps=\"application/x-rtp,media=(string)video,"
                               "clock-rate=(int)90000,encoding-name=(string)MP2T\" ! rtpptdemux name=d ";
    std::string const decoder = source + "rtpst2022-1-fecdec name=dec ! filesink location=" + output +
                                " d.src_33 ! dec.sink d.src_96 ! dec.fec_0 d.src_97 ! dec.fec_1";
    std::string const baseline =
        source + "d.src_33 ! filesink async=false location=" + output + " d.src_96 ! fakesink async=false d.src_97 ! fakesink async=false";
    GstResult r;
    double const base = runPipeline(baseline);
    double const full = runPipeline(decoder);
    if (base < 0 || full < 0)
        return r;
    r.cpuSeconds = full > base ? full - base : 0;
    std::ifstream in(output, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t const packet = 12 + kPayload;
    if (bytes.size() % packet != 0)
        return r;
    std::set<std::uint16_t> seen;
    for (std::size_t k = 0; k < bytes.size(); k += packet)
        seen.insert(static_cast<std::uint16_t>(bytes[k + 2] << 8 | bytes[k + 3]));
    r.delivered = static_cast<int>(seen.size());
    return r;
}


inline std::string scratchDirectory()
{
    char pattern[] = "/tmp/fec-pattern-XXXXXX";
    char const* made = mkdtemp(pattern);
    return made ? made : "";
}

}  // namespace fecpattern
