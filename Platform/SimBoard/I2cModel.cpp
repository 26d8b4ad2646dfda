/*
 * Exposes each simulated bus as an i2c-dev file whose ioctl, read and write calls reach the model
 * under the board mutex. Each combined transfer is validated as a whole first, then run message by
 * message against the targets registered at each address. Each transfer, including a failed one,
 * is recorded in a bounded log. The constructor places the devices on the buses. It ties the
 * composite encoder's presence and register contents to a GPIO power line and marks the EEPROM
 * page addresses as driver-bound.
 */
#include "I2cModel.h"

#include "BoardCore.h"
#include "EepromModel.h"
#include "GpioModel.h"

#include <linux/i2c-dev.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace simboard {

namespace {

constexpr size_t kLogLimit = 4096;
constexpr unsigned kMaxMessageLength = 8192;  // as i2c-dev allows

// One open descriptor of an i2c-dev node.
class I2cFile : public SimFile
{
public:
    // The owner pointer comes from the board's keepAlive and is held for the whole life of the
    // file.
    I2cFile(std::shared_ptr<void> owner, std::mutex& mutex, I2cModel& model, unsigned bus)
        : m_owner(std::move(owner)), m_mutex(mutex), m_model(model), m_bus(bus)
    {
    }

    int ioctl(unsigned long request, void* argument) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (request) {
        case I2C_FUNCS:
            *static_cast<unsigned long*>(argument) = m_model.functionality(m_bus);
            return 0;
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE:
            // For I2C_SLAVE the address is the argument value itself, not a pointer to it.
            return setSlave(request, reinterpret_cast<uintptr_t>(argument));
        case I2C_RDWR: {
            auto* data = static_cast<i2c_rdwr_ioctl_data*>(argument);
            if (!data)
                return -EFAULT;
            return m_model.transfer(m_bus, data->msgs, data->nmsgs);
        }
        case I2C_TENBIT:
            // Only a zero argument (seven-bit addressing) is accepted.
            return argument ? -EOPNOTSUPP : 0;
        case I2C_RETRIES:
        // These tuning requests are accepted and have no effect on the simulation.
        case I2C_TIMEOUT:
        case I2C_PEC:
            return 0;
        default:
            return -ENOTTY;
        }
    }

    // Plain reads and writes go to the address set with I2C_SLAVE.
    ssize_t read(void* buffer, size_t count) override
    {
        return plainTransfer(I2C_M_RD, buffer, count);
    }
    ssize_t write(const void* buffer, size_t count) override
    {
        // The kernel only reads a write message's buffer.
        return plainTransfer(0, const_cast<void*>(buffer), count);
    }

private:
    int setSlave(unsigned long request, uintptr_t address)
    {
        if (address > 0x7F)
            return -EINVAL;
        // Only plain I2C_SLAVE is refused on a driver-bound address. I2C_SLAVE_FORCE takes it
        // anyway.
        if (request == I2C_SLAVE && m_model.claimedByDriver(m_bus, unsigned(address)))
            return -EBUSY;
        m_slave = unsigned(address);
        return 0;
    }

    ssize_t plainTransfer(uint16_t flags, void* buffer, size_t count)
    {
        // Longer requests are clipped, so a read or write moves at most 8192 bytes and reports the
        // clipped count. The cast to uint16_t therefore cannot overflow.
        if (count > kMaxMessageLength)
            count = kMaxMessageLength;
        i2c_msg message{};
        // The slave address is atomic because it is loaded here before the lock is taken, while
        // setSlave stores it under the lock.
        message.addr = static_cast<uint16_t>(m_slave.load());
        message.flags = flags;
        message.len = static_cast<uint16_t>(count);
        message.buf = static_cast<uint8_t*>(buffer);
        std::lock_guard<std::mutex> lock(m_mutex);
        const int result = m_model.transfer(m_bus, &message, 1);
        return result < 0 ? result : ssize_t(count);
    }

