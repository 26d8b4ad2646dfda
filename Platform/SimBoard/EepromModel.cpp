/*
 * Keeps the board EEPROM either in a vector in memory or in an opened backing file, builds the
 * factory image, and serves the at24 sysfs file. Each EepromFile opened on the sysfs path takes
 * the board lock around every transfer and passes it to fileRead or fileWrite. These apply the
 * configured faults and then go through contents(), writeCell() and store(). The file holds the
 * board alive through its owner pointer, so the mutex and model it refers to outlive it.
 */
#include "EepromModel.h"

#include "BoardCore.h"

#include "at24_eeprom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace simboard {

namespace {

// Computes zlib's CRC-32 over the record after its leading CRC bytes and stores it little-endian
// in them: CRC 0x11223344 gives 44 33 22 11.
template <typename Record>
void sealRecord(Record& record)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    const uint32_t crc = uint32_t(
        crc32(0L, bytes + AT24_RECORD_CRC_SIZE, sizeof record - AT24_RECORD_CRC_SIZE));
    for (int i = 0; i < AT24_RECORD_CRC_SIZE; ++i)
        record.crc[i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Copies at most N bytes and adds no terminator; a longer text is cut, and a shorter one leaves
// the rest of the field as it was.
template <size_t N>
void copyText(char (&field)[N], const std::string& text)
{
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// One open descriptor of the sysfs file: a binary file of fixed size.
class EepromFile : public SimFile
{
public:
    EepromFile(std::shared_ptr<void> owner, std::mutex& mutex, EepromModel& model)
        : m_owner(std::move(owner)), m_mutex(mutex), m_model(model)
    {
    }

    ssize_t pread(void* buffer, size_t count, off_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_model.fileRead(offset, buffer, count);
    }
    ssize_t pwrite(const void* buffer, size_t count, off_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_model.fileWrite(offset, buffer, count);
    }
    // Reads from the stored offset and advances it only by the bytes moved; an error or 0 leaves
    // it in place.
    ssize_t read(void* buffer, size_t count) override
    {
        const ssize_t n = pread(buffer, count, m_offset);
        if (n > 0)
            m_offset += n;
        return n;
    }
    ssize_t write(const void* buffer, size_t count) override
    {
        const ssize_t n = pwrite(buffer, count, m_offset);
        if (n > 0)
            m_offset += n;
        return n;
    }
    off_t lseek(off_t offset, int whence) override
    {
        // SEEK_END counts from the fixed 1024-byte size; an unknown whence or a negative result
        // gives -EINVAL and keeps the offset.
        const off_t base = whence == SEEK_SET   ? 0
                           : whence == SEEK_CUR ? off_t(m_offset)
                           : whence == SEEK_END ? off_t(EepromModel::kSize)
                                                : -1;
        if (base < 0 || base + offset < 0)
            return -EINVAL;
        m_offset = base + offset;
        return m_offset;
    }

private:
    std::shared_ptr<void> m_owner;
    std::mutex& m_mutex;
    EepromModel& m_model;
    // Atomic because read, write and lseek move it outside the board lock.
    std::atomic<off_t> m_offset{0};
};

}  // namespace

std::vector<uint8_t> factoryEepromImage(const FactoryIdentity& identity)
{
    // Starts fully erased at 0xFF; only the two sealed records are laid over it at their offsets.
    std::vector<uint8_t> image(EepromModel::kSize, 0xFF);
    at24_net_record network{};
    std::memcpy(network.mac_eth0, identity.macEth0.data(), sizeof network.mac_eth0);
    std::memcpy(network.mac_eth1, identity.macEth1.data(), sizeof network.mac_eth1);
    sealRecord(network);
    at24_id_record id{};
    copyText(id.hostname, identity.hostName);
    copyText(id.brd_serial, identity.boardSerial);
    copyText(id.sys_serial, identity.systemSerial);
    sealRecord(id);
    std::memcpy(image.data() + AT24_NET_RECORD_OFFSET, &network, sizeof network);
    std::memcpy(image.data() + AT24_ID_RECORD_OFFSET, &id, sizeof id);
    return image;
}

EepromModel::EepromModel(BoardCore& core, const SimBoardConfig& config) : m_core(core)
{
    char path[128];
    std::snprintf(path, sizeof path, AT24_EEPROM_PATH_FORMAT, unsigned(AT24_EEPROM_BUS),
                  unsigned(AT24_EEPROM_ADDRESS));
    m_sysfsPath = path;
    std::vector<uint8_t> initial = config.eepromContent == EepromContent::Factory
                                       ? factoryEepromImage(config.identity)
                                       : std::vector<uint8_t>(kSize, 0xFF);
    // If the file cannot be used, m_backingFd stays negative and the initial image is kept in
    // memory instead.
    if (!config.eepromFile.empty())
        attachBackingFile(config.eepromFile, initial);
    if (m_backingFd < 0)
        m_memory = std::move(initial);
}

EepromModel::~EepromModel()
{
    if (m_backingFd >= 0)
        ::close(m_backingFd);
}

void EepromModel::attachBackingFile(const std::string& path, const std::vector<uint8_t>& initial)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::fprintf(stderr, "simboard: cannot use EEPROM file %s (%s); keeping it in memory\n",
                     path.c_str(), std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // From here on every access goes to the file, and the memory vector stays empty.
    m_backingFd = fd;
    // A new (or cut) file gets the content of a new board.
    if (info.st_size < off_t(kSize))
        store(0, initial.data(), kSize);
}

std::shared_ptr<SimFile> EepromModel::open(const std::string& path, int /*flags*/, int& error)
{
    std::lock_guard<std::mutex> lock(m_core.mutex());
    // The missing fault makes the sysfs file absent with ENOENT, just as any other path is.
    if (path != m_sysfsPath || m_faults.missing) {
        error = ENOENT;
        return nullptr;
    }
    return std::make_shared<EepromFile>(m_core.keepAlive(), m_core.mutex(), *this);
}

std::vector<uint8_t> EepromModel::contents() const
{
    if (m_backingFd < 0)
        return m_memory;
    std::vector<uint8_t> bytes(kSize, 0xFF);
    size_t done = 0;
    while (done < kSize) {
        const ssize_t n = ::pread(m_backingFd, bytes.data() + done, kSize - done, off_t(done));
        // EINTR retries; end of file or any other error stops, and the unread rest stays 0xFF.
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
        if (n > 0)
            done += size_t(n);
    }
    return bytes;
}

void EepromModel::store(unsigned offset, const uint8_t* bytes, size_t count)
{
    if (offset >= kSize)
        return;
    // Writes past the end are cut: 4 bytes at offset 1022 store only 2, and an offset of 1024 or
    // more stores nothing.
    count = std::min<size_t>(count, kSize - offset);
    if (m_backingFd < 0) {
        std::memcpy(m_memory.data() + offset, bytes, count);
        return;
    }
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_backingFd, bytes + done, count - done, off_t(offset + done));
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
        if (n > 0)
            done += size_t(n);
    }
}

