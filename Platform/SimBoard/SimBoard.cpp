/*
 * Gives tests a handle on one shared board core. The constructor seeds FPGA memory of stream kind
 * 0 with the feeder's pattern. `install` hooks the core into the system-port layer and may switch
 * its root for the board's lifetime. Most accessors take the core's mutex and forward to one model
 * (GPIO, LEDs, thermal, EEPROM, I2C), so they can be called from any thread. The netlink calls go
 * straight to the bus without the board lock. The audio, clock and composite views decode I2C
 * register shadows, and a register never written reads as 0.
 */
#include "simboard/SimBoard.h"

#include "BoardCore.h"
#include "GpioModel.h"
#include "I2cModel.h"
#include "SimPort.h"

#include "sysport/SysPort.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace simboard {
namespace {

// The FPGA's DMA feeder: what host transfers of stream kind 0 read is its
// test pattern, restarted with each transfer. 32-bit words from 0x80000000,
// each the previous shifted left by one, exclusive-or 0xFBAB01F1 when the
// previous word's top bit was set.
constexpr uint32_t kFeederKind = 0;
constexpr size_t kFeederBytes = 0x10000;  // one buffer of the kind

// For example, the first word 0x80000000 has its top bit set, so the second is 0 ^ 0xFBAB01F1 =
// 0xFBAB01F1. Words are copied in host byte order.
std::vector<uint8_t> feederPattern()
{
    std::vector<uint8_t> bytes(kFeederBytes);
    uint32_t word = 0x80000000u;
    for (size_t at = 0; at < bytes.size(); at += 4) {
        std::memcpy(&bytes[at], &word, 4);
        word = (word << 1) ^ ((word & 0x80000000u) ? 0xFBAB01F1u : 0u);
    }
    return bytes;
}

}  // namespace

SimBoard::SimBoard(SimBoardConfig config) : m_core(std::make_shared<BoardCore>(std::move(config)))
{
    m_core->fpga().setFpgaMemory(kFeederKind, feederPattern());
}

SimBoard::~SimBoard() { uninstall(); }

bool SimBoard::install()
{
    // The root is taken before installing but saved only when the config names one, so `uninstall`
    // restores exactly what it replaced.
    const std::string rootBefore = sp_root();
    // If install fails, the root is left unchanged.
    if (!simport::install(m_core))
        return false;
    if (!m_core->config().root.empty()) {
        m_rootBefore = rootBefore;
        sp_set_root(m_core->config().root.c_str());
    }
    return true;
}

void SimBoard::uninstall()
{
    // Returning early lets the destructor run safely after an explicit `uninstall`, or after a
    // failed `install`.
    if (!simport::installed(m_core.get()))
        return;
    simport::uninstall(m_core.get());
    if (!m_core->config().root.empty())
        sp_set_root(m_rootBefore.c_str());
}

bool SimBoard::installed() const { return simport::installed(m_core.get()); }

void SimBoard::addDevice(const std::string& path, std::shared_ptr<SimDevice> device)
{
    m_core->addDevice(path, std::move(device));
}

std::optional<int> SimBoard::gpio(unsigned number) const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    return m_core->gpio().level(number);
}

std::string SimBoard::gpioDirection(unsigned number) const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    return m_core->gpio().direction(number);
}

void SimBoard::setGpioInput(unsigned number, int level)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->gpio().driveInput(number, level);
}

LedStatus SimBoard::led(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    return m_core->leds().status(name);
}

void SimBoard::setSocTemperature(int millidegrees)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->thermal().setMillidegrees(millidegrees);
}

void SimBoard::setThermalText(std::string text)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->thermal().setText(std::move(text));
}

std::vector<uint8_t> SimBoard::eeprom() const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    return m_core->eeprom().contents();
}

void SimBoard::writeEeprom(unsigned offset, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->eeprom().store(offset, bytes.data(), bytes.size());
}

void SimBoard::eraseEeprom()
{
    // The erased image is built before the lock is taken, so the lock covers only the store.
    const std::vector<uint8_t> erased(EepromModel::kSize, 0xFF);
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->eeprom().store(0, erased.data(), erased.size());
}

