// The listener's session list with the clock in the test's hand: repeats,
// ageing, the session cap and the per-client snapshots.

#include "SapSessionList.h"
#include "SapTestPackets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using saptest::announcement;
using saptest::sdp;

// Sends one datagram at the test's clock, on interface 3 unless a test passes another.
SapSessionList::Outcome feed(SapSessionList& list, std::vector<uint8_t> const& packet,
                             uint64_t nowMs, int interfaceIndex = 3)
{
    return list.receive(packet.data(), packet.size(), interfaceIndex, nowMs);
}

// The names of the sessions a snapshot lists, in order, with "(deleted)"
// behind the deleted ones.
std::vector<std::string> names(const sap_session_item_t* item)
{
    std::vector<std::string> out;
    for (; item; item = item->next)
        out.push_back(std::string(item->name) + (item->deleted ? " (deleted)" : ""));
    return out;
}

struct Snapshot {
    int result;
    std::vector<std::string> names;
    std::size_t size;
};

// Returns the result, the listed names when the result is not negative, and the size snapshot
// wrote back: the bytes used or, when refused, the bytes needed.
Snapshot take(SapSessionList& list, int client, int mode = 0, std::size_t size = 65536)
{
    std::vector<char> buffer(size + 1);
    const sap_session_item_t* items = nullptr;
    // The buffer starts one byte into the vector, so items must be padded to alignment from an
    // offset address. With size 0 the pointer lies past the single byte but is not null, which
    // snapshot accepts.
    int const result = list.snapshot(client, &items, buffer.data() + 1, &size, mode);
    return {result, result >= 0 ? names(items) : std::vector<std::string>{}, size};
}

using Names = std::vector<std::string>;

// Each case starts a fresh list with the first announcement at 0 ms and sends its second at 1000
// ms. A client registered afterwards is new, so its snapshot lists everything kept.
TEST(SapSessionList, RepeatsAreKeptOnceByHashOrByOrigin)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> second;
        uint32_t flags;
        SapSessionList::Outcome outcome;
    };
    auto const first = announcement(sdp("A", "alice", 7), 0x1111, 0x0A000001);
    // With SAP_KEEP_HASH_REPEATS the hash lookup is skipped, so the same packet is found by origin
    // instead. Another SAP origin misses by hash and then matches by SDP origin. The new version
    // stays listed as "A" because a repeat by origin does not replace the kept session. A
    // different user or session id makes a new session.
    Case const cases[] = {
        {"same packet", first, 0, SapSessionList::REPEAT_BY_HASH},
        {"same packet, hash repeats kept", first, SAP_KEEP_HASH_REPEATS,
         SapSessionList::REPEAT_BY_ORIGIN},
        {"other SAP origin", announcement(sdp("A", "alice", 7), 0x1111, 0x0A000002), 0,
         SapSessionList::REPEAT_BY_ORIGIN},
        {"new version under another hash",
         announcement(sdp("A2", "alice", 7), 0x2222, 0x0A000001), 0,
         SapSessionList::REPEAT_BY_ORIGIN},
        {"other user", announcement(sdp("B", "bob", 7), 0x3333), 0, SapSessionList::ADDED},
        {"other session id", announcement(sdp("B", "alice", 8), 0x3333), 0,
         SapSessionList::ADDED},
        {"unparsable", announcement("v=0\nx\n", 0x4444), 0, SapSessionList::DROPPED},
    };
    for (Case const& c : cases) {
        SapSessionList list;
        list.restart(100, c.flags);
        ASSERT_EQ(feed(list, first, 0), SapSessionList::ADDED) << c.what;
        EXPECT_EQ(feed(list, c.second, 1000), c.outcome) << c.what;
        int const client = list.registerClient();
        Snapshot const got = take(list, client);
        Names const expected =
            c.outcome == SapSessionList::ADDED ? Names{"A", "B"} : Names{"A"};
        EXPECT_EQ(got.names, expected) << c.what;
    }
}

// A zero hash skips the hash lookup, so the identical packet is only found through its SDP origin.
TEST(SapSessionList, AHashOfZeroIsNeverARepeatByHash)
{
    SapSessionList list;
    list.restart(100, 0);
    auto const packet = announcement(sdp("A"), 0);
    ASSERT_EQ(feed(list, packet, 0), SapSessionList::ADDED);
    EXPECT_EQ(feed(list, packet, 1000), SapSessionList::REPEAT_BY_ORIGIN);
}

