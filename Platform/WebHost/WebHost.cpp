#include "WebHost.h"

#include "DigestGuard.h"
#include "HttpFields.h"
#include "HttpServer.h"
#include "PeerUser.h"

#include <dlfcn.h>
#include <errno.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <fcntl.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// The size of one piece of a body kept in a temporary file.
constexpr size_t kTempFilePiece = 1 << 20;

http_method_t methodOf(const std::string& name)
{
    struct {
        const char* name;
        http_method_t method;
    } const methods[] = {{"GET", HTTP_METHOD_GET},   {"POST", HTTP_METHOD_POST},
                         {"HEAD", HTTP_METHOD_HEAD}, {"PUT", HTTP_METHOD_PUT},
                         {"DELETE", HTTP_METHOD_DELETE}};
    for (auto const& m : methods)
        if (name == m.name)
            return m.method;
    return HTTP_METHOD_OTHER;
}

// The methods served at all; a module answers those of its routes.
bool methodServed(const std::string& name)
{
    return methodOf(name) != HTTP_METHOD_OTHER || name == "OPTIONS" || name == "PATCH";
}

// The text of a buffer, NULs within it included.
std::string textOf(const buffer* b)
{
    return b->used ? std::string(b->ptr, b->used - 1) : std::string();
}

// Whether a header the module set stands as one header line when written as
// it is. A CR or LF would end the line there, and what follows (a client's
// text that the module wrote into the value) would stand as header lines,
// or a whole answer, of its own.
bool writableHeader(const buffer* name, const buffer* value)
{
    return isToken(textOf(name)) && isFieldValue(textOf(value));
}

// A text for the log with every byte but the visible ones of ASCII written
// as \xNN, so that it stays on its line.
std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char const c : text) {
        if (c > 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

void notFound(HttpResponse& response)
{
    response.status = 404;
    response.headers.emplace_back("Content-Type", "text/html");
    response.body = "<HTML><HEAD>\n<TITLE>404 Not Found</TITLE>\n</HEAD><BODY>\n<H1>Not Found</H1>\n"
                    "</BODY></HTML>\n";
}

// The path of a request target, decoded as the module and the document root
// take it; false when it decodes to a NUL, at which the module's text and
// the file's name would end while the target goes on.
bool decodedPath(const std::string& target, std::string& path)
{
    evhttp_uri* uri = evhttp_uri_parse_with_flags(target.c_str(), EVHTTP_URI_NONCONFORMANT);
    const char* rawPath = uri ? evhttp_uri_get_path(uri) : nullptr;
    size_t length = 0;
    char* decoded = evhttp_uridecode(rawPath && *rawPath ? rawPath : "/", 0, &length);
    if (uri)
        evhttp_uri_free(uri);
    if (!decoded)
        return false;
    path.assign(decoded, length);
    free(decoded);
    return path.find('\0') == std::string::npos;
}

const char* contentTypeOf(const std::string& path)
{
    struct {
        const char* suffix;
        const char* type;
    } const types[] = {{".html", "text/html"}, {".js", "application/javascript"},
                       {".css", "text/css"},   {".json", "application/json"},
                       {".png", "image/png"},  {".txt", "text/plain"}};
    for (auto const& t : types) {
        size_t const n = strlen(t.suffix);
        if (path.size() >= n && path.compare(path.size() - n, n, t.suffix) == 0)
            return t.type;
    }
    return "application/octet-stream";
}

// The request's bytes in the order the module reads them; a large body is
// kept in a temporary file as the appliance's server does.
struct Connection {
    connection con{};

    Connection()
    {
        con.request_path = buffer_init();
        con.request_headers = array_init();
        con.request_content = chunkqueue_init();
        con.response_headers = array_init();
        con.write_queue = chunkqueue_init();
    }
    ~Connection()
    {
        buffer_free(con.request_path);
        array_free(con.request_headers);
        chunkqueue_free(con.request_content);
        array_free(con.response_headers);
        chunkqueue_free(con.write_queue);
    }
};

// A listening, non-blocking socket on the address; -1 on failure.
evutil_socket_t listenOn(const std::string& address, unsigned short port, unsigned short& bound)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return -1;
    }
    int const fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int const on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    bound = ntohs(storage.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
    return fd;
}

}  // namespace

struct WebHost::Impl {
    WebHostOptions options;
    server srv{-1};
    plugin plug{};
    void* library = nullptr;
    event_base* base = nullptr;
    std::unique_ptr<HttpServer> http;
    unsigned short port = 0;
    std::unique_ptr<DigestGuard> guard;

    ~Impl()
    {
        if (plug.cleanup && plug.data)
            plug.cleanup(&srv, plug.data);
        buffer_free(plug.name);
        http.reset();
        if (base)
            event_base_free(base);
        if (library)
            dlclose(library);
        if (srv.log_fd >= 0)
            close(srv.log_fd);
    }

