// The EEPROM records on the simulated board's at24 file.

#include "at24_eeprom.h"

#include "simboard/SimBoard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using simboard::EepromContent;
using simboard::SimBoard;
using Bytes = std::vector<uint8_t>;

using Getter = int (*)(at24_eeprom_ctx*, void*, unsigned);
using Setter = int (*)(at24_eeprom_ctx*, const void*, unsigned);

// One row per accessor pair. It gives the record holding the field (offset and size, counting the
// record's leading 4-byte CRC) and the field's own place in the image; hostname, for example, lies
// at 68..95 inside the identity record at 64..175.
struct FieldCase {
    const char* name;
    Getter get;
    Setter set;
    unsigned recordOffset;
    unsigned recordSize;
    unsigned offset;  // in the EEPROM
    unsigned size;
};

// The layout the tests expect: a 64-byte network record at 0 and a 112-byte identity record at 64,
// each opening with its CRC, so each record's first field starts 4 bytes in. The identity fields
// end at 160, leaving 16 bytes up to 176 that no accessor covers.
const FieldCase kFields[] = {
    {"mac_eth0", at24_eeprom_get_mac_eth0, at24_eeprom_set_mac_eth0, 0, 64, 4, 6},
    {"mac_eth1", at24_eeprom_get_mac_eth1, at24_eeprom_set_mac_eth1, 0, 64, 10, 6},
    {"ip4_eth0", at24_eeprom_get_ip4_eth0, at24_eeprom_set_ip4_eth0, 0, 64, 16, 4},
    {"mask_eth0", at24_eeprom_get_mask_eth0, at24_eeprom_set_mask_eth0, 0, 64, 20, 4},
    {"ip4_eth1", at24_eeprom_get_ip4_eth1, at24_eeprom_set_ip4_eth1, 0, 64, 24, 4},
    {"mask_eth1", at24_eeprom_get_mask_eth1, at24_eeprom_set_mask_eth1, 0, 64, 28, 4},
    {"gateway_eth0", at24_eeprom_get_gateway_eth0, at24_eeprom_set_gateway_eth0, 0, 64, 32, 4},
    {"gateway_eth1", at24_eeprom_get_gateway_eth1, at24_eeprom_set_gateway_eth1, 0, 64, 36, 4},
    {"hostname", at24_eeprom_get_hostname, at24_eeprom_set_hostname, 64, 112, 68, 28},
    {"brd_serial", at24_eeprom_get_brd_serial, at24_eeprom_set_brd_serial, 64, 112, 96, 32},
    {"sys_serial", at24_eeprom_get_sys_serial, at24_eeprom_set_sys_serial, 64, 112, 128, 32},
};

// Lets gtest print a failing parameter by its name instead of as raw struct bytes.
void PrintTo(const FieldCase& field, std::ostream* out) { *out << field.name; }

// Closing through the deleter releases the handle even when an ASSERT ends a test early.
struct HandleCloser {
    void operator()(at24_eeprom_ctx* handle) const { at24_eeprom_close(handle); }
};
using Handle = std::unique_ptr<at24_eeprom_ctx, HandleCloser>;

Handle openHandle() { return Handle(at24_eeprom_open()); }

// zlib CRC-32 over the record body only, skipping the 4 stored CRC bytes. size is the whole
// record, so the identity record hashes 108 bytes starting at 68.
uint32_t crcOf(const Bytes& eeprom, unsigned offset, unsigned size)
{
    return uint32_t(crc32(0L, eeprom.data() + offset + 4, size - 4));
}

// Reads the stored CRC little-endian: bytes 78 56 34 12 give 0x12345678.
uint32_t storedCrc(const Bytes& eeprom, unsigned offset)
{
    return uint32_t(eeprom[offset]) | uint32_t(eeprom[offset + 1]) << 8 |
           uint32_t(eeprom[offset + 2]) << 16 | uint32_t(eeprom[offset + 3]) << 24;
}

