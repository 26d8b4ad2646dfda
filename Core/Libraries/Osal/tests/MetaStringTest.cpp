/*
 * Tests CMetaString's formatting, character-indexed edits and searches over multibyte text, number
 * parsing, UTF-16 and wide conversion, comparison, storage growth and its cached values. The
 * fixture pins the C.UTF-8 locale for each test and restores the saved locale afterwards. The load
 * test instead respawns this same binary with a probe variable set, so a static initializer
 * reports the flag the library computed at load time as the exit status. Helpers read the private
 * body through the string's first field to check inline or heap storage, the cached character
 * count and the cached UTF-16 copy.
 */
#include "MetaString.h"

#include "../MetaStringPrivate.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// The process environment, copied into the probe child's environment by runLocaleProbe.
extern char** environ;

namespace {

// Setting this variable in a child's environment turns that child into a probe that exits during
// static initialization.
constexpr char const* kProbeVariable = "META_STRING_LOCALE_PROBE";
// Exit codes of the probe child; both differ from the -1 that runLocaleProbe returns when spawning
// or waiting fails, so a failed run cannot pass as either flag.
constexpr int kProbeUnicode = 10;
constexpr int kProbeNoUnicode = 11;

// A copy of this program started by the load test reports the flag that
// the library computed while loading, before any test code could touch the
// locale, as its exit status.
int const g_localeProbe = [] {
    // Runs during static initialization, before gtest's main; _Exit ends the child at once without
    // running atexit handlers or static destructors.
    if (std::getenv(kProbeVariable))
        std::_Exit(CMetaString::hasUnicodeSupport() ? kProbeUnicode : kProbeNoUnicode);
    // In a normal test run the variable is unset and this value is never read.
    return 0;
}();

// The string's only field is the body pointer; the tests look at the body
// to check where the text lives and what is cached.
CMetaStringPrivate const& bodyOf(CMetaString const& s)
{
    // Standard layout lets the object's address be read as the address of its first member, which
    // is what the cast below relies on.
    static_assert(std::is_standard_layout<CMetaString>::value, "body pointer must be first");
    // Dereferences the body pointer, so call this only on a constructed string.
    return **reinterpret_cast<CMetaStringPrivate* const*>(&s);
}

bool isInline(CMetaString const& s)
{
    // Inline means both that no heap block exists and that the visible text really points into the
    // inline buffer.
    return bodyOf(s).m_heap == nullptr && s.charArray() == bodyOf(s).m_inline;
}

std::string str(CMetaString const& s)
{
    // Sized by bytesCount rather than by the terminator, so a stored length that disagrees with
    // the bytes shows up in comparisons.
    return std::string(s.charArray(), s.bytesCount());
}

std::vector<unsigned short> units(unsigned short const* utf16)
{
    std::vector<unsigned short> out;
    // A null pointer yields an empty vector, so this cannot tell null from empty; tests that care
    // check the pointer directly.
    for (; utf16 && *utf16; ++utf16)
        out.push_back(*utf16);
    return out;
}

// Multibyte rules depend on the locale, so every test pins one instead of
// inheriting the machine's LANG.
class MetaStringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The string setlocale returns may be overwritten by the next call, so it is copied before
        // the locale is changed.
        m_savedLocale = std::setlocale(LC_ALL, nullptr);
        // ASSERT in SetUp stops the test when the system has no C.UTF-8 locale.
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    }
    void TearDown() override { std::setlocale(LC_ALL, m_savedLocale.c_str()); }

private:
    std::string m_savedLocale;
};

// One byte, two, three and four bytes per character.
char const* const kMixed = "aé€𝄞b";

