/*
 * Provides the shared machinery behind every CLI command: argument-table lookup and validation,
 * enum name/number conversion, writing argument values into packed records at byte offsets, and
 * the request/acknowledgement exchange with the System Management service. check_params validates
 * text arguments against a command's table, and parse_arg and parse_table write them into a
 * record. c_cmd_general::send connects, optionally fetches the current record with m_prev_id, lets
 * parse_params edit it, sends it under m_id, and checks each acknowledgement in waitAnswer before
 * print_result sees its data. All messages go through cli_out and secret input comes from cli_in,
 * each falling back to the standard streams when none has been set.
 */
#include "CmdGeneral.h"

#include "CmdReport.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngProtocol.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace {

// Null means the standard stream; cli_set_out and cli_set_in replace these pointers, and any FILE
// set there must outlive its use.
FILE* gOut = nullptr;
FILE* gIn = nullptr;
// Seconds that each waitAnswer call waits for a reply; set by cli_set_answer_seconds.
int gAnswerSeconds = 60;

// Size of both the receive buffer and the zeroed record in send; waitAnswer grows the receive
// buffer when the service reports that a reply needs more.
constexpr uint32_t kBufferSize = 16384;

void failFormat()
{
    fprintf(cli_out(), "\nError: Each argument must have format \"parameter=value\"\n");
}

void failValue(const char* argument)
{
    fprintf(cli_out(), "\nError: Wrong parameter value: \"%s\"\n\n", argument);
}

// A null table accepts nothing.
bool isValueName(const char* value, const _enum_value_t* values)
{
    return values && get_enum_value(value, values) != -1;
}

// A whole decimal number that a 32-bit field holds: nothing else in the
// text, and no value that the field would wrap. A number with a limit is
// read as unsigned, so a negative one is above any limit.
bool validNumber(const char* value, uint32_t limit)
{
    char* end = nullptr;
    errno = 0;
    // end == value rejects text with no digits, *end rejects trailing text such as "12ms", and
    // errno catches long long overflow. Leading whitespace is still accepted by strtoll, so " 7"
    // passes.
    long long const number = std::strtoll(value, &end, 10);
    if (end == value || *end != '\0' || errno == ERANGE || number < INT32_MIN ||
        number > INT32_MAX)
        return false;
    // With limit 15, "-5" fails because it is negative and "16" fails because it exceeds the
    // limit; limit 0 allows any int32.
    return limit == 0 || (number >= 0 && uint64_t(number) <= limit);
}

// The sum is computed in 64 bits so it cannot wrap. With size 16384 and 4 bytes, offset 16380 fits
// and offset 16381 does not.
bool fits(const _arg_desc_t& desc, uint32_t bytes, uint32_t size)
{
    return desc.offset >= 0 && uint64_t(desc.offset) + bytes <= size;
}

// Lets the unique_ptr in send call SysMngDisconnect on every exit from that function.
struct HandleCloser {
    void operator()(SysMngHandle* handle) const { SysMngDisconnect(handle); }
};

}  // namespace

// Several spellings map to each value, so a reverse lookup of 1 yields "true", the first match.
// parse_arg recognises this table by address and stores its value in one byte instead of four.
const _enum_value_t val_bool[] = {{"true", 1}, {"false", 0}, {"yes", 1},  {"no", 0},
                                  {"on", 1},   {"off", 0},   {nullptr, 0}};

FILE* cli_out() { return gOut ? gOut : stdout; }
void cli_set_out(FILE* out) { gOut = out; }
FILE* cli_in() { return gIn ? gIn : stdin; }
void cli_set_in(FILE* in) { gIn = in; }
void cli_set_answer_seconds(int seconds) { gAnswerSeconds = seconds; }

