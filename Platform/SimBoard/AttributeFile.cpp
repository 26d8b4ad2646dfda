/*
 * Serves a sysfs-like text attribute through a show callback and a store callback that run under a
 * mutex shared with their owner. open checks the access mode against which callbacks exist. Each
 * read regenerates the whole text and copies the slice at the offset. Each write hands
 * storedText's trimmed view to store. read and write wrap pread and pwrite with the atomic offset,
 * and lseek treats the file as one page long.
 */
#include "AttributeFile.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simboard {

namespace {

// Attribute files report a page as their size.
constexpr off_t kAttributeSize = 4096;

}  // namespace

AttributeFile::AttributeFile(std::shared_ptr<void> owner, std::mutex& mutex, Show show,
                             Store store)
    : m_owner(std::move(owner)), m_mutex(mutex), m_show(std::move(show)),
      m_store(std::move(store))
{
}

std::shared_ptr<SimFile> AttributeFile::open(int flags, int& error, std::shared_ptr<void> owner,
                                             std::mutex& mutex, Show show, Store store)
{
    // O_RDONLY is 0, so the access mode must be masked and compared, not tested as a bit.
    const int access = flags & O_ACCMODE;
    const bool wantsRead = access == O_RDONLY || access == O_RDWR;
    const bool wantsWrite = access == O_WRONLY || access == O_RDWR;
    if ((wantsRead && !show) || (wantsWrite && !store)) {
        error = EACCES;
        return nullptr;
    }
    return std::make_shared<AttributeFile>(std::move(owner), mutex, std::move(show),
                                           std::move(store));
}

ssize_t AttributeFile::pread(void* buffer, size_t count, off_t offset)
{
    if (offset < 0)
        return -EINVAL;
    if (!m_show)
        return -EBADF;
    std::string content;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        content = m_show();
    }
    // At or past the end is end-of-file; for example, with "42\n", offset 3 returns 0.
    if (size_t(offset) >= content.size())
        return 0;
    // Example: "42\n" read with count 10 at offset 1 copies 2 bytes.
    const size_t n = std::min(count, content.size() - size_t(offset));
    std::memcpy(buffer, content.data() + offset, n);
    return ssize_t(n);
}

ssize_t AttributeFile::read(void* buffer, size_t count)
{
    const ssize_t n = pread(buffer, count, m_offset);
    // Errors are negative errno values, so the offset moves only on data.
    if (n > 0)
        m_offset += n;
    return n;
}

ssize_t AttributeFile::pwrite(const void* buffer, size_t count, off_t /*offset*/)
{
    if (!m_store)
        return -EBADF;
    if (count == 0)
        return 0;  // nothing to store
    // A store must fit in less than one page, so a 4096-byte write is rejected.
    if (count >= size_t(kAttributeSize))
        return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int result = m_store(storedText(buffer, count));
    // On success, all bytes count as written, even when storedText cut some off.
    return result < 0 ? result : ssize_t(count);
}

ssize_t AttributeFile::write(const void* buffer, size_t count)
{
    const ssize_t n = pwrite(buffer, count, m_offset);
    if (n > 0)
        m_offset += n;
    return n;
}

off_t AttributeFile::lseek(off_t offset, int whence)
{
    off_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = m_offset; break;
    // SEEK_END counts from the reported page size, not from the text's length.
    case SEEK_END: base = kAttributeSize; break;
    default: return -EINVAL;
    }
    // A negative result is rejected and leaves the offset unchanged.
    if (base + offset < 0)
        return -EINVAL;
    m_offset = base + offset;
    return m_offset;
}

std::string_view storedText(const void* buffer, size_t count)
{
    const auto* text = static_cast<const char*>(buffer);
    std::string_view view(text, count);
    const size_t nul = view.find('\0');
    if (nul != std::string_view::npos)
        view = view.substr(0, nul);
    // Only one newline is removed: "5\n\n" stores "5\n".
    if (!view.empty() && view.back() == '\n')
        view.remove_suffix(1);
    return view;
}

std::optional<long> parseInteger(std::string_view text)
{
    // strtol would skip leading spaces, so " 5" is refused here.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) ||
                          text[0] == '-' || text[0] == '+'))
        return std::nullopt;
    // A string_view need not end in a NUL, and strtol needs one.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    // Base 0 reads the prefix: "0x1F" is 31 and "010" is 8.
    const long value = std::strtol(copy.c_str(), &end, 0);
    // ERANGE rejects overflow, and the end check rejects trailing text such as "5\n" or "12abc".
    if (errno != 0 || end != copy.c_str() + copy.size())
        return std::nullopt;
    return value;
}

}  // namespace simboard
