// A program linked with libsimboard runs on a simulated board when its
// environment holds BV_SIMBOARD=1: the board is installed while the library
// loads, before main, and stays for the life of the process.
//
// A board lives in its process, out of reach of a test that started the
// program: with BV_SIMBOARD_STATE=<file> the process keeps what its decoders
// show in that file (replaced whole on each change, one "name value" a line:
// pictures, width, height, interlaced, frame_duration in 90 kHz ticks).

#include "simboard/SimBoard.h"
#include "simboard/SimKeyDevice.h"
#include "simboard/SimWatchdog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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

// Writes the decoders' state into a file on a thread of its own (no lock
// but the FPGA model's, taken by its read functions), joined before the
// board goes at the process's end.
class StateFile
{
public:
    StateFile(SimBoard& board, std::string path)
        : m_board(board), m_path(std::move(path)), m_thread([this] { run(); })
    {
    }
    ~StateFile()
    {
        m_quit = true;
        m_thread.join();
    }
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

private:
    std::string text() const
    {
        const SimStreamFormat format = m_board.fpga().decodedFormat();
        char line[256];
        std::snprintf(line, sizeof line,
                      "pictures %u\nwidth %u\nheight %u\ninterlaced %d\nframe_duration %u\n",
                      m_board.fpga().decodedPictures(), format.width, format.height,
                      format.interlaced ? 1 : 0, format.frameDuration);
        return line;
    }
    void run()
    {
        std::string written;
        const std::string fresh = m_path + ".new";
        // Also once more at the end, so the last state stays.
        for (bool last = false; !last;) {
            last = m_quit;
            const std::string now = text();
            if (now != written) {
                // Readers see the old file or the new one, never a part.
                if (FILE* out = std::fopen(fresh.c_str(), "w")) {
                    const bool whole = std::fwrite(now.data(), 1, now.size(), out) == now.size();
                    if (std::fclose(out) == 0 && whole &&
                        std::rename(fresh.c_str(), m_path.c_str()) == 0)
                        written = now;
                }
            }
            if (!last)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    SimBoard& m_board;
    const std::string m_path;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

std::unique_ptr<StateFile> stateFileFromEnvironment()
{
    const char* path = std::getenv("BV_SIMBOARD_STATE");
    if (!gStartupBoard || !path || !*path)
        return nullptr;
    return std::make_unique<StateFile>(*gStartupBoard, path);
}

// Made after the board, so gone before it.
const std::unique_ptr<StateFile> gStateFile = stateFileFromEnvironment();

}  // namespace
}  // namespace simboard
