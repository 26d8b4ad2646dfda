#pragma once

// The token bucket that paces the senders, free of sockets and threads.
// Tokens are bytes; time is microseconds of the monotonic clock. The
// arithmetic stays in 64 bits and carries the fraction of a byte from one
// refill to the next, so that any rate refills (also below 8 Mbit/s, less
// than a byte per microsecond), rates between multiples of 8 Mbit/s keep
// their fraction, and a long idle period only fills the bucket.

#include <cstdint>

namespace udplink {

class TokenBucket
{
public:
    static constexpr std::uint64_t kBitUsPerByte = 8000000;  // bit/s x us per byte

    // Bucket size in bytes for a rate (bit/s) and a period (ms): what the
    // rate brings in one period.
    static std::uint64_t sizeFor(std::uint64_t rateBitsPerSecond, std::uint64_t periodMs)
    {
        return rateBitsPerSecond / 8 * periodMs / 1000;
    }

    // Starts full, as of nowUs.
    void reset(std::uint64_t rateBitsPerSecond, std::uint64_t capacity, std::uint64_t nowUs)
    {
        m_Rate = rateBitsPerSecond;
        m_Capacity = capacity;
        m_Tokens = capacity;
        m_Fraction = 0;
        m_Last = nowUs;
    }

    // Adds what the rate brought since the last refill, up to the capacity.
    // A clock that reads earlier than the last refill adds nothing.
    void refill(std::uint64_t nowUs)
    {
        if (nowUs <= m_Last) {
            return;
        }
        std::uint64_t const elapsed = nowUs - m_Last;
        m_Last = nowUs;
        if (m_Rate == 0 || m_Tokens >= m_Capacity) {
            m_Fraction = 0;
            return;
        }
        // Beyond the time that fills an empty bucket the product could
        // overflow, and the bucket is full anyway.
        std::uint64_t const fillTime = m_Capacity * kBitUsPerByte / m_Rate + 1;
        if (elapsed >= fillTime) {
            m_Tokens = m_Capacity;
            m_Fraction = 0;
            return;
        }
        std::uint64_t const credit = m_Fraction + m_Rate * elapsed;
        m_Tokens += credit / kBitUsPerByte;
        m_Fraction = credit % kBitUsPerByte;
        if (m_Tokens >= m_Capacity) {
            m_Tokens = m_Capacity;
            m_Fraction = 0;
        }
    }

    // Takes bytes when that many tokens are there.
    bool take(std::uint64_t bytes)
    {
        if (bytes > m_Tokens)
            return false;
        m_Tokens -= bytes;
        return true;
    }

    std::uint64_t tokens() const { return m_Tokens; }
    std::uint64_t capacity() const { return m_Capacity; }

private:
    std::uint64_t m_Rate = 0;
    std::uint64_t m_Capacity = 0;
    std::uint64_t m_Tokens = 0;
    std::uint64_t m_Fraction = 0;  // bit/s x us short of the next byte
    std::uint64_t m_Last = 0;
};

} // namespace udplink
