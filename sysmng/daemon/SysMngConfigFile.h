#pragma once

// The container of the service's settings files: the magic "CONF", the
// layout version, the records back to back and a CRC-32/MPEG-2 of every byte
// before it. A writer collects the file in memory and replaces the old file
// in one step when it is closed, so a power cut leaves the old or the new
// file, never a part of one. Results are 0 for success and 1 for failure.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

constexpr uint32_t kSysMngConfigMagic = 0x464E4F43u;  // "CONF" on disk
constexpr uint32_t kSysMngCrcStart = 0xFFFFFFFFu;

enum SysMngConfigMode { SYSMNG_CONFIG_READ = 0, SYSMNG_CONFIG_WRITE = 1 };

// Continues a CRC-32/MPEG-2 (MSB first, no reflection, no final inversion)
// over the bytes; start with kSysMngCrcStart.
void CRC32(uint32_t* crc, void const* bytes, std::size_t length);

struct SysMngConfig;

// Reading checks the magic and answers the file's version; writing starts a
// file of the given version that gets `permissions` when it is created
// (an existing file keeps its own bits within them). Null on failure.
SysMngConfig* SysMngConfigOpen(const char* path, int mode, uint32_t* version,
                               mode_t permissions = 0644);
// Reads up to *length bytes; *length becomes the count read, which the CRC
// takes in. 1 when nothing could be read.
int SysMngConfigRead(SysMngConfig* handle, void* buffer, std::size_t* length);
// The bytes of the file not read yet: lets a reader refuse a record count
// the file cannot hold before it allocates anything.
std::size_t SysMngConfigRemaining(SysMngConfig const* handle);
int SysMngConfigWrite(SysMngConfig* handle, void const* buffer, std::size_t* length);
void SysMngConfigGetCRC(SysMngConfig const* handle, uint32_t* crc);
void SysMngConfigResetCRC(SysMngConfig* handle);
// Frees the handle. For a writer this is when the file is replaced: 1 when
// a write or the replacement failed, the old file then being untouched.
int SysMngConfigClose(SysMngConfig* handle);
// Frees a writer without touching the file.
void SysMngConfigDiscard(SysMngConfig* handle);
// 0 also when the file was not there.
int SysMngConfigDelete(const char* path);
