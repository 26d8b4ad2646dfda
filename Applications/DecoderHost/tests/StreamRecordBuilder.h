// Stream records as the management service sends them, for the tests of
// stream selection and channel control.
#pragma once

#include <cstdint>
#include <cstring>

#include "sysmng/SysMngStreamRecords.h"

namespace decoderhosttest {

// Zero-filled behind the text, as the service leaves a record's fields.
template <size_t N>
void Put(char (&field)[N], char const* text)
{
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

inline stream_params_t Stream(uint32_t protocol, char const* address, uint32_t port,
                              uint32_t id = 7)
{
    stream_params_t r{};
    r.id = id;
    r.protocol = protocol;
    Put(r.ipAddress, address);
    r.port = port;
    Put(r.name, "News");
    return r;
}

}  // namespace decoderhosttest
