// The plug-in record, its hooks and the router.

#include "WebModule.h"
#include "WebReplies.h"
#include "WebResources.h"

#include "sysmng/SysMngCommands.h"

#include <errno.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// One instance shared by all requests. path holds the current request path without its trailing
// slash, version the text used after "/v", patterns the compiled expressions indexed by route
// number, and compiled says whether they are built.
struct ModuleState {
    char path[512];
    char version[100];
    regex_t patterns[ROUTE_PATTERN_COUNT];
    bool compiled = false;
};

ModuleState& state()
{
    static ModuleState module;
    return module;
}

// Expressions are compiled once, on the first request; fixed routes are matched with strcmp
// instead.
void compilePatterns()
{
    ModuleState& m = state();
    if (m.compiled)
        return;
    for (size_t i = 0; i < kRouteCount; ++i)
        if (kRoutes[i].number != ROUTE_FIXED)
            regcomp(&m.patterns[kRoutes[i].number], kRoutes[i].path, REG_EXTENDED);
    m.compiled = true;
}

// Routes are tried in table order, and the first match decides. A fixed route leaves number at 0.
// A pattern route parses its first group as a decimal number, and a value above INT32_MAX fails
// the whole lookup instead of trying later routes.
const Route* findRoute(const char* path, int* number)
{
    ModuleState& m = state();
    *number = 0;
    for (size_t i = 0; i < kRouteCount; ++i) {
        const Route& route = kRoutes[i];
        if (route.number == ROUTE_FIXED) {
            if (strcmp(route.path, path) == 0)
                return &route;
            continue;
        }
        regmatch_t group[2];
        if (regexec(&m.patterns[route.number], path, 2, group, 0) != 0)
            continue;
        // A number too large for an identifier names nothing: cut to 32
        // bits it would wrap onto a real one.
        errno = 0;
        long long const value = strtoll(path + group[1].rm_so, nullptr, 10);
        if (errno == ERANGE || value > INT32_MAX)
            return nullptr;
        *number = static_cast<int>(value);
        return &route;
    }
    return nullptr;
}

// Any method other than these four gets no handler, which the caller answers with 405.
RouteHandler handlerOf(const Route& route, http_method_t method)
{
    switch (method) {
    case HTTP_METHOD_GET: return route.get;
    case HTTP_METHOD_POST: return route.post;
    case HTTP_METHOD_PUT: return route.put;
    case HTTP_METHOD_DELETE: return route.del;
    default: return nullptr;
    }
}

// A decoded path written again as a request target, for a Location. Control
// bytes (CR and LF above all) would end the header line there and let the
// rest of a link's path write lines of its own into the answer; blanks
// would end the target, a '%' would read as an escape and bytes above ASCII
// are no part of a target. Those go percent-encoded, every other byte as it
// is, so that the redirects of ordinary paths stay as they were.
std::string asTarget(const std::string& path)
{
    // For example, "a b%" becomes "a%20b%25", and a carriage return becomes "%0D".
    static const char kHex[] = "0123456789ABCDEF";
    std::string target;
    target.reserve(path.size());
    for (char const c : path) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || byte == '%') {
            target += '%';
            target += kHex[byte >> 4];
            target += kHex[byte & 0xf];
        } else {
            target += c;
        }
    }
    return target;
}

void setHeader(connection* con, const char* key, const char* value, bool append)
{
    if (append)
        http_header_response_append(con, key, strlen(key), value, strlen(value));
    else
        http_header_response_set(con, key, strlen(key), value, strlen(value));
}

}  // namespace

// Body and headers are added only when a handler left JSON; otherwise only the status set earlier
// goes out. The reply is always marked finished.
handler_t tolmar_sysmgmt_send_reply(connection* con, plugin_data* p)
{
    if (p->jsonLength) {
        chunkqueue_append_mem(con->write_queue, p->json, p->jsonLength);
        setHeader(con, "Content-Type", "text/json", false);
        setHeader(con, "Access-Control-Max-Age", "0", true);
        setHeader(con, "Cache-Control",
                  "max-age=0,no-cache,no-store,post-check=0,pre-check=0,must-revalidate", true);
        setHeader(con, "Expires", "-1", true);
    }
    con->file_finished = 1;
    return HANDLER_FINISHED;
}

namespace {

// calloc zeroes the record, so every length starts at 0. If a buffer or the daemon connection
// cannot be made, the partly built record goes to cleanup and no data is returned.
void* initPluginData()
{
    auto* p = static_cast<plugin_data*>(calloc(1, sizeof(plugin_data)));
    if (!p)
        return nullptr;
    p->waitSeconds = kCommandWaitSeconds;
    p->uploadLimit = kUploadBodyLimit;
    p->formLimit = kFormBodyLimit;
    p->parameters = array_init();
    p->scratch = buffer_init();
    p->json = static_cast<char*>(calloc(1, kJsonBufferStep));
    p->jsonSize = kJsonBufferStep;
    p->message = static_cast<char*>(calloc(1, kMessageBufferSize));
    p->messageSize = kMessageBufferSize;
    p->connection = SysMngConnect(SYSMNG_SOCKET_WEB_PLUGIN);
    if (!p->json || !p->message || !p->connection) {
        mod_tolmar_sysmgmt_cleanup(nullptr, p);
        return nullptr;
    }
    return p;
}

// Both hooks only report whether init produced plugin data.
handler_t goOnWithData(server*, void* p_d)
{
    return p_d ? HANDLER_GO_ON : HANDLER_ERROR;
}

handler_t goOnWithDataForConnection(server*, connection*, void* p_d)
{
    return p_d ? HANDLER_GO_ON : HANDLER_ERROR;
}

}  // namespace

