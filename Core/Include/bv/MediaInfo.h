#pragma once

#include <cstdint>

// Records of the media information the demultiplexer publishes and its
// readers copy out: one container, its programs, each program's streams.
// The layouts are exchanged as they are, so their sizes are fixed.

// The container as a whole (20 bytes).
struct __BV_MEDIAINFO_CONTAINER
{
    std::uint32_t formatId;         // FID_TS_*, or 0xFFFFFFFF for a container that is no TS
    std::uint32_t programCount;
    std::uint32_t containerType;    // as the demux library reports them
    std::uint32_t packetSize;
    std::uint32_t libraryProgramCount;
};

constexpr unsigned int BV_MEDIAINFO_NAME_SIZE = 256;

// One program (524 bytes); the names are zero-terminated.
struct __BV_MEDIAINFO_PROGRAM
{
    std::uint32_t programNumber;
    std::uint32_t pmtPid;
    std::uint32_t streamCount;
    char providerName[BV_MEDIAINFO_NAME_SIZE];
    char serviceName[BV_MEDIAINFO_NAME_SIZE];
};

// One elementary stream of a program (12 bytes).
struct __BV_MEDIAINFO_STREAM
{
    std::uint32_t formatId;         // FID_*, 0xFFFFFFFF for a stream without one
    std::uint32_t pid;
    char language[4];               // audio: ISO 639 code and audio type; else zero
};

static_assert(sizeof(__BV_MEDIAINFO_CONTAINER) == 20, "container record layout");
static_assert(sizeof(__BV_MEDIAINFO_PROGRAM) == 524, "program record layout");
static_assert(sizeof(__BV_MEDIAINFO_STREAM) == 12, "stream record layout");
