#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

// The body of a CMetaString, owned by exactly one string. The text lives in
// the inline buffer until it outgrows it; from then on it stays on the heap
// (also after shrinking), so a string that once held a long text does not
// bounce between the two buffers.
class CMetaStringPrivate
{
public:
    static constexpr uint32_t kInlineSize = 128;

    CMetaStringPrivate();
    ~CMetaStringPrivate();
    CMetaStringPrivate(CMetaStringPrivate const&) = delete;
    CMetaStringPrivate& operator=(CMetaStringPrivate const&) = delete;

    char* text() { return m_heap ? m_heap : m_inline; }
    char const* text() const { return m_heap ? m_heap : m_inline; }
    uint32_t capacity() const { return m_heap ? m_heapCapacity : kInlineSize; }

    // Makes room for `needed` bytes (NUL included), to the exact size.
    // False, with the text untouched, when the memory cannot be had.
    bool reserve(std::size_t needed);
    // Replaces the text by `length` bytes at `bytes` (which must not point
    // into this body). False, with the text untouched, on allocation failure.
    bool setBytes(char const* bytes, std::size_t length);
    // Empties the text and drops the caches; a heap buffer stays.
    void clearText();
    // Hands the heap buffer of exactly `capacity` bytes to the body, which
    // must still be inline and empty.
    void adoptHeap(char* heap, uint32_t capacity);
    void dropUtf16();

    // Length of the character starting at `pos`, or of the run of bytes
    // that does not decode there: always at least 1 before the end.
    uint32_t stepAt(uint32_t pos) const;
    // Byte position of a character index: the NUL for the index equal to
    // the character count; false for a larger index.
    bool bytePosition(uint32_t index, uint32_t* pos) const;
    // Index of the character that holds the byte at `pos`.
    uint32_t charIndex(uint32_t pos) const;
    uint32_t countChars() const;

    char m_inline[kInlineSize];
    char* m_heap = nullptr;
    uint32_t m_heapCapacity = 0;
    uint32_t m_length = 0;
    // 0 means not counted yet.
    uint32_t m_charCount = 0;
    unsigned short* m_utf16 = nullptr;
};

namespace metastring {

constexpr std::size_t kBadSequence = static_cast<std::size_t>(-1);
constexpr std::size_t kIncomplete = static_cast<std::size_t>(-2);

// Whether an mbrlen/mbrtowc result is a character (or the NUL).
inline bool decodes(std::size_t result)
{
    return result != kBadSequence && result != kIncomplete;
}

} // namespace metastring

inline CMetaStringPrivate::CMetaStringPrivate()
{
    m_inline[0] = '\0';
}

inline CMetaStringPrivate::~CMetaStringPrivate()
{
    std::free(m_heap);
    std::free(m_utf16);
}

inline bool CMetaStringPrivate::reserve(std::size_t needed)
{
    if (needed <= capacity())
        return true;
    if (needed > std::numeric_limits<uint32_t>::max())
        return false;
    if (m_heap) {
        char* grown = static_cast<char*>(std::realloc(m_heap, needed));
        if (!grown)
            return false;
        m_heap = grown;
    } else {
        char* heap = static_cast<char*>(std::malloc(needed));
        if (!heap)
            return false;
        std::memcpy(heap, m_inline, m_length + 1);
        m_inline[0] = '\0';
        m_heap = heap;
    }
    m_heapCapacity = static_cast<uint32_t>(needed);
    return true;
}

inline bool CMetaStringPrivate::setBytes(char const* bytes, std::size_t length)
{
    if (!reserve(length + 1))
        return false;
    char* t = text();
    std::memcpy(t, bytes, length);
    t[length] = '\0';
    m_length = static_cast<uint32_t>(length);
    m_charCount = 0;
    dropUtf16();
    return true;
}

inline void CMetaStringPrivate::clearText()
{
    text()[0] = '\0';
    m_length = 0;
    m_charCount = 0;
    dropUtf16();
}

inline void CMetaStringPrivate::adoptHeap(char* heap, uint32_t capacity)
{
    m_heap = heap;
    m_heapCapacity = capacity;
}

inline void CMetaStringPrivate::dropUtf16()
{
    std::free(m_utf16);
    m_utf16 = nullptr;
}

inline uint32_t CMetaStringPrivate::stepAt(uint32_t pos) const
{
    char const* t = text();
    uint32_t const cap = capacity();
    std::mbstate_t state{};
    size_t const n = std::mbrlen(t + pos, cap - pos, &state);
    if (n == 0)
        return 1;
    if (metastring::decodes(n))
        return static_cast<uint32_t>(n);
    // A run that does not decode is one character: skip to the first byte
    // at which a character starts again.
    uint32_t next = pos + 1;
    while (next < m_length) {
        std::mbstate_t probe{};
        if (metastring::decodes(std::mbrlen(t + next, cap - next, &probe)))
            break;
        ++next;
    }
    return next - pos;
}

inline bool CMetaStringPrivate::bytePosition(uint32_t index, uint32_t* pos) const
{
    if (index > m_length)
        return false;
    uint32_t p = 0;
    for (uint32_t i = 0; i < index; ++i) {
        if (p >= m_length)
            return false;
        p += stepAt(p);
    }
    if (p > m_length)
        return false;
    *pos = p;
    return true;
}

inline uint32_t CMetaStringPrivate::charIndex(uint32_t pos) const
{
    uint32_t p = 0;
    uint32_t index = 0;
    while (p < m_length) {
        uint32_t const next = p + stepAt(p);
        if (next > pos)
            break;
        p = next;
        ++index;
    }
    return index;
}

inline uint32_t CMetaStringPrivate::countChars() const
{
    uint32_t count = 0;
    for (uint32_t p = 0; p < m_length; p += stepAt(p))
        ++count;
    return count;
}
