/*
 * Runs one round of a console menu over stdio streams: print the numbered items, read a choice
 * until it is a valid number or the input ends, collect the chosen item's arguments as
 * "name=value" strings, call the handler with them and print the outcome. Input lines are cut to a
 * fixed length and the rest discarded, so a long line never spills into the next prompt. The
 * handler's char* arguments point into strings owned by Menu_Run, and Menu_ParseArgs stores text
 * values as pointers into them, so those values last only while the handler runs.
 */
#include "Menu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Characters kept of a choice line; an argument value keeps up to kArgumentLength.
constexpr size_t kChoiceLength = 31;
constexpr size_t kArgumentLength = 1023;

struct ResultWord {
    int result;
    char const* word;
};

// Maps the predefined results to the words printed after a handler returns; any other value, such
// as 4, has no word.
constexpr ResultWord kResultWords[] = {
    {MENU_RESULT_SUCCESS, "SUCCESS"}, {MENU_RESULT_ERROR, "ERROR"},
    {MENU_RESULT_NOTIMPL, "NOTIMPL"}, {MENU_RESULT_DONE, "DONE"},
    {MENU_RESULT_WARNING, "WARNING"}, {MENU_RESULT_TIMEOUT, "TIMEOUT"},
    {MENU_RESULT_UNKNOWN, "UNKNOWN"},
};

char const* wordOf(int result)
{
    for (const ResultWord& entry : kResultWords) {
        if (entry.result == result)
            return entry.word;
    }
    return nullptr;
}

// Reads one line and keeps at most `keep` characters of it, without its
// trailing carriage returns and line feeds; the rest of a longer line is
// read and dropped, so that it is not taken for the next answer. False when
// the input has ended (or fails) before a line.
bool readLine(FILE* in, size_t keep, std::string& line)
{
    line.clear();
    bool gotAny = false;
    for (;;) {
        const int c = std::fgetc(in);
        if (c == EOF) {
            // An interrupted read is retried rather than taken for the end of input.
            if (std::ferror(in) && errno == EINTR) {
                std::clearerr(in);
                continue;
            }
            break;
        }
        // Any character, even a lone line feed, counts as a line, so an empty line returns true
        // with an empty text, which the choice parser rejects.
        gotAny = true;
        if (c == '\n')
            break;
        if (line.size() < keep)
            line.push_back(static_cast<char>(c));
    }
    // Strips the carriage return of a CRLF line: "5\r\n" yields "5".
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return gotAny;
}

// The chosen number: blanks, then decimal digits and nothing else; -1 for
// anything else or a number above `highest`.
long parseChoice(const std::string& text, long highest)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at == text.size())
        return -1;
    long value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return -1;
        value = value * 10 + (text[at] - '0');
        // Checked after each digit, so the value never grows beyond highest times ten plus nine
        // and cannot overflow. With six items, "12" fails at 12; trailing blanks fail too, since a
        // blank after a digit is not a digit.
        if (value > highest)
            return -1;
    }
    return value;
}

int itemCount(MenuItem const* items)
{
    int count = 0;
    // Stops at the first null handler, so a table without such an end item is read past its end.
    while (items[count].handler)
        ++count;
    return count;
}

// The arguments to ask for: up to the count or the first without a name.
int argumentCount(MenuArgList const* list)
{
    if (!list || !list->args)
        return 0;
    int count = 0;
    // A zero or negative count gives 0.
    while (count < list->count && list->args[count].name)
        ++count;
    return count;
}

void printItem(FILE* out, int number, MenuItem const& item)
{
    // For the benchmark item numbered 5 this prints "  5 - Benchmark: DMA Feeder
    // (cmd=benchmark_dma_feeder,args=size,loops)".
    std::fprintf(out, "%3i - %s", number, item.description ? item.description : "<no_desc>");
    const int arguments = argumentCount(item.arguments);
    if (item.command || arguments > 0) {
        std::fputs(" (", out);
        if (item.command)
            std::fprintf(out, "cmd=%s%s", item.command, arguments > 0 ? "," : "");
        if (arguments > 0)
            std::fputs("args", out);
        for (int at = 0; at < arguments; ++at)
            std::fprintf(out, "%c%s", at == 0 ? '=' : ',', item.arguments->args[at].name);
        std::fputs(")", out);
    }
    std::fputs("\n", out);
}

void printMenu(FILE* out, MenuItem const* items, int count, char const* title)
{
    if (title)
        std::fprintf(out, "\n%s\n", title);
    std::fputs("\n  0 - Exit from menu\n", out);
    for (int at = 0; at < count; ++at)
        printItem(out, at + 1, items[at]);
}

