// The run of one command, the help texts and the text validators.

#include "CmdGeneral.h"

#include "CmdGroups.h"

#include "hex/HexDigit.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Reads the decimal or hex digits at `text`; false when there are none
// or the value passes `limit`.
bool readNumber(const char*& text, int base, unsigned long limit, unsigned long& value)
{
    // Reads digits one at a time and checks the limit after each one, so the value never grows far
    // past `limit`. For "256" with limit 255 it goes 2, 25, 256 and fails on the third digit. A
    // digit is whatever hex::digitValue maps below `base`, so in base 10 an 'a' ends the number.
    // On success `text` points just past the last digit.
    const char* start = text;
    value = 0;
    for (int digit; (digit = hex::digitValue(*text)) >= 0 && digit < base;) {
        value = value * unsigned(base) + unsigned(digit);
        if (value > limit)
            return false;
        ++text;
    }
    return text != start;
}

// `parts` numbers up to `limit` separated by `separator`, and nothing else.
bool readGroups(const char* text, int parts, char separator, int base, unsigned long limit,
                unsigned long* values)
{
    if (!text)
        return false;
    for (int i = 0; i < parts; ++i) {
        if (i > 0 && *text++ != separator)
            return false;
        if (!readNumber(text, base, limit, values[i]))
            return false;
    }
    return *text == '\0';
}

}  // namespace

int check_ip4(const char* text)
{
    unsigned long values[4];
    return readGroups(text, 4, '.', 10, 255, values) ? 0 : 1;
}

int check_ip6(const char* text)
{
    // All eight groups must be written out. A "::" shortening fails because its empty group has no
    // digits, and an embedded IPv4 tail fails on its dots.
    unsigned long values[8];
    return readGroups(text, 8, ':', 16, 0xFFFF, values) ? 0 : 1;
}

int check_ip(const char* text) { return check_ip4(text) == 0 || check_ip6(text) == 0 ? 0 : 1; }

int check_date(const char* text)
{
    // The order is day, month, year. The 99999 cap only bounds parsing; the real ranges are
    // checked below: years 2015 to 2035, months 1 to 12, and a day from 1 to the kDays entry of
    // its month.
    unsigned long v[3];
    if (!readGroups(text, 3, '.', 10, 99999, v))
        return 1;
    static const unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned long const day = v[0], month = v[1], year = v[2];
    if (year < 2015 || year > 2035 || month < 1 || month > 12)
        return 1;
    return day >= 1 && day <= kDays[month - 1] ? 0 : 1;
}

int check_time(const char* text)
{
    unsigned long v[3];
    if (!readGroups(text, 3, ':', 10, 99999, v))
        return 1;
    // Hours 0 to 23, minutes and seconds 0 to 59. Leading zeros are optional, so "7:5:0" passes.
    return v[0] <= 23 && v[1] <= 59 && v[2] <= 59 ? 0 : 1;
}

int check_time_zone(const char* text)
{
    // "GMT" alone passes. Otherwise exactly a sign and one number must follow, at most 14 after
    // '+' and 12 after '-'. So "GMT+14" and "GMT-3" pass, while "GMT+15", "GMT+" and "GMT+3:30"
    // fail.
    if (!text || std::strncmp(text, "GMT", 3) != 0)
        return 1;
    text += 3;
    if (*text == '\0')
        return 0;
    char const sign = *text++;
    unsigned long hours = 0;
    if (sign != '+' && sign != '-')
        return 1;
    if (!readNumber(text, 10, sign == '+' ? 14 : 12, hours))
        return 1;
    return *text == '\0' ? 0 : 1;
}

std::vector<c_cmd_general*> const& get_command_list()
{
    // Built once, on the first call, from the five groups in this order; this is also the order
    // help lists the commands in. Each group appends its own static instances.
    static std::vector<c_cmd_general*> const list = [] {
        std::vector<c_cmd_general*> all;
        for (auto group : {stream_commands, decoder_commands, settings_commands, config_commands,
                           system_commands})
            group(all);
        return all;
    }();
    return list;
}

