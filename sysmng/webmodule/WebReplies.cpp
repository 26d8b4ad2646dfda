// The command exchange with the service, JSON formatting and the mapping of
// outcomes onto HTTP statuses.

#include "WebReplies.h"

#include "sysmng/SysMngCommands.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <cstdio>

namespace {

// One step of the JSON buffer bounds an error list.
constexpr size_t kErrorListLimit = kJsonBufferStep;

// Scratch space for escape_string, reused by each call. Its result is copied back into the field,
// so nothing points into it afterwards.
std::string& escapeBuffer()
{
    static std::string buffer;
    return buffer;
}

const char* escapeOf(unsigned char c, char (&code)[7])
{
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    if (c < 0x20) {
        snprintf(code, sizeof code, "\\u%04x", c);
        return code;
    }
    return nullptr;
}

// The acknowledgement header starts the message buffer, and its data follow it directly (ackData).
// It is meaningful only after tolmar_sysmgmt_command has filled or zeroed it.
const SysMngAck& ackOf(const plugin_data* p)
{
    return *reinterpret_cast<const SysMngAck*>(p->message);
}

char* ackData(plugin_data* p)
{
    return p->message + sizeof(SysMngAck);
}

// A rejection that carries error records: "[\n" objects ",\n" "\n]". The
// list keeps to the first JSON step; a longer one is cut and answers 507.
handler_t errorList(server* srv, connection* con, plugin_data* p)
{
    std::string body = "[\n";
    // A remainder shorter than one record is ignored.
    uint32_t const count = ackOf(p).len / sizeof(SysMngErrorRecord);
    for (uint32_t i = 0; i < count; ++i) {
        auto* record = reinterpret_cast<SysMngErrorRecord*>(ackData(p)) + i;
        // Records are escaped in place, so afterwards the message buffer no longer holds the
        // service's text as received.
        SysMngEndTexts(*record);
        escape_string(record->message, sizeof record->message);
        escape_string(record->property, sizeof record->property);
        body += std::string("{\"message\" : \"") + record->message + "\", \"property\" : \"" +
                record->property + "\"}";
        body += i + 1 < count ? ",\n" : "\n";
    }
    // The list must leave room for its closing bracket within the limit; otherwise it is answered
    // 507 without one.
    if (body.size() > kErrorListLimit - 2) {
        body.resize(kErrorListLimit);
        return reply_status(srv, con, p, 507, body);
    }
    body += "]";
    return reply_status(srv, con, p, 400, body);
}

// True when the acknowledgement data are one or more whole error records; an empty rejection has
// none.
bool carriesErrors(const plugin_data* p)
{
    uint32_t const len = ackOf(p).len;
    return len >= sizeof(SysMngErrorRecord) && len % sizeof(SysMngErrorRecord) == 0;
}

// Sets only the status and returns HANDLER_ERROR. Unlike reply_status, it stores no reply body.
handler_t hostError(connection* con, int status)
{
    con->http_status = status;
    return HANDLER_ERROR;
}

// Wraps one object in a one-element array: "[ {", the members, "} ]".
std::string recordReply(ObjectWriter object, char* record)
{
    std::string body = "[ {";
    object(body, record);
    return body + "} ]";
}

// Turns acknowledgement data holding whole records of size bytes into a JSON array. With size 40,
// len 120 gives three objects and len 0 gives "[ ]" with 200. Len 130 gives 500, since it is not a
// whole number of records.
handler_t listReply(server* srv, connection* con, plugin_data* p, size_t size,
                    ObjectWriter object)
{
    uint32_t const len = ackOf(p).len;
    if (len == 0)
        return json_set(srv, p, "[ ]") ? reply_status(srv, con, p, 200) : hostError(con, 507);
    if (len % size != 0)
        return hostError(con, 500);
    std::string body = "[\n";
    size_t const count = len / size;
    for (size_t i = 0; i < count; ++i) {
        body += "{";
        object(body, ackData(p) + i * size);
        body += i + 1 < count ? "},\n" : "}\n";
    }
    body += "]";
    return json_set(srv, p, body) ? reply_status(srv, con, p, 200) : hostError(con, 507);
}

// The length of the well-formed UTF-8 sequence at `c` (overlong forms,
// surrogates and code points above U+10FFFF are not), 0 when there is none.
size_t utf8SequenceAt(const unsigned char* c)
{
    unsigned char const lead = c[0];
    size_t length = 0;
    // Lead E0 needs A0..BF next, so the overlong E0 80 80 is rejected. ED allows at most 9F, which
    // keeps out surrogates. F0 needs at least 90 and F4 at most 8F. Leads C0, C1 and F5 and above
    // return 0.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (c[1] < low || c[1] > high)
        return 0;
    // Each later byte is read only after the one before it passed, and a NUL fails every range
    // check, so the scan never reads past the string's end.
    for (size_t i = 2; i < length; ++i)
        if (c[i] < 0x80 || c[i] > 0xBF)
            return 0;
    return length;
}

}  // namespace

