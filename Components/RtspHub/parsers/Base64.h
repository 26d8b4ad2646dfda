#pragma once

#include <cstddef>
#include <cstdint>

// Base64 with the standard alphabet and '=' padding.

// Writes 4 x ceil(count / 3) characters and a NUL; returns the characters.
std::size_t base64_encode(void const* data, std::size_t count, char* out);
inline constexpr std::size_t base64_encoded_size(std::size_t count)
{
    return (count + 2) / 3 * 4 + 1;
}

// Decodes whole groups of four characters; out may be text itself (each
// group is read before its bytes are written). consumed receives the
// characters of the groups decoded, produced the bytes written (one less per
// '='). Decoding stops in front of a group that holds a character outside
// the alphabet or misplaced padding; returns false then, else true.
bool base64_decode(char const* text, std::size_t length, std::uint8_t* out,
                   std::size_t* consumed, std::size_t* produced);
