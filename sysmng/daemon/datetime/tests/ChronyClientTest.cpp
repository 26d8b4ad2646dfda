/*
 * Drives chrony_get_state against a ScriptedChronyd bound at the daemon's socket path inside a
 * ScopedRoot, and checks both the state it returns and the bytes of the request it sends. Each
 * test builds its replies with reply() and ReplyFields, changing fields away from the defaults,
 * which the client reads as synchronised. The peer has to be ready before chrony_get_state is
 * called, or the client finds no daemon and reports no answer.
 */
#include "ScriptedChronyd.h"
#include "SysMngNtp.h"

#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using chronytest::ReceivedRequest;
using chronytest::ReplyFields;
using chronytest::ScriptedChronyd;
using chronytest::reply;

class ChronyClientTest : public ::testing::Test {
protected:
    // Path of the daemon's command socket resolved under the temporary root, so the client and the
    // peer meet at the same file.
    std::string daemonSocket() const { return m_root.path(kChronydSocketPath); }

    // Directories created under the temporary root for the sockets of the daemon and the client.
    ScopedRoot m_root{{"tmp", "var/run/chrony"}};
};

TEST_F(ChronyClientTest, TrackingReplyGivesTheStateByLeapAndStatus)
{
    // Among the statuses tried, 0, 8 and 9 let the leap decide, while 1 and 7 give no answer, as
    // does reply type 6. Leap 0 is synchronised, 1 to 3 not synchronised, and 4 no answer.
    struct Case {
        uint16_t status, replyType, leap;
        int expected;
    } const cases[] = {
        {0, 5, 0, CHRONY_SYNCHRONISED},     {0, 5, 1, CHRONY_NOT_SYNCHRONISED},
        {0, 5, 2, CHRONY_NOT_SYNCHRONISED}, {0, 5, 3, CHRONY_NOT_SYNCHRONISED},
        {0, 5, 4, CHRONY_NO_ANSWER},        {8, 5, 0, CHRONY_SYNCHRONISED},
        {9, 5, 3, CHRONY_NOT_SYNCHRONISED}, {1, 5, 0, CHRONY_NO_ANSWER},
        {7, 5, 0, CHRONY_NO_ANSWER},        {0, 6, 0, CHRONY_NO_ANSWER},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "status " << c.status << " reply " << c.replyType
                                          << " leap " << c.leap);
        ReplyFields fields;
        fields.status = c.status;
        fields.replyType = c.replyType;
        fields.leap = c.leap;
        // A fresh peer for each case answers the single request with one reply carrying the case's
        // fields.
        ScriptedChronyd peer(daemonSocket(), [&](ReceivedRequest const& r, int) {
            return std::vector<std::string>{reply(r, fields)};
        });
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(chrony_get_state(), c.expected);

        std::vector<ReceivedRequest> const requests = peer.requests();
        ASSERT_EQ(requests.size(), 1u);
        ReceivedRequest const& request = requests[0];
        // The request is 104 bytes: version 6, type 1, a zero word at 2, command 33, attempt 0,
        // the sequence in bytes 8 to 11, and 92 zero bytes of padding from 12.
        ASSERT_EQ(request.bytes.size(), 104u);
        EXPECT_EQ(request.version(), 6);
        EXPECT_EQ(request.bytes[1], 1);  // a request
        EXPECT_EQ(request.be16(2), 0);
        EXPECT_EQ(request.command(), 33);
        EXPECT_EQ(request.attempt(), 0);
        EXPECT_EQ(request.bytes.substr(12), std::string(92, '\0'));
    }
}