    std::shared_ptr<void> m_owner;
    std::mutex& m_mutex;
    I2cModel& m_model;
    unsigned m_bus;
    std::atomic<unsigned> m_slave{0};
};

}  // namespace

I2cModel::I2cModel(BoardCore& core, EepromModel& eeprom, GpioModel& gpio) : m_core(core)
{
    // Registers 0 and 1: board and remote temperature (degrees); 0x4C and
    // 0x4D: fan tachometer count and period.
    m_buses[kTemperatureSensor.bus].targets[kTemperatureSensor.address] =
        std::make_shared<RegisterFileTarget>(
            std::initializer_list<RegisterFileTarget::Register>{
                {0x00, 38}, {0x01, 52}, {0x4C, 0x40}, {0x4D, 0x40}},
            std::initializer_list<uint8_t>{0x00, 0x01, 0x4C, 0x4D});
    // Register 0: device revision.
    m_buses[kClockGenerator.bus].targets[kClockGenerator.address] =
        std::make_shared<RegisterFileTarget>(
            std::initializer_list<RegisterFileTarget::Register>{{0x00, 0x01}},
            std::initializer_list<uint8_t>{0x00});
    // Has no defaults or read-only registers. It answers only while the power GPIO reads nonzero,
    // and a GPIO with no known level counts as unpowered.
    m_encoder = std::make_shared<RegisterFileTarget>(
        std::initializer_list<RegisterFileTarget::Register>{}, std::initializer_list<uint8_t>{},
        [&gpio] { return gpio.level(kGpioCompositePower).value_or(0) != 0; });
    m_buses[kCompositeEncoder.bus].targets[kCompositeEncoder.address] = m_encoder;
    // Power lost, settings lost.
    gpio.addListener([encoder = m_encoder.get()](unsigned number, int level) {
        if (number == kGpioCompositePower && level == 0)
            encoder->reset();
    });
    // All 256 registers of the audio codec start at zero and are writable.
    m_buses[kAudioCodec.bus].targets[kAudioCodec.address] = std::make_shared<RegisterFileTarget>(
        std::initializer_list<RegisterFileTarget::Register>{}, std::initializer_list<uint8_t>{});
    // Each 256-byte EEPROM page answers on its own consecutive address, and every one of them is
    // driver-bound.
    for (unsigned page = 0; page < EepromModel::kSize / 256; ++page) {
        Bus& bus = m_buses[kEepromChip.bus];
        bus.targets[kEepromChip.address + page] = std::make_shared<EepromPageTarget>(eeprom, page);
        bus.driverBound.insert(kEepromChip.address + page);
    }
}

std::shared_ptr<SimFile> I2cModel::open(const std::string& path, int /*flags*/, int& error)
{
    for (unsigned bus = 0; bus < kBusCount; ++bus) {
        // The path must match exactly; the open flags are ignored.
        if (path == "/dev/i2c-" + std::to_string(bus))
            return std::make_shared<I2cFile>(m_core.keepAlive(), m_core.mutex(), *this, bus);
    }
    // Any other path fails with ENOENT and no file.
    error = ENOENT;
    return nullptr;
}

unsigned long I2cModel::functionality(unsigned bus) const
{
    unsigned long functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    // No-start support is advertised only after setNoStart enables it for the bus.
    if (m_buses[bus].noStart)
        functions |= I2C_FUNC_NOSTART;
    return functions;
}

bool I2cModel::claimedByDriver(unsigned bus, unsigned address) const
{
    return m_buses[bus].driverBound.count(address) != 0;
}

int I2cModel::validate(const Bus& bus, const i2c_msg* messages, unsigned count)
{
    // Every message is checked before any runs, so a malformed message anywhere fails the whole
    // transfer with no device touched.
    if (count > I2C_RDWR_IOCTL_MAX_MSGS)
        return -EINVAL;
    if (!messages)
        return -EFAULT;
    for (unsigned i = 0; i < count; ++i) {
        const i2c_msg& m = messages[i];
        if (m.len > kMaxMessageLength || m.addr > 0x7F || (m.flags & I2C_M_TEN))
            return -EINVAL;
        // A zero-length message may carry a null buffer.
        if (m.len > 0 && !m.buf)
            return -EFAULT;
        if ((m.flags & I2C_M_NOSTART) && !bus.noStart)
            return -EOPNOTSUPP;
    }
    return 0;
}

