#pragma once

// The board EEPROM: 1,024 bytes behind the at24 driver's sysfs file, holding
// the board's network settings, its identity and a small board-state area.
//
// Two layers of free functions with plain names:
//   eeprom_*       byte access to the sysfs file;
//   at24_eeprom_*  the records, each protected by zlib's CRC-32 over the rest
//                  of the record, read once per handle and served from a cache.
// Every function returns 0 for success and -1 for failure unless its comment
// says otherwise. Nothing is locked: a handle belongs to one thread, and
// processes that use the EEPROM at the same time are not coordinated.
//
// This header is also the one definition of the EEPROM's layout for the whole
// system (the records below).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    AT24_EEPROM_BUS = 1,
    AT24_EEPROM_ADDRESS = 0x54,
    AT24_EEPROM_SIZE = 1024,

    AT24_NET_RECORD_OFFSET = 0,
    AT24_NET_RECORD_SIZE = 64,
    AT24_ID_RECORD_OFFSET = 64,
    AT24_ID_RECORD_SIZE = 112,
    AT24_UNUSED_OFFSET = 176,
    AT24_UNUSED_SIZE = 832,
    AT24_BOARD_STATE_OFFSET = 1008,
    AT24_BOARD_STATE_SIZE = 16,

    // Bytes at the head of each record that hold its CRC.
    AT24_RECORD_CRC_SIZE = 4,
};

// The sysfs file, formatted with the bus and the device address.
#define AT24_EEPROM_PATH_FORMAT "/sys/bus/i2c/drivers/at24/%u-%04x/eeprom"

// Network record at byte 0. `crc` is the CRC-32 (initial value 0) of the 60
// bytes after it, stored little-endian. Addresses are kept as the caller
// passes them.
struct at24_net_record {
    uint8_t crc[4];
    uint8_t mac_eth0[6];
    uint8_t mac_eth1[6];
    uint8_t ip4_eth0[4];
    uint8_t mask_eth0[4];
    uint8_t ip4_eth1[4];
    uint8_t mask_eth1[4];
    uint8_t gateway_eth0[4];
    uint8_t gateway_eth1[4];
    uint8_t unused[24];
};

// Identity record at byte 64. The texts are not necessarily terminated; the
// first character of the board serial number is the board revision letter.
// `reserved` is carried along unchanged by every write of the record.
struct at24_id_record {
    uint8_t crc[4];
    char hostname[28];
    char brd_serial[32];
    char sys_serial[32];
    uint8_t reserved[16];
};

// Board-state area at byte 1008: the low four bits of slot_select name the
// slot k (1 to 15) whose byte, at 1008 + k, is the current board state; 0
// means that no state can be kept. An erased EEPROM selects slot 15.
struct at24_board_state_area {
    uint8_t slot_select;
    uint8_t slots[15];
};

#ifdef __cplusplus
static_assert(sizeof(at24_net_record) == AT24_NET_RECORD_SIZE, "network record size");
static_assert(sizeof(at24_id_record) == AT24_ID_RECORD_SIZE, "identity record size");
static_assert(sizeof(at24_board_state_area) == AT24_BOARD_STATE_SIZE,
              "board-state area size");
static_assert(offsetof(at24_id_record, reserved) == 96, "identity reserved bytes");
#endif

// ---- The sysfs file ---------------------------------------------------------

typedef struct eeprom_ctx eeprom_ctx;

// Opens the EEPROM's sysfs file read-write; null when it cannot be opened.
eeprom_ctx* eeprom_open(void);
// Closes the file and frees the handle; a null handle is ignored (0).
int eeprom_close(eeprom_ctx* handle);
// Reads or writes `len` bytes at `offset`; 0 only when all of them moved.
// -1 for a null handle or buffer, a closed file, a length of 0 or an offset
// of 2^31 or more.
int eeprom_read(eeprom_ctx* handle, unsigned offset, void* buf, unsigned len);
int eeprom_write(eeprom_ctx* handle, unsigned offset, const void* buf, unsigned len);

// ---- Records ----------------------------------------------------------------

typedef struct at24_eeprom_ctx at24_eeprom_ctx;

// A handle with nothing read yet; null when no memory is free or the EEPROM
// cannot be opened.
at24_eeprom_ctx* at24_eeprom_open(void);
// Closes the EEPROM file and frees the handle; null is ignored (0).
int at24_eeprom_close(at24_eeprom_ctx* handle);
// Erases the whole EEPROM (0xFF); the handle then answers like a fresh one
// (the erased records fail their getters).
int at24_eeprom_reset(at24_eeprom_ctx* handle);

// Getters copy min(len, field size) bytes of the field and fail (buffer
// untouched) while the record's CRC is wrong. Setters copy min(len, field
// size) bytes into the field, keep the rest of the field and write the whole
// record; a record whose CRC was wrong is rebuilt from zeros first. A failed
// write leaves the handle as it was.
int at24_eeprom_get_hostname(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_brd_serial(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_sys_serial(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_set_hostname(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_brd_serial(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_sys_serial(at24_eeprom_ctx* handle, const void* buf, unsigned len);

int at24_eeprom_get_mac_eth0(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_mac_eth1(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_ip4_eth0(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_ip4_eth1(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_mask_eth0(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_mask_eth1(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_gateway_eth0(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_get_gateway_eth1(at24_eeprom_ctx* handle, void* buf, unsigned len);
int at24_eeprom_set_mac_eth0(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_mac_eth1(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_ip4_eth0(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_ip4_eth1(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_mask_eth0(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_mask_eth1(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_gateway_eth0(at24_eeprom_ctx* handle, const void* buf, unsigned len);
int at24_eeprom_set_gateway_eth1(at24_eeprom_ctx* handle, const void* buf, unsigned len);

// The current board state: one byte (none when len is 0). Fails when the
// area cannot be read or its slot number is 0.
int at24_eeprom_get_board_state(at24_eeprom_ctx* handle, void* buf, unsigned len);
// Stores buf[0] in the current slot; a slot that does not keep what is written
// is given up for the one below it. Fails when len is 0, on a failed transfer
// or when no slot is left.
int at24_eeprom_set_board_state(at24_eeprom_ctx* handle, const void* buf, unsigned len);

// One-shot forms that open and close a handle of their own.
// The board revision letter ("A" to "Z"; a lower-case letter is given as its
// capital); -1 for any other byte or any failure.
int at24_eeprom_fast_get_revision_id(char* out);
// The PCB version from the revision letter: "A" to "E" 0, "F" 1, "G" 2, any
// later letter 3.
int at24_eeprom_fast_get_pcb_version(unsigned* out);
int at24_eeprom_fast_get_board_serial(void* buf, unsigned len);
int at24_eeprom_fast_get_system_serial(void* buf, unsigned len);

#ifdef __cplusplus
}  // extern "C"
#endif
