#include "RandomToken.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "Md5.h"
#include "RtspDefs.h"

namespace {

bool fill_random(std::uint8_t* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t const got = getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool random_token(char* out, std::size_t length)
{
    // Bytes at or above the largest multiple of 66 are drawn again, so that
    // every character is equally likely.
    constexpr unsigned int kLimit = 256 / kRtspTokenAlphabetSize * kRtspTokenAlphabetSize;
    std::size_t written = 0;
    std::uint8_t pool[64];
    while (written < length) {
        if (!fill_random(pool, sizeof pool)) {
            out[0] = '\0';
            return false;
        }
        for (std::uint8_t byte : pool) {
            if (byte >= kLimit)
                continue;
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
    return md5_hex(seed, 64, out, kRtspNonceLength + 1);
}