Bytes slice(const Bytes& bytes, unsigned offset, unsigned size)
{
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

class At24EepromTest : public ::testing::Test
{
protected:
    // config reads m_root, which is declared before m_board and so is already built when m_board's
    // initializer runs.
    explicit At24EepromTest(EepromContent content = EepromContent::Factory)
        : m_board(config(content))
    {
    }
    // A failed install aborts the test before its body touches the library.
    void SetUp() override { ASSERT_TRUE(m_board.install()); }

    simboard::SimBoardConfig config(EepromContent content)
    {
        simboard::SimBoardConfig c;
        c.eepromContent = content;
        c.root = m_root.string();
        return c;
    }

    // Puts `bytes` into the identity record and gives it a matching CRC.
    void writeIdentity(unsigned offset, const Bytes& bytes)
    {
        // The CRC is computed from the image after the write, so it covers the new bytes. offset
        // and bytes must stay inside the identity body, 68..175.
        m_board.writeEeprom(offset, bytes);
        const uint32_t crc = crcOf(m_board.eeprom(), 64, 112);
        m_board.writeEeprom(64, {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16),
                                 uint8_t(crc >> 24)});
    }

    bool recordSealed(unsigned offset, unsigned size) const
    {
        const Bytes eeprom = m_board.eeprom();
        return storedCrc(eeprom, offset) == crcOf(eeprom, offset, size);
    }

    // Keyed by process id, so test processes running at the same time get separate roots.
    std::filesystem::path m_root =
        std::filesystem::temp_directory_path() / ("at24-root-" + std::to_string(::getpid()));
    SimBoard m_board;
};

// Starts from an erased chip, where no record carries a valid CRC.
class ErasedEepromTest : public At24EepromTest
{
protected:
    ErasedEepromTest() : At24EepromTest(EepromContent::Erased) {}
};

class FieldRoundTrip : public ErasedEepromTest, public ::testing::WithParamInterface<FieldCase>
{
};

TEST_P(FieldRoundTrip, SetOnAnErasedEepromRebuildsTheRecordAroundTheField)
{
    const FieldCase& f = GetParam();
    // The values are 'A', 'B', ..., so a misplaced byte shows up. The setter is given a length 10
    // bytes beyond the field and must still write only f.size bytes.
    Bytes value(f.size);
    for (unsigned i = 0; i < f.size; ++i)
        value[i] = uint8_t(0x41 + i);
    {
        Handle handle = openHandle();
        ASSERT_TRUE(handle);
        ASSERT_EQ(f.set(handle.get(), value.data(), f.size + 10), 0);
    }
    const Bytes eeprom = m_board.eeprom();
    EXPECT_EQ(slice(eeprom, f.offset, f.size), value);
    EXPECT_TRUE(recordSealed(f.recordOffset, f.recordSize));
    Bytes expected(f.recordSize - 4, 0);
    // The field's position in the body is its offset minus the record start and the CRC: mac_eth1
    // lands at 10 - 0 - 4 = 6 and hostname at 68 - 64 - 4 = 0. The rest of the rebuilt body must
    // be zero.
    std::copy(value.begin(), value.end(), expected.begin() + (f.offset - f.recordOffset - 4));
    EXPECT_EQ(slice(eeprom, f.recordOffset + 4, f.recordSize - 4), expected);
    // Nothing outside the record is touched.
    const unsigned end = f.recordOffset + f.recordSize;
    // For the identity record end is 176, so the last 848 bytes must still read 0xFF. For the
    // network record this check also covers the still-erased identity record.
    EXPECT_EQ(slice(eeprom, end, 1024 - end), Bytes(1024 - end, 0xFF));

    // A new handle rereads the chip. The 4 bytes past the field in the 0xEE-filled buffer show
    // that the getter copied only f.size bytes.
    Handle again = openHandle();
    Bytes back(f.size + 4, 0xEE);
    ASSERT_EQ(f.get(again.get(), back.data(), unsigned(back.size())), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + f.size), value);
    EXPECT_EQ(Bytes(back.begin() + f.size, back.end()), Bytes(4, 0xEE));
}

