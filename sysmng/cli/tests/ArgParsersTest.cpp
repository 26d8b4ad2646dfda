/*
 * Tests sysmngctl's argument handling at three levels. Whole runs go through runCli under a
 * ScopedRoot and are judged by exit code and by lines found in order in the output; a case that
 * clears every check ends at kPassed. The command list is checked for size, order and name lookup,
 * and the text validators against accepted and refused forms. parse_arg is checked against a
 * packed Sample record described by kSampleArgs, and read_secret_args against values taken from
 * the CLI's input stream.
 */
#include "CliOutput.h"
#include "CmdGeneral.h"

#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// What a run prints when its arguments passed every check: no service
// listens in the scratch root, so the exchange is where it stops.
const char* const kPassed = "Error: Could not connect to System Management service";

// One run of the tool: the arguments after the program name, the exit code, and lines that must
// each appear as a whole output line, in this order, with any other lines allowed between them.
struct MainCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> lines;
};

// The test reads lines.back() of every case, so each case needs at least one line. A case ending
// in anything other than kPassed must not print kPassed anywhere.
const MainCase kMainCases[] = {
    {{},
     0,
     {"System management command-line tool", "Usage: sysmngctl [command] [command arguments]",
      "List of commands:", "    get_list      : no arguments", "    get_buf_stats : no arguments"}},
    {{"help"},
     0,
     {"Usage: sysmngctl [command] [command arguments]",
      "List of commands:", "    set_vout      : use help to see arguments"}},
    {{"bogus"}, 1, {"Error: Unknown command: \"bogus\"", "List of commands:"}},
    {{"set_vout"},
     1,
     {"Error: Command requires at least one argument",
      "List of arguments for \"set_vout\" command:",
      "    hd_mode  : HD output mode (use help to list modes)"}},
    {{"get_list", "x=1"},
     1,
     {"Error: Unsupported combination of arguments", "Command \"get_list\" has no arguments"}},
    {{"set_vout", "help"},
     0,
     {"List of arguments for \"set_vout\" command:",
      "    sdi2     : SDI2 output mode (hd/sd/off)"}},
    {{"set_password", "help"},
     0,
     {"   *current  : Current password (- reads it from standard input)"}},
    {{"set_vout", "hd_mode=help"},
     1,
     {"List of values for \"hd_mode\" parameter:", "    auto", "    pal", "    1080p60"}},
    {{"set_anc_data", "afd_val=help"}, 1, {"Parameter \"afd_val\" : AFD value"}},
    // Numbers: limits, read as unsigned, never empty.
    {{"set_anc_data", "afd_val=16"}, 1, {"Error: Wrong parameter value: \"afd_val=16\""}},
    {{"set_anc_data", "afd_val=-1"}, 1, {"Error: Wrong parameter value: \"afd_val=-1\""}},
    {{"set_anc_data", "afd_val=15"}, 1, {kPassed}},
    {{"set_anc_data", "tc_line="},
     1,
     {"Error: Each argument must have format \"parameter=value\""}},
    {{"set_aout", "bvolume=-100"}, 1, {kPassed}},
    // Numbers: whole decimal numbers that their 32-bit field holds.
    {{"set_dec_cfg", "end2end=abc"}, 1, {"Error: Wrong parameter value: \"end2end=abc\""}},
    {{"set_dec_cfg", "buffer=12ms"}, 1, {"Error: Wrong parameter value: \"buffer=12ms\""}},
    {{"set_dec_cfg", "buffer=4294967296"},
     1,
     {"Error: Wrong parameter value: \"buffer=4294967296\""}},
    {{"set_dec_cfg", "buffer=99999999"}, 1, {kPassed}},
    {{"set_tback", "gain_in=-2147483649"},
     1,
     {"Error: Wrong parameter value: \"gain_in=-2147483649\""}},
    {{"set_tback", "gain_in=-9"}, 1, {kPassed}},
    {{"set_anc_data", "tc_line=0x10"}, 1, {"Error: Wrong parameter value: \"tc_line=0x10\""}},
    {{"get_stream", "id=abc"}, 1, {"Error: Wrong parameter value: \"id=abc\""}},
    {{"add_stream", "stream=s", "type=zixi", "ip=10.0.0.1", "port=2088", "iface=eth0",
      "latency=fast"},
     1,
     {"Error: Wrong parameter value: \"latency=fast\""}},
    {{"set_net_ip6", "iface=eth0", "prefix=129"},
     1,
     {"Error: Wrong parameter value: \"prefix=129\""}},
    // The form of an argument and its name.
    {{"set_anc_data", "=5"}, 1, {"Error: Each argument must have format \"parameter=value\""}},
    {{"set_anc_data", "afd_val"}, 1, {"Error: Each argument must have format \"parameter=value\""}},
    {{"set_anc_data", "foo=1"}, 1, {"Error: Wrong parameter name: \"foo=1\""}},
    {{"set_anc_data", "afd=1"}, 1, {"Error: Wrong parameter name: \"afd=1\""}},
    // Enumerations and flag arrays: exact names only.
    {{"set_anc_data", "cc_mode=OFF"}, 1, {"Error: Wrong parameter value: \"cc_mode=OFF\""}},
    {{"set_anc_data", "cc_mode="}, 1, {"Error: Wrong parameter value: \"cc_mode=\""}},
    {{"set_aout", "sdi_out1=pair3"}, 1, {"Error: Wrong parameter value: \"sdi_out1=pair3\""}},
    {{"set_aout", "sdi_out1=pair2"}, 1, {kPassed}},
    // Required parameters: a repeated one does not stand for another.
    {{"set_sap", "iface=eth0"}, 1, {"Error: Important parameter is not specified"}},
    {{"set_password", "current=a", "current=b"},
     1,
     {"Error: Important parameter is not specified"}},
    {{"add_stream", "stream=s", "type=rtsp", "ip=10.0.0.1", "port=554"},
     1,
     {"Error: Important parameter is not specified"}},
    // Texts: empty is allowed unless the validator refuses it.
    {{"add_config", "name="}, 1, {kPassed}},
    {{"set_time", "ip="}, 1, {"Error: Wrong parameter value: \"ip=\""}},
    {{"set_time", "date=31.04.2020"}, 1, {"Error: Wrong parameter value: \"date=31.04.2020\""}},
    {{"set_time", "date=29.02.2021"}, 1, {kPassed}},
    {{"set_time", "timezone=GMT+14"}, 1, {kPassed}},
    {{"set_time", "timezone=GMT-13"}, 1, {"Error: Wrong parameter value: \"timezone=GMT-13\""}},
    {{"set_stream", "id=5", "fw_ip=fe80::1"},
     1,
     {"Error: Wrong parameter value: \"fw_ip=fe80::1\""}},
    {{"set_stream", "id=5", "fw_ip=FE80:0:0:0:0:0:0:1"}, 1, {kPassed}},
};

