// The second-generation SDI cable driver, a Semtech device behind the SPI
// master at 0x23000, and its configuration list from the device's maker.

#include "MLOutputs.h"
#include "MLRegisters.h"
#include "ModuleLib.h"

#include "MetaTime.h"
#include "sysport/SysPort.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using mlboard::RegisterWrite;
using mlboard::writeReg;

#ifndef BV_SEMTECH_CONFIG_PATH
#define BV_SEMTECH_CONFIG_PATH "/lib/firmware/yarolumo/sdi_cable_driver.txt"
#endif

// The build can replace the path by defining BV_SEMTECH_CONFIG_PATH; loadList opens it through
// sp_path.
char const* const ML_SEMTECH_CONFIG_PATH = BV_SEMTECH_CONFIG_PATH;

namespace {

// The second-generation SPI master uses three words. The command word carries the device register
// in its upper half. The data word carries the 16-bit value with start and port bits. The answer
// word marks completion at bit 16, with the read value below it.
constexpr unsigned kCommand = 0x23000;
constexpr unsigned kData = 0x23004;
constexpr unsigned kAnswer = 0x23008;
constexpr uint32_t kWrite = 0x2000;
constexpr uint32_t kRead = 0xA000;
constexpr uint32_t kStart = 0x10000;
constexpr uint32_t kPort0 = 0x20000;
constexpr uint32_t kDone = 1u << 16;

constexpr unsigned kUnlock = 0x7F;
constexpr unsigned kVersion = 0x7383;
constexpr uint32_t kVersionNeedingList = 0x10;
constexpr unsigned kOutputControl = 0x734A;
constexpr uint32_t kOutputOn = 8;
constexpr uint32_t kOutputOff = 10;

// Written after every configuration, whatever the version. The 0x734A entry equals kOutputOn, so a
// successful configure also leaves the output-control register as EnableOutput would.
constexpr RegisterWrite kOutputSetUp[] = {
    {0x7349, 0x19},  {0x734A, 8},     {0x731E, 6},     {0x730A, 0x101},
    {0x730B, 0x101}, {0x730C, 0x101}, {0x7332, 0x40},  {0x7333, 0x1B30},
    {0x732E, 0x40},  {0x732F, 0x1C20}, {0x732A, 0x40}, {0x732B, 0xE60},
};

uint32_t portBits(unsigned port)
{
    return kStart | (port == 0 ? kPort0 : 0);
}

// Starts a transfer already described in the command register and waits
// for the device's answer; false on a time-out or a failed read.
bool transfer(void const* board, uint32_t data, unsigned* answer)
{
    // After one metaMicroSleep(10), the answer word is polled up to 1000 times,
    // metaMicroSleep(100) apart. Only its low 16 bits are copied out, and answer may be null for
    // writes.
    if (writeReg(board, kData, data) != 0)
        return false;
    metaMicroSleep(10);
    for (unsigned round = 0; round < 1000; ++round) {
        unsigned value = 0;
        if (LL_FpgaReadRegister(board, kAnswer, &value) != 0)
            return false;
        if (value & kDone) {
            if (answer)
                *answer = value & 0xFFFF;
            return true;
        }
        metaMicroSleep(100);
    }
    return false;
}

// Parses hex up to 0xFFFF. strtoul accepts an optional 0x prefix, so "0x1A" and "1A" both give 26,
// while signs, trailing characters and empty words are refused.
bool parseNumber(const std::string& text, uint32_t* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (errno != 0 || *end != '\0' || parsed > 0xFFFF || text[0] == '-' || text[0] == '+')
        return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// The maker's list, in order; false when the file is missing, holds a line
// that is not a register and a value of 16 bits, or has not the list's
// length (a short list would leave the device half configured).
bool loadList(std::vector<RegisterWrite>* list)
{
    std::ifstream file(sp_path(ML_SEMTECH_CONFIG_PATH));
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        // Text from the first '#' on is dropped, and a line with no word left is skipped rather
        // than counted.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string reg, value, extra;
        if (!(words >> reg))
            continue;
        RegisterWrite pair{};
        uint32_t number = 0;
        // Each counted line needs exactly two words: a missing value or a third word fails the
        // whole load.
        if (!(words >> value) || (words >> extra) || !parseNumber(reg, &number) ||
            !parseNumber(value, &pair.value))
            return false;
        pair.reg = number;
        list->push_back(pair);
    }
    // list is appended to rather than cleared, so callers must pass it empty for the size check to
    // hold.
    return !file.bad() && list->size() == ML_SEMTECH_CONFIG_PAIRS;
}

// Writes the loaded pairs in file order and stops at the first failure; if the load fails, nothing
// is written.
int writeList(void const* board, unsigned port)
{
    std::vector<RegisterWrite> list;
    if (!loadList(&list))
        return 1;
    for (const RegisterWrite& pair : list) {
        if (ML_Semtech_WriteRegister(board, port, pair.reg, pair.value) != 0)
            return 1;
    }
    metaSleep(10);
    return 0;
}

}  // namespace

// The register goes into the command word's upper half, and the value into the data word's lower
// half with the start and port bits. Port 0 sets bit 17; any other port leaves it clear.
int ML_Semtech_WriteRegister(void const* board, unsigned int port, unsigned int reg,
                             unsigned int value)
{
    if (writeReg(board, kCommand, kWrite | (reg & 0xFFFF) << 16) != 0)
        return 1;
    return transfer(board, (value & 0xFFFF) | portBits(port), nullptr) ? 0 : 1;
}

int ML_Semtech_EnableOutput(void const* board, unsigned int port)
{
    return ML_Semtech_WriteRegister(board, port, kOutputControl, kOutputOn);
}

int ML_Semtech_DisableOutput(void const* board, unsigned int port)
{
    return ML_Semtech_WriteRegister(board, port, kOutputControl, kOutputOff);
}

// Unlocks the device, waits, then reads its version. The maker's list is loaded only when the
// version is 0x10, so a missing list file causes a failure only then. The fixed set-up always
// follows.
int ML_Semtech_ConfigureCableDriver(void const* board, unsigned int port)
{
    if (ML_Semtech_WriteRegister(board, port, kUnlock, 0xAD00) != 0)
        return 1;
    metaSleep(10);
    unsigned version = 0;
    if (writeReg(board, kCommand, kVersion << 16 | kRead) != 0 ||
        !transfer(board, portBits(port), &version))
        return 1;
    if (version == kVersionNeedingList && writeList(board, port) != 0)
        return 1;
    for (const RegisterWrite& write : kOutputSetUp) {
        if (ML_Semtech_WriteRegister(board, port, write.reg, write.value) != 0)
            return 1;
    }
    return 0;
}
