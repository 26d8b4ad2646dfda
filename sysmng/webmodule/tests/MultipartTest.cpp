// multipart/form-data bodies: the same fields and file bytes however the
// body is cut into pieces, file names reduced to a name in the upload
// folder, and files that never arrive whole left behind nowhere.

#include "WebModule.h"
#include "WebMultipart.h"

#include "bvtest/FileText.h"
#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Parts start with "--" and this boundary, and the body ends with "--", the boundary and "--". The
// boundary is 22 characters, so closing() below is 28 bytes.
const std::string kBoundary = "----bvBoundary7MA4YWxk";

// Ends the data with CR LF. That CR LF belongs to the next delimiter, not to the file, so the
// stored bytes are exactly `data`.
std::string filePart(const std::string& name, const std::string& fileName, const std::string& data)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
           data + "\r\n";
}

std::string fieldPart(const std::string& name, const std::string& value)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

// Without this final delimiter the last part never ends. PartCutOffBeforeItsBoundaryIsDeleted
// relies on that.
std::string closing()
{
    return "--" + kBoundary + "--\r\n";
}

// File bytes that look like the body's own syntax: line ends, a partial
// delimiter, "boundary=" and an empty line.
std::string trickyBytes()
{
    // The partial delimiter is only the boundary's first ten characters followed by 'x', so it
    // must not match. The "boundary=" text and the empty line must not be taken as headers or as a
    // part end either.
    std::string data = "line\r\n--" + kBoundary.substr(0, 10) + "x\r\nboundary=" + kBoundary +
                       "\r\n\r\n\r\r\n-";
    // Every byte value from 0 to 255 is added, NUL and lone CRs among them.
    for (int i = 0; i < 256; ++i)
        data += static_cast<char>(i);
    // Ends in "\r\n--" just before the part's own CR LF and delimiter, so the parser must not end
    // the part early.
    return data + "\r\n--";
}

class WebMultipart : public ::testing::Test
{
protected:
    // m_params lives across every parse() of a test; parse() only resets it.
    void TearDown() override { array_free(m_params); }

    // Parses the body cut at the given offsets.
    void parse(const std::string& body, std::vector<size_t> cuts = {})
    {
        array_reset(m_params);
        MultipartParser parser;
        parser.multipart_parser_init(kBoundary.data(), kBoundary.size());
        cuts.push_back(body.size());
        size_t start = 0;
        for (size_t cut : cuts) {
            parser.parse_multipart_chunk(nullptr, body.data() + start, cut - start, m_params);
            start = cut;
        }
        // Called after the last piece. At this point a file part whose delimiter never came is
        // deleted and left unnamed, as PartCutOffBeforeItsBoundaryIsDeleted shows.
        parser.finish();
    }
    const char* value(const char* key) { return get_value(m_params, key); }
    std::string upload(const std::string& name) const { return m_root.path("mnt/data/" + name); }

    ScopedRoot m_root{"tmp", "mnt/data"};
    array* m_params = array_init();
};

TEST_F(WebMultipart, EverySplitGivesTheSameFieldsAndFileBytes)
{
    std::string const data = trickyBytes();
    std::string const body = fieldPart("note", "50% \r\n done") +
                             filePart("certificateName", "cert.pem", data) + closing();
    // Runs from 0 to body.size() inclusive, so an empty first piece and an empty last piece are
    // both tried. The same upload name is written on each pass.
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        SCOPED_TRACE(cut);
        parse(body, {cut});
        ASSERT_STREQ(value("note"), "50% \r\n done");
        ASSERT_NE(value("certificateName"), nullptr);
        ASSERT_EQ(value("certificateName"), upload("cert.pem"));
        ASSERT_EQ(bvtest::fileText(upload("cert.pem")), data);
    }
    // Three pieces, the cuts walking through the closing boundary.
    for (size_t second = body.size() - 12; second < body.size(); ++second) {
        parse(body, {body.size() / 2, second});
        ASSERT_EQ(bvtest::fileText(upload("cert.pem")), data) << second;
    }
}