// Rewrites the NUL-terminated text of a char[size] field with its JSON escapes and returns it. The
// text is cut after the last whole escape or character that fits in size minus one bytes. For
// example, a field of size 6 holding ab<c becomes ab, since ab&lt; would need six bytes.
char* escape_string(char* field, size_t size)
{
    if (!field || size == 0)
        return field;
    std::string& out = escapeBuffer();
    out.clear();
    size_t const limit = size - 1;
    for (const unsigned char* c = reinterpret_cast<unsigned char*>(field); *c;) {
        char code[7];
        const char* escape = escapeOf(*c, code);
        size_t length = escape ? strlen(escape) : 1;
        size_t taken = 1;
        if (*c >= 0x80) {
            // Stored texts come from anywhere (old settings files, SAP
            // announcements): a byte that is no part of a UTF-8 character
            // is taken as Latin-1, so the reply stays valid JSON.
            taken = utf8SequenceAt(c);
            if (taken == 0) {
                snprintf(code, sizeof code, "\\u%04x", *c);
                escape = code;
                length = strlen(escape);
                taken = 1;
            } else
                length = taken;
        }
        if (out.size() + length > limit)
            break;  // never split an escape sequence or a character
        if (escape)
            out += escape;
        else
            out.append(reinterpret_cast<const char*>(c), taken);
        c += taken;
    }
    // out is at most size minus one bytes long, so it and its NUL fit back into the field.
    memcpy(field, out.c_str(), out.size() + 1);
    return field;
}

// Sends p->payloadLength bytes of p->message as command code and waits up to p->waitSeconds for
// the acknowledgement, which lands in p->message (grown if needed). Returns 0 when the service
// acknowledged code with result 1. On a rejection, the acknowledgement stays in the buffer for the
// caller to read.
int tolmar_sysmgmt_command(server* srv, plugin_data* p, uint32_t code)
{
    log_error_write(srv, __FILE__, __LINE__, "tolmar_sysmgmt_command: %u", code);
    // An acknowledgement left over from a request that timed out must not
    // answer this one.
    if (p->connection)
        SysMngClearQueue(p->connection);
    int ret = p->connection
                  ? SysMngSendMsg(p->connection, -1, code, p->message, p->payloadLength)
                  : SYSMNG_ERROR;
    if (ret != SYSMNG_OK) {
        // The service may have restarted: connect once more, which checks
        // the new socket's owner again.
        SysMngDisconnect(p->connection);
        p->connection = SysMngConnect(SYSMNG_SOCKET_WEB_PLUGIN);
        if (p->connection)
            ret = SysMngSendMsg(p->connection, -1, code, p->message, p->payloadLength);
    }
    // Until an acknowledgement arrives the buffer holds none.
    memset(p->message, 0, sizeof(SysMngAck));
    if (ret != SYSMNG_OK) {
        log_error_write(srv, __FILE__, __LINE__, "SysMngSendMsg Returned ret=%d", ret);
        return -1;
    }
    log_error_write(srv, __FILE__, __LINE__, "Send command OK");
    timeval wait{p->waitSeconds, 0};
    ret = SysMngWaitMsg(p->connection, &wait);
    if (ret != SYSMNG_OK) {
        log_error_write(srv, __FILE__, __LINE__, "SysMngWaitMsg Returned ret=%d", ret);
        return ret;
    }
    log_error_write(srv, __FILE__, __LINE__, "Wait data OK");
    int32_t id = 0;
    uint32_t type = 0;
    // This value is both input and output: the buffer's size going in and the message length
    // coming out. On SYSMNG_BUFFER_TOO_SMALL it is the size needed.
    uint32_t length = p->messageSize;
    ret = SysMngReceiveMsg(p->connection, &id, &type, p->message, &length);
    if (ret == SYSMNG_BUFFER_TOO_SMALL) {
        char* grown = static_cast<char*>(realloc(p->message, length));
        if (!grown) {
            log_error_write(srv, __FILE__, __LINE__, "realloc failed");
            // The message that did not fit is discarded, so it cannot answer a later command.
            SysMngClearQueue(p->connection);
            return -3;
        }
        log_error_write(srv, __FILE__, __LINE__,
                        "SysMngReceiveMsg Returned RET_INSUFMEM, allocated %u -> %u",
                        p->messageSize, length);
        p->message = grown;
        p->messageSize = length;
        ret = SysMngReceiveMsg(p->connection, &id, &type, p->message, &length);
        if (ret != SYSMNG_OK) {
            log_error_write(srv, __FILE__, __LINE__, "SysMngReceiveMsg Returned after realloc %d",
                            ret);
            return ret;
        }
    } else if (ret != SYSMNG_OK) {
        log_error_write(srv, __FILE__, __LINE__, "SysMngReceiveMsg Returned %d", ret);
        return ret;
    }
    // Before any caller reads records from the acknowledgement, its own data length is checked
    // against what arrived; an invalid one is zeroed.
    if (type != CMD_ACKNOWLEDGE || length < sizeof(SysMngAck) ||
        ackOf(p).len > length - sizeof(SysMngAck)) {
        log_error_write(srv, __FILE__, __LINE__, "SysMngReceiveMsg Returned invalid type or size");
        memset(p->message, 0, sizeof(SysMngAck));
        SysMngClearQueue(p->connection);
        return -1;
    }
    // A rejection keeps the acknowledgement, so reply_command can recognise it and list its
    // errors.
    if (ackOf(p).cmd != code || ackOf(p).result != 1) {
        log_error_write(srv, __FILE__, __LINE__,
                        "SysMngReceiveMsg Returned invalid type %u expected %u result %u",
                        ackOf(p).cmd, code, ackOf(p).result);
        SysMngClearQueue(p->connection);
        return -1;
    }
    log_error_write(srv, __FILE__, __LINE__, "Success and break");
    log_error_write(srv, __FILE__, __LINE__, "Will return SUCCESS");
    return 0;
}

