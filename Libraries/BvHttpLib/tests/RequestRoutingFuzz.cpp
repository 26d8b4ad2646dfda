// Raw HTTP requests through every route of the console, over a local socket,
// against a container of the real engine whose project does not load (the
// container then answers every operation with a failure).

#include <event2/event.h>
#include <event2/http.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BvLoader.h"
#include "RouteSupport.h"
#include "WebServer.h"
#include "bv/IAssemblyContainer.h"

namespace {

struct Console
{
    Console()
    {
        char folder[] = "/tmp/bvhttp-fuzz-XXXXXX";
        root = mkdtemp(folder) ? folder : "/tmp";
        bvhttp::setProjectFolder(root + "/missing.xml");
        if (bvInitialize(&engine, CMetaString(BV_ENGINE_DIR)) == 0 &&
            bvCreateAssemblyContainer(engine, &container) == BV_OK) {
            container->put_StorageFileName(CMetaString((root + "/missing.xml").c_str()));
            container->Initialize(nullptr);
        }
    }
    std::string root;
    BvHandle* engine = nullptr;
    IAssemblyContainer* container = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Console console;
    if (!console.container)
        std::abort();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/http", console.root.c_str());
    unlink(address.sun_path);
    int const listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int const client = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr const* where = reinterpret_cast<sockaddr const*>(&address);
    if (listener < 0 || client < 0 || bind(listener, where, sizeof address) != 0 ||
        listen(listener, 1) != 0 || connect(client, where, sizeof address) != 0)
        std::abort();
    event_base* base = event_base_new();
    evhttp* http = evhttp_new(base);
    bvhttp::limitRequests(http);
    bvhttp::registerRoutes(http, base, console.container, BVHTTP_SERVER_MODE_FULL, nullptr,
                           console.root.c_str());
    evhttp_accept_socket(http, listener);  // the server closes it when freed
    if (size > 0 && write(client, data, size) < 0) {
        // A full socket buffer only shortens the request.
    }
    shutdown(client, SHUT_WR);
    for (int pass = 0; pass < 50; ++pass)
        event_base_loop(base, EVLOOP_NONBLOCK);
    evhttp_free(http);
    event_base_free(base);
    close(client);
    return 0;
}
