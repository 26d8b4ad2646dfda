/*
 * Tests the KLV writing routines by reading their output back with the independent RDD 11 reader,
 * and in one case by comparing it with hand-computed bytes. KlvRun gives each call an output
 * allocation of exactly the stated room and holds the output and input cursors the writer
 * advances. It also records the warning format strings through the log callback. The tests pin
 * down how the payload is cut into packets of up to 252 bytes, how line and space type land in the
 * space header, and how much room a write needs. They also cover the 1023-packet limit of a space
 * and the 16-bit byte count of a structure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Rdd11Reader.h"
#include "Rdd11Writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rdd11test::ReadRdd11;
using rdd11test::Rdd11Structure;

// The bytes are i * 7 + 3, wrapping at 256, so a byte out of place shows up in a comparison.
Bytes Payload(size_t size)
{
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = uint8_t(i * 7 + 3);
    return payload;
}

// Output room in an allocation of exactly its size, so that the address
// sanitizer sees any byte written behind it; the warnings the routines log.
struct KlvRun
{
    // A room of zero still allocates one byte so that room is not null, but size stays 0 and the
    // output end equals its start.
    explicit KlvRun(size_t roomSize) : room(std::make_unique<uint8_t[]>(roomSize ? roomSize : 1)),
                                       size(roomSize)
    {
        // The callback stores the format string unformatted, which is why the expected warnings
        // below contain %s.
        log.warning = [](void* context, const char* format) {
            static_cast<KlvRun*>(context)->warnings.push_back(format);
        };
        log.context = this;
    }

    // Resets both cursors so a run can be called again; Written and Consumed read them back after
    // the call.
    uint32_t Structure(const Bytes& payload, uint32_t line = 9, uint32_t type = kAncVancChroma)
    {
        out = room.get();
        in = payload.data();
        inEnd = payload.data() + payload.size();
        return WriteAncDataStructure_Klv(line, type, out, room.get() + size, in, inEnd, log);
    }
    Bytes Written() const { return Bytes(room.get(), out); }
    size_t Consumed(const Bytes& payload) const { return size_t(in - payload.data()); }

    std::unique_ptr<uint8_t[]> room;
    size_t size;
    uint8_t* out = nullptr;
    const uint8_t* in = nullptr;
    const uint8_t* inEnd = nullptr;
    AncWriterLog log;
    std::vector<std::string> warnings;
};

// Returns all user data of a packet: a byte 2, then the packet number in two bytes with the high
// byte first, then the payload.
Bytes PacketNumberAndPayload(const rdd11test::AncPacket& p)
{
    return Bytes(p.userData.begin(), p.userData.end());
}

TEST(KlvStructure, OnePayloadByteGivesTheHandComputedBytes)
{
    // The 25 bytes are 5 for the structure header, 4 for the space header and 16 for a packet of
    // 11 words (16 + 110 = 126 bits, padded to 128). The room is one byte more than that.
    KlvRun run(26);
    EXPECT_EQ(run.Structure({0xAB}), 25u);
    // The leading C0 00 01 00 14 holds the marker, one space and a byte count of 0x14 = 20 = 4 +
    // 16.
    const Bytes expected = {0xC0, 0x00, 0x01, 0x00, 0x14, 0x80, 0x09, 0x80, 0x01,
                            0x80, 0x0B, 0x00, 0x3F, 0xFF, 0xFE, 0x44, 0x41, 0x10,
                            0x44, 0x0A, 0x00, 0x40, 0x5A, 0xB7, 0xEB};
    EXPECT_EQ(run.Written(), expected);
    EXPECT_TRUE(run.warnings.empty());
}

struct SplitCase
{
    size_t payload;
    std::vector<size_t> packetSizes;  // payload bytes per packet, all in one space
};

TEST(KlvStructure, PayloadIsCutInto252BytePacketsNumberedFromOne)
{
    // For example, 253 bytes leave one byte for a second packet, and 756 bytes fill exactly three
    // packets.
    const SplitCase cases[] = {
        {252, {252}},
        {253, {252, 1}},
        {300, {252, 48}},
        {1, {1}},
        {756, {252, 252, 252}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.payload);
        const Bytes payload = Payload(c.payload);
        KlvRun run(4096);
        const uint32_t written = run.Structure(payload);
        EXPECT_EQ(run.Consumed(payload), c.payload);
        const Rdd11Structure s = ReadRdd11(run.Written());
        ASSERT_TRUE(s.errors.empty()) << s.errors.front();
        EXPECT_EQ(written, run.Written().size());
        ASSERT_EQ(s.spaces.size(), 1u);
        EXPECT_EQ(s.spaces[0].line, 9u);
        EXPECT_EQ(s.spaces[0].type, 0u);
        ASSERT_EQ(s.spaces[0].packets.size(), c.packetSizes.size());
        Bytes joined;
        for (size_t i = 0; i < c.packetSizes.size(); ++i) {
            const rdd11test::AncPacket& p = s.spaces[0].packets[i];
            const size_t n = c.packetSizes[i];
            EXPECT_TRUE(p.dataFlag);
            EXPECT_EQ(p.did, 0x44u);
            EXPECT_EQ(p.sdid, 0x04u);
            // DC counts the three number bytes plus the payload; for n = 252 that is 255, the
            // largest DC.
            EXPECT_EQ(p.dc, (n + 3) & 0xFF);
            // Three flag words, DID, SDID, DC, three number bytes and the checksum add 10 words to
            // the payload.
            EXPECT_EQ(p.wordCount, n + 10);
            const Bytes data = PacketNumberAndPayload(p);
            ASSERT_EQ(data.size(), n + 3);
            EXPECT_EQ(data[0], 2);
            EXPECT_EQ(data[1] << 8 | data[2], int(i + 1));
            joined.insert(joined.end(), data.begin() + 3, data.end());
        }
        EXPECT_EQ(joined, payload);
    }
}

// 262 words take 16 + 2620 = 2636 bits, padded to 2640, so a full packet is 330 bytes, the size
// the other tests use.
TEST(KlvStructure, A252BytePacketHasWordCount262AndDataCount255)
{
    KlvRun run(4096);
    run.Structure(Payload(252));
    const Rdd11Structure s = ReadRdd11(run.Written());
    ASSERT_TRUE(s.errors.empty());
    const rdd11test::AncPacket& p = s.spaces.at(0).packets.at(0);
    EXPECT_EQ(p.wordCount, 262u);
    EXPECT_EQ(p.dc, 255u);
    EXPECT_EQ(Bytes(p.userData.begin(), p.userData.begin() + 3), Bytes({2, 0, 1}));
}

TEST(KlvStructure, LineIsWrittenModulo4096AndTheSpaceTypeAsGiven)
{
    // Lines above 4095 keep only their low 12 bits: 4096 + 21 reads back as 21 and 65535 as 4095.
    const struct
    {
        uint32_t line;
        uint32_t type;
        uint32_t readLine;
    } cases[] = {{9, kAncVancChroma, 9},       {4095, kAncVancLuma, 4095},
                 {4096 + 21, kAncHancChroma, 21}, {65535, kAncHancLuma, 4095},
                 {0, kAncReservedSpace, 0}};
    for (const auto& c : cases) {
        KlvRun run(512);
        run.Structure(Payload(10), c.line, c.type);
        const Rdd11Structure s = ReadRdd11(run.Written());
        ASSERT_TRUE(s.errors.empty());
        EXPECT_EQ(s.spaces.at(0).line, c.readLine);
        EXPECT_EQ(s.spaces.at(0).type, c.type);
    }
}

// A 1-byte payload needs 5 + 4 + 16 bytes; a room that would end exactly on
// the packet's last byte does not take it.
TEST(KlvStructure, RoomMustExceedWhatIsWritten)
{
    // Below 5 bytes nothing is written. From 5 to 8 bytes only the structure header fits and one
    // warning is logged. From 9 to 25 bytes the space header would fit but not the 16-byte packet,
    // so the space and the structure each warn. A room of 26 takes all 25 bytes.
    const struct
    {
        size_t room;
        uint32_t written;
        size_t spaces;
        size_t warnings;
    } cases[] = {{0, 0, 0, 0},  {4, 0, 0, 0},  {5, 5, 0, 1},   {8, 5, 0, 1},
                 {9, 5, 0, 2},  {24, 5, 0, 2}, {25, 5, 0, 2},  {26, 25, 1, 0},
                 {100, 25, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        const Bytes payload = {0x42};
        KlvRun run(c.room);
        EXPECT_EQ(run.Structure(payload), c.written);
        EXPECT_EQ(run.warnings.size(), c.warnings);
        for (const std::string& w : run.warnings)
            EXPECT_EQ(w, "%s : Small output buffer.");
        // With a one-byte payload, the number of bytes consumed equals the number of spaces
        // written.
        EXPECT_EQ(run.Consumed(payload), c.spaces);
        if (c.written == 0) {
            // A write that gives up leaves the output cursor at the start of the room.
            EXPECT_EQ(run.out, run.room.get());
            continue;
        }
        const Rdd11Structure s = ReadRdd11(run.Written());
        EXPECT_TRUE(s.errors.empty());
        EXPECT_EQ(s.spaces.size(), c.spaces);
    }
}

// 12 packets of 330 bytes fill 3969 of 4096 bytes; the 13th does not fit.
// The space that ran short says so, then the structure tries a second space,
// whose first packet fits even less: it and the structure say so again.
TEST(KlvStructure, WhatDoesNotFitStaysForTheNextStructure)
{
    // 4000 bytes would need 16 packets; the 12 that are written carry 12 × 252 = 3024 of them.
    const Bytes payload = Payload(4000);
    KlvRun run(4096);
    const uint32_t written = run.Structure(payload);
    EXPECT_EQ(written, 5u + 4u + 12u * 330u);
    EXPECT_EQ(run.Consumed(payload), 12u * 252u);
    EXPECT_EQ(run.warnings, std::vector<std::string>(3, "%s : Small output buffer."));
    const Rdd11Structure s = ReadRdd11(run.Written());
    ASSERT_TRUE(s.errors.empty());
    EXPECT_EQ(s.spaces.at(0).packets.size(), 12u);
}

TEST(KlvPacket, APacketThatDoesNotFitLeavesBothPositionsAlone)
{
    const Bytes payload = Payload(10);
    Bytes room(27, 0x00);  // 16 + 20 x 10 bits: the packet needs exactly the room
    uint8_t* out = room.data();
    const uint8_t* in = payload.data();
    // The packet does not fit, so the call returns 0 and moves neither cursor.
    EXPECT_EQ(WriteAncPacket_Klv(1, out, room.data() + room.size(), in, in + payload.size()), 0u);
    EXPECT_EQ(out, room.data());
    EXPECT_EQ(in, payload.data());
    room.push_back(0);
    out = room.data();
    // One byte more than the packet's 27 bytes is enough, which matches the rule that the room
    // must exceed what is written.
    EXPECT_EQ(WriteAncPacket_Klv(1, out, room.data() + room.size(), in, in + payload.size()), 27u);
    EXPECT_EQ(out, room.data() + 27);
    EXPECT_EQ(in, payload.data() + 10);
}

TEST(KlvSpace, StopsAfterPacket1023WithAWarning)
{
    // The payload is five bytes more than 1024 full packets, and the room fits 1024 packets of 330
    // bytes behind the 4-byte space header. So only the packet count stops the space, and its
    // 10-bit field holds at most 1023.
    const Bytes payload = Payload(1024 * 252 + 5);
    const size_t roomSize = 4 + 1024 * 330;
    auto room = std::make_unique<uint8_t[]>(roomSize);
    uint8_t* out = room.get();
    const uint8_t* in = payload.data();
    // A run with no room, used only for its log.
    KlvRun logRun(0);
    const uint32_t written = WriteAncSpaceStructure_Klv(
        9, 0, out, room.get() + roomSize, in, payload.data() + payload.size(), logRun.log);
    EXPECT_EQ(written, 4u + 1023u * 330u);
    EXPECT_EQ(size_t(in - payload.data()), 1023u * 252u);
    EXPECT_EQ(logRun.warnings, std::vector<std::string>({"%s : Max ancillary packet number reached."}));

    // The reader checks the space behind a structure header of our own,
    // whose byte count cannot describe a space this large.
    Bytes structure = {0xC0, 0x00, 0x01, 0x00, 0x00};
    structure.insert(structure.end(), room.get(), room.get() + written);
    // The only error expected is the byte count, since 4 + 1023 × 330 bytes is more than the zero
    // count in the hand-made header says.
    const Rdd11Structure s = ReadRdd11(structure);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_NE(s.errors[0].find("byte count"), std::string::npos);
    ASSERT_EQ(s.spaces.size(), 1u);
    ASSERT_EQ(s.spaces[0].packets.size(), 1023u);
    const Bytes last = s.spaces[0].packets.back().userData;
    // Packets are numbered from 1, so the last one carries 1023.
    EXPECT_EQ(last[1] << 8 | last[2], 1023);
}

TEST(KlvSpace, ExactlyFullSpaceLogsNothing)
{
    const Bytes payload = Payload(3 * 252);
    // One byte beyond the three packets, so the room exceeds what is written and no warning is
    // due.
    const size_t roomSize = 4 + 3 * 330 + 1;
    auto room = std::make_unique<uint8_t[]>(roomSize);
    uint8_t* out = room.get();
    const uint8_t* in = payload.data();
    KlvRun logRun(0);
    EXPECT_EQ(WriteAncSpaceStructure_Klv(9, 0, out, room.get() + roomSize, in,
                                         payload.data() + payload.size(), logRun.log),
              4u + 3u * 330u);
    EXPECT_TRUE(logRun.warnings.empty());
}

// The byte count has 16 bits: a larger room is used only as far as the
// count can describe it, and the rest of the input waits.
TEST(KlvStructure, NeverGrowsBeyondWhatItsByteCountCanHold)
{
    const Bytes payload = Payload(300000);
    KlvRun run(400000);
    const uint32_t written = run.Structure(payload);
    // 0xFFFF bytes are the most the count can describe after the 5-byte header. Staying above 5 +
    // 0xFFFF - 330 shows that no further 330-byte packet could have fitted.
    EXPECT_LE(written, 5u + 0xFFFFu);
    EXPECT_GT(written, 5u + 0xFFFFu - 330u);
    const Rdd11Structure s = ReadRdd11(run.Written());
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    size_t packets = 0;
    for (const auto& space : s.spaces)
        packets += space.packets.size();
    // The payload is large, so every packet holds a full 252 bytes.
    EXPECT_EQ(run.Consumed(payload), packets * 252);
    EXPECT_LT(run.Consumed(payload), payload.size());
}

}  // namespace
