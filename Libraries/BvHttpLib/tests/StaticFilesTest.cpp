// The static web root of full mode, and its absence in api mode.

#include <unistd.h>

#include "ConsoleFixture.h"
#include "StaticFiles.h"

// The type comes from the text after the last dot of the final path segment, compared without
// regard to case. "/x.tar.css" gives text/css. "/dir.d/file" and "/a." fall back to
// application/misc, because the dot is in a directory or the extension is empty. Expected strings
// are compared byte for byte.
TEST(ContentType, FollowsTheLastExtensionWithoutRegardToCase)
{
    struct Case
    {
        char const* path;
        char const* type;
    };
    Case const cases[] = {
        {"/a.txt", "text/plain"},      {"/a.C", "text/plain"},
        {"/index.HTML", "text/html"},  {"/a.htm", "text/htm"},
        {"/x.tar.css", "text/css"},    {"/a.JPEG", "image/jpeg"},
        {"/a.ps", "application/postsript"}, {"/p.xml", "text/xml"},
        {"/dir.d/file", "application/misc"}, {"/noextension", "application/misc"},
        {"/a.bin", "application/misc"}, {"/a.", "application/misc"},
    };
    for (Case const& c : cases)
        EXPECT_STREQ(bvhttp::content_type_of(c.path), c.type) << c.path;
}

// The fixture builds a web root under www plus a secret.txt outside it, and two symlinks inside
// www that lead out of the root.
class StaticFilesTest : public ConsoleTest
{
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        std::filesystem::create_directories(m_Scratch.path("www/sub"));
        std::ofstream(m_Scratch.path("www/index.html")) << "<p>hello</p>";
        // The name holds <, >, & and a space, so the listing must both escape it for HTML and
        // percent-encode it in the link.
        std::ofstream(m_Scratch.path("www/sub/<b>&x y.txt")) << "odd";
        std::ofstream(m_Scratch.path("secret.txt")) << "secret";
        ASSERT_EQ(symlink(m_Scratch.path("secret.txt").c_str(),
                          m_Scratch.path("www/leak.txt").c_str()),
                  0);
        // "up" links to the scratch folder itself, so /up/secret.txt would reach outside the root
        // through a directory link.
        ASSERT_EQ(symlink(m_Scratch.path().c_str(), m_Scratch.path("www/up").c_str()), 0);
    }
};

TEST_F(StaticFilesTest, ServesFilesAndListingsInsideTheRootOnly)
{
    startConsole();
    HttpReply reply = get("/index.html");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<p>hello</p>");
    EXPECT_NE(reply.headers.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(reply.headers.find("Access-Control-Allow-Origin: *"), std::string::npos);

    // A directory asked for without its trailing slash gets a 307 redirect to the slash form.
    reply = get("/sub");
    EXPECT_EQ(reply.status, 307);
    EXPECT_NE(reply.headers.find("Location: /sub/"), std::string::npos);

    reply = get("/sub/");
    EXPECT_EQ(reply.status, 200);
    // The href is percent-encoded while the link text is HTML-escaped, and the raw "<b>" must
    // appear nowhere in the page.
    EXPECT_NE(reply.body.find("<a href=\"%3Cb%3E%26x%20y.txt\">&lt;b&gt;&amp;x y.txt</a>"),
              std::string::npos)
        << reply.body;
    EXPECT_EQ(reply.body.find("<b>"), std::string::npos);

    // These cover literal and encoded dot-dot, symlinks pointing out of the root, and a missing
    // file. Each must be a 404 that leaks no secret text. --path-as-is keeps curl from collapsing
    // the dots itself.
    char const* const refused[] = {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2fsecret.txt",
                                   "/leak.txt",     "/up/secret.txt",     "/missing.html"};
    for (char const* path : refused) {
        SCOPED_TRACE(path);
        reply = curl(path, "--path-as-is");
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    }
    // Static files answer only reads, so POST gets 404, while /dump accepts a body.
    EXPECT_EQ(curl("/index.html", "-X POST").status, 404);
    EXPECT_EQ(curl("/dump", "--data-binary x").status, 200);
}

TEST_F(StaticFilesTest, DumpAnswersEveryMethodItNames)
{
    startConsole();
    char const* const methods[] = {"GET",     "POST",  "PUT",     "DELETE",
                                   "OPTIONS", "TRACE", "CONNECT", "PATCH"};
    // Each method must get 200 with the CORS header, and --max-time bounds every call so a hung
    // method cannot stall the test.
    for (char const* method : methods) {
        SCOPED_TRACE(method);
        HttpReply const reply =
            curl("/dump", std::string("--max-time 30 --data-binary x -X ") + method);
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.headers.find("Access-Control-Allow-Origin: *"), std::string::npos);
    }
    EXPECT_EQ(curl("/dump", "--max-time 30 -I").status, 200);
    // The other routes answer the methods they do not serve as before.
    EXPECT_EQ(curl("/index.html", "--max-time 30 -X OPTIONS").status, 404);
    EXPECT_EQ(curl("/api/postXMLReinit", "--max-time 30 -X PATCH").status, 400);
}

TEST_F(StaticFilesTest, ApiModeServesNoFiles)
{
    // API mode registers neither static files nor /dump, but API routes still answer.
    startConsole(BVHTTP_SERVER_MODE_API);
    EXPECT_EQ(get("/index.html").status, 404);
    EXPECT_EQ(get("/dump").status, 404);
    EXPECT_EQ(get("/api/getBranches").status, 200);
}

// startWebServer returns 1 for ports outside 1 to 65535, and for a valid port such as 4080 when
// the bind address does not parse.
TEST(WebServer, RefusesPortsOutsideTheirRange)
{
    for (int port : {0, -1, 65536, 100000})
        EXPECT_EQ(startWebServer(port, "/", nullptr, BVHTTP_SERVER_MODE_API, nullptr, "127.0.0.1"),
                  1)
            << port;
    EXPECT_EQ(startWebServer(4080, "/", nullptr, BVHTTP_SERVER_MODE_API, nullptr, "not-an-address"),
              1);
}
