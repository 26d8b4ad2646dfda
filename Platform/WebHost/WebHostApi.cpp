// The server side of the plug-in interface: the functions a plug-in calls.

#include "webhost/WebPlugin.h"

#include "hex/HexDigit.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// As the web server does: no request can go on without its memory.
[[noreturn]] void outOfMemory()
{
    // Every allocator in this file ends here on failure, so callers of buffer_init, array_init and
    // the appends never see a null pointer.
    fputs("webhost: out of memory\n", stderr);
    abort();
}

void reserve(buffer* b, size_t size)
{
    if (size <= b->size)
        return;
    // Capacity starts at 64 and doubles until the request fits. For example, an empty buffer asked
    // for 100 bytes gets 128, and a 128-byte one asked for 300 gets 512.
    size_t grown = b->size ? b->size : 64;
    while (grown < size)
        grown *= 2;
    // While ptr is still null, realloc allocates fresh memory; otherwise it keeps the bytes
    // already there.
    char* ptr = static_cast<char*>(realloc(b->ptr, grown));
    if (!ptr)
        outOfMemory();
    b->ptr = ptr;
    b->size = grown;
}

data_string* findKey(const array* a, const char* key, size_t klen)
{
    for (size_t i = 0; i < a->used; ++i) {
        buffer* k = a->data[i]->key;
        // Because a stored key's used counts its terminating zero, the stored "Vary" (used 5)
        // matches a klen of 4. The bytes are compared exactly, so letter case counts.
        if (k->used == klen + 1 && memcmp(k->ptr, key, klen) == 0)
            return a->data[i];
    }
    return nullptr;
}

void setValue(buffer* b, const char* value, size_t vlen)
{
    // Reset and append reuse the value's existing allocation, growing it only when the new value
    // is longer.
    buffer_reset(b);
    buffer_append_string_len(b, value, vlen);
}

chunk* newChunk(chunkqueue* cq, chunk_type type)
{
    auto* c = static_cast<chunk*>(calloc(1, sizeof(chunk)));
    if (!c)
        outOfMemory();
    c->type = type;
    // Marks the file as unopened, since calloc would have left 0. chunkqueue_free closes only
    // descriptors that are not negative.
    c->fd = -1;
    // The first chunk becomes both head and tail; later chunks are linked after the tail, so order
    // is kept.
    if (cq->last)
        cq->last->next = c;
    else
        cq->first = c;
    cq->last = c;
    return c;
}

}  // namespace

