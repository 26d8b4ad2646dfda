// The project file routes: download, upload, the file name, and what the
// console refuses so that a client cannot reach files or libraries beyond
// the project it was started with.

#include <unistd.h>

#include <algorithm>

#include "ConsoleFixture.h"
#include "WebServer.h"
#include "bvtest/RawClient.h"

namespace {

// Collects the full paths of the entries in the folder whose file name begins with "uploadedxml".
// An rfind from position 0 can only match at the start of the name, so a name like
// "old-uploadedxml" is not counted. The tests use it to show that refused or replaced uploads
// leave no stored copy behind.
std::vector<std::string> uploadsIn(std::string const& folder)
{
    std::vector<std::string> found;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        std::string const name = entry.path().filename().string();
        if (name.rfind("uploadedxml", 0) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

}  // namespace

class ConsoleProjectTest : public ConsoleTest
{
protected:
    // Reads which file the console stores to. The first element of the returned array must carry
    // the id "file", and its "name" is returned; member gives "" when the key is absent, so a
    // missing answer shows up as a mismatch rather than a crash.
    std::string storageName()
    {
        JsonPtr name = getJson("/api/getXMLFileName");
        EXPECT_EQ(member(json_array_get(name.get(), 0), "id"), "file");
        return member(json_array_get(name.get(), 0), "name");
    }

    // Posts the file with curl -F, as the multipart field "file" with the type text/xml, to the
    // route that stores an upload and rebuilds the container from it.
    HttpReply upload(std::string const& file)
    {
        return curl("/api/postXMLReinit", "-F 'file=@" + file + ";type=text/xml'");
    }
};

// A download written back unchanged must be taken, stored under a new name in the project folder
// and become the file the console stores to.
TEST_F(ConsoleProjectTest, DownloadsAndUploadsTheProjectAgain)
{
    startConsole();
    EXPECT_EQ(storageName(), m_Project);
    HttpReply const download = get("/api/getXMLContent");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, readFile(m_Project));
    // The download names the full project path in Content-Disposition, not just the file name.
    EXPECT_NE(download.headers.find("Content-Disposition: filename=" + m_Project),
              std::string::npos);

    std::string const copy = m_Scratch.path("download.xml");
    // Binary mode keeps the bytes equal to the download, so the stored copy can be compared with
    // the body byte for byte.
    std::ofstream(copy, std::ios::binary) << download.body;
    HttpReply const first = upload(copy);
    EXPECT_EQ(first.status, 200);
    EXPECT_NE(first.body.find("<p>postXMLReinit OK</p>"), std::string::npos);
    std::string const firstUpload = storageName();
    // An rfind from 0 that returns 0 means the new storage name starts with the project folder's
    // "uploadedxml" prefix.
    EXPECT_EQ(firstUpload.rfind(m_Scratch.path("project/uploadedxml"), 0), 0u) << firstUpload;
    EXPECT_EQ(readFile(firstUpload), download.body);

    // A second upload replaces the first, which is then removed.
    EXPECT_EQ(upload(copy).status, 200);
    std::string const secondUpload = storageName();
    EXPECT_NE(secondUpload, firstUpload);
    EXPECT_EQ(uploadsIn(m_Scratch.path("project")), std::vector<std::string>{secondUpload});
    // The container rebuilt from the second upload still holds the sample's single branch.
    EXPECT_EQ(names(getJson("/api/getBranches").get()).size(), 1u);
}

TEST_F(ConsoleProjectTest, RefusedUploadsLeaveTheContainerAndNoFile)
{
    startConsole();
    std::string const foreign = m_Scratch.path("foreign.xml");
    std::string project = readFile(m_Project);
    // The attribute text is sixteen characters long, so the replace swaps the whole attribute for
    // a module the project does not list.
    std::string::size_type const module = project.find("Module=\"udpLink\"");
    ASSERT_NE(module, std::string::npos);
    project.replace(module, 16, "Module=\"evil\"");
    std::ofstream(foreign) << project;
    std::string const broken = m_Scratch.path("broken.xml");
    // An unclosed document that cannot load as a project.
    std::ofstream(broken) << "<Project><AssemblySection>";
    std::string const plain = m_Scratch.path("plain.txt");
    // Text sent as a raw body, without a multipart frame.
    std::ofstream(plain) << "a\nb\nc\nd\ne\nf\ng\n";

    struct Case
    {
        char const* what;
        std::string arguments;
        int status;
    };
    // The four POST cases must fail with 500. The -G case turns the request into a GET, which the
    // route refuses with 400.
    Case const cases[] = {
        {"a library the project does not name", "-F 'file=@" + foreign + "'", 500},
        {"a project that does not load", "-F 'file=@" + broken + "'", 500},
        {"a body that is not multipart", "--data-binary '@" + plain + "'", 500},
        {"an empty multipart part", "-F 'file=@/dev/null'", 500},
        {"a GET", "-G", 400},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(curl("/api/postXMLReinit", c.arguments).status, c.status);
        EXPECT_EQ(storageName(), m_Project);
        EXPECT_TRUE(uploadsIn(m_Scratch.path("project")).empty());
    }
    // The first assembly is still the sample's selection, so no refused upload reached the
    // container.
    EXPECT_EQ(names(getJson("/api/getAssemblies").get()).front(), "Decoder: UDP");
}

TEST_F(ConsoleProjectTest, BodiesAboveTheLimitAreRefusedBeforeTheyAreRead)
{
    startConsole();
    // A file one byte above the limit; one a little below it is taken and
    // parsed (and refused, as it is no project).
    std::string const above = m_Scratch.path("above.xml");
    std::string const below = m_Scratch.path("below.xml");
    std::ofstream(above).close();
    std::ofstream(below).close();
    std::filesystem::resize_file(above, bvhttp::kMaxRequestBody + 1);
    // The 4096-byte margin leaves room for the boundary and part headers that curl adds around the
    // file, so the whole request body stays under the limit.
    std::filesystem::resize_file(below, bvhttp::kMaxRequestBody - 4096);
    struct Case
    {
        char const* what;
        std::string arguments;
        int status;
    };
    // An empty Expect header stops curl from waiting for a 100 Continue. The chunked case carries
    // no Content-Length. The 600000000 case sends only one byte, so it can only be refused from
    // the head.
    Case const cases[] = {
        {"a multipart upload above the limit", "-F 'file=@" + above + "'", 413},
        {"the same without waiting for a go-ahead", "-H 'Expect:' -F 'file=@" + above + "'",
         413},
        {"a chunked body above the limit",
         "-H 'Transfer-Encoding: chunked' --data-binary '@" + above + "'", 413},
        {"a length far above the limit, with no body behind it",
         "-H 'Content-Length: 600000000' --data-binary x", 413},
        {"an upload below the limit", "-F 'file=@" + below + "'", 500},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // --max-time 60 bounds each request, so a console that keeps waiting for a body fails the
        // case instead of hanging the run.
        EXPECT_EQ(curl("/api/postXMLReinit", "--max-time 60 " + c.arguments).status, c.status);
        EXPECT_EQ(storageName(), m_Project);
        EXPECT_TRUE(uploadsIn(m_Scratch.path("project")).empty());
    }
    EXPECT_EQ(names(getJson("/api/getBranches").get()), (std::vector<std::string>{"Decode"}));
}

// A client that sends all of its body before it reads anything, as one that
// does not wait for a go-ahead may, still reads the refusal: the console
// refuses from the head and closes, and a close with the body still coming
// must not reset the connection before the client has read the answer.
TEST_F(ConsoleProjectTest, ARefusalReachesAClientThatSendsItsWholeBodyFirst)
{
    startConsole();
    // Each chunk is 1024*1024 bytes, and hex 100000 is 1048576, so every size line matches its
    // chunk. The loop adds chunks until at least one and a half times the limit is sent, and the
    // zero-size chunk ends the body.
    std::string const chunk(1024 * 1024, 'b');
    std::string chunked;
    for (size_t sent = 0; sent < bvhttp::kMaxRequestBody * 3 / 2; sent += chunk.size())
        chunked += "100000\r\n" + chunk + "\r\n";
    chunked += "0\r\n\r\n";
    struct Case
    {
        char const* what;
        std::string head;
        std::string body;
    };
    Case const cases[] = {
        {"a length above the limit",
         "Content-Length: " + std::to_string(bvhttp::kMaxRequestBody + 1) + "\r\n",
         std::string(bvhttp::kMaxRequestBody + 1, 'b')},
        {"a chunked body above the limit", "Transfer-Encoding: chunked\r\n", chunked},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A raw socket instead of curl, so the whole head and body are written before anything is
        // read.
        bvtest::RawClient client(static_cast<unsigned short>(m_Port));
        ASSERT_TRUE(client.connected());
        EXPECT_TRUE(client.send("POST /api/postXMLReinit HTTP/1.1\r\nHost: a\r\n" + c.head +
                                "\r\n" + c.body));
        std::string reply;
        // Waits, within the bound of 60000, for the console to close the connection, keeping what
        // it sent. The reply must begin with a 413 status line.
        EXPECT_TRUE(client.closedWithin(60000, &reply));
        EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply;
    }
    EXPECT_EQ(storageName(), m_Project);
    EXPECT_TRUE(uploadsIn(m_Scratch.path("project")).empty());
}

TEST_F(ConsoleProjectTest, FileNamesOutsideTheProjectFolderAreRefused)
{
    std::string const outside = m_Scratch.path("outside.xml");
    std::ofstream(outside) << readFile(m_Project);
    // The links are made before the console starts. link.xml points at a file outside the folder,
    // up points at the scratch root so that up/outside.xml resolves outside, and dangling.xml
    // points at nothing.
    ASSERT_EQ(symlink(outside.c_str(), m_Scratch.path("project/link.xml").c_str()), 0);
    ASSERT_EQ(symlink(m_Scratch.path().c_str(), m_Scratch.path("project/up").c_str()), 0);
    ASSERT_EQ(symlink(m_Scratch.path("nowhere.xml").c_str(),
                      m_Scratch.path("project/dangling.xml").c_str()),
              0);
    startConsole();
    // Each name must be refused with 404 and leave the storage name unchanged: an absolute name
    // outside the folder, a dangling link, a ".." step, a file link, a directory link and a system
    // file.
    std::string const refused[] = {
        outside,
        m_Scratch.path("project/dangling.xml"),
        m_Scratch.path("project/../outside.xml"),
        m_Scratch.path("project/link.xml"),
        m_Scratch.path("project/up/outside.xml"),
        "/etc/passwd",
    };
    for (std::string const& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(get("/api/putXMLFileName?file=" + name).status, 404);
        EXPECT_EQ(storageName(), m_Project);
    }
    // Inside the folder any name goes, also one of a file that is not there.
    std::string const missing = m_Scratch.path("project/missing.xml");
    // The name is taken even though no such file exists. Its content then cannot be downloaded,
    // which gives 404.
    EXPECT_EQ(get("/api/putXMLFileName?file=" + missing).status, 200);
    EXPECT_EQ(storageName(), missing);
    EXPECT_EQ(get("/api/getXMLContent").status, 404);
}

TEST_F(ConsoleProjectTest, ReinitRebuildsFromTheStorageFile)
{
    startConsole();
    // Requesting the tree selects RTP only in memory. Without a store the storage file still names
    // UDP, so the rebuilt container lists UDP first again.
    getJson("/api/getAssemblyTree?assemblyId=Decoder:%20RTP");
    HttpReply const reply = get("/api/reinit");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("<p>ReInitialize OK</p>"), std::string::npos);
    EXPECT_EQ(names(getJson("/api/getAssemblies").get()).front(), "Decoder: UDP");
}

TEST_F(ConsoleProjectTest, AProjectThatDoesNotExistStillNamesTheFolder)
{
    std::string const present = m_Project;
    // The console starts with a project that does not exist. Its folder still bounds which names
    // are taken, so the real sample inside that folder can be chosen and loaded.
    m_Project = m_Scratch.path("project/absent.xml");
    startConsole();
    EXPECT_EQ(get("/api/putXMLFileName?file=/etc/passwd").status, 404);
    EXPECT_EQ(get("/api/putXMLFileName?file=" + present).status, 200);
    EXPECT_EQ(get("/api/reinit").status, 200);
    EXPECT_EQ(names(getJson("/api/getBranches").get()), (std::vector<std::string>{"Decode"}));
    // The project of the command line names no library, so an upload that
    // names some is refused and leaves no file.
    EXPECT_EQ(upload(present).status, 500);
    EXPECT_TRUE(uploadsIn(m_Scratch.path("project")).empty());
}
