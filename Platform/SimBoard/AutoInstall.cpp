// A program linked with libsimboard runs on a simulated board when its
// environment holds BV_SIMBOARD=1: the board is installed while the library
// loads, before main, and stays for the life of the process.

#include "simboard/SimBoard.h"
#include "simboard/SimKeyDevice.h"
#include "simboard/SimWatchdog.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace simboard {
namespace {

std::unique_ptr<SimBoard> boardFromEnvironment()
{
    const char* wanted = std::getenv("BV_SIMBOARD");
    if (!wanted || std::strcmp(wanted, "1") != 0)
        return nullptr;
    SimBoardConfig config;
    if (const char* file = std::getenv("BV_SIMBOARD_EEPROM"))
        config.eepromFile = file;
    if (const char* index = std::getenv("BV_SIMBOARD_INDEX"))
        config.boardIndex = unsigned(std::strtoul(index, nullptr, 10));
    auto board = std::make_unique<SimBoard>(std::move(config));
    // A service needs its key and watchdog to start; nothing outside the
    // process presses the key.
    board->addDevice(SimKeyDevice::kPath, std::make_shared<SimKeyDevice>());
    board->addDevice(SimWatchdog::kPath, std::make_shared<SimWatchdog>());
    board->install();
    return board;
}

const std::unique_ptr<SimBoard> gStartupBoard = boardFromEnvironment();

}  // namespace
}  // namespace simboard
