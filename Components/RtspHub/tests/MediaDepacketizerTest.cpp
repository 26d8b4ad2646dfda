/*
 * Drives MediaDepacketizer with RTP packets built by Feeder and inspects what it hands to the
 * Outputs sink. Feeder numbers packets from 1 with timestamp 3000 * seq, SSRC 0x1234 and payload
 * type 96, parses each buffer, then pushes it with an optional discontinuity flag. Outputs gives
 * out one reusable buffer, filled again with 0xEE on each openOutput, and on deliverMedia
 * snapshots the used bytes, the corruption flag, the pts, the format id and a copy of any format
 * block. Expected outputs are assembled from byte pieces with cat and the Annex B start code
 * kStart. A small output size given to Feeder is passed on to Outputs for the tests that check
 * truncation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "JpegHeader.h"
#include "MediaDepacketizer.h"
#include "RtpFormats.h"
#include "RtpTestPackets.h"
#include "bv/MediaRecords.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Outputs : public IMediaOutputSink
{
public:
    struct Delivered {
        Bytes bytes;
        bool corrupted;
        std::uint64_t pts;
        std::uint32_t formatId;
        Bytes block;
    };

    // The default of 8192 is large enough for every test; smaller sizes make the depacketizer run
    // out of room.
    explicit Outputs(std::uint32_t size = 8192) : m_size(size) {}

    bool openOutput(std::uint8_t** buffer, std::uint32_t* size) override
    {
        // Refills with 0xEE on every open, so any byte the depacketizer leaves unwritten within
        // `used` shows up as 0xEE.
        m_buffer.assign(m_size, 0xEE);
        *buffer = m_buffer.data();
        *size = m_size;
        return true;
    }
    void deliverMedia(MediaOutput const& out) override
    {
        // Copies the first out.used bytes right away because the same buffer is reused by the next
        // openOutput. A null format block is recorded as an empty vector.
        delivered.push_back({Bytes(m_buffer.begin(), m_buffer.begin() + out.used), out.corrupted, out.pts,
                             out.formatId,
                             out.formatBlock ? Bytes(out.formatBlock, out.formatBlock + out.formatBlockLength)
                                             : Bytes()});
    }

    std::vector<Delivered> delivered;

private:
    std::uint32_t m_size;
    Bytes m_buffer;
};

// Feeds RTP packets of one stream: payloads with a marker bit.
class Feeder
{
public:
    // The members are declared as trace, then out, then depacketizer, so the two objects the
    // depacketizer receives are constructed before it. The name "test" appears in its log lines.
    Feeder(MediaStreamSetup setup, std::uint32_t outputSize = 8192)
        : out(outputSize), depacketizer(out, std::move(setup), &trace, "test")
    {
    }
    void send(Bytes const& payload, bool marker, bool discontinuity = false)
    {
        RtpBufferRef b = m_pool.take();
        // The timestamp is 3000 per sequence number, with sequence numbers starting at 1.
        rtptest::writeHeader(b->data, m_seq, 3000u * m_seq, 0x1234, 96, marker);
        ++m_seq;
        std::memcpy(b->data + kRtpFixedHeader, payload.data(), payload.size());
        b->length = static_cast<std::uint32_t>(kRtpFixedHeader + payload.size());
        // The buffer is parsed before being pushed, as the depacketizer reads the payload position
        // from it.
        rtp_parse(*b, nullptr);
        depacketizer.push(*b, discontinuity, 1000);
    }

    RecordingTraceChannel trace;
    Outputs out;
    MediaDepacketizer depacketizer;

private:
    RtpBufferPool m_pool{4};
    std::uint16_t m_seq = 1;
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (Bytes const& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Annex B start code written in front of each NAL unit.
Bytes const kStart{0, 0, 0, 1};

MediaStreamSetup setupFor(std::uint32_t format)
{
    MediaStreamSetup setup;
    setup.rtpFormat = format;
    // 48 kHz and two channels feed the L24 format-block checks below.
    setup.clockRate = 48000;
    setup.channels = 2;
    return setup;
}

}  // namespace

TEST(MediaDepacketizerH264, AccessUnitOfStapFuAndSingleNalGetsParameterSetsOnlyOnce)
{
    MediaStreamSetup setup = setupFor(FID_RTP_H264);
    setup.parameterSetsPending = true;
    setup.sps = {0x67, 0x42, 0x00, 0x1e};
    setup.pps = {0x68, 0xce, 0x38, 0x80};
    Feeder f(setup);
    Bytes const a{0x06, 1, 2}, b{0x09, 0x10}, c{0x06, 3, 4, 5};
    Bytes const fuBody1{0xA1, 0xA2}, fuBody2{0xA3}, single{0x41, 0x77, 0x66};
    for (int au = 0; au < 2; ++au) {
        // STAP-A (type 24) carries three units of 3, 2 and 4 bytes, each behind a 16-bit size.
        f.send(cat({{0x18, 0, 3}, a, {0, 2}, b, {0, 4}, c}), false);
        f.send(cat({{0x7C, 0x85}, fuBody1}), false);  // FU-A start of an IDR slice, NRI 3
        f.send(cat({{0x7C, 0x45}, fuBody2}), false);  // end
        f.send(single, true);
    }
    ASSERT_EQ(f.out.delivered.size(), 2u);
    // The FU-A NAL header is rebuilt as (0x7C & 0xE0) | 5 = 0x65, followed by both fragment
    // bodies.
    Bytes const unit = cat({kStart, a, kStart, b, kStart, c, kStart, {0x65}, fuBody1, fuBody2, kStart, single});
    EXPECT_EQ(f.out.delivered[0].bytes, cat({kStart, setup.sps, kStart, setup.pps, unit}));
    EXPECT_EQ(f.out.delivered[1].bytes, unit) << "parameter sets go in front of the first access unit only";
    EXPECT_EQ(f.out.delivered[0].formatId, std::uint32_t(FID_H264));
}

TEST(MediaDepacketizerH264, FragmentsAfterALostStartAreDropped)
{
    Feeder f(setupFor(FID_RTP_H264));
    // FU header 0x05 has neither the start nor the end bit, and discontinuity marks the loss
    // before it.
    f.send({0x7C, 0x05, 1, 2, 3}, false, true);  // middle, start lost
    f.send({0x7C, 0x45, 4, 5}, true);            // end
    // The end fragment carries the marker, yet nothing is delivered for the unit that had no
    // start.
    EXPECT_TRUE(f.out.delivered.empty()) << "no output for the unit's data";
    f.send({0x41, 9}, true);
    ASSERT_EQ(f.out.delivered.size(), 1u);
    EXPECT_EQ(f.out.delivered[0].bytes, cat({kStart, {0x41, 9}}));
    // The next access unit is delivered but flagged corrupted because of the earlier loss.
    EXPECT_TRUE(f.out.delivered[0].corrupted) << "the loss is carried on";
}

TEST(MediaDepacketizerH264, AggregationStopsAtAUnitThatDoesNotFit)
{
    // The output holds 12 bytes. The first unit needs 4 + 3 = 7 bytes, and adding the 6-byte unit
    // would need 17, so aggregation stops after the first.
    Feeder f(setupFor(FID_RTP_H264), 12);
    f.send({0x18, 0, 3, 0x06, 1, 2, 0, 6, 0x06, 1, 2, 3, 4, 5}, true);
    ASSERT_EQ(f.out.delivered.size(), 1u);
    EXPECT_EQ(f.out.delivered[0].bytes, cat({kStart, {0x06, 1, 2}}));
}

TEST(MediaDepacketizerHevc, AggregationFragmentsAndSingleUnitsBecomeOneAccessUnit)
{
    MediaStreamSetup setup = setupFor(FID_RTP_HEVC);
    setup.parameterSetsPending = true;
    setup.vps = {0x40, 0x01, 0xAA};
    setup.sps = {0x42, 0x01, 0xBB};
    setup.pps = {0x44, 0x01, 0xCC};
    Feeder f(setup);
    Bytes const sei{0x4E, 0x01, 7}, aud{0x46, 0x01, 0x50};
    // Type (0x60 >> 1) & 0x3F = 48 is an aggregation packet with units of 3 and 3 bytes.
    f.send(cat({{0x60, 0x01, 0, 3}, sei, {0, 3}, aud}), false);  // AP
    // FU type 0x62 >> 1 = 49; 0x93 is the start bit with type 19, and 0x53 is the end bit with the
    // same type.
    f.send({0x62, 0x01, 0x93, 1, 2}, false);                     // FU start, IDR_W_RADL (19)
    f.send({0x62, 0x01, 0x53, 3}, false);                        // FU end
    f.send({0x02, 0x01, 9, 9}, true);                            // TRAIL_R
    ASSERT_EQ(f.out.delivered.size(), 1u);
    // The rebuilt HEVC header is (0x62 & 0x81) | 19 << 1 = 0x26 followed by 0x01, and parameter
    // sets go in front.
    EXPECT_EQ(f.out.delivered[0].bytes,
              cat({kStart, setup.vps, kStart, setup.sps, kStart, setup.pps, kStart, sei, kStart, aud, kStart,
                   {0x26, 0x01, 1, 2, 3}, kStart, {0x02, 0x01, 9, 9}}));
    EXPECT_EQ(f.out.delivered[0].formatId, std::uint32_t(FID_HEVC));
}

TEST(MediaDepacketizerJpeg, InBandTablesAndRestartIntervalBuildTheStreamHeader)
{
    Feeder f(setupFor(FID_RTP_JPEG));
    Bytes tables(128);
    for (std::size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<std::uint8_t>(i + 1);
    // type 65 (type 1 with restart markers), Q 255, 320 x 240
    Bytes const main{0, 0, 0, 0, 65, 255, 40, 30};
    // Restart header: interval 8, then 0xFFFF for the flag bits and count.
    Bytes const restart{0, 8, 0xFF, 0xFF};
    // Quantization header with length 128 holds two 64-byte tables, followed by the first two scan
    // bytes.
    f.send(cat({main, restart, {0, 0, 0, 128}, tables, {0x11, 0x22}}), false);
    // The 3-byte fragment offset is 2 here, matching the two scan bytes already sent.
    f.send(cat({{0, 0, 0, 2, 65, 255, 40, 30}, restart, {0x33}}), true);
    ASSERT_EQ(f.out.delivered.size(), 1u);
    Bytes const& image = f.out.delivered[0].bytes;
    // SOI, then DRI with length 4 and interval 8, then one DQT per 64-byte table with ids 0 and 1.
    Bytes expected = cat({{0xFF, 0xD8, 0xFF, 0xDD, 0, 4, 0, 8}, {0xFF, 0xDB, 0, 67, 0},
                          Bytes(tables.begin(), tables.begin() + 64), {0xFF, 0xDB, 0, 67, 1},
                          Bytes(tables.begin() + 64, tables.end())});
    // The 432 bytes after the tables and the 14 bytes after SOF are counted but not compared.
    ASSERT_EQ(image.size(), expected.size() + 432 + 19 + 14 + 5) << "header, three scan bytes and EOI";
    EXPECT_EQ(Bytes(image.begin(), image.begin() + expected.size()), expected);
    std::size_t const sof = expected.size() + 432;
    // SOF0: precision 8, height 0x00F0, width 0x0140, then three components: luma sampled 0x22
    // with table 0, and two chroma components sampled 0x11 with table 1.
    EXPECT_EQ(Bytes(image.begin() + sof, image.begin() + sof + 19),
              (Bytes{0xFF, 0xC0, 0, 17, 8, 0, 240, 1, 64, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}))
        << "the height comes from the height byte";
    EXPECT_EQ(Bytes(image.end() - 5, image.end()), (Bytes{0x11, 0x22, 0x33, 0xFF, 0xD9}));
    EXPECT_EQ(f.out.delivered[0].formatId, std::uint32_t(FID_JPEG));
}

TEST(MediaDepacketizerJpeg, QualityBelow128WritesTheTablesItStandsFor)
{
    Feeder f(setupFor(FID_RTP_JPEG));
    // Q 50 is below 128, so the tables come from the quality value rather than from the packet;
    // the size is 16 x 16.
    f.send({0, 0, 0, 0, 0, 50, 2, 2, 0xAB}, true);
    ASSERT_EQ(f.out.delivered.size(), 1u);
    Bytes const& image = f.out.delivered[0].bytes;
    // Each DQT segment is 69 bytes (marker, length, id and 64 entries), so the second one starts
    // at 2 + 69 = 71.
    ASSERT_GT(image.size(), 2u + 2 * 69);
    // Quality 50 is the T.81 table as it is, in zigzag order.
    EXPECT_EQ(Bytes(image.begin() + 2, image.begin() + 10), (Bytes{0xFF, 0xDB, 0, 67, 0, 16, 11, 12}));
    EXPECT_EQ(Bytes(image.begin() + 71, image.begin() + 79), (Bytes{0xFF, 0xDB, 0, 67, 1, 17, 18, 18}));
    std::uint8_t luma[64], chroma[64];
    jpeg_quality_tables(10, luma, chroma);
    // Below quality 50 the scale is 5000 / q, so quality 10 gives 500 %, and the first luma entry
    // 16 becomes 80.
    EXPECT_EQ(luma[0], 80) << "a low quality scales the table up";
    // Scaled entries above 255 are clamped to 255.
    EXPECT_EQ(chroma[63], 255) << "entries stay within a byte";
}

TEST(MediaDepacketizerJpeg, ImageWhoseFirstFragmentWasLostStartsAtTheNextOne)
{
    Feeder f(setupFor(FID_RTP_JPEG));
    // The 3-byte offset 0x000400 is nonzero after a discontinuity, yet the image is still built
    // from this fragment: SOI, then tables with no DRI for type 0, then scan data and EOI.
    f.send({0, 0, 4, 0, 0, 50, 2, 2, 0x44, 0x55}, true, true);
    ASSERT_EQ(f.out.delivered.size(), 1u);
    Bytes const& image = f.out.delivered[0].bytes;
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xDB}));
    EXPECT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{0x44, 0x55, 0xFF, 0xD9}));
    EXPECT_TRUE(f.out.delivered[0].corrupted);
}

TEST(MediaDepacketizerAudio, AacFrameGetsAnAdtsHeaderWithItsLength)
{
    MediaStreamSetup setup = setupFor(FID_RTP_AAC);
    setup.aacConfig = 0x1190;  // AAC LC, 48 kHz, stereo
    Feeder f(setup);
    Bytes frame(300, 0x5A);
    // AU-headers-length is 16 bits, and the single AU header 0x0960 gives size 0x0960 >> 3 = 300
    // with index 0.
    f.send(cat({{0, 16, 0x09, 0x60}, frame}), true);
    ASSERT_EQ(f.out.delivered.size(), 1u);
    Outputs::Delivered const& d = f.out.delivered[0];
    // 7 ADTS header bytes without CRC + 300 frame bytes = 307.
    ASSERT_EQ(d.bytes.size(), 307u);
    // The 13-bit ADTS frame length spans bytes 3 to 5.
    unsigned const length = (d.bytes[3] & 3) << 11 | d.bytes[4] << 3 | d.bytes[5] >> 5;
    EXPECT_EQ(length, 307u);
    // 0x4C packs profile 1 (LC minus 1), frequency index 3 and the high channel bit. 0x80 holds
    // the low bits of channel configuration 2.
    EXPECT_EQ(Bytes(d.bytes.begin(), d.bytes.begin() + 4), (Bytes{0xFF, 0xF9, 0x4C, 0x80}));
    EXPECT_EQ(d.formatId, std::uint32_t(FID_AAC_ADTS_FRAMED));
    ASSERT_EQ(d.block.size(), sizeof(BV_COMPRESSEDAUDIOINFO));
    BV_COMPRESSEDAUDIOINFO block;
    std::memcpy(&block, d.block.data(), sizeof block);
    // The delivered format id is the framed variant, while the format block names plain ADTS.
    EXPECT_EQ(block.formatId, std::uint32_t(FID_AAC_ADTS));
}

TEST(MediaDepacketizerAudio, FormatsAndTheirFraming)
{
    struct Case {
        char const* name;
        std::uint32_t rtpFormat;
        Bytes payload;
        bool marker;
        Bytes expected;
        std::uint32_t formatId;
        std::uint32_t blockFormatWord;  // 0: no format block
    } const cases[] = {
        {"G.711 leaves at every packet", FID_RTP_G711_ULAW, {1, 2, 3}, false, {1, 2, 3}, FID_G711_ULAW, 0},
        {"G.711 A-law", FID_RTP_G711_ALAW, {4, 5}, false, {4, 5}, FID_G711_ALAW, 0},
        {"G.726", FID_RTP_G726, {6}, false, {6}, FID_G726, 0},
        {"MPEG audio header stripped", FID_RTP_MPEG_AUDIO, {0, 0, 0, 0, 0xFF, 0xFB}, true, {0xFF, 0xFB},
         FID_MPEG_AUDIO, 0},
        {"MPEG-1 video header stripped", FID_RTP_MPEG_VIDEO, {0, 0, 0x18, 3, 0, 0, 1, 0}, true, {0, 0, 1, 0},
         FID_MPEG2_VIDEO, 0},
        {"MPEG-2 video extension header stripped", FID_RTP_MPEG_VIDEO, {4, 0, 0x18, 3, 1, 2, 3, 4, 0, 0, 1, 0xB3},
         true, {0, 0, 1, 0xB3}, FID_MPEG2_VIDEO, 0},
        {"LATM in-band configuration", FID_RTP_AAC_LATM, {0x47, 0xFC}, true, {0x47, 0xFC}, FID_AAC,
         FID_AAC_LATM_IN_BAND},
    };
    // Every format must deliver after a single packet. Only LATM in-band expects a format block;
    // the others expect none.
    for (Case const& c : cases) {
        Feeder f(setupFor(c.rtpFormat));
        f.send(c.payload, c.marker);
        ASSERT_EQ(f.out.delivered.size(), 1u) << c.name;
        EXPECT_EQ(f.out.delivered[0].bytes, c.expected) << c.name;
        EXPECT_EQ(f.out.delivered[0].formatId, c.formatId) << c.name;
        if (c.blockFormatWord) {
            ASSERT_EQ(f.out.delivered[0].block.size(), sizeof(BV_COMPRESSEDAUDIOINFO)) << c.name;
            BV_COMPRESSEDAUDIOINFO block;
            std::memcpy(&block, f.out.delivered[0].block.data(), sizeof block);
            EXPECT_EQ(block.formatId, c.blockFormatWord) << c.name;
        } else {
            EXPECT_TRUE(f.out.delivered[0].block.empty()) << c.name;
        }
    }
}

TEST(MediaDepacketizerAudio, LatmOutOfBandConfigurationAndL24InformationGoInTheFormatBlock)
{
    MediaStreamSetup latm = setupFor(FID_RTP_AAC_LATM);
    // With cpresent 0 the configuration is out of band, and only 64 of its 70 bytes fit in the
    // block.
    latm.latmCpresent = 0;
    latm.latmConfig.assign(70, 0x21);
    Feeder f(latm);
    f.send({1, 2}, true);
    ASSERT_EQ(f.out.delivered.size(), 1u);
    BV_COMPRESSEDAUDIOINFO block;
    std::memcpy(&block, f.out.delivered[0].block.data(), sizeof block);
    EXPECT_EQ(block.formatId, std::uint32_t(FID_AAC_LATM_OUT_OF_BAND));
    EXPECT_EQ(block.configLength, 64) << "at most 64 configuration bytes";
    EXPECT_EQ(block.config[63], 0x21);

    Feeder l24(setupFor(FID_RTP_L24));
    l24.send({1, 2, 3, 4, 5, 6}, false);
    // The first L24 packet has no marker and is held, so both payloads leave as one 12-byte chunk.
    l24.send({7, 8, 9, 10, 11, 12}, true);
    ASSERT_EQ(l24.out.delivered.size(), 1u);
    EXPECT_EQ(l24.out.delivered[0].bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(l24.out.delivered[0].formatId, std::uint32_t(FID_PCM_DECODED));
    std::memcpy(&block, l24.out.delivered[0].block.data(), sizeof block);
    EXPECT_EQ(block.audio.sampleRate, 48000u);
    EXPECT_EQ(block.audio.bitsPerSample, 24u);
    // Frames are 2 channels x 3 bytes = 6 bytes, and the data rate is 6 x 48000 x 8 bits.
    EXPECT_EQ(block.audio.bytesPerFrame, 6u);
    EXPECT_EQ(block.audio.channels, 2u);
    EXPECT_EQ(block.audio.dataRate, 6u * 48000 * 8);
}

TEST(MediaDepacketizerAudio, OverlongPayloadIsCutToTheFreeSpace)
{
    Feeder f(setupFor(FID_RTP_MPEG_AUDIO), 10);
    Bytes payload(20, 0x33);
    payload[0] = payload[1] = payload[2] = payload[3] = 0;
    // Stripping the 4-byte MPEG audio header leaves 16 bytes, which are cut to the 10 free bytes
    // and logged at level 5.
    f.send(payload, true);
    ASSERT_EQ(f.out.delivered.size(), 1u);
    EXPECT_EQ(f.out.delivered[0].bytes, Bytes(10, 0x33));
    EXPECT_TRUE(f.trace.logged(5, "RTSP HUB: test: chunk is 16 bytes, but buffer has only 10 bytes free"));
}
