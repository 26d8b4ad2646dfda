/*
 * Runs the host only when Init returns zero, otherwise exits with Init's code.
 */
#include "DecoderHost.h"

int main(int argc, char** argv)
{
    CDecoderHost host(argc, argv);
    int const started = host.Init();
    if (started != 0)
        return started;
    return host.Run();
}
