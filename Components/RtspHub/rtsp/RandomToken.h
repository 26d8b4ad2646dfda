#pragma once

#include <cstddef>

// Draws length characters uniformly from the token alphabet with the
// kernel's cryptographic random source and NUL-terminates them (out holds
// length + 1 bytes). False, with out empty, when no random bytes could be
// had.
bool random_token(char* out, std::size_t length);

// A Digest nonce: MD5 in hexadecimal of 64 random alphabet characters
// (out holds 33 bytes).
bool make_nonce(char* out);