c_cmd_general* get_command(const char* name)
{
    // An exact, case-sensitive match on the name; nullptr when nothing matches.
    for (c_cmd_general* command : get_command_list())
        if (std::strcmp(command->get_name(), name) == 0)
            return command;
    return nullptr;
}

void print_app_info() { fprintf(cli_out(), "\nSystem management command-line tool\n"); }

void print_usage_info(const char* program)
{
    fprintf(cli_out(), "\nUsage: %s [command] [command arguments]\n", program);
    fprintf(cli_out(),
            "\nA password or key given as \"-\" (current, passwd, aes_key) is read from standard\n"
            "input, one line each, in the order of the arguments; on the command line it would\n"
            "be visible to every local user.\n");
}

void print_command_list()
{
    fprintf(cli_out(), "\nList of commands:\n");
    for (c_cmd_general* command : get_command_list())
        fprintf(cli_out(), "    %-13s : %s\n", command->get_name(),
                command->get_args() ? "use help to see arguments" : "no arguments");
    fprintf(cli_out(), "\n");
}

void print_command_params(c_cmd_general const& command)
{
    fprintf(cli_out(), "\nList of arguments for \"%s\" command:\n", command.get_name());
    if (!command.get_args())
        fprintf(cli_out(), "Command \"%s\" has no arguments\n", command.get_name());
    for (const _arg_desc_t* desc = command.get_args(); desc && desc->name; ++desc)
        fprintf(cli_out(), "   %s%-8s : %s\n", desc->required ? "*" : " ", desc->name,
                desc->description);
    fprintf(cli_out(), "\n");
}

void print_arg_desc(_arg_desc_t const& desc)
{
    if (desc.type == ARG_ENUM || desc.type == ARG_FLAGS) {
        fprintf(cli_out(), "\nList of values for \"%s\" parameter:\n", desc.name);
        for (const _enum_value_t* value = desc.values; value && value->name; ++value)
            fprintf(cli_out(), "    %s\n", value->name);
    } else {
        fprintf(cli_out(), "\nParameter \"%s\" : %s\n", desc.name, desc.description);
    }
    fprintf(cli_out(), "\n");
}

int sysmngctl_main(int count, char** arguments)
{
    print_app_info();
    const char* program = count > 0 ? arguments[0] : "sysmngctl";
    // With no command, or "help" as the first word, the general help is printed and the run ends
    // with exit code 0.
    if (count < 2 || std::strcmp(arguments[1], "help") == 0) {
        print_usage_info(program);
        print_command_list();
        return 0;
    }
    c_cmd_general* command = get_command(arguments[1]);
    if (!command) {
        fprintf(cli_out(), "\nError: Unknown command: \"%s\"\n", arguments[1]);
        print_command_list();
        return 1;
    }
    int const argc = count - 2;
    char** argv = arguments + 2;
    // A command is sent without arguments only when it has no table; a command with a table needs
    // at least one argument.
    if (argc == 0) {
        if (command->get_args()) {
            fprintf(cli_out(), "\nError: Command requires at least one argument\n");
            print_command_params(*command);
            return 1;
        }
        return command->send(0, argv) ? 1 : 0;
    }
    // "help" as the first argument prints that command's parameters instead of running it.
    if (std::strcmp(argv[0], "help") == 0) {
        print_usage_info(program);
        print_command_params(*command);
        return 0;
    }
    if (!command->get_args()) {
        fprintf(cli_out(), "\nError: Unsupported combination of arguments\n");
        print_command_params(*command);
        return 1;
    }
    std::vector<std::string> secrets;
    // read_secret_args swaps pointers in this copy, not in the process arguments. The replacement
    // texts live in `secrets`, which must outlive check_params and send.
    std::vector<char*> copied(argv, argv + argc);
    if (!read_secret_args(argc, copied.data(), command->get_args(), secrets)) {
        fprintf(cli_out(), "\nError: Could not read a secret value from standard input\n");
        return 1;
    }
    int result = command->check_params(argc, copied.data());
    if (result == 0)
        result = command->send(argc, copied.data());
    // The secret texts are wiped after the send, whatever its outcome. Any nonzero result becomes
    // exit code 1.
    for (std::string& secret : secrets)
        explicit_bzero(&secret[0], secret.size());
    return result ? 1 : 0;
}
