// Request bodies: URL-encoded forms and multipart uploads into the
// parameters, and the reading of single fields.

#include "WebModule.h"
#include "WebMultipart.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kMultipart[] = "multipart/form-data";

// One mapped temporary-file piece of a body.
class MappedPiece
{
public:
    MappedPiece(server* srv, chunk* c)
    {
        int fd = c->fd;
        if (fd < 0 && (fd = open(c->file_name->ptr, O_RDONLY | O_CLOEXEC)) < 0) {
            log_error_write(srv, __FILE__, __LINE__, "open failed: %s", strerror(errno));
            return;
        }
        m_length = static_cast<size_t>(c->offset + c->length);
        void* map = m_length ? mmap(nullptr, m_length, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
        if (map == MAP_FAILED)
            log_error_write(srv, __FILE__, __LINE__, "mmap failed: %s %s %d", strerror(errno),
                            c->file_name->ptr, fd);
        // The mapping outlives the descriptor.
        close(fd);
        c->fd = -1;
        if (map == MAP_FAILED)
            return;
        m_map = static_cast<const char*>(map);
        m_data = m_map ? m_map + c->offset : "";
        m_ok = true;
    }
    ~MappedPiece()
    {
        if (m_map)
            munmap(const_cast<char*>(m_map), m_length);
    }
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

std::string& decodedValue()
{
    static std::string value;
    return value;
}

}  // namespace

int parse_urlencoded_chunk(const char* piece, size_t length, array* parameters)
{
    if (!piece || !parameters)
        return -1;
    std::string const text(piece, length);
    size_t start = 0;
    size_t const bodyStart = text.find("\r\n\r\n");
    if (bodyStart != std::string::npos)
        start = bodyStart + 4;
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

handler_t parse_query_params(server* srv, connection* con, plugin_data* p)
{
    MultipartParser multipart;
    bool isMultipart = false;
    bool parseMultipart = false;
    if (data_string* type = array_get_element_klen(con->request_headers, "Content-Type", 12)) {
        const char* value = type->value->ptr ? type->value->ptr : "";
        if (strncasecmp(value, kMultipart, sizeof kMultipart - 1) == 0) {
            isMultipart = true;
            if (const char* b = strcasestr(value + sizeof kMultipart - 1, "boundary=")) {
                b += 9;
                multipart.multipart_parser_init(b, strlen(b));
                parseMultipart = true;
            }
        }
    }
    if (con->request_content->bytes_in < con->request_content_length) {
        handler_t const read = connection_handle_read_post_state(srv, con);
        if (read != HANDLER_GO_ON)
            return read;
    }
    if (con->request_content_length == 0)
        return HANDLER_GO_ON;
    buffer_reset(p->scratch);
    for (chunk* c = con->request_content->first; c; c = c->next) {
        if (c->type == MEM_CHUNK) {
            const char* bytes = c->mem->ptr ? c->mem->ptr + c->offset : "";
            size_t const length = static_cast<size_t>(c->length);
            if (!isMultipart)
                parse_urlencoded_chunk(bytes, length, p->parameters);
            else if (parseMultipart)
                multipart.parse_multipart_chunk(srv, bytes, length, p->parameters);
            continue;
        }
        if (!isMultipart)
            continue;  // a form kept in a file is not read
        MappedPiece piece(srv, c);
        if (!piece.ok())
            return HANDLER_ERROR;
        if (parseMultipart)
            multipart.parse_multipart_chunk(srv, piece.data(), static_cast<size_t>(c->length),
                                            p->parameters);
    }
    multipart.finish();
    return HANDLER_GO_ON;
}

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

const char* get_array_element_value(array* parameters, const char* key, int index)
{
    char name[79];
    snprintf(name, sizeof name, "%s[%d]", key, index);
    return get_value(parameters, name);
}

const char* get_2darray_element_value(array* parameters, const char* key, int row, int column)
{
    char name[79];
    snprintf(name, sizeof name, "%s[%d][%d]", key, row, column);
    return get_value(parameters, name);
}
