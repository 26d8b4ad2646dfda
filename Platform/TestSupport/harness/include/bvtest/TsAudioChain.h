#pragma once

// A transport stream file played through the file reader, the
// demultiplexer and an audio decoder, each loaded by the engine from its own
// library, into a probe sink: what the audio decoders' end-to-end tests
// compare with ffmpeg's decode of the same file.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bv/IBranchStat.h"
#include "bvtest/Eventually.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TestAssembly.h"

namespace bvtest {

struct TsAudioChain
{
    std::string fileIoDirectory;
    std::string tsDemuxDirectory;
    // The decoder: its member name, class, module and folder; input and
    // output pin 10 (and allocator link 110), as the audio decoders have.
    std::string decoderMember;
    std::string decoderClass;
    std::string decoderModule;
    std::string decoderDirectory;
};

// Plays the file's first audio stream (demultiplexer output 256) to its end
// with the "Test" branch left running; the decoder's output is in the
// probe sink "Out" when it answers success.
inline testing::AssertionResult playTsAudio(TestAssembly& assembly, TsAudioChain const& chain,
                                            std::string const& file)
{
    std::string const project =
        ProjectBuilder()
            .component("File Reader", "CID_CFileReader", "fileIo", chain.fileIoDirectory, {10}, {10, 100})
            .component("Demuxer", "CID_mp2dmuxStreamDemuxer", "tsDemux", chain.tsDemuxDirectory, {128},
                       {128, 256, 257, 384, 385, 386, 512})
            .component("Decoder", chain.decoderClass, chain.decoderModule, chain.decoderDirectory, {10},
                       {10, 110})
            .testComponent("Probe Sink", kProbeSinkClass, {1}, {})
            // The reader stops its own branch at the end of the file; the
            // rest goes on in a branch of its own.
            .member("Reader", "File Reader", "Reader", true)
            .member("Stream Demuxer", "Demuxer", "Test", true)
            .member(chain.decoderMember, "Decoder", "Test")
            .member("Out", "Probe Sink", "Test")
            .textProperty("Reader", "Path", file)
            .wire("Reader", 10, "Stream Demuxer", 128)
            .wire("Stream Demuxer", 256, chain.decoderMember, 10)
            .wire(chain.decoderMember, 10, "Out", 1)
            .text();
    if (assembly.load(project) != BV_OK)
        return testing::AssertionFailure() << "the assembly does not load: " << assembly.traces();
    auto sink = assembly.probeSink("Out");
    if (!sink)
        return testing::AssertionFailure() << "no probe sink";
    if (assembly.start("Test") != BV_OK || assembly.start("Reader") != BV_OK)
        return testing::AssertionFailure() << "the branches do not start";
    if (!eventually([&] { return assembly.branchState("Reader") == BV_BRANCH_STOPPED; }))
        return testing::AssertionFailure() << "the reader does not reach the end of the file";
    // Whatever the demultiplexer still delivers comes within moments.
    int settled = -1;
    while (settled != sink->ReceivedCount()) {
        settled = sink->ReceivedCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return testing::AssertionSuccess();
}

// The 32-bit samples of the packets, in order; packets without data (flags
// only) add nothing.
inline std::vector<std::int32_t> pcmWords(std::vector<ProbePacket> const& packets)
{
    std::vector<std::int32_t> pcm;
    for (ProbePacket const& p : packets) {
        std::size_t const at = pcm.size();
        pcm.resize(at + p.data.size() / 4);
        std::memcpy(pcm.data() + at, p.data.data(), p.data.size() / 4 * 4);
    }
    return pcm;
}

// Whether the first packet's time stamp (27 MHz) is the start time ffprobe
// gives the file's first audio stream, within a millisecond.
inline testing::AssertionResult startsWithFirstAudio(std::vector<ProbePacket> const& packets,
                                                     std::string const& file)
{
    if (packets.empty())
        return testing::AssertionFailure() << "no packet";
    int code = -1;
    std::string const start = runCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                         "stream=start_time -of csv=p=0 '" + file + "'", &code);
    if (code != 0 || start.empty())
        return testing::AssertionFailure() << "ffprobe gives no start time";
    double const want = std::stod(start);
    double const got = static_cast<double>(packets[0].pts) / 27000000.0;
    if (std::abs(want - got) > 0.001)
        return testing::AssertionFailure() << "starts at " << got << " s, ffprobe says " << want << " s";
    return testing::AssertionSuccess();
}

} // namespace bvtest
