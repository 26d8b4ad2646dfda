#include <gtest/gtest.h>

#include <string>

#include "LiveSessions.h"
#include "SetupDestination.h"
#include "TransportHeader.h"

namespace {

// status 0 means success; first and second are UDP ports, or channels when interleaved, and
// address and ttl stay empty or 0 where the result has none.
struct Case {
    char const* what;
    char const* transport;   // null: tunnelled connection
    char const* uris;        // one live session
    bool persistent;
    unsigned int track;
    int status;
    bool multicast;
    bool interleaved;
    char const* address;
    unsigned int first, second, ttl;
};

// Session groups give track 1 ports 5002-5003 and track 3 ports 5006-5007 on base 5000. A group
// without a base port and no client port gives 400. A single client port or channel n gives n and
// n + 1, and a tunnel with no Transport uses channels 2 * track and 2 * track + 1.
Case const kCases[] = {
    {"unicast to the client", "RTP/AVP;unicast;client_port=6000-6001", "cam=1,2", true, 1, 0,
     false, false, "10.0.0.5", 6000, 6001, 0},
    {"unicast, one client port", "RTP/AVP;unicast;client_port=6000", "cam=1,2", true, 0, 0, false,
     false, "10.0.0.5", 6000, 6001, 0},
    {"unicast naming the client", "RTP/AVP;unicast;destination=10.0.0.5;client_port=6000-6001",
     "cam=1", true, 0, 0, false, false, "10.0.0.5", 6000, 6001, 0},
    {"unicast to a third party", "RTP/AVP;unicast;destination=192.0.2.1;client_port=6000-6001",
     "cam=1", true, 0, 403, false, false, "", 0, 0, 0},
    {"TS/UDP to a third party", "TS/UDP;unicast;destination=192.0.2.1;client_port=6000",
     "cam=1", true, 0, 403, false, false, "", 0, 0, 0},
    {"persistent group wins over the client's", "RTP/AVP;multicast;destination=239.9.9.9;port=7000-7001;ttl=200",
     "cam=1,2:239.1.1.1:5000:16", true, 1, 0, true, false, "239.1.1.1", 5002, 5003, 16},
    {"persistent group for a unicast ask", "RTP/AVP;unicast;client_port=6000-6001",
     "cam=1,2:239.1.1.1:5000:16", true, 3, 0, true, false, "239.1.1.1", 5006, 5007, 16},
    {"persistent group through a tunnel", nullptr, "cam=1:239.1.1.1:5000:16", true, 0, 0, true,
     false, "239.1.1.1", 5000, 5001, 16},
    {"client ports on the session group", "RTP/AVP;multicast;destination=239.1.1.1;port=7000-7001;ttl=4",
     "cam=1:239.1.1.1:5000:16", false, 0, 0, true, false, "239.1.1.1", 7000, 7001, 4},
    {"client TTL capped", "RTP/AVP;multicast;ttl=100", "cam=1:239.1.1.1:5000:16", false, 2, 0,
     true, false, "239.1.1.1", 5004, 5005, 16},
    {"another group refused", "RTP/AVP;multicast;destination=239.1.1.2;port=7000-7001",
     "cam=1:239.1.1.1:5000:16", false, 0, 403, true, false, "", 0, 0, 0},
    {"multicast on a session without group", "RTP/AVP;multicast;port=7000-7001", "cam=1", true, 0,
     403, true, false, "", 0, 0, 0},
    {"multicast without any port", "RTP/AVP;multicast", "cam=1:239.1.1.1", false, 0, 400, true,
     false, "", 0, 0, 0},
    {"interleaved channels", "RTP/AVP/TCP;unicast;interleaved=4-5", "cam=1", true, 2, 0, false,
     true, "", 4, 5, 0},
    {"interleaved, one channel", "RTP/AVP/TCP;unicast;interleaved=6", "cam=1", true, 3, 0, false,
     true, "", 6, 7, 0},
    {"tunnel channels by track", nullptr, "cam=1,2", true, 3, 0, false, true, "", 6, 7, 0},
};

TEST(SetupDestinationResolveTest, EachRequestGoesOnlyWhereItMay)
{
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.what);
        auto const sessions = parse_live_uris(c.uris, nullptr);
        ASSERT_EQ(sessions.size(), 1u);
        transport_spec transportFields;
        if (c.transport) {
            // Each Transport string must parse as exactly one spec.
            ASSERT_EQ(parse_transport(transportFields, c.transport), 1);
        }
        setup_request request;
        // A null transport stands for a tunnelled connection.
        request.transport = c.transport ? &transportFields : nullptr;
        request.session = &sessions[0];
        request.track = c.track;
        request.persistent_multicast = c.persistent;
        request.peer_address = "10.0.0.5";
        setup_destination const d = resolve_setup_destination(request);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.multicast, c.multicast);
        // A refused request is checked only for status and multicast.
        if (c.status != 0)
            continue;
        EXPECT_EQ(d.interleaved, c.interleaved);
        EXPECT_EQ(d.address, c.address);
        EXPECT_EQ(d.first, c.first);
        EXPECT_EQ(d.second, c.second);
        EXPECT_EQ(d.ttl, c.ttl);
    }
}

}  // namespace