// A is change 1 and B change 2, and the first snapshot moves the client to 2. At 120001 A has been
// silent for 120001 ms and its deletion becomes change 3, while B has been silent for only 20001
// ms. The snapshot showing A's deletion moves the client to 3, which lets the next age remove A.
TEST(SapSessionList, ASilentSessionIsReportedDeletedOnceThenRemoved)
{
    SapSessionList list;
    list.restart(100, 0);
    int const client = list.registerClient();
    ASSERT_EQ(feed(list, announcement(sdp("A", "a")), 0), SapSessionList::ADDED);
    ASSERT_EQ(feed(list, announcement(sdp("B", "b"), 0x2222), 100000), SapSessionList::ADDED);
    EXPECT_EQ(take(list, client).names, (Names{"A", "B"}));

    // 120000 ms of silence equals kSilenceLimitMs, and only silence beyond it deletes.
    list.age(120000);
    EXPECT_EQ(take(list, client).names, Names{}) << "120 s of silence is not yet too long";
    list.age(120001);
    EXPECT_EQ(list.size(), 2u) << "kept until the client has been shown the deletion";
    EXPECT_EQ(take(list, client).names, Names{"A (deleted)"});
    list.age(120002);
    EXPECT_EQ(list.size(), 1u);
    // With A removed, the full listing holds B alone.
    EXPECT_EQ(take(list, client, SAP_SNAPSHOT_ALL).names, Names{"B"});
    // No kept session matches by origin any more, so the same SDP is added afresh as the next
    // change.
    EXPECT_EQ(feed(list, announcement(sdp("A", "a")), 120003), SapSessionList::ADDED)
        << "an announcement after the deletion is a new session";
}

// Both clients register on an empty list and start at change 0. A becomes change 1 and its
// deletion change 2. The late client keeps A in the list until its own snapshot reaches 2.
TEST(SapSessionList, ADeletedSessionWaitsForEveryClient)
{
    SapSessionList list;
    list.restart(100, 0);
    int const early = list.registerClient();
    int const late = list.registerClient();
    ASSERT_EQ(feed(list, announcement(sdp("A")), 0), SapSessionList::ADDED);
    list.age(120001);
    EXPECT_EQ(take(list, early).names, Names{"A (deleted)"});
    list.age(120002);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(take(list, late).names, Names{"A (deleted)"});
    list.age(120003);
    EXPECT_EQ(list.size(), 0u);

    // B is change 3. Once both clients are gone, nobody holds the deletion back, but marking at
    // 320001 and removal at 320002 still take two passes.
    ASSERT_EQ(feed(list, announcement(sdp("B"), 0x2222), 200000), SapSessionList::ADDED);
    ASSERT_EQ(list.unregisterClient(early), SAP_OK);
    ASSERT_EQ(list.unregisterClient(late), SAP_OK);
    list.age(320001);
    list.age(320002);
    EXPECT_EQ(list.size(), 0u) << "without clients nobody waits for the deletion";
}

TEST(SapSessionList, EightRegularRepeatsAgeASessionAfterEightIntervals)
{
    struct Case {
        const char* what;
        int repeats;
        uint64_t silence;
        bool deleted;
    };
    // Repeats every second by the same packet: the average interval nears
    // 1000 ms from below.
    Case const cases[] = {
        {"seven repeats, long silence", 7, 60000, false},
        {"eight repeats, shorter than eight intervals", 8, 7000, false},
        {"eight repeats, longer than eight intervals", 8, 8001, true},
        {"twenty repeats count as eight", 20, 8001, true},
    };
    // The average is halved from zero, so eight repeats a second apart leave 996 ms and a
    // threshold of 7968 ms. Twenty repeats leave 999 ms and a threshold of 7992 ms, which 8001
    // still exceeds. Seven repeats never reach kSapRepeatLimit, and 60000 ms is below
    // kSilenceLimitMs.
    for (Case const& c : cases) {
        SapSessionList list;
        list.restart(100, 0);
        auto const packet = announcement(sdp("A"));
        ASSERT_EQ(feed(list, packet, 0), SapSessionList::ADDED);
        uint64_t now = 0;
        for (int i = 0; i < c.repeats; ++i)
            EXPECT_EQ(feed(list, packet, now += 1000), SapSessionList::REPEAT_BY_HASH);
        // The client registers after the repeats and takes one snapshot, so its next one lists
        // only what age changed.
        int const client = list.registerClient();
        take(list, client);
        list.age(now + c.silence);
        Names const expected = c.deleted ? Names{"A (deleted)"} : Names{};
        EXPECT_EQ(take(list, client).names, expected) << c.what;
    }
}

