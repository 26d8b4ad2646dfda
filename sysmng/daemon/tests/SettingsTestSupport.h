#pragma once

// Records and raw settings files for the settings store tests.

#include "SysMngConfigFile.h"
#include "SysMngRecordChecks.h"
#include "SysMngSettingsStore.h"

#include <cstring>
#include <string>

inline stream_params_t validStream(const char* name, uint32_t port = 5000)
{
    stream_params_t r{};
    r.protocol = STREAM_PROTOCOL_UDP;
    r.channelInput = CHANNEL_INPUT_ETH0;
    sysmng_set_text(r.ipAddress, "239.1.1.1");
    r.port = port;
    sysmng_set_text(r.name, name);
    sysmng_set_text(r.forwardingTargetAddress, "0.0.0.0");
    r.forwardingUdpPacketSize = 1316;
    r.forwardingTtl = 1;
    r.id = -1;
    r.status = CHANNEL_STATUS_NOT_SELECTED;
    return r;
}

inline config_params_t configRequest(const char* name, uint8_t autostart = 0)
{
    config_params_t r{};
    r.id = -1;
    sysmng_set_text(r.name, name);
    sysmng_set_text(r.description, "saved");
    r.isAutoStart = autostart;
    return r;
}

// A fresh control block with its defaults, as at the service's start.
struct InitialisedControl : DaemonControl {
    InitialisedControl() { sysmng_params_init(*this); }
};

// Builds the bytes of a settings file by hand: magic, version, payload and
// the CRC over all of it.
class RawSettingsFile
{
public:
    explicit RawSettingsFile(uint32_t version, uint32_t magic = kSysMngConfigMagic)
    {
        add(magic);
        add(version);
    }
    template <typename T>
    RawSettingsFile& add(T const& value)
    {
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    std::string withCrc() const
    {
        uint32_t crc = kSysMngCrcStart;
        CRC32(&crc, m_bytes.data(), m_bytes.size());
        std::string bytes = m_bytes;
        bytes.append(reinterpret_cast<const char*>(&crc), sizeof crc);
        return bytes;
    }

private:
    std::string m_bytes;
};