    bool loadModule(std::string& error)
    {
        library = dlopen(options.module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            error = dlerror();
            return false;
        }
        std::string name = options.module.substr(options.module.find_last_of('/') + 1);
        name = name.substr(0, name.find('.'));
        auto init = reinterpret_cast<plugin_init_fn>(dlsym(library, (name + "_plugin_init").c_str()));
        if (!init || init(&plug) != 0) {
            error = "no plug-in entry " + name + "_plugin_init";
            return false;
        }
        if (plug.version != WEBHOST_PLUGIN_VERSION) {
            error = "plug-in version mismatch";
            return false;
        }
        plug.data = plug.init ? plug.init() : nullptr;
        if (!plug.data) {
            error = "plug-in failed to start";
            return false;
        }
        if (plug.set_defaults && plug.set_defaults(&srv, plug.data) != HANDLER_GO_ON) {
            error = "plug-in refused its defaults";
            return false;
        }
        return true;
    }

    void fill(Connection& c, HttpRequest& req)
    {
        std::string path;
        decodedPath(req.target, path);  // a path with a NUL was refused at the screen
        buffer_append_string_len(c.con.request_path, path.data(), path.size());
        c.con.method = methodOf(req.method);
        for (auto const& h : req.headers) {
            std::string key = h.first;
            if (strcasecmp(key.c_str(), "Content-Type") == 0)
                key = "Content-Type";
            array_set_key_value(c.con.request_headers, key.data(), key.size(), h.second.data(),
                                h.second.size());
        }
        if (!req.bodyFile.empty()) {
            // Kept in a file by the server as it arrived; it removes the file.
            c.con.request_content_length = static_cast<off_t>(req.bodyLength);
            appendFilePieces(c, req.bodyFile, req.bodyLength);
            return;
        }
        // Bodies up to the memory limit; the server wrote longer ones out.
        evbuffer* body = req.body;
        size_t const length = evbuffer_get_length(body);
        c.con.request_content_length = static_cast<off_t>(length);
        if (length > 0)
            chunkqueue_append_mem(c.con.request_content,
                                  reinterpret_cast<const char*>(evbuffer_pullup(body, -1)), length);
    }

    // In pieces of the file, as the appliance's server keeps a large body.
    static void appendFilePieces(Connection& c, const std::string& name, uint64_t length)
    {
        for (uint64_t at = 0; at < length; at += kTempFilePiece)
            chunkqueue_append_file(c.con.request_content, name.c_str(), static_cast<off_t>(at),
                                   static_cast<off_t>(std::min<uint64_t>(kTempFilePiece, length - at)));
    }

    // Whether every header the module set can be written as it is; the
    // first that cannot is logged.
    bool headersWritable(const array* headers)
    {
        for (size_t i = 0; i < headers->used; ++i) {
            if (writableHeader(headers->data[i]->key, headers->data[i]->value))
                continue;
            log_error_write(&srv, __FILE__, __LINE__,
                            "the module's answer header \"%s\" refused (a control byte, or a "
                            "name that is no token): answered 500 in its place",
                            printable(textOf(headers->data[i]->key)).c_str());
            return false;
        }
        return true;
    }

    void sendModuleReply(Connection& c, HttpResponse& response, int status)
    {
        array const* headers = c.con.response_headers;
        // Nothing of the module's answer goes out then: without the header
        // it is not the answer the module meant.
        if (!headersWritable(headers)) {
            response.status = 500;
            return;
        }
        response.status = status;
        for (size_t i = 0; i < headers->used; ++i)
            response.headers.emplace_back(headers->data[i]->key->ptr,
                                          headers->data[i]->value->ptr);
        for (chunk* ch = c.con.write_queue->first; ch; ch = ch->next)
            if (ch->type == MEM_CHUNK && ch->mem->ptr)
                response.body.append(ch->mem->ptr, static_cast<size_t>(ch->length));
    }

