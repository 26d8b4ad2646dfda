/*
 * Tests of CStreamPacket: the values a new packet reports, refusal of null out-pointers, 64-bit
 * times, owned and lent buffers, the copied format block, indexed attributes, interface queries,
 * thread-safe release and child packets. Every packet is held through PacketRef, whose deleter
 * calls Release rather than delete, so the packet's own last-release path decides what happens to
 * it. DetachingPacket sends that last release to a hook that counts it and deletes the packet,
 * which lets a test see exactly when, and how often, a packet's final reference goes.
 * ChildPacketTest builds on this with a parent that is the only owner of three such children.
 */
#include "StreamPacket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bv/MediaFormats.h"

namespace {

struct ReleaseRef
{
    // Dropping a PacketRef gives up one reference; the packet ends only if that was its last.
    void operator()(IQueryInterface* object) const { object->Release(); }
};
using PacketRef = std::unique_ptr<CStreamPacket, ReleaseRef>;

// A nonzero size gives the packet a buffer of its own (188 bytes in the buffer test); size 0
// leaves it without data, and a null release callback is the default.
PacketRef makePacket(unsigned int size = 0, IStreamPacketRelease* release = nullptr)
{
    return PacketRef(new CStreamPacket(size, release, 0));
}

// A packet that counts its returns through the release callback and then
// frees itself, as an allocator whose pool has closed does.
class DetachingPacket : public CStreamPacket
{
public:
    // The base keeps only the hook's address, which exists before m_Hook is built; the hook is
    // called only at the last release, long after construction has finished.
    explicit DetachingPacket(std::atomic<int>* returns)
        : CStreamPacket(0, &m_Hook, 0), m_Hook(returns)
    {
    }

private:
    struct Hook : IStreamPacketRelease
    {
        explicit Hook(std::atomic<int>* returns) : count(returns) {}
        // The count is taken before the delete, since the packet, hook included, is gone once
        // destroy returns.
        void OnPacketRelease(CStreamPacket* packet) override
        {
            count->fetch_add(1);
            static_cast<DetachingPacket*>(packet)->destroy();
        }
        std::atomic<int>* count;
    };

    // Private, yet reachable from Hook because a nested class has access to its enclosing class's
    // members.
    void destroy() { delete this; }

    Hook m_Hook;
};

TEST(StreamPacketTest, NewPacketReadsAsUnset)
{
    PacketRef packet = makePacket();
    // Each out value starts at something other than its expected result, so a getter that left it
    // untouched would fail the check.
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    unsigned int size = 7, length = 7;
    long long pts = 0, dts = 0, start = 0, stop = 0, rate = 5;
    int formatId = 0, streamId = 0, flags = 5;
    EXPECT_EQ(BV_OK, packet->getPointer(&data));
    EXPECT_EQ(nullptr, data);
    packet->getSize(&size);
    packet->getActualDataLength(&length);
    packet->getPTS(&pts);
    packet->getDTS(&dts);
    packet->getTime(&start, &stop);
    packet->getClockRate(&rate);
    packet->getFormatID(&formatId);
    packet->getOriginalStreamId(&streamId);
    packet->getFlags(&flags);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, length);
    EXPECT_EQ(-1, pts);
    EXPECT_EQ(-1, dts);
    EXPECT_EQ(-1, start);
    EXPECT_EQ(-1, stop);
    EXPECT_EQ(0, rate);
    EXPECT_EQ(-1, formatId);
    EXPECT_EQ(-1, streamId);
    EXPECT_EQ(0, flags);
}

TEST(StreamPacketTest, GettersRefuseNullOutPointers)
{
    PacketRef packet = makePacket();
    EXPECT_EQ(BV_FAIL, packet->getActualDataLength(nullptr));
    EXPECT_EQ(BV_FAIL, packet->getPointer(nullptr));
    EXPECT_EQ(BV_FAIL, packet->getSize(nullptr));
    EXPECT_EQ(BV_FAIL, packet->getPTS(nullptr));
    EXPECT_EQ(BV_FAIL, packet->getTime(nullptr, nullptr));
    EXPECT_EQ(BV_FAIL, packet->getFormat(nullptr, nullptr));
    EXPECT_EQ(BV_FAIL, packet->getFormatID(nullptr));
    EXPECT_EQ(BV_FAIL, packet->getFlags(nullptr));
    EXPECT_EQ(BV_FAIL, packet->getAttribute(0, nullptr));
    EXPECT_EQ(BV_FAIL, packet->getFirstChild(nullptr));
    EXPECT_EQ(BV_FAIL, packet->QueryInterface(BVIID_IStreamPacket, nullptr));
}

