// colorcycle: sweeps the SDI frame generators' colour through the video
// range until SIGINT or SIGTERM.

#include "ColorCycle.h"

#include <cstdio>

int main(int argc, char** argv)
{
    return ColorCycle_Program(argc, argv, stdout);
}
