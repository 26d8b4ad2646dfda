/*
 * Implements the PI loop: addSample() accumulates fill errors until an interval of send time has
 * passed, then turns their mean into a VCXO value, and the integral carries over from one interval
 * to the next.
 */
#include "PiClockController.h"

#include <algorithm>
#include <cmath>

namespace {

// Send times count 100 ns ticks.
constexpr double kTicksPerSecond = 1e7;

long long atLeastOne(long long value)
{
    return std::max(1LL, value);
}

} // namespace

void PiClockController::setGains(Gains const& gains)
{
    m_Gains.intervalSeconds = atLeastOne(gains.intervalSeconds);
    m_Gains.proportionalDivider = atLeastOne(gains.proportionalDivider);
    m_Gains.integralDivider = atLeastOne(gains.integralDivider);
}

void PiClockController::reset()
{
    m_Open = false;
    m_ErrorSum = 0;
    m_Samples = 0;
    m_Integral = 0;
}

std::optional<unsigned int> PiClockController::addSample(ClockInfo const& sample)
{
    double const error = static_cast<double>(sample.currentFill) - static_cast<double>(sample.targetFill);
    // A clock that went back (the sender restarted) opens a new interval.
    if (!m_Open || sample.sendTime < m_Start) {
        m_Open = true;
        m_Start = sample.sendTime;
        m_ErrorSum = 0;
        m_Samples = 0;
    }
    m_ErrorSum += error;
    ++m_Samples;
    double const elapsed = static_cast<double>(sample.sendTime - m_Start) / kTicksPerSecond;
    if (elapsed < static_cast<double>(m_Gains.intervalSeconds))
        return std::nullopt;

    double const mean = m_ErrorSum / static_cast<double>(m_Samples);
    // The sample that closes an interval marks the start of the next one, but its error counts
    // only in the interval it closed.
    m_Start = sample.sendTime;
    m_ErrorSum = 0;
    m_Samples = 0;

    // With the default gains, a mean of 200 µs over 30 s gives 32768 + 20 + 6000 / 50000, rounded
    // to 32788.
    double const proportional = mean / static_cast<double>(m_Gains.proportionalDivider);
    double const grown = m_Integral + mean * elapsed;
    auto output = [&](double integral) {
        return static_cast<double>(kCentre) + proportional +
               integral / static_cast<double>(m_Gains.integralDivider);
    };
    double value = output(grown);
    // Past a limit the grown integral is discarded and the output recomputed with the old one.
    bool const windsUp = (value > kMaximum && grown > m_Integral) || (value < 0 && grown < m_Integral);
    if (!windsUp)
        m_Integral = grown;
    else
        value = output(m_Integral);
    return static_cast<unsigned int>(std::lround(std::clamp(value, 0.0, double(kMaximum))));
}
