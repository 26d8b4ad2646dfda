// A plug-in for the host's own tests: every path under "/api" is answered
// 200 with "<number of the request> <body bytes>", so a test sees which
// requests reached a module; other paths are left to the host's files.
// "/api/sleep/<ms>" first holds the host for that many milliseconds, as a
// module waiting for its service does; "/api/header/<kind>" sets one answer
// header of that kind (the table below) besides its body, as a module that
// writes a client's text into a header would.

#include "webhost/WebPlugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_Requests = 0;
int g_Data = 0;

// Names and values with their lengths: a NUL is part of some.
struct Header {
    const char* kind;
    std::string name;
    std::string value;
};

std::vector<Header> const& headerKinds()
{
    static std::vector<Header> const kinds = {
        {"crlf", "Location", "/a\r\nSet-Cookie: injected=1"},
        {"lf", "Location", "/a\nSet-Cookie: injected=1"},
        {"cr", "Location", "/a\rSet-Cookie: injected=1"},
        {"escape", "X-Text", "a\x1b[31mred"},
        {"delete", "X-Text", "a\x7f"},
        {"nul", "X-Text", std::string("a\0Set-Cookie: injected=1", 24)},
        {"name-crlf", "X-Text\r\nSet-Cookie: injected=1\r\nX-B", "b"},
        {"name-control", "X-\x01Text", "b"},
        {"name-blank", "X Text", "b"},
        {"name-colon", "Set-Cookie: injected=1", "b"},
        {"name-empty", "", "b"},
        {"tab", "X-Text", "a\tb"},
        {"above-ascii", "X-Text", "caf\xc3\xa9"},
    };
    return kinds;
}

void setHeader(connection* con, const char* kind)
{
    for (Header const& h : headerKinds())
        if (strcmp(h.kind, kind) == 0)
            http_header_response_set(con, h.name.data(), h.name.size(), h.value.data(),
                                     h.value.size());
}

handler_t answer(server*, connection* con, void*)
{
    if (strncmp(con->request_path->ptr, "/api", 4) != 0)
        return HANDLER_GO_ON;
    if (strncmp(con->request_path->ptr, "/api/sleep/", 11) == 0)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(atoi(con->request_path->ptr + 11)));
    if (strncmp(con->request_path->ptr, "/api/header/", 12) == 0)
        setHeader(con, con->request_path->ptr + 12);
    char text[64];
    int const length = snprintf(text, sizeof text, "%d %lld", ++g_Requests,
                                static_cast<long long>(con->request_content->bytes_in));
    chunkqueue_append_mem(con->write_queue, text, static_cast<size_t>(length));
    con->http_status = 200;
    con->file_finished = 1;
    return HANDLER_FINISHED;
}

}  // namespace

extern "C" int webhost_test_module_plugin_init(plugin* p)
{
    p->version = WEBHOST_PLUGIN_VERSION;
    p->name = buffer_init_string("webhost_test_module");
    p->init = [] { return static_cast<void*>(&g_Data); };
    p->handle_uri_clean = answer;
    return 0;
}
