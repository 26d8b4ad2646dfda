/*
 * Unit tests for the shared RTP types. They check the table from media formats to RTP formats and
 * payload types, and how unlisted formats fall back to transport stream. They also check that the
 * FEC header write and parse round trip and that valid() rejects stray bits. The last two tests
 * cover the reference-counted RTP buffer pool and the defaults of every slot of a fresh
 * media_session.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <memory>

#include "FecHeader.h"
#include "MediaSession.h"
#include "RtpFormats.h"
#include "RtpPacketBuffer.h"

TEST(RtpFormatMap, MediaFormatsMapToTheirRtpSide)
{
    struct Case {
        std::uint32_t media;
        std::uint32_t rtp;
        int payloadType;
    };
    // Each case pairs a media format with its expected RTP format and payload type; the last two
    // cases map different media formats onto the same FID_RTP_TS at 33.
    Case const cases[] = {
        {FID_MPEG1_VIDEO, FID_RTP_MPEG_VIDEO, 32}, {FID_H264_ULL, FID_RTP_H264, 97},
        {FID_HEVC, FID_RTP_HEVC, 98},              {0x20102, FID_RTP_MPEG_AUDIO, 14},
        {FID_AAC_ADTS_FRAMED, FID_RTP_AAC, 99},    {FID_AAC_LATM, FID_RTP_AAC_LATM, 99},
        {FID_G711_ALAW, FID_RTP_G711_ALAW, 8},     {FID_PCM_CAPTURE, FID_RTP_L24, 103},
        {FID_TS_204, FID_RTP_TS, 33},              {0x3004F, FID_RTP_TS, 33},
    };
    for (Case const& c : cases) {
        RtpFormatEntry const* entry = rtpFormatEntry(c.media);
        // ASSERT stops at a missing entry before it is dereferenced; std::hex prints the failing
        // media format in hex.
        ASSERT_NE(entry, nullptr) << std::hex << c.media;
        EXPECT_EQ(entry->rtpFormat, c.rtp) << std::hex << c.media;
        EXPECT_EQ(entry->payloadType, c.payloadType) << std::hex << c.media;
    }
}

TEST(RtpFormatMap, UnknownMediaTravelsAsTransportStream)
{
    // FID_METADATA has no table entry, yet rtpFormatOf still gives TS for an unlisted format, and
    // mediaFormatOfRtp returns FID_TS_188 both for TS and for an RTP format it does not know.
    EXPECT_EQ(rtpFormatEntry(FID_METADATA), nullptr);
    EXPECT_EQ(rtpFormatOf(0x20501), FID_RTP_TS);
    EXPECT_EQ(mediaFormatOfRtp(FID_RTP_TS), FID_TS_188);
    EXPECT_EQ(mediaFormatOfRtp(0x123456), FID_TS_188);
    EXPECT_EQ(rtpOutputPool(FID_RTP_JPEG), RtpOutputPool::Video);
    EXPECT_EQ(rtpOutputPool(FID_RTP_G726), RtpOutputPool::Audio);
    // FEC output shares the Ts pool rather than having a pool of its own.
    EXPECT_EQ(rtpOutputPool(FID_RTP_FEC), RtpOutputPool::Ts);
}

TEST(FecHeaderLayout, WriteThenParseKeepsEveryField)
{
    FecHeader h;
    h.snBase = 0xFFF0;
    h.lengthRecovery = 0x0550;
    h.ptRecovery = 33;
    h.tsRecovery = 0xDEADBEEF;
    h.rowFec = true;
    h.offset = 1;
    h.na = 10;
    std::uint8_t packet[kFecPayloadOffset] = {};
    h.write(packet);
    // The raw bytes pin the layout: byte 16 holds flag bit 0x80 with ptRecovery 33 in the low
    // seven bits, and byte 24 holds 0x40 for these settings.
    EXPECT_EQ(packet[16], 0x80 | 33);
    EXPECT_EQ(packet[24], 0x40);
    FecHeader back;
    ASSERT_TRUE(back.parse(packet, sizeof packet));
    EXPECT_EQ(back.snBase, 0xFFF0);
    EXPECT_EQ(back.lengthRecovery, 0x0550);
    EXPECT_EQ(back.tsRecovery, 0xDEADBEEFu);
    EXPECT_TRUE(back.rowFec);
    EXPECT_EQ(back.na, 10);
    EXPECT_TRUE(back.valid());
    // One byte less than kFecPayloadOffset must make parse fail.
    EXPECT_FALSE(back.parse(packet, kFecPayloadOffset - 1));
}

TEST(FecHeaderLayout, AnyFieldOutsideTheXorLayoutIsInvalid)
{
    std::uint8_t packet[kFecPayloadOffset] = {};
    FecHeader good;
    good.write(packet);
    struct Case {
        int byte;
        std::uint8_t value;
    };
    // Each case changes one byte of a default-written header; parse still accepts the bytes, but
    // valid() must reject every one.
    Case const cases[] = {{16, 0x00}, {17, 0x01}, {19, 0x80}, {24, 0x80}, {24, 0x08}, {24, 0x01}};
    for (Case const& c : cases) {
        std::uint8_t bad[kFecPayloadOffset];
        std::memcpy(bad, packet, sizeof bad);
        bad[c.byte] = c.value;
        FecHeader h;
        ASSERT_TRUE(h.parse(bad, sizeof bad));
        EXPECT_FALSE(h.valid()) << "byte " << c.byte;
    }
}

TEST(RtpBufferPoolTest, LastReferenceReturnsTheBuffer)
{
    // Two buffers; copying a reference shares the buffer, so the use count is 2 and the pool is
    // empty after a second take.
    RtpBufferPool pool(2);
    RtpBufferRef a = pool.take();
    a->length = 99;
    RtpBufferRef b = a;
    EXPECT_EQ(a.useCount(), 2u);
    RtpBufferRef c = pool.take();
    EXPECT_EQ(pool.freeCount(), 0u);
    EXPECT_FALSE(pool.take());
    // Dropping one of two references keeps the buffer out; only the last reset returns it to the
    // free list.
    a.reset();
    EXPECT_EQ(pool.freeCount(), 0u);
    b.reset();
    EXPECT_EQ(pool.freeCount(), 1u);
    RtpBufferRef again = pool.take();
    // A returned buffer comes back with length 0, not the 99 written earlier.
    EXPECT_EQ(again->length, 0u);
}

TEST(MediaSessionRecord, FreshSlotsWaitForTheirFirstSource)
{
    auto session = std::make_unique<media_session>();
    for (media_entity const& slot : session->slots) {
        EXPECT_EQ(slot.ssrc, kNoSsrc);
        EXPECT_EQ(slot.latency(), 100u);
        EXPECT_EQ(slot.depth(), 1);
        EXPECT_EQ(slot.latm_cpresent, 1);
        EXPECT_EQ(slot.kind, connection_parameters::KIND_MEDIA);
        EXPECT_EQ(slot.size(), 0u);
    }
}