TEST(SysMngCtlArguments, EachRunPrintsItsMessageAndExitCode)
{
    // A single ScopedRoot spans the loop, so every case runs under the same one.
    ScopedRoot root;
    for (MainCase const& c : kMainCases) {
        // Used only to label failure messages: {"set_vout", "help"} gives "set_vout help " with a
        // trailing space.
        std::string joined;
        for (std::string const& argument : c.arguments)
            joined += argument + " ";
        // runCli adds the program name itself, so c.arguments starts at the command.
        CliRun const run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << joined << "\n" << run.output;
        std::string missing;
        EXPECT_TRUE(hasLinesInOrder(run.output, c.lines, &missing))
            << joined << ": no line \"" << missing << "\" in\n"
            << run.output;
        // A run that failed its checks never reaches the service.
        if (c.lines.back() != kPassed) {
            // Searched anywhere in the output, not only as a whole line, so a refused run that
            // still tried to connect fails here.
            EXPECT_EQ(run.output.find(kPassed), std::string::npos) << joined;
        }
    }
}

TEST(SysMngCtlArguments, CommandListHasEveryCommandOnceInItsOrder)
{
    // The order is fixed by index because the fuzz harness picks a command as data[0] modulo the
    // list size; moving entries changes which command each stored fuzz input reaches.
    auto const& list = get_command_list();
    ASSERT_EQ(list.size(), 57u);
    EXPECT_STREQ(list.front()->get_name(), "get_list");
    EXPECT_STREQ(list[3]->get_name(), "set_stream");
    EXPECT_STREQ(list[21]->get_name(), "set_net_ip4");
    EXPECT_STREQ(list[22]->get_name(), "set_net_ip6");
    EXPECT_STREQ(list[55]->get_name(), "get_hw_leds");
    EXPECT_STREQ(list[56]->get_name(), "get_buf_stats");
    // Each name must look up to its own entry; with a duplicate name, one of the two would resolve
    // to the other entry and fail.
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(get_command(list[i]->get_name()), list[i]) << list[i]->get_name();
    // An unknown name yields nullptr rather than a fallback command.
    EXPECT_EQ(get_command("nothing"), nullptr);
}

