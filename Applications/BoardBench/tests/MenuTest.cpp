// The menu runner driven through memory streams: the listing, the choice
// and argument dialogue, the words for the handlers' results, the end of the
// input, and the argument parser.

#include "BoardBenchMenu.h"
#include "Menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the handlers of the test menu saw.
struct Calls {
    // Item numbers of the handlers called, in call order, with each call's arguments copied as
    // strings below.
    std::vector<int> items;
    std::vector<std::vector<std::string>> arguments;
    int result = 0;
};

// One handler per item number, recording its call in the Calls that the menu passes through as the
// context.
template <int Item>
int record(int count, char** arguments, void* context)
{
    Calls& calls = *static_cast<Calls*>(context);
    calls.items.push_back(Item);
    calls.arguments.emplace_back(arguments, arguments + count);
    return calls.result;
}

// The first argument has no description, which the dialogue shows as <no_desc>; the second has
// one.
const MenuArg kTwoArgs[] = {{"name", nullptr, MENU_ARG_TEXT}, {"count", "How many", 0}};
const MenuArgList kTwoArgList = {2, kTwoArgs};

// Four listed items: one with both texts, one with neither, and two with arguments, one of which
// lacks a command.
const MenuItem kItems[] = {
    {"first", "First item", record<1>, nullptr},
    {nullptr, nullptr, record<2>, nullptr},
    {"third", "Third item", record<3>, &kTwoArgList},
    {nullptr, "Fourth item", record<4>, &kTwoArgList},
    {"after", "never listed", nullptr, nullptr},  // the table ends here
};

// One run of the menu on the given input.
struct MenuRun {
    int result = 0;
    std::string output;
};

MenuRun runMenu(const MenuItem* items, void* context, const char* title, const std::string& input)
{
    MenuRun run;
    std::string bytes = input;
    // fmemopen may reject a zero size, so empty input reads /dev/null instead. The input is copied
    // because fmemopen takes a writable buffer.
    FILE* in = bytes.empty() ? std::fopen("/dev/null", "r")
                             : fmemopen(bytes.data(), bytes.size(), "r");
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    run.result = Menu_Run(items, context, title, in, out);
    // Closing the memory stream is what makes buffer and length hold the whole output.
    std::fclose(out);
    std::fclose(in);
    run.output.assign(buffer, length);
    std::free(buffer);
    return run;
}