TEST(StreamPacketTest, SixtyFourBitTimesSurvive)
{
    PacketRef packet = makePacket();
    // 2^40 + 27,000,000 = 1,099,538,627,776, well beyond 32 bits, so any narrowing on the way
    // through would change the value read back.
    long long const big = (1LL << 40) + 27000000LL;
    packet->putClockRate(27000000);
    packet->putPTS(big);
    packet->putDTS(big - 3600);
    packet->putTime(big, -1);
    long long rate = 0, pts = 0, dts = 0, start = 0, stop = 0;
    packet->getClockRate(&rate);
    packet->getPTS(&pts);
    packet->getDTS(&dts);
    packet->getTime(&start, &stop);
    EXPECT_EQ(27000000, rate);
    EXPECT_EQ(big, pts);
    EXPECT_EQ(big - 3600, dts);
    EXPECT_EQ(big, start);
    EXPECT_EQ(-1, stop);
}

TEST(StreamPacketTest, OwnBufferIsWritableAndBoundsTheLength)
{
    PacketRef packet = makePacket(188);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(188u, size);
    std::memset(data, 0x47, size);  // the whole buffer belongs to the packet

    // Lengths up to the 188-byte size are stored; 189 is refused and the length from the previous
    // case, 188, stays.
    struct Case
    {
        unsigned int length;
        BVRESULT result;
        unsigned int stored;
    } const cases[] = {{0, BV_OK, 0}, {100, BV_OK, 100}, {188, BV_OK, 188}, {189, BV_FAIL, 188}};
    for (auto const& c : cases) {
        EXPECT_EQ(c.result, packet->putActualDataLength(c.length)) << c.length;
        unsigned int length = 0;
        packet->getActualDataLength(&length);
        EXPECT_EQ(c.stored, length) << c.length;
    }
}

TEST(StreamPacketTest, PutPointerLendsMemoryWithoutCopying)
{
    PacketRef packet = makePacket();
    unsigned char request[16] = {1, 2, 3};
    ASSERT_EQ(BV_OK, packet->putPointer(request, sizeof request));
    unsigned char* data = nullptr;
    unsigned int size = 0, length = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    packet->getActualDataLength(&length);
    EXPECT_EQ(request, data);
    EXPECT_EQ(16u, size);
    EXPECT_EQ(16u, length);

    // A null pointer with a nonzero size is refused, while null with size 0 clears the lent
    // memory, so size then reads 0.
    EXPECT_EQ(BV_FAIL, packet->putPointer(nullptr, 4));
    ASSERT_EQ(BV_OK, packet->putPointer(nullptr, 0));
    packet->getPointer(&data);
    packet->getSize(&size);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
}

TEST(StreamPacketTest, FormatBlockIsTheCopyThePacketKeeps)
{
    PacketRef packet = makePacket();
    unsigned char source[28];
    for (unsigned int i = 0; i < sizeof source; ++i)
        source[i] = static_cast<unsigned char>(i + 1);
    ASSERT_EQ(BV_OK, packet->putFormat(source, sizeof source));
    // Changing the caller's buffer after putFormat must not reach the packet: block[0] still
    // reading 1 below shows the packet copied it.
    source[0] = 0xFF;  // the caller's buffer is its own again

    unsigned char* block = nullptr;
    int length = 0;
    ASSERT_EQ(BV_OK, packet->getFormat(&block, &length));
    ASSERT_EQ(28, length);
    EXPECT_NE(source, block);
    EXPECT_EQ(1, block[0]);
    EXPECT_EQ(28, block[27]);
    block[4] = 0x99;  // the holder may write into it
    packet->getFormat(&block, nullptr);
    EXPECT_EQ(0x99, block[4]);
}

TEST(StreamPacketTest, FormatBlockOfZerosRemovalAndRefusal)
{
    PacketRef packet = makePacket();
    // A null source with a length gives a block of that many zero bytes rather than a refusal.
    ASSERT_EQ(BV_OK, packet->putFormat(nullptr, 180));
    unsigned char* block = nullptr;
    int length = 0;
    ASSERT_EQ(BV_OK, packet->getFormat(&block, &length));
    ASSERT_EQ(180, length);
    for (int i = 0; i < length; ++i)
        ASSERT_EQ(0, block[i]) << i;

    // A negative length is refused; a null source with length 0 removes the block, after which
    // getFormat answers BV_NOTFOUND.
    EXPECT_EQ(BV_FAIL, packet->putFormat(block, -1));
    ASSERT_EQ(BV_OK, packet->putFormat(nullptr, 0));
    // Both outputs start at known values, a known address and 77, so the test can see that
    // BV_NOTFOUND leaves them as they were.
    unsigned char* unchanged = reinterpret_cast<unsigned char*>(&length);
    length = 77;
    EXPECT_EQ(BV_NOTFOUND, packet->getFormat(&unchanged, &length));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&length), unchanged);
    EXPECT_EQ(77, length);
}

