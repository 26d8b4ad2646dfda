#pragma once

#include <cstdint>

// Event identifiers raised through the engine's event hub.
enum : std::uint32_t {
    // Raised by components.
    BV_EVENT_END_OF_FILE = 0x10000,
    BV_EVENT_AUDIO_UNDERRUN = 0x100001,  // audio output buffer underrun
    BV_EVENT_INFO_CHANGED = 0x100002,    // with the component's name
    BV_EVENT_NOTIFICATION = 0x30002,     // with one of the codes below

    // Raised by the engine around assembly selection and build.
    BV_EVENT_ASSEMBLY_SELECTED = 0x8000, // also when already or not selectable
    BV_EVENT_INIT_BEGIN = 0x8001,
    BV_EVENT_INIT_END = 0x8002,
    BV_EVENT_BUILD_BEGIN = 0x9000,       // with the assembly's name
    BV_EVENT_BUILD_END = 0x9001,         // with the assembly's name

    // Branch states: raised when every registered member of the branch has
    // reported the state; partial when the first of two or more leaves it.
    BV_EVENT_BRANCH_STOPPED = 0x20000,
    BV_EVENT_BRANCH_RUNNING = 0x20001,
    BV_EVENT_BRANCH_PAUSED = 0x20002,
    BV_EVENT_BRANCH_RESUMED = 0x20003,
    BV_EVENT_BRANCH_PARTIAL = 0x21000,
};

// Codes carried by BV_EVENT_NOTIFICATION.
enum : std::uint32_t {
    BV_NOTIFY_FULL_RESTART = 11,
    BV_NOTIFY_DVBASI_SIGNAL = 20,
    BV_NOTIFY_GENLOCK = 21,
    BV_NOTIFY_OVERHEATING = 23,
};
