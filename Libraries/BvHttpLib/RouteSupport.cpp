/*
 * Helpers shared by the HTTP routes: they read query parameters and the request body from libevent
 * requests, build 200 and error replies, and confine file paths to a project folder. Every 200
 * reply goes through replyOk, which adds the cross-origin header once before sending.
 * setProjectFolder fills the file-local g_projectFolder that confineToProjectFolder reads, and it
 * must run first, because an empty folder makes confinement reject every path.
 */
#include "RouteSupport.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <event2/buffer.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <sys/queue.h>
#include <sys/stat.h>
#include <jansson.h>

namespace bvhttp {

char const* queryOf(evhttp_request* request)
{
    evhttp_uri const* uri = evhttp_request_get_evhttp_uri(request);
    return uri ? evhttp_uri_get_query(uri) : nullptr;
}

// Each call parses the query into a temporary key/value list and clears it on every exit,
// including a parse failure. value is left untouched unless the name is found.
bool queryParameter(evhttp_request* request, char const* name, std::string& value)
{
    char const* query = queryOf(request);
    if (!query)
        return false;
    evkeyvalq pairs;
    TAILQ_INIT(&pairs);
    if (evhttp_parse_query_str(query, &pairs) != 0) {
        evhttp_clear_headers(&pairs);
        return false;
    }
    char const* found = evhttp_find_header(&pairs, name);
    if (found)
        value = found;
    evhttp_clear_headers(&pairs);
    return found != nullptr;
}

void logRequest(evhttp_request* request)
{
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Got a GET request for <%s>",
            evhttp_request_get_uri(request));
}

void setJsonType(evhttp_request* request)
{
    evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type", "text/json");
}

// The header is added only when absent, so a handler that calls this early and later replies
// through replyOk still sends one header.
void addCrossOrigin(evhttp_request* request)
{
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    if (!evhttp_find_header(headers, "Access-Control-Allow-Origin"))
        evhttp_add_header(headers, "Access-Control-Allow-Origin", "*");
}

void replyOk(evhttp_request* request, evbuffer* body)
{
    addCrossOrigin(request);
    evhttp_send_reply(request, 200, "OK", body);
}

// value's reference is dropped before the body is built, so callers must not touch value
// afterwards. If json_dumps fails, the reply is still a 200, with an empty body.
void replyJson(evhttp_request* request, json_t* value)
{
    char* dumped = json_dumps(value, 0);
    json_decref(value);
    evbuffer* body = evbuffer_new();
    if (dumped)
        evbuffer_add(body, dumped, std::strlen(dumped));
    std::free(dumped);
    replyOk(request, body);
    evbuffer_free(body);
}

void replyError(evhttp_request* request, int code, char const* reason)
{
    evhttp_send_error(request, code, reason);
}

// Example: nameEntry("A") packs {"id":"A","name":"A"}.
json_t* nameEntry(char const* name)
{
    return json_pack("{s:s, s:s}", "id", name, "name", name);
}

// A null char array becomes an empty string rather than an invalid std::string construction.
std::string text(CMetaString const& value)
{
    char const* chars = value.charArray();
    return chars ? chars : "";
}

std::string_view bodyOf(evhttp_request* request)
{
    evbuffer* input = evhttp_request_get_input_buffer(request);
    size_t const length = evbuffer_get_length(input);
    if (length == 0)
        return {};
    // A length of -1 makes the whole buffer contiguous, so the view covers all length bytes in
    // libevent's own storage.
    unsigned char const* bytes = evbuffer_pullup(input, -1);
    if (!bytes)
        return {};
    return std::string_view(reinterpret_cast<char const*>(bytes), length);
}

namespace {

// Stays empty until setProjectFolder resolves an existing folder.
std::string g_projectFolder;

// realpath removes links, "." and "..". Any failure, such as a missing element, gives an empty
// string.
std::string resolved(std::string const& path)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer))
        return buffer;
    return {};
}

}  // namespace

void setProjectFolder(std::string const& projectFile)
{
    // The folder, not the file: the project file need not exist yet.
    std::string::size_type const slash = projectFile.rfind('/');
    // Examples: "p.xml" gives ".", "/p.xml" gives "/", and "a/b/p.xml" gives "a/b". Each is then
    // made absolute.
    std::string const folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : projectFile.substr(0, slash);
    g_projectFolder = resolved(folder);
}

std::string const& projectFolder()
{
    return g_projectFolder;
}

std::string confineToProjectFolder(std::string const& path)
{
    if (g_projectFolder.empty() || path.empty())
        return {};
    std::string full = resolved(path);
    struct stat status;
    // realpath failed although an entry exists, which is the case for a dangling symlink, so it is
    // refused.
    if (full.empty() && lstat(path.c_str(), &status) == 0)
        return {};  // a link that leads nowhere, or out once its target is made
    if (full.empty()) {
        // A file that does not exist yet: its folder must, and the name must
        // not step out of it.
        std::string::size_type const slash = path.rfind('/');
        // Example: "data/new.xml" gives folder "data/" and name "new.xml", while "new.xml" alone
        // gives folder "." and the same name.
        std::string const folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.empty() || name == "." || name == "..")
            return {};
        std::string const base = resolved(folder);
        if (base.empty())
            return {};
        // Skipping the base when it is "/" avoids producing "//name".
        full = (base == "/" ? "" : base) + "/" + name;
    }
    // The trailing slash stops "/proj" from accepting "/projX/f". Because full never ends in a
    // slash, the project folder itself is also refused.
    std::string const prefix = g_projectFolder == "/" ? "/" : g_projectFolder + "/";
    if (full.compare(0, prefix.size(), prefix) != 0)
        return {};
    return full;
}

}  // namespace bvhttp
