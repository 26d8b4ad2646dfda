/*
 * Keeps text as bytes in the encoding of the environment's locale, inside a private body that a
 * CMetaString owns, and converts wide, UTF-16 and printf-style input into those bytes when a
 * string is built. Callers work in character indexes: bytePosition maps an index to a byte offset
 * before an edit or search, and charIndex maps a found offset back to an index. After each change
 * to the bytes, the body's character count is either derived from the counts of the joined parts
 * or set to zero, meaning unknown, which charCount later recounts. The cached UTF-16 copy is
 * dropped after each change and rebuilt on the next toUTF16 call. The locale is set while the
 * library loads, so every conversion and search runs in that encoding.
 */
#include "MetaString.h"

#include "MetaStringPrivate.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <langinfo.h>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

namespace {

// Set once while the library loads, before any caller can ask.
int g_unicodeSupport = 0;

// Reports whether a codeset name is one of four exact UTF-8 spellings; the comparison is
// case-sensitive, so a spelling such as "Utf-8" counts as not UTF-8.
bool isUtf8Codeset(char const* codeset)
{
    static char const* const kNames[] = {"utf8", "utf-8", "UTF8", "UTF-8"};
    if (!codeset)
        return false;
    for (char const* name : kNames) {
        if (std::strcmp(codeset, name) == 0)
            return true;
    }
    return false;
}

// Every user of the library sees text in the encoding of the environment's
// locale, so the library takes it over as soon as it is loaded.
struct LocaleSetup
{
    LocaleSetup()
    {
        // The empty name takes the locale from the environment; nl_langinfo(CODESET) reports the
        // encoding of the current locale, so it must run after this call to see the chosen one.
        std::setlocale(LC_ALL, "");
        g_unicodeSupport = isUtf8Codeset(nl_langinfo(CODESET)) ? 1 : 0;
    }
};
// Constructing this constant during static initialization runs the locale setup once, with no call
// from users.
LocaleSetup const g_localeSetup;

// U+FFFD, the Unicode replacement character, is what operator[] returns for bytes that do not
// decode.
constexpr wchar_t kReplacement = 0xFFFD;
// The longest text that printf-style construction keeps.
constexpr int kMaxFormatted = 32766;

struct IconvCloser
{
    // openIconv never hands the (iconv_t)-1 failure value to a handle, and unique_ptr skips its
    // deleter for null, so only descriptors that opened are closed.
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle openIconv(char const* to, char const* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(cd);
}

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};

// Formats into an empty inline body. Two passes: the first, bounded by the
// inline buffer, measures; a longer result is formatted again into a heap
// buffer of its exact size. The second pass needs its own copy of the
// argument list because the first one consumed `args`.
void formatInto(CMetaStringPrivate& body, char const* format, va_list args)
{
    if (!format)
        return;
    va_list again;
    va_copy(again, args);
    // vsnprintf returns the full length it would have produced, without the NUL, even when the
    // output was cut to fit the inline buffer; a negative value means an encoding error.
    int const length = std::vsnprintf(body.m_inline, CMetaStringPrivate::kInlineSize, format, args);
    // On an error or a text longer than kMaxFormatted, the cut-off partial output is discarded and
    // the body reads as empty.
    if (length < 0 || length > kMaxFormatted) {
        body.m_inline[0] = '\0';
    } else if (static_cast<uint32_t>(length) < CMetaStringPrivate::kInlineSize) {
        body.m_length = static_cast<uint32_t>(length);
    } else {
        // The inline copy is cleared first, so a failed malloc or a mismatched second pass leaves
        // an empty body instead of cut-off text.
        body.m_inline[0] = '\0';
        uint32_t const size = static_cast<uint32_t>(length) + 1;
        std::unique_ptr<char, FreeDeleter> heap(static_cast<char*>(std::malloc(size)));
        // The second pass must give the same length as the first; if it does not, the unique_ptr
        // frees the block and nothing is adopted.
        if (heap && std::vsnprintf(heap.get(), size, format, again) == length) {
            body.adoptHeap(heap.release(), size);
            body.m_length = static_cast<uint32_t>(length);
        }
    }
    va_end(again);
}

// Variadic wrapper that lets each typed constructor pass its one value through a va_list.
void formatBody(CMetaStringPrivate& body, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    formatInto(body, format, args);
    va_end(args);
}

// The multibyte form of a wide string in the current locale, or false when
// not even the characters that have a multibyte form convert. Characters
// without one are dropped rather than failing the whole text.
bool wideToMultibyte(wchar_t const* text, std::string* out, uint32_t* chars)
{
    // A copy is taken so that characters can be filtered out of it; wcsrtombs with a null
    // destination only counts the bytes it would write.
    std::wstring wide(text);
    std::mbstate_t state{};
    wchar_t const* src = wide.c_str();
    size_t length = std::wcsrtombs(nullptr, &src, 0, &state);
    // The count failed because some character has no multibyte form in this locale.
    if (length == metastring::kBadSequence) {
        std::wstring kept;
        char probe[MB_LEN_MAX];
        for (wchar_t c : wide) {
            // Each character is probed with a fresh state, so one that fails does not affect the
            // next.
            std::mbstate_t probeState{};
            if (std::wcrtomb(probe, c, &probeState) != metastring::kBadSequence)
                kept.push_back(c);
        }
        wide.swap(kept);
        // After a failed conversion the shift state is unspecified, so it is reset before counting
        // the filtered text again.
        state = std::mbstate_t{};
        src = wide.c_str();
        length = std::wcsrtombs(nullptr, &src, 0, &state);
        if (length == metastring::kBadSequence)
            return false;
    }
    // The std::string holds its own terminator, so exactly length bytes are written and wcsrtombs
    // adds no NUL of its own.
    out->assign(length, '\0');
    state = std::mbstate_t{};
    src = wide.c_str();
    if (std::wcsrtombs(&(*out)[0], &src, length, &state) != length)
        return false;
    *chars = static_cast<uint32_t>(wide.size());
    return true;
}

// UTF-16 in the machine's byte order to UTF-8, whatever the locale.
bool utf16ToUtf8(unsigned short const* text, std::string* out)
{
    size_t units = 0;
    // The UTF-16 text ends at its first zero unit.
    while (text[units] != 0)
        ++units;
    out->clear();
    if (units == 0)
        return true;
    IconvHandle cd = openIconv("UTF-8", "UTF-16");
    if (!cd)
        return false;
    // Four bytes per unit is the worst case; the NUL needs one more.
    std::string buffer(units * 4 + 1, '\0');
    char* in = const_cast<char*>(reinterpret_cast<char const*>(text));
    size_t inLeft = units * sizeof(unsigned short);
    char* outPtr = &buffer[0];
    size_t outLeft = buffer.size() - 1;
    // Invalid or incomplete input makes iconv fail; out has already been cleared, so the caller is
    // left with no text.
    if (iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return false;
    // The buffer is cut down to the bytes iconv actually wrote, which is how far outPtr advanced.
    buffer.resize(static_cast<size_t>(outPtr - buffer.data()));
    out->swap(buffer);
    return true;
}

// UTF-8 to a NUL-terminated UTF-16 array in the machine's byte order, in a
// malloc'd block; null when the text is not UTF-8.
unsigned short* utf8ToUtf16(char const* text, uint32_t length)
{
    IconvHandle cd = openIconv("UTF-16", "UTF-8");
    if (!cd)
        return nullptr;
    // One unit per input byte at most (a four-byte character gives two),
    // plus the byte-order mark and the NUL.
    size_t const slots = static_cast<size_t>(length) + 2;
    std::unique_ptr<unsigned short, FreeDeleter> units(
        static_cast<unsigned short*>(std::calloc(slots, sizeof(unsigned short))));
    if (!units)
        return nullptr;
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    char* outPtr = reinterpret_cast<char*>(units.get());
    // The last slot is not offered to iconv; calloc zeroed it, and the terminator is written there
    // or earlier.
    size_t outLeft = (slots - 1) * sizeof(unsigned short);
    if (iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return nullptr;
    // Bytes written, halved, give the number of 16-bit units.
    size_t written = static_cast<size_t>(outPtr - reinterpret_cast<char*>(units.get())) / 2;
    unsigned short* first = units.get();
    // A byte-order mark at the front is removed, shifting the text down one unit so callers see
    // only text units.
    if (written > 0 && first[0] == 0xFEFF) {
        std::memmove(first, first + 1, (written - 1) * sizeof(unsigned short));
        --written;
    }
    first[written] = 0;
    return units.release();
}

uint32_t addCounts(uint32_t mine, uint32_t theirs)
{
    // Zero means an unknown count, so the sum is unknown if either side is; for example 3 and 0
    // give 0, and charCount recounts later.
    return (mine != 0 && theirs != 0) ? mine + theirs : 0;
}

// Whether the counts on both sides of a join still add up: a join can
// complete a character left open before it, or merge two undecodable runs
// into one. An ASCII byte before the join ends its character in every
// locale this runs in, so nothing after the join can change it.
bool endsACharacter(char const* text, uint32_t pos)
{
    // An offset of 0 means nothing precedes the join.
    return pos == 0 || static_cast<unsigned char>(text[pos - 1]) < 0x80;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

CMetaString::CMetaString() : m_p(new CMetaStringPrivate) {}

// A null pointer leaves the string empty; the character count stays zero until charCount first
// asks for it.
CMetaString::CMetaString(char const* text) : CMetaString()
{
    if (text)
        m_p->setBytes(text, std::strlen(text));
}

// The conversions work in temporary buffers; running out of memory there
// leaves the string empty like any other failed conversion.
CMetaString::CMetaString(wchar_t const* text) : CMetaString()
{
    if (!text)
        return;
    try {
        std::string bytes;
        uint32_t chars = 0;
        // The count from the wide conversion is stored only if the bytes were stored too, which
        // saves a later recount.
        if (wideToMultibyte(text, &bytes, &chars) && m_p->setBytes(bytes.data(), bytes.size()))
            m_p->m_charCount = chars;
    } catch (std::bad_alloc const&) {
        // A failed allocation anywhere above leaves the string empty.
        m_p->clearText();
    }
}

CMetaString::CMetaString(unsigned short const* utf16) : CMetaString()
{
    if (!utf16)
        return;
    try {
        std::string bytes;
        // No count is set here; charCount works it out on first request.
        if (utf16ToUtf8(utf16, &bytes))
            m_p->setBytes(bytes.data(), bytes.size());
    } catch (std::bad_alloc const&) {
        m_p->clearText();
    }
}

CMetaString::CMetaString(CMetaString const& other) : CMetaString()
{
    // The count is copied only when the bytes were, so the copy never carries a count that does
    // not match its text.
    if (m_p->setBytes(other.m_p->text(), other.m_p->m_length))
        m_p->m_charCount = other.m_p->m_charCount;
}

CMetaString::CMetaString(int value, CMetaString const& format) : CMetaString()
{
    // The format's text is used as a printf format with one argument, so its conversion must take
    // an int, such as "%d" or "%x".
    formatBody(*m_p, format.charArray(), value);
}

CMetaString::CMetaString(unsigned int value, CMetaString const& format) : CMetaString()
{
    formatBody(*m_p, format.charArray(), value);
}

CMetaString::CMetaString(long long value, CMetaString const& format) : CMetaString()
{
    formatBody(*m_p, format.charArray(), value);
}

CMetaString::CMetaString(unsigned long long value, CMetaString const& format) : CMetaString()
{
    formatBody(*m_p, format.charArray(), value);
}

CMetaString::CMetaString(float value, CMetaString const& format) : CMetaString()
{
    // A float variadic argument is promoted to double anyway, so the format's conversion must be
    // one for double, such as "%f".
    formatBody(*m_p, format.charArray(), static_cast<double>(value));
}

CMetaString::CMetaString(double value, CMetaString const& format) : CMetaString()
{
    formatBody(*m_p, format.charArray(), value);
}

CMetaString::CMetaString(char const* format, unsigned long doFormat, ...) : CMetaString()
{
    // With doFormat zero, the text is copied as it stands, so "%" signs stay literal and no
    // arguments are read.
    if (!doFormat) {
        if (format)
            m_p->setBytes(format, std::strlen(format));
        return;
    }
    va_list args;
    va_start(args, doFormat);
    formatInto(*m_p, format, args);
    va_end(args);
}

// The string takes ownership of body; null gets a fresh empty body, so m_p is never null.
CMetaString::CMetaString(CMetaStringPrivate* body) : m_p(body ? body : new CMetaStringPrivate) {}

CMetaString::~CMetaString()
{
    delete m_p;
}

CMetaString& CMetaString::operator=(CMetaString const& other)
{
    // Assigning a string to itself leaves it unchanged.
    if (&other == this)
        return *this;
    if (other.isEmpty()) {
        m_p->clearText();
        return *this;
    }
    // The count is copied only when the bytes were stored.
    if (m_p->setBytes(other.m_p->text(), other.m_p->m_length))
        m_p->m_charCount = other.m_p->m_charCount;
    return *this;
}

CMetaString& CMetaString::operator=(char const* text)
{
    // The text is converted into a temporary and then copy-assigned; a null pointer gives an empty
    // temporary, which clears this string.
    return *this = CMetaString(text);
}

CMetaString& CMetaString::operator=(wchar_t const* text)
{
    return *this = CMetaString(text);
}

int CMetaString::hasUnicodeSupport()
{
    // 1 when the locale's codeset has one of the UTF-8 names, else 0.
    return g_unicodeSupport;
}

// ---------------------------------------------------------------------------
// Access

char* CMetaString::charArray()
{
    return m_p->text();
}

char const* CMetaString::charArray() const
{
    return m_p->text();
}

char* CMetaString::MBCharArray()
{
    // The stored bytes are already in the locale's multibyte encoding, so this returns the same
    // pointer as charArray.
    return m_p->text();
}

char const* CMetaString::MBCharArray() const
{
    return m_p->text();
}

unsigned int CMetaString::bytesCount() const
{
    // Byte length without the terminating NUL.
    return m_p->m_length;
}

unsigned int CMetaString::charCount() const
{
    // Zero means not counted yet, so an empty string recounts on each call.
    if (m_p->m_charCount == 0)
        m_p->m_charCount = m_p->countChars();
    return m_p->m_charCount;
}

bool CMetaString::isEmpty() const
{
    return m_p->m_length == 0;
}

wchar_t CMetaString::operator[](unsigned int index) const
{
    uint32_t pos = 0;
    // An index that maps to no position, or to the end of the text, yields 0.
    if (!m_p->bytePosition(index, &pos) || pos >= m_p->m_length)
        return 0;
    wchar_t c = 0;
    std::mbstate_t state{};
    // Each character is decoded on its own with a fresh state, reading at most the bytes left in
    // the buffer.
    size_t const n = std::mbrtowc(&c, m_p->text() + pos, m_p->capacity() - pos, &state);
    return metastring::decodes(n) ? c : kReplacement;
}

char* CMetaString::at(unsigned int index)
{
    // pos starts at the end, so unless bytePosition supplies another offset the result points at
    // the terminating NUL.
    uint32_t pos = m_p->m_length;
    m_p->bytePosition(index, &pos);
    return m_p->text() + pos;
}

char const* CMetaString::at(unsigned int index) const
{
    uint32_t pos = m_p->m_length;
    m_p->bytePosition(index, &pos);
    return m_p->text() + pos;
}

unsigned short const* CMetaString::toUTF16() const
{
    // The conversion runs only when no copy is cached; on failure null is returned and the next
    // call tries again.
    if (!m_p->m_utf16)
        m_p->m_utf16 = utf8ToUtf16(m_p->text(), m_p->m_length);
    return m_p->m_utf16;
}

// ---------------------------------------------------------------------------
// Comparison

bool CMetaString::operator==(CMetaString const& other) const
{
    // Equality is byte for byte over the stored length, so strings of different lengths are never
    // equal.
    return m_p->m_length == other.m_p->m_length &&
           std::memcmp(m_p->text(), other.m_p->text(), m_p->m_length) == 0;
}

bool CMetaString::operator==(char const* other) const
{
    // The argument is converted to the stored encoding before comparing; a null pointer compares
    // equal to an empty string.
    return *this == CMetaString(other);
}

bool CMetaString::operator==(wchar_t const* other) const
{
    return *this == CMetaString(other);
}

bool CMetaString::operator==(unsigned short const* other) const
{
    return *this == CMetaString(other);
}

bool CMetaString::operator!=(CMetaString const& other) const
{
    return !(*this == other);
}

bool CMetaString::operator!=(char const* other) const
{
    return !(*this == other);
}

bool CMetaString::operator!=(wchar_t const* other) const
{
    return !(*this == other);
}

bool CMetaString::operator!=(unsigned short const* other) const
{
    return !(*this == other);
}

bool CMetaString::operator<(CMetaString const& other) const
{
    // strcmp orders by byte values up to the first NUL, not by the locale's collation.
    return std::strcmp(m_p->text(), other.m_p->text()) < 0;
}

bool CMetaString::operator>(CMetaString const& other) const
{
    return std::strcmp(m_p->text(), other.m_p->text()) > 0;
}

bool CMetaString::operator<=(CMetaString const& other) const
{
    return !(*this > other);
}

bool CMetaString::operator>=(CMetaString const& other) const
{
    return !(*this < other);
}

int CMetaString::compare(CMetaString const& other) const
{
    // strcasecmp ignores case only for single bytes and returns a negative, zero or positive value
    // like strcmp.
    return strcasecmp(m_p->text(), other.m_p->text());
}

int CMetaString::compare(CMetaString const& first, CMetaString const& second)
{
    return first.compare(second);
}

// ---------------------------------------------------------------------------
// Concatenation and editing

CMetaString& CMetaString::operator+=(CMetaString const& other)
{
    // Appending a string to itself does nothing, so s += s leaves s unchanged.
    if (other.isEmpty() || &other == this)
        return *this;
    uint32_t const length = m_p->m_length;
    uint32_t const added = other.m_p->m_length;
    // The size is added in size_t so that length + added + 1 cannot wrap a 32-bit value.
    if (!m_p->reserve(static_cast<size_t>(length) + added + 1))
        return *this;
    // Copying added + 1 bytes brings the other string's NUL along.
    std::memcpy(m_p->text() + length, other.m_p->text(), added + 1);
    m_p->m_length = length + added;
    // Example: "ab" (2) + "cd" (2) gives 4; if this text ended in a byte of 0x80 or above, the
    // count becomes 0 and is recounted later.
    m_p->m_charCount = endsACharacter(m_p->text(), length)
                           ? addCounts(m_p->m_charCount, other.m_p->m_charCount)
                           : 0;
    m_p->dropUtf16();
    return *this;
}

CMetaString& CMetaString::operator+=(char const* other)
{
    return *this += CMetaString(other);
}

CMetaString& CMetaString::operator+=(wchar_t const* other)
{
    return *this += CMetaString(other);
}

CMetaString& CMetaString::operator+=(unsigned short const* other)
{
    return *this += CMetaString(other);
}

CMetaString CMetaString::operator+(CMetaString const& other) const
{
    // result is a separate object, so s + s doubles the text even though s += s does not.
    CMetaString result(*this);
    result += other;
    return result;
}

CMetaString CMetaString::operator+(char const* other) const
{
    CMetaString result(*this);
    result += other;
    return result;
}

CMetaString CMetaString::operator+(wchar_t const* other) const
{
    CMetaString result(*this);
    result += other;
    return result;
}

CMetaString CMetaString::operator+(unsigned short const* other) const
{
    CMetaString result(*this);
    result += other;
    return result;
}

CMetaString& CMetaString::insert(unsigned int index, CMetaString const& text)
{
    // Inserting a string into itself does nothing.
    if (text.isEmpty() || &text == this)
        return *this;
    uint32_t pos = 0;
    // An index that maps to no position leaves the string unchanged.
    if (!m_p->bytePosition(index, &pos))
        return *this;
    uint32_t const length = m_p->m_length;
    // Inserting at the end goes through append, which has its own count rule.
    if (pos == length)
        return *this += text;
    uint32_t const added = text.m_p->m_length;
    if (!m_p->reserve(static_cast<size_t>(length) + added + 1))
        return *this;
    char* t = m_p->text();
    // The tail, with its NUL, moves forward by added bytes before the new text is copied into the
    // gap.
    std::memmove(t + pos + added, t + pos, length - pos + 1);
    std::memcpy(t + pos, text.m_p->text(), added);
    m_p->m_length = length + added;
    // Both seams must end a character; for example, inserting "x" into "ab" at 1 gives "axb" with
    // counts 2 + 1 = 3.
    bool const clean = endsACharacter(t, pos) && endsACharacter(t, pos + added);
    m_p->m_charCount = clean ? addCounts(m_p->m_charCount, text.m_p->m_charCount) : 0;
    m_p->dropUtf16();
    return *this;
}

namespace {

// Byte position where `count` characters from character `index` end; the
// end of the text for a negative count or one that reaches beyond it.
uint32_t endOfSpan(CMetaStringPrivate const& body, uint32_t index, int count)
{
    uint32_t end = body.m_length;
    if (count < 0)
        return end;
    // The sum is taken in 64 bits so index + count cannot wrap; past the 32-bit range, the span
    // runs to the end of the text.
    uint64_t const last = static_cast<uint64_t>(index) + static_cast<uint64_t>(count);
    if (last <= std::numeric_limits<uint32_t>::max())
        body.bytePosition(static_cast<uint32_t>(last), &end);
    return end;
}

} // namespace

CMetaString& CMetaString::erase(unsigned int index, int count)
{
    uint32_t pos = 0;
    // A zero count, or an index at or past the end, leaves the string unchanged.
    if (count == 0 || !m_p->bytePosition(index, &pos) || pos >= m_p->m_length)
        return *this;
    uint32_t const end = endOfSpan(*m_p, index, count);
    char* t = m_p->text();
    // The tail, with its NUL, moves down over the erased span.
    std::memmove(t + pos, t + end, m_p->m_length - end + 1);
    // The new length is measured up to the terminator rather than worked out.
    m_p->m_length = static_cast<uint32_t>(std::strlen(t));
    // The count is marked unknown and recounted on demand.
    m_p->m_charCount = 0;
    m_p->dropUtf16();
    return *this;
}

CMetaString& CMetaString::replace(unsigned int index, int count, CMetaString const& text)
{
    if (&text == this)
        return *this;
    // A zero count makes this an insert, and an empty replacement makes it an erase.
    if (count == 0)
        return insert(index, text);
    if (text.isEmpty())
        return erase(index, count);
    uint32_t pos = 0;
    if (!m_p->bytePosition(index, &pos))
        return *this;
    uint32_t const end = endOfSpan(*m_p, index, count);
    uint32_t const length = m_p->m_length;
    uint32_t const added = text.m_p->m_length;
    // Example: "hello" with index 1, count 3 and "XY" gives pos 1, end 4, added 2, so 1 + 2 + (5 -
    // 4) = 4 bytes, "hXYo".
    size_t const result = static_cast<size_t>(pos) + added + (length - end);
    if (!m_p->reserve(result + 1))
        return *this;
    char* t = m_p->text();
    // The tail moves before the new text is copied in; memmove handles the overlap whether the
    // text grows or shrinks.
    std::memmove(t + pos + added, t + end, length - end + 1);
    std::memcpy(t + pos, text.m_p->text(), added);
    m_p->m_length = static_cast<uint32_t>(std::strlen(t));
    m_p->m_charCount = 0;
    m_p->dropUtf16();
    return *this;
}

CMetaString CMetaString::substring(unsigned int index, int count) const
{
    uint32_t pos = 0;
    // A zero count or an index with no position gives an empty string.
    if (count == 0 || !m_p->bytePosition(index, &pos))
        return CMetaString();
    uint32_t const end = endOfSpan(*m_p, index, count);
    std::unique_ptr<CMetaStringPrivate> body(new CMetaStringPrivate);
    // When end is not past pos, the new body stays empty, so an index at the end gives an empty
    // substring.
    if (end > pos && !body->setBytes(m_p->text() + pos, end - pos))
        return CMetaString();
    // The new string takes ownership of the body.
    return CMetaString(body.release());
}

void CMetaString::clear()
{
    m_p->clearText();
}

// ---------------------------------------------------------------------------
// Search

namespace {

int hitIndex(CMetaStringPrivate const& body, char const* hit)
{
    // No match gives -1.
    if (!hit)
        return -1;
    ptrdiff_t const pos = hit - body.text();
    // A hit at or past the stored length, such as the NUL that strcspn or strspn reach when
    // nothing matches, gives -1.
    if (pos < 0 || static_cast<uint32_t>(pos) >= body.m_length)
        return -1;
    return static_cast<int>(body.charIndex(static_cast<uint32_t>(pos)));
}

} // namespace

int CMetaString::findChar(char c, unsigned int from) const
{
    uint32_t pos = 0;
    if (!m_p->bytePosition(from, &pos))
        return -1;
    // Searching for '\0' finds the terminator, which hitIndex turns into -1.
    return hitIndex(*m_p, std::strchr(m_p->text() + pos, c));
}

int CMetaString::findSubstring(CMetaString const& text, unsigned int from) const
{
    // An empty needle, or one longer than the text, cannot match.
    if (text.isEmpty() || text.m_p->m_length > m_p->m_length)
        return -1;
    uint32_t pos = 0;
    if (!m_p->bytePosition(from, &pos))
        return -1;
    return hitIndex(*m_p, std::strstr(m_p->text() + pos, text.m_p->text()));
}

int CMetaString::findCharAmong(char const* set, unsigned int from) const
{
    uint32_t pos = 0;
    if (!set || !m_p->bytePosition(from, &pos))
        return -1;
    char const* start = m_p->text() + pos;
    // strcspn stops at the first byte found in set, or at the NUL.
    return hitIndex(*m_p, start + std::strcspn(start, set));
}

int CMetaString::findCharOutside(char const* set, unsigned int from) const
{
    uint32_t pos = 0;
    if (!set || !m_p->bytePosition(from, &pos))
        return -1;
    char const* start = m_p->text() + pos;
    // strspn stops at the first byte not in set, or at the NUL.
    return hitIndex(*m_p, start + std::strspn(start, set));
}

int CMetaString::findLastChar(char c, int upTo) const
{
    char const* t = m_p->text();
    uint32_t limit = 0;
    // A negative upTo, or one that maps to no position, searches the whole text from the back.
    if (upTo < 0 || !m_p->bytePosition(static_cast<uint32_t>(upTo), &limit))
        return hitIndex(*m_p, std::strrchr(t, c));
    char const* last = nullptr;
    // Hits are walked forward, keeping the last one that starts no later than character upTo, so a
    // hit at upTo counts.
    for (char const* hit = std::strchr(t, c); hit && hit < t + m_p->m_length &&
                                              hit <= t + limit;
         hit = std::strchr(hit + 1, c))
        last = hit;
    return hitIndex(*m_p, last);
}

int CMetaString::findLastSubstring(CMetaString const& text, int upTo) const
{
    if (text.isEmpty() || text.m_p->m_length > m_p->m_length)
        return -1;
    // Unless bytePosition supplies another offset, the limit is the end of the text.
    uint32_t limit = m_p->m_length;
    // The limit is where character upTo + 1 starts, so a hit at upTo counts.
    if (upTo >= 0)
        m_p->bytePosition(static_cast<uint32_t>(upTo) + 1, &limit);
    char const* t = m_p->text();
    char const* last = nullptr;
    for (char const* hit = std::strstr(t, text.m_p->text()); hit && hit < t + limit;) {
        last = hit;
        uint32_t const pos = static_cast<uint32_t>(hit - t);
        // Moving past the hit by stepAt(pos) bytes rather than by the needle's length lets
        // overlapping hits count.
        hit = std::strstr(t + pos + m_p->stepAt(pos), text.m_p->text());
    }
    return hitIndex(*m_p, last);
}

// ---------------------------------------------------------------------------
// Numbers

namespace {

// Runs one strto* conversion from the first byte and reports the outcome
// the same way for all of them.
template <typename T, typename Convert>
T parseNumber(CMetaStringPrivate const& body, unsigned int* endIndex, unsigned long* ok,
              Convert convert)
{
    T value = 0;
    bool parsed = false;
    char* end = nullptr;
    if (body.m_length != 0) {
        char const* t = body.text();
        // errno is saved and restored so the conversion, including an ERANGE on overflow, leaves
        // the caller's errno unchanged; overflow is not reported through ok.
        int const savedErrno = errno;
        value = convert(t, &end);
        errno = savedErrno;
        // The input counts as parsed if the value is not zero or the end pointer moved: "0" parses
        // to 0 with ok 1, while "abc" leaves end at t and gives ok 0.
        parsed = value != 0 || end > t;
    }
    if (!parsed)
        value = 0;
    if (endIndex)
        *endIndex = parsed ? body.charIndex(static_cast<uint32_t>(end - body.text())) : 0;
    if (ok)
        *ok = parsed ? 1 : 0;
    return value;
}

} // namespace

int CMetaString::toInt32(unsigned int* endIndex, unsigned int base, unsigned long* ok) const
{
    return parseNumber<int>(*m_p, endIndex, ok, [base](char const* t, char** end) {
        // base goes straight to strtol, so 0 lets the prefix choose: 0x for hex, a leading 0 for
        // octal.
        return static_cast<int>(std::strtol(t, end, static_cast<int>(base)));
    });
}

unsigned int CMetaString::toUInt32(unsigned int* endIndex, unsigned int base,
                                   unsigned long* ok) const
{
    return parseNumber<unsigned int>(*m_p, endIndex, ok, [base](char const* t, char** end) {
        // strtoul accepts a leading minus and negates the result, so "-1" gives UINT_MAX with ok
        // 1.
        return static_cast<unsigned int>(std::strtoul(t, end, static_cast<int>(base)));
    });
}

long long CMetaString::toInt64(unsigned int* endIndex, unsigned int base, unsigned long* ok) const
{
    return parseNumber<long long>(*m_p, endIndex, ok, [base](char const* t, char** end) {
        return std::strtoll(t, end, static_cast<int>(base));
    });
}

unsigned long long CMetaString::toUInt64(unsigned int* endIndex, unsigned int base,
                                         unsigned long* ok) const
{
    return parseNumber<unsigned long long>(*m_p, endIndex, ok,
                                           [base](char const* t, char** end) {
        return std::strtoull(t, end, static_cast<int>(base));
    });
}

float CMetaString::toFloat(unsigned int* endIndex, unsigned long* ok) const
{
    // The setlocale call at load applies the environment's LC_NUMERIC, so the decimal point strtof
    // expects is the locale's own.
    return parseNumber<float>(*m_p, endIndex, ok,
                              [](char const* t, char** end) { return std::strtof(t, end); });
}

double CMetaString::toDouble(unsigned int* endIndex, unsigned long* ok) const
{
    return parseNumber<double>(*m_p, endIndex, ok,
                               [](char const* t, char** end) { return std::strtod(t, end); });
}

CMetaString CMetaString::expandEnvironmentStrings() const
{
    return CMetaString(static_cast<CMetaStringPrivate*>(nullptr));
}
