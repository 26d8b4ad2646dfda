#pragma once

// A small web server for one plug-in module: it loads the module as the
// appliance's web server would (the plug-in record, init, set-defaults),
// serves HTTP/1.1 on libevent's loop (HttpServer), hands every request to
// the module's URI hook and serves what the module passes on from a document
// folder.
// One thread: the event loop; a module that waits holds every request, as
// in the appliance's server.

#include "webhost/WebPlugin.h"

#include <cstdint>
#include <memory>
#include <string>

// What one request may cost before the host refuses it: the request line and
// headers together, and the body. The body's limit lies above the module's own
// limit for uploads (the appliance's firmware packages), so that the module
// refuses a body too large for it in its own words and only a body beyond any
// use meets the host's refusal.
constexpr size_t kWebHostMaxHeaderBytes = 32 * 1024;
constexpr size_t kWebHostBodyLimit = (512u + 64u) << 20;
// A connection that sends or takes nothing for this long is closed, and one
// whose request head is not whole this long after it could begin.
constexpr int kWebHostIdleSeconds = 10;
constexpr int kWebHostHeadSeconds = 20;
// A body must arrive, and an answer be taken, within the idle time and its
// length at this rate (a slow uplink's), however its bytes are paced.
constexpr uint64_t kWebHostMinBytesPerSecond = 16 * 1024;
// Connections served at once; beyond them one with nothing left to write
// (waiting for a head, reading a body, lingering after a refusal) makes
// room, the one furthest behind.
constexpr size_t kWebHostMaxConnections = 64;

struct WebHostOptions {
    std::string module;         // path of the plug-in library
    std::string address = "127.0.0.1";
    unsigned short port = 0;    // 0: the system chooses; printed at start
    std::string documentRoot;   // static files; none when empty
    std::string logFile;        // the server's error log; none when empty
    size_t memoryBodyLimit = 64 * 1024;  // larger bodies go to a temporary file
    // Standalone: the web user's htdigest file and realm; every request must
    // then carry Digest credentials. Empty behind a front server that
    // authenticates: then only peers of the host's own user are served,
    // the front being the one such peer.
    std::string digestFile;
    std::string realm;
};

class WebHost
{
public:
    WebHost();
    ~WebHost();
    WebHost(WebHost const&) = delete;
    WebHost& operator=(WebHost const&) = delete;

    // Loads the module and binds; false with `error` set when either fails.
    bool start(const WebHostOptions& options, std::string& error);
    unsigned short port() const;
    // Serves until stop() (from a signal handler's event) ends the loop.
    int run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
