#pragma once

// Raw register access to the devices on the board's I2C buses through the
// Linux i2c-dev interface ("/dev/i2c-0", "/dev/i2c-1").
//
// Device addresses are used as their low 16 bits and registers as their low
// 8 bits. Failures return -1 with errno from the failing system call, or
// EFAULT for a missing handle or buffer.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lli2c_ctx lli2c_ctx;

// Bit 0 of the `flags` argument: transfer byte by byte, one register at a
// time (at most 255 bytes; the register number wraps after 255).
enum { LLI2C_FLAG_BYTEWISE = 0x1 };

// Opens the bus device read-write and learns the adapter's functionality;
// null with errno as the failing call left it.
lli2c_ctx* lli2c_open(const char* path);
// Closes the descriptor and frees the handle; null is ignored (0).
int lli2c_close(lli2c_ctx* handle);

// Reads `len` bytes from register `reg` of the device at `addr`: one combined
// transfer (register write, repeated start, read) unless bytewise. Returns
// `len` or -1.
int lli2c_read(lli2c_ctx* handle, unsigned addr, unsigned reg, unsigned len, void* buf,
               int flags);
// Writes `len` bytes to register `reg`; returns `len` or -1.
int lli2c_write(lli2c_ctx* handle, unsigned addr, unsigned reg, unsigned len,
                const void* buf, int flags);
// Writes the single byte `value` to register `reg`; returns 1 or -1.
int lli2c_write1(lli2c_ctx* handle, unsigned addr, unsigned reg, unsigned value, int flags);

#ifdef __cplusplus
}  // extern "C"
#endif
