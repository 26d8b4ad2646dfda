/*
 * Turns the console's command line into a GraphWebAppOptions and runs the HTTP server with it.
 * runGraphWebApp parses first and stops with 1 for help or -1 for wrong arguments. Otherwise it
 * prints the settings, resolves the web root, fills the library configuration, initialises
 * bvhttplib and starts the web server, whose status becomes the exit status. Options must come
 * before the two positional arguments, because the parser finds those by counting option pairs.
 */
#include "GraphWebAppOptions.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bv/ITraceChannel.h"

namespace {

void printUsage()
{
    std::printf("usage: GraphWebApp [-p port] [-m mode] [-l address] <brevawebroot> <file.xml>\n"
                "\t -p port Set the server port. Default: 4080\n"
                "\t -m mode Set the server mode : 'full' or 'api'. Default: full\n"
                "\t -l address Listen on this address, or 'all'. Default: 127.0.0.1\n"
                "\t brevawebroot         Path to brevaweb directory\n"
                "\t file.xml                The Brevanta project file\n\n");
}

bool is(char const* argument, char const* shortName, char const* longName)
{
    return std::strcmp(argument, shortName) == 0 || std::strcmp(argument, longName) == 0;
}

// A decimal port from the value's leading digits; 0 when there is none or
// it is outside 1..65535.
int portOf(char const* value)
{
    long const port = std::strtol(value, nullptr, 10);
    // For example "81x" gives 81, while "x", "0" and "65536" all give 0, which the caller reports
    // as a wrong argument.
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
}

}  // namespace

ParseOutcome parseGraphWebAppArguments(int argc, char const* const* argv,
                                       GraphWebAppOptions& options)
{
    // Fewer than two arguments after the program name: also "-h" alone.
    if (argc < 3) {
        printUsage();
        return ParseOutcome::Wrong;
    }
    int optionCount = 0;
    for (int i = 1; i < argc; ++i) {
        char const* argument = argv[i];
        if (is(argument, "-h", "--help")) {
            printUsage();
            return ParseOutcome::Help;
        }
        bool const isPort = is(argument, "-p", "--port");
        bool const isMode = is(argument, "-m", "--mode");
        bool const isListen = is(argument, "-l", "--listen");
        if (!isPort && !isMode && !isListen)
            continue;
        // A flag with nothing after it, as in "www -p", is wrong. Unknown words are skipped here
        // and matter only as positional arguments.
        bool wrong = i + 1 >= argc;
        if (!wrong) {
            char const* value = argv[++i];
            // Each counted option takes two argv slots, which the positional lookup below relies
            // on.
            ++optionCount;
            if (isPort) {
                options.port = portOf(value);
                wrong = options.port == 0;
            } else if (isMode) {
                options.modeWord = value;
                wrong = options.modeWord != "full" && options.modeWord != "api";
                // Any word other than "api" selects full mode, so a rejected word still sets mode
                // to full before Wrong is returned.
                options.mode = options.modeWord == "api" ? BVHTTP_SERVER_MODE_API
                                                         : BVHTTP_SERVER_MODE_FULL;
            } else {
                // The word "all" is stored as an empty string, which runGraphWebApp passes to
                // startWebServer as a null address.
                options.listenAddress = std::strcmp(value, "all") == 0 ? "" : value;
            }
        }
        if (wrong) {
            std::printf("Error : wrong argument\n");
            printUsage();
            return ParseOutcome::Wrong;
        }
    }
    // The positional arguments are expected right after the options. With "-p 8080 www p.xml",
    // optionCount is 1, first is 3, and argv[3] and argv[4] are www and p.xml. If both are not
    // present the defaults stay, as for "-p 8080" alone.
    int const first = 1 + 2 * optionCount;
    if (first + 1 < argc) {
        options.webRoot = argv[first];
        options.projectFile = argv[first + 1];
    }
    return ParseOutcome::Run;
}

std::string effectiveWebRoot(std::string const& typed)
{
    // Only a leading dot adds the prefix, and the path is not normalised: "./www" becomes
    // "<cwd>/./www". Absolute and empty paths pass through, as does any path when getcwd fails.
    if (typed.empty() || typed[0] != '.')
        return typed;
    char current[PATH_MAX];
    if (!getcwd(current, sizeof current))
        return typed;
    return std::string(current) + "/" + typed;
}

int runGraphWebApp(int argc, char const* const* argv)
{
    GraphWebAppOptions options;
    switch (parseGraphWebAppArguments(argc, argv, options)) {
    case ParseOutcome::Help:
        return 1;
    case ParseOutcome::Wrong:
        return -1;
    case ParseOutcome::Run:
        break;
    }
    std::printf("Start Brevanta Http Application on port %d with %s [root=%s] [mode=%s]\n",
                options.port, options.projectFile.c_str(), options.webRoot.c_str(),
                options.modeWord.c_str());
    // Flushed so the start line is written before the server takes over, even when stdout is a
    // file.
    std::fflush(stdout);
    std::string const root = effectiveWebRoot(options.webRoot);
    __mainAppConfiguration configuration;
    configuration.port = options.port;
    configuration.mode = options.mode;
    configuration.webRoot = CMetaString(root.c_str());
    configuration.projectFile = CMetaString(options.projectFile.c_str());
    IAssemblyContainer* container = nullptr;
    int status = 0;
    // On a failed init nothing is served, and the fatal trace is written only if the library
    // provides a trace channel.
    if (bvhttplib_init(TestEventCallback, &configuration, &container) != 0) {
        if (ITraceChannel* channel = bvhttplib_getTraceChannel())
            channel->Trace(0, BV_TRACE_FATAL, 1, __LINE__, __FILE__, __func__,
                           "GraphWebApp: Unable to init bvhttplib");
        status = -1;
    } else {
        status = startWebServer(options.port, root.c_str(), container, options.mode, nullptr,
                                options.listenAddress.empty() ? nullptr
                                                              : options.listenAddress.c_str());
        if (status != 0) {
            if (ITraceChannel* channel = bvhttplib_getTraceChannel())
                channel->Trace(0, BV_TRACE_FATAL, 1, __LINE__, __FILE__, __func__,
                               "GraphWebApp: Unable to start web server");
        }
    }
    // Runs after both a failed init and a finished server; the container may still be null when
    // init failed.
    bvhttplib_uninit(container);
    return status;
}