// Compares the whole name before '=' by length, so "buf=1" does not match "buffer", and an
// argument starting with '=' matches nothing.
const _arg_desc_t* get_arg_desc(const char* argument, const _arg_desc_t* table)
{
    if (!argument || !table)
        return nullptr;
    const char* equals = std::strchr(argument, '=');
    size_t const length = equals ? size_t(equals - argument) : std::strlen(argument);
    if (length == 0)
        return nullptr;
    for (const _arg_desc_t* desc = table; desc->name; ++desc)
        if (std::strlen(desc->name) == length && std::strncmp(desc->name, argument, length) == 0)
            return desc;
    return nullptr;
}

// Returns the text after the first '=', which is an empty string for "name="; returns null when
// there is no '=' or the name before it is empty.
const char* get_arg_value(const char* argument)
{
    const char* equals = argument ? std::strchr(argument, '=') : nullptr;
    if (!equals || equals == argument)
        return nullptr;
    return equals + 1;
}

// Comparison is case-sensitive and the first matching entry wins. Because -1 means "not found", a
// table value of -1 could not be told apart from a miss.
int32_t get_enum_value(const char* name, const _enum_value_t* values)
{
    if (!name || !values)
        return -1;
    for (const _enum_value_t* entry = values; entry->name; ++entry)
        if (std::strcmp(entry->name, name) == 0)
            return entry->value;
    return -1;
}

const char* get_enum_string(int32_t value, const _enum_value_t* values)
{
    if (!values)
        return nullptr;
    for (const _enum_value_t* entry = values; entry->name; ++entry)
        if (entry->value == value)
            return entry->name;
    return nullptr;
}

// `flags` must hold at least four bytes; entries valued outside 0 to 3 are skipped, and when
// several flags are set, table order decides which name is returned.
const char* get_pair_string(const uint8_t* flags, const _enum_value_t* values)
{
    for (const _enum_value_t* entry = values; entry && entry->name; ++entry)
        if (entry->value >= 0 && entry->value < 4 && flags[entry->value])
            return entry->name;
    return nullptr;
}

// Requires '=' right after the name, so looking up "auto" does not match "auto_x=1"; the first
// matching argument wins.
static const char* findValue(int count, char** arguments, const char* name)
{
    size_t const length = std::strlen(name);
    for (int i = 0; i < count; ++i)
        if (std::strncmp(arguments[i], name, length) == 0 && arguments[i][length] == '=')
            return arguments[i] + length + 1;
    return nullptr;
}

// Returns -1 when the argument is absent or empty, when `name` is not in `table`, or when the
// value is not in that entry's enum table.
int32_t find_enum(int count, char** arguments, const _arg_desc_t* table, const char* name)
{
    const char* value = findValue(count, arguments, name);
    const _arg_desc_t* desc = get_arg_desc(name, table);
    if (!value || !*value || !desc)
        return -1;
    return get_enum_value(value, desc->values);
}

// Returns -1 when the argument is absent or empty; otherwise strtoll reads as far as the digits
// go, so "12abc" gives 12.
int64_t find_int(int count, char** arguments, const char* name)
{
    const char* value = findValue(count, arguments, name);
    if (!value || !*value)
        return -1;
    return std::strtoll(value, nullptr, 10);
}

const char* find_str(int count, char** arguments, const char* name)
{
    const char* value = findValue(count, arguments, name);
    return value && *value ? value : nullptr;
}