// Counts overlapping occurrences too, since the search resumes one character after each match.
int count(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST(MenuTest, TheBenchMenuListsItsItemsWithCommandsAndArguments)
{
    // A lone 0 lists the menu, exits and gives DONE. Descriptions are padded to the longest one
    // before the command.
    const MenuRun run = runMenu(kBoardBenchMenu, nullptr, kBoardBenchTitle, "0\n");
    EXPECT_EQ(run.result, MENU_RESULT_DONE);
    EXPECT_EQ(run.output,
              "\nBasic test application for YARO LUMO Decoder\n"
              "\n  0 - Exit from menu\n"
              "  1 - Info: Board version    (cmd=info_board_version)\n"
              "  2 - Test: FPGA Registers   (cmd=test_fpga_registers)\n"
              "  3 - Test: DMA Feeder       (cmd=test_dma_feeder)\n"
              "  4 - Test: DMA Checker      (cmd=test_dma_checker)\n"
              "  5 - Benchmark: DMA Feeder  (cmd=benchmark_dma_feeder,args=size,loops)\n"
              "  6 - Benchmark: DMA Checker (cmd=benchmark_dma_checker,args=size,loops)\n"
              "\nSelect: Exiting from menu ...\n\n");
}

TEST(MenuTest, ItemsWithoutDescriptionOrCommandAreListedWithWhatTheyHave)
{
    Calls calls;
    const MenuRun run = runMenu(kItems, &calls, nullptr, "0\n");
    // Only the listing before the prompt is compared. The entry after the null handler never
    // appears, and no handler runs on 0.
    EXPECT_EQ(run.output.substr(0, run.output.find("\nSelect: ")),
              "\n  0 - Exit from menu\n"
              "  1 - First item (cmd=first)\n"
              "  2 - <no_desc>\n"
              "  3 - Third item (cmd=third,args=name,count)\n"
              "  4 - Fourth item (args=name,count)\n");
    EXPECT_TRUE(calls.items.empty());
}

TEST(MenuTest, OnlyAWholeNumberOfAnItemIsAChoice)
{
    struct Case {
        const char* input;
        int incorrect;  // "Incorrect choice" answers before the item ran
        int item;       // the item that ran, 0 for none
    };
    // Each rejected line is answered once, and the next line then picks an item. After that item
    // runs the input ends, and the run returns the handler's SUCCESS.
    const Case cases[] = {
        {"5\n2\n", 1, 2},       // four items: 5 is one too many
        {"-1\n1\n", 1, 1},
        {"2x\n1\n", 1, 1},
        {"\n1\n", 1, 1},
        {"   \n1\n", 1, 1},
        {" 2\n", 0, 2},          // leading blanks are fine
        {"\t1\r\n", 0, 1},       // so are a tab and a carriage return
        {"2 \n1\n", 1, 1},       // nothing may follow the digits
        {"+1\n1\n", 1, 1},
        {"99999999999999999999999\n2\n", 1, 2},
        {"0001\n", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Calls calls;
        const MenuRun run = runMenu(kItems, &calls, nullptr, c.input);
        EXPECT_EQ(count(run.output, "Incorrect choice\n"), c.incorrect);
        ASSERT_EQ(calls.items.size(), 1u);
        EXPECT_EQ(calls.items[0], c.item);
        EXPECT_EQ(run.result, MENU_RESULT_SUCCESS);
    }
}

TEST(MenuTest, AnOverlongLineIsOneWrongAnswer)
{
    Calls calls;
    // Forty digits count as one wrong answer: the overlong line is discarded whole rather than
    // read in pieces, and the following 1 runs item 1.
    const MenuRun run = runMenu(kItems, &calls, nullptr, std::string(40, '1') + "\n1\n");
    EXPECT_EQ(count(run.output, "Incorrect choice\n"), 1);
    EXPECT_EQ(calls.items, std::vector<int>{1});
}

TEST(MenuTest, ArgumentsAreAskedForAndHandedOverAsNameValueTexts)
{
    Calls calls;
    // The carriage return is dropped and the inner space kept. The prompts share one output line,
    // since the input is not echoed.
    const MenuRun run = runMenu(kItems, &calls, nullptr, "3\nclip one\r\n42\n");
    EXPECT_EQ(run.result, MENU_RESULT_SUCCESS);
    ASSERT_EQ(calls.items, std::vector<int>{3});
    EXPECT_EQ(calls.arguments[0], (std::vector<std::string>{"name=clip one", "count=42"}));
    const std::string dialogue = run.output.substr(run.output.find("\nSelect: "));
    // Each argument reaches the handler as name=value, and the executing line repeats the command
    // and the arguments.
    EXPECT_EQ(dialogue, "\nSelect: Set arguments:\n"
                        "name (<no_desc>) : count (How many) : "
                        "All arguments are set, continue ...\n"
                        "\nExecuting menu item 3: cmd=third name=clip one count=42 ...\n"
                        "Execution returns: SUCCESS\n");

    // An item without a command runs the same way.
    const MenuRun other = runMenu(kItems, &calls, nullptr, "4\n\n7\n");
    EXPECT_NE(other.output.find("\nExecuting menu item 4: name= count=7 ...\n"),
              std::string::npos);
    EXPECT_EQ(calls.arguments[1], (std::vector<std::string>{"name=", "count=7"}));
}

TEST(MenuTest, EveryResultIsNamed)
{
    // Results 0 to 3 and 5 to 7 have names; 4, 8 and negatives are shown as user defined errors.
    // The run returns the handler's value unchanged.
    const std::pair<int, const char*> cases[] = {
        {0, "Execution returns: SUCCESS\n"},
        {1, "Execution returns: ERROR\n"},
        {2, "Execution returns: NOTIMPL\n"},
        {3, "Execution returns: DONE\n"},
        {4, "Execution returns user defined error 4\n"},
        {5, "Execution returns: WARNING\n"},
        {6, "Execution returns: TIMEOUT\n"},
        {7, "Execution returns: UNKNOWN\n"},
        {8, "Execution returns user defined error 8\n"},
        {-2, "Execution returns user defined error -2\n"},
    };
    for (const auto& [result, line] : cases) {
        SCOPED_TRACE(result);
        Calls calls;
        calls.result = result;
        const MenuRun run = runMenu(kItems, &calls, nullptr, "1\n");
        EXPECT_EQ(run.result, result);
        // The result line is the tail after the last "...\n", which ends the executing line.
        const std::string tail = run.output.substr(run.output.rfind("...\n") + 4);
        EXPECT_EQ(tail, line);
    }
}

TEST(MenuTest, TheMenuEndsWhenTheInputEnds)
{
    struct Case {
        const char* input;
        int ran;  // handler calls
    };
    // When no handler has run, an end of input anywhere, even inside the argument dialogue, gives
    // DONE and executes nothing.
    const Case cases[] = {
        {"", 0},
        {"9\n", 0},           // a wrong choice, then nothing
        {"3\nclip\n", 0},     // the second argument never comes
        {"3\n", 0},
        {"1", 1},             // a last line without its line feed still counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Calls calls;
        const MenuRun run = runMenu(kItems, &calls, nullptr, c.input);
        EXPECT_EQ(static_cast<int>(calls.items.size()), c.ran);
        if (c.ran == 0) {
            EXPECT_EQ(run.result, MENU_RESULT_DONE);
            EXPECT_EQ(run.output.find("Executing"), std::string::npos);
        }
    }
}

TEST(MenuTest, ParsedArgumentsFillTheSlotsOfTheirNames)
{
    // The loops slot is read as an integer in every case below.
    const MenuArg args[] = {{"size", "", MENU_ARG_INTEGER},
                            {"loops", "", 1},
                            {"label", "", MENU_ARG_TEXT}};
    const MenuArgList list = {3, args};
    struct Case {
        std::vector<std::string> texts;
        long size;
        long loops;
        const char* label;  // null: left as it was
    };
    // A text splits at its first '=', so label=a=b keeps a=b. Integers take their leading digits,
    // or 0 when there are none. A name must match whole, and a text without '=' is ignored.
    const Case cases[] = {
        {{"size=100", "loops=2", "label=a=b"}, 100, 2, "a=b"},
        {{"loops=3"}, -5, 3, nullptr},           // a missing argument keeps its slot
        {{"size=abc", "loops=12x"}, 0, 12, nullptr},
        {{"sizes=9", "size", "siz=4", "loop=1"}, -5, -5, nullptr},
        {{"size=-8", "size=16"}, 16, -5, nullptr},  // the last one wins
        {{"label="}, -5, -5, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts = c.texts;
        std::vector<char*> pointers;
        for (std::string& text : texts)
            pointers.push_back(text.data());
        // Slots start at -5 and null, so any slot the parser leaves alone shows up.
        MenuArgValue slots[3];
        slots[0].integer = -5;
        slots[1].integer = -5;
        slots[2].text = nullptr;
        Menu_ParseArgs(static_cast<int>(pointers.size()), pointers.data(), &list, slots);
        // The trace comes after the parse but still names the case in the checks that follow.
        SCOPED_TRACE(c.texts.front());
        EXPECT_EQ(slots[0].integer, c.size);
        EXPECT_EQ(slots[1].integer, c.loops);
        if (c.label)
            EXPECT_STREQ(slots[2].text, c.label);
        else
            EXPECT_EQ(slots[2].text, nullptr);
    }
}

}  // namespace
