/*
 * Tests the settings file container and the CRC it uses. The table-driven CRC32 is checked against
 * a bit-by-bit CRC-32/MPEG-2 written here, and is shown to continue across calls. A writer
 * collects records and puts nothing on disk until close, which leaves the magic, the version, the
 * records and a CRC that the caller appended as its last record. A reader gives back the version
 * and the records in order. Files that are empty, too short, of other magic, missing or folders
 * are refused, a discarded writer leaves the old file, and a failed replace makes close return 1.
 */
#include "SysMngConfigFile.h"

#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

// The CRC bit by bit, from its definition, to hold the table against.
uint32_t referenceCrc(std::string const& bytes)
{
    // Shifted MSB first with polynomial 0x04C11DB7, starting from all ones, with no reflection and
    // no final XOR: together these define the MPEG-2 variant.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        // Each byte enters at the top eight bits because the register shifts left.
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

uint32_t tableCrc(std::string const& bytes)
{
    uint32_t crc = kSysMngCrcStart;
    // CRC32 updates the value behind the pointer, which is what lets the split calls below
    // continue a single CRC.
    CRC32(&crc, bytes.data(), bytes.size());
    return crc;
}

}  // namespace

TEST(SettingsCrc, IsCrc32Mpeg2)
{
    EXPECT_EQ(tableCrc("123456789"), 0x0376E6E7u) << "the check value of CRC-32/MPEG-2";
    // zlib's CRC-32 reflects its bits and inverts the result, so its check value differs; this
    // inequality catches a switch to that routine.
    EXPECT_NE(tableCrc("123456789"), 0xCBF43926u) << "not zlib's CRC-32";
    std::string const header("\x43\x4F\x4E\x46\x03\x00\x00\x00", 8);
    EXPECT_EQ(tableCrc(header), referenceCrc(header));
    // Uses all 256 byte values, so every table entry is used at least once.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(tableCrc(all), referenceCrc(all));

    uint32_t pieces = kSysMngCrcStart;
    CRC32(&pieces, all.data(), 100);
    CRC32(&pieces, all.data() + 100, all.size() - 100);
    EXPECT_EQ(pieces, tableCrc(all)) << "a CRC continues across calls";
}

TEST(SettingsContainer, WrittenFileHasMagicVersionRecordsAndCrc)
{
    TempDirectory folder;
    std::string const path = folder.path("x.conf");
    uint32_t version = 4;
    // The version is passed by pointer, and 0600 is the permission the finished file must end up
    // with.
    SysMngConfig* writer = SysMngConfigOpen(path.c_str(), SYSMNG_CONFIG_WRITE, &version, 0600);
    ASSERT_NE(writer, nullptr);
    char const record[] = "abc";
    // sizeof counts the trailing NUL, so the record is 4 bytes.
    std::size_t length = sizeof record;
    ASSERT_EQ(SysMngConfigWrite(writer, record, &length), 0);
    uint32_t crc = 0;
    // GetCRC yields the running CRC of every byte written so far, header included, which is why
    // the stored value later equals the reference CRC of header plus record.
    SysMngConfigGetCRC(writer, &crc);
    length = sizeof crc;
    ASSERT_EQ(SysMngConfigWrite(writer, &crc, &length), 0);
    EXPECT_FALSE(std::ifstream(path).good()) << "nothing is on disk before the close";
    ASSERT_EQ(SysMngConfigClose(writer), 0);

    std::string const bytes = TempDirectory::read(path);
    // Four magic bytes, the version 4 as four bytes with the low byte first, then the 4-byte
    // record: 12 bytes, followed by the 4-byte CRC.
    std::string const body("CONF\x04\x00\x00\x00" "abc\0", 12);
    ASSERT_EQ(bytes.size(), body.size() + 4);
    EXPECT_EQ(bytes.substr(0, body.size()), body);
    uint32_t stored = 0;
    // memcpy takes the CRC in host byte order, the order the writer copied it out of its uint32_t.
    std::memcpy(&stored, bytes.data() + body.size(), sizeof stored);
    EXPECT_EQ(stored, referenceCrc(body));
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    uint32_t readVersion = 0;
    SysMngConfig* reader = SysMngConfigOpen(path.c_str(), SYSMNG_CONFIG_READ, &readVersion);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(readVersion, 4u);
    // Of the 16 bytes, the open consumes the 8-byte header, leaving the record and the CRC.
    EXPECT_EQ(SysMngConfigRemaining(reader), 8u);
    char back[4] = {};
    length = sizeof back;
    ASSERT_EQ(SysMngConfigRead(reader, back, &length), 0);
    EXPECT_STREQ(back, "abc");
    uint32_t running = 0;
    SysMngConfigGetCRC(reader, &running);
    // After the record, the reader's running CRC equals the stored one, so a reader can compare
    // the two before reading the CRC record itself.
    EXPECT_EQ(running, stored);
    length = sizeof crc;
    ASSERT_EQ(SysMngConfigRead(reader, &crc, &length), 0);
    length = 1;
    // A read past the end returns 1 and sets length to 0.
    EXPECT_EQ(SysMngConfigRead(reader, back, &length), 1) << "nothing left to read";
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(SysMngConfigClose(reader), 0);
}