void SimBoard::corruptEeprom(unsigned offset)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    // Reading and writing back under one lock keeps other board users from slipping in between.
    // For example, 0x5A becomes 0xA5.
    const uint8_t inverted = static_cast<uint8_t>(~m_core->eeprom().byteAt(offset));
    m_core->eeprom().store(offset, &inverted, 1);
}

void SimBoard::setEepromFaults(EepromFaults faults)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->eeprom().setFaults(std::move(faults));
}

std::optional<uint8_t> SimBoard::i2cRegister(I2cAddress device, unsigned reg) const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    return m_core->i2c().peek(device, reg);
}

namespace {

SimAudioCodecOutput codecOutput(const I2cModel& i2c, unsigned levelRegister,
                                unsigned volumeRegister)
{
    // The output is muted unless bits 0 and 3 are both set. For example, 0x19 gives unmuted with
    // gain 1, while 0x18 or a register never written gives muted.
    const uint8_t level = i2c.peek(kAudioCodec, levelRegister).value_or(0);
    SimAudioCodecOutput output;
    output.muted = (level & 0x09) != 0x09;
    output.gain = level >> 4;
    output.attenuation = i2c.peek(kAudioCodec, volumeRegister).value_or(0) & 0x7F;
    return output;
}

}  // namespace

SimClockGeneratorView SimBoard::clockGenerator() const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    const I2cModel& i2c = m_core->i2c();
    SimClockGeneratorView view;
    // Output 2 counts as enabled while bit 2 of register 230 is clear, so it also counts as
    // enabled when the register was never written.
    view.output2Enabled = !(i2c.peek(kClockGenerator, 230).value_or(0) & 4);
    for (unsigned at = 0; at < view.multiSynth2.size(); ++at)
        view.multiSynth2[at] = i2c.peek(kClockGenerator, 75 + at).value_or(0);
    return view;
}

SimCompositeView SimBoard::composite() const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    const I2cModel& i2c = m_core->i2c();
    SimCompositeView view;
    view.powered = m_core->gpio().level(kGpioCompositePower).value_or(0) != 0;
    const uint8_t standard = i2c.peek(kCompositeEncoder, 0x28).value_or(0);
    // Any other value leaves the view's default standard.
    if (standard == 0x21)
        view.standard = CompositeStandard::Pal;
    else if (standard == 0x19)
        view.standard = CompositeStandard::Ntsc;
    view.testPattern = (i2c.peek(kCompositeEncoder, 0x3A).value_or(0) & 0x80) != 0;
    return view;
}

SimAudioCodecView SimBoard::audioCodec() const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    const I2cModel& i2c = m_core->i2c();
    SimAudioCodecView view;
    view.balanced[0] = codecOutput(i2c, 86, 82);
    view.balanced[1] = codecOutput(i2c, 93, 92);
    view.unbalanced[0] = codecOutput(i2c, 51, 47);
    view.unbalanced[1] = codecOutput(i2c, 65, 64);
    return view;
}

void SimBoard::setI2cRegister(I2cAddress device, unsigned reg, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->i2c().poke(device, reg, value);
}

void SimBoard::setI2cNack(I2cAddress device, bool nack)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->i2c().setNack(device, nack);
}

void SimBoard::setI2cNoStart(unsigned bus, bool supported)
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->i2c().setNoStart(bus, supported);
}

std::vector<I2cTransferRecord> SimBoard::i2cTransfers() const
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    return m_core->i2c().log();
}

void SimBoard::clearI2cTransfers()
{
    std::lock_guard<std::mutex> lock(m_core->mutex());
    m_core->i2c().clearLog();
}

// No board lock is taken here; the bus serialises itself. The result is the number of sockets
// reached.
int SimBoard::raiseInterrupt(unsigned line) { return m_core->netlink().raiseInterrupt(line); }

int SimBoard::sendNetlinkMulticast(uint32_t groups, const std::vector<uint8_t>& datagram)
{
    return m_core->netlink().multicast(groups, datagram);
}

int SimBoard::netlinkProtocol() const { return m_core->netlink().protocol(); }

SimFpga& SimBoard::fpga() { return m_core->fpga(); }

}  // namespace simboard
