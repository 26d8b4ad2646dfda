// Request bodies: URL-encoded forms and multipart uploads into the
// parameters, and the reading of single fields.

#include "WebModule.h"
#include "WebMultipart.h"
#include "WebReplies.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The media type that a Content-Type value must begin with, compared without regard to case;
// sizeof less one is its length without the NUL.
constexpr char kMultipart[] = "multipart/form-data";

// One temporary-file piece of a body, mapped for as long as it is read:
// only the pages of its own byte range, so a large body never lies in
// memory whole.
class MappedPiece
{
public:
    // Uses the chunk's open descriptor if it has one, or else opens its file by name. ok() stays
    // false when opening or mapping fails, and the caller then refuses the whole body.
    MappedPiece(server* srv, chunk* c)
    {
        int fd = c->fd;
        if (fd < 0 && (fd = open(c->file_name->ptr, O_RDONLY | O_CLOEXEC)) < 0) {
            log_error_write(srv, __FILE__, __LINE__, "open failed: %s", strerror(errno));
            return;
        }
        // mmap needs a page-aligned offset. With pages of 4096 and a chunk at offset 5000, the
        // mapping starts at 4096 and spans 904 bytes more than the chunk, and data() points 904
        // bytes in.
        off_t const page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
        off_t const start = c->offset - c->offset % page;
        m_length = static_cast<size_t>(c->offset + c->length - start);
        // An empty chunk maps nothing. It still counts as ok and reads as the empty string.
        void* map = c->length ? mmap(nullptr, m_length, PROT_READ, MAP_PRIVATE, fd, start)
                              : nullptr;
        if (map == MAP_FAILED)
            log_error_write(srv, __FILE__, __LINE__, "mmap failed: %s %s %d", strerror(errno),
                            c->file_name->ptr, fd);
        // The mapping outlives the descriptor.
        close(fd);
        // The chunk keeps no descriptor afterwards, so mapping it again opens its file by name.
        c->fd = -1;
        if (map == MAP_FAILED)
            return;
        m_map = static_cast<const char*>(map);
        m_data = m_map ? m_map + (c->offset - start) : "";
        m_ok = true;
    }
    ~MappedPiece()
    {
        // Only a real mapping is unmapped; an empty chunk leaves m_map null.
        if (m_map)
            munmap(const_cast<char*>(m_map), m_length);
    }
    // Copies are refused, so one mapping is never unmapped twice.
    MappedPiece(MappedPiece const&) = delete;
    MappedPiece& operator=(MappedPiece const&) = delete;

    bool ok() const { return m_ok; }
    const char* data() const { return m_data; }

private:
    const char* m_map = nullptr;
    const char* m_data = "";
    size_t m_length = 0;
    bool m_ok = false;
};

// A body refused for its declared size, before any of it is read: an upload
// in the shape of the file reply, a form in that of the error list.
handler_t refuseBody(server* srv, connection* con, plugin_data* p, bool upload)
{
    std::string const body =
        upload ? "[ {\"status\" : \"error\", \"message\" : \"File too large\"} ]"
               : "[\n{\"message\" : \"Request too large\", \"property\" : \"\"}\n]";
    log_error_write(srv, __FILE__, __LINE__, "body of %lld bytes refused",
                    static_cast<long long>(con->request_content_length));
    // The reply is 413 with a JSON body. If the body cannot be stored, the handler returns
    // HANDLER_ERROR instead.
    con->http_status = 413;
    if (!json_set(srv, p, body))
        return HANDLER_ERROR;
    return tolmar_sysmgmt_send_reply(con, p);
}

// Holds get_value's result. Each call overwrites it, so a returned pointer is good only until the
// next get_value, get_array_element_value or get_2darray_element_value.
std::string& decodedValue()
{
    static std::string value;
    return value;
}

}  // namespace

// Splits text on '&' into key=value pairs and sets each pair into the parameters still
// percent-encoded; get_value decodes when the field is read. A pair with no '=' is skipped.
// Returns -1 only for a null piece or array.
int parse_urlencoded_chunk(const char* piece, size_t length, array* parameters)
{
    if (!piece || !parameters)
        return -1;
    std::string const text(piece, length);
    size_t start = 0;
    size_t const bodyStart = text.find("\r\n\r\n");
    if (bodyStart != std::string::npos)
        start = bodyStart + 4;
    // The test is <=, so text that ends in '&' gives one last empty pair, which has no '=' and is
    // skipped.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        std::string const pair = text.substr(start, end - start);
        size_t const first = pair.find('=');
        if (first != std::string::npos) {
            size_t const last = pair.rfind('=');
            array_set_key_value(parameters, pair.data(), first, pair.data() + last + 1,
                                pair.size() - last - 1);
        }
        start = end + 1;
    }
    return 0;
}