int form_number(const char* value)
{
    // A missing value gives -1 and text without digits gives 0; the long is cast to int.
    return value ? static_cast<int>(strtol(value, nullptr, 10)) : -1;
}

uint8_t form_flag(const char* value)
{
    // Only "true" and "1" set a flag; anything else, a missing value included, clears it.
    return value && (strcmp(value, "true") == 0 || strcmp(value, "1") == 0) ? 1 : 0;
}

// The range check is inclusive, and ERANGE catches numbers beyond long long. Trailing text is
// ignored, so 12abc counts as 12.
bool form_number_fits(const char* value, const Field& field)
{
    errno = 0;
    long long const number = strtoll(value, nullptr, 10);
    return errno != ERANGE && number >= field.low && number <= field.high;
}

// Copies form fields into a record laid out by format. A negative index reads plain names;
// otherwise the fields are read as name[index]. Numbers out of range are listed in refused when it
// is given, but they are still written.
void fill_record(array* parameters, const RecordFormat& format, char* record, int index,
                 std::vector<std::string>* refused)
{
    for (size_t i = 0; i < format.count; ++i) {
        const Field& f = format.fields[i];
        const char* value = index < 0 ? get_value(parameters, f.name)
                                      : get_array_element_value(parameters, f.name, index);
        if (value && refused && (f.kind == FieldKind::Number || f.kind == FieldKind::Id) &&
            !form_number_fits(value, f))
            refused->push_back(index < 0 ? std::string(f.name)
                                         : std::string(f.name) + "[" + std::to_string(index) +
                                               "]");
        char* at = record + f.offset;
        switch (f.kind) {
        case FieldKind::Flag:
            *reinterpret_cast<uint8_t*>(at) = form_flag(value);
            break;
        case FieldKind::Text:
            // The field is zero-filled first and at most size minus one bytes are copied, so the
            // text always stays terminated.
            memset(at, 0, f.size);
            if (value)
                strncpy(at, value, f.size - 1);
            break;
        case FieldKind::Number:
        case FieldKind::Id: {
            int32_t const number = form_number(value);
            memcpy(at, &number, sizeof number);
            break;
        }
        case FieldKind::Counter:
        case FieldKind::Rate:
            break;  // only answered, never sent
        }
    }
}

// Appends the format's fields of record as comma-separated JSON members. Text fields are
// terminated and escaped in place, which changes the record.
void append_members(std::string& out, const RecordFormat& format, char* record)
{
    char text[64];
    for (size_t i = 0; i < format.count; ++i) {
        const Field& f = format.fields[i];
        char* at = record + f.offset;
        if (i)
            out += ", ";
        out += std::string("\"") + f.name + "\" : ";
        switch (f.kind) {
        case FieldKind::Number:
        case FieldKind::Id: {
            int32_t v;
            memcpy(&v, at, sizeof v);
            // An Id is answered as a string and a Number bare, so 7 becomes "7" or 7 respectively.
            snprintf(text, sizeof text, f.kind == FieldKind::Id ? "\"%d\"" : "%d", v);
            out += text;
            break;
        }
        case FieldKind::Counter: {
            uint64_t v;
            memcpy(&v, at, sizeof v);
            snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
            out += text;
            break;
        }
        case FieldKind::Rate: {
            float v;
            memcpy(&v, at, sizeof v);
            snprintf(text, sizeof text, "%.1f", static_cast<double>(v));
            out += text;
            break;
        }
        case FieldKind::Flag:
            out += *reinterpret_cast<uint8_t*>(at) ? "true" : "false";
            break;
        case FieldKind::Text:
            at[f.size - 1] = '\0';
            escape_string(at, f.size);
            out += std::string("\"") + at + "\"";
            break;
        }
    }
}

