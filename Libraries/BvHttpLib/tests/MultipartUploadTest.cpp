// The upload parser takes the first part's content by its boundary.

#include <gtest/gtest.h>

#include "MultipartUpload.h"

TEST(MultipartUpload, TakesTheFirstPartByItsBoundary)
{
    // Both header lines end in CRLF, so the extra "\r\n" each body adds is the blank line that
    // ends the part headers.
    std::string const part = "Content-Disposition: form-data; name=\"file\"; filename=\"a.xml\"\r\n"
                             "Content-Type: text/xml\r\n";
    struct Case
    {
        char const* what;
        char const* contentType;
        std::string body;
        bool parsed;
        std::string content;
    };
    // The content is the bytes after that blank line up to the CRLF that comes before the next
    // "--boundary". For example, "\r\n<a/>\n\r\n--XY" yields "<a/>\n", with its own newline kept.
    // "x--XY" has no CRLF before the dashes, so it stays content. The media type matches without
    // regard to case, a quoted boundary may hold a space, a preamble is skipped, and only the
    // first part is returned ("line", not "more").
    Case const cases[] = {
        {"two header lines", "multipart/form-data; boundary=XY",
         "--XY\r\n" + part + "\r\n<a/>\n\r\n--XY--\r\n", true, "<a/>\n"},
        {"three header lines", "multipart/form-data; boundary=XY",
         "--XY\r\n" + part + "X-Extra: 1\r\n\r\nbody\r\n--XY--\r\n", true, "body"},
        {"quoted boundary and a preamble", "Multipart/Form-Data; charset=x; boundary=\"a b\"",
         "junk\r\n--a b\r\n" + part + "\r\nline\r\n--a b\r\nmore\r\n--a b--", true, "line"},
        {"content holding the boundary text without its line break",
         "multipart/form-data; boundary=XY", "--XY\r\n" + part + "\r\nx--XY\r\n--XY--", true,
         "x--XY"},
        {"no closing delimiter", "multipart/form-data; boundary=XY",
         "--XY\r\n" + part + "\r\n<a/>", false, ""},
        {"no header end", "multipart/form-data; boundary=XY", "--XY\r\n" + part, false, ""},
        {"not multipart", "application/x-www-form-urlencoded", "a=b", false, ""},
        {"no boundary", "multipart/form-data", "--\r\n\r\nx\r\n--", false, ""},
        {"no content type", nullptr, "--XY\r\n\r\nx\r\n--XY--", false, ""},
        {"empty body", "multipart/form-data; boundary=XY", "", false, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Content is compared only when parsing succeeds, so the value left after a failure is
        // never checked.
        std::string_view content = "unchanged";
        EXPECT_EQ(bvhttp::extractMultipartFile(c.contentType, c.body, content), c.parsed);
        if (c.parsed)
            EXPECT_EQ(content, c.content);
    }
}