void* mod_tolmar_sysmgmt_init()
{
    return initPluginData();
}

handler_t mod_tolmar_sysmgmt_cleanup(server*, void* p_d)
{
    auto* p = static_cast<plugin_data*>(p_d);
    if (!p)
        return HANDLER_GO_ON;
    SysMngDisconnect(p->connection);
    free(p->message);
    free(p->json);
    buffer_free(p->scratch);
    array_free(p->parameters);
    free(p);
    return HANDLER_GO_ON;
}

// Frees the patterns and clears the version, so the next request compiles again and asks the
// daemon for the version again.
void tolmar_sysmgmt_forget_module_state()
{
    ModuleState& m = state();
    if (m.compiled)
        for (regex_t& pattern : m.patterns)
            regfree(&pattern);
    m.compiled = false;
    m.version[0] = '\0';
}

const char* tolmar_sysmgmt_version_text()
{
    return state().version;
}

// The prefix comes first; the return is 1 when text begins with it.
int starts_with(const char* prefix, const char* text)
{
    return strncmp(prefix, text, strlen(prefix)) == 0 ? 1 : 0;
}

// Accepts the daemon's answer only when the acknowledgement's length equals the size of
// system_params_t and the software text is not empty. Otherwise the version text is built from the
// local time.
void get_current_version(server* srv, plugin_data* p)
{
    ModuleState& m = state();
    p->payloadLength = 0;
    if (tolmar_sysmgmt_command(srv, p, CMD_GENERAL_GET) == 0) {
        auto const& ack = *reinterpret_cast<const SysMngAck*>(p->message);
        auto* system = reinterpret_cast<system_params_t*>(p->message + sizeof(SysMngAck));
        if (ack.len == sizeof(system_params_t)) {
            SysMngEndTexts(*system);
            if (system->software[0]) {
                // At most 99 characters of the software text are kept.
                strncpy(m.version, system->software, sizeof m.version - 1);
                m.version[sizeof m.version - 1] = '\0';
                return;
            }
        }
    }
    time_t const now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    snprintf(m.version, sizeof m.version, "apo%4d%02d02%d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday);
}

// Status 307 keeps the request's method and body; the target is "/v", the version and the rest,
// encoded by asTarget.
void do_redirect(server*, connection* con, const char* rest)
{
    std::string const location = asTarget(std::string("/v") + state().version + rest);
    setHeader(con, "Location", location.c_str(), false);
    con->http_status = 307;
    con->file_finished = 1;
}

// Paths under /views and /api go to the route table. A /v path whose next characters begin with
// the current version has that prefix cut and goes on to other modules: "/v<version>/a" becomes
// "/a". Any other /v path, and every remaining path, is redirected under the current version.
handler_t mod_tolmar_sysmgmt_handle_uri_clean(server* srv, connection* con, void* p_d)
{
    auto* p = static_cast<plugin_data*>(p_d);
    ModuleState& m = state();
    compilePatterns();
    // Paths longer than 511 bytes are cut to fit path.
    snprintf(m.path, sizeof m.path, "%s", con->request_path->ptr ? con->request_path->ptr : "");
    size_t const length = strlen(m.path);
    if (length && m.path[length - 1] == '/')
        m.path[length - 1] = '\0';
    p->jsonLength = 0;
    // An empty request, not the path left after cutting "/": "/" itself
    // goes on to the redirect below.
    if (con->handled_elsewhere || !con->request_path->ptr || !con->request_path->ptr[0])
        return HANDLER_GO_ON;
    if (!m.version[0])
        get_current_version(srv, p);

    if (!starts_with("/views", m.path)) {
        if (starts_with("/v", m.path)) {
            const char* rest = strchr(m.path + 2, '/');
            const char* target = rest ? rest : "/";
            if (starts_with(m.version, m.path + 2)) {
                buffer_reset(con->request_path);
                buffer_append_string_len(con->request_path, target, strlen(target));
                return HANDLER_GO_ON;
            }
            do_redirect(srv, con, target);
            return HANDLER_FINISHED;
        }
        if (!starts_with("/api", m.path)) {
            do_redirect(srv, con, m.path);
            return HANDLER_FINISHED;
        }
    }
    int number = 0;
    const Route* route = findRoute(m.path, &number);
    // A path that matches no route is left to other modules.
    if (!route)
        return HANDLER_GO_ON;
    RouteHandler handler = handlerOf(*route, con->method);
    if (!handler) {
        con->http_status = 405;
        setHeader(con, "Allow", route->allow, true);
        return tolmar_sysmgmt_send_reply(con, p);
    }
    handler_t const result = handler(srv, con, p, number);
    // A handler's own outcome other than HANDLER_GO_ON is returned as it is, with no reply sent
    // here.
    if (result != HANDLER_GO_ON)
        return result;
    return tolmar_sysmgmt_send_reply(con, p);
}

// Registers the hooks with the server; the data made by mod_tolmar_sysmgmt_init reaches the others
// as their p_d argument.
extern "C" int mod_tolmar_sysmgmt_plugin_init(plugin* p)
{
    p->version = WEBHOST_PLUGIN_VERSION;
    p->name = buffer_init_string("tolmar_sysmgmt");
    p->init = mod_tolmar_sysmgmt_init;
    p->set_defaults = goOnWithData;
    p->cleanup = mod_tolmar_sysmgmt_cleanup;
    p->handle_trigger = goOnWithData;
    p->handle_uri_clean = mod_tolmar_sysmgmt_handle_uri_clean;
    p->connection_reset = goOnWithDataForConnection;
    p->data = nullptr;
    return 0;
}
