/*
 * Serves files and directory listings from a web root passed as the callback argument, and dumps
 * arbitrary requests for debugging. send_document_cb decodes the request path, rejects "..", and
 * checks that the target exists and resolves inside the root. It then redirects a directory
 * lacking a trailing slash, lists a directory through sendListing, or streams a file through
 * sendFile with a type from content_type_of. dump_request_cb traces the method, URI and headers,
 * prints the body to stdout and answers 200 with no body.
 */
#include "StaticFiles.h"

#include <dirent.h>
#include <event2/buffer.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "RouteSupport.h"

using namespace bvhttp;

namespace {

struct ContentType
{
    char const* extension;
    char const* type;
};

// Extensions are stored without the dot and matched case-insensitively; the first match wins.
constexpr ContentType kContentTypes[] = {
    {"txt", "text/plain"},   {"c", "text/plain"},
    {"h", "text/plain"},     {"html", "text/html"},
    {"htm", "text/htm"},     {"css", "text/css"},
    {"gif", "image/gif"},    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},  {"png", "image/png"},
    {"pdf", "application/pdf"}, {"ps", "application/postsript"},
    {"xml", "text/xml"},
};

constexpr char kNotFound[] = "Document was not found 4";

// Used with unique_ptr so the parsed URI is released on every return path.
struct UriDeleter
{
    void operator()(evhttp_uri* uri) const { evhttp_uri_free(uri); }
};

// Closes the directory on every return path of sendListing.
struct DirDeleter
{
    void operator()(DIR* dir) const { closedir(dir); }
};

// Example: a<b&"c" becomes a&lt;b&amp;&quot;c&quot;.
std::string htmlEscaped(char const* text)
{
    std::string out;
    for (char const* c = text; *c; ++c) {
        switch (*c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *c;
        }
    }
    return out;
}

std::string percentEncoded(char const* text)
{
    // A length of -1 encodes up to the terminator, and a space_as_plus of 0 turns a space into
    // %20. An allocation failure yields an empty string.
    char* encoded = evhttp_uriencode(text, -1, 0);
    std::string out = encoded ? encoded : "";
    std::free(encoded);
    return out;
}

// True when the file, with its links resolved, lies inside the root.
bool insideRoot(std::string const& root, std::string const& file)
{
    char rootBuffer[PATH_MAX];
    char fileBuffer[PATH_MAX];
    // If either path cannot be resolved, for example because of a missing element, the file is
    // treated as outside.
    if (!realpath(root.c_str(), rootBuffer) || !realpath(file.c_str(), fileBuffer))
        return false;
    std::string const base = rootBuffer;
    std::string const resolved = fileBuffer;
    // The root itself counts as inside, so a request for "/" can list it.
    if (resolved == base)
        return true;
    // Comparing with a trailing slash keeps "/www" from accepting "/wwwx/file".
    std::string const prefix = base == "/" ? "/" : base + "/";
    return resolved.compare(0, prefix.size(), prefix) == 0;
}

// Entries appear in readdir order, including "." and "..". Each href is percent-encoded and then
// HTML-escaped, while the visible text is only escaped. The relative hrefs resolve under the
// directory because send_document_cb redirects first to the form ending in '/'.
void sendListing(evhttp_request* request, std::string const& file, std::string const& path)
{
    std::unique_ptr<DIR, DirDeleter> const dir(opendir(file.c_str()));
    if (!dir) {
        replyError(request, 404, kNotFound);
        return;
    }
    std::string const title = htmlEscaped(path.c_str());
    evbuffer* page = evbuffer_new();
    evbuffer_add_printf(page,
                        "<html>\n  <head>\n    <title>%s</title>\n  </head>\n  <body>\n"
                        "  <h1>%s</h1>\n  <ul>\n",
                        title.c_str(), title.c_str());
    while (dirent* entry = readdir(dir.get())) {
        evbuffer_add_printf(page, "    <li><a href=\"%s\">%s</a>\n",
                            htmlEscaped(percentEncoded(entry->d_name).c_str()).c_str(),
                            htmlEscaped(entry->d_name).c_str());
    }
    evbuffer_add_printf(page, "</ul></body></html>\n");
    evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type", "text/html");
    replyOk(request, page);
    evbuffer_free(page);
}

void sendFile(evhttp_request* request, std::string const& file, std::string const& path)
{
    // On success the descriptor is handed to evbuffer_add_file. Only the fstat failure path closes
    // it here.
    int const fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: open");
        replyError(request, 404, kNotFound);
        return;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: fstat");
        close(fd);
        replyError(request, 404, kNotFound);
        return;
    }
    // The type comes from the request path, which ends in the same name as file.
    evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type",
                      content_type_of(path.c_str()));
    evbuffer* body = evbuffer_new();
    evbuffer_add_file(body, fd, 0, status.st_size);
    replyOk(request, body);
    evbuffer_free(body);
}

}  // namespace