// On an erased chip every getter fails with -1 and leaves the buffer as it was; a null handle or a
// null buffer also gives -1.
TEST_P(FieldRoundTrip, GetFailsOnAnErasedEepromAndLeavesTheBuffer)
{
    const FieldCase& f = GetParam();
    Handle handle = openHandle();
    Bytes buffer(f.size, 0xEE);
    EXPECT_EQ(f.get(handle.get(), buffer.data(), f.size), -1);
    EXPECT_EQ(buffer, Bytes(f.size, 0xEE));
    EXPECT_EQ(f.get(nullptr, buffer.data(), f.size), -1);
    EXPECT_EQ(f.get(handle.get(), nullptr, f.size), -1);
    EXPECT_EQ(f.set(nullptr, buffer.data(), f.size), -1);
}

// Names each instance after its field, for example Fields/FieldRoundTrip.<test>/hostname.
INSTANTIATE_TEST_SUITE_P(Fields, FieldRoundTrip, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                             return info.param.name;
                         });

// The factory image holds serial G1000001, zero-padded to the 32-byte field. A 40-byte buffer
// receives exactly 32 bytes and keeps its last 8; a length of 3 copies G10 with no terminator
// added.
TEST_F(At24EepromTest, BoardSerialCopiesTheSmallerOfBufferAndField)
{
    Handle handle = openHandle();
    Bytes buffer(40, 0xEE);
    ASSERT_EQ(at24_eeprom_get_brd_serial(handle.get(), buffer.data(), 40), 0);
    Bytes expected(32, 0);
    std::memcpy(expected.data(), "G1000001", 8);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32), expected);
    EXPECT_EQ(Bytes(buffer.begin() + 32, buffer.end()), Bytes(8, 0xEE));

    Bytes three(5, 0xEE);
    ASSERT_EQ(at24_eeprom_get_brd_serial(handle.get(), three.data(), 3), 0);
    EXPECT_EQ(three, (Bytes{'G', '1', '0', 0xEE, 0xEE}));
}

TEST_F(At24EepromTest, PartialHostnameKeepsTheRestOfAValidRecordAndItsReservedBytes)
{
    // The reserved bytes at 160..175 get a valid CRC first, so the identity record counts as valid
    // and must be kept rather than rebuilt.
    const Bytes reserved = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    writeIdentity(160, reserved);
    const Bytes before = m_board.eeprom();
    Handle handle = openHandle();
    ASSERT_EQ(at24_eeprom_set_hostname(handle.get(), "abcde", 5), 0);
    ASSERT_EQ(at24_eeprom_set_sys_serial(handle.get(), "S-2", 3), 0);

    const Bytes after = m_board.eeprom();
    // A 5-byte hostname replaces only the first 5 of the field's 28 bytes, and the rest keep their
    // old content. The board serial, the reserved bytes and the whole network record must be
    // unchanged, and the identity CRC must match.
    Bytes hostname = slice(before, 68, 28);
    std::memcpy(hostname.data(), "abcde", 5);
    EXPECT_EQ(slice(after, 68, 28), hostname);
    EXPECT_EQ(slice(after, 96, 32), slice(before, 96, 32));
    EXPECT_EQ(slice(after, 160, 16), reserved);
    EXPECT_TRUE(recordSealed(64, 112));
    EXPECT_EQ(slice(after, 0, 64), slice(before, 0, 64));
}

// Corrupting byte 100, inside the board serial, breaks the identity CRC. The getter then fails,
// and the setter rebuilds all 108 body bytes from zeros, losing the 0x5A reserved bytes and both
// serials.
TEST_F(At24EepromTest, SetOnACorruptedIdentityRebuildsItFromZeros)
{
    writeIdentity(160, Bytes(16, 0x5A));
    m_board.corruptEeprom(100);
    Handle handle = openHandle();
    char serial[32];
    EXPECT_EQ(at24_eeprom_get_brd_serial(handle.get(), serial, sizeof serial), -1);
    ASSERT_EQ(at24_eeprom_set_hostname(handle.get(), "abcde", 5), 0);

    const Bytes after = m_board.eeprom();
    Bytes expected(108, 0);
    std::memcpy(expected.data(), "abcde", 5);
    EXPECT_EQ(slice(after, 68, 108), expected);  // serials and reserved bytes too
    EXPECT_TRUE(recordSealed(64, 112));
}

