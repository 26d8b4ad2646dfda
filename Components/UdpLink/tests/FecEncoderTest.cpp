// The FEC encoder alone: which FEC packet leaves after which media packet,
// and what its headers and payload hold.

#include "FecEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FecHeader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned int kPayload = 1316;
// Index 6 carries sequence 0.
constexpr std::uint16_t kFirstSequence = 65530;  // wraps within the first matrix

struct Media
{
    Bytes header;
    Bytes payload;
};

// A 12-byte header: byte 0 is 0x80, byte 1 is payload type 33, the sequence is big-endian in bytes
// 2-3 and the timestamp is in bytes 4-7. The timestamp rises by 3000 every third packet, so index
// 4 gives 3000. Bytes 8-11 stay zero.
Media media(unsigned int index, unsigned int length = kPayload)
{
    Media m{Bytes(12), Bytes(length)};
    std::uint16_t const sequence = static_cast<std::uint16_t>(kFirstSequence + index);
    std::uint32_t const time = 3000 * (index / 3);
    m.header[0] = 0x80;
    m.header[1] = 33;
    m.header[2] = sequence >> 8;
    m.header[3] = sequence & 0xFF;
    for (int i = 0; i < 4; ++i)
        m.header[4 + i] = static_cast<std::uint8_t>(time >> (24 - 8 * i));
    // Bytes depend on both index and position, so the XOR checks cannot pass because two equal
    // packets cancel.
    for (unsigned int i = 0; i < length; ++i)
        m.payload[i] = static_cast<std::uint8_t>(index * 13 + i * 7);
    return m;
}

struct Sent
{
    unsigned int after;  // index of the media packet it followed
    Bytes bytes;
};

// Feeds media packets one by one as the streamer does and keeps what the
// encoder hands out after each.
struct FecRun
{
    std::vector<Media> fed;
    std::vector<Sent> columns;
    std::vector<Sent> rows;

    // index is taken before the push, so each Sent records the media packet it followed. At most
    // one column packet and one row packet are kept per feed.
    void feed(CFecEncoder& encoder, Media const& m)
    {
        unsigned int const index = static_cast<unsigned int>(fed.size());
        fed.push_back(m);
        encoder.addData(m.header.data(), m.payload.data(), static_cast<unsigned int>(m.payload.size()));
        std::uint8_t const* data = nullptr;
        unsigned int length = 0;
        if (encoder.getFecA(&data, &length, 12) != 0)
            columns.push_back({index, Bytes(data, data + length)});
        if (encoder.getFecB(&data, &length, 12) != 0)
            rows.push_back({index, Bytes(data, data + length)});
    }
};

// EXPECT_TRUE rather than ASSERT: a parse failure is reported and the caller goes on to check a
// default header.
FecHeader headerOf(Bytes const& packet)
{
    FecHeader header;
    EXPECT_TRUE(header.parse(packet.data(), packet.size()));
    return header;
}

TEST(FecEncoderTest, TenByTenColumnsLeaveOnePerMediaPacketAndRowsAfterTheirRow)
{
    CFecEncoder encoder("Streamer:FEC", kPayload, 10, 10, true, nullptr);
    FecRun run;
    for (unsigned int i = 0; i < 130; ++i)
        run.feed(encoder, media(i));
    // The first matrix is packets 0 to 99. Its ten column packets leave one per media packet
    // during the next matrix, after packets 109 through 118.
    ASSERT_EQ(run.columns.size(), 10u);
    for (unsigned int k = 0; k < 10; ++k) {
        Bytes const& packet = run.columns[k].bytes;
        EXPECT_EQ(run.columns[k].after, 109 + k);
        // The first 28 bytes are headers; the rest is the XORed payload.
        EXPECT_EQ(packet.size(), 28 + kPayload);
        EXPECT_EQ(packet[0], 0x80);
        EXPECT_EQ(packet[1], 96);
        FecHeader const header = headerOf(packet);
        EXPECT_TRUE(header.valid());
        EXPECT_FALSE(header.rowFec);
        // Column k protects packets k, k+10, ... k+90, so its base is k. The uint16 cast follows
        // the wrap: column 6 has base 0.
        EXPECT_EQ(header.snBase, static_cast<std::uint16_t>(kFirstSequence + k));
        EXPECT_EQ(header.offset, 10);
        EXPECT_EQ(header.na, 10);
        // The payload XORed with every protected one leaves nothing.
        Bytes rest(packet.begin() + 28, packet.end());
        for (unsigned int row = 0; row < 10; ++row)
            for (unsigned int i = 0; i < kPayload; ++i)
                rest[i] ^= run.fed[k + 10 * row].payload[i];
        EXPECT_EQ(rest, Bytes(kPayload, 0)) << "column " << k;
        // FEC packets carry consecutive sequence numbers of their own.
        if (k > 0)
            EXPECT_EQ(static_cast<std::uint16_t>(packet[2] << 8 | packet[3]),
                      static_cast<std::uint16_t>((run.columns[k - 1].bytes[2] << 8 |
                                                  run.columns[k - 1].bytes[3]) + 1));
    }
    // 130 packets make 13 full rows. Row r leaves right after its last member, packet 10r+9.
    ASSERT_EQ(run.rows.size(), 13u);
    for (unsigned int r = 0; r < run.rows.size(); ++r) {
        EXPECT_EQ(run.rows[r].after, 10 * r + 9);
        FecHeader const header = headerOf(run.rows[r].bytes);
        EXPECT_TRUE(header.rowFec);
        EXPECT_EQ(header.snBase, static_cast<std::uint16_t>(kFirstSequence + 10 * r));
        EXPECT_EQ(header.offset, 1);
        EXPECT_EQ(header.na, 10);
    }
}

