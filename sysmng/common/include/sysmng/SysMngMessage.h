#pragma once

// One whole message in one buffer: header with its checksum, then the
// payload, ready for a single send.

#include "sysmng/SysMngProtocol.h"

#include <cstdint>
#include <vector>

// False when the payload is missing for a non-zero length, the size would not
// fit the header's field, or no memory is left.
bool SysMngBuildMessage(uint32_t type, int32_t id, const void* payload, uint32_t length,
                        std::vector<uint8_t>& message);