I2cTarget* I2cModel::answering(Bus& bus, unsigned address)
{
    auto target = bus.targets.find(address);
    // Returns null for an empty address, an address set to NACK by setNack, or a target whose
    // answers() is false, such as the unpowered encoder.
    if (target == bus.targets.end() || bus.nacking.count(address) || !target->second->answers())
        return nullptr;
    return target->second.get();
}

int I2cModel::run(Bus& bus, i2c_msg* messages, unsigned count, I2cTransferRecord& record)
{
    I2cTarget* previous = nullptr;
    for (unsigned i = 0; i < count; ++i) {
        i2c_msg& m = messages[i];
        const bool read = m.flags & I2C_M_RD;
        // Without a start the bytes go on to the device already addressed.
        const bool continued = (m.flags & I2C_M_NOSTART) && previous;
        I2cTarget* target = continued ? previous : answering(bus, m.addr);
        if (!target)
            return -ENXIO;
        if (!continued)
            target->start(read);
        for (unsigned k = 0; k < m.len; ++k) {
            if (read)
                m.buf[k] = target->readByte();
            else
                target->writeByte(m.buf[k]);
        }
        // The buffer is copied after the bytes move, so read messages are logged with the data the
        // device returned.
        record.messages.push_back({m.addr, m.flags, std::vector<uint8_t>(m.buf, m.buf + m.len)});
        previous = target;
    }
    return int(count);
}

int I2cModel::transfer(unsigned busNumber, i2c_msg* messages, unsigned count)
{
    Bus& bus = m_buses[busNumber];
    I2cTransferRecord record;
    record.bus = busNumber;
    int result = validate(bus, messages, count);
    if (result == 0)
        result = run(bus, messages, count, record);
    // The log stores the errno as a positive number, and 0 on success.
    record.error = result < 0 ? -result : 0;
    keep(std::move(record));
    return result;
}

void I2cModel::keep(I2cTransferRecord record)
{
    // Once 4096 records are held, the oldest one is dropped for each new one.
    if (m_log.size() == kLogLimit)
        m_log.pop_front();
    m_log.push_back(std::move(record));
}

// peek and poke reach a target directly, bypassing NACK settings and answers(). An unknown bus or
// address gives nullopt, or is ignored.
std::optional<uint8_t> I2cModel::peek(I2cAddress device, unsigned reg) const
{
    if (device.bus >= kBusCount)
        return std::nullopt;
    const auto& targets = m_buses[device.bus].targets;
    auto target = targets.find(device.address);
    if (target == targets.end())
        return std::nullopt;
    return target->second->peek(reg);
}

void I2cModel::poke(I2cAddress device, unsigned reg, uint8_t value)
{
    if (device.bus >= kBusCount)
        return;
    auto& targets = m_buses[device.bus].targets;
    auto target = targets.find(device.address);
    if (target != targets.end())
        target->second->poke(reg, value);
}

void I2cModel::setNack(I2cAddress device, bool nack)
{
    if (device.bus >= kBusCount)
        return;
    auto& nacking = m_buses[device.bus].nacking;
    if (nack)
        nacking.insert(device.address);
    else
        nacking.erase(device.address);
}

void I2cModel::setNoStart(unsigned bus, bool supported)
{
    if (bus < kBusCount)
        m_buses[bus].noStart = supported;
}

std::vector<I2cTransferRecord> I2cModel::log() const
{
    // Returns a copy, so the caller's vector does not follow later transfers.
    return std::vector<I2cTransferRecord>(m_log.begin(), m_log.end());
}

}  // namespace simboard
