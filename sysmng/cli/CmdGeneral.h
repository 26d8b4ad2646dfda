#pragma once

// The framework of sysmngctl: argument tables and their checks, the exchange
// with the service on the command-line socket, the help output. Each command
// is a c_cmd_general with one static instance; a run executes one of them.
// Everything prints to cli_out() (standard output unless a test swaps it).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct _enum_value_t {
    const char* name;
    int32_t value;
};

enum : int {
    ARG_NUMBER = 1,
    ARG_TEXT = 2,
    ARG_ENUM = 3,
    ARG_FLAGS = 4,
};

using text_validator_t = int (*)(const char*);

struct _arg_desc_t {
    const char* name;
    const char* description;
    bool required;
    int offset;  // byte offset of the record field, -1 when the command's parser takes it
    int type;
    uint32_t limit;
    const _enum_value_t* values;
    text_validator_t validator;
    // A password or key: "-" reads the value from standard input.
    bool secret;
};

extern const _enum_value_t val_bool[];

FILE* cli_out();
void cli_set_out(FILE* out);
FILE* cli_in();
void cli_set_in(FILE* in);
// How long a run waits for each answer of the service (60 s).
void cli_set_answer_seconds(int seconds);

class c_cmd_general
{
public:
    c_cmd_general(const char* name, int32_t id, const _arg_desc_t* args = nullptr,
                  int32_t prev_id = -1, const _arg_desc_t* prev_args = nullptr);
    virtual ~c_cmd_general() = default;
    c_cmd_general(c_cmd_general const&) = delete;
    c_cmd_general& operator=(c_cmd_general const&) = delete;

    virtual int send(int count, char** arguments);
    virtual int check_params(int count, char** arguments);
    virtual int parse_prev(int count, char** arguments, uint8_t* data, uint32_t& length);
    virtual int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length);
    virtual void print_params(const uint8_t* data, uint32_t length);
    virtual void print_result(const uint8_t* data, uint32_t length);

    const char* get_name() const { return m_name; }
    int32_t get_id() const { return m_id; }
    const _arg_desc_t* get_args() const { return m_args; }

protected:
    // Fills `size` bytes of `data` from every argument the table names.
    int parse_table(int count, char** arguments, const _arg_desc_t* table, uint8_t* data,
                    uint32_t size);

    const char* m_name;
    int32_t m_id;
    const _arg_desc_t* m_args;
    int32_t m_prev_id;
    const _arg_desc_t* m_prev_args;
};

std::vector<c_cmd_general*> const& get_command_list();
c_cmd_general* get_command(const char* name);

void print_app_info();
void print_usage_info(const char* program);
void print_command_list();
void print_command_params(c_cmd_general const& command);
void print_arg_desc(_arg_desc_t const& desc);

const _arg_desc_t* get_arg_desc(const char* argument, const _arg_desc_t* table);
const char* get_arg_value(const char* argument);
int32_t get_enum_value(const char* name, const _enum_value_t* values);
const char* get_enum_string(int32_t value, const _enum_value_t* values);
const char* get_pair_string(const uint8_t* flags, const _enum_value_t* values);
int32_t find_enum(int count, char** arguments, const _arg_desc_t* table, const char* name);
int64_t find_int(int count, char** arguments, const char* name);
const char* find_str(int count, char** arguments, const char* name);

int check_ip4(const char* text);
int check_ip6(const char* text);
int check_ip(const char* text);
int check_date(const char* text);
int check_time(const char* text);
int check_time_zone(const char* text);

int parse_arg(const char* argument, const _arg_desc_t* table, uint8_t* data, uint32_t size);

// Replaces every "-" value of a secret parameter by the next line of
// standard input, in the order the arguments are given; `storage` keeps the
// new arguments alive. False when a line is missing.
bool read_secret_args(int count, char** arguments, const _arg_desc_t* table,
                      std::vector<std::string>& storage);

// The whole program: the exit code of one run.
int sysmngctl_main(int count, char** arguments);

// Puts a text into a record field, cut to the field and zero-filled behind
// it, so that nothing of the text it replaces goes out with the record.
template <std::size_t N> void copy_text(char (&field)[N], const char* value)
{
    std::memset(field, 0, N);
    std::snprintf(field, N, "%s", value ? value : "");
}
