/*
 * Wraps a stdio FILE opened with 64-bit offsets, keeping its path and whether it was opened as
 * text. openFile closes any open file, maps the access flags to an fopen mode and adds "b" unless
 * text is requested. Binary reads, writes, seeks and size work on any open file. The text calls
 * refuse anything not opened as text. Most methods return 0 for success and 1 for failure, and the
 * destructor closes the file.
 */
#include "MetaFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

struct AccessMode
{
    unsigned int access;
    char const* mode;
};

// Each supported access value maps to exactly one fopen mode; any other combination has no entry.
AccessMode const kAccessModes[] = {
    {CMetaFile::ACCESS_CREATE, "w+"},
    {CMetaFile::ACCESS_APPEND, "a+"},
    {CMetaFile::ACCESS_READ, "r"},
    {CMetaFile::ACCESS_UPDATE, "r+"},
};

char const* modeOf(unsigned int access)
{
    // The ignored bit is masked off before the lookup, so it never changes the mode.
    access &= ~CMetaFile::ACCESS_IGNORED_BIT;
    for (AccessMode const& entry : kAccessModes) {
        if (entry.access == access)
            return entry.mode;
    }
    return nullptr;
}

int whenceOf(_SEEK_MODE mode)
{
    switch (mode) {
    case BV_SEEK_BEGIN:
        return SEEK_SET;
    case BV_SEEK_CURRENT:
        return SEEK_CUR;
    case BV_SEEK_END:
        return SEEK_END;
    }
    // Values outside the three seek modes give -1, which seek turns into failure.
    return -1;
}

// A line is read in steps of this many bytes (one less character each, for
// the terminator), so its length has no limit.
constexpr int kLineStep = 256;

} // namespace

CMetaFile::CMetaFile() : m_file(nullptr), m_type(BV_OPEN_FILE_BINARY) {}

CMetaFile::~CMetaFile()
{
    closeFile();
}

int CMetaFile::openFile(CMetaString const& path, _BV_OPEN_FILE_TYPE type, unsigned int access)
{
    // Any open file is closed first, even when the new open then fails.
    closeFile();
    char const* base = modeOf(access);
    if (!base)
        return 1;
    // The longest mode is three characters, such as "r+b", plus the terminator.
    char mode[4];
    std::snprintf(mode, sizeof mode, "%s%s", base, type == BV_OPEN_FILE_TEXT ? "" : "b");
    m_file = fopen64(path.charArray(), mode);
    if (!m_file)
        return 1;
    m_path = path;
    m_type = type;
    return 0;
}

int CMetaFile::closeFile()
{
    if (!m_file)
        return 0;
    int const result = std::fclose(m_file);
    m_file = nullptr;
    m_path.clear();
    return result;
}

int CMetaFile::read(void* buffer, unsigned int size, unsigned int count, unsigned int* done)
{
    std::size_t items = 0;
    if (m_file)
        items = std::fread(buffer, size, count, m_file);
    if (done)
        *done = static_cast<unsigned int>(items);
    // Success only means a file was open; a short read or write shows up in *done, not in the
    // result.
    return m_file ? 0 : 1;
}

int CMetaFile::write(void const* data, unsigned int size, unsigned int count, unsigned int* done)
{
    std::size_t items = 0;
    if (m_file)
        items = std::fwrite(data, size, count, m_file);
    if (done)
        *done = static_cast<unsigned int>(items);
    return m_file ? 0 : 1;
}

long long CMetaFile::getPosition()
{
    return m_file ? ftello64(m_file) : 0;
}

int CMetaFile::seek(long long offset, _SEEK_MODE mode)
{
    int const whence = whenceOf(mode);
    if (!m_file || whence < 0)
        return 1;
    return fseeko64(m_file, offset, whence);
}

int CMetaFile::flush()
{
    // fflush(nullptr) would flush every stream of the process.
    return m_file ? std::fflush(m_file) : 0;
}

// Seeks to the end to learn the length, then restores the caller's position; returns 0 with no
// file open.
long long CMetaFile::size()
{
    if (!m_file)
        return 0;
    long long const position = ftello64(m_file);
    fseeko64(m_file, 0, SEEK_END);
    long long const end = ftello64(m_file);
    fseeko64(m_file, position, SEEK_SET);
    return end;
}

bool CMetaFile::isText() const
{
    return m_file && m_type == BV_OPEN_FILE_TEXT;
}

int CMetaFile::readText(CMetaString& text, unsigned int size)
{
    if (!isText())
        return 1;
    text.clear();
    if (size == 0)
        return 1;
    // fgets takes an int count, so the request is capped at INT_MAX; it reads at most limit - 1
    // characters and keeps any newline.
    unsigned int const limit = std::min<unsigned int>(size, std::numeric_limits<int>::max());
    std::vector<char> buffer;
    try {
        buffer.resize(limit);
    } catch (std::bad_alloc const&) {
        return 1;
    }
    // The text is already cleared, so a failed read leaves it empty.
    if (!std::fgets(buffer.data(), static_cast<int>(limit), m_file))
        return 1;
    text = buffer.data();
    return 0;
}

int CMetaFile::readTextLine(CMetaString& line)
{
    if (!isText() || std::feof(m_file))
        return 1;
    std::vector<char> buffer;
    std::size_t length = 0;
    try {
        for (;;) {
            // Each step grows the buffer by 256 and reads up to 255 more characters: a
            // 300-character line takes 255, then the remaining 45 plus its newline, for length
            // 301, and 300 after the newline is dropped.
            buffer.resize(length + kLineStep);
            if (!std::fgets(buffer.data() + length, kLineStep, m_file))
                break;
            std::size_t const got = std::strlen(buffer.data() + length);
            length += got;
            // Also stops if a step produced no characters, at end of file, or once the newline has
            // been read.
            if (got == 0 || std::feof(m_file) || buffer[length - 1] == '\n')
                break;
        }
    } catch (std::bad_alloc const&) {
        return 1;
    }
    // Nothing left to read: the call after a file's last newline is the end
    // of the file, not one more empty line.
    if (length == 0 && (std::feof(m_file) || std::ferror(m_file)))
        return 1;
    // The newline is dropped; a last line without one is returned unchanged.
    if (length > 0 && buffer[length - 1] == '\n')
        --length;
    buffer[length] = '\0';
    line = buffer.data();
    // Characters read before a stream error are still stored in line, but the call reports
    // failure.
    return std::ferror(m_file) ? 1 : 0;
}

int CMetaFile::writeTextData(CMetaString const& text)
{
    if (!isText())
        return 1;
    return std::fprintf(m_file, "%s", text.charArray()) > 0 ? 0 : 1;
}

int CMetaFile::writeTextFmt(CMetaString format, ...)
{
    if (!isText())
        return 1;
    va_list arguments;
    va_start(arguments, format);
    int const written = std::vfprintf(m_file, format.charArray(), arguments);
    va_end(arguments);
    return written > 0 ? 0 : 1;
}
