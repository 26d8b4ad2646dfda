#pragma once

// The service's control block: everything the main thread keeps between
// passes. The settings store lives in it; the parts of the service that
// come with the network, time and SAP code keep their state here too and
// count their changes in `changes`. All marks are 0 or 1.

#include "SysMngRecordStore.h"
#include "datetime/SysMngTimeState.h"
#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngDecoderRecords.h"
#include "sysmng/SysMngStreamRecords.h"
#include "sysmng/SysMngSystemRecords.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

class SysMngCommandRunner;

// A part of the service with its own resources that a factory reset stops
// and starts again around the removal of the settings (time, SAP client).
class SysMngRestartable
{
public:
    virtual ~SysMngRestartable() = default;
    virtual void close() = 0;
    virtual int init() = 0;  // 0 success
};

// What the decoder application is pushed, in push order.
enum SysMngPush {
    PUSH_VIDEO,
    PUSH_AUDIO,
    PUSH_DECODER,
    PUSH_ANCDATA,
    PUSH_TALKBACK,
    PUSH_STREAM,
    PUSH_COUNT
};

struct SysMngPushRecord {
    uint32_t pending = 0;
    int32_t identifier = -1;  // -1 the service itself, else a client slot
};

struct SysMngSaveMarks {
    uint32_t network = 0;
    uint32_t system = 0;
    uint32_t decoder = 0;
    uint32_t state = 0;
    uint32_t streams = 0;
    uint32_t configs = 0;
};

struct SysMngMarks {
    uint32_t addressChangePush = 0;
    uint32_t hostnamePush = 0;
    uint32_t fpgaInfoRequest = 0;
    uint32_t channelStart = 0;
    uint32_t channelStop = 0;
    uint32_t closeRequest = 0;
    uint32_t savePass = 0;
    uint32_t quit = 0;
    uint32_t fatalSignal = 0;
    uint32_t reboot = 0;
    uint32_t powerOff = 0;
    uint32_t factoryReset = 0;
    uint32_t decoderRestart = 0;
};

constexpr std::size_t kSysMngListCapacity = 16;
constexpr std::size_t kSysMngListGrowth = 4;
constexpr int32_t kSysMngLastIdLimit = 2000000000;

struct SysMngStreamList {
    std::vector<stream_params_t> entries;
    std::size_t capacity = kSysMngListCapacity;
    int32_t lastId = kSysMngFirstStreamId - 1;
    int32_t selectedId = -1;
};

struct SysMngConfigList {
    std::vector<stored_config_t> entries;
    std::size_t capacity = kSysMngListCapacity;
    int32_t activeId = -1;
    int32_t autostartId = -1;
    uint32_t channelShouldRun = 0;
    int32_t lastId = kSysMngFirstConfigId - 1;
};

// The security settings as last read or stored: the name the uploaded
// certificate had (empty for the default one) and the consent banner.
struct SysMngSecurityState {
    char certificateName[255] = {};
    uint32_t bannerEnabled = 0;
    char bannerText[8193] = {};
};

struct SysMngNetworkHandle;

// The network part: the library's handle, the kernel indexes of eth0 and
// eth1 (-1 unknown), the change counter last seen and the two records last
// reported to the decoder application.
struct SysMngNetworkState {
    SysMngNetworkHandle* handle = nullptr;
    int index[2] = {-1, -1};
    uint32_t counter = 0;
    network_params_t lastReported[2]{};
};

struct DaemonControl : SysMngRecordStore {
    pid_t pid = 0;
    int32_t bootMode = 0;  // 0 NAND A, 1 NAND B, 2 Factory, 3 Network

    system_settings_t systemSettings{};
    decoder_block_t decoder{};
    // What the decoder application plays: a copy of the selected entry, or
    // id -1 and status "not selected" when none.
    stream_params_t currentStream{};
    SysMngStreamList streams;
    SysMngConfigList configs;

    SysMngSaveMarks save;
    SysMngMarks marks;
    SysMngPushRecord push[PUSH_COUNT];
    uint32_t portsMask = 0;
    leds_params_t leds{};
    changes_params_t changes{};
    SysMngNetworkState network;
    SysMngSecurityState security;
    // 1 while the channel was started by a client or by activation.
    uint32_t channelRunning = 0;

    // The clock: NTP settings and state, the time zone.
    SysMngTimeState time;

    // Runs every program the service starts.
    SysMngCommandRunner* commands = nullptr;
    // Stopped and started again by a factory reset; null while absent.
    SysMngRestartable* timePart = nullptr;
    SysMngRestartable* sapPart = nullptr;
    // Writes the network files when their save mark is set.
    std::function<int()> saveNetworkFiles;

    std::size_t streamCount() const override { return streams.entries.size(); }
    int32_t lastStreamId() const override { return streams.lastId; }
    int streamPosition(int32_t id) const override;
    std::size_t configCount() const override { return configs.entries.size(); }
    int32_t lastConfigId() const override { return configs.lastId; }
    config_params_t const& configAt(std::size_t position) const override
    {
        return configs.entries[position].config;
    }
    decoder_block_t const& decoderBlock() const override { return decoder; }

    void markPush(SysMngPush which, int32_t identifier = -1)
    {
        push[which].pending = 1;
        push[which].identifier = identifier;
    }
};

// The one control block of the running service.
extern DaemonControl* pDaemonControl;
