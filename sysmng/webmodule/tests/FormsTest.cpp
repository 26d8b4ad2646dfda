// URL-encoded bodies, the reading of form values into records, and the
// escaping of texts for JSON.

#include "WebModule.h"
#include "WebReplies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test gets a fresh array, and TearDown frees it.
class WebUrlEncoded : public ::testing::Test
{
protected:
    void TearDown() override { array_free(m_params); }
    // Gives the decoded value, or nullptr when the key was never stored.
    const char* value(const char* key) { return get_value(m_params, key); }
    array* m_params = array_init();
};

// "b" has no '=' and is dropped. "c=x=y" keeps c as the key and y after the last '='. The later
// "a=2" replaces a instead of adding a pair, so only a and c remain.
TEST_F(WebUrlEncoded, PairsTakeTheFirstEqualsForTheKeyAndTheLastForTheValue)
{
    std::string const body = "a=1&b&c=x=y&a=2";
    ASSERT_EQ(parse_urlencoded_chunk(body.data(), body.size(), m_params), 0);
    EXPECT_STREQ(value("a"), "2");
    EXPECT_STREQ(value("c"), "y");
    EXPECT_EQ(value("b"), nullptr);
    EXPECT_EQ(m_params->used, 2u);
}

// Everything up to the blank line is skipped, so the header text yields no pair. "port=" stores an
// empty value. A null body or a null array is refused with -1, while an empty body succeeds.
TEST_F(WebUrlEncoded, BodyAfterAnEmptyLineAndEmptyPieces)
{
    std::string const body = "Header: x=1\r\n\r\nname=cam&port=";
    parse_urlencoded_chunk(body.data(), body.size(), m_params);
    EXPECT_EQ(value("Header: x"), nullptr);
    EXPECT_STREQ(value("name"), "cam");
    EXPECT_STREQ(value("port"), "");
    EXPECT_EQ(parse_urlencoded_chunk("", 0, m_params), 0);
    EXPECT_EQ(parse_urlencoded_chunk(nullptr, 0, m_params), -1);
    EXPECT_EQ(parse_urlencoded_chunk("a=1", 3, nullptr), -1);
}

// Reading decodes "%41%2541+b" once: %41 becomes A and %25 becomes %, leaving "41", and '+' stays.
// Keys are matched as stored, so "ipAddress%5B0%5D" is not index 0.
TEST_F(WebUrlEncoded, ValuesAreDecodedOnceWhenReadAndKeysNever)
{
    std::string const body =
        "v=%41%2541+b&ipAddress%5B0%5D=1.2.3.4&ipAddress[1]=5.6.7.8&m[0][1]=true";
    parse_urlencoded_chunk(body.data(), body.size(), m_params);
    EXPECT_STREQ(value("v"), "A%41+b");
    EXPECT_STREQ(value("v"), "A%41+b");  // a second read decodes the stored text again
    EXPECT_EQ(get_array_element_value(m_params, "ipAddress", 0), nullptr);
    EXPECT_STREQ(get_array_element_value(m_params, "ipAddress", 1), "5.6.7.8");
    EXPECT_STREQ(get_2darray_element_value(m_params, "m", 0, 1), "true");
    EXPECT_EQ(get_2darray_element_value(m_params, "m", 1, 0), nullptr);
}

// Hex digits of either case are decoded; the characters next to each digit
// range, and an escape cut short, stay as they came.
TEST_F(WebUrlEncoded, EscapesTakeHexDigitsOfEitherCaseOnly)
{
    struct {
        const char* escaped;
        const char* decoded;
    } const cases[] = {
        {"%30%39", "09"}, {"%4a%4A", "JJ"}, {"%6f%6F", "oo"}, {"%2F", "/"},
        {"%/0", "%/0"},   {"%:0", "%:0"},   {"%@0", "%@0"},   {"%G0", "%G0"},
        {"%`0", "%`0"},   {"%g0", "%g0"},   {"%0/", "%0/"},   {"%4", "%4"},
        {"%", "%"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.escaped);
        // Cleared between cases so each one reads only its own "v".
        array_reset(m_params);
        std::string const body = std::string("v=") + c.escaped;
        ASSERT_EQ(parse_urlencoded_chunk(body.data(), body.size(), m_params), 0);
        EXPECT_STREQ(value("v"), c.decoded);
    }
}

