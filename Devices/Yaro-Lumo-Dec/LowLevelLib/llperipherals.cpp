// The board's I2C buses, sysfs GPIOs, thermal zone and LEDs, and the
// software version file.

#include "LLContext.h"

#include "MetaString.h"
#include "sysport/SysPort.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace llboard;

namespace {

char const* const kI2cBus0 = "/dev/i2c-0";
char const* const kI2cBus1 = "/dev/i2c-1";
constexpr unsigned kTemperatureSensor = 0x4C;
char const* const kThermalFile = "/sys/class/thermal/thermal_zone0/temp";
char const* const kVersionsFile = "/etc/versions";
// Indexed by FRONTPANEL_LED_CTRL; callers reject values above FRONTPANEL_LED_ERROR before
// indexing.
char const* const kLedNames[] = {"lumo_dec:green:decode", "lumo_dec:green:hd",
                                 "lumo_dec:green:power", "lumo_dec:red:error"};

// A descriptor of the system-call port, closed with its owner.
class PortFile
{
public:
    // A failed open leaves m_fd negative; callers check isOpen before reading or writing.
    PortFile(const std::string& path, int flags) : m_fd(sp_open_fixed(path.c_str(), flags)) {}
    ~PortFile()
    {
        if (m_fd >= 0)
            sp_close(m_fd);
    }
    PortFile(const PortFile&) = delete;
    PortFile& operator=(const PortFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    ssize_t read(void* buffer, size_t count) { return sp_read(m_fd, buffer, count); }
    ssize_t write(const std::string& text) { return sp_write(m_fd, text.data(), text.size()); }
    ssize_t write(const void* data, size_t count) { return sp_write(m_fd, data, count); }

private:
    int m_fd;
};

// Removes any run of trailing CR and LF characters.
void stripLineEnd(std::string& text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
}

// The bus of a device selector, or null (logged) for an invalid one.
lli2c_ctx* busOf(_TOL_DEVICE_CONTEXT& ctx, I2C_DEV device, int* busNumber)
{
    *busNumber = device <= 0xFFFF ? 0 : static_cast<int>(device >> 16);
    // Bits 16 and up of the selector give the bus, and its low byte the address: 0x1004C is bus 1,
    // address 0x4C, and any value up to 0xFFFF is on bus 0. A bus not yet opened by LL_OpenI2C
    // returns null here without a log.
    if (*busNumber == 0)
        return ctx.i2cBus0;
    if (*busNumber == 1)
        return ctx.i2cBus1;
    LL_LOG_ERROR("I2C bus ID %i is invalid", *busNumber);
    return nullptr;
}

// Writing sends two bytes, the digit and its terminator, and succeeds only if both are written.
// Reading takes at most 8 bytes and needs at least 2. The text is parsed as decimal: any positive
// number gives 1, and 0 or a negative number gives 0.
int operateGpio(unsigned int gpio, bool write, unsigned int* value)
{
    const std::string path = "/sys/class/gpio/gpio" + std::to_string(gpio) + "/value";
    PortFile file(path, write ? O_WRONLY : O_RDONLY);
    if (!file.isOpen()) {
        // The board's log prints to stderr only when verbose.
        LL_LOG_ERROR("Could not open GPIO access file %s: %s", path.c_str(), std::strerror(errno));
        return 1;
    }
    if (write) {
        const char text[2] = {*value ? '1' : '0', '\0'};
        return file.write(text, sizeof text) == 2 ? 0 : 1;
    }
    char text[9] = {};
    const ssize_t count = file.read(text, 8);
    if (count < 2 || text[0] == '\0')
        return 1;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text)
        return 1;
    *value = number > 0 ? 1 : 0;
    return 0;
}

// The thermal zone reports millidegrees Celsius: "45230\n" becomes 45.23. Text that, once the line
// end is stripped, is not one whole decimal number is refused.
int socTemperature(float* degrees)
{
    PortFile file(kThermalFile, O_RDONLY);
    if (!file.isOpen()) {
        LL_LOG_ERROR("Could not open file %s (%s)", kThermalFile, std::strerror(errno));
        return 1;
    }
    char buffer[65] = {};
    const ssize_t count = file.read(buffer, 64);
    if (count <= 0) {
        LL_LOG_ERROR("Could read from file %s", kThermalFile);
        return 1;
    }
    std::string text(buffer, static_cast<size_t>(count));
    stripLineEnd(text);
    if (text.empty()) {
        LL_LOG_ERROR("No data in file %s", kThermalFile);
        return 1;
    }
    char* end = nullptr;
    // end must reach the terminator, so trailing characters such as "45a" fail.
    const long number = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') {
        LL_LOG_ERROR("Incorrect data in file %s", kThermalFile);
        return 1;
    }
    *degrees = static_cast<float>(number) / 1000.0f;
    return 0;
}

