#pragma once

// The web server's plug-in interface as the management web module uses it:
// the plug-in record and its hooks, the server's buffer, key/value array and
// chunk queue, the connection's request and response, and the functions a
// plug-in calls back into the server. Our host program (webhost) provides
// the functions and loads plug-ins through this interface; the layout is our
// own and does not claim to match any particular server build.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The interface version a plug-in must report; the host refuses any other.
#define WEBHOST_PLUGIN_VERSION 0x10433u

typedef enum {
    HANDLER_UNSET = 0,
    HANDLER_GO_ON = 1,
    HANDLER_FINISHED = 2,
    HANDLER_COMEBACK = 3,
    HANDLER_WAIT_FOR_EVENT = 4,
    HANDLER_ERROR = 5,
} handler_t;

typedef enum {
    HTTP_METHOD_UNSET = -1,
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_POST = 1,
    HTTP_METHOD_HEAD = 2,
    HTTP_METHOD_PUT = 3,
    HTTP_METHOD_DELETE = 4,
    HTTP_METHOD_OTHER = 5,
} http_method_t;

// A growable byte string; `used` counts the terminating zero, so an empty
// buffer has used 0 or 1.
typedef struct buffer {
    char* ptr;
    size_t used;
    size_t size;
} buffer;

buffer* buffer_init(void);
buffer* buffer_init_string(const char* text);
void buffer_free(buffer* b);
void buffer_reset(buffer* b);
void buffer_append_string_len(buffer* b, const char* text, size_t length);
// Decodes %XX sequences in place; "+" stays "+".
void buffer_urldecode_path(buffer* b);

typedef struct data_string {
    buffer* key;
    buffer* value;
} data_string;

typedef struct array {
    data_string** data;
    size_t used;
    size_t size;
} array;

array* array_init(void);
void array_free(array* a);
void array_reset(array* a);
data_string* array_get_element_klen(const array* a, const char* key, size_t klen);
// Sets or replaces the value of a key.
void array_set_key_value(array* a, const char* key, size_t klen, const char* value,
                         size_t vlen);

typedef enum { MEM_CHUNK = 0, FILE_CHUNK = 1 } chunk_type;

// One piece of a body: bytes in memory, or a byte range of a (temporary) file
// named by `file_name`; `fd` is -1 until the file is opened.
typedef struct chunk {
    struct chunk* next;
    chunk_type type;
    buffer* mem;
    buffer* file_name;
    int fd;
    off_t offset;
    off_t length;
} chunk;

typedef struct chunkqueue {
    chunk* first;
    chunk* last;
    off_t bytes_in;
} chunkqueue;

chunkqueue* chunkqueue_init(void);
void chunkqueue_free(chunkqueue* cq);
// Appends a copy of the buffer's bytes.
void chunkqueue_append_buffer(chunkqueue* cq, buffer* b);
void chunkqueue_append_mem(chunkqueue* cq, const char* bytes, size_t length);
void chunkqueue_append_file(chunkqueue* cq, const char* file_name, off_t offset, off_t length);

typedef struct server {
    int log_fd;  // where log_error_write writes; -1 for nowhere
} server;

typedef struct connection {
    buffer* request_path;   // the cleaned request path; a plug-in may rewrite it
    http_method_t method;
    int handled_elsewhere;  // another plug-in already answers the request
    array* request_headers;
    off_t request_content_length;
    chunkqueue* request_content;  // the body pieces received so far
    int http_status;              // 0 until someone sets it
    array* response_headers;
    chunkqueue* write_queue;  // the response body
    int file_finished;        // the response is complete
    void* host_data;          // the host's own
} connection;

void http_header_response_set(connection* con, const char* key, size_t klen, const char* value,
                              size_t vlen);
// Appends to a header's value (joined by ", "), or sets it when absent.
void http_header_response_append(connection* con, const char* key, size_t klen,
                                 const char* value, size_t vlen);
// Reads more of the request body into request_content; HANDLER_GO_ON when
// the whole declared length is there.
handler_t connection_handle_read_post_state(server* srv, connection* con);
// printf-style; the host prefixes the source position.
void log_error_write(server* srv, const char* file, unsigned int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

typedef struct plugin {
    size_t version;
    buffer* name;
    void* (*init)(void);
    handler_t (*set_defaults)(server* srv, void* p_d);
    handler_t (*cleanup)(server* srv, void* p_d);
    handler_t (*handle_trigger)(server* srv, void* p_d);
    handler_t (*handle_uri_clean)(server* srv, connection* con, void* p_d);
    handler_t (*connection_reset)(server* srv, connection* con, void* p_d);
    void* data;
    void* lib;
} plugin;

// What the host looks up in a plug-in library: "<name>_plugin_init".
typedef int (*plugin_init_fn)(plugin* p);

#ifdef __cplusplus
}  // extern "C"
#endif