TEST_F(At24EepromTest, ACorruptedRecordFailsItsGettersOnlyAndIsNotReadAgainByTheHandle)
{
    // Offsets 64, 100 and 170 hit the identity CRC, a serial and the reserved bytes. Each one
    // breaks only the identity getters, while mac_eth0 in the network record still reads.
    for (unsigned offset : {64u, 100u, 170u}) {
        SCOPED_TRACE(offset);
        m_board.corruptEeprom(offset);
        Handle handle = openHandle();
        char text[32] = "untouched";
        EXPECT_EQ(at24_eeprom_get_sys_serial(handle.get(), text, sizeof text), -1);
        EXPECT_STREQ(text, "untouched");
        uint8_t mac[6];
        EXPECT_EQ(at24_eeprom_get_mac_eth0(handle.get(), mac, sizeof mac), 0);

        m_board.corruptEeprom(offset);  // repaired behind the handle's back
        // The old handle keeps its failed result for the record. A fresh handle reads the chip
        // again and succeeds.
        EXPECT_EQ(at24_eeprom_get_sys_serial(handle.get(), text, sizeof text), -1);
        Handle fresh = openHandle();
        EXPECT_EQ(at24_eeprom_get_sys_serial(fresh.get(), text, sizeof text), 0);
    }
}

// With only 100 bytes readable, the identity record (64..175) comes back short while the network
// record (0..63) is complete. Unlike a CRC failure, the short read is not kept: once the fault is
// cleared, the same handle reads the board serial.
TEST_F(At24EepromTest, AShortReadIsTriedAgainOnTheNextUse)
{
    simboard::EepromFaults faults;
    faults.readableBytes = 100;
    m_board.setEepromFaults(faults);
    Handle handle = openHandle();
    char serial[32];
    uint8_t mac[6];
    EXPECT_EQ(at24_eeprom_get_brd_serial(handle.get(), serial, sizeof serial), -1);
    EXPECT_EQ(at24_eeprom_get_mac_eth1(handle.get(), mac, sizeof mac), 0);
    m_board.setEepromFaults({});
    EXPECT_EQ(at24_eeprom_get_brd_serial(handle.get(), serial, sizeof serial), 0);
    EXPECT_EQ(serial[0], 'G');
}

// While writes fail with EIO, both the setter and reset return -1. The image stays unchanged, and
// the handle still serves the hostname it read before, so it does not take a new value before the
// write succeeds. Clearing the fault lets the same set succeed.
TEST_F(At24EepromTest, AFailedWriteChangesNeitherTheEepromNorWhatTheHandleServes)
{
    Handle handle = openHandle();
    char name[28];
    ASSERT_EQ(at24_eeprom_get_hostname(handle.get(), name, sizeof name), 0);
    const Bytes before = m_board.eeprom();
    simboard::EepromFaults faults;
    faults.writeError = EIO;
    m_board.setEepromFaults(faults);
    EXPECT_EQ(at24_eeprom_set_hostname(handle.get(), "other", 5), -1);
    EXPECT_EQ(at24_eeprom_reset(handle.get()), -1);
    EXPECT_EQ(m_board.eeprom(), before);
    char again[28];
    ASSERT_EQ(at24_eeprom_get_hostname(handle.get(), again, sizeof again), 0);
    EXPECT_EQ(std::memcmp(name, again, sizeof name), 0);
    m_board.setEepromFaults({});
    EXPECT_EQ(at24_eeprom_set_hostname(handle.get(), "other", 5), 0);
}

