// The console's command line.

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "GraphWebAppOptions.h"

// Each row gives the arguments after the program name, the expected outcome, and the fields
// parsing must leave for Run rows. "-h" alone is Wrong because fewer than two arguments are given,
// while "-h www" is Help.
TEST(GraphWebAppOptions, ArgumentsAndTheirOutcome)
{
    struct Case
    {
        std::vector<char const*> arguments;  // after the program name
        ParseOutcome outcome;
        int port;
        BVHTTP_SERVER_MODE mode;
        char const* webRoot;
        char const* project;
        char const* listen;
    };
    auto const full = BVHTTP_SERVER_MODE_FULL;
    Case const cases[] = {
        {{"-p", "8080"}, ParseOutcome::Run, 8080, full, "brevanta", "bv_test.xml", "127.0.0.1"},
        {{"www", "p.xml"}, ParseOutcome::Run, 4080, full, "www", "p.xml", "127.0.0.1"},
        {{"--port", "81x", "-m", "api", "www", "p.xml"}, ParseOutcome::Run, 81,
         BVHTTP_SERVER_MODE_API, "www", "p.xml", "127.0.0.1"},
        {{"-l", "all", "www", "p.xml"}, ParseOutcome::Run, 4080, full, "www", "p.xml", ""},
        {{"--listen", "::1", "www", "p.xml"}, ParseOutcome::Run, 4080, full, "www", "p.xml",
         "::1"},
        {{"-h"}, ParseOutcome::Wrong, 4080, full, "brevanta", "bv_test.xml", "127.0.0.1"},
        {{"-p", "0"}, ParseOutcome::Wrong, 0, full, "brevanta", "bv_test.xml", "127.0.0.1"},
        {{"-p", "x"}, ParseOutcome::Wrong, 0, full, "brevanta", "bv_test.xml", "127.0.0.1"},
        {{"-p", "65536"}, ParseOutcome::Wrong, 0, full, "brevanta", "bv_test.xml", "127.0.0.1"},
        {{"-h", "www"}, ParseOutcome::Help, 4080, full, "brevanta", "bv_test.xml", "127.0.0.1"},
        {{"-m", "web"}, ParseOutcome::Wrong, 4080, full, "brevanta", "bv_test.xml", "127.0.0.1"},
        {{"www", "-p"}, ParseOutcome::Wrong, 4080, full, "brevanta", "bv_test.xml", "127.0.0.1"},
        {{}, ParseOutcome::Wrong, 4080, full, "brevanta", "bv_test.xml", "127.0.0.1"},
    };
    for (Case const& c : cases) {
        // argv[0] is added here because the parser starts reading at index 1.
        std::vector<char const*> argv{"GraphWebApp"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string joined;
        for (char const* a : c.arguments)
            joined += std::string(a) + " ";
        // Labels any failing expectation with the row's arguments.
        SCOPED_TRACE(joined);
        GraphWebAppOptions options;
        EXPECT_EQ(parseGraphWebAppArguments(static_cast<int>(argv.size()), argv.data(), options),
                  c.outcome);
        // Fields are not compared after Help or Wrong, since parsing may already have written
        // values such as port 0.
        if (c.outcome != ParseOutcome::Run)
            continue;
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.mode, c.mode);
        EXPECT_EQ(options.webRoot, c.webRoot);
        EXPECT_EQ(options.projectFile, c.project);
        EXPECT_EQ(options.listenAddress, c.listen);
    }
}

// Status 1 means help and -1 means wrong arguments. "-h" alone counts as wrong, and every row here
// returns before any library call.
TEST(GraphWebAppOptions, ExitStatusOfHelpAndWrongArguments)
{
    struct Case
    {
        std::vector<char const*> argv;
        int status;
    };
    Case const cases[] = {
        {{"GraphWebApp"}, -1},
        {{"GraphWebApp", "-h"}, -1},
        {{"GraphWebApp", "-h", "x"}, 1},
        {{"GraphWebApp", "-m", "web"}, -1},
    };
    for (Case const& c : cases)
        EXPECT_EQ(runGraphWebApp(static_cast<int>(c.argv.size()), c.argv.data()), c.status)
            << c.argv.size();
}

TEST(GraphWebAppOptions, WebRootBeginningWithADotIsBelowTheCurrentDirectory)
{
    char current[4096];
    ASSERT_TRUE(getcwd(current, sizeof current));
    // The relative part is kept as typed, so the expected path contains "/./".
    EXPECT_EQ(effectiveWebRoot("./www"), std::string(current) + "/./www");
    // A path without a leading dot comes back unchanged.
    EXPECT_EQ(effectiveWebRoot("/srv/www"), "/srv/www");
}
