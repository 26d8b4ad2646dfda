#pragma once

// A numbered console menu: the runner lists the items, reads the choice and
// the chosen item's arguments as "name=value" texts, calls its handler and
// says what the handler returned. Single-threaded; the texts of a run are
// the runner's own and live until the handler returns.

#include <cstdio>

// An item's handler: the argument texts ("name=value") and the context that
// Menu_Run was given. Returns one of the MENU_RESULT values or a value of
// its own.
typedef int (*MenuHandler)(int argumentCount, char** arguments, void* context);

enum MENU_RESULT : int {
    MENU_RESULT_SUCCESS = 0,
    MENU_RESULT_ERROR = 1,
    MENU_RESULT_NOTIMPL = 2,
    MENU_RESULT_DONE = 3,  // also: the user left the menu
    MENU_RESULT_WARNING = 5,
    MENU_RESULT_TIMEOUT = 6,
    MENU_RESULT_UNKNOWN = 7,
};

enum MENU_ARG_TYPE : int {
    MENU_ARG_INTEGER = 0,  // 1 is an integer too; any other type is a text
    MENU_ARG_TEXT = 2,
};

struct MenuArg {
    char const* name;  // null ends the list early
    char const* description;
    int type;
};

struct MenuArgList {
    int count;
    MenuArg const* args;
};

// A table of items ends at the first item without a handler.
struct MenuItem {
    char const* command;      // may be null
    char const* description;  // may be null
    MenuHandler handler;
    MenuArgList const* arguments;  // may be null
};

// The value of one argument as Menu_ParseArgs stores it.
union MenuArgValue {
    long integer;
    char const* text;  // points into the argument text
};

// Offers the menu once on `out` and reads the choice from `in`: the
// handler's result, MENU_RESULT_DONE when the user chose 0 or the input
// ended, MENU_RESULT_ERROR when the arguments cannot be held.
int Menu_Run(MenuItem const* items, void* context, char const* title, FILE* in = stdin,
             FILE* out = stdout);

// For each argument text and each argument of the list whose name it starts
// with followed by "=", stores the value into that argument's slot (slots
// are indexed like list->args): a decimal integer (a non-number reads as 0)
// or, for a text argument, a pointer to the value text. Slots of arguments
// that no text names are left as they were.
void Menu_ParseArgs(int argumentCount, char** arguments, MenuArgList const* list,
                    MenuArgValue* slots);
