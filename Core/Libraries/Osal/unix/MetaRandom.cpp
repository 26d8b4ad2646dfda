/*
 * Fills buffers from the kernel's getrandom and, for the two word functions, falls back to a hash
 * of the clock and a counter when getrandom fails.
 */
#include "MetaRandom.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <ctime>

bool metaRandomBytes(void* out, std::size_t count)
{
    auto* const bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped;
    // EINTR retries, and any other error returns false with part of out already filled.
    while (done < count) {
        // Blocks only until the kernel's pool is first initialised at boot.
        ssize_t const got = ::getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

namespace {

std::uint32_t fallbackWord()
{
    // The counter makes two calls within one clock tick still differ.
    static std::atomic<std::uint32_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_sec) * 1000000007ULL ^
                          static_cast<std::uint64_t>(now.tv_nsec) ^
                          (static_cast<std::uint64_t>(counter.fetch_add(1)) << 40);
    // splitmix64's finaliser spreads the clock's few changing bits.
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::uint32_t>(mixed ^ (mixed >> 31));
}

}  // namespace

std::uint32_t metaRandom32()
{
    std::uint32_t word = 0;
    return metaRandomBytes(&word, sizeof word) ? word : fallbackWord();
}

std::uint16_t metaRandom16()
{
    std::uint16_t word = 0;
    // Keeps the low 16 bits of the fallback word.
    return metaRandomBytes(&word, sizeof word) ? word : static_cast<std::uint16_t>(fallbackWord());
}
