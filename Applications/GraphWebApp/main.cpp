// GraphWebApp: the HTTP pipeline console.

#include <csignal>

#include "BvHttpLib.h"
#include "GraphWebAppOptions.h"

int main(int argc, char** argv)
{
    int const status = runGraphWebApp(argc, argv);
    // A signal ends the loop for an orderly shutdown; the process then ends
    // by that signal as its sender expects.
    if (int const caught = bvhttplib_caughtSignal()) {
        std::signal(caught, SIG_DFL);
        std::raise(caught);
    }
    return status;
}