// led is not range-checked here; the callers do that.
std::string ledFile(FRONTPANEL_LED_CTRL led, char const* attribute)
{
    return std::string("/sys/class/leds/") + kLedNames[led] + "/" + attribute;
}

// What each key of the versions file keeps: the key and the shortest line.
struct VersionKey {
    char const* key;
    size_t minimumLength;
};
// Each minimumLength is one more than its key, so a key with an empty value never matches and any
// earlier value is kept.
constexpr VersionKey kVersionKeys[] = {
    {"TAG=", 5},
    {"SW_VERSION_MAJOR=", 18},
    {"SW_VERSION_MIDDLE=", 19},
    {"SW_VERSION_MINOR=", 18},
};

}  // namespace

int LL_OpenI2C(void const* board)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    if (!ctx)
        return 1;
    // Each bus is opened only if it is not open yet, so repeated calls reuse the handles. If bus 1
    // fails, bus 0 is closed too, even when an earlier call opened it.
    if (!ctx->i2cBus0) {
        ctx->i2cBus0 = lli2c_open(kI2cBus0);
        if (!ctx->i2cBus0) {
            LL_LOG_ERROR("Could not open device %s (%s)", kI2cBus0, std::strerror(errno));
            return 1;
        }
    }
    if (!ctx->i2cBus1) {
        ctx->i2cBus1 = lli2c_open(kI2cBus1);
        if (!ctx->i2cBus1) {
            LL_LOG_ERROR("Could not open device %s (%s)", kI2cBus1, std::strerror(errno));
            lli2c_close(ctx->i2cBus0);
            ctx->i2cBus0 = nullptr;
            return 1;
        }
    }
    return 0;
}

int LL_CloseI2C(void const* board)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    if (!ctx)
        return 1;
    // Both handles are cleared, so a later LL_OpenI2C opens the buses again.
    lli2c_close(ctx->i2cBus0);
    lli2c_close(ctx->i2cBus1);
    ctx->i2cBus0 = nullptr;
    ctx->i2cBus1 = nullptr;
    return 0;
}

int LL_ReadI2C(void const* board, I2C_DEV device, unsigned char reg, unsigned char* value)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    if (!ctx)
        return 1;
    int bus = 0;
    lli2c_ctx* handle = busOf(*ctx, device, &bus);
    if (!handle)
        return 1;
    unsigned char byte = 0;
    // Only the low byte of the selector goes out as the address, and a single register byte is
    // read.
    if (lli2c_read(handle, device & 0xFF, reg, 1, &byte, 0) != 1) {
        LL_LOG_ERROR("Failed to read I2C data (bus ID %i, addr 0x%02X, reg 0x%02X): %s", bus,
                     device & 0xFFFF, reg, std::strerror(errno));
        return 1;
    }
    if (value)
        *value = byte;
    return 0;
}

int LL_WriteI2C(void const* board, I2C_DEV device, unsigned char reg, unsigned char value)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    if (!ctx)
        return 1;
    int bus = 0;
    lli2c_ctx* handle = busOf(*ctx, device, &bus);
    if (!handle)
        return 1;
    if (lli2c_write1(handle, device & 0xFF, reg, value, 0) != 1) {
        LL_LOG_ERROR(
            "Failed to write I2C data (bus ID %i, addr 0x%02X, reg 0x%02X, val 0x%02X): %s", bus,
            device & 0xFFFF, reg, value, std::strerror(errno));
        return 1;
    }
    return 0;
}

int LL_GetGpio(void const* board, unsigned int gpio, unsigned int* value)
{
    if (!contextOf(board) || !value)
        return 1;
    return operateGpio(gpio, false, value);
}

int LL_SetGpio(void const* board, unsigned int gpio, unsigned int value)
{
    if (!contextOf(board))
        return 1;
    return operateGpio(gpio, true, &value);
}

