/*
 * Checks engine contracts that need no container. Class identifiers compare as exact strings, and
 * trace messages keep at most 255 characters. A control command carries its result word at a fixed
 * data offset, a fixed range of format values counts as transport stream, and media records place
 * their fields little-endian at fixed byte positions. CRefHolder holds exactly one reference per
 * holder, checked through a hand-counted object.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bv/BvCid.h"
#include "bv/ControlCommand.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bv/RefHolder.h"
#include "bv/TraceMessage.h"

namespace {

TEST(ClassIdentifier, EqualOnlyWhenByteForByteEqual)
{
    struct Case
    {
        char const* a;
        char const* b;
        bool equal;
    };
    // The cases differ only by case, by a trailing blank or by a prefix, so equality must compare
    // every character; two empty identifiers are equal.
    Case const cases[] = {
        {"CID_CUdpReceiver", "CID_CUdpReceiver", true},
        {"CID_CUdpReceiver", "cid_cudpreceiver", false},
        {"CID_CUdpReceiver", "CID_CUdpReceiver ", false},
        {"", "", true},
        {"CLSID_CRingPacketAllocator", "CID_CRingPacketAllocator", false},
    };
    for (auto const& c : cases) {
        BVCID const a{CMetaString(c.a)};
        BVCID const b{CMetaString(c.b)};
        // Both operators are checked, so != has to be the exact negation of == and not a separate
        // comparison.
        EXPECT_EQ(a == b, c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(a != b, !c.equal) << c.a << " / " << c.b;
    }
}

TEST(TraceMessage, LongTextsAreCutTo255Characters)
{
    struct Case
    {
        size_t length;
        size_t kept;
    };
    // The lengths sit on both sides of the limit: up to 255 the text is kept whole, and from 256
    // on only its first 255 characters remain.
    Case const cases[] = {{0, 0}, {10, 10}, {255, 255}, {256, 255}, {1000, 255}};
    for (auto const& c : cases) {
        std::string const text(c.length, 'm');
        // The text goes in through "%s" and not as the format itself, so its characters are never
        // read as format directives.
        CTraceMessage const message("%s", text.c_str());
        ASSERT_NE(message.buffer(), nullptr);
        EXPECT_EQ(std::strlen(message.buffer()), c.kept) << c.length;
        EXPECT_EQ(std::string(message.text()), text.substr(0, c.kept));
    }
    CTraceMessage const formatted("Command %d on %s", 16, "Device");
    EXPECT_STREQ(formatted.text(), "Command 16 on Device");
}

TEST(ControlCommand, ResultTravelsInTheLastEightDataBytes)
{
    __BV_CONTROL_COMMAND command;
    // A command built without arguments starts with type 0 and all data bytes zero.
    EXPECT_EQ(command.type, 0u);
    for (unsigned char byte : command.data)
        EXPECT_EQ(byte, 0u);
    // The data block has to start on an 8-byte boundary within the command.
    EXPECT_EQ(offsetof(__BV_CONTROL_COMMAND, data) % 8, 0u);

    command.putResultWord(0x20001);
    EXPECT_EQ(command.resultWord(), 0x20001u);
    std::uint32_t raw = 0;
    // The word is read straight from byte 32 of the data, so the test pins the position and not
    // only the accessor pair; byte 31 just before it stays untouched.
    std::memcpy(&raw, command.data + 32, sizeof raw);
    EXPECT_EQ(raw, 0x20001u);
    EXPECT_EQ(command.data[31], 0u);
}

TEST(MediaFormats, EveryValueOf0x3004xIsATransportStream)
{
    // Scans 0x30030 to 0x3005F: only the sixteen values 0x30040 to 0x3004F count as transport
    // stream.
    for (std::uint32_t format = 0x30030; format < 0x30060; ++format)
        EXPECT_EQ(isTransportStream(format), format >= 0x30040 && format <= 0x3004F) << format;
    // These values share the digits 3004 at other positions or are the extremes 0 and all ones,
    // and none of them counts.
    for (std::uint32_t format : {0x130041u, 0x3004u, 0x300400u, 0u, 0xFFFFFFFFu, 0x30071u})
        EXPECT_FALSE(isTransportStream(format)) << format;
}

template <class Record>
std::vector<unsigned char> bytesOf(Record const& record)
{
    // Copies the record's raw bytes, padding included, so tests can read fields at fixed offsets.
    unsigned char const* const first = reinterpret_cast<unsigned char const*>(&record);
    return std::vector<unsigned char>(first, first + sizeof record);
}

TEST(MediaRecords, FieldsSitAtTheirBytePositionsLittleEndian)
{
    BV_COMPRESSEDAUDIOINFO audio{};
    audio.audio.sampleRate = 48000;
    audio.audio.dataRate = 0x01020304;
    audio.formatId = FID_AAC_LATM_OUT_OF_BAND;
    audio.config[0] = 0x12;
    audio.config[63] = 0x34;
    audio.configLength = 64;
    std::vector<unsigned char> const a = bytesOf(audio);
    // 48000 is 0xBB80, so little-endian the sample rate's first four bytes are 80 BB 00 00.
    EXPECT_EQ(std::vector<unsigned char>(a.begin(), a.begin() + 4),
              (std::vector<unsigned char>{0x80, 0xBB, 0x00, 0x00}));
    // The data rate occupies bytes 24 to 27: its low byte 0x04 comes first and its high byte 0x01
    // last.
    EXPECT_EQ(a[24], 0x04);
    EXPECT_EQ(a[27], 0x01);
    EXPECT_EQ(std::vector<unsigned char>(a.begin() + 28, a.begin() + 32),
              (std::vector<unsigned char>{0x72, 0x00, 0x03, 0x00}));
    // The configuration spans bytes 32 to 95, one byte per index, with its length in the byte
    // right after.
    EXPECT_EQ(a[32], 0x12);
    EXPECT_EQ(a[95], 0x34);
    EXPECT_EQ(a[96], 64);

    ClockInfo clock{-2, 3, 0x0102030405060708ull};
    std::vector<unsigned char> const c = bytesOf(clock);
    // The first field takes bytes 0 to 7, so -2 shows as 0xFE at the low end and sign-extended
    // 0xFF at the high end.
    EXPECT_EQ(c[0], 0xFE);
    EXPECT_EQ(c[7], 0xFF);
    EXPECT_EQ(c[8], 3);
    // The 64-bit value at bytes 16 to 23 stores its low byte 0x08 first and its high byte 0x01
    // last.
    EXPECT_EQ(c[16], 0x08);
    EXPECT_EQ(c[23], 0x01);

    VideoFormatInfo video{};
    video.formatId = FID_HEVC;
    unsigned char const nal[] = {0x42, 0x01};
    video.sps.data = nal;
    video.sps.length = sizeof nal;
    std::vector<unsigned char> const v = bytesOf(video);
    EXPECT_EQ(std::vector<unsigned char>(v.begin() + 80, v.begin() + 84),
              (std::vector<unsigned char>{0x02, 0x03, 0x01, 0x00}));
    VideoFormatInfo copy{};
    // The pointer inside the record survives a byte copy, so a copied format block still points at
    // the caller's bytes and does not own them.
    std::memcpy(&copy, v.data(), sizeof copy);  // as a packet's format block travels
    EXPECT_EQ(copy.sps.data, nal);
    EXPECT_EQ(copy.sps.length, 2u);
}

TEST(MediaRecords, PcrEventCarriesTheLowWordFirst)
{
    // The largest PCR: (2^33 - 1) * 300 + 299 ticks needs more than 32 bits.
    std::uint64_t const ticks = ((1ull << 33) - 1) * 300 + 299;
    // That value is 2,576,980,377,599, above 2^32, so both words carry bits.
    PcrEvent const event = PcrEvent::fromTicks(ticks);
    std::uint32_t words[2];
    std::memcpy(words, &event, sizeof words);
    // The first 32-bit word in memory is the low half of the ticks and the second the high half.
    EXPECT_EQ(words[0], static_cast<std::uint32_t>(ticks));
    EXPECT_EQ(words[1], static_cast<std::uint32_t>(ticks >> 32));
    EXPECT_EQ(event.ticks(), ticks);
    EXPECT_EQ(PcrEvent::fromTicks(0).ticks(), 0u);
}

// Counts its references; flags its end at the last Release.
class Counted
{
public:
    // The count starts at 1, standing for the reference the creator holds.
    explicit Counted(bool* gone) : m_Gone(gone) {}
    unsigned int AddRef() { return ++m_Count; }
    unsigned int Release()
    {
        // At zero the object deletes itself; m_Gone lets the test see this after the memory is
        // gone.
        unsigned int const left = --m_Count;
        if (left == 0) {
            *m_Gone = true;
            delete this;
        }
        return left;
    }
    unsigned int count() const { return m_Count; }

private:
    unsigned int m_Count = 1;
    bool* m_Gone;
};

TEST(RefHolder, EachHolderOwnsExactlyOneReference)
{
    bool gone = false;
    {
        // Constructing from a raw pointer takes over the creator's reference without adding one,
        // so the count stays 1.
        CRefHolder<Counted> first(new Counted(&gone));  // adopts the creator's reference
        Counted* const object = first.get();
        {
            CRefHolder<Counted> const copy = first;
            EXPECT_EQ(2u, object->count());
            // share adds a reference for a pointer held elsewhere, unlike the adopting
            // constructor.
            CRefHolder<Counted> shared = CRefHolder<Counted>::share(object);
            EXPECT_EQ(3u, object->count());
            shared = copy;  // the same object: no change
            EXPECT_EQ(3u, object->count());
            // A move hands the reference over: the source turns empty and the count stays at 3.
            CRefHolder<Counted> moved = std::move(shared);
            EXPECT_FALSE(shared);
            EXPECT_EQ(3u, object->count());
        }
        // Leaving the scope releases copy and moved, while shared, already emptied by the move,
        // releases nothing.
        EXPECT_EQ(1u, object->count());
        // release hands out the pointer with its reference and leaves the holder empty, and reset
        // adopts it back, so the count never drops to zero in between.
        Counted* const raw = first.release();
        EXPECT_FALSE(first);
        first.reset(raw);
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

TEST(RefHolder, AssigningTheLastHolderOfAnObjectToItselfKeepsIt)
{
    bool gone = false;
    CRefHolder<Counted> only(new Counted(&gone));
    CRefHolder<Counted>& alias = only;
    // Were the old reference released before the new one is taken, this self-assignment would
    // destroy the only reference's object.
    only = alias;
    EXPECT_FALSE(gone);
    EXPECT_EQ(1u, only->count());
    only.reset();
    EXPECT_TRUE(gone);
}

}  // namespace