TEST_F(WebMultipart, FileNamesAreReducedToTheirLastComponent)
{
    struct {
        const char* sent;
        // Empty means reduce_file_name answers empty, so parsing stores no file and sets no field.
        const char* stored;  // empty: nothing stored, field absent
    } const cases[] = {
        {"cert.pem", "cert.pem"},       {"../../cert.pem", "cert.pem"},
        {"..\\..\\cert.pem", "cert.pem"}, {"C:\\keys\\a.pem", "a.pem"},
        {"dir/", ""},                   {"..", ""},
        {".", ""},                      {"", ""},
        {"a/..", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_EQ(reduce_file_name(c.sent), c.stored);
        // The folder is emptied on each case, so a file left by an earlier case cannot pass this
        // one.
        std::filesystem::remove_all(m_root.path("mnt/data"));
        std::filesystem::create_directories(m_root.path("mnt/data"));
        parse(filePart("packageName", c.sent, "bytes") + closing());
        if (*c.stored) {
            EXPECT_STREQ(value("packageName"), upload(c.stored).c_str());
            EXPECT_EQ(bvtest::fileText(upload(c.stored)), "bytes");
        } else {
            EXPECT_EQ(value("packageName"), nullptr);
        }
        // A name such as "../../cert.pem" must land only in mnt/data, never one or two folders up.
        EXPECT_FALSE(std::filesystem::exists(m_root.path("cert.pem")));
        EXPECT_FALSE(std::filesystem::exists(m_root.path("mnt/cert.pem")));
    }
}

TEST_F(WebMultipart, OldLinkOfTheNameIsReplacedNotFollowed)
{
    std::string const target = m_root.path("tmp/victim");
    std::ofstream(target) << "keep";
    // A link at the upload name points outside the folder. After parsing, the target must still
    // hold "keep" and the name must be a regular file.
    ASSERT_EQ(symlink(target.c_str(), upload("cert.pem").c_str()), 0);
    parse(filePart("certificateName", "cert.pem", "new") + closing());
    EXPECT_EQ(bvtest::fileText(target), "keep");
    struct stat st;
    ASSERT_EQ(lstat(upload("cert.pem").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(bvtest::fileText(upload("cert.pem")), "new");
}

TEST_F(WebMultipart, FileThatCannotBeCreatedIsNotNamed)
{
    // A directory at the upload name makes the file impossible to create. The field is then absent
    // and the directory is left as it was.
    std::filesystem::create_directories(upload("cert.pem"));
    parse(filePart("certificateName", "cert.pem", "data") + closing());
    EXPECT_EQ(value("certificateName"), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(upload("cert.pem")));
}

TEST_F(WebMultipart, PartCutOffBeforeItsBoundaryIsDeleted)
{
    // The body has no closing(). Cutting four bytes from "partial\r\n" ends it at "parti", inside
    // the data.
    std::string const body = fieldPart("a", "1") + filePart("packageName", "fw.pkg", "partial");
    // The body ends inside the file's data (its closing boundary never came).
    parse(body.substr(0, body.size() - 4));
    EXPECT_STREQ(value("a"), "1");
    EXPECT_EQ(value("packageName"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(upload("fw.pkg")));
}

TEST_F(WebMultipart, PartsWithoutNameAreDroppedAndLaterPartsStillRead)
{
    // The first part's Content-Disposition has no name. The later part must still be read, and
    // used being 1 shows nothing else was stored.
    std::string const body = "--" + kBoundary +
                             "\r\nContent-Disposition: form-data\r\n\r\nlost\r\n" +
                             fieldPart("kept", "yes") + closing();
    parse(body);
    EXPECT_STREQ(value("kept"), "yes");
    EXPECT_EQ(m_params->used, 1u);
}

TEST_F(WebMultipart, RequestHeadersRepeatedAtTheStartAreSkipped)
{
    // These lines come before the first delimiter and must not become a field.
    std::string const body = "Content-Type: multipart/form-data; boundary=" + kBoundary +
                             "\r\n\r\n" + fieldPart("a", "1") + closing();
    parse(body);
    EXPECT_STREQ(value("a"), "1");
}

TEST(WebSubfields, NameAndFileNameInsideTheValue)
{
    struct {
        const char* value;
        const char* name;      // null: absent
        const char* fileName;  // null: absent
    } const cases[] = {
        {" form-data; name=\"a\"; filename=\"b.txt\"", "a", "b.txt"},
        {" form-data; filename=\"b.txt\"; name=\"a\"", "a", "b.txt"},
        {" form-data; name=\"a\"", "a", nullptr},
        {" form-data; name=a", nullptr, nullptr},
        {" form-data; name=\"unterminated", nullptr, nullptr},
        {" form-data; name=\"\"", "", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        std::string name, fileName;
        size_t const length = strlen(c.value);
        EXPECT_EQ(extract_name(c.value, length, name), c.name != nullptr);
        if (c.name) {
            EXPECT_EQ(name, c.name);
        }
        EXPECT_EQ(extract_filename(c.value, length, fileName), c.fileName != nullptr);
        if (c.fileName) {
            EXPECT_EQ(fileName, c.fileName);
        }
    }
    // The sub-field's closing quote must lie within the value handed over.
    const char* text = " name=\"abc\"";
    std::string out;
    // The length stops one byte early, at 'c', so the closing quote is outside the value and no
    // name is found.
    EXPECT_FALSE(extract_name(text, strlen(text) - 1, out));
}

}  // namespace
