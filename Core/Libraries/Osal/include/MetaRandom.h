#pragma once

#include <cstddef>
#include <cstdint>

// Draws from the kernel's cryptographic random source (getrandom). For
// whatever must differ from one run of the program to the next and from one
// appliance to another: RTP identities, session identifiers, nonces. Safe
// from any thread; nothing to seed.

// Fills count bytes, retrying short and interrupted reads; false when the
// kernel gives none (out then holds no usable bytes).
bool metaRandomBytes(void* out, std::size_t count);

// A uniform word. Should the kernel's source fail, the clock and a counter
// make the word, so two runs still differ.
std::uint32_t metaRandom32();
std::uint16_t metaRandom16();