TEST(SettingsContainer, ReaderRefusesWhatIsNoSettingsFile)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Six bytes fall short of magic plus version; CONX has a full header but the wrong magic.
    Case const cases[] = {
        {"empty", ""},
        {"shorter than magic and version", std::string("CONF\x03\x00", 6)},
        {"other magic", std::string("CONX\x03\x00\x00\x00\x00\x00\x00\x00", 12)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory folder;
        std::string const path = folder.write("x.conf", c.bytes);
        uint32_t version = 0;
        EXPECT_EQ(SysMngConfigOpen(path.c_str(), SYSMNG_CONFIG_READ, &version), nullptr);
    }
    TempDirectory folder;
    uint32_t version = 0;
    EXPECT_EQ(SysMngConfigOpen(folder.path("missing").c_str(), SYSMNG_CONFIG_READ, &version),
              nullptr);
    EXPECT_EQ(SysMngConfigOpen(folder.path().c_str(), SYSMNG_CONFIG_READ, &version), nullptr)
        << "a folder is not a file";
}

TEST(SettingsContainer, DiscardedWriterLeavesTheOldFile)
{
    TempDirectory folder;
    std::string const path = folder.write("x.conf", "old");
    uint32_t version = 3;
    SysMngConfig* writer = SysMngConfigOpen(path.c_str(), SYSMNG_CONFIG_WRITE, &version);
    ASSERT_NE(writer, nullptr);
    // Discard drops the collected records and leaves the existing file as it was.
    SysMngConfigDiscard(writer);
    EXPECT_EQ(TempDirectory::read(path), "old");

    EXPECT_EQ(SysMngConfigDelete(path.c_str()), 0);
    EXPECT_FALSE(std::ifstream(path).good());
    // Deleting a missing path also returns 0, so the delete can be repeated.
    EXPECT_EQ(SysMngConfigDelete(path.c_str()), 0) << "a missing file is already deleted";
}

TEST(SettingsContainer, AFailedReplaceReportsFailure)
{
    TempDirectory folder;
    uint32_t version = 3;
    // The folder of the file does not exist, so no temporary can be made.
    std::string const path = folder.path("absent/x.conf");
    SysMngConfig* writer = SysMngConfigOpen(path.c_str(), SYSMNG_CONFIG_WRITE, &version);
    ASSERT_NE(writer, nullptr);
    // The open succeeds even though the folder is missing; the failure only appears at close,
    // which returns 1.
    EXPECT_EQ(SysMngConfigClose(writer), 1);
}
