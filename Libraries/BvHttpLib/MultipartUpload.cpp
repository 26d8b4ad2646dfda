/*
 * Finds the first part of a multipart/form-data upload without copying it. boundaryOf reads the
 * boundary from the Content-Type parameters. extractMultipartFile then looks in the body for the
 * opening delimiter, skips that line and the part's header block, and ends the content at the next
 * delimiter, whether that delimiter opens another part or closes the body. Any step that finds
 * nothing makes the whole extraction false.
 */
#include "MultipartUpload.h"

#include <strings.h>

#include <string>

namespace bvhttp {

namespace {

// The boundary parameter of a multipart/form-data content type, quotes
// removed; empty when there is none.
std::string boundaryOf(std::string const& contentType)
{
    // The type must start with this text, in any case; sizeof less one leaves out the terminating
    // zero.
    static char const kMultipart[] = "multipart/form-data";
    if (contentType.size() < sizeof kMultipart - 1 ||
        strncasecmp(contentType.c_str(), kMultipart, sizeof kMultipart - 1) != 0)
        return {};
    std::string::size_type position = sizeof kMultipart - 1;
    // Each round moves to the parameter after the next semicolon and skips the blanks before it. A
    // parameter that is not the boundary leaves position on itself, so the next search starts from
    // there. For "multipart/form-data; charset=x; boundary=ab" the first round stops on "charset",
    // and the second on "boundary", returning "ab".
    while (position < contentType.size()) {
        std::string::size_type const semicolon = contentType.find(';', position);
        if (semicolon == std::string::npos)
            return {};
        position = contentType.find_first_not_of(" \t", semicolon + 1);
        if (position == std::string::npos)
            return {};
        if (strncasecmp(contentType.c_str() + position, "boundary=", 9) == 0) {
            std::string value = contentType.substr(position + 9);
            // A quoted value runs to the next quote and may hold blanks and semicolons; with no
            // closing quote it is empty, which the caller refuses. An unquoted value ends at a
            // semicolon or blank, or at the end of the text.
            if (!value.empty() && value[0] == '"') {
                std::string::size_type const close = value.find('"', 1);
                return close == std::string::npos ? std::string() : value.substr(1, close - 1);
            }
            return value.substr(0, value.find_first_of("; \t"));
        }
    }
    return {};
}

}  // namespace

bool extractMultipartFile(char const* contentType, std::string_view body,
                          std::string_view& content)
{
    std::string const boundary = boundaryOf(contentType ? contentType : "");
    if (boundary.empty() || boundary.size() > 70)
        return false;
    std::string const delimiter = "--" + boundary;
    // The opening delimiter starts the body or a line of it (a preamble is
    // allowed).
    std::string_view::size_type open = 0;
    // A body that starts with the delimiter opens at 0. Otherwise the delimiter must follow a line
    // break, and open is moved past that break onto the two dashes.
    if (body.compare(0, delimiter.size(), delimiter) != 0) {
        open = body.find("\r\n" + delimiter);
        if (open == std::string_view::npos)
            return false;
        open += 2;
    }
    std::string_view::size_type const headerStart = body.find("\r\n", open + delimiter.size());
    if (headerStart == std::string_view::npos)
        return false;
    std::string_view::size_type contentStart;
    if (body.compare(headerStart, 4, "\r\n\r\n") == 0) {
        contentStart = headerStart + 4;  // a part without header lines
    } else {
        std::string_view::size_type const headerEnd = body.find("\r\n\r\n", headerStart);
        if (headerEnd == std::string_view::npos)
            return false;
        contentStart = headerEnd + 4;
    }
    // The line break before the next delimiter belongs to that delimiter, so the content ends
    // before it; a closing "--b--" matches here as well as a "--b" that opens another part.
    std::string_view::size_type const contentEnd = body.find("\r\n" + delimiter, contentStart);
    if (contentEnd == std::string_view::npos)
        return false;
    content = body.substr(contentStart, contentEnd - contentStart);
    return true;
}

}  // namespace bvhttp
