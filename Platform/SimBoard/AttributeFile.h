#pragma once

// A sysfs text attribute: each read shows the current value, each write is
// one store of the bytes written, as the kernel's attribute files behave.

#include "simboard/SimDevice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace simboard {

class AttributeFile : public SimFile
{
public:
    using Show = std::function<std::string()>;
    // Returns 0 or a negative errno.
    using Store = std::function<int(std::string_view text)>;

    // `show` and `store` run under `mutex`; `owner` keeps what they use alive.
    AttributeFile(std::shared_ptr<void> owner, std::mutex& mutex, Show show, Store store);

    // Checks the open mode against what the attribute allows, then makes the
    // file; null with `error` set otherwise.
    static std::shared_ptr<SimFile> open(int flags, int& error, std::shared_ptr<void> owner,
                                         std::mutex& mutex, Show show, Store store);

    ssize_t read(void* buffer, size_t count) override;
    ssize_t write(const void* buffer, size_t count) override;
    off_t lseek(off_t offset, int whence) override;
    ssize_t pread(void* buffer, size_t count, off_t offset) override;
    ssize_t pwrite(const void* buffer, size_t count, off_t offset) override;

private:
    std::shared_ptr<void> m_owner;
    std::mutex& m_mutex;
    Show m_show;
    Store m_store;
    std::atomic<off_t> m_offset{0};
};

// The text of a store as the kernel's parsers see it: up to the first NUL,
// without one trailing newline.
std::string_view storedText(const void* buffer, size_t count);

// A whole-text integer in C notation ("12", "0x1F", "-3"), as kstrtol takes.
std::optional<long> parseInteger(std::string_view text);

}  // namespace simboard
