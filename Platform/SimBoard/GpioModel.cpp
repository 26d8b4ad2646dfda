/*
 * Models the sysfs GPIO interface: writes to export and unexport add or remove pins in a map keyed
 * by number, and each exported pin gets value and direction files. Every file goes through
 * AttributeFile under the board mutex; its callbacks capture only the pin number and look the pin
 * up on each access, so a pin unexported while its file is open gives ENODEV. Level changes, from
 * file writes or from driveInput, reach every listener, but only when the level actually changes.
 * Three pins start out exported as outputs at level 0.
 */
#include "GpioModel.h"

#include "AttributeFile.h"
#include "BoardCore.h"

#include "simboard/SimBoard.h"

#include <cerrno>

namespace simboard {

namespace {

std::optional<unsigned> parseGpioNumber(std::string_view text)
{
    const std::optional<long> value = parseInteger(text);
    // Numbers outside 0 to 4095 are refused, so an export of 4096 fails with EINVAL.
    if (!value || *value < 0 || *value > 4095)
        return std::nullopt;
    return unsigned(*value);
}

// A GPIO folder's number: plain decimal, as the kernel names the folders.
std::optional<unsigned> parseFolderNumber(std::string_view text)
{
    // Leading zeros are refused so "gpio07" is not another name for "gpio7"; "0" alone is
    // accepted, and four digits at most keep the value at or below 9999.
    if (text.empty() || text.size() > 4 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    return value;
}

struct DirectionChange {
    const char* text;
    const char* direction;
    // The "out" entry sets level 0 and the "in" entry keeps the current level.
    int level;  // -1: keep
};

// "high" and "low" make an output with that level, as the kernel does.
constexpr DirectionChange kDirections[] = {
    {"in", "in", -1},
    {"out", "out", 0},
    {"high", "out", 1},
    {"low", "out", 0},
};

}  // namespace

GpioModel::GpioModel(BoardCore& core) : m_core(core)
{
    for (unsigned number : {kGpioAudioClock0, kGpioAudioClock1, kGpioCompositePower})
        m_exported[number] = Pin{"out", 0};
}

std::shared_ptr<SimFile> GpioModel::open(const std::string& path, int flags, int& error)
{
    // The part of the path after kFolder selects the file.
    const std::string_view rest = std::string_view(path).substr(std::string_view(kFolder).size());
    if (rest == "export" || rest == "unexport") {
        const bool exporting = rest == "export";
        // The reader is nullptr, so these two files take writes only.
        return AttributeFile::open(flags, error, m_core.keepAlive(), m_core.mutex(), nullptr,
                                   [this, exporting](std::string_view text) {
                                       return exporting ? storeExport(text) : storeUnexport(text);
                                   });
    }
    return openPinFile(rest, flags, error);
}

std::shared_ptr<SimFile> GpioModel::openPinFile(std::string_view rest, int flags, int& error)
{
    // Set up front so each early nullptr return below reports ENOENT.
    error = ENOENT;
    if (rest.substr(0, 4) != "gpio")
        return nullptr;
    rest.remove_prefix(4);
    const size_t slash = rest.find('/');
    // For "gpio12/value", rest is "12/value" here, the slash is at 2, the number is 12 and the
    // attribute is "value".
    if (slash == std::string_view::npos)
        return nullptr;
    const std::optional<unsigned> number = parseFolderNumber(rest.substr(0, slash));
    const std::string_view attribute = rest.substr(slash + 1);
    if (!number || (attribute != "value" && attribute != "direction"))
        return nullptr;
    {
        // The lock is held only for this check; the pin can be unexported before the file is used,
        // which the store functions answer with ENODEV.
        std::lock_guard<std::mutex> lock(m_core.mutex());
        if (m_exported.count(*number) == 0)
            return nullptr;
    }
    const unsigned n = *number;
    if (attribute == "value") {
        return AttributeFile::open(
            flags, error, m_core.keepAlive(), m_core.mutex(),
            [this, n] { return std::to_string(level(n).value_or(0)) + "\n"; },
            [this, n](std::string_view text) { return storeValue(n, text); });
    }
    return AttributeFile::open(
        flags, error, m_core.keepAlive(), m_core.mutex(),
        [this, n] { return direction(n) + "\n"; },
        [this, n](std::string_view text) { return storeDirection(n, text); });
}

int GpioModel::storeExport(std::string_view text)
{
    const std::optional<unsigned> number = parseGpioNumber(text);
    if (!number)
        return -EINVAL;
    // Exporting an exported number leaves its state alone and fails with EBUSY.
    if (m_exported.count(*number))
        return -EBUSY;
    // A newly exported pin is an input at level 0, from Pin's defaults.
    m_exported[*number] = Pin{};
    return 0;
}

int GpioModel::storeUnexport(std::string_view text)
{
    const std::optional<unsigned> number = parseGpioNumber(text);
    // Unparsable text and a number that was not exported both give EINVAL.
    if (!number || m_exported.erase(*number) == 0)
        return -EINVAL;
    return 0;
}

int GpioModel::storeDirection(unsigned number, std::string_view text)
{
    auto pin = m_exported.find(number);
    if (pin == m_exported.end())
        return -ENODEV;  // unexported while the file was open
    for (const DirectionChange& change : kDirections) {
        if (text == change.text) {
            pin->second.direction = change.direction;
            if (change.level >= 0)
                setLevel(number, change.level);
            return 0;
        }
    }
    return -EINVAL;
}

int GpioModel::storeValue(unsigned number, std::string_view text)
{
    auto pin = m_exported.find(number);
    if (pin == m_exported.end())
        return -ENODEV;
    // Only outputs take a value; any nonzero integer counts as 1, so "5" sets level 1.
    if (pin->second.direction != "out")
        return -EPERM;
    const std::optional<long> value = parseInteger(text);
    if (!value)
        return -EINVAL;
    setLevel(number, *value != 0 ? 1 : 0);
    return 0;
}

void GpioModel::setLevel(unsigned number, int level)
{
    Pin& pin = m_exported[number];
    // Returning on an unchanged level keeps listeners from hearing repeats.
    if (pin.level == level)
        return;
    pin.level = level;
    for (const Listener& listener : m_listeners)
        listener(number, level);
}

std::optional<int> GpioModel::level(unsigned number) const
{
    auto pin = m_exported.find(number);
    if (pin == m_exported.end())
        return std::nullopt;
    return pin->second.level;
}

std::string GpioModel::direction(unsigned number) const
{
    auto pin = m_exported.find(number);
    return pin == m_exported.end() ? std::string() : pin->second.direction;
}

void GpioModel::driveInput(unsigned number, int level)
{
    // An unexported pin is exported as an input first; an exported pin keeps its direction.
    if (m_exported.count(number) == 0)
        m_exported[number] = Pin{};
    setLevel(number, level != 0 ? 1 : 0);
}

void GpioModel::addListener(Listener listener) { m_listeners.push_back(std::move(listener)); }

}  // namespace simboard
