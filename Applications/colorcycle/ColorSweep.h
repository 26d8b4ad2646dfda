#pragma once

// The colour sweep of colorcycle: Y, Cb and Cr each run up and down through
// the video range (Y 16 to 235, Cb and Cr 16 to 240) one step at a time, Y
// every 199 iterations, Cb every 113 and Cr every 127, so that the three
// drift apart and the sweep passes through many colours. A full Y cycle
// takes 2 x 219 x 199 iterations. Plain logic; the caller sends the colour
// to the outputs.

#include <cstdint>

class ColorSweep
{
public:
    enum Component { kY = 0, kCb = 1, kCr = 2 };

    // All three start at 16 going up; the first iteration steps all three.
    ColorSweep();

    // One iteration: steps each component whose period divides the
    // iteration count, then counts the iteration. True when any component
    // stepped, that is when the colour changed and is to be sent.
    bool advance();

    // {Y, Cb, Cr}.
    const unsigned char* colour() const { return m_colour; }
    uint64_t iterations() const { return m_iterations; }

private:
    struct Ramp {
        unsigned int period;
        unsigned char top;
    };
    static const Ramp kRamps[3];

    void step(int component);

    uint64_t m_iterations = 0;
    unsigned char m_colour[3];
    bool m_up[3];
};