// A failed write must not leave the handle treating the never-written network record as valid.
TEST_F(ErasedEepromTest, AFailedWriteLeavesAnInvalidRecordInvalid)
{
    simboard::EepromFaults faults;
    faults.writeError = EIO;
    m_board.setEepromFaults(faults);
    Handle handle = openHandle();
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(at24_eeprom_set_mac_eth0(handle.get(), mac, sizeof mac), -1);
    uint8_t back[6];
    EXPECT_EQ(at24_eeprom_get_mac_eth0(handle.get(), back, sizeof back), -1);
}

// After a reset the handle must answer like a fresh one: the erased records
// have no valid CRC, so no field of them may be served as a stored value.
TEST_F(At24EepromTest, ResetErasesTheChipAndTheHandleAnswersLikeAFreshOne)
{
    Handle handle = openHandle();
    char serial[4];
    uint8_t mac[6];
    ASSERT_EQ(at24_eeprom_get_brd_serial(handle.get(), serial, sizeof serial), 0);
    ASSERT_EQ(at24_eeprom_get_mac_eth0(handle.get(), mac, sizeof mac), 0);
    // Reset fills the 1024-byte chip with 0xFF. Afterwards the old handle must fail like a fresh
    // one instead of serving values it had read earlier.
    ASSERT_EQ(at24_eeprom_reset(handle.get()), 0);
    EXPECT_EQ(m_board.eeprom(), Bytes(1024, 0xFF));
    Handle fresh = openHandle();
    EXPECT_EQ(at24_eeprom_get_brd_serial(fresh.get(), serial, sizeof serial), -1);
    EXPECT_EQ(at24_eeprom_get_mac_eth0(fresh.get(), mac, sizeof mac), -1);
    EXPECT_EQ(at24_eeprom_get_brd_serial(handle.get(), serial, sizeof serial), -1);
    EXPECT_EQ(at24_eeprom_get_mac_eth0(handle.get(), mac, sizeof mac), -1);
    // A field set after the reset rebuilds its record as on an erased chip.
    const uint8_t wanted[6] = {1, 2, 3, 4, 5, 6};
    // A set after the reset rebuilds the record, and another handle reads it back.
    ASSERT_EQ(at24_eeprom_set_mac_eth0(handle.get(), wanted, sizeof wanted), 0);
    Handle later = openHandle();
    ASSERT_EQ(at24_eeprom_get_mac_eth0(later.get(), mac, sizeof mac), 0);
    EXPECT_EQ(Bytes(mac, mac + 6), Bytes(wanted, wanted + 6));
}