// Only "true" and "1" count as a set flag. A number is read from its leading digits, after leading
// spaces are skipped ("12abc" gives 12, " 7" gives 7), a text with no digits gives 0, and a
// missing value gives -1.
TEST(WebFormValues, FlagsAndNumbers)
{
    struct {
        const char* text;
        uint8_t flag;
        int number;
    } const cases[] = {
        {"true", 1, 0},   {"1", 1, 1},     {"TRUE", 0, 0}, {"yes", 0, 0},  {"on", 0, 0},
        {"0", 0, 0},      {"", 0, 0},      {nullptr, 0, -1}, {"12abc", 0, 12}, {"-5", 0, -5},
        {"abc", 0, 0},    {" 7", 0, 7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        EXPECT_EQ(form_flag(c.text), c.flag);
        EXPECT_EQ(form_number(c.text), c.number);
    }
}

// The record is packed and first filled with 0x55, so every byte that fill_record writes shows.
// "abcdefgh" fits 4 characters and a NUL in the 5-byte text, and the field that has no form value
// is set to -1.
TEST(WebFormValues, RecordFromFormCutsTextsAndMarksMissingFields)
{
#pragma pack(push, 1)
    struct Sample {
        int32_t count;
        uint8_t on;
        char text[5];
        int32_t absent;
    };
#pragma pack(pop)
    const Field fields[] = {WEB_FIELD(Sample, count, Number), WEB_FIELD(Sample, on, Flag),
                            WEB_FIELD(Sample, text, Text), WEB_FIELD(Sample, absent, Number)};
    array* params = array_init();
    std::string const body = "count=3&on=1&text=abcdefgh";
    parse_urlencoded_chunk(body.data(), body.size(), params);
    Sample record;
    memset(&record, 0x55, sizeof record);
    fill_record(params, record_format(sizeof record, fields), reinterpret_cast<char*>(&record));
    // Copied to locals because EXPECT_EQ takes references, and a member of a packed struct cannot
    // be bound to one.
    int32_t const count = record.count, absent = record.absent;
    EXPECT_EQ(count, 3);
    EXPECT_EQ(record.on, 1);
    EXPECT_STREQ(record.text, "abcd");
    EXPECT_EQ(absent, -1);
    array_free(params);
}

// escape_string rewrites the text in place within a field of size bytes and returns the field
// itself.
TEST(WebEscapeString, EscapesForJsonWithinTheField)
{
    struct {
        const char* text;
        size_t size;
        const char* escaped;
    } const cases[] = {
        {"", 16, ""},
        {"plain", 16, "plain"},
        {"<b>", 16, "&lt;b&gt;"},
        {"say \"hi\"", 16, "say \\\"hi\\\""},
        {"a\\b", 16, "a\\\\b"},
        {"line1\nline2\r\tend", 32, "line1\\nline2\\r\\tend"},
        {"bell\x07", 16, "bell\\u0007"},
        // Cut to the field without splitting an escape.
        {"ab<cd", 6, "ab"},
        {"abc\"", 5, "abc"},
        {"abcdefgh", 5, "abcd"},
        // Well-formed UTF-8 passes; every other byte of 0x80 and above is
        // escaped as the Latin-1 character it would be.
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", 16, "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"caf\xe9\xff", 32, "caf\\u00e9\\u00ff"},
        {"\xc0\xaf\xed\xa0\x80", 64, "\\u00c0\\u00af\\u00ed\\u00a0\\u0080"},
        {"\xf4\x90\x80\x80", 32, "\\u00f4\\u0090\\u0080\\u0080"},
        {"\xe2\x82", 16, "\\u00e2\\u0082"},
        {"ab\xc3\xa9", 4, "ab"},
        {"a\xe9", 7, "a"},
    };
    // strncpy copies at most size - 1 bytes into a zeroed field, so "abcdefgh" enters a 5-byte
    // field as "abcd". An escape that no longer fits is dropped whole: "ab<cd" in 6 bytes would
    // need "ab&lt;" plus a NUL, which is 7, so only "ab" is kept.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.escaped);
        std::string field(c.size, '\0');
        strncpy(&field[0], c.text, c.size - 1);
        EXPECT_EQ(escape_string(&field[0], c.size), &field[0]);
        EXPECT_STREQ(field.c_str(), c.escaped);
    }
}

}  // namespace
