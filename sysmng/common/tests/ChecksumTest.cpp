/*
 * Exercises the checksum generate and verify pair in three ways: on a header with no payload, on
 * refused arguments, and on every single-byte change across a header and a 50-byte payload. Each
 * test builds its header with headerFor, so the checksum starts at a known value.
 */
#include "sysmng/SysMngProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Presets the checksum to 0xAB so a test can see whether a refused generation wrote to it.
SysMngHeader headerFor(uint32_t type, uint32_t payloadLength, int32_t id)
{
    return SysMngHeader{type, SYSMNG_HEADER_SIZE + payloadLength, id, 0xAB};
}

// i*37+11 taken modulo 256 gives bytes that vary from position to position.
std::vector<unsigned char> samplePayload(size_t length)
{
    std::vector<unsigned char> payload(length);
    for (size_t i = 0; i < length; ++i)
        payload[i] = static_cast<unsigned char>(i * 37 + 11);
    return payload;
}

}  // namespace

// With length 0 the zero sum covers only the 13 header bytes, and a null payload is accepted.
TEST(SysMngChecksum, EmptyMessageSumsToZeroOverItsThirteenBytes)
{
    SysMngHeader header = headerFor(19, 0, -1);
    ASSERT_EQ(SysMngChecksumGenerate(&header, nullptr), SYSMNG_OK);
    auto const* bytes = reinterpret_cast<const unsigned char*>(&header);
    unsigned sum = 0;
    for (int i = 0; i < SYSMNG_HEADER_SIZE; ++i)
        sum += bytes[i];
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_EQ(SysMngChecksumVerify(&header, nullptr), SYSMNG_OK);
}

TEST(SysMngChecksum, ArgumentFaultsAreRefused)
{
    // A size of 14 announces one payload byte, so a null payload must be refused by both calls.
    SysMngHeader needsPayload = headerFor(9, 1, -1);
    EXPECT_EQ(SysMngChecksumGenerate(&needsPayload, nullptr), SYSMNG_ERROR);
    EXPECT_EQ(needsPayload.checksum, 0xAB) << "a refused generation leaves the header as it was";
    EXPECT_EQ(SysMngChecksumVerify(&needsPayload, nullptr), SYSMNG_ERROR);

    // A size of 12 is below the 13-byte header itself.
    SysMngHeader tooShort = {9, 12, -1, 0};
    EXPECT_EQ(SysMngChecksumGenerate(&tooShort, nullptr), SYSMNG_ERROR);
    EXPECT_EQ(SysMngChecksumVerify(&tooShort, nullptr), SYSMNG_ERROR);
    EXPECT_EQ(SysMngChecksumGenerate(nullptr, nullptr), SYSMNG_ERROR);
    EXPECT_EQ(SysMngChecksumVerify(nullptr, nullptr), SYSMNG_ERROR);
}

// Header and payload are summed from their own buffers, and any change of any
// one byte, to any other value, breaks the sum. The size bytes are left out:
// they decide how many bytes are summed, so a changed size is a different
// message rather than a damaged one.
TEST(SysMngChecksum, EverySingleByteChangeIsDetected)
{
    std::vector<unsigned char> payload = samplePayload(50);
    SysMngHeader header = headerFor(0x80000006u, 50, 7);
    ASSERT_EQ(SysMngChecksumGenerate(&header, payload.data()), SYSMNG_OK);
    ASSERT_EQ(SysMngChecksumVerify(&header, payload.data()), SYSMNG_OK);

    auto* headerBytes = reinterpret_cast<unsigned char*>(&header);
    int undetected = 0;
    // Positions 0 to 12 address the header and the rest address the payload. Positions 4 to 7 are
    // the size field.
    for (size_t position = 0; position < SYSMNG_HEADER_SIZE + payload.size(); ++position) {
        if (position >= 4 && position < 8)
            continue;
        unsigned char& byte = position < SYSMNG_HEADER_SIZE
                                  ? headerBytes[position]
                                  : payload[position - SYSMNG_HEADER_SIZE];
        unsigned char const original = byte;
        // XOR with each delta from 1 to 255 produces every other value of the byte exactly once.
        for (int delta = 1; delta < 256; ++delta) {
            byte = static_cast<unsigned char>(original ^ delta);
            if (SysMngChecksumVerify(&header, payload.data()) == SYSMNG_OK)
                ++undetected;
        }
        // Restoring the byte keeps each trial to a single change; the final verify confirms the
        // message is whole again.
        byte = original;
    }
    EXPECT_EQ(undetected, 0);
    EXPECT_EQ(SysMngChecksumVerify(&header, payload.data()), SYSMNG_OK);
}
