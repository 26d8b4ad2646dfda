/*
 * Builds one wire message into the caller's vector: a header with type, total size and id,
 * completed by SysMngChecksumGenerate, followed by the payload bytes.
 */
#include "sysmng/SysMngMessage.h"

#include <cstring>
#include <new>

bool SysMngBuildMessage(uint32_t type, int32_t id, const void* payload, uint32_t length,
                        std::vector<uint8_t>& message)
{
    // Rejects a non-empty length with no payload, and any length whose total would wrap past
    // UINT32_MAX once the header size is added.
    if ((length > 0 && !payload) || length > UINT32_MAX - SYSMNG_HEADER_SIZE)
        return false;
    SysMngHeader header{type, SYSMNG_HEADER_SIZE + length, id, 0};
    if (SysMngChecksumGenerate(&header, payload) != SYSMNG_OK)
        return false;
    try {
        message.resize(header.size);
    } catch (std::bad_alloc const&) {
        return false;
    }
    std::memcpy(message.data(), &header, sizeof header);
    if (length > 0)
        std::memcpy(message.data() + sizeof header, payload, length);
    return true;
}