TEST_F(ErasedEepromTest, RevisionLetterAndPcbVersionComeFromTheBoardSerial)
{
    // The revision letter is the serial's first character in upper case ('b0042' gives 'B'). The
    // PCB version is 0 up to E, 1 for F, 2 for G and 3 for H and later, 'z' included. A serial
    // starting with a digit or '@' makes both fast getters fail.
    struct Case {
        const char* serial;
        int result;
        char letter;
        unsigned pcb;
    } const cases[] = {
        {"b0042", 0, 'B', 0}, {"E1", 0, 'E', 0}, {"F1", 0, 'F', 1}, {"G1", 0, 'G', 2},
        {"H1", 0, 'H', 3},    {"z", 0, 'Z', 3},  {"7B", -1, 0, 0},  {"@", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        {
            // Each serial is written through a handle that is closed before the fast getters run,
            // since they open their own handle.
            Handle handle = openHandle();
            ASSERT_EQ(at24_eeprom_set_brd_serial(handle.get(), c.serial,
                                                 unsigned(std::strlen(c.serial))),
                      0);
        }
        char letter = 0;
        unsigned pcb = 99;
        EXPECT_EQ(at24_eeprom_fast_get_revision_id(&letter), c.result);
        EXPECT_EQ(at24_eeprom_fast_get_pcb_version(&pcb), c.result);
        if (c.result == 0) {
            EXPECT_EQ(letter, c.letter);
            EXPECT_EQ(pcb, c.pcb);
        }
    }
    // A null output pointer makes both fast getters fail.
    EXPECT_EQ(at24_eeprom_fast_get_revision_id(nullptr), -1);
    EXPECT_EQ(at24_eeprom_fast_get_pcb_version(nullptr), -1);
}

TEST_F(At24EepromTest, FastGettersOpenTheirOwnHandle)
{
    // The 33-byte zeroed buffers are given length 32, so they stay NUL-terminated even if a serial
    // fills the whole field.
    char board[33] = {};
    char system[33] = {};
    EXPECT_EQ(at24_eeprom_fast_get_board_serial(board, 32), 0);
    EXPECT_EQ(at24_eeprom_fast_get_system_serial(system, 32), 0);
    EXPECT_STREQ(board, "G1000001");
    EXPECT_STREQ(system, "YLD10000001");
}

// With the EEPROM missing, both the record-level open and the raw open return null, and the fast
// getters fail. Closing a null handle still returns 0 at both levels.
TEST_F(At24EepromTest, AMissingEepromFailsOpenAndTheFastGetters)
{
    simboard::EepromFaults faults;
    faults.missing = true;
    m_board.setEepromFaults(faults);
    EXPECT_EQ(at24_eeprom_open(), nullptr);
    EXPECT_EQ(eeprom_open(), nullptr);
    char letter;
    char serial[32];
    EXPECT_EQ(at24_eeprom_fast_get_revision_id(&letter), -1);
    EXPECT_EQ(at24_eeprom_fast_get_board_serial(serial, sizeof serial), -1);
    EXPECT_EQ(at24_eeprom_close(nullptr), 0);
    EXPECT_EQ(eeprom_close(nullptr), 0);
}

// On an erased chip byte 1008 reads 0xFF, and the state comes from slot 15, the cell at 1008 + 15
// = 1023, which still holds 0xFF. A set writes there and a new handle reads it back; a zero length
// fails.
TEST_F(ErasedEepromTest, BoardStateOfAnErasedEepromLivesInSlot15)
{
    Handle handle = openHandle();
    uint8_t state = 0;
    ASSERT_EQ(at24_eeprom_get_board_state(handle.get(), &state, 1), 0);
    EXPECT_EQ(state, 0xFF);
    const uint8_t wanted = 0x42;
    ASSERT_EQ(at24_eeprom_set_board_state(handle.get(), &wanted, 1), 0);
    EXPECT_EQ(m_board.eeprom()[1023], 0x42);
    Handle fresh = openHandle();
    ASSERT_EQ(at24_eeprom_get_board_state(fresh.get(), &state, 1), 0);
    EXPECT_EQ(state, 0x42);
    EXPECT_EQ(at24_eeprom_set_board_state(fresh.get(), &wanted, 0), -1);
}

// A zero length promises no readable byte: the buffer here ends where an
// unreadable page starts, so any read of it is a crash.
TEST_F(ErasedEepromTest, SettingAStateOfLengthZeroReadsNothing)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    void* const area = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    // The deleter unmaps both pages even when an assertion ends the test early.
    const std::unique_ptr<void, std::function<void(void*)>> unmap(
        area, [page](void* mapped) { ::munmap(mapped, 2 * page); });
    ASSERT_EQ(::mprotect(static_cast<uint8_t*>(area) + page, page, PROT_NONE), 0);
    const uint8_t* const nothing = static_cast<uint8_t*>(area) + page;

    Handle handle = openHandle();
    EXPECT_EQ(at24_eeprom_set_board_state(handle.get(), nothing, 0), -1);
    // The length-zero set fails, and the state cell stays erased.
    EXPECT_EQ(m_board.eeprom()[1023], 0xFF);
}

// Byte 1023 will not change, so the set moves down to slot 14. Byte 1008 then records 14, and the
// value lands at 1008 + 14 = 1022, where the same handle finds it.
TEST_F(ErasedEepromTest, AWornStateCellIsGivenUpForTheOneBelow)
{
    simboard::EepromFaults faults;
    faults.stuckBytes = {1023};
    m_board.setEepromFaults(faults);
    Handle handle = openHandle();
    const uint8_t wanted = 0x42;
    ASSERT_EQ(at24_eeprom_set_board_state(handle.get(), &wanted, 1), 0);
    EXPECT_EQ(m_board.eeprom()[1008], 14);
    EXPECT_EQ(m_board.eeprom()[1022], 0x42);
    uint8_t state = 0;
    ASSERT_EQ(at24_eeprom_get_board_state(handle.get(), &state, 1), 0);
    EXPECT_EQ(state, 0x42);
}

