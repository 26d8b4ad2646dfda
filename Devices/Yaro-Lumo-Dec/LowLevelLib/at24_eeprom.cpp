// The EEPROM's records: CRC-protected, read once per handle, served from a
// cache that mirrors the EEPROM byte for byte.

#include "at24_eeprom.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// Per-handle state: the file handle, a cache laid out like the whole EEPROM, per-area read flags
// set once a read succeeds, and per-record valid flags set once the CRC has matched or a write has
// succeeded. at24_eeprom_open value-initialises the struct, so every flag starts at 0.
struct at24_eeprom_ctx {
    eeprom_ctx* file;
    unsigned char cache[AT24_EEPROM_SIZE];
    int net_read;
    int id_read;
    int state_read;
    int net_valid;
    int id_valid;
};

namespace {

// Places a CRC-protected record and, through member pointers, picks its own read and valid flags,
// so that validate and writeRecord serve both records.
struct Record {
    unsigned offset;
    unsigned size;
    int at24_eeprom_ctx::*read;
    int at24_eeprom_ctx::*valid;
};

const Record kNetwork{AT24_NET_RECORD_OFFSET, AT24_NET_RECORD_SIZE, &at24_eeprom_ctx::net_read,
                      &at24_eeprom_ctx::net_valid};
const Record kIdentity{AT24_ID_RECORD_OFFSET, AT24_ID_RECORD_SIZE, &at24_eeprom_ctx::id_read,
                       &at24_eeprom_ctx::id_valid};

// Offset is absolute in the EEPROM, so it indexes the cache directly; record names the record
// whose CRC covers the field.
struct Field {
    const Record& record;
    unsigned offset;  // from the start of the EEPROM
    unsigned size;
};

// The absolute offset is the record's offset plus the member's offsetof, and the size is the
// member's size.
#define AT24_NET_FIELD(member)                                                    \
    Field{kNetwork, unsigned(AT24_NET_RECORD_OFFSET + offsetof(at24_net_record, member)), \
          unsigned(sizeof(at24_net_record::member))}
#define AT24_ID_FIELD(member)                                                    \
    Field{kIdentity, unsigned(AT24_ID_RECORD_OFFSET + offsetof(at24_id_record, member)), \
          unsigned(sizeof(at24_id_record::member))}

const Field kMacEth0 = AT24_NET_FIELD(mac_eth0);
const Field kMacEth1 = AT24_NET_FIELD(mac_eth1);
const Field kIp4Eth0 = AT24_NET_FIELD(ip4_eth0);
const Field kIp4Eth1 = AT24_NET_FIELD(ip4_eth1);
const Field kMaskEth0 = AT24_NET_FIELD(mask_eth0);
const Field kMaskEth1 = AT24_NET_FIELD(mask_eth1);
const Field kGatewayEth0 = AT24_NET_FIELD(gateway_eth0);
const Field kGatewayEth1 = AT24_NET_FIELD(gateway_eth1);
const Field kHostname = AT24_ID_FIELD(hostname);
const Field kBrdSerial = AT24_ID_FIELD(brd_serial);
const Field kSysSerial = AT24_ID_FIELD(sys_serial);

uint32_t recordCrc(const unsigned char* record, unsigned size)
{
    // The CRC fills the first AT24_RECORD_CRC_SIZE bytes of a record and covers only the bytes
    // after it, starting from zlib's initial value 0.
    return uint32_t(crc32(0L, record + AT24_RECORD_CRC_SIZE, size - AT24_RECORD_CRC_SIZE));
}

// The CRC is kept little-endian, whatever the processor reading it.
uint32_t storedCrc(const unsigned char* record)
{
    // For example, stored bytes 78 56 34 12 give 0x12345678.
    return uint32_t(record[0]) | uint32_t(record[1]) << 8 | uint32_t(record[2]) << 16 |
           uint32_t(record[3]) << 24;
}

void storeCrc(unsigned char* record, uint32_t crc)
{
    // Writes the low byte first, matching storedCrc.
    for (int i = 0; i < AT24_RECORD_CRC_SIZE; ++i)
        record[i] = static_cast<unsigned char>(crc >> (8 * i));
}

bool validate(at24_eeprom_ctx* handle, const Record& record)
{
    // A record already found valid is served without I/O.
    if (handle->*record.valid)
        return true;
    unsigned char* bytes = handle->cache + record.offset;
    if (!(handle->*record.read)) {
        if (eeprom_read(handle->file, record.offset, bytes, record.size) != 0)
            return false;  // still unread: the next use tries again
        handle->*record.read = 1;
    }
    // On a CRC mismatch the read flag stays set, so later calls compare the cached bytes again
    // without rereading; the record stays invalid until a successful write.
    if (storedCrc(bytes) != recordCrc(bytes, record.size))
        return false;
    handle->*record.valid = 1;
    return true;
}

bool writeRecord(at24_eeprom_ctx* handle, const Record& record)
{
    unsigned char* bytes = handle->cache + record.offset;
    // The CRC is recomputed over the cache and the whole record is written. A failed write leaves
    // the new bytes in the cache, and setField puts the old ones back.
    storeCrc(bytes, recordCrc(bytes, record.size));
    if (eeprom_write(handle->file, record.offset, bytes, record.size) != 0)
        return false;
    handle->*record.valid = 1;
    return true;
}

int getField(at24_eeprom_ctx* handle, const Field& field, void* buf, unsigned len)
{
    if (!handle || !buf || !validate(handle, field.record))
        return -1;
    // Copies min(len, field.size) bytes: a short buffer gets a prefix, and the bytes of a longer
    // buffer past the field stay untouched.
    std::memcpy(buf, handle->cache + field.offset, std::min(len, field.size));
    return 0;
}

int setField(at24_eeprom_ctx* handle, const Field& field, const void* buf, unsigned len)
{
    if (!handle || !buf)
        return -1;
    const Record& record = field.record;
    unsigned char* bytes = handle->cache + record.offset;
    // A failed write must not leave unwritten values to be served from the
    // cache as if they were stored.
    unsigned char before[AT24_ID_RECORD_SIZE];
    std::memcpy(before, bytes, record.size);
    // An unreadable or CRC-failing record is zeroed first, so the write stores zeros with a fresh
    // CRC in its other fields.
    if (!validate(handle, record))
        std::memset(bytes, 0, record.size);
    // Input longer than the field is cut; shorter input leaves the rest of the field as it was, or
    // zero if the record was just cleared.
    std::memcpy(handle->cache + field.offset, buf, std::min(len, field.size));
    if (writeRecord(handle, record))
        return 0;
    std::memcpy(bytes, before, record.size);
    return -1;
}

// The board-state area is read once per handle; a failed read leaves state_read at 0, so the next
// call tries again.
bool readBoardStateArea(at24_eeprom_ctx* handle)
{
    if (handle->state_read)
        return true;
    if (eeprom_read(handle->file, AT24_BOARD_STATE_OFFSET,
                    handle->cache + AT24_BOARD_STATE_OFFSET, AT24_BOARD_STATE_SIZE) != 0)
        return false;
    ++handle->state_read;
    return true;
}

unsigned selectedSlot(const at24_eeprom_ctx* handle)
{
    // The low nibble of the area's first byte selects slot 1 to 15, whose byte follows at that
    // distance; 0 means no slot is selected.
    return handle->cache[AT24_BOARD_STATE_OFFSET] & 0x0Fu;
}

// Writes one byte and reads it back into the cache.
bool writeAndReadBack(at24_eeprom_ctx* handle, unsigned offset, unsigned char value)
{
    // The cache byte comes back from the chip, so the caller can compare it with the written value
    // to find a cell that did not keep it.
    return eeprom_write(handle->file, offset, &value, 1) == 0 &&
           eeprom_read(handle->file, offset, handle->cache + offset, 1) == 0;
}

bool selectSlot(at24_eeprom_ctx* handle, unsigned slot)
{
    // The whole byte is written, so any upper nibble is cleared; the cache is updated only after
    // the write succeeds.
    const auto value = static_cast<unsigned char>(slot);
    if (eeprom_write(handle->file, AT24_BOARD_STATE_OFFSET, &value, 1) != 0)
        return false;
    handle->cache[AT24_BOARD_STATE_OFFSET] = value;
    return true;
}

struct HandleCloser {
    void operator()(at24_eeprom_ctx* handle) const { at24_eeprom_close(handle); }
};
using HandleHolder = std::unique_ptr<at24_eeprom_ctx, HandleCloser>;

int fastGet(int (*get)(at24_eeprom_ctx*, void*, unsigned), void* buf, unsigned len)
{
    // Opens a handle of its own for one read, so each call reads the chip afresh; HandleHolder
    // closes it on every return.
    const HandleHolder handle(at24_eeprom_open());
    if (!handle)
        return -1;
    return get(handle.get(), buf, len);
}

}  // namespace