namespace bvhttp {

// Examples: "/a/b.HTML" gives text/html. "/d.x/file" has its last dot before a '/', so it has no
// extension and gets application/misc.
char const* content_type_of(char const* path)
{
    char const* dot = std::strrchr(path, '.');
    if (!dot || std::strchr(dot, '/'))
        return "application/misc";
    for (ContentType const& entry : kContentTypes) {
        if (strcasecmp(dot + 1, entry.extension) == 0)
            return entry.type;
    }
    return "application/misc";
}

}  // namespace bvhttp

void send_document_cb(evhttp_request* request, void* webRoot)
{
    addCrossOrigin(request);
    char const* uriText = evhttp_request_get_uri(request);
    // Methods other than GET get a 404 rather than a method error.
    if (evhttp_request_get_command(request) != EVHTTP_REQ_GET) {
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got an unsupported request for <%s>",
                uriText);
        replyError(request, 404, kNotFound);
        return;
    }
    std::unique_ptr<evhttp_uri, UriDeleter> const uri(evhttp_uri_parse(uriText));
    if (!uri) {
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: It's not a good URI. Sending BADREQUEST");
        replyError(request, 400, nullptr);
        return;
    }
    char const* rawPath = evhttp_uri_get_path(uri.get());
    if (!rawPath || !*rawPath)
        rawPath = "/";
    // The path is decoded before the ".." check, so an encoded "%2e%2e" is caught too.
    char* decodedText = evhttp_uridecode(rawPath, 0, nullptr);
    if (!decodedText) {
        replyError(request, 400, nullptr);
        return;
    }
    std::string const path = decodedText;
    std::free(decodedText);
    if (path.find("..") != std::string::npos || path.find('\0') != std::string::npos) {
        replyError(request, 404, kNotFound);
        return;
    }
    std::string const root = static_cast<char const*>(webRoot);
    // Example: root "/www" with path "/docs/" gives "/www//docs/", trimmed to "/www//docs". The
    // size check keeps a lone "/".
    std::string file = root + "/" + path;
    while (file.size() > 1 && file.back() == '/')
        file.pop_back();
    struct stat status;
    // stat follows links, so a dangling link ends here with 404.
    if (stat(file.c_str(), &status) != 0) {
        GWA_LOG(BV_TRACE_WARNING, "GraphWebApp: Server: non-existent local path: \"%s\"",
                file.c_str());
        replyError(request, 404, kNotFound);
        return;
    }
    // This is needed even after the ".." check, because a link inside the root can point outside
    // it.
    if (!insideRoot(root, file)) {
        GWA_LOG(BV_TRACE_WARNING, "GraphWebApp: Server: \"%s\" leads out of the web root",
                file.c_str());
        replyError(request, 404, kNotFound);
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        // Redirecting to the slash form makes the listing's relative links resolve under this
        // directory.
        if (path.back() != '/') {
            evhttp_add_header(evhttp_request_get_output_headers(request), "Location",
                              (path + "/").c_str());
            evhttp_send_reply(request, 307, "Temporary Redirect", nullptr);
            return;
        }
        sendListing(request, file, path);
        return;
    }
    sendFile(request, file, path);
}

void dump_request_cb(evhttp_request* request, void*)
{
    // Parallel arrays: kMethods[i] names kCommands[i]. A command not in the list stays "unknown".
    static char const* const kMethods[] = {"GET", "POST", "HEAD", "PUT", "DELETE",
                                           "OPTIONS", "TRACE", "CONNECT", "PATCH"};
    static evhttp_cmd_type const kCommands[] = {
        EVHTTP_REQ_GET,     EVHTTP_REQ_POST,  EVHTTP_REQ_HEAD,
        EVHTTP_REQ_PUT,     EVHTTP_REQ_DELETE, EVHTTP_REQ_OPTIONS,
        EVHTTP_REQ_TRACE,   EVHTTP_REQ_CONNECT, EVHTTP_REQ_PATCH};
    char const* method = "unknown";
    for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i) {
        if (evhttp_request_get_command(request) == kCommands[i])
            method = kMethods[i];
    }
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Received a %s request for %s\nHeaders:", method,
            evhttp_request_get_uri(request));
    evkeyvalq* headers = evhttp_request_get_input_headers(request);
    // The header list is walked through its TAILQ link fields directly.
    for (evkeyval* header = headers->tqh_first; header; header = header->next.tqe_next)
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: %s: %s", header->key, header->value);
    // The body goes raw to stdout, not to the trace channel, so non-text bytes are written
    // unchanged.
    std::string_view const body = bodyOf(request);
    std::printf("Input data: <<<\n");
    if (!body.empty())
        std::fwrite(body.data(), 1, body.size(), stdout);
    std::printf("\n>>>\n");
    std::fflush(stdout);
    replyOk(request);
}
