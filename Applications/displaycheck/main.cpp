// displaycheck: every video output set to an HD and an SD format with a
// fixed colour, for checking the outputs on the bench.

#include "DisplayCheck.h"

#include <cstdio>

int main(int argc, char** argv)
{
    return DisplayCheck_Main(argc - 1, argv + 1, stdout);
}