// Reads the current request body into p->parameters. The declared length is checked against the
// limit for its kind before anything is read. Each chunk then goes either to the scratch buffer
// (URL-encoded) or to the multipart parser.
handler_t parse_query_params(server* srv, connection* con, plugin_data* p)
{
    MultipartParser multipart;
    bool isMultipart = false;
    bool parseMultipart = false;
    if (data_string* type = array_get_element_klen(con->request_headers, "Content-Type", 12)) {
        const char* value = type->value->ptr ? type->value->ptr : "";
        if (strncasecmp(value, kMultipart, sizeof kMultipart - 1) == 0) {
            isMultipart = true;
            // The boundary is everything after "boundary=" to the end of the header value. Without
            // it, the body counts as multipart but is read and ignored.
            if (const char* b = strcasestr(value + sizeof kMultipart - 1, "boundary=")) {
                b += 9;
                multipart.multipart_parser_init(b, strlen(b));
                parseMultipart = true;
            }
        }
    }
    // A negative length counts as too large. For example, a multipart body declaring 600 MiB
    // exceeds uploadLimit and is answered 413 before a byte of it is read.
    if (con->request_content_length < 0 ||
        static_cast<uint64_t>(con->request_content_length) >
            (isMultipart ? p->uploadLimit : p->formLimit))
        return refuseBody(srv, con, p, isMultipart);
    // Until the whole body is in, any outcome of the host's read other than HANDLER_GO_ON is
    // passed up unchanged, and nothing is parsed.
    if (con->request_content->bytes_in < con->request_content_length) {
        handler_t const read = connection_handle_read_post_state(srv, con);
        if (read != HANDLER_GO_ON)
            return read;
    }
    if (con->request_content_length == 0)
        return HANDLER_GO_ON;
    // The scratch buffer is shared between requests, so it is emptied before the body is
    // collected.
    buffer_reset(p->scratch);
    // A form is read whole, wherever the server keeps its pieces: a pair may
    // span two of them.
    for (chunk* c = con->request_content->first; c; c = c->next) {
        if (c->type == MEM_CHUNK) {
            const char* bytes = c->mem->ptr ? c->mem->ptr + c->offset : "";
            size_t const length = static_cast<size_t>(c->length);
            if (!isMultipart)
                buffer_append_string_len(p->scratch, bytes, length);
            else if (parseMultipart)
                multipart.parse_multipart_chunk(srv, bytes, length, p->parameters);
            continue;
        }
        // A file chunk is mapped only while it is copied or parsed; the mapping ends with this
        // iteration.
        MappedPiece piece(srv, c);
        // Returning here destroys the parser, which deletes an upload file it still has open.
        if (!piece.ok())
            return HANDLER_ERROR;
        size_t const length = static_cast<size_t>(c->length);
        if (!isMultipart)
            buffer_append_string_len(p->scratch, piece.data(), length);
        else if (parseMultipart)
            multipart.parse_multipart_chunk(srv, piece.data(), length, p->parameters);
    }
    // The buffer's used count includes the terminating NUL, hence the minus one.
    if (!isMultipart)
        parse_urlencoded_chunk(p->scratch->ptr ? p->scratch->ptr : "",
                               p->scratch->used ? p->scratch->used - 1 : 0, p->parameters);
    // A file part that the body did not close is deleted here. For a URL-encoded body this does
    // nothing.
    multipart.finish();
    return HANDLER_GO_ON;
}

// Looks up key, percent-decodes a copy of its value and returns it from the shared store, or null
// when the key is absent. For example, a stored "a%20b" is returned as "a b".
const char* get_value(array* parameters, const char* key)
{
    data_string* entry = array_get_element_klen(parameters, key, strlen(key));
    if (!entry)
        return nullptr;
    buffer* decoded = buffer_init_string(entry->value->ptr ? entry->value->ptr : "");
    buffer_urldecode_path(decoded);
    decodedValue().assign(decoded->ptr ? decoded->ptr : "");
    buffer_free(decoded);
    return decodedValue().c_str();
}

// Reads the field named key[index]; for example, key server and index 2 read server[2].
const char* get_array_element_value(array* parameters, const char* key, int index)
{
    char name[79];
    snprintf(name, sizeof name, "%s[%d]", key, index);
    return get_value(parameters, name);
}

// Reads the field named key[row][column]; for example, route[1][0].
const char* get_2darray_element_value(array* parameters, const char* key, int row, int column)
{
    char name[79];
    snprintf(name, sizeof name, "%s[%d][%d]", key, row, column);
    return get_value(parameters, name);
}
