// A plug-in for the host's own tests: every path under "/api" is answered
// 200 with "<number of the request> <body bytes>", so a test sees which
// requests reached a module; other paths are left to the host's files.
// "/api/sleep/<ms>" first holds the host for that many milliseconds, as a
// module waiting for its service does.

#include "webhost/WebPlugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

namespace {

int g_Requests = 0;
int g_Data = 0;

handler_t answer(server*, connection* con, void*)
{
    if (strncmp(con->request_path->ptr, "/api", 4) != 0)
        return HANDLER_GO_ON;
    if (strncmp(con->request_path->ptr, "/api/sleep/", 11) == 0)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(atoi(con->request_path->ptr + 11)));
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
