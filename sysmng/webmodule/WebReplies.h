#pragma once

// The shapes of the module's replies: record fields read from forms and
// written as JSON members, and the mapping of a command's outcome onto the
// HTTP status for each kind of route.

#include "WebModule.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class FieldKind {
    Number,  // 32-bit, signed decimal
    Flag,    // one byte, true/false
    Text,    // char[size], quoted and escaped
    Counter,  // 64-bit, unsigned decimal
    Rate,    // float, one decimal
    Id,      // 32-bit, quoted decimal
};

struct Field {
    const char* name;
    FieldKind kind;
    size_t offset;
    size_t size;
    // The values a number given in a form may take; anything else is
    // refused rather than stored as some other value.
    int64_t low = INT32_MIN;
    int64_t high = INT32_MAX;
};

struct RecordFormat {
    size_t size;
    const Field* fields;
    size_t count;
};

#define WEB_FIELD(record, field, kind) \
    Field { #field, FieldKind::kind, offsetof(record, field), sizeof(((record*)nullptr)->field) }
#define WEB_NUMBER(record, field, low, high)                                                \
    Field                                                                                   \
    {                                                                                       \
        #field, FieldKind::Number, offsetof(record, field), sizeof(((record*)nullptr)->field), \
            low, high                                                                       \
    }

template <size_t N>
constexpr RecordFormat record_format(size_t size, const Field (&fields)[N])
{
    return RecordFormat{size, fields, N};
}

// Fills the record from the form: a missing number is -1, a flag is set only
// by "true" or "1", a missing text is empty and texts are cut to their field.
// With an index, the keys are name[index]. The keys of numbers outside their
// field's values are added to `refused`.
void fill_record(array* parameters, const RecordFormat& format, char* record, int index = -1,
                 std::vector<std::string>* refused = nullptr);
int form_number(const char* value);
uint8_t form_flag(const char* value);
// Whether a given number lies within the field's values.
bool form_number_fits(const char* value, const Field& field);

// 400 with the error list naming each refused key; nothing is sent.
handler_t reply_refused_fields(server* srv, connection* con, plugin_data* p,
                               const std::vector<std::string>& keys);

// The members "key" : value, separated by ", ", of a record in the message
// buffer (its texts are escaped there in place first).
void append_members(std::string& out, const RecordFormat& format, char* record);

// The reply body; false when it cannot grow.
bool json_set(server* srv, plugin_data* p, const std::string& body);

enum class Pattern {
    Record,
    RecordByNumber,
    List,
    SettingsWrite,
    Create,
    WriteByNumber,
    Action,
    Delete,
    Upload,
};

// Writes one object's members for a record of the reply.
using ObjectWriter = void (*)(std::string& out, char* record);

// Sends `code` with the payload already in the message buffer and answers
// the request as the pattern says; `size` is the smallest reply data of a
// success, `object` formats a record (record, list, create and upload).
handler_t reply_command(server* srv, connection* con, plugin_data* p, uint32_t code,
                        Pattern pattern, size_t size = 0, ObjectWriter object = nullptr);

// Sets the status and an optional body; the router sends it.
handler_t reply_status(server* srv, connection* con, plugin_data* p, int status,
                       const std::string& body = {});
