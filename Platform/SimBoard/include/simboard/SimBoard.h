#pragma once

// The simulated decoder board. Installed in the system-call port, it stands
// in for the board's device files so that the real board code runs unchanged
// on this machine: the sysfs GPIOs, front-panel LEDs and thermal zone, the
// at24 EEPROM file, the two i2c-dev buses with their devices, and the netlink
// bus on which the FPGA driver signals interrupts. Paths are matched as the
// appliance's absolute paths, whatever root prefix the port uses; anything the
// simulator does not know falls through to libc.
//
// Tests make a SimBoard, install() it and read its state through the
// observation functions below. Programs get one automatically when
// libsimboard is loaded (linked through the `simboard_autoload` target, see
// BV_SIMULATED_BOARD) and the environment holds BV_SIMBOARD=1; then
// BV_SIMBOARD_EEPROM names a file that keeps the EEPROM, so that every process
// on one simulated board sees the same identity, and BV_SIMBOARD_INDEX the
// board index (default 0).
//
// Thread-safe: every call may come from any thread. A board must outlive the
// threads that use its files.

#include "simboard/SimDevice.h"
#include "simboard/SimFpga.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace simboard {

class BoardCore;

// The board's front-panel LEDs, as the LED class names them.
inline constexpr const char* kLedDecode = "lumo_dec:green:decode";
inline constexpr const char* kLedHd = "lumo_dec:green:hd";
inline constexpr const char* kLedPower = "lumo_dec:green:power";
inline constexpr const char* kLedError = "lumo_dec:red:error";

// The board's I2C devices: {bus, address}.
struct I2cAddress {
    unsigned bus;
    unsigned address;
};
inline constexpr I2cAddress kTemperatureSensor{0, 0x4C};
inline constexpr I2cAddress kClockGenerator{0, 0x71};
inline constexpr I2cAddress kCompositeEncoder{0, 0x44};
inline constexpr I2cAddress kAudioCodec{1, 0x18};
inline constexpr I2cAddress kEepromChip{1, 0x54};

// GPIOs with a job on the board; exported as outputs at power-up.
inline constexpr unsigned kGpioAudioClock0 = 4;
inline constexpr unsigned kGpioAudioClock1 = 9;
inline constexpr unsigned kGpioCompositePower = 32;

enum class LedMode { Off, On, Blinking };

struct LedStatus {
    LedMode mode = LedMode::Off;
    unsigned brightness = 0;
    std::string trigger = "none";
    unsigned delayOnMs = 0;  // meaningful with the "timer" trigger
    unsigned delayOffMs = 0;
};

enum class EepromContent {
    Factory,  // network and identity records programmed (see FactoryIdentity)
    Erased,   // all 0xFF
};

struct FactoryIdentity {
    std::string hostName = "yaro-lumo-dec";
    std::string boardSerial = "G1000001";  // the first letter is the revision
    std::string systemSerial = "YLD10000001";
    std::array<uint8_t, 6> macEth0{{0x02, 0x59, 0x4C, 0x44, 0x00, 0x01}};
    std::array<uint8_t, 6> macEth1{{0x02, 0x59, 0x4C, 0x44, 0x00, 0x02}};
};

struct SimBoardConfig {
    // Netlink protocol of the interrupt bus: 31 minus the index.
    unsigned boardIndex = 0;
    // When set, the port's root prefix while this board is installed.
    std::string root;
    // When set, the EEPROM lives in this file (made on first use) and is
    // shared with every simulator that names it.
    std::string eepromFile;
    // Content of an EEPROM that does not exist yet.
    EepromContent eepromContent = EepromContent::Factory;
    // The first letter of identity.boardSerial is the board revision, which
    // selects the SDI cable driver: 'A' to 'F' module 1, 'G' and later
    // module 2, below 'A' none.
    FactoryIdentity identity;
    // Register 4 of the FPGA. From 0x02030000 the H.264 core needs its
    // microcode (the files under /lib/firmware/h264/ below the root prefix).
    uint32_t fpgaRevision = SimFpga::kDefaultRevision;
    // When set, the text of "/etc/versions" (the firmware's version file)
    // while the root prefix holds no such file; a file there wins.
    std::string versions;
};

// The version file a board's firmware carries; a board started from the
// command line (BV_SIMBOARD=1) offers it.
constexpr const char* kSimulatedVersions =
    "TAG=simboard\nSW_VERSION_MAJOR=1\nSW_VERSION_MIDDLE=0\nSW_VERSION_MINOR=0\n";