    void serveFile(Connection& c, HttpResponse& response)
    {
        std::string path = c.con.request_path->ptr ? c.con.request_path->ptr : "/";
        // Only a path from the root's top: another (empty, "*" or a bare
        // name) would name the root itself or a file beside it.
        if (options.documentRoot.empty() || path.empty() || path[0] != '/' ||
            path.find("..") != std::string::npos) {
            notFound(response);
            return;
        }
        if (path.back() == '/')
            path += "index.html";
        std::string const file = options.documentRoot + path;
        // Only a regular file is served. Anything else is never opened (a
        // device may act on an open), and the open does not wait, so that a
        // FIFO put there meanwhile does not hold the host until a writer
        // comes: what was opened is looked at again.
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            notFound(response);
            return;
        }
        // Sent from the file as the client takes it: answers nobody reads
        // cost the host no copies of their files.
        int const fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                close(fd);
            notFound(response);
            return;
        }
        response.headers.emplace_back("Content-Type", contentTypeOf(path));
        response.fileFd = fd;
        response.fileLength = static_cast<uint64_t>(st.st_size);
    }

    // Before any of the body is read: a body is only taken from a client
    // that has proven the login.
    bool screen(const HttpRequest& req, HttpResponse& refusal)
    {
        if (!methodServed(req.method)) {
            refusal.status = 501;
            return false;
        }
        std::string path;
        if (!decodedPath(req.target, path)) {
            refusal.status = 400;
            return false;
        }
        if (!guard)
            return true;
        const char* header = req.header("Authorization");
        // Every method served is checked, those the module is not told by
        // name too (OPTIONS, PATCH): their answers are as good as any.
        DigestGuard::Verdict const verdict = header ? guard->check(req.method, req.target, header)
                                                    : DigestGuard::Verdict::Refused;
        if (verdict == DigestGuard::Verdict::Allowed)
            return true;
        refusal.status = 401;
        refusal.headers.emplace_back("WWW-Authenticate",
                                     guard->challenge(verdict == DigestGuard::Verdict::Stale));
        return false;
    }

    // Behind the front the host trusts the front's login; any other user of
    // the machine could reach the loopback port as well, and is turned away
    // before a byte of its request is read.
    bool admit(evutil_socket_t fd)
    {
        if (guard)
            return true;
        long const user = loopbackPeerUser(fd);
        return user >= 0 && static_cast<uid_t>(user) == geteuid();
    }

    void handle(HttpRequest& req, HttpResponse& response)
    {
        Connection c;
        fill(c, req);
        handler_t const result = plug.handle_uri_clean(&srv, &c.con, plug.data);
        if (result == HANDLER_GO_ON) {
            serveFile(c, response);
            return;
        }
        // A failed request keeps the status the module set, without a body;
        // a finished one without a status is an empty 200.
        bool const finished = result == HANDLER_FINISHED;
        int const status = c.con.http_status ? c.con.http_status : finished ? 200 : 500;
        if (!finished) {
            chunkqueue_free(c.con.write_queue);
            c.con.write_queue = chunkqueue_init();
        }
        sendModuleReply(c, response, status);
    }
};

WebHost::WebHost() : m_impl(std::make_unique<Impl>()) {}
WebHost::~WebHost() = default;

bool WebHost::start(const WebHostOptions& options, std::string& error)
{
    Impl& m = *m_impl;
    m.options = options;
    if (!options.logFile.empty())
        m.srv.log_fd = open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                            0640);
    if (!options.digestFile.empty())
        m.guard = std::make_unique<DigestGuard>(options.digestFile, options.realm);
    if (!m.loadModule(error))
        return false;
    m.base = event_base_new();
    if (!m.base) {
        error = "no event loop";
        return false;
    }
    HttpLimits limits{};
    limits.maxHeaderBytes = kWebHostMaxHeaderBytes;
    limits.maxBodyBytes = kWebHostBodyLimit;
    limits.memoryBodyBytes = options.memoryBodyLimit;
    limits.idleSeconds = kWebHostIdleSeconds;
    limits.headSeconds = kWebHostHeadSeconds;
    limits.minBytesPerSecond = kWebHostMinBytesPerSecond;
    limits.maxConnections = kWebHostMaxConnections;
    m.http = std::make_unique<HttpServer>(
        m.base, limits, [&m](evutil_socket_t fd) { return m.admit(fd); },
        [&m](const HttpRequest& req, HttpResponse& refusal) { return m.screen(req, refusal); },
        [&m](HttpRequest& req, HttpResponse& response) { m.handle(req, response); });
    // Bound here rather than by name: a name lookup refuses 127.0.0.1 in a
    // network namespace whose only address is the loopback's.
    evutil_socket_t const fd = listenOn(options.address, options.port, m.port);
    if (fd < 0 || !m.http->listen(fd)) {
        if (fd >= 0)
            close(fd);
        error = "cannot bind " + options.address + ":" + std::to_string(options.port);
        return false;
    }
    return true;
}

unsigned short WebHost::port() const
{
    return m_impl->port;
}

int WebHost::run()
{
    // SIGINT and SIGTERM end the loop from inside it.
    auto onSignal = [](evutil_socket_t, short, void* base) {
        event_base_loopbreak(static_cast<event_base*>(base));
    };
    event* interrupt = evsignal_new(m_impl->base, SIGINT, onSignal, m_impl->base);
    event* terminate = evsignal_new(m_impl->base, SIGTERM, onSignal, m_impl->base);
    evsignal_add(interrupt, nullptr);
    evsignal_add(terminate, nullptr);
    int const result = event_base_dispatch(m_impl->base);
    event_free(interrupt);
    event_free(terminate);
    return result;
}

void WebHost::stop()
{
    if (m_impl->base)
        event_base_loopbreak(m_impl->base);
}