TEST(StreamPacketTest, AttributesHoldPointersAboveFourGiB)
{
    PacketRef packet = makePacket();
    // One value that fits in 32 bits, two that need all 64, and zero, so a store narrowed to 32
    // bits would fail the second and third.
    std::uintptr_t const values[] = {0xC0DED0D0u, std::uintptr_t(0x7F12345678ABCDEFull),
                                     std::uintptr_t(0xFFFFFFFFFFFFFFFFull), 0};
    for (unsigned int i = 0; i < 4; ++i)
        ASSERT_EQ(BV_OK, packet->putAttribute(i, values[i]));
    for (unsigned int i = 0; i < 4; ++i) {
        std::uintptr_t value = 1;
        ASSERT_EQ(BV_OK, packet->getAttribute(i, &value)) << i;
        EXPECT_EQ(values[i], value) << i;
    }
    auto record = std::make_unique<int>(5);  // a buffer record kept by pointer, as the board does
    // The highest valid index is BV_PACKET_ATTRIBUTE_COUNT - 1; the count itself is out of range,
    // as the next test shows.
    packet->putAttribute(BV_PACKET_ATTRIBUTE_COUNT - 1,
                         reinterpret_cast<std::uintptr_t>(record.get()));
    std::uintptr_t back = 0;
    packet->getAttribute(BV_PACKET_ATTRIBUTE_COUNT - 1, &back);
    ASSERT_EQ(record.get(), reinterpret_cast<int*>(back));
    EXPECT_EQ(5, *reinterpret_cast<int*>(back));
}

TEST(StreamPacketTest, UnwrittenAttributeLeavesTheOutValueAlone)
{
    PacketRef packet = makePacket();
    std::uintptr_t value = 42;
    // Index 2 was never written, so the call reports BV_NOTFOUND and keeps the caller's 42.
    EXPECT_EQ(BV_NOTFOUND, packet->getAttribute(2, &value));
    EXPECT_EQ(42u, value);
    EXPECT_EQ(BV_FAIL, packet->putAttribute(BV_PACKET_ATTRIBUTE_COUNT, 1));
    EXPECT_EQ(BV_FAIL, packet->getAttribute(BV_PACKET_ATTRIBUTE_COUNT, &value));
    EXPECT_EQ(42u, value);
}

TEST(StreamPacketTest, ControlPacketsCarryFlagsWithoutData)
{
    struct Case
    {
        char const* name;
        int flags;
    } const cases[] = {{"end of stream", BV_SPF_END_OF_STREAM},
                       {"flush", BV_SPF_FLUSH_QUEUES},
                       {"discontinuity", BV_SPF_DISCONTINUITY}};
    for (auto const& c : cases) {
        // Made as the engine factory makes it, reached through its interface.
        IQueryInterface* object = CStreamPacket::CreateInstance();
        ASSERT_NE(nullptr, object) << c.name;
        void* out = nullptr;
        ASSERT_EQ(BV_OK, object->QueryInterface(BVIID_IStreamPacket, &out)) << c.name;
        // The query added a reference of its own, so releasing the created object leaves the
        // packet held by that reference alone.
        object->Release();
        std::unique_ptr<IStreamPacket, ReleaseRef> packet(static_cast<IStreamPacket*>(out));
        EXPECT_EQ(BV_OK, packet->putActualDataLength(0)) << c.name;
        // A packet made without a buffer accepts a data length of 0 only.
        EXPECT_EQ(BV_FAIL, packet->putActualDataLength(1)) << c.name;
        packet->putFormatID(static_cast<int>(FID_NONE));
        packet->putOriginalStreamId(1000);
        int flags = 0;
        packet->getFlags(&flags);
        // A new packet's flags read 0, so OR-ing in the case's flag leaves exactly that flag.
        packet->putFlags(flags | c.flags);

        int formatId = 0, streamId = 0;
        packet->getFlags(&flags);
        packet->getFormatID(&formatId);
        packet->getOriginalStreamId(&streamId);
        EXPECT_EQ(c.flags, flags) << c.name;
        // FID_NONE reads back as -1, the same value a new packet reports for an unset format.
        EXPECT_EQ(-1, formatId) << c.name;
        EXPECT_EQ(1000, streamId) << c.name;
    }
}