// Checks every argument in order and stops at the first problem, returning 1 after printing its
// message. No argument table means the command accepts anything.
int c_cmd_general::check_params(int count, char** arguments)
{
    if (!m_args)
        return 0;
    std::set<const _arg_desc_t*> named;
    for (int i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        const char* value = get_arg_value(argument);
        if (!value) {
            failFormat();
            return 1;
        }
        const _arg_desc_t* desc = get_arg_desc(argument, m_args);
        if (!desc) {
            fprintf(cli_out(), "\nError: Wrong parameter name: \"%s\"\n\n", argument);
            return 1;
        }
        // Asking for help prints that parameter's description and then returns 1, so the command
        // does not run.
        if (std::strcmp(value, "help") == 0) {
            print_arg_desc(*desc);
            return 1;
        }
        switch (desc->type) {
        case ARG_NUMBER:
            // "name=" is reported as a format error rather than as a bad value.
            if (!*value) {
                failFormat();
                return 1;
            }
            if (!validNumber(value, desc->limit)) {
                failValue(argument);
                return 1;
            }
            break;
        case ARG_TEXT:
            if (desc->validator && desc->validator(value) != 0) {
                failValue(argument);
                return 1;
            }
            break;
        // Enum and flag arguments must name an entry of their table.
        default:
            if (!*value || !isValueName(value, desc->values)) {
                failValue(argument);
                return 1;
            }
            break;
        }
        named.insert(desc);
    }
    // Required parameters are checked only after every argument has been read, so argument order
    // does not matter.
    for (const _arg_desc_t* desc = m_args; desc->name; ++desc)
        if (desc->required && !named.count(desc)) {
            fprintf(cli_out(), "\nError: Important parameter is not specified\n");
            return 1;
        }
    return 0;
}

// Writes one argument into `data` at its descriptor's offset and returns 1 on an unknown name, a
// bad value, or a field that would run past `size`. A negative offset marks an argument with no
// field, and it succeeds without writing anything.
int parse_arg(const char* argument, const _arg_desc_t* table, uint8_t* data, uint32_t size)
{
    const _arg_desc_t* desc = get_arg_desc(argument, table);
    if (!desc)
        return 1;
    if (desc->offset < 0)
        return 0;
    const char* value = get_arg_value(argument);
    switch (desc->type) {
    case ARG_NUMBER: {
        if (!value || !fits(*desc, 4, size))
            return 1;
        // The value is cast to int32_t unchecked here; check_params is what keeps it inside int32
        // and the descriptor's limit.
        int32_t const number = int32_t(std::strtoll(value, nullptr, 10));
        std::memcpy(data + desc->offset, &number, 4);
        return 0;
    }
    case ARG_TEXT: {
        // For text, limit is the field width: the field is zeroed and snprintf keeps at most limit
        // - 1 characters plus a terminator.
        if (desc->limit == 0 || !fits(*desc, desc->limit, size))
            return 1;
        char* field = reinterpret_cast<char*>(data + desc->offset);
        std::memset(field, 0, desc->limit);
        std::snprintf(field, desc->limit, "%s", value ? value : "");
        return 0;
    }
    case ARG_ENUM: {
        int32_t const number = get_enum_value(value, desc->values);
        if (number < 0)
            return 1;
        if (desc->values == val_bool) {
            if (!fits(*desc, 1, size))
                return 1;
            data[desc->offset] = uint8_t(number);
        } else {
            if (!fits(*desc, 4, size))
                return 1;
            std::memcpy(data + desc->offset, &number, 4);
        }
        return 0;
    }
    case ARG_FLAGS: {
        int32_t const index = get_enum_value(value, desc->values);
        // For flags, limit is the array width in bytes. With limit 4 and the value at index 2, the
        // bytes become 0, 0, 1, 0.
        if (index < 0 || uint32_t(index) >= desc->limit || !fits(*desc, desc->limit, size))
            return 1;
        std::memset(data + desc->offset, 0, desc->limit);
        data[desc->offset + index] = 1;
        return 0;
    }
    default:
        return 1;
    }
}

// Each secret argument given as "name=-" is replaced by "name=<line read from cli_in>", with
// trailing CR/LF removed. It returns false when the read fails or hits end of input.
bool read_secret_args(int count, char** arguments, const _arg_desc_t* table,
                      std::vector<std::string>& storage)
{
    // The reserve call means the push_backs below never reallocate storage, so earlier strings do
    // not move and the arguments[i] pointers into them, short strings included, stay valid.
    storage.reserve(storage.size() + size_t(count));
    for (int i = 0; i < count; ++i) {
        const _arg_desc_t* desc = get_arg_desc(arguments[i], table);
        const char* value = get_arg_value(arguments[i]);
        if (!desc || !desc->secret || !value || std::strcmp(value, "-") != 0)
            continue;
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t const length = getline(&line, &capacity, cli_in());
        if (length < 0) {
            free(line);
            return false;
        }
        std::string text(line, size_t(length));
        // getline's buffer is wiped before being freed so the secret line does not linger in freed
        // memory.
        explicit_bzero(line, capacity);
        free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        storage.push_back(std::string(desc->name) + "=" + text);
        arguments[i] = &storage.back()[0];
    }
    return true;
}

