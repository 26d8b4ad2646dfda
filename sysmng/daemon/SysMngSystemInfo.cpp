/*
 * Answers system queries from fixed files, the kernel command line, the mount table, file system
 * statistics, an I2C sensor and the program's own ELF notes. Text files are read up to a limit and
 * split into lines, and the version parts are filled by key. The boot options are parsed and then
 * checked against the file system mounted on "/". The exported int functions return 0 for success
 * and 1 for failure.
 */
#include "SysMngSystemInfo.h"

#include "lli2c.h"
#include "sysport/SysPort.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kHostnameFile = "/etc/hostname";
constexpr const char* kVersionsFile = "/etc/versions";
constexpr const char* kCmdlineFile = "/proc/cmdline";
constexpr const char* kMountsFile = "/proc/mounts";
constexpr const char* kThermalFile = "/sys/class/thermal/thermal_zone0/temp";
constexpr const char* kSensorBus = "/dev/i2c-0";
constexpr unsigned kSensorAddress = 0x4C;
constexpr unsigned kFanCountRegister = 0x4C;
constexpr unsigned kFanPeriodRegister = 0x4D;
constexpr size_t kCmdlineSize = 4095;
constexpr size_t kTextFileLimit = 65536;

// Up to `limit` bytes of a fixed file; none when it cannot be opened or read.
std::optional<std::string> readFixedFile(const char* path, size_t limit)
{
    int const fd = sp_open_fixed(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text(limit, '\0');
    size_t filled = 0;
    ssize_t got = 0;
    // Reading goes on until the buffer is full or read returns 0. A longer file is cut at the
    // limit without notice, and a read error discards what was already read.
    while (filled < limit && (got = sp_read(fd, &text[filled], limit - filled)) > 0)
        filled += size_t(got);
    sp_close(fd);
    if (got < 0)
        return std::nullopt;
    text.resize(filled);
    return text;
}

std::vector<std::string> linesOf(std::string const& text)
{
    std::vector<std::string> lines;
    // Splits on newlines and strips a trailing CR. A final newline adds no empty line, but inner
    // empty lines stay, e.g. "a\r\n\nb\n" gives "a", "", "b".
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void copyText(char* buffer, size_t size, std::string const& text)
{
    // Needs a size of at least 1, because size - 1 would wrap; callers reject 0 before this.
    size_t const length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

struct VersionParts {
    std::string tag, major, middle, minor;
};

// Each key with the shortest line that gives it, the longest value kept,
// and where the value goes.
struct VersionKey {
    const char* prefix;
    // minLength is the prefix length plus one, so a key with nothing after "=" is ignored.
    size_t minLength;
    size_t maxValue;
    std::string VersionParts::*part;
};
constexpr VersionKey kVersionKeys[] = {
    {"TAG=", 5, 255, &VersionParts::tag},
    {"SW_VERSION_MAJOR=", 18, 15, &VersionParts::major},
    {"SW_VERSION_MIDDLE=", 19, 15, &VersionParts::middle},
    {"SW_VERSION_MINOR=", 18, 15, &VersionParts::minor},
};

VersionParts parseVersions(std::string const& text)
{
    VersionParts parts;
    for (std::string const& line : linesOf(text)) {
        for (VersionKey const& key : kVersionKeys) {
            size_t const prefix = std::strlen(key.prefix);
            // Later lines overwrite earlier ones, and a value is cut to maxValue characters, e.g.
            // "SW_VERSION_MAJOR=12" gives major "12".
            if (line.size() >= key.minLength && line.compare(0, prefix, key.prefix) == 0)
                parts.*key.part = line.substr(prefix, key.maxValue);
        }
    }
    return parts;
}

// The value behind `option` up to the next blank, or none.
std::optional<std::string> optionValue(std::string const& cmdline, const char* option)
{
    // The option counts only at the start or after a space, so "xroot=" is not taken for "root=".
    // The first match wins, and its value may be empty.
    size_t at = cmdline.compare(0, std::strlen(option), option) == 0 ? 0 : std::string::npos;
    if (at == std::string::npos) {
        at = cmdline.find(" " + std::string(option));
        if (at == std::string::npos)
            return std::nullopt;
        ++at;
    }
    at += std::strlen(option);
    size_t const end = cmdline.find_first_of(" \t\n", at);
    return cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct PartitionName {
    const char* prefix;
    int mode;
    int partition;
};
constexpr PartitionName kPartitions[] = {
    {"rootfs_a", SYSMNG_BOOT_NAND_A, SYSMNG_PART_ROOTFS_A},
    {"rootfs_b", SYSMNG_BOOT_NAND_B, SYSMNG_PART_ROOTFS_B},
    {"rootfs_factory", SYSMNG_BOOT_FACTORY, SYSMNG_PART_ROOTFS_FACTORY},
};

int classify(std::string const& name, bool ramDisk, int* mode, int* partition)
{
    for (PartitionName const& entry : kPartitions) {
        // Names match by prefix. For a RAM disk boot the mode still comes from the name, but the
        // partition is the initrd.
        if (name.compare(0, std::strlen(entry.prefix), entry.prefix) == 0) {
            *mode = entry.mode;
            *partition = ramDisk ? SYSMNG_PART_INITRD : entry.partition;
            return 0;
        }
    }
    return 1;
}

// The partition type of the file system mounted on "/", or -1.
int rootFileSystem()
{
    std::optional<std::string> const mounts = readFixedFile(kMountsFile, kTextFileLimit);
    if (!mounts)
        return -1;
    for (std::string const& line : linesOf(*mounts)) {
        char device[256], point[256], type[64], options[1024];
        unsigned dump = 0, pass = 0;
        // Any line that does not scan as six fields gives -1 at once, even after earlier lines
        // scanned well.
        if (std::sscanf(line.c_str(), "%255s %255s %63s %1023s %u %u", device, point, type,
                        options, &dump, &pass) != 6)
            return -1;
        // The first entry mounted on "/" decides; only rootfs, ubifs and nfs map to a partition
        // type.
        if (std::strcmp(point, "/") != 0)
            continue;
        std::string const kind = type;
        return kind == "rootfs" ? SYSMNG_PART_INITRD
               : kind == "ubifs" ? SYSMNG_PART_ROOTFS_FACTORY
               : kind == "nfs"   ? SYSMNG_PART_NFS
                                 : -1;
    }
    return -1;
}

std::optional<uint8_t> sensorRegister(unsigned reg)
{
    // The bus is opened and closed around each single-byte read, and only a result of 1 counts as
    // a value.
    lli2c_ctx* const bus = lli2c_open(kSensorBus);
    if (!bus)
        return std::nullopt;
    uint8_t value = 0;
    int const result = lli2c_read(bus, kSensorAddress, reg, 1, &value, 0);
    lli2c_close(bus);
    return result == 1 ? std::optional<uint8_t>(value) : std::nullopt;
}

}  // namespace

int get_hostname_info(char* buffer, size_t size)
{
    if (!buffer || !size)
        return 1;
    std::optional<std::string> const text = readFixedFile(kHostnameFile, kTextFileLimit);
    if (!text || text->empty())
        return 1;
    // Only the first line is copied, cut to fit; a file holding just a newline gives an empty
    // name.
    copyText(buffer, size, linesOf(*text).front());
    return 0;
}

int get_version_info(char* buffer, size_t size, int factory)
{
    if (!buffer || !size)
        return 1;
    std::optional<std::string> const text = readFixedFile(kVersionsFile, kTextFileLimit);
    if (!text)
        return 1;
    VersionParts parts = parseVersions(*text);
    const char* const suffix = factory ? " (Factory)" : "";
    // If any number is present, the missing ones become "0", e.g. major 2 and minor 5 give
    // "2.0.5", or "2.0.5 (Factory)" with factory set.
    if (!parts.major.empty() || !parts.middle.empty() || !parts.minor.empty()) {
        for (std::string* number : {&parts.major, &parts.middle, &parts.minor})
            *number = number->empty() ? "0" : *number;
        // The length check counts only the numbers and two dots; when the buffer is shorter,
        // snprintf cuts off the suffix or more.
        if (parts.major.size() + parts.middle.size() + parts.minor.size() + 2 <= size) {
            std::snprintf(buffer, size, "%s.%s.%s%s", parts.major.c_str(), parts.middle.c_str(),
                          parts.minor.c_str(), suffix);
            return 0;
        }
    }
    // Without numbers, or when they do not fit, the tag is used. Failing that, the text is
    // "Factory" or empty, and the result is still 0.
    if (!parts.tag.empty() && parts.tag.size() <= size) {
        std::snprintf(buffer, size, "%s%s", parts.tag.c_str(), suffix);
        return 0;
    }
    copyText(buffer, size, factory ? "Factory" : "");
    return 0;
}

int sysmng_parse_cmdline(const char* cmdline, int* mode, int* partition)
{
    if (!cmdline || !mode || !partition)
        return 1;
    std::string const line = cmdline;
    std::optional<std::string> const root = optionValue(line, "root=");
    if (!root)
        return 1;
    // A flash root takes its partition name from ubi.mtd, e.g. "ubi.mtd=rootfs_b" gives NAND B
    // mode and the B root partition.
    if (*root == "ubi0:rootfs") {
        std::optional<std::string> const name = optionValue(line, "ubi.mtd=");
        return name ? classify(*name, false, mode, partition) : 1;
    }
    // A RAM disk root is a flash boot when ubi_part names a partition and a network boot when
    // nfs_root is present; otherwise the result is 1.
    if (*root == "/dev/ram0") {
        if (std::optional<std::string> const name = optionValue(line, "ubi_part="))
            return classify(*name, true, mode, partition);
        if (!optionValue(line, "nfs_root="))
            return 1;
        *mode = SYSMNG_BOOT_NETWORK;
        *partition = SYSMNG_PART_INITRD;
        return 0;
    }
    if (*root == "/dev/nfs") {
        *mode = SYSMNG_BOOT_NETWORK;
        *partition = SYSMNG_PART_NFS;
        return 0;
    }
    return 1;
}

int get_boot_mode(int* mode)
{
    int partition = 0;
    return get_boot_info(mode, &partition, nullptr);
}

int get_boot_info(int* mode, int* partition, int* root)
{
    if (!mode || !partition)
        return 1;
    std::optional<std::string> const cmdline = readFixedFile(kCmdlineFile, kCmdlineSize);
    if (!cmdline || cmdline->empty() || sysmng_parse_cmdline(cmdline->c_str(), mode, partition))
        return 1;
    if (!root)
        return 0;
    int const type = rootFileSystem();
    // A network boot running from the RAM disk, or an NFS root, is reported as an NFS root.
    if ((type == SYSMNG_PART_INITRD && *mode == SYSMNG_BOOT_NETWORK) || type == SYSMNG_PART_NFS) {
        *root = SYSMNG_PART_NFS;
        return 0;
    }
    // By this point mode and partition are already written, even when the root checks below fail.
    if (type != SYSMNG_PART_INITRD && type != SYSMNG_PART_ROOTFS_FACTORY)
        return 1;
    // The table is indexed by mode, so it relies on NAND A, NAND B and factory being modes 0, 1
    // and 2, the order in which print_boot_mode names them.
    constexpr int kRootOfMode[] = {SYSMNG_PART_ROOTFS_A, SYSMNG_PART_ROOTFS_B,
                                   SYSMNG_PART_ROOTFS_FACTORY};
    if (*mode < 0 || *mode > SYSMNG_BOOT_FACTORY)
        return 1;
    *root = kRootOfMode[*mode];
    return 0;
}

const char* print_boot_mode(int mode)
{
    constexpr const char* kNames[] = {"NAND A", "NAND B", "Factory", "Network"};
    return mode >= 0 && mode < int(std::size(kNames)) ? kNames[mode] : "Unknown";
}

const char* print_part_name(int partition)
{
    constexpr const char* kNames[] = {"u-boot_current", "u-boot_env", "rootfs_factory",
                                      "rootfs_a",       "rootfs_b",   "conf",
                                      "logs",           "initrd",     "nfs"};
    return partition >= 0 && partition < int(std::size(kNames)) ? kNames[partition] : "Unknown";
}

uint32_t get_free_space(const char* path)
{
    struct statvfs info {};
    // A null path or a failing statvfs gives 0, the same value a full disk would give. f_bfree
    // includes blocks reserved for the superuser.
    if (!path || ::statvfs(sp_path(path).c_str(), &info) != 0)
        return 0;
    return sysmng_saturated_bytes(info.f_frsize, info.f_bfree);
}

uint32_t sysmng_saturated_bytes(unsigned long long blockSize, unsigned long long blocks)
{
    unsigned long long bytes = 0;
    // E.g. 4096-byte blocks times 2,000,000 is 8,192,000,000 bytes, which is above 4,294,967,295,
    // so the result is 4,294,967,295. An overflowing product saturates the same way.
    if (__builtin_mul_overflow(blockSize, blocks, &bytes) ||
        bytes > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    return uint32_t(bytes);
}

int get_board_temp(int sensor, int* value)
{
    if (!value)
        return 1;
    if (sensor == 0 || sensor == 1) {
        // Sensor 0 reads register 1 and sensor 1 reads register 0; the raw byte is returned as the
        // value.
        std::optional<uint8_t> const reading = sensorRegister(sensor == 0 ? 1 : 0);
        if (!reading)
            return 1;
        *value = *reading;
        return 0;
    }
    if (sensor != 2)
        return 1;
    std::optional<std::string> text = readFixedFile(kThermalFile, 64);
    if (!text)
        return 1;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    if (text->empty())
        return 1;
    char* end = nullptr;
    errno = 0;
    // The text must be one whole decimal number. It is cut toward zero to degrees, e.g. 45678
    // gives 45 and -1500 gives -1.
    long const millidegrees = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE)
        return 1;
    *value = int(millidegrees / 1000);
    return 0;
}

int get_fan_speed(int* value)
{
    if (!value)
        return 1;
    std::optional<uint8_t> const count = sensorRegister(kFanCountRegister);
    std::optional<uint8_t> const period = sensorRegister(kFanPeriodRegister);
    if (!count || !period || *period == 0)
        return 1;
    *value = 100 * std::min(59, (59 * *count) / (2 * *period));
    return 0;
}

namespace {

// The build ID note of the program's own image, the first one listed.
int findBuildId(dl_phdr_info* info, size_t, void* data)
{
    auto* found = static_cast<uint32_t*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        ElfW(Phdr) const& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        auto const* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        auto const* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at, sizeof note);
            auto const* name = at + sizeof note;
            // Name and descriptor are each padded to a multiple of four bytes. A name size of 4
            // keeps the descriptor right after the name, and a size of 5 moves it on by 8.
            auto const* desc = name + ((note.n_namesz + 3) & ~3u);
            if (desc + note.n_descsz > end)
                break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0 && note.n_descsz >= 4) {
                *found = uint32_t(desc[0]) << 24 | uint32_t(desc[1]) << 16 |
                         uint32_t(desc[2]) << 8 | uint32_t(desc[3]);
                return 1;
            }
            at = desc + ((note.n_descsz + 3) & ~3u);
        }
    }
    // Returning nonzero stops dl_iterate_phdr after the first object, whether the note was found
    // or not.
    return 1;
}

}  // namespace

uint32_t sysmng_software_build()
{
    // The result stays 1 when the first object has no build ID note.
    uint32_t build = 1;
    dl_iterate_phdr(findBuildId, &build);
    return build;
}
