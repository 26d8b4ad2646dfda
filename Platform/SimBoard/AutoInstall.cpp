// A program linked with libsimboard runs on a simulated board when its
// environment holds BV_SIMBOARD=1: the board is installed while the library
// loads, before main, and stays for the life of the process.
//
// A board lives in its process, out of reach of a test that started the
// program; two files link it to the outside:
// - BV_SIMBOARD_STATE=<file>: the process keeps what its decoders show in
//   that file (replaced whole on each change, one "name value" a line:
//   pictures, width, height, interlaced, frame_duration in 90 kHz ticks);
// - BV_SIMBOARD_DVBASI=<file>: the DVB-ASI input receives that transport
//   stream over and over, a new copy whenever less than one waits in the
//   input (so it follows the reader's pace, and nothing piles up while the
//   program reads nothing).

#include "simboard/SimBoard.h"
#include "simboard/SimKeyDevice.h"
#include "simboard/SimWatchdog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace simboard {
namespace {

std::unique_ptr<SimBoard> boardFromEnvironment()
{
    const char* wanted = std::getenv("BV_SIMBOARD");
    if (!wanted || std::strcmp(wanted, "1") != 0)
        return nullptr;
    SimBoardConfig config;
    config.versions = kSimulatedVersions;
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

// Bytes of the DVB-ASI input that wait for the program.
constexpr uint32_t kDvbAsiWaiting = 0x2E008;

// The board's files outside the process, served by a thread of its own (no
// lock but the FPGA model's, taken by its functions), joined before the
// board goes at the process's end.
class OutsideFiles
{
public:
    OutsideFiles(SimBoard& board, std::string statePath, std::vector<uint8_t> dvbAsiStream)
        : m_board(board), m_statePath(std::move(statePath)),
          m_dvbAsiStream(std::move(dvbAsiStream)), m_thread([this] { run(); })
    {
    }
    ~OutsideFiles()
    {
        m_quit = true;
        m_thread.join();
    }
    OutsideFiles(const OutsideFiles&) = delete;
    OutsideFiles& operator=(const OutsideFiles&) = delete;

private:
    std::string stateText() const
    {
        const SimStreamFormat format = m_board.fpga().decodedFormat();
        char line[256];
        std::snprintf(line, sizeof line,
                      "pictures %u\nwidth %u\nheight %u\ninterlaced %d\nframe_duration %u\n",
                      m_board.fpga().decodedPictures(), format.width, format.height,
                      format.interlaced ? 1 : 0, format.frameDuration);
        return line;
    }
    void writeState(std::string& written) const
    {
        const std::string now = stateText();
        if (now == written)
            return;
        // Readers see the old file or the new one, never a part.
        const std::string fresh = m_statePath + ".new";
        if (FILE* out = std::fopen(fresh.c_str(), "w")) {
            const bool whole = std::fwrite(now.data(), 1, now.size(), out) == now.size();
            if (std::fclose(out) == 0 && whole && std::rename(fresh.c_str(), m_statePath.c_str()) == 0)
                written = now;
        }
    }
    void run()
    {
        std::string written;
        // Also once more at the end, so the last state stays.
        for (bool last = false; !last;) {
            last = m_quit;
            if (!m_dvbAsiStream.empty() &&
                m_board.fpga().reg(kDvbAsiWaiting) < m_dvbAsiStream.size())
                m_board.fpga().feedDvbAsi(m_dvbAsiStream);
            if (!m_statePath.empty())
                writeState(written);
            if (!last)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    SimBoard& m_board;
    const std::string m_statePath;
    const std::vector<uint8_t> m_dvbAsiStream;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

std::unique_ptr<OutsideFiles> outsideFilesFromEnvironment()
{
    const char* state = std::getenv("BV_SIMBOARD_STATE");
    const char* stream = std::getenv("BV_SIMBOARD_DVBASI");
    std::vector<uint8_t> bytes;
    if (stream && *stream) {
        std::ifstream in(stream, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (!gStartupBoard || ((!state || !*state) && bytes.empty()))
        return nullptr;
    return std::make_unique<OutsideFiles>(*gStartupBoard, state ? state : "", std::move(bytes));
}

// Made after the board, so gone before it.
const std::unique_ptr<OutsideFiles> gOutsideFiles = outsideFilesFromEnvironment();

}  // namespace
}  // namespace simboard
