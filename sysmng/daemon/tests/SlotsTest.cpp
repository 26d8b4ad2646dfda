/*
 * Tests of SysMngSlots, which accepts client connections and hands them to a decoder connection
 * and numbered client slots, reporting per pass what each slot saw. The fixture opens the slots in
 * SetUp and connects clients through SysMngConnect; pass() runs one wait and returns the per-slot
 * result. Clients are tracked in m_clients so TearDown can drop any still connected before closing
 * the slots, then it empties the allowed-user list so a policy set by one test does not reach the
 * next. The tests cover slot assignment by client kind, queueing when the ten tool slots are full,
 * refusal by user id and socket path removal on close.
 */
#include "SysMngMessageReader.h"
#include "SysMngSlots.h"

#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

class SysMngSlotsTest : public ::testing::Test
{
protected:
    // If the slots cannot open, the test stops here.
    void SetUp() override { ASSERT_TRUE(m_slots.open()); }
    void TearDown() override
    {
        for (SysMngHandle* client : m_clients)
            SysMngDisconnect(client);
        m_slots.close();
        // Resets the allowed-user list that RefusedPeerLeavesTheConnectionFree sets; the other
        // tests connect with it empty.
        SysMngConnectionSetAllowedUsers({});
    }

    // One pass of the service; the wait is short as everything is local.
    SysMngPass pass()
    {
        SysMngPass result;
        // The return value of wait is ignored here; only the per-slot result is used.
        m_slots.wait(50, result);
        return result;
    }

    // Only handles that connected are recorded for TearDown.
    SysMngHandle* connectClient(uint32_t kind)
    {
        SysMngHandle* client = SysMngConnect(kind);
        if (client)
            m_clients.push_back(client);
        return client;
    }

    void disconnectClient(SysMngHandle* client)
    {
        SysMngDisconnect(client);
        // Removing the handle keeps TearDown from disconnecting it twice; the handle must be in
        // the list.
        m_clients.erase(std::find(m_clients.begin(), m_clients.end(), client));
    }

    // Declared before m_slots, so it is constructed before and destroyed after the slots.
    ScopedRoot m_root;
    SysMngSlots m_slots;
    std::vector<SysMngHandle*> m_clients;
};

}  // namespace

TEST_F(SysMngSlotsTest, WebModuleTakesSlotZeroAndDecoderNoSlot)
{
    ASSERT_NE(connectClient(SYSMNG_SOCKET_WEB_PLUGIN), nullptr);
    ASSERT_NE(connectClient(SYSMNG_SOCKET_DECODER), nullptr);
    SysMngPass const p = pass();
    // The decoder connection is reported in its own field, while the web plugin takes slot 0 and
    // every other slot stays idle.
    EXPECT_EQ(p.decoder, SYSMNG_SLOT_ACCEPTED);
    EXPECT_EQ(p.slots[0], SYSMNG_SLOT_ACCEPTED);
    for (int number = 1; number < kSysMngClientSlots; ++number)
        EXPECT_EQ(p.slots[number], SYSMNG_SLOT_IDLE) << number;
}