// Datagrams that are not the answer to this request are passed over without
// a resend; each would change the result if it were taken.
TEST_F(ChronyClientTest, RepliesThatAreNotTheAnswerAreIgnored)
{
    using Change = void (*)(ReplyFields&);
    // Each change spoils one field the client checks: the sequence, a length of 27 or 103 instead
    // of 104, the reserved byte, the packet type, the command, or a version other than 6. The last
    // one is shaped like the older daemon's refusal but names another sequence.
    Change const changes[] = {
        [](ReplyFields& f) { f.otherSequence = true; },
        [](ReplyFields& f) { f.length = 27; },
        [](ReplyFields& f) { f.length = 103; },
        [](ReplyFields& f) { f.reserved = 1; },
        [](ReplyFields& f) { f.packetType = 1; },
        [](ReplyFields& f) { f.command = 34; },
        [](ReplyFields& f) { f.version = 4; },
        [](ReplyFields& f) { f.version = 5; },
        [](ReplyFields& f) { f.version = 7; },
        [](ReplyFields& f) {  // a fall-back that is not for this request
            f.version = 5;
            f.status = 18;
            f.otherSequence = true;
        },
    };
    std::vector<ReplyFields> ignored;
    for (Change change : changes) {
        ReplyFields f;
        // Leap 1 reads as not synchronised, so taking any of these instead of the final good reply
        // would change the expected result.
        f.leap = 1;
        change(f);
        ignored.push_back(f);
    }

    ScriptedChronyd peer(daemonSocket(), [&](ReceivedRequest const& r, int) {
        std::vector<std::string> replies;
        for (ReplyFields const& bad : ignored)
            replies.push_back(reply(r, bad));
        // The good reply comes last in the same burst; the single recorded request shows the
        // client kept reading rather than asking again.
        replies.push_back(reply(r, ReplyFields{}));
        return replies;
    });
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(chrony_get_state(), CHRONY_SYNCHRONISED);
    EXPECT_EQ(peer.requests().size(), 1u);
}

// A daemon of the older protocol refuses version 6 with "bad packet
// version"; the request goes again at version 5, unpadded, as the same
// attempt, and that daemon's answer in its own version counts.
TEST_F(ChronyClientTest, OlderDaemonIsAskedAgainAtVersionFive)
{
    // Index 0 is the first request and gets the refusal: 28 bytes with status 18 and reply type 1.
    // The retry at index 1 gets a version-5 answer with leap 3.
    ScriptedChronyd peer(daemonSocket(), [](ReceivedRequest const& r, int index) {
        ReplyFields f;
        f.version = 5;
        if (index == 0) {
            f.status = 18;
            f.replyType = 1;
            f.length = 28;
        } else {
            f.leap = 3;
        }
        return std::vector<std::string>{reply(r, f)};
    });
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(chrony_get_state(), CHRONY_NOT_SYNCHRONISED);

    std::vector<ReceivedRequest> const requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].version(), 6);
    EXPECT_EQ(requests[1].version(), 5);
    // The version-5 request is 20 bytes, without the padding of the version-6 one.
    EXPECT_EQ(requests[1].bytes.size(), 20u);
    EXPECT_EQ(requests[1].command(), 33);
    EXPECT_EQ(requests[1].attempt(), 0);
    // The retry takes a new sequence number while its attempt field stays 0.
    EXPECT_NE(requests[0].sequence(), requests[1].sequence());
}

TEST_F(ChronyClientTest, WithoutTheDaemonsSocketThereIsNoAnswer)
{
    // No peer is bound, so the client gets no reply and leaves no socket of its own behind.
    EXPECT_EQ(chrony_get_state(), CHRONY_NO_ANSWER);
    EXPECT_FALSE(std::filesystem::exists(m_root.path(kChronyClientSocketPath)));
}

TEST_F(ChronyClientTest, ClientSocketIsOpenToChronydAndRemovedAfterwards)
{
    std::filesystem::perms seen{};
    {
        ScriptedChronyd peer(daemonSocket(), [&](ReceivedRequest const& r, int) {
            // Read inside the script, while the client is still waiting for its reply and its
            // socket exists.
            seen = std::filesystem::status(m_root.path(kChronyClientSocketPath)).permissions();
            return std::vector<std::string>{reply(r, ReplyFields{})};
        });
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(chrony_get_state(), CHRONY_SYNCHRONISED);
    }
    // Masking with perms::all compares only the permission bits: read and write for everyone.
    EXPECT_EQ(seen & std::filesystem::perms::all, std::filesystem::perms(0666));
    EXPECT_FALSE(std::filesystem::exists(m_root.path(kChronyClientSocketPath)));
}

}  // namespace