TEST(StreamPacketTest, QueryInterfaceAnswersItsOwnIdentifiersWithANewReference)
{
    PacketRef packet = makePacket();
    void* out = nullptr;
    ASSERT_EQ(BV_OK, packet->QueryInterface(BVIID_IStreamPacket, &out));
    EXPECT_EQ(static_cast<IStreamPacket*>(packet.get()), out);
    ASSERT_EQ(BV_OK, packet->QueryInterface(BVIID_IQueryInterface, &out));
    EXPECT_EQ(static_cast<IQueryInterface*>(packet.get()), out);
    // Creation gives 1, each of the two queries adds 1, and this call makes 4; the three Releases
    // then bring the count back to 1.
    EXPECT_EQ(4u, packet->AddRef());  // creation, two queries, this one
    packet->Release();
    packet->Release();
    packet->Release();

    // out is set to a non-null value so the test can see that a refused query clears it.
    out = &out;
    EXPECT_EQ(BV_NOINTERFACE, packet->QueryInterface(BVIID_IStreamPacketAllocator, &out));
    EXPECT_EQ(nullptr, out);
}

TEST(StreamPacketTest, LastReleaseFromAnyThreadReturnsThePacketOnce)
{
    std::atomic<int> returns{0};
    auto* packet = new DetachingPacket(&returns);
    // The 4 threads release exactly the 4,000 references added before them, leaving the creation
    // reference, so the hook must not run until the final Release below.
    int const threads = 4, each = 1000;
    for (int i = 0; i < threads * each; ++i)
        packet->AddRef();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([packet] {
            for (int i = 0; i < each; ++i)
                packet->Release();
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(0, returns.load());
    EXPECT_EQ(0u, packet->Release());
    EXPECT_EQ(1, returns.load());
}

class ChildPacketTest : public ::testing::Test
{
protected:
    // Each child starts with one reference; addChild takes the parent's own, and the Release below
    // drops the creating one.
    ChildPacketTest()
    {
        for (auto& child : children) {
            child = new DetachingPacket(&childReturns);
            EXPECT_EQ(BV_OK, parent->addChild(child));
            child->Release();  // the parent's reference is now the only one
        }
    }

    std::atomic<int> childReturns{0};
    PacketRef parent = makePacket();
    // Plain pointers kept only for comparison; the parent owns the children.
    IStreamPacket* children[3] = {};
};

TEST_F(ChildPacketTest, ChildrenAreWalkedInOrderWithANewReference)
{
    std::vector<IStreamPacket*> walked;
    IStreamPacket* child = nullptr;
    BVRESULT result = parent->getFirstChild(&child);
    while (result == BV_OK) {
        walked.push_back(child);
        IStreamPacket* next = nullptr;
        // The next child is looked up while the current one is still held, and only then is the
        // current one released.
        result = parent->getNextChild(child, &next);
        child->Release();
        child = next;
    }
    EXPECT_EQ(BV_NOTFOUND, result);
    ASSERT_EQ(3u, walked.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(children[i], walked[i]) << i;
    EXPECT_EQ(0, childReturns.load());  // the walk's references were its own
}

TEST_F(ChildPacketTest, ParentHoldsItsChildrenUntilItGoes)
{
    EXPECT_EQ(0, childReturns.load());
    // The parent's last reference going releases each of the three children, and each child's hook
    // counts one return.
    parent.reset();
    EXPECT_EQ(3, childReturns.load());
}

TEST_F(ChildPacketTest, RemoveChildrenLetsThemGo)
{
    ASSERT_EQ(BV_OK, parent->removeChildren());
    EXPECT_EQ(3, childReturns.load());
    IStreamPacket* child = nullptr;
    EXPECT_EQ(BV_NOTFOUND, parent->getFirstChild(&child));
    EXPECT_EQ(nullptr, child);
}

TEST_F(ChildPacketTest, APacketCannotHoldItselfOrNothing)
{
    EXPECT_EQ(BV_FAIL, parent->addChild(parent.get()));
    EXPECT_EQ(BV_FAIL, parent->addChild(nullptr));
    IStreamPacket* next = nullptr;
    PacketRef stranger = makePacket();
    // A packet that is not a child has no next, and neither does the last child; both answer
    // BV_NOTFOUND and leave next null.
    EXPECT_EQ(BV_NOTFOUND, parent->getNextChild(stranger.get(), &next));
    EXPECT_EQ(BV_NOTFOUND, parent->getNextChild(children[2], &next));
    EXPECT_EQ(nullptr, next);
}

}  // namespace
