/*
 * Encodes bytes to standard base64 with '=' padding, and decodes whole four-character groups back,
 * checking each character against the 64-symbol alphabet. The encoder packs three input bytes into
 * a 24-bit group and writes four symbols. The decoder maps symbols through valueOf, rebuilds three
 * bytes per group and drops one byte for each padding character.
 */
#include "Base64.h"

namespace {

char const kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: gives the symbol's index 0..63, or -1 for any other character, including
// '='.
int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::size_t base64_encode(void const* data, std::size_t count, char* out)
{
    auto const* bytes = static_cast<std::uint8_t const*>(data);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i += 3) {
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        if (i + 1 < count)
            group |= std::uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < count)
            group |= bytes[i + 2];
        out[n++] = kAlphabet[group >> 18 & 63];
        out[n++] = kAlphabet[group >> 12 & 63];
        // In a short final group, one leftover byte makes both closing symbols '=' and two
        // leftover bytes make only the last one '='.
        out[n++] = i + 1 < count ? kAlphabet[group >> 6 & 63] : '=';
        out[n++] = i + 2 < count ? kAlphabet[group & 63] : '=';
    }
    out[n] = '\0';
    return n;
}

bool base64_decode(char const* text, std::size_t length, std::uint8_t* out,
                   std::size_t* consumed, std::size_t* produced)
{
    std::size_t in = 0;
    std::size_t written = 0;
    bool valid = true;
    // Only full groups are read; 1 to 3 trailing characters stay unconsumed without being reported
    // as an error.
    for (; length - in >= 4; in += 4) {
        char const c[4] = {text[in], text[in + 1], text[in + 2], text[in + 3]};
        int v[4];
        int padding = 0;
        bool group = true;
        for (int k = 0; k < 4; ++k) {
            v[k] = valueOf(c[k]);
            // '=' counts as padding only in positions 2 and 3. At position 0 or 1, valueOf's -1
            // makes the group invalid.
            if (c[k] == '=' && k >= 2) {
                ++padding;
                v[k] = 0;
            } else if (v[k] < 0 || padding) {
                group = false;  // a data character after padding as well
            }
        }
        if (!group) {
            valid = false;
            break;
        }
        std::uint32_t const bits = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 |
                                   std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
        std::uint8_t const decoded[3] = {static_cast<std::uint8_t>(bits >> 16),
                                         static_cast<std::uint8_t>(bits >> 8),
                                         static_cast<std::uint8_t>(bits)};
        // Padding drops bytes from the end of the group: "xx==" yields one byte and "xxx=" yields
        // two.
        for (int k = 0; k < 3 - padding; ++k)
            out[written++] = decoded[k];
    }
    // After an invalid group, consumed and produced still report the groups decoded before it.
    if (consumed)
        *consumed = in;
    if (produced)
        *produced = written;
    return valid;
}
