// The router with any method and path, and a body, in memory or in two
// pieces of a temporary file as the server keeps a large one: no service
// answers, so every route ends in its failure status; nothing may crash or
// leak.

#include "FuzzRoot.h"
#include "WebModule.h"

#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>

// The first byte picks the request: its value modulo 6 is the method, bit 0x80 adds a multipart
// Content-Type and bit 0x40 hands the body over as a file. The remaining bytes are the path up to
// the first newline, then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useFuzzRoot();
    if (size < 1)
        return 0;
    // Built on the first input and kept for all later ones, so anything the handler leaves in its
    // buffers carries over into the next request.
    static plugin_data* p = [] {
        auto* made = static_cast<plugin_data*>(calloc(1, sizeof(plugin_data)));
        made->parameters = array_init();
        made->scratch = buffer_init();
        made->json = static_cast<char*>(calloc(1, kJsonBufferStep));
        made->jsonSize = kJsonBufferStep;
        made->message = static_cast<char*>(calloc(1, kMessageBufferSize));
        made->messageSize = kMessageBufferSize;
        made->waitSeconds = 0;
        made->uploadLimit = kUploadBodyLimit;
        made->formLimit = kFormBodyLimit;
        return made;
    }();
    std::string const input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // With no newline the whole rest is the path and the body is empty.
    size_t const split = input.find('\n');
    std::string const path = input.substr(0, split);
    std::string const body = split == std::string::npos ? "" : input.substr(split + 1);

    server srv{-1};
    connection con{};
    con.request_path = buffer_init();
    // strlen stops at the first NUL, so a path with an embedded NUL reaches the router cut there.
    buffer_append_string_len(con.request_path, path.c_str(), strlen(path.c_str()));
    // For example, a first byte of 0xC5 (197) gives method 197 % 6 = 5, a multipart header and a
    // body in a file.
    con.method = static_cast<http_method_t>(data[0] % 6);
    con.request_headers = array_init();
    if (data[0] & 0x80) {
        std::string const type = "multipart/form-data; boundary=b";
        array_set_key_value(con.request_headers, "Content-Type", 12, type.data(), type.size());
    }
    con.request_content = chunkqueue_init();
    if (data[0] & 0x40) {
        // One fixed file under the fuzz root, rewritten for each input that asks for a file body.
        static std::string const file = sp_path("/tmp/fuzz-body");
        FILE* out = fopen(file.c_str(), "wb");
        if (!out)
            abort();
        fwrite(body.data(), 1, body.size(), out);
        fclose(out);
        // Two chunks that meet at the middle: a 5-byte body gives pieces of 2 and 3 bytes, and an
        // empty body gives two empty pieces.
        off_t const cut = static_cast<off_t>(body.size() / 2);
        chunkqueue_append_file(con.request_content, file.c_str(), 0, cut);
        chunkqueue_append_file(con.request_content, file.c_str(), cut,
                               static_cast<off_t>(body.size()) - cut);
    } else {
        chunkqueue_append_mem(con.request_content, body.data(), body.size());
    }
    // The declared length is always the whole body, whichever way it was queued.
    con.request_content_length = static_cast<off_t>(body.size());
    con.response_headers = array_init();
    con.write_queue = chunkqueue_init();
    mod_tolmar_sysmgmt_handle_uri_clean(&srv, &con, p);
    // Only what this request built is freed; the shared plugin data stays for the next input.
    buffer_free(con.request_path);
    array_free(con.request_headers);
    chunkqueue_free(con.request_content);
    array_free(con.response_headers);
    chunkqueue_free(con.write_queue);
    return 0;
}