// Odd groups show recovery fields written as constants: five packets of
// payload type 33 XOR to 33, not 0.
TEST(FecEncoderTest, ShortPayloadKeepsTheLongestLengthAndRecoveryFieldsXorEveryPacket)
{
    CFecEncoder encoder("Streamer:FEC", kPayload, 5, 5, true, nullptr);
    FecRun run;
    // Index 7 lies in column 7 % 5 = 2 and row 7 / 5 = 1.
    unsigned int const shortOne = 7;  // column 2, row 1
    for (unsigned int i = 0; i < 40; ++i)
        run.feed(encoder, media(i, i == shortOne ? 188 : kPayload));
    ASSERT_EQ(run.columns.size(), 5u);
    for (Sent const& sent : run.columns)
        EXPECT_EQ(sent.bytes.size(), 28 + kPayload) << "every column of the matrix";
    auto const expectRecovery = [&](Bytes const& packet, std::vector<unsigned int> const& members) {
        std::uint16_t length = 0;
        std::uint32_t time = 0;
        std::uint8_t type = 0;
        for (unsigned int index : members) {
            Media const& m = run.fed[index];
            length ^= static_cast<std::uint16_t>(m.payload.size());
            time ^= std::uint32_t(m.header[4]) << 24 | m.header[5] << 16 | m.header[6] << 8 | m.header[7];
            type ^= m.header[1] & 0x7F;
        }
        FecHeader const header = headerOf(packet);
        EXPECT_EQ(header.lengthRecovery, length);
        EXPECT_EQ(header.tsRecovery, time);
        EXPECT_EQ(header.ptRecovery, type);
    };
    // For lengths, four values of 1316 cancel and leave 188 from packet 7. For payload types, five
    // 33s XOR to 33.
    expectRecovery(run.columns[2].bytes, {2, 7, 12, 17, 22});
    EXPECT_EQ(headerOf(run.columns[2].bytes).ptRecovery, 33);
    ASSERT_GE(run.rows.size(), 2u);
    EXPECT_EQ(run.rows[1].bytes.size(), 28 + kPayload);
    // The row with the short packet still carries the full length.
    expectRecovery(run.rows[1].bytes, {5, 6, 7, 8, 9});
}

// Long payloads only early in the first row, short ones after: every
// column packet still carries the longest payload whole, or a lost long
// packet could not be rebuilt.
TEST(FecEncoderTest, ColumnsKeepTheLongestPayloadOfTheWholeMatrix)
{
    // Row FEC is off here, as the empty row list of the last test shows.
    CFecEncoder encoder("Streamer:FEC", kPayload, 4, 4, false, nullptr);
    FecRun run;
    for (unsigned int i = 0; i < 24; ++i)
        run.feed(encoder, media(i, i < 3 ? kPayload : 188));
    ASSERT_EQ(run.columns.size(), 4u);
    for (Sent const& sent : run.columns)
        EXPECT_EQ(sent.bytes.size(), 28 + kPayload);
    // Only each packet's own bytes are XORed in. A zero result therefore shows that bytes beyond
    // 188 hold packet 0's content alone, with shorter payloads counting as zeros there.
    Bytes rest(run.columns[0].bytes.begin() + 28, run.columns[0].bytes.end());
    for (unsigned int index : {0u, 4u, 8u, 12u})
        for (std::size_t i = 0; i < run.fed[index].payload.size(); ++i)
            rest[i] ^= run.fed[index].payload[i];
    EXPECT_EQ(rest, Bytes(kPayload, 0));
}

TEST(FecEncoderTest, ColumnFecAloneHandsOutNoRowPackets)
{
    CFecEncoder encoder("Streamer:FEC", 188, 4, 4, false, nullptr);
    FecRun run;
    for (unsigned int i = 0; i < 40; ++i)
        run.feed(encoder, media(i, 188));
    // The third matrix, packets 32 to 39, is incomplete and hands out nothing.
    EXPECT_TRUE(run.rows.empty());
    // Matrices end at 15 and 31; their columns leave after 19..22 and 35..38.
    std::vector<unsigned int> after;
    for (Sent const& sent : run.columns)
        after.push_back(sent.after);
    EXPECT_EQ(after, (std::vector<unsigned int>{19, 20, 21, 22, 35, 36, 37, 38}));
}

} // namespace