// A prev_id of -1 makes send skip fetching the current record.
c_cmd_general::c_cmd_general(const char* name, int32_t id, const _arg_desc_t* args, int32_t prev_id,
                             const _arg_desc_t* prev_args)
    : m_name(name), m_id(id), m_args(args), m_prev_id(prev_id), m_prev_args(prev_args)
{
}

// Stops at the first argument parse_arg rejects and prints one generic message.
int c_cmd_general::parse_table(int count, char** arguments, const _arg_desc_t* table, uint8_t* data,
                               uint32_t size)
{
    for (int i = 0; i < count; ++i)
        if (parse_arg(arguments[i], table, data, size) != 0) {
            fprintf(cli_out(), "\nError: Could not set parameters\n");
            return 1;
        }
    return 0;
}

// The default request carries no payload: a length of 0 makes sendCommand send a null pointer.
int c_cmd_general::parse_prev(int, char**, uint8_t*, uint32_t& length)
{
    length = 0;
    return 0;
}

int c_cmd_general::parse_params(int, char**, uint8_t*, uint32_t& length)
{
    length = 0;
    return 0;
}

void c_cmd_general::print_params(const uint8_t*, uint32_t) { fprintf(cli_out(), "    None\n"); }

void c_cmd_general::print_result(const uint8_t*, uint32_t) {}

namespace {

// Waits for the acknowledgement of `code`; on success `data` and `length`
// describe its data inside `buffer`.
int waitAnswer(SysMngHandle* handle, uint32_t code, std::vector<uint8_t>& buffer,
               const uint8_t*& data, uint32_t& length)
{
    fprintf(cli_out(), "\nWaiting answer ...\n");
    // The timeval is rebuilt from gAnswerSeconds on each call, so every wait gets the full
    // timeout.
    timeval timeout{gAnswerSeconds, 0};
    int result = SysMngWaitMsg(handle, &timeout);
    if (result == SYSMNG_TIMEOUT) {
        fprintf(cli_out(), "\nError: Time for answer is out\n");
        return 1;
    }
    uint32_t size = uint32_t(buffer.size());
    uint32_t type = 0;
    if (result == SYSMNG_OK)
        result = SysMngReceiveMsg(handle, nullptr, &type, buffer.data(), &size);
    // When the reply is too big, the buffer is resized to the size the service reported and the
    // receive is tried exactly once more.
    if (result == SYSMNG_BUFFER_TOO_SMALL) {
        fprintf(cli_out(), "Insufficient buffer size: %u, required: %u\n", unsigned(buffer.size()),
                unsigned(size));
        try {
            buffer.assign(size, 0);
        } catch (std::bad_alloc const&) {
            fprintf(cli_out(), "\nError: Could not reallocate data buffer\n");
            return 1;
        }
        fprintf(cli_out(), "Try again with required size\n");
        result = SysMngReceiveMsg(handle, nullptr, &type, buffer.data(), &size);
    }
    if (result != SYSMNG_OK) {
        fprintf(cli_out(), "\nError: Could not receive answer\n");
        return 1;
    }
    SysMngAck ack{};
    // The header is copied out only when the reply is at least as long as the header; memcpy
    // avoids relying on the buffer's alignment.
    if (size > sizeof ack - 1)
        std::memcpy(&ack, buffer.data(), sizeof ack);
    // The answer is accepted only if it is an acknowledgement, answers this same command code, and
    // its length equals the header plus the declared payload.
    if (type != CMD_ACKNOWLEDGE || size <= sizeof ack - 1 || ack.cmd != code ||
        uint64_t(ack.len) + sizeof ack != size) {
        fprintf(cli_out(), "\nError: Incorrect answer\n");
        return 1;
    }
    if (ack.result != 1) {
        fprintf(cli_out(), "\nError: System Management service returns error\n");
        return 1;
    }
    // The data points into `buffer`, so it is valid only until that buffer is reused or resized;
    // an empty payload gives null.
    data = ack.len ? buffer.data() + sizeof ack : nullptr;
    length = ack.len;
    return 0;
}

int sendCommand(SysMngHandle* handle, uint32_t code, const uint8_t* data, uint32_t length)
{
    // An empty payload is sent as a null pointer with length 0.
    if (SysMngSendMsg(handle, -1, code, length ? data : nullptr, length) != SYSMNG_OK) {
        fprintf(cli_out(), "\nError: Could not send command to System Management service\n");
        return 1;
    }
    return 0;
}

}  // namespace