// A validator, its input and the expected result: 0 accepts, 1 refuses.
struct TextCase {
    int (*check)(const char*);
    const char* text;
    int result;
};

// IPv4 needs four dotted decimals up to 255 with nothing trailing; IPv6 needs all eight groups of
// up to four hex digits in either case, so "::1" is refused; check_ip takes either family. Dates
// run from 01.01.2015 to 31.12.2035, with the day checked against its month and one-digit day or
// month allowed; times need all three fields; a time zone is GMT alone or GMT with a sign, from
// -12 to +14.
const TextCase kTextCases[] = {
    {check_ip4, "192.168.1.255", 0},
    {check_ip4, "256.1.1.1", 1},
    {check_ip4, "1.2.3", 1},
    {check_ip4, "1.2.3.4.5", 1},
    {check_ip4, "1.2.3.4 ", 1},
    {check_ip4, "", 1},
    {check_ip4, "a.b.c.d", 1},
    {check_ip4, "1..2.3", 1},
    {check_ip6, "fe80:0:0:0:0:0:0:1", 0},
    {check_ip6, "FFFF:0:0:0:0:0:0:ffff", 0},
    {check_ip6, "::1", 1},
    {check_ip6, "1:2:3:4:5:6:7:10000", 1},
    {check_ip6, "1:2:3:4:5:6:7", 1},
    {check_ip6, "1:2:3:4:5:6:7:8:9", 1},
    {check_ip, "10.0.0.1", 0},
    {check_ip, "0:0:0:0:0:0:0:0", 0},
    {check_ip, "x", 1},
    {check_date, "01.01.2015", 0},
    {check_date, "31.12.2035", 0},
    {check_date, "31.12.2014", 1},
    {check_date, "01.01.2036", 1},
    {check_date, "31.06.2020", 1},
    {check_date, "31.07.2020", 0},
    {check_date, "29.02.2021", 0},
    {check_date, "30.02.2020", 1},
    {check_date, "00.01.2020", 1},
    {check_date, "01.13.2020", 1},
    {check_date, "1.1.2020", 0},
    {check_date, "01-01-2020", 1},
    {check_time, "23:59:59", 0},
    {check_time, "24:00:00", 1},
    {check_time, "12:60:00", 1},
    {check_time, "12:00:60", 1},
    {check_time, "12:00", 1},
    {check_time_zone, "GMT", 0},
    {check_time_zone, "GMT+0", 0},
    {check_time_zone, "GMT+14", 0},
    {check_time_zone, "GMT+15", 1},
    {check_time_zone, "GMT-12", 0},
    {check_time_zone, "GMT-13", 1},
    {check_time_zone, "GMT+", 1},
    {check_time_zone, "GMT14", 1},
    {check_time_zone, "UTC", 1},
    {check_time_zone, "GMT+1x", 1},
};