int LL_GetTemp(void const* board, TEMP_SENSOR sensor, float* degrees)
{
    if (!contextOf(board) || !degrees)
        return 1;
    switch (sensor) {
    case TEMP_SENSOR_SOC:
        return socTemperature(degrees);
    case TEMP_SENSOR_BOARD_REMOTE:
    case TEMP_SENSOR_BOARD_LOCAL: {
        unsigned char byte = 0;
        const unsigned char reg = sensor == TEMP_SENSOR_BOARD_REMOTE ? 1 : 0;
        // Remote reads register 1 and local reads register 0 of the sensor at 0x4C on bus 0. The
        // byte is taken as signed whole degrees, so 0xF6 gives -10.0.
        if (LL_ReadI2C(board, kTemperatureSensor, reg, &byte) != 0)
            return 1;
        *degrees = static_cast<float>(static_cast<signed char>(byte));
        return 0;
    }
    }
    // Reached only for values outside the handled enum cases.
    LL_LOG_ERROR("Invalid sensor %d", static_cast<int>(sensor));
    return 1;
}

int LL_LedSetStatus(void const* board, FRONTPANEL_LED_CTRL led, unsigned int on)
{
    if (!contextOf(board) || led > FRONTPANEL_LED_ERROR)
        return 1;
    PortFile file(ledFile(led, "brightness"), O_WRONLY);
    if (!file.isOpen())
        return 1;
    // 0 is always written first; when on is set, 1 follows only if that write succeeded. The
    // result reflects the last write made.
    ssize_t written = file.write(std::string("0"));
    if (on && written > 0)
        written = file.write(std::string("1"));
    return written >= 1 ? 0 : 1;
}

int LL_LedSetBlink(void const* board, FRONTPANEL_LED_CTRL led, unsigned int periodMs)
{
    if (!contextOf(board) || led > FRONTPANEL_LED_ERROR)
        return 1;
    ssize_t written = 0;
    {
        // The inner scope closes the trigger file before any delay file is opened.
        PortFile trigger(ledFile(led, "trigger"), O_WRONLY);
        if (!trigger.isOpen())
            return 1;
        written = trigger.write(std::string("timer"));
    }
    // A zero period leaves the timer's own delays in place.
    if (periodMs == 0)
        return written > 0 ? 0 : 1;
    const std::string period = std::to_string(periodMs);
    // The same period is used for on and off, so 500 gives 500 ms each. Only a failed open returns
    // 1 here.
    for (char const* attribute : {"delay_off", "delay_on"}) {
        PortFile file(ledFile(led, attribute), O_WRONLY);
        if (!file.isOpen())
            return 1;
        file.write(period);
    }
    return 0;
}

int LL_GetSoftwareVersion(void const* board, CMetaString* text)
{
    if (!contextOf(board))
        return 1;
    PortFile file(kVersionsFile, O_RDONLY);
    if (!file.isOpen()) {
        LL_LOG_ERROR("Could not open file %s", kVersionsFile);
        return 1;
    }
    std::string content;
    char chunk[512];
    // Reads the whole file in chunks until end of file or an error.
    for (ssize_t count; (count = file.read(chunk, sizeof chunk)) > 0;)
        content.append(chunk, static_cast<size_t>(count));
    std::string values[4];  // TAG, MAJOR, MIDDLE, MINOR
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        stripLineEnd(line);
        // A line shorter than 5 characters cannot hold any key with a value.
        if (line.size() < 5)
            continue;
        for (size_t key = 0; key < 4; ++key) {
            const VersionKey& entry = kVersionKeys[key];
            // A later line with the same key overwrites the earlier value.
            if (line.size() >= entry.minimumLength &&
                line.compare(0, std::strlen(entry.key), entry.key) == 0)
                values[key] = line.substr(std::strlen(entry.key));
        }
    }
    // The result is MAJOR.MIDDLE.MINOR, with MINOR added only when MIDDLE is present. MAJOR=2 and
    // MIDDLE=1 with no MINOR give "2.1"; MAJOR=3 with no MIDDLE gives "3", even if MINOR is set.
    // An empty MAJOR falls back to TAG, and then to "Unknown".
    std::string version = values[1];
    if (!version.empty() && !values[2].empty()) {
        version += "." + values[2];
        if (!values[3].empty())
            version += "." + values[3];
    }
    if (version.empty())
        version = values[0].empty() ? "Unknown" : values[0];
    // A null text is allowed, and the call still returns 0.
    if (text)
        *text = version.c_str();
    return 0;
}
