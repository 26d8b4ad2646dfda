#pragma once

// MD5 (RFC 1321) of a byte range, as text.

#include <cstddef>

// MD5 of the bytes as 32 lower-case hexadecimal digits and a NUL. Nothing is
// written unless out holds more than 32 bytes; returns whether it was.
bool md5_hex(void const* data, std::size_t length, char* out, std::size_t outSize);
