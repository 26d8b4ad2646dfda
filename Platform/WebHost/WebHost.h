#pragma once

// A small web server for one plug-in module: it loads the module as the
// appliance's web server would (the plug-in record, init, set-defaults),
// serves HTTP with libevent's evhttp, hands every request to the module's
// URI hook and serves what the module passes on from a document folder.
// One thread: the event loop; a module that waits holds every request, as
// in the appliance's server.

#include "webhost/WebPlugin.h"

#include <memory>
#include <string>

// The largest request body taken. Above the module's own limit for uploads
// (the appliance's firmware packages), so that the module refuses a body too
// large for it in its own words and only a body beyond any use meets the
// HTTP library's refusal.
constexpr size_t kWebHostBodyLimit = (512u + 64u) << 20;

struct WebHostOptions {
    std::string module;         // path of the plug-in library
    std::string address = "127.0.0.1";
    unsigned short port = 0;    // 0: the system chooses; printed at start
    std::string documentRoot;   // static files; none when empty
    std::string logFile;        // the server's error log; none when empty
    size_t memoryBodyLimit = 64 * 1024;  // larger bodies go to a temporary file
    // Standalone: the web user's htdigest file and realm; every request must
    // then carry Digest credentials. Empty behind a front server that
    // authenticates.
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