// Copies body into p->json and records its length; no NUL is added. With jsonSize 5120, a
// 6000-byte body grows the buffer once, to 10240. On a failed realloc, the old buffer and its
// contents stay and false is returned.
bool json_set(server* srv, plugin_data* p, const std::string& body)
{
    // The body buffer grows in steps and stays grown: a long banner or a
    // long list is answered whole rather than cut.
    while (body.size() + 2 > p->jsonSize) {
        size_t const size = p->jsonSize + kJsonBufferStep;
        log_error_write(srv, __FILE__, __LINE__, "Realloc needed new_size = %zu", size);
        char* grown = static_cast<char*>(realloc(p->json, size));
        if (!grown)
            return false;
        p->json = grown;
        p->jsonSize = size;
    }
    memcpy(p->json, body.data(), body.size());
    p->jsonLength = body.size();
    return true;
}

handler_t reply_status(server* srv, connection* con, plugin_data* p, int status,
                       const std::string& body)
{
    con->http_status = status;
    // An empty body leaves p->json and p->jsonLength as they were.
    if (!body.empty() && !json_set(srv, p, body))
        return hostError(con, 507);
    return HANDLER_GO_ON;
}

// Builds one "Invalid value" record per key and answers 400.
handler_t reply_refused_fields(server* srv, connection* con, plugin_data* p,
                               const std::vector<std::string>& keys)
{
    std::string body = "[\n";
    for (size_t i = 0; i < keys.size(); ++i)
        body += "{\"message\" : \"Invalid value\", \"property\" : \"" + keys[i] + "\"}" +
                (i + 1 < keys.size() ? ",\n" : "\n");
    return reply_status(srv, con, p, 400, body + "]");
}

// Runs one command and maps its outcome onto a status according to the pattern. A return of -2
// (time-out) gives 408 and -3 (buffer cannot grow) gives 507. rejected holds only when a valid
// acknowledgement of this command came back with a result other than 1; other failures zero the
// header first.
handler_t reply_command(server* srv, connection* con, plugin_data* p, uint32_t code,
                        Pattern pattern, size_t size, ObjectWriter object)
{
    int const ret = tolmar_sysmgmt_command(srv, p, code);
    if (ret == -2 || ret == -3) {
        int const status = ret == -2 ? 408 : 507;
        // Ended as the pattern ends its other failures.
        return pattern == Pattern::Action ? reply_status(srv, con, p, status)
                                          : hostError(con, status);
    }
    bool const rejected = ret != 0 && ackOf(p).cmd == code && ackOf(p).result != 1;
    uint32_t const len = ackOf(p).len;
    switch (pattern) {
    case Pattern::Record:
    case Pattern::RecordByNumber: {
        // A missing record asked for by number is 404, while a short or failed answer to a plain
        // record read is 500.
        int const failure = pattern == Pattern::RecordByNumber ? 404 : 500;
        if (ret != 0 || len < size)
            return hostError(con, failure);
        return reply_status(srv, con, p, 200, recordReply(object, ackData(p)));
    }
    case Pattern::List:
        if (ret != 0)
            return hostError(con, 500);
        return listReply(srv, con, p, size, object);
    case Pattern::SettingsWrite:
    case Pattern::Create:
        if (ret == 0 && pattern == Pattern::SettingsWrite)
            return reply_status(srv, con, p, 204);
        if (ret == 0)
            return len >= size ? reply_status(srv, con, p, 201, recordReply(object, ackData(p)))
                               : hostError(con, 500);
        // A rejection that carries error records answers 400 with the list; any other failure is
        // 500.
        if (rejected && carriesErrors(p))
            return errorList(srv, con, p);
        return hostError(con, 500);
    case Pattern::WriteByNumber:
        if (ret == 0)
            return reply_status(srv, con, p, 204);
        // A rejection is answered 404 as a reply; any other failure returns 404 as a host error.
        return rejected ? reply_status(srv, con, p, 404) : hostError(con, 404);
    case Pattern::Action:
        return reply_status(srv, con, p, ret == 0 ? 204 : 500);
    case Pattern::Delete:
        return ret == 0 ? reply_status(srv, con, p, 204) : hostError(con, 404);
    case Pattern::Upload:
        // Both success and rejection carry a file_reply_t record, answered with 200 or 400
        // respectively.
        if (len >= sizeof(file_reply_t) && (ret == 0 || rejected))
            return reply_status(srv, con, p, ret == 0 ? 200 : 400,
                                recordReply(object, ackData(p)));
        return hostError(con, 500);
    }
    return hostError(con, 500);
}
