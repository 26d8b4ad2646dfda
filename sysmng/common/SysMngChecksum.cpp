#include "sysmng/SysMngProtocol.h"

#include <cstring>

namespace {

// The 8-bit sum of the header's 13 bytes and the payload's size - 13 bytes;
// false for a header whose size is below 13 or a payload that is needed and
// missing.
bool messageSum(const SysMngHeader* header, const void* payload, uint8_t& sum)
{
    if (!header || header->size < SYSMNG_HEADER_SIZE)
        return false;
    uint32_t const payloadLength = header->size - SYSMNG_HEADER_SIZE;
    if (payloadLength > 0 && !payload)
        return false;
    unsigned char bytes[SYSMNG_HEADER_SIZE];
    std::memcpy(bytes, header, sizeof bytes);
    uint8_t total = 0;
    for (unsigned char b : bytes)
        total = static_cast<uint8_t>(total + b);
    auto const* data = static_cast<const unsigned char*>(payload);
    for (uint32_t i = 0; i < payloadLength; ++i)
        total = static_cast<uint8_t>(total + data[i]);
    sum = total;
    return true;
}

}  // namespace

static_assert(sizeof(SysMngHeader) == SYSMNG_HEADER_SIZE, "the header is 13 packed bytes");

extern "C" int SysMngChecksumGenerate(SysMngHeader* header, const void* payload)
{
    if (!header)
        return SYSMNG_ERROR;
    uint8_t const saved = header->checksum;
    header->checksum = 0;
    uint8_t sum = 0;
    if (!messageSum(header, payload, sum)) {
        header->checksum = saved;
        return SYSMNG_ERROR;
    }
    header->checksum = static_cast<uint8_t>(0x100 - sum);
    return SYSMNG_OK;
}

extern "C" int SysMngChecksumVerify(const SysMngHeader* header, const void* payload)
{
    uint8_t sum = 0;
    return messageSum(header, payload, sum) && sum == 0 ? SYSMNG_OK : SYSMNG_ERROR;
}