// Ten command-line tools fill slots 1 to 10 in order; the connections
// beyond them, as many again as there are slots, wait in the queue without
// a slot taking them. When a tool leaves, its slot frees and takes the
// longest waiting one.
TEST_F(SysMngSlotsTest, ToolsBeyondTheTenSlotsWaitInTheQueueForAFreeSlot)
{
    std::vector<SysMngHandle*> tools;
    for (int number = 1; number <= 10; ++number) {
        tools.push_back(connectClient(SYSMNG_SOCKET_CMD_CLIENT));
        ASSERT_NE(tools.back(), nullptr) << number;
        SysMngPass const p = pass();
        EXPECT_EQ(p.slots[number], SYSMNG_SLOT_ACCEPTED) << number;
    }
    std::vector<SysMngHandle*> waiting;
    // These connections go beyond the ten tool slots and stay queued.
    for (int i = 0; i < kSysMngClientSlots; ++i) {
        waiting.push_back(connectClient(SYSMNG_SOCKET_CMD_CLIENT));
        ASSERT_NE(waiting.back(), nullptr) << "waiting connection " << i;
    }

    SysMngPass idle;
    // With every tool slot busy the wait sees no event in 20 milliseconds and returns false.
    EXPECT_FALSE(m_slots.wait(20, idle)) << "no free slot watches the listening socket";

    for (int i = 0; i < 2; ++i) {
        // Slot 7 is freed first, then slot 3; tools[slot - 1] is the tool in that slot since tools
        // fill slots from 1.
        int const slot = i == 0 ? 7 : 3;
        disconnectClient(tools[std::size_t(slot - 1)]);
        SysMngPass p = pass();
        // A disconnect shows as readable; reading the header fails and the slot drops its peer.
        ASSERT_EQ(p.slots[slot], SYSMNG_SLOT_READABLE);
        SysMngHeader header;
        EXPECT_EQ(SysMngReadHeader(m_slots.slot(slot), header), SYSMNG_READ_FAILED);
        EXPECT_FALSE(SysMngConnectionHasPeer(m_slots.slot(slot)));

        // The next pass accepts a queued connection into the freed slot.
        p = pass();
        EXPECT_EQ(p.slots[slot], SYSMNG_SLOT_ACCEPTED) << "a waiting tool takes the freed slot";

        // Waiting tool i sends type 1 + i, so reading type 1 in slot 7 and type 2 in slot 3 shows
        // the queue was served in arrival order.
        ASSERT_EQ(SysMngSendMsg(waiting[std::size_t(i)], -1, 1 + i, nullptr, 0), 0);
        p = pass();
        EXPECT_EQ(p.slots[slot], SYSMNG_SLOT_READABLE);
        ASSERT_EQ(SysMngReadHeader(m_slots.slot(slot), header), SYSMNG_READ_OK);
        EXPECT_EQ(+header.type, uint32_t(1 + i)) << "the tools are taken in the order they came";
    }
}

TEST_F(SysMngSlotsTest, FreeSlotsAfterTheFirstFindNothingToAccept)
{
    // The single tool goes to slot 1, and every later free slot stays idle without a peer.
    ASSERT_NE(connectClient(SYSMNG_SOCKET_CMD_CLIENT), nullptr);
    SysMngPass const p = pass();
    EXPECT_EQ(p.slots[1], SYSMNG_SLOT_ACCEPTED);
    for (int number = 2; number < kSysMngClientSlots; ++number) {
        EXPECT_EQ(p.slots[number], SYSMNG_SLOT_IDLE) << number;
        EXPECT_FALSE(SysMngConnectionHasPeer(m_slots.slot(number)));
    }
}

// A peer that the credential policy refuses never counts as a connection of
// the decoder application, so nothing is pushed to it.
TEST_F(SysMngSlotsTest, RefusedPeerLeavesTheConnectionFree)
{
    // Allowing only a user id other than the test's own refuses every peer.
    SysMngConnectionSetAllowedUsers({geteuid() + 1});
    ASSERT_NE(connectClient(SYSMNG_SOCKET_DECODER), nullptr);
    ASSERT_NE(connectClient(SYSMNG_SOCKET_CMD_CLIENT), nullptr);
    SysMngPass const p = pass();
    // Refused peers leave both the decoder connection and the tool slot idle with no peer.
    EXPECT_EQ(p.decoder, SYSMNG_SLOT_IDLE);
    EXPECT_EQ(p.slots[1], SYSMNG_SLOT_IDLE);
    EXPECT_FALSE(SysMngConnectionHasPeer(m_slots.decoder()));
    EXPECT_FALSE(SysMngConnectionHasPeer(m_slots.slot(1)));
}

TEST_F(SysMngSlotsTest, CloseRemovesEverySocketPath)
{
    // After close, no socket path of any kind may still exist.
    m_slots.close();
    for (uint32_t kind = 0; kind < SYSMNG_SOCKET_KINDS; ++kind)
        EXPECT_NE(access(sp_path(SysMngSocketPath(kind)).c_str(), F_OK), 0) << kind;
}