extern "C" {

at24_eeprom_ctx* at24_eeprom_open(void)
{
    std::unique_ptr<at24_eeprom_ctx> handle(new (std::nothrow) at24_eeprom_ctx());
    if (!handle)
        return nullptr;
    handle->file = eeprom_open();
    // On failure the unique_ptr frees the context.
    if (!handle->file)
        return nullptr;
    return handle.release();
}

int at24_eeprom_close(at24_eeprom_ctx* handle)
{
    const std::unique_ptr<at24_eeprom_ctx> owned(handle);
    // A null handle gives 0; otherwise the result of eeprom_close is returned, and the context is
    // freed either way.
    return owned ? eeprom_close(owned->file) : 0;
}

int at24_eeprom_reset(at24_eeprom_ctx* handle)
{
    if (!handle)
        return -1;
    unsigned char before[AT24_EEPROM_SIZE];
    std::memcpy(before, handle->cache, sizeof before);
    // The whole chip is overwritten with 0xFF. Afterwards the board-state byte reads 0xFF, so the
    // selected slot is 0x0F = 15.
    std::memset(handle->cache, 0xFF, sizeof handle->cache);
    if (eeprom_write(handle->file, 0, handle->cache, AT24_EEPROM_SIZE) == 0) {
        // The erased records carry no valid CRC; the cache still mirrors
        // the chip, so only the verdicts go.
        handle->net_valid = 0;
        handle->id_valid = 0;
        return 0;
    }
    // A failed write puts the previous cache back.
    std::memcpy(handle->cache, before, sizeof before);
    return -1;
}

// Defines the get and set pair for one field.
#define AT24_FIELD_ACCESSORS(name, field)                                              \
    int at24_eeprom_get_##name(at24_eeprom_ctx* handle, void* buf, unsigned len)       \
    {                                                                                  \
        return getField(handle, field, buf, len);                                      \
    }                                                                                  \
    int at24_eeprom_set_##name(at24_eeprom_ctx* handle, const void* buf, unsigned len) \
    {                                                                                  \
        return setField(handle, field, buf, len);                                      \
    }

AT24_FIELD_ACCESSORS(hostname, kHostname)
AT24_FIELD_ACCESSORS(brd_serial, kBrdSerial)
AT24_FIELD_ACCESSORS(sys_serial, kSysSerial)
AT24_FIELD_ACCESSORS(mac_eth0, kMacEth0)
AT24_FIELD_ACCESSORS(mac_eth1, kMacEth1)
AT24_FIELD_ACCESSORS(ip4_eth0, kIp4Eth0)
AT24_FIELD_ACCESSORS(ip4_eth1, kIp4Eth1)
AT24_FIELD_ACCESSORS(mask_eth0, kMaskEth0)
AT24_FIELD_ACCESSORS(mask_eth1, kMaskEth1)
AT24_FIELD_ACCESSORS(gateway_eth0, kGatewayEth0)
AT24_FIELD_ACCESSORS(gateway_eth1, kGatewayEth1)

int at24_eeprom_get_board_state(at24_eeprom_ctx* handle, void* buf, unsigned len)
{
    if (!handle || !buf || !readBoardStateArea(handle))
        return -1;
    const unsigned slot = selectedSlot(handle);
    // With no slot selected there is no state to return. A len of 0 succeeds without writing to
    // buf.
    if (slot == 0)
        return -1;
    if (len != 0)
        *static_cast<unsigned char*>(buf) = handle->cache[AT24_BOARD_STATE_OFFSET + slot];
    return 0;
}

int at24_eeprom_set_board_state(at24_eeprom_ctx* handle, const void* buf, unsigned len)
{
    if (!handle || !buf || len == 0 || !readBoardStateArea(handle))
        return -1;
    const unsigned char state = *static_cast<const unsigned char*>(buf);
    // Slots are tried downward: if slot 3 does not read back the written state, slot 2 is selected
    // and written. Reaching slot 0 fails.
    for (unsigned slot = selectedSlot(handle); slot != 0;) {
        const unsigned offset = AT24_BOARD_STATE_OFFSET + slot;
        if (!writeAndReadBack(handle, offset, state))
            return -1;
        if (handle->cache[offset] == state)
            return 0;
        // A cell that no longer keeps what is written is given up for good.
        if (--slot == 0 || !selectSlot(handle, slot))
            return -1;
    }
    // Reached only when no slot was selected.
    return -1;
}

int at24_eeprom_fast_get_board_serial(void* buf, unsigned len)
{
    return fastGet(at24_eeprom_get_brd_serial, buf, len);
}

int at24_eeprom_fast_get_system_serial(void* buf, unsigned len)
{
    return fastGet(at24_eeprom_get_sys_serial, buf, len);
}

int at24_eeprom_fast_get_revision_id(char* out)
{
    if (!out)
        return -1;
    unsigned char first = 0;
    if (at24_eeprom_fast_get_board_serial(&first, 1) != 0)
        return -1;
    // The first byte of the board serial, with lower case folded to upper; anything other than a
    // letter fails.
    if (first >= 'a' && first <= 'z')
        first = static_cast<unsigned char>(first - 'a' + 'A');
    if (first < 'A' || first > 'Z')
        return -1;
    *out = static_cast<char>(first);
    return 0;
}

int at24_eeprom_fast_get_pcb_version(unsigned* out)
{
    char letter = 0;
    if (!out || at24_eeprom_fast_get_revision_id(&letter) != 0)
        return -1;
    struct Range {
        char last;
        unsigned version;
    };
    // Maps 'A'–'E' to 0, 'F' to 1, 'G' to 2 and 'H'–'Z' to 3.
    static const Range kVersions[] = {{'E', 0}, {'F', 1}, {'G', 2}, {'Z', 3}};
    for (const Range& range : kVersions) {
        if (letter <= range.last) {
            *out = range.version;
            return 0;
        }
    }
    return -1;
}

}  // extern "C"
