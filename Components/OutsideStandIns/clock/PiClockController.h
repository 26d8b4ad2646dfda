#pragma once

#include <cstdint>
#include <optional>

#include "bv/MediaRecords.h"

// A proportional-integral controller that turns the buffer fill reported by
// clock-information samples into a VCXO value. The error is the current
// fill minus the target fill, in microseconds: a buffer fuller than its
// target needs a faster clock, which a higher VCXO value gives. Samples are
// gathered over one correction interval (by their send times); at its end
// the mean error e of the interval is integrated over its length and
//
//   value = centre + e / proportional divider + integral / integral divider
//
// clamped to the VCXO range. While the value is clamped the integral is not
// grown further in that direction, so that it does not wind up.
//
// Plain logic without the framework; not thread-safe (its component calls
// it on one thread at a time).
class PiClockController
{
public:
    static constexpr unsigned int kCentre = 0x8000;
    static constexpr unsigned int kMaximum = 0xFFFF;

    struct Gains
    {
        long long intervalSeconds = 30;
        long long proportionalDivider = 10;
        long long integralDivider = 50000;
    };

    // Values below 1 count as 1, so that no divider is ever zero.
    void setGains(Gains const& gains);
    // Adds a sample; at the end of an interval, the new VCXO value.
    std::optional<unsigned int> addSample(ClockInfo const& sample);
    // Forgets the integral and the interval in progress.
    void reset();

    double integral() const { return m_Integral; }

private:
    Gains m_Gains;
    bool m_Open = false;  // an interval is in progress
    std::uint64_t m_Start = 0;  // its start, in 100 ns units
    double m_ErrorSum = 0;
    long long m_Samples = 0;
    double m_Integral = 0;  // microsecond-seconds
};