uint8_t EepromModel::byteAt(unsigned offset) const
{
    if (offset >= kSize)
        return 0xFF;
    if (m_backingFd < 0)
        return m_memory[offset];
    uint8_t byte = 0xFF;
    // A failed or short read gives 0xFF, like an erased cell.
    if (::pread(m_backingFd, &byte, 1, off_t(offset)) != 1)
        return 0xFF;
    return byte;
}

void EepromModel::writeCell(unsigned offset, uint8_t value)
{
    // A stuck cell silently keeps its old value.
    if (m_faults.stuckBytes.count(offset) == 0)
        store(offset, &value, 1);
}

ssize_t EepromModel::fileRead(off_t offset, void* buffer, size_t count) const
{
    if (offset < 0)
        return -EINVAL;
    // An injected read error comes back negated, after the negative-offset check but before any
    // range check.
    if (m_faults.readError)
        return -m_faults.readError;
    // readableBytes can shorten the file: with 512 readable bytes, a read of 100 at offset 500
    // returns 12.
    const off_t end = std::min<off_t>(kSize, m_faults.readableBytes);
    if (offset >= end || count == 0)
        return 0;
    const size_t n = std::min<size_t>(count, size_t(end - offset));
    const std::vector<uint8_t> bytes = contents();
    std::memcpy(buffer, bytes.data() + offset, n);
    return ssize_t(n);
}

ssize_t EepromModel::fileWrite(off_t offset, const void* buffer, size_t count)
{
    if (offset < 0)
        return -EINVAL;
    if (m_faults.writeError)
        return -m_faults.writeError;
    // At or past the end, a non-empty write fails with -EFBIG, while an empty one returns 0.
    if (offset >= off_t(kSize))
        return count == 0 ? 0 : -EFBIG;
    const size_t n = std::min<size_t>(count, kSize - size_t(offset));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Byte by byte through writeCell, so stuck cells keep their values while the returned count
    // still includes them.
    for (size_t i = 0; i < n; ++i)
        writeCell(unsigned(offset) + unsigned(i), bytes[i]);
    return ssize_t(n);
}

}  // namespace simboard