TEST(SapSessionList, TheListHoldsAtMostTheGivenNumberOfSessionsDeletedOnesIncluded)
{
    SapSessionList list;
    list.restart(100, 0);
    int const client = list.registerClient();
    // Each session has its own user and session id and a distinct nonzero hash, so none counts as
    // a repeat.
    for (unsigned i = 0; i < 100; ++i)
        ASSERT_EQ(feed(list, announcement(sdp("S" + std::to_string(i), "u", i), uint16_t(i + 1)),
                       0),
                  SapSessionList::ADDED);
    auto const extra = announcement(sdp("extra", "v", 1), 0x7777);
    EXPECT_EQ(feed(list, extra, 1), SapSessionList::LIST_FULL);
    take(list, client);

    // All hundred sessions are marked deleted but stay in the list. The snapshot that follows
    // shows the deletions to the only client, which lets the next age remove them.
    list.age(120001);
    EXPECT_EQ(feed(list, extra, 120001), SapSessionList::LIST_FULL)
        << "deleted sessions still count until removed";
    take(list, client);
    list.age(120002);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(feed(list, extra, 120003), SapSessionList::ADDED);
}

TEST(SapSessionList, SnapshotsGiveEachClientWhatChangedSinceItsLastOne)
{
    SapSessionList list;
    list.restart(100, 0);
    // A is added before the client registers. The client is new, so its first snapshot lists A
    // regardless of its starting position.
    ASSERT_EQ(feed(list, announcement(sdp("A", "a")), 0), SapSessionList::ADDED);
    int const client = list.registerClient();
    EXPECT_EQ(take(list, client).names, Names{"A"}) << "a new client is given everything";
    EXPECT_EQ(take(list, client).names, Names{});
    ASSERT_EQ(feed(list, announcement(sdp("B", "b"), 0x2222), 10), SapSessionList::ADDED);
    EXPECT_EQ(take(list, client).names, Names{"B"});
    EXPECT_EQ(take(list, client, SAP_SNAPSHOT_ALL).names, (Names{"A", "B"}));

    // The restart empties the list and marks the client new. C becomes change 3, because the
    // counter is not reset.
    list.restart(100, 0);
    ASSERT_EQ(feed(list, announcement(sdp("C", "c")), 20), SapSessionList::ADDED);
    EXPECT_EQ(take(list, client).names, Names{"C"}) << "a restart makes every client new";
}

TEST(SapSessionList, SnapshotResultsFollowTheBufferSize)
{
    SapSessionList list;
    list.restart(100, 0);
    int const client = list.registerClient();
    for (const char* name : {"A", "B", "C"})
        ASSERT_EQ(feed(list, announcement(sdp(name, name), uint16_t(name[0])), 0),
                  SapSessionList::ADDED);
    // A, B and C are changes 1, 2 and 3. whole.size is the bytes all three take, and this full
    // snapshot moves the client to 3.
    Snapshot const whole = take(list, client, SAP_SNAPSHOT_ALL);
    ASSERT_EQ(whole.result, SAP_OK);

    struct Case {
        const char* what;
        std::size_t size;
        int result;
        Names names;
    };
    // One byte short of the whole leaves C out and copies two sessions, so the result is
    // SAP_INCOMPLETE and the client's position drops to 2. Half the size holds at most one
    // session, which is refused with whole.size as the size needed. The refusals leave the
    // position at 2.
    Case const cases[] = {
        {"room for all", whole.size, SAP_OK, {"A", "B", "C"}},
        {"room for two", whole.size - 1, SAP_INCOMPLETE, {"A", "B"}},
        {"room for one", whole.size / 2, SAP_BUFFER_TOO_SMALL, {}},
        {"no buffer", 0, SAP_BUFFER_TOO_SMALL, {}},
    };
    for (Case const& c : cases) {
        Snapshot const got = take(list, client, SAP_SNAPSHOT_ALL, c.size);
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.names, c.names) << c.what;
        if (c.result == SAP_BUFFER_TOO_SMALL) {
            EXPECT_EQ(got.size, whole.size) << c.what << ": the size it needs";
        }
    }

    // An incomplete snapshot left C for the next one, and a refused one
    // leaves the client's position: the retry with the size it asked for
    // lists C and the new D.
    ASSERT_EQ(feed(list, announcement(sdp("D", "D"), 0x4444), 0), SapSessionList::ADDED);
    // D is change 4, so C and D are selected. With eight bytes not even C fits, and the refusal
    // reports the room both need.
    Snapshot const refused = take(list, client, 0, 8);
    ASSERT_EQ(refused.result, SAP_BUFFER_TOO_SMALL);
    EXPECT_EQ(take(list, client, 0, refused.size).names, (Names{"C", "D"}));
}