// Each validator is called directly, outside any command, and its integer result compared.
TEST(SysMngCtlArguments, ValidatorsAcceptOnlyTheirForms)
{
    for (TextCase const& c : kTextCases)
        EXPECT_EQ(c.check(c.text), c.result) << "\"" << c.text << "\"";
}

#pragma pack(push, 1)
// pack(1) removes padding, so the offsets are number 0, text 4, flag 10, choice 11, pairs 15, and
// the size is 19; every byte belongs to a field and memcmp compares field contents only.
struct Sample {
    int32_t number;
    char text[6];
    uint8_t flag;
    int32_t choice;
    uint8_t pairs[4];
};
#pragma pack(pop)

// Enumeration table ended by a nullptr name; the stored value is the number, not the position, so
// "b" stores 9.
const _enum_value_t kChoices[] = {{"a", 7}, {"b", 9}, {nullptr, 0}};
// Flag table: each value is an element index into pairs, set to 1 when named; "p9" points past the
// four elements and is there to be refused.
const _enum_value_t kPairs[] = {{"p1", 0}, {"p2", 1}, {"p9", 9}, {nullptr, 0}};
// The fourth column is the byte offset into the record; "own" has -1, which parse_arg accepts
// without writing anything, as the own=5 case shows. The sixth column is the text's size including
// its terminator (t keeps five characters) or the flag array's element count.
const _arg_desc_t kSampleArgs[] = {
    {"n", "", false, int(offsetof(Sample, number)), ARG_NUMBER, 0, nullptr, nullptr, false},
    {"t", "", false, int(offsetof(Sample, text)), ARG_TEXT, 6, nullptr, nullptr, false},
    {"f", "", false, int(offsetof(Sample, flag)), ARG_ENUM, 0, val_bool, nullptr, false},
    {"c", "", false, int(offsetof(Sample, choice)), ARG_ENUM, 0, kChoices, nullptr, false},
    {"p", "", false, int(offsetof(Sample, pairs)), ARG_FLAGS, 4, kPairs, nullptr, false},
    {"own", "", false, -1, ARG_NUMBER, 0, nullptr, nullptr, false},
    {nullptr, nullptr, false, -1, 0, 0, nullptr, nullptr, false}};

// An argument, the expected parse_arg result, and the whole record expected afterwards.
struct FillCase {
    const char* argument;
    int result;
    Sample expected;
};

// Fills every byte with one value, so bytes a parse leaves alone stay recognisable.
Sample filled(uint8_t byte)
{
    Sample sample;
    std::memset(&sample, byte, sizeof sample);
    return sample;
}

// Expected record: all 0xAA except what change writes, so a case states only the field it targets.
template <class Change> Sample filledWith(Change change)
{
    Sample sample = filled(0xAA);
    change(sample);
    return sample;
}

TEST(SysMngCtlArguments, ParseArgFillsEachTypeIntoItsField)
{
    // A refused value (c=z, p=p9, x=1) must leave all 19 bytes as 0xAA, so nothing may be written
    // for a value that is then rejected. Texts are cut to five characters and zero-padded to six
    // bytes; f takes the val_bool names and stores 1 or 0 in one byte.
    FillCase const cases[] = {
        {"n=-7", 0, filledWith([](Sample& s) { s.number = -7; })},
        {"t=abcdefgh", 0, filledWith([](Sample& s) { std::memcpy(s.text, "abcde", 6); })},
        {"t=abc", 0, filledWith([](Sample& s) { std::memcpy(s.text, "abc\0\0", 6); })},
        {"t=", 0, filledWith([](Sample& s) { std::memset(s.text, 0, 6); })},
        {"f=yes", 0, filledWith([](Sample& s) { s.flag = 1; })},
        {"f=off", 0, filledWith([](Sample& s) { s.flag = 0; })},
        {"c=b", 0, filledWith([](Sample& s) { s.choice = 9; })},
        {"c=z", 1, filled(0xAA)},
        {"p=p2", 0, filledWith([](Sample& s) { std::memcpy(s.pairs, "\0\1\0\0", 4); })},
        {"p=p9", 1, filled(0xAA)},  // an index past the array
        {"own=5", 0, filled(0xAA)},
        {"x=1", 1, filled(0xAA)},
    };
    for (FillCase const& c : cases) {
        // A fresh 0xAA record for each case, so one case's writes cannot hide another's.
        Sample sample = filled(0xAA);
        EXPECT_EQ(
            parse_arg(c.argument, kSampleArgs, reinterpret_cast<uint8_t*>(&sample), sizeof sample),
            c.result)
            << c.argument;
        // Comparing the whole record also catches writes next to the target field.
        EXPECT_EQ(std::memcmp(&sample, &c.expected, sizeof sample), 0) << c.argument;
    }
}