extern "C" {

buffer* buffer_init(void)
{
    auto* b = static_cast<buffer*>(calloc(1, sizeof(buffer)));
    if (!b)
        outOfMemory();
    return b;
}

buffer* buffer_init_string(const char* text)
{
    buffer* b = buffer_init();
    buffer_append_string_len(b, text, strlen(text));
    return b;
}

void buffer_free(buffer* b)
{
    if (!b)
        return;
    free(b->ptr);
    free(b);
}

void buffer_reset(buffer* b)
{
    b->used = 0;
    if (b->ptr)
        b->ptr[0] = '\0';
}

void buffer_append_string_len(buffer* b, const char* text, size_t length)
{
    // Counts the bytes without the terminator; both used 0 and used 1 give 0. Appending "cd" to
    // "ab" (used 3): kept is 2, 5 bytes are reserved, and used becomes 5.
    size_t const kept = b->used ? b->used - 1 : 0;
    reserve(b, kept + length + 1);
    // With a length of 0 nothing is copied, yet the buffer still gets its terminator and used
    // becomes at least 1.
    if (length)
        memcpy(b->ptr + kept, text, length);
    b->used = kept + length + 1;
    b->ptr[b->used - 1] = '\0';
}

void buffer_urldecode_path(buffer* b)
{
    // An empty buffer may have no storage at all.
    if (b->used <= 1)
        return;
    char* out = b->ptr;
    for (const char* in = b->ptr; *in; ++in) {
        int hi = 0, lo = 0;
        // Only a '%' followed by two hex digits is decoded, so "%2Fa" becomes "/a" while "%zz" is
        // kept as written. Writing in place is possible because out never runs ahead of in.
        if (in[0] == '%' && (hi = hex::digitValue(in[1])) >= 0 &&
            (lo = hex::digitValue(in[2])) >= 0) {
            *out++ = static_cast<char>(hi * 16 + lo);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    b->used = static_cast<size_t>(out - b->ptr) + 1;
}

array* array_init(void)
{
    auto* a = static_cast<array*>(calloc(1, sizeof(array)));
    if (!a)
        outOfMemory();
    return a;
}

void array_reset(array* a)
{
    // Only the elements are freed; the pointer array is kept for reuse, and array_free releases it
    // afterwards.
    for (size_t i = 0; i < a->used; ++i) {
        buffer_free(a->data[i]->key);
        buffer_free(a->data[i]->value);
        free(a->data[i]);
    }
    a->used = 0;
}

void array_free(array* a)
{
    if (!a)
        return;
    array_reset(a);
    free(a->data);
    free(a);
}

data_string* array_get_element_klen(const array* a, const char* key, size_t klen)
{
    return findKey(a, key, klen);
}

void array_set_key_value(array* a, const char* key, size_t klen, const char* value, size_t vlen)
{
    if (data_string* existing = findKey(a, key, klen)) {
        setValue(existing->value, value, vlen);
        return;
    }
    if (a->used == a->size) {
        // The table starts at 16 slots and doubles when full. New keys are appended, so insertion
        // order is kept.
        size_t const size = a->size ? a->size * 2 : 16;
        auto* data = static_cast<data_string**>(realloc(a->data, size * sizeof(data_string*)));
        if (!data)
            outOfMemory();
        a->data = data;
        a->size = size;
    }
    auto* ds = static_cast<data_string*>(calloc(1, sizeof(data_string)));
    if (!ds)
        outOfMemory();
    ds->key = buffer_init();
    ds->value = buffer_init();
    buffer_append_string_len(ds->key, key, klen);
    buffer_append_string_len(ds->value, value, vlen);
    a->data[a->used++] = ds;
}

chunkqueue* chunkqueue_init(void)
{
    auto* cq = static_cast<chunkqueue*>(calloc(1, sizeof(chunkqueue)));
    if (!cq)
        outOfMemory();
    return cq;
}

void chunkqueue_free(chunkqueue* cq)
{
    if (!cq)
        return;
    for (chunk* c = cq->first; c;) {
        chunk* next = c->next;
        buffer_free(c->mem);
        buffer_free(c->file_name);
        if (c->fd >= 0)
            close(c->fd);
        free(c);
        c = next;
    }
    free(cq);
}

void chunkqueue_append_mem(chunkqueue* cq, const char* bytes, size_t length)
{
    chunk* c = newChunk(cq, MEM_CHUNK);
    c->mem = buffer_init();
    buffer_append_string_len(c->mem, bytes, length);
    c->length = static_cast<off_t>(length);
    // bytes_in adds up every appended length, memory and file chunks alike.
    // connection_handle_read_post_state compares this total with the declared length.
    cq->bytes_in += c->length;
}

void chunkqueue_append_buffer(chunkqueue* cq, buffer* b)
{
    // A fresh buffer has a null ptr and used 0; both are mapped to an empty append.
    chunkqueue_append_mem(cq, b->ptr ? b->ptr : "", b->used ? b->used - 1 : 0);
}

void chunkqueue_append_file(chunkqueue* cq, const char* file_name, off_t offset, off_t length)
{
    chunk* c = newChunk(cq, FILE_CHUNK);
    // Only the name is recorded here; fd stays -1 until the file is opened.
    c->file_name = buffer_init_string(file_name);
    c->offset = offset;
    c->length = length;
    cq->bytes_in += length;
}

void http_header_response_set(connection* con, const char* key, size_t klen, const char* value,
                              size_t vlen)
{
    array_set_key_value(con->response_headers, key, klen, value, vlen);
}

void http_header_response_append(connection* con, const char* key, size_t klen,
                                 const char* value, size_t vlen)
{
    data_string* existing = array_get_element_klen(con->response_headers, key, klen);
    if (!existing) {
        array_set_key_value(con->response_headers, key, klen, value, vlen);
        return;
    }
    // Appending "Origin" to a Vary of "Accept" gives "Accept, Origin".
    buffer_append_string_len(existing->value, ", ", 2);
    buffer_append_string_len(existing->value, value, vlen);
}

handler_t connection_handle_read_post_state(server*, connection* con)
{
    // The host hands a request over only with its whole body.
    return con->request_content->bytes_in >= con->request_content_length ? HANDLER_GO_ON
                                                                          : HANDLER_WAIT_FOR_EVENT;
}

void log_error_write(server* srv, const char* file, unsigned int line, const char* format, ...)
{
    // With no server or no log descriptor, the message is dropped.
    if (!srv || srv->log_fd < 0)
        return;
    char text[1024];
    int const head = snprintf(text, sizeof text, "(%s.%u) ", file, line);
    va_list args;
    va_start(args, format);
    // One byte is left spare so the newline added below always fits, even when the message is cut
    // short. The text then has no terminating zero, which write does not need.
    vsnprintf(text + head, sizeof text - static_cast<size_t>(head) - 1, format, args);
    va_end(args);
    size_t length = strlen(text);
    text[length++] = '\n';
    // The result is ignored, so a failed or short write silently loses the line.
    ssize_t const written = write(srv->log_fd, text, length);
    (void)written;
}

}  // extern "C"
