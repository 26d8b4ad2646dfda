/*
 * Makes random text over the token alphabet by rejection sampling, and derives Digest nonces from
 * it.
 */
#include "RandomToken.h"

#include <cstdint>

#include "Md5.h"
#include "MetaRandom.h"
#include "RtspDefs.h"

bool random_token(char* out, std::size_t length)
{
    // Bytes at or above the largest multiple of 66 are drawn again, so that
    // every character is equally likely.
    constexpr unsigned int kLimit = 256 / kRtspTokenAlphabetSize * kRtspTokenAlphabetSize;
    std::size_t written = 0;
    std::uint8_t pool[64];
    while (written < length) {
        // If the draw fails, out is left empty.
        if (!metaRandomBytes(pool, sizeof pool)) {
            out[0] = '\0';
            return false;
        }
        for (std::uint8_t byte : pool) {
            if (byte >= kLimit)
                continue;
            // With a limit of 198, bytes 198 to 255 are dropped, and each remaining residue comes
            // from exactly 3 byte values.
            out[written++] = kRtspTokenAlphabet[byte % kRtspTokenAlphabetSize];
            if (written == length)
                break;
        }
    }
    out[length] = '\0';
    return true;
}

bool make_nonce(char* out)
{
    char seed[65];
    if (!random_token(seed, 64)) {
        out[0] = '\0';
        return false;
    }
    // Hashing the 64 random characters gives the 32 hex digits of the nonce.
    return md5_hex(seed, 64, out, kRtspNonceLength + 1);
}