// Returns 0 on success and 1 on any failure; every step prints its own error, and the final result
// line is always printed.
int c_cmd_general::send(int count, char** arguments)
{
    std::unique_ptr<SysMngHandle, HandleCloser> handle(SysMngConnect(SYSMNG_SOCKET_CMD_CLIENT));
    if (!handle) {
        fprintf(cli_out(), "\nError: Could not connect to System Management service\n");
        return 1;
    }
    int failed = 1;
    // do/while(false) lets each failed step break out to the shared disconnect and result
    // printing.
    do {
        std::vector<uint8_t> buffer;
        try {
            buffer.assign(kBufferSize, 0);
        } catch (std::bad_alloc const&) {
            fprintf(cli_out(), "\nError: Could not allocate data buffers\n");
            break;
        }
        // The record the arguments change: the fetched one, else zeroes.
        std::vector<uint8_t> record(kBufferSize, 0);
        uint32_t length = uint32_t(record.size());
        if (m_prev_id != -1) {
            if (parse_prev(count, arguments, buffer.data(), length) != 0)
                break;
            fprintf(cli_out(), "\nSending request to get current parameters ...\n");
            if (sendCommand(handle.get(), uint32_t(m_prev_id), buffer.data(), length) != 0)
                break;
            const uint8_t* fetched = nullptr;
            uint32_t fetchedLength = 0;
            if (waitAnswer(handle.get(), uint32_t(m_prev_id), buffer, fetched, fetchedLength) != 0)
                break;
            fprintf(cli_out(), "\nParameters from System Management service:\n");
            print_params(fetched, fetchedLength);
            // The fetched data is copied into `record` before the second waitAnswer reuses
            // `buffer`, and the length becomes the fetched size so parse_params edits a record of
            // the service's size.
            record.assign(fetched, fetched + fetchedLength);
            length = fetchedLength;
        }
        if (parse_params(count, arguments, record.data(), length) != 0)
            break;
        fprintf(cli_out(), "\nCommand parameters:\n");
        print_params(record.data(), length);
        fprintf(cli_out(), "\nSending command ...\n");
        if (sendCommand(handle.get(), uint32_t(m_id), record.data(), length) != 0)
            break;
        // The sent record is zeroed once it is no longer needed.
        std::fill(record.begin(), record.end(), 0);
        const uint8_t* answer = nullptr;
        uint32_t answerLength = 0;
        if (waitAnswer(handle.get(), uint32_t(m_id), buffer, answer, answerLength) != 0)
            break;
        print_result(answer, answerLength);
        failed = 0;
    } while (false);
    // Disconnects before printing the result, so the handle is closed whichever step failed.
    handle.reset();
    fprintf(cli_out(), "\nCommand result: %s\n\n", failed ? "FAILURE" : "SUCCESS");
    return failed;
}