enum class Asked { Set, InputEnded, NoMemory };

// Asks for each argument of the item and keeps "name=value" texts.
Asked askArguments(FILE* in, FILE* out, MenuArgList const* list, std::vector<std::string>& texts)
{
    const int count = argumentCount(list);
    try {
        // Reserving up front lets a memory shortage show as NoMemory before any prompt.
        texts.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return Asked::NoMemory;
    }
    std::fputs("Set arguments:\n", out);
    std::string value;
    for (int at = 0; at < count; ++at) {
        const MenuArg& argument = list->args[at];
        std::fprintf(out, "%s (%s) : ", argument.name,
                     argument.description ? argument.description : "<no_desc>");
        std::fflush(out);
        // An ended input stops the asking; values already read are dropped together with the item.
        if (!readLine(in, kArgumentLength, value)) {
            std::fputs("Incorrect argument value\n", out);
            return Asked::InputEnded;
        }
        try {
            texts.push_back(std::string(argument.name) + "=" + value);
        } catch (const std::bad_alloc&) {
            return Asked::NoMemory;
        }
    }
    std::fputs("All arguments are set, continue ...\n", out);
    return Asked::Set;
}

// Nobody is left to answer: the menu is left as if 0 had been chosen
// rather than asking for ever.
int leaveAtEndOfInput(FILE* out)
{
    std::fputs("\nExiting from menu ...\n", out);
    return MENU_RESULT_DONE;
}

}  // namespace

int Menu_Run(MenuItem const* items, void* context, char const* title, FILE* in, FILE* out)
{
    const int count = itemCount(items);
    printMenu(out, items, count, title);

    long choice = -1;
    std::string line;
    for (;;) {
        std::fputs("\nSelect: ", out);
        std::fflush(out);
        if (!readLine(in, kChoiceLength, line))
            return leaveAtEndOfInput(out);
        // Only 0 to count passes, so items[choice - 1] below always lies inside the table.
        choice = parseChoice(line, count);
        if (choice >= 0)
            break;
        std::fputs("Incorrect choice\n", out);
    }
    if (choice == 0) {
        std::fputs("Exiting from menu ...\n\n", out);
        return MENU_RESULT_DONE;
    }

    const MenuItem& item = items[choice - 1];
    std::vector<std::string> texts;
    if (argumentCount(item.arguments) > 0) {
        switch (askArguments(in, out, item.arguments, texts)) {
        case Asked::Set:
            break;
        case Asked::InputEnded:
            return leaveAtEndOfInput(out);
        case Asked::NoMemory:
            std::fputs("Could not allocate arguments\n", out);
            return MENU_RESULT_ERROR;
        }
    }

    std::fprintf(out, "\nExecuting menu item %ld:", choice);
    if (item.command)
        std::fprintf(out, " cmd=%s", item.command);
    for (const std::string& text : texts)
        std::fprintf(out, " %s", text.c_str());
    std::fputs(" ...\n", out);
    std::fflush(out);

    std::vector<char*> arguments;
    // The pointers go into the strings of texts, which stays untouched until the handler returns;
    // the extra null ends the array but is not counted.
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    const int result = item.handler(static_cast<int>(texts.size()), arguments.data(), context);
    // A handler's MENU_RESULT_DONE reaches the caller just like the user leaving the menu.
    if (char const* word = wordOf(result))
        std::fprintf(out, "Execution returns: %s\n", word);
    else
        std::fprintf(out, "Execution returns user defined error %d\n", result);
    std::fflush(out);
    return result;
}

void Menu_ParseArgs(int argumentCount, char** arguments, MenuArgList const* list,
                    MenuArgValue* slots)
{
    if (!arguments || !list || !list->args || !slots)
        return;
    for (int text = 0; text < argumentCount; ++text) {
        char const* argument = arguments[text];
        if (!argument)
            continue;
        for (int at = 0; at < list->count && list->args[at].name; ++at) {
            const MenuArg& candidate = list->args[at];
            const size_t length = std::strlen(candidate.name);
            // The name must be followed directly by "=", so "size" does not match "sizes=4"; a
            // later text for the same name overwrites the earlier value.
            if (std::strncmp(argument, candidate.name, length) != 0 || argument[length] != '=')
                continue;
            char const* value = argument + length + 1;
            // Types 0 and 1 read as decimal integers; strtol gives 0 for text that is not a
            // number.
            if (candidate.type == 0 || candidate.type == 1)
                slots[at].integer = std::strtol(value, nullptr, 10);
            else
                slots[at].text = value;
        }
    }
}
