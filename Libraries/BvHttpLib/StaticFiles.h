#pragma once

struct evhttp_request;

namespace bvhttp {

// The content type a file of that path is served with.
char const* content_type_of(char const* path);

}  // namespace bvhttp

// Serves files and directory listings below the web root (the argument, a
// zero-terminated text that outlives the server). Nothing outside the root is
// served, also not through a link.
void send_document_cb(evhttp_request* request, void* webRoot);
// Logs the request, writes its body to standard output, replies 200.
void dump_request_cb(evhttp_request* request, void* argument);