TEST(SysMngCtlArguments, ParseArgNeverWritesPastTheRecord)
{
    // Four bytes beyond a full Sample, all 0x55, so a write past even the largest record would
    // show.
    uint8_t bytes[sizeof(Sample) + 4];
    std::memset(bytes, 0x55, sizeof bytes);
    // A record that ends where each field starts: every fill fails and no
    // byte changes.
    for (const char* argument : {"n=1", "t=abc", "f=on", "c=a", "p=p1"}) {
        const _arg_desc_t* desc = get_arg_desc(argument, kSampleArgs);
        ASSERT_NE(desc, nullptr);
        // The record length given is the field's own offset, so each field begins exactly where
        // the record ends; for c=a that is length 11, with choice at bytes 11 to 14. Every fill
        // must return 1.
        EXPECT_EQ(parse_arg(argument, kSampleArgs, bytes, uint32_t(desc->offset)), 1) << argument;
    }
    // None of the 23 bytes may have changed.
    for (size_t i = 0; i < sizeof bytes; ++i)
        EXPECT_EQ(bytes[i], 0x55) << i;
}

TEST(SysMngCtlArguments, SecretDashesReadStandardInputInArgumentOrder)
{
    // The ninth column marks current and passwd as secret; name is not, so its "-" stays a literal
    // value.
    const _arg_desc_t args[] = {{"current", "", true, -1, ARG_TEXT, 255, nullptr, nullptr, true},
                                {"passwd", "", true, -1, ARG_TEXT, 255, nullptr, nullptr, true},
                                {"name", "", true, -1, ARG_TEXT, 255, nullptr, nullptr, false},
                                {nullptr, nullptr, false, -1, 0, 0, nullptr, nullptr, false}};
    // passwd comes before current in argv but after it in the table, so the input lines are used
    // in argument order.
    std::string a = "passwd=-", b = "name=-", c = "current=-";
    char* arguments[] = {&a[0], &b[0], &c[0]};
    // The second line ends in CR LF; the expected "current=second" shows both characters are
    // stripped.
    std::string input = "first line\nsecond\r\n";
    // fmemopen reads input's own buffer, so input must outlive in.
    FILE* in = fmemopen(&input[0], input.size(), "r");
    cli_set_in(in);
    std::vector<std::string> storage;
    EXPECT_TRUE(read_secret_args(3, arguments, args, storage));
    EXPECT_STREQ(arguments[0], "passwd=first line");
    EXPECT_STREQ(arguments[1], "name=-");
    EXPECT_STREQ(arguments[2], "current=second");
    // A secret with no line left fails rather than sending an empty one.
    std::string d = "passwd=-";
    char* more[] = {&d[0]};
    // The input is used up, so this secret gets no line and the call fails.
    EXPECT_FALSE(read_secret_args(1, more, args, storage));
    // The CLI's input is cleared before the stream is closed, so nothing afterwards reads through
    // a closed FILE.
    cli_set_in(nullptr);
    fclose(in);
}

}  // namespace