// Spawns this same executable with the given locale and returns its exit status, or -1 if spawning
// fails, the wait returns another pid or the child does not exit normally.
int runLocaleProbe(char const* locale)
{
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string const var(*e);
        // rfind with position 0 is a starts-with test; dropping every LC_ and LANG variable leaves
        // the added LC_ALL as the only locale setting the child sees.
        if (var.rfind("LC_", 0) != 0 && var.rfind("LANG", 0) != 0)
            vars.push_back(var);
    }
    vars.push_back(std::string("LC_ALL=") + locale);
    vars.push_back(std::string(kProbeVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& var : vars)
        envp.push_back(&var[0]);
    envp.push_back(nullptr);
    // argv needs non-const char arrays, hence the local copy of the path.
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    // A child killed by a signal counts as a failure, not as an exit code.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Each locale needs a fresh process because the flag is fixed when the library loads.
TEST(MetaStringLoad, UnicodeFlagFollowsEnvironmentLocale)
{
    struct Case
    {
        char const* locale;
        int expected;
    } const cases[] = {
        {"C.UTF-8", kProbeUnicode},
        {"C.utf8", kProbeUnicode},
        {"C", kProbeNoUnicode},
        {"POSIX", kProbeNoUnicode},
    };
    for (Case const& c : cases)
        EXPECT_EQ(runLocaleProbe(c.locale), c.expected) << c.locale;
}

// Skipping two bytes of the text and adding the two brackets makes the formatted size equal
// c.length; for example 128 gives 126 x's plus "<>", the first size that leaves the inline buffer,
// and 32767 is the first size that is not stored at all.
TEST_F(MetaStringTest, FormattedLengthDecidesInlineHeapOrEmpty)
{
    struct Case
    {
        size_t length;
        bool stored;
        bool onHeap;
    } const cases[] = {
        {127, true, false},
        {128, true, true},
        {32766, true, true},
        {32767, false, false},
    };
    for (Case const& c : cases) {
        std::string const text(c.length, 'x');
        // The argument comes after the measuring pass, so a second pass that
        // reused the consumed argument list would print garbage here.
        CMetaString const s("<%s>", 1UL, text.c_str() + 2);
        // Labels any failure below with the length being tried.
        SCOPED_TRACE(c.length);
        if (!c.stored) {
            EXPECT_TRUE(s.isEmpty());
            continue;
        }
        EXPECT_EQ(str(s), "<" + text.substr(2) + ">");
        EXPECT_EQ(isInline(s), !c.onHeap);
        if (c.onHeap) {
            // The heap block is sized exactly: text plus one terminator byte, so 128 bytes need
            // 129.
            EXPECT_EQ(bodyOf(s).m_heapCapacity, c.length + 1);
        }
    }
}

// Each value is printed through a format that is itself a CMetaString; the "%d%%" case shows that
// with 0UL the text is kept literally.
TEST_F(MetaStringTest, ValueFormatsProduceTheirText)
{
    struct Case
    {
        CMetaString value;
        char const* expected;
    } const cases[] = {
        {CMetaString(-5, CMetaString("%d")), "-5"},
        {CMetaString(4000000000U, CMetaString("%u")), "4000000000"},
        {CMetaString(-9000000000LL, CMetaString("%lld")), "-9000000000"},
        {CMetaString(0xABCDEF0123ULL, CMetaString("%llx")), "abcdef0123"},
        {CMetaString(1.5f, CMetaString("%.2f")), "1.50"},
        {CMetaString(0.25, CMetaString("[%g]")), "[0.25]"},
        {CMetaString("%d%%", 0UL), "%d%%"},
        {CMetaString("%s-%d", 1UL, "id", 7), "id-7"},
        {CMetaString(nullptr, 1UL), ""},
        {CMetaString(nullptr, 0UL), ""},
        // An output error of the formatter leaves the string empty.
        {CMetaString("%ls", 1UL, L"\xD800"), ""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(str(c.value), c.expected);

    // Width 300 pads 7 to 300 bytes, so the heap block holds exactly 301 with the terminator.
    CMetaString const wide(7, CMetaString("%0300d"));
    EXPECT_EQ(str(wide), std::string(299, '0') + "7");
    EXPECT_EQ(bodyOf(wide).m_heapCapacity, 301u);
    // A width of 32767 reaches the size that the previous test shows is not stored, so the result
    // is empty.
    EXPECT_TRUE(CMetaString(7, CMetaString("%032767d")).isEmpty());
}

// Each edit gets the string itself as its argument; the expected result is no change at all.
TEST_F(MetaStringTest, EditsWithItselfLeaveTheStringUnchanged)
{
    using Edit = void (*)(CMetaString&);
    Edit const edits[] = {
        [](CMetaString& s) { s += s; },
        [](CMetaString& s) { s.insert(0, s); },
        [](CMetaString& s) {
            // Binding a const reference makes the assignment take the same object rather than a
            // temporary.
            CMetaString const& same = s;
            s = same;
        },
        [](CMetaString& s) { s.replace(1, 1, s); },
    };
    // One inline text with multibyte characters and one 200-byte text on the heap.
    for (std::string const& text : {std::string(kMixed), std::string(200, 'q')}) {
        for (Edit edit : edits) {
            CMetaString s(text.c_str());
            edit(s);
            EXPECT_EQ(str(s), text);
        }
    }
    // Only the very same object is refused: a copy or operator+ doubles.
    CMetaString s("ab");
    EXPECT_EQ(str(s + s), "abab");
    // The temporary copy is a different object, so it is appended like any other text.
    s += CMetaString(s);
    EXPECT_EQ(str(s), "abab");
}

// One edit case: a label for failures, the starting text, the edit to apply and the text expected
// afterwards.
struct EditCase
{
    char const* name;
    char const* text;
    void (*edit)(CMetaString&);
    char const* expected;
};

// Also compares bytesCount with strlen of the expected text, so a stale stored length fails even
// when the bytes match.
void runEdits(EditCase const* begin, EditCase const* end)
{
    for (EditCase const* c = begin; c != end; ++c) {
        CMetaString s(c->text);
        c->edit(s);
        EXPECT_EQ(str(s), c->expected) << c->name;
        EXPECT_EQ(s.bytesCount(), std::strlen(c->expected)) << c->name;
    }
}

// kMixed's characters sit at indexes a 0, é 1, € 2, 𝄞 3 and b 4; index 5 is the end and 6 is
// beyond it. So erase(1,2) removes é and € (five bytes) and leaves "a𝄞b", a count of -1 means up
// to the end, and edits beyond the end leave the text unchanged.
TEST_F(MetaStringTest, EditsCountCharactersNotBytes)
{
    EditCase const cases[] = {
        {"insert inside", kMixed, [](CMetaString& s) { s.insert(3, "X"); }, "aé€X𝄞b"},
        {"insert at end", kMixed, [](CMetaString& s) { s.insert(5, "X"); }, "aé€𝄞bX"},
        {"insert beyond", kMixed, [](CMetaString& s) { s.insert(6, "X"); }, kMixed},
        {"insert empty", kMixed, [](CMetaString& s) { s.insert(1, ""); }, kMixed},
        {"erase middle", kMixed, [](CMetaString& s) { s.erase(1, 2); }, "a𝄞b"},
        {"erase to end", kMixed, [](CMetaString& s) { s.erase(2, -1); }, "aé"},
        {"erase past end", kMixed, [](CMetaString& s) { s.erase(3, 9); }, "aé€"},
        {"erase at end", kMixed, [](CMetaString& s) { s.erase(5, 1); }, kMixed},
        {"replace middle", kMixed, [](CMetaString& s) { s.replace(2, 2, "XY"); }, "aéXYb"},
        {"replace to end", kMixed, [](CMetaString& s) { s.replace(1, -1, "€"); }, "a€"},
        {"replace at end appends", kMixed, [](CMetaString& s) { s.replace(5, 1, "Z"); },
         "aé€𝄞bZ"},
        {"replace beyond", kMixed, [](CMetaString& s) { s.replace(6, 1, "Z"); }, kMixed},
        {"replace count 0 inserts", kMixed, [](CMetaString& s) { s.replace(1, 0, "Z"); },
         "aZé€𝄞b"},
        {"replace with empty erases", kMixed, [](CMetaString& s) { s.replace(1, 3, ""); },
         "ab"},
        {"substring", kMixed, [](CMetaString& s) { s = s.substring(1, 3); }, "é€𝄞"},
        {"substring to end", kMixed, [](CMetaString& s) { s = s.substring(3, -1); }, "𝄞b"},
        {"substring past end", kMixed, [](CMetaString& s) { s = s.substring(4, 7); }, "b"},
        {"substring at end", kMixed, [](CMetaString& s) { s = s.substring(5, 1); }, ""},
    };
    runEdits(std::begin(cases), std::end(cases));
}

// The same rules on single-byte text: substring beyond the end yields an empty string, while erase
// at the end and erase with count 0 change nothing.
TEST_F(MetaStringTest, EditsFollowCountAndIndexRules)
{
    EditCase const cases[] = {
        {"substring 2,-1", "abcdef", [](CMetaString& s) { s = s.substring(2, -1); }, "cdef"},
        {"substring 2,0", "abcdef", [](CMetaString& s) { s = s.substring(2, 0); }, ""},
        {"substring 9,2", "abcdef", [](CMetaString& s) { s = s.substring(9, 2); }, ""},
        {"erase 1,2", "abcdef", [](CMetaString& s) { s.erase(1, 2); }, "adef"},
        {"erase 1,-1", "abcdef", [](CMetaString& s) { s.erase(1, -1); }, "a"},
        {"erase 6,1", "abcdef", [](CMetaString& s) { s.erase(6, 1); }, "abcdef"},
        {"erase 0,0", "abcdef", [](CMetaString& s) { s.erase(0, 0); }, "abcdef"},
        {"replace 1,2", "abcdef", [](CMetaString& s) { s.replace(1, 2, "XY"); }, "aXYdef"},
        {"replace 1,-1", "abcdef", [](CMetaString& s) { s.replace(1, -1, "X"); }, "aX"},
        {"insert into empty", "", [](CMetaString& s) { s.insert(0, "X"); }, "X"},
        {"clear", "abcdef", [](CMetaString& s) { s.clear(); }, ""},
    };
    runEdits(std::begin(cases), std::end(cases));
}

// The findLast cases expect the last match starting at or before the position, with -1 meaning
// anywhere and positions past the end clamped. An empty needle or a NUL character is never found,
// and a run of undecodable bytes counts as one character, so 'b' after it is at index 2.
TEST_F(MetaStringTest, FindsReportCharacterIndexes)
{
    struct Case
    {
        char const* name;
        char const* text;
        int (*find)(CMetaString const&);
        int expected;
    } const cases[] = {
        {"last a up to 2", "abab", [](CMetaString const& s) { return s.findLastChar('a', 2); }, 2},
        {"last a anywhere", "abab", [](CMetaString const& s) { return s.findLastChar('a', -1); }, 2},
        {"last a up to 1", "abab", [](CMetaString const& s) { return s.findLastChar('a', 1); }, 0},
        {"last a beyond", "abab", [](CMetaString const& s) { return s.findLastChar('a', 99); }, 2},
        {"last missing", "abab", [](CMetaString const& s) { return s.findLastChar('c'); }, -1},
        {"last ab up to 1", "abab",
         [](CMetaString const& s) { return s.findLastSubstring("ab", 1); }, 0},
        {"last ab up to 2", "abab",
         [](CMetaString const& s) { return s.findLastSubstring("ab", 2); }, 2},
        {"last ab anywhere", "abab", [](CMetaString const& s) { return s.findLastSubstring("ab"); },
         2},
        {"last overlapping", "aaa", [](CMetaString const& s) { return s.findLastSubstring("aa"); },
         1},
        {"last too long", "ab", [](CMetaString const& s) { return s.findLastSubstring("abc"); }, -1},
        {"last empty", "ab", [](CMetaString const& s) { return s.findLastSubstring(""); }, -1},
        {"char from", "abcabc", [](CMetaString const& s) { return s.findChar('c', 3); }, 5},
        {"char from end", "abcabc", [](CMetaString const& s) { return s.findChar('c', 6); }, -1},
        {"char from beyond", "abcabc", [](CMetaString const& s) { return s.findChar('a', 7); }, -1},
        {"char NUL", "abc", [](CMetaString const& s) { return s.findChar('\0'); }, -1},
        {"substring from", "abcabc", [](CMetaString const& s) { return s.findSubstring("bc", 2); },
         4},
        {"substring empty", "abc", [](CMetaString const& s) { return s.findSubstring(""); }, -1},
        {"among", "key;value", [](CMetaString const& s) { return s.findCharAmong(",;"); }, 3},
        {"among none", "key", [](CMetaString const& s) { return s.findCharAmong(",;"); }, -1},
        {"outside", "   x", [](CMetaString const& s) { return s.findCharOutside(" "); }, 3},
        {"outside none", "   ", [](CMetaString const& s) { return s.findCharOutside(" "); }, -1},
        {"mb char", kMixed, [](CMetaString const& s) { return s.findChar('b'); }, 4},
        {"mb substring", kMixed, [](CMetaString const& s) { return s.findSubstring("𝄞"); }, 3},
        {"mb substring from", kMixed, [](CMetaString const& s) { return s.findSubstring("b", 4); },
         4},
        {"mb among", kMixed, [](CMetaString const& s) { return s.findCharAmong("xb", 1); }, 4},
        {"mb outside", kMixed, [](CMetaString const& s) { return s.findCharOutside("a"); }, 1},
        {"mb last up to", "€a€a",
         [](CMetaString const& s) { return s.findLastSubstring("€", 1); }, 0},
        {"mb last char up to", "€a€a", [](CMetaString const& s) { return s.findLastChar('a', 2); },
         1},
        {"after bad run", "a\xFF\xFE" "b", [](CMetaString const& s) { return s.findChar('b'); }, 2},
    };
    // Each search runs on a fresh string, so no cached count carries over between cases.
    for (Case const& c : cases)
        EXPECT_EQ(c.find(CMetaString(c.text)), c.expected) << c.name;
}

// kMixed takes 1+2+3+4+1 = 11 bytes for 5 characters. Indexing returns the code point and 0 at or
// past the end; at() returns a pointer into the bytes and clamps to the terminator.
TEST_F(MetaStringTest, CharactersDecodeAtCharacterIndexes)
{
    CMetaString const s(kMixed);
    EXPECT_EQ(s.bytesCount(), 11u);
    EXPECT_EQ(s.charCount(), 5u);
    wchar_t const expected[] = {L'a', 0xE9, 0x20AC, 0x1D11E, L'b', 0, 0};
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(s[i], expected[i]) << i;
    EXPECT_EQ(s[1000], 0);
    EXPECT_STREQ(s.at(3), "𝄞b");
    EXPECT_EQ(s.at(5), s.charArray() + 11);
    EXPECT_EQ(s.at(99), s.charArray() + 11);
}

// A run of bytes that cannot be decoded, including a truncated sequence at the end or leading
// continuation bytes, counts as a single U+FFFD, and such text has no UTF-16 form.
TEST_F(MetaStringTest, UndecodableRunsCountAsOneReplacementCharacter)
{
    struct Case
    {
        char const* text;
        unsigned count;
        std::vector<wchar_t> chars;
    } const cases[] = {
        {"a\xFF\xFE" "b", 3, {L'a', 0xFFFD, L'b'}},
        {"a\xE2\x82", 2, {L'a', 0xFFFD}},
        {"\x80\x80é", 2, {0xFFFD, 0xE9}},
    };
    for (Case const& c : cases) {
        CMetaString const s(c.text);
        EXPECT_EQ(s.charCount(), c.count) << c.text;
        for (unsigned i = 0; i < c.chars.size(); ++i)
            EXPECT_EQ(s[i], c.chars[i]) << c.text << " at " << i;
        EXPECT_EQ(s.toUTF16(), nullptr) << c.text;
    }
    // The two bad bytes are one character, so index 2 is 'b' and erasing one character at index 1
    // removes both bytes.
    CMetaString s("a\xFF\xFE" "b");
    EXPECT_EQ(str(s.substring(2, -1)), "b");
    s.erase(1, 1);
    EXPECT_EQ(str(s), "ab");
}

// end and ok start at 99 so that a call which leaves them untouched fails. end reports where
// parsing stopped. Base 0 picks the base from the prefix, so "09" parses as octal, stops after "0"
// and gives 0; an invalid base gives 0 with ok 0.
TEST_F(MetaStringTest, IntegersParseFromTheFirstByte)
{
    struct Case
    {
        char const* text;
        unsigned base;
        long long value;
        unsigned end;
        unsigned long ok;
    } const cases[] = {
        {"12ab", 10, 12, 2, 1},   {"xyz", 10, 0, 0, 0},   {"0", 10, 0, 1, 1},
        {"", 10, 0, 0, 0},        {"-42 m", 10, -42, 3, 1}, {"ff", 16, 255, 2, 1},
        {"0x1F", 16, 31, 4, 1},   {"0x1F", 0, 31, 4, 1},  {"017", 0, 15, 3, 1},
        {"09", 0, 0, 1, 1},       {"12", 99, 0, 0, 0},    {"7€", 10, 7, 1, 1},
    };
    for (Case const& c : cases) {
        CMetaString const s(c.text);
        unsigned end = 99;
        unsigned long ok = 99;
        EXPECT_EQ(s.toInt32(&end, c.base, &ok), c.value) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        end = 99;
        ok = 99;
        EXPECT_EQ(s.toInt64(&end, c.base, &ok), c.value) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    unsigned long ok = 0;
    // The largest 32-bit unsigned value must come back intact rather than be clipped as a signed
    // value.
    EXPECT_EQ(CMetaString("4294967295").toUInt32(nullptr, 10, &ok), 4294967295u);
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(CMetaString("ffffffffffffffff").toUInt64(nullptr, 16), 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(CMetaString("9000000000").toInt64(), 9000000000LL);
    EXPECT_EQ(CMetaString("12").toInt32(), 12);
}

// Same checks as for integers; the float result is compared with the double value cast to float.
TEST_F(MetaStringTest, FloatsParseFromTheFirstByte)
{
    struct Case
    {
        char const* text;
        double value;
        unsigned end;
        unsigned long ok;
    } const cases[] = {
        {"2.5e3x", 2500.0, 5, 1}, {"-1.25", -1.25, 5, 1}, {"0.0", 0.0, 3, 1},
        {"abc", 0.0, 0, 0},       {"", 0.0, 0, 0},
    };
    for (Case const& c : cases) {
        CMetaString const s(c.text);
        unsigned end = 99;
        unsigned long ok = 99;
        EXPECT_DOUBLE_EQ(s.toDouble(&end, &ok), c.value) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        end = 99;
        ok = 99;
        EXPECT_FLOAT_EQ(s.toFloat(&end, &ok), static_cast<float>(c.value)) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

// 0xD834 0xDD1E is the surrogate pair for U+1D11E, which decodes to one character, so 'b' is at
// index 3 and the string has 4 characters.
TEST_F(MetaStringTest, Utf16RoundTripsWithSurrogatePairs)
{
    unsigned short const utf16[] = {0x41, 0xD834, 0xDD1E, 0x20AC, 0x62, 0};
    CMetaString const s(utf16);
    EXPECT_EQ(str(s), "A𝄞€b");
    EXPECT_EQ(s.charCount(), 4u);
    EXPECT_EQ(s[1], static_cast<wchar_t>(0x1D11E));
    EXPECT_EQ(str(s.substring(1, 2)), "𝄞€");
    EXPECT_EQ(s.findSubstring("€"), 2);
    EXPECT_EQ(s.findChar('b'), 3);
    EXPECT_TRUE(s == utf16);

    // No byte-order mark in front, and the pair survives the way back.
    EXPECT_EQ(units(s.toUTF16()), units(utf16));
    EXPECT_EQ(units(CMetaString("𝄞").toUTF16()),
              (std::vector<unsigned short>{0xD834, 0xDD1E}));

    // An unpaired surrogate makes the whole conversion fail rather than dropping one unit.
    unsigned short const loneSurrogate[] = {0xD800, 0x41, 0};
    EXPECT_TRUE(CMetaString(loneSurrogate).isEmpty());
    EXPECT_TRUE(CMetaString(static_cast<unsigned short const*>(nullptr)).isEmpty());
    CMetaString const empty;
    // An empty string still has a UTF-16 form: a non-null pointer to a zero unit.
    ASSERT_NE(empty.toUTF16(), nullptr);
    EXPECT_EQ(empty.toUTF16()[0], 0);
}

// toUTF16 returns the same pointer until an edit drops the cached copy; a copied string starts
// without one.
TEST_F(MetaStringTest, Utf16CopyIsCachedUntilTheTextChanges)
{
    CMetaString s("ab");
    unsigned short const* first = s.toUTF16();
    EXPECT_EQ(s.toUTF16(), first);
    s += "c";
    EXPECT_EQ(bodyOf(s).m_utf16, nullptr);
    EXPECT_EQ(units(s.toUTF16()), (std::vector<unsigned short>{'a', 'b', 'c'}));
    CMetaString const copy(s);
    EXPECT_EQ(bodyOf(copy).m_utf16, nullptr);
}

// A lone 0xD800 has no multibyte form and is dropped on its own while the rest is kept; the wide
// constructor also stores the character count directly.
TEST_F(MetaStringTest, WideTextDropsCharactersWithoutMultibyteForm)
{
    CMetaString const mixed(L"aé€𝄞b");
    EXPECT_EQ(str(mixed), kMixed);
    EXPECT_EQ(bodyOf(mixed).m_charCount, 5u);
    EXPECT_TRUE(mixed == L"aé€𝄞b");

    CMetaString const dropped(L"a\xD800" L"b");
    EXPECT_EQ(str(dropped), "ab");
    EXPECT_EQ(dropped.charCount(), 2u);

    CMetaString assigned("x");
    assigned = L"€";
    EXPECT_EQ(str(assigned), "€");
    assigned += L"𝄞";
    EXPECT_EQ(str(assigned), "€𝄞");

    // In the C locale every non-ASCII character is dropped, so text made only of them becomes
    // empty; TearDown restores the locale.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(str(CMetaString(L"aéb")), "ab");
    EXPECT_TRUE(CMetaString(L"é€").isEmpty());
}

// == and != compare bytes exactly while compare ignores case; the relational operators follow byte
// order, so "ABC" sorts before "abc".
TEST_F(MetaStringTest, EqualityIsByteExactAndCompareIgnoresCase)
{
    CMetaString const lower("abc");
    CMetaString const upper("ABC");
    EXPECT_FALSE(lower == upper);
    EXPECT_TRUE(lower != upper);
    EXPECT_EQ(lower.compare(upper), 0);
    EXPECT_EQ(CMetaString::compare(lower, upper), 0);
    EXPECT_LT(CMetaString::compare("abc", "ABD"), 0);
    EXPECT_GT(CMetaString("b").compare("A"), 0);

    EXPECT_TRUE(upper < lower);
    EXPECT_TRUE(lower > upper);
    EXPECT_TRUE(lower <= CMetaString("abc"));
    EXPECT_TRUE(lower >= CMetaString("abc"));
    EXPECT_FALSE(lower <= upper);

    EXPECT_TRUE(lower == "abc");
    // A null pointer of either kind compares equal to the empty string.
    EXPECT_TRUE(CMetaString() == static_cast<char const*>(nullptr));
    EXPECT_TRUE(CMetaString() == static_cast<wchar_t const*>(nullptr));
    EXPECT_FALSE(lower == "abcd");
}

// Growth is exact: 127 bytes fit inline, one more moves the text to a 129-byte heap block and
// clears the inline buffer. An insert of 1 gives 130, and replacing one character with five adds
// four for 134. Clearing or assigning shorter text keeps the heap block.
TEST_F(MetaStringTest, TextGrowsToExactSizeAndStaysOnHeap)
{
    CMetaString s(std::string(127, 'x').c_str());
    EXPECT_TRUE(isInline(s));
    s += "y";
    ASSERT_FALSE(isInline(s));
    EXPECT_EQ(bodyOf(s).m_heapCapacity, 129u);
    EXPECT_EQ(bodyOf(s).m_inline[0], '\0');
    s.insert(0, "z");
    EXPECT_EQ(bodyOf(s).m_heapCapacity, 130u);
    s.replace(0, 1, "12345");
    EXPECT_EQ(bodyOf(s).m_heapCapacity, 134u);
    EXPECT_EQ(s.bytesCount(), 133u);

    s.clear();
    EXPECT_FALSE(isInline(s));
    EXPECT_EQ(bodyOf(s).m_heapCapacity, 134u);
    EXPECT_TRUE(s.isEmpty());
    s = "short";
    EXPECT_FALSE(isInline(s));
    EXPECT_EQ(str(s), "short");
    s = CMetaString();
    EXPECT_FALSE(isInline(s));
    EXPECT_TRUE(s.isEmpty());

    // A new string built from a short substring goes inline even though its source lived on the
    // heap.
    CMetaString const copy(CMetaString(std::string(200, 'x').c_str()).substring(0, 3));
    EXPECT_TRUE(isInline(copy));
}

// A cached count of 0 means not computed yet. The char constructor leaves it unset; += of two
// counted strings sums them (2+2=4); insert, erase and replace reset it; copies and assignment
// carry it over.
TEST_F(MetaStringTest, CharacterCountCacheFollowsEdits)
{
    CMetaString s("éa");
    EXPECT_EQ(bodyOf(s).m_charCount, 0u);
    EXPECT_EQ(s.charCount(), 2u);
    s += CMetaString(L"€𝄞");
    EXPECT_EQ(bodyOf(s).m_charCount, 4u);
    s.insert(1, CMetaString("x"));
    EXPECT_EQ(bodyOf(s).m_charCount, 0u);
    EXPECT_EQ(s.charCount(), 5u);

    CMetaString const copy(s);
    EXPECT_EQ(bodyOf(copy).m_charCount, 5u);
    CMetaString assigned;
    assigned = s;
    EXPECT_EQ(bodyOf(assigned).m_charCount, 5u);

    s.erase(0, 1);
    EXPECT_EQ(bodyOf(s).m_charCount, 0u);
    EXPECT_EQ(s.charCount(), 4u);
    s.replace(0, 1, "€");
    EXPECT_EQ(bodyOf(s).m_charCount, 0u);
    EXPECT_EQ(s.charCount(), 4u);
}

// Joins that complete or extend a character: the cached count must agree
// with a fresh count of the same bytes, and indexing must agree with both.
TEST_F(MetaStringTest, CountAfterJoinMatchesAFreshCount)
{
    struct Case
    {
        char const* start;
        unsigned index; // where to insert; -1u appends with +=
        char const* added;
    };
    Case const cases[] = {
        {"\xC3", -1u, "\xA9"},        // completes é across the join
        {"a\xC3", -1u, "\xA9" "b"},
        {"\xC3", -1u, "\xC3"},        // two lone lead bytes make one bad run
        {"\xA9", 0, "\xC3"},          // insert completes é before the text
        {"a\xA9", 1, "\xC3"},
        {"\xC3z", 1, "\xA9"},         // insert completes é after the text
        {"ab", -1u, "\xC3\xA9"},      // clean joins still add up
        {"a\xC3\xA9", 1, "x"},
    };
    for (Case const& c : cases) {
        CMetaString s(c.start);
        CMetaString const added(c.added);
        // Counting both sides first gives the join cached counts to combine, which is the path
        // under test.
        ASSERT_NE(s.charCount(), 0u);
        ASSERT_NE(added.charCount(), 0u);
        if (c.index == -1u)
            s += added;
        else
            s.insert(c.index, added);
        // A string built from the raw bytes has no cache, so its count is the reference value.
        CMetaString const fresh(s.MBCharArray());
        unsigned const count = fresh.charCount();
        EXPECT_EQ(s.charCount(), count) << c.start << " + " << c.added;
        // The character just before the count must exist and the one at the count must be the end.
        EXPECT_NE(s[count - 1], 0) << c.start << " + " << c.added;
        EXPECT_EQ(s[count], 0) << c.start << " + " << c.added;
    }
}

// The 150-byte original lives on the heap; erasing and writing through the copy's buffer must not
// reach it.
TEST_F(MetaStringTest, CopiesAreIndependent)
{
    CMetaString original(std::string(150, 'o').c_str());
    CMetaString copy(original);
    copy.erase(0, 149);
    copy.charArray()[0] = 'c';
    EXPECT_EQ(str(original), std::string(150, 'o'));
    EXPECT_EQ(str(copy), "c");
    EXPECT_NE(original.charArray(), copy.charArray());
}

// Every operand kind converts and appends, and operator+ leaves base unchanged.
TEST_F(MetaStringTest, ConcatenationAcceptsEveryTextKind)
{
    unsigned short const utf16[] = {0x20AC, 0};
    CMetaString const base("a");
    EXPECT_EQ(str(base + CMetaString("b") + "c" + L"é" + utf16), "abcé€");
    EXPECT_EQ(str(base), "a");
    CMetaString s;
    // Appending a null pointer adds nothing and keeps the string usable.
    s += static_cast<char const*>(nullptr);
    s += utf16;
    EXPECT_EQ(str(s), "€");
}

// Null inputs of each kind, including a null body pointer, give an empty string whose charArray is
// "" rather than null.
TEST_F(MetaStringTest, NullAndEmptyInputsGiveEmptyStrings)
{
    EXPECT_TRUE(CMetaString(static_cast<char const*>(nullptr)).isEmpty());
    EXPECT_TRUE(CMetaString(static_cast<wchar_t const*>(nullptr)).isEmpty());
    EXPECT_TRUE(CMetaString(static_cast<CMetaStringPrivate*>(nullptr)).isEmpty());
    EXPECT_TRUE(CMetaString("text").expandEnvironmentStrings().isEmpty());
    EXPECT_EQ(CMetaString().charCount(), 0u);
    EXPECT_STREQ(CMetaString().charArray(), "");
}

} // namespace