TEST(SapSessionList, AnIncompleteSnapshotLosesNoChangeWhateverTheListOrder)
{
    SapSessionList list;
    list.restart(100, 0);
    int const client = list.registerClient();
    int const other = list.registerClient();
    // A is change 1 and is given to the client at once. B and C are changes 2 and 3, and age makes
    // A's deletion change 4 while A stays first in the list.
    ASSERT_EQ(feed(list, announcement(sdp("A", "a"), 0x1111), 0), SapSessionList::ADDED);
    EXPECT_EQ(take(list, client).names, Names{"A"});
    ASSERT_EQ(feed(list, announcement(sdp("B", "b"), 0x2222), 100000), SapSessionList::ADDED);
    ASSERT_EQ(feed(list, announcement(sdp("C", "c"), 0x3333), 100000), SapSessionList::ADDED);
    list.age(120001);  // A, first in the list, now has the newest change

    // The other client only measures the whole list and does not affect the client's position.
    std::size_t const whole = take(list, other, SAP_SNAPSHOT_ALL).size;
    // Starting from position 1, the client selects A, B and C, and one byte short leaves C out.
    // The newest copied change is 4, but C's 3 caps the position at 2, so A comes again together
    // with C.
    Snapshot const partial = take(list, client, 0, whole - 1);
    ASSERT_EQ(partial.result, SAP_INCOMPLETE);
    EXPECT_EQ(partial.names, (Names{"A (deleted)", "B"}));
    EXPECT_EQ(take(list, client).names, (Names{"A (deleted)", "C"}))
        << "C is still to come; A comes again rather than C never";
    EXPECT_EQ(take(list, client).names, Names{});
}

TEST(SapSessionList, SnapshotItemsCarryTheSessionAndItsMedia)
{
    SapSessionList list;
    list.restart(100, 0);
    int const client = list.registerClient();
    // The session becomes change 1 received on interface 7. The expected attribute and format
    // values are those the SDP built by sdp() carries.
    ASSERT_EQ(feed(list, announcement(sdp("News", "n", 1, "239.9.9.9", 1234, "udp")), 0, 7),
              SapSessionList::ADDED);
    std::vector<char> buffer(4096);
    std::size_t size = buffer.size();
    const sap_session_item_t* item = nullptr;
    ASSERT_EQ(list.snapshot(client, &item, buffer.data(), &size, 0), SAP_OK);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id, 1u);
    EXPECT_EQ(item->interface_index, 7);
    EXPECT_EQ(item->deleted, 0);
    EXPECT_STREQ(item->name, "News");
    ASSERT_EQ(item->attribute_count, 1u);
    EXPECT_STREQ(item->attributes[0].name, "tool");
    EXPECT_STREQ(item->attributes[0].value, "test");
    ASSERT_EQ(item->media_count, 1u);
    EXPECT_STREQ(item->media[0].address, "239.9.9.9");
    EXPECT_EQ(item->media[0].port, 1234u);
    EXPECT_STREQ(item->media[0].protocol, "udp");
    EXPECT_STREQ(item->media[0].formats, "33");
    EXPECT_EQ(item->next, nullptr);
    for (const char* text : {item->name, item->media[0].address})
        EXPECT_TRUE(text >= buffer.data() && text < buffer.data() + size)
            << "strings live in the caller's buffer";

    // The client has already been given the session, so SAP_SNAPSHOT_ALL is needed to list it
    // again. SAP_SNAPSHOT_NO_ATTRIBUTES leaves the zeroed item's attribute pointer and count
    // untouched.
    size = buffer.size();
    ASSERT_EQ(list.snapshot(client, &item, buffer.data(), &size,
                            SAP_SNAPSHOT_ALL | SAP_SNAPSHOT_NO_ATTRIBUTES),
              SAP_OK);
    EXPECT_EQ(item->attribute_count, 0u);
    EXPECT_EQ(item->attributes, nullptr);

    SapSessionList bare;
    // SAP_NO_ATTRIBUTES makes receive ask the SDP reader not to keep attributes, so even a
    // snapshot asking for them finds none.
    bare.restart(100, SAP_NO_ATTRIBUTES);
    int const other = bare.registerClient();
    ASSERT_EQ(feed(bare, announcement(sdp("News")), 0), SapSessionList::ADDED);
    size = buffer.size();
    ASSERT_EQ(bare.snapshot(other, &item, buffer.data(), &size, 0), SAP_OK);
    EXPECT_EQ(item->attribute_count, 0u) << "attributes not kept at all";
}

TEST(SapSessionList, ClientNumbersAreCheckedAndReused)
{
    SapSessionList list;
    // Slots are created on demand even without restart. The freed slot 0 is handed out again
    // before any new slot is appended.
    int const first = list.registerClient();
    int const second = list.registerClient();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(list.unregisterClient(first), SAP_OK);
    EXPECT_EQ(list.unregisterClient(first), SAP_BAD_ARGUMENT);
    EXPECT_EQ(list.registerClient(), 0);
    // After re-registration, slots 0 and 1 are in use, so 2 is past the end just as 99 is, and -1
    // is below it.
    for (int bad : {-1, 2, 99})
        EXPECT_EQ(take(list, bad).result, SAP_BAD_ARGUMENT) << bad;
    EXPECT_EQ(list.unregisterClient(-1), SAP_BAD_ARGUMENT);
}

}  // namespace
