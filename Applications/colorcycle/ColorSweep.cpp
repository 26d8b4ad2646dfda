/*
 * Moves Y, Cb and Cr one step each on their own periods, bouncing each between 16 and a top taken
 * from kRamps. Each advance() call is one iteration and reports whether the colour changed.
 */
#include "ColorSweep.h"

namespace {

constexpr unsigned char kBottom = 16;

}  // namespace

const ColorSweep::Ramp ColorSweep::kRamps[3] = {
    {199, 235},  // Y
    {113, 240},  // Cb
    {127, 240},  // Cr
};

ColorSweep::ColorSweep() : m_colour{kBottom, kBottom, kBottom}, m_up{true, true, true} {}

void ColorSweep::step(int component)
{
    unsigned char& value = m_colour[component];
    if (m_up[component]) {
        ++value;
        // The ramp turns at the top. For Y, the step from 234 to 235 sets the direction to down.
        if (value >= kRamps[component].top)
            m_up[component] = false;
    } else {
        --value;
        if (value == kBottom)
            m_up[component] = true;
    }
}

bool ColorSweep::advance()
{
    bool stepped = false;
    for (int component = kY; component <= kCr; ++component) {
        // Iteration 0 is divisible by every period, so the first call steps all three.
        if (m_iterations % kRamps[component].period == 0) {
            step(component);
            stepped = true;
        }
    }
    ++m_iterations;
    return stepped;
}
