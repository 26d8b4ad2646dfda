// BoardBench: the interactive board test menu of the bench.

#include "BoardBenchMain.h"

#include <cstdio>

int main()
{
    return BoardBench_Main(stdin, stdout);
}