// With cells 1009..1023 (slots 1 to 15) all stuck, the set walks down to slot 1, leaves 1 in byte
// 1008 and fails, because slot 0 keeps no state.
TEST_F(ErasedEepromTest, RunningOutOfStateCellsFails)
{
    simboard::EepromFaults faults;
    for (unsigned offset = 1009; offset < 1024; ++offset)
        faults.stuckBytes.insert(offset);
    m_board.setEepromFaults(faults);
    Handle handle = openHandle();
    const uint8_t wanted = 0x42;
    EXPECT_EQ(at24_eeprom_set_board_state(handle.get(), &wanted, 1), -1);
    EXPECT_EQ(m_board.eeprom()[1008], 1);
}

// With 0xF0 in byte 1008, both get and set fail.
TEST_F(ErasedEepromTest, SlotNumberZeroKeepsNoState)
{
    m_board.writeEeprom(1008, {0xF0});
    Handle handle = openHandle();
    uint8_t state = 0;
    EXPECT_EQ(at24_eeprom_get_board_state(handle.get(), &state, 1), -1);
    EXPECT_EQ(at24_eeprom_set_board_state(handle.get(), &state, 1), -1);
}

TEST_F(At24EepromTest, SysfsAccessRefusesBadArgumentsAndShortTransfers)
{
    std::unique_ptr<eeprom_ctx, int (*)(eeprom_ctx*)> file(eeprom_open(), eeprom_close);
    ASSERT_TRUE(file);
    uint8_t buffer[8] = {};
    // The raw access rejects a null context or buffer, a zero length, an offset of 0x80000000, and
    // a range past the 1024-byte end (1020 + 8 = 1028). A range from 1016 of 8 bytes ends exactly
    // at 1024 and is accepted.
    EXPECT_EQ(eeprom_read(nullptr, 0, buffer, 1), -1);
    EXPECT_EQ(eeprom_read(file.get(), 0, nullptr, 1), -1);
    EXPECT_EQ(eeprom_read(file.get(), 0, buffer, 0), -1);
    EXPECT_EQ(eeprom_read(file.get(), 0x80000000u, buffer, 1), -1);
    EXPECT_EQ(eeprom_write(file.get(), 0x80000000u, buffer, 1), -1);
    EXPECT_EQ(eeprom_read(file.get(), 1020, buffer, 8), -1);
    EXPECT_EQ(eeprom_write(file.get(), 1020, buffer, 8), -1);
    EXPECT_EQ(eeprom_read(file.get(), 1016, buffer, 8), 0);
    EXPECT_EQ(eeprom_write(file.get(), 1016, buffer, 8), 0);
}

TEST(At24EepromSharing, TwoSimulatorsOnOneEepromFileSeeTheSameIdentity)
{
    // The file is removed before and after the test, so no leftover from another run can supply
    // the serial.
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("at24-shared-" + std::to_string(::getpid())))
                                 .string();
    std::filesystem::remove(file);
    simboard::SimBoardConfig config;
    config.eepromFile = file;
    SimBoard writer(config);
    SimBoard reader(config);
    {
        ASSERT_TRUE(writer.install());
        Handle handle = openHandle();
        // The length 9 includes the terminator of SHARED-1. The handle is released before
        // uninstall, so the reader's fast getter sees only what reached the shared file.
        ASSERT_EQ(at24_eeprom_set_sys_serial(handle.get(), "SHARED-1", 9), 0);
        handle.reset();
        writer.uninstall();
    }
    ASSERT_TRUE(reader.install());
    char serial[32] = {};
    EXPECT_EQ(at24_eeprom_fast_get_system_serial(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "SHARED-1");
    reader.uninstall();
    std::filesystem::remove(file);
}

}  // namespace
