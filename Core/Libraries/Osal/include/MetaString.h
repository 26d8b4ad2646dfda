#pragma once

#include <cstddef>

class CMetaStringPrivate;

// The string type of every framework interface. Held by value: the object
// owns its private body alone and copying copies the body. The text is a
// NUL-terminated byte string in the multibyte encoding of the process locale;
// positions in this interface count characters, lengths count bytes or
// characters as each operation says. Texts below 128 bytes stay inline.
//
// No operation throws: an allocation failure leaves the string unchanged (a
// constructor: empty), an index beyond the end makes an edit do nothing, a
// find return -1, operator[] return 0, at() return the end and substring()
// return the empty string.
//
// A string has no lock; charCount() and toUTF16() fill caches, so even
// concurrent readers of one string are not safe.
class CMetaString
{
public:
    CMetaString();
    CMetaString(char const* text);
    CMetaString(wchar_t const* text);
    CMetaString(unsigned short const* utf16);
    CMetaString(CMetaString const& other);

    // Formatted construction: one value and a printf format.
    CMetaString(int value, CMetaString const& format);
    CMetaString(unsigned int value, CMetaString const& format);
    CMetaString(long long value, CMetaString const& format);
    CMetaString(unsigned long long value, CMetaString const& format);
    CMetaString(float value, CMetaString const& format);
    CMetaString(double value, CMetaString const& format);
    // With doFormat non-zero the text is vsnprintf(format, ...), limited to
    // 32,766 bytes (a longer result gives the empty string); with 0 the
    // format is copied as plain text.
    CMetaString(char const* format, unsigned long doFormat, ...);

    // Adopts the body; null gives a new empty body.
    explicit CMetaString(CMetaStringPrivate* body);

    ~CMetaString();

    CMetaString& operator=(CMetaString const& other);
    CMetaString& operator=(char const* text);
    CMetaString& operator=(wchar_t const* text);

    // 1 when the locale's codeset was UTF-8 when the library was loaded.
    static int hasUnicodeSupport();

    // Writes through the non-const pointers do not update lengths or caches.
    char* charArray();
    char const* charArray() const;
    char* MBCharArray();
    char const* MBCharArray() const;

    unsigned int bytesCount() const;
    unsigned int charCount() const;
    bool isEmpty() const;

    // The character at a character index; U+FFFD for bytes that do not
    // decode; 0 at or beyond the end.
    wchar_t operator[](unsigned int index) const;
    // Pointer into the text at a character index; the NUL past the end.
    char* at(unsigned int index);
    char const* at(unsigned int index) const;

    // Cached UTF-16 copy (the text read as UTF-8), valid until the next
    // change; null when the conversion fails.
    unsigned short const* toUTF16() const;

    // Byte-exact comparison: the comparison of every name lookup.
    bool operator==(CMetaString const& other) const;
    bool operator==(char const* other) const;
    bool operator==(wchar_t const* other) const;
    bool operator==(unsigned short const* other) const;
    bool operator!=(CMetaString const& other) const;
    bool operator!=(char const* other) const;
    bool operator!=(wchar_t const* other) const;
    bool operator!=(unsigned short const* other) const;
    bool operator<(CMetaString const& other) const;
    bool operator>(CMetaString const& other) const;
    bool operator<=(CMetaString const& other) const;
    bool operator>=(CMetaString const& other) const;

    // Case-insensitive comparison: below 0, 0 or above 0.
    int compare(CMetaString const& other) const;
    static int compare(CMetaString const& first, CMetaString const& second);

    CMetaString& operator+=(CMetaString const& other);
    CMetaString& operator+=(char const* other);
    CMetaString& operator+=(wchar_t const* other);
    CMetaString& operator+=(unsigned short const* other);
    CMetaString operator+(CMetaString const& other) const;
    CMetaString operator+(char const* other) const;
    CMetaString operator+(wchar_t const* other) const;
    CMetaString operator+(unsigned short const* other) const;

    // A negative count means: to the end.
    CMetaString& insert(unsigned int index, CMetaString const& text);
    CMetaString& erase(unsigned int index, int count);
    CMetaString& replace(unsigned int index, int count, CMetaString const& text);
    CMetaString substring(unsigned int index, int count) const;
    void clear();

    // Searches for single bytes; hits are character indexes, -1 for none.
    int findChar(char c, unsigned int from = 0) const;
    int findSubstring(CMetaString const& text, unsigned int from = 0) const;
    int findCharAmong(char const* set, unsigned int from = 0) const;
    int findCharOutside(char const* set, unsigned int from = 0) const;
    int findLastChar(char c, int upTo = -1) const;
    int findLastSubstring(CMetaString const& text, int upTo = -1) const;

    // strtol and friends from the first byte; ok receives 1 on success, else
    // 0 with endIndex 0 and a result of 0. Both out-parameters may be null.
    int toInt32(unsigned int* endIndex = nullptr, unsigned int base = 10,
                unsigned long* ok = nullptr) const;
    unsigned int toUInt32(unsigned int* endIndex = nullptr, unsigned int base = 10,
                          unsigned long* ok = nullptr) const;
    long long toInt64(unsigned int* endIndex = nullptr, unsigned int base = 10,
                      unsigned long* ok = nullptr) const;
    unsigned long long toUInt64(unsigned int* endIndex = nullptr, unsigned int base = 10,
                                unsigned long* ok = nullptr) const;
    float toFloat(unsigned int* endIndex = nullptr, unsigned long* ok = nullptr) const;
    double toDouble(unsigned int* endIndex = nullptr, unsigned long* ok = nullptr) const;

    // Part of the interface; always the empty string.
    CMetaString expandEnvironmentStrings() const;

private:
    CMetaStringPrivate* m_p;
};
