#pragma once

// What the service's end-to-end tests share: a test body run with sysmngd
// and the decoder application's stand-in, and a stream record that passes
// the checks.

#include "bvtest/ApplianceService.h"
#include "bvtest/SysMngTestClient.h"

#include "sysmng/SysMngStreamRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace servicetest {

using bvtest::ApplianceNamespace;
using bvtest::ApplianceService;
using bvtest::Client;
using bvtest::Reply;
using bvtest::hexOf;
using bvtest::isErrorReply;
using bvtest::isFail;
using bvtest::loggedTypes;
using bvtest::recordOf;
using bvtest::typeOf;

// Skips the calling test when the namespaces cannot be made; call it last.
inline void withService(std::vector<std::string> const& script,
                        std::function<void(ApplianceService&)> const& body)
{
    std::string const skipped =
        bvtest::runWithService(SYSMNGD_PROGRAM, DECODER_STAND_IN, script, body);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

inline stream_params_t udpStream(std::string const& name, const char* address = "239.1.1.1",
                                 uint32_t port = 5000)
{
    stream_params_t stream{};
    stream.protocol = STREAM_PROTOCOL_UDP;
    std::snprintf(stream.ipAddress, sizeof stream.ipAddress, "%s", address);
    stream.port = port;
    std::snprintf(stream.name, sizeof stream.name, "%s", name.c_str());
    std::strcpy(stream.forwardingTargetAddress, "0.0.0.0");
    stream.forwardingUdpPacketSize = 1316;
    stream.forwardingTtl = 1;
    return stream;
}

}  // namespace servicetest