// Faults of the EEPROM's sysfs file. The raw I2C path to the chip sees only
// the stuck bytes.
struct EepromFaults {
    bool missing = false;         // the sysfs file does not exist
    int readError = 0;            // errno of every read (0: none)
    int writeError = 0;           // errno of every write (0: none)
    unsigned readableBytes = 1024;  // reads end at this offset: a short read
    std::set<unsigned> stuckBytes;  // offsets whose cells do not keep writes
};

// One message of an I2C transfer as the bus saw it: the bytes written, or
// the bytes the device returned.
struct I2cMessageRecord {
    unsigned address = 0;
    unsigned flags = 0;
    std::vector<uint8_t> data;
};

struct I2cTransferRecord {
    unsigned bus = 0;
    std::vector<I2cMessageRecord> messages;
    int error = 0;  // errno the transfer failed with, 0 on success
};

// The I2C output devices as their registers set them up.
struct SimClockGeneratorView {
    bool output2Enabled = false;           // bit 2 of register 230 clear
    std::array<uint8_t, 10> multiSynth2{};  // registers 75 to 84
};

enum class CompositeStandard { Unknown, Pal, Ntsc };

struct SimCompositeView {
    bool powered = false;  // GPIO 32; the encoder forgets its set-up without power
    CompositeStandard standard = CompositeStandard::Unknown;  // from register 0x28
    bool testPattern = false;                                 // bit 7 of register 0x3A
};

// One output of the audio codec: muted unless bits 0 and 3 of its level
// register are set; attenuation 127 is silent.
struct SimAudioCodecOutput {
    bool muted = true;
    unsigned attenuation = 0;  // volume register bits 0-6
    unsigned gain = 0;         // level register bits 4-7
};

struct SimAudioCodecView {
    SimAudioCodecOutput balanced[2];    // levels 86, 93; volumes 82, 92
    SimAudioCodecOutput unbalanced[2];  // levels 51, 65; volumes 47, 64
};

class SimBoard
{
public:
    explicit SimBoard(SimBoardConfig config = {});
    ~SimBoard();  // uninstalls

    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Puts the board into the system-call port above any board installed
    // before; uninstall() gives the port back to that one (or to the table
    // that was there before the first board). False when already installed.
    bool install();
    void uninstall();
    bool installed() const;

    // Routes opens of `path` (exact) or, for a path ending in '/', of every
    // path below it, to `device`; the longest match wins.
    void addDevice(const std::string& path, std::shared_ptr<SimDevice> device);

    // GPIOs: the level of an exported GPIO, none when it is not exported.
    std::optional<int> gpio(unsigned number) const;
    std::string gpioDirection(unsigned number) const;
    // Drives an input's level (exporting it as an input when needed).
    void setGpioInput(unsigned number, int level);

    LedStatus led(const std::string& name) const;

    // Thermal zone 0: the temperature in millidegrees, or the raw text of the
    // file (to feed malformed content).
    void setSocTemperature(int millidegrees);
    void setThermalText(std::string text);

    // EEPROM content, bypassing the faults.
    std::vector<uint8_t> eeprom() const;
    void writeEeprom(unsigned offset, const std::vector<uint8_t>& bytes);
    void eraseEeprom();
    void corruptEeprom(unsigned offset);  // inverts every bit of one byte
    void setEepromFaults(EepromFaults faults);

    // I2C devices' registers (none for an unknown device) and faults.
    std::optional<uint8_t> i2cRegister(I2cAddress device, unsigned reg) const;
    void setI2cRegister(I2cAddress device, unsigned reg, uint8_t value);
    void setI2cNack(I2cAddress device, bool nack);
    // Whether the adapter of a bus supports I2C_M_NOSTART (default: no).
    void setI2cNoStart(unsigned bus, bool supported);
    SimClockGeneratorView clockGenerator() const;
    SimCompositeView composite() const;
    SimAudioCodecView audioCodec() const;
    // The last transfers of both buses, oldest first (at most 4,096 kept).
    std::vector<I2cTransferRecord> i2cTransfers() const;
    void clearI2cTransfers();

    // Interrupt lines: the driver's 20-byte message (netlink header and the
    // line in host order) to every socket of the bus that joined group
    // (line mod 32). Returns the number of sockets reached.
    int raiseInterrupt(unsigned line);
    // Any datagram to the sockets that joined one of `groups`.
    int sendNetlinkMulticast(uint32_t groups, const std::vector<uint8_t>& datagram);
    int netlinkProtocol() const;

    // The FPGA and its driver, "/dev/yarolumo_dec-<board index>".
    SimFpga& fpga();

private:
    std::shared_ptr<BoardCore> m_core;
    std::string m_rootBefore;  // the port's root prefix before install()
};

}  // namespace simboard
