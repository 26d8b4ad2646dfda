/*
 * Tests CListTemplate, a doubly linked list whose nodes are carved out of blocks, through its
 * public interface only: how many blocks a given number of elements takes, the reuse of freed
 * nodes before a new block, walking positions both ways, insertion and removal at any position,
 * Find, and the lifetime of elements. The helpers forward and backward copy a list into a vector,
 * so a whole order is compared in one expectation. Tracked counts live objects, so a missed or
 * doubled destruction changes the count.
 */
#include "ListTemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MetaString.h"

namespace {

// Starts at the head position; GetNext returns the element at p and moves p on, and a null
// position ends the walk.
template <class TYPE, class ARG_TYPE>
std::vector<TYPE> forward(CListTemplate<TYPE, ARG_TYPE> const& list)
{
    std::vector<TYPE> items;
    for (POSITION p = list.GetHeadPosition(); p;)
        items.push_back(list.GetNext(p));
    return items;
}

// The mirror of forward: from the tail position, GetPrev returns each element and moves p back
// until it is null.
template <class TYPE, class ARG_TYPE>
std::vector<TYPE> backward(CListTemplate<TYPE, ARG_TYPE> const& list)
{
    std::vector<TYPE> items;
    for (POSITION p = list.GetTailPosition(); p;)
        items.push_back(list.GetPrev(p));
    return items;
}

using Ints = std::vector<int>;

// Counts live elements, so a node that is freed without destroying its
// element, or destroyed twice, shows.
struct Tracked
{
    // Reset by the test that reads it, since other tests also create Tracked objects.
    static int live;
    int value = 0;

    Tracked() { ++live; }
    Tracked(int v) : value(v) { ++live; }
    Tracked(Tracked const& other) : value(other.value) { ++live; }
    Tracked& operator=(Tracked const&) = default;
    ~Tracked() { --live; }
    bool operator==(Tracked const& other) const { return value == other.value; }
};
int Tracked::live = 0;

// With the default block size, 32 elements exactly fill one block and the 33rd opens a second;
// RemoveAll gives every block back, and the emptied list still takes new elements.
TEST(ListTemplate, ThirtyThreeElementsTakeTwoBlocksUntilRemoveAll)
{
    CListTemplate<int> list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetBlockCount(), 0);
    for (int i = 0; i < 32; ++i)
        list.AddTail(i);
    EXPECT_EQ(list.GetBlockCount(), 1);
    list.AddTail(32);
    EXPECT_EQ(list.GetBlockCount(), 2);
    EXPECT_EQ(list.GetCount(), 33);
    EXPECT_EQ(list.GetHead(), 0);
    EXPECT_EQ(list.GetTail(), 32);

    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetBlockCount(), 0);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    list.AddTail(7);
    EXPECT_EQ(forward(list), Ints{7});
}

TEST(ListTemplate, RemovedNodesAreReusedBeforeANewBlock)
{
    // A block size of 10, so the ten AddTail calls below exactly fill one block.
    CListTemplate<int> list(10);
    for (int i = 0; i < 10; ++i)
        list.AddTail(i);
    ASSERT_EQ(list.GetBlockCount(), 1);
    POSITION const third = list.Find(2);
    // Kept to check which freed node the next insertion takes: the tail is removed last, below.
    POSITION const last = list.GetTailPosition();
    list.RemoveAt(third);
    list.RemoveHead();
    list.RemoveTail();
    EXPECT_EQ(list.GetCount(), 7);
    // The three freed nodes serve the next three insertions.
    EXPECT_EQ(list.AddHead(100), last) << "the node freed last is taken first";
    list.AddTail(101);
    list.InsertAfter(list.GetHeadPosition(), 102);
    EXPECT_EQ(list.GetBlockCount(), 1);
    // The three freed nodes are spent, so this fourth insertion needs a second block of 10.
    list.AddTail(103);
    EXPECT_EQ(list.GetBlockCount(), 2);

    // Emptying the list one by one keeps the blocks for later.
    while (!list.IsEmpty())
        list.RemoveHead();
    EXPECT_EQ(list.GetBlockCount(), 2);
    // Twenty elements exactly fill the two blocks of 10 kept from before, so no third block
    // appears.
    for (int i = 0; i < 20; ++i)
        list.AddTail(i);
    EXPECT_EQ(list.GetBlockCount(), 2);
}

TEST(ListTemplate, NewBlockHandsOutNodesLowestAddressFirst)
{
    CListTemplate<int> list;
    // A POSITION is the node's address, so comparing positions compares where in the block each
    // node lies.
    POSITION previous = list.AddTail(0);
    for (int i = 1; i < 32; ++i) {
        POSITION const next = list.AddTail(i);
        EXPECT_GT(reinterpret_cast<char*>(next), reinterpret_cast<char*>(previous));
        previous = next;
    }
}

TEST(ListTemplate, PositionsWalkBothWays)
{
    CListTemplate<int> list;
    for (int i = 1; i <= 4; ++i)
        list.AddTail(i);
    list.AddHead(0);
    EXPECT_EQ(forward(list), (Ints{0, 1, 2, 3, 4}));
    EXPECT_EQ(backward(list), (Ints{4, 3, 2, 1, 0}));

    POSITION p = list.GetHeadPosition();
    // GetNext returns the head's element and leaves p on the second node, which holds 1.
    list.GetNext(p);
    EXPECT_EQ(list.GetAt(p), 1);
    list.SetAt(p, 11);
    // GetAt returns a reference, so assigning to it changes the stored element.
    list.GetAt(list.GetTailPosition()) = 44;
    EXPECT_EQ(forward(list), (Ints{0, 11, 2, 3, 44}));
}

TEST(ListTemplate, InsertAndRemoveAtAnyPosition)
{
    CListTemplate<int> list;
    list.AddTail(2);
    POSITION const two = list.GetHeadPosition();
    list.InsertBefore(two, 1);
    list.InsertAfter(two, 3);
    list.InsertBefore(list.GetHeadPosition(), 0);
    list.InsertAfter(list.GetTailPosition(), 4);
    // A null position makes InsertBefore add at the head and InsertAfter add at the tail, as the
    // expected order shows.
    list.InsertBefore(nullptr, -1);
    list.InsertAfter(nullptr, 5);
    EXPECT_EQ(forward(list), (Ints{-1, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(backward(list), (Ints{5, 4, 3, 2, 1, 0, -1}));

    list.RemoveAt(two);
    list.RemoveAt(list.GetHeadPosition());
    list.RemoveAt(list.GetTailPosition());
    // Removing at a null position changes nothing; the order below still holds four elements.
    list.RemoveAt(nullptr);
    EXPECT_EQ(forward(list), (Ints{0, 1, 3, 4}));
    EXPECT_EQ(backward(list), (Ints{4, 3, 1, 0}));
    EXPECT_EQ(list.RemoveHead(), 0);
    EXPECT_EQ(list.RemoveTail(), 4);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.RemoveTail(), 3);
    EXPECT_EQ(list.RemoveTail(), 1);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.RemoveHead(), 0) << "an empty list gives a default element";
}

TEST(ListTemplate, FindStartsBehindTheGivenPosition)
{
    CListTemplate<int> list;
    for (int value : {5, 7, 5, 9})
        list.AddTail(value);
    POSITION const first = list.Find(5);
    ASSERT_EQ(first, list.GetHeadPosition());
    // Searching from first skips the head itself and finds the 5 at the third node.
    POSITION const second = list.Find(5, first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(list.Find(5, second), nullptr);
    EXPECT_EQ(list.Find(8), nullptr);
}

TEST(ListTemplate, ElementsLiveExactlyAsLongAsTheirNodes)
{
    Tracked::live = 0;
    {
        // A block size of 4, so the six elements need two blocks.
        CListTemplate<Tracked> list(4);
        for (int i = 0; i < 6; ++i)
            list.AddTail(Tracked(i));
        EXPECT_EQ(Tracked::live, 6);
        list.RemoveAt(list.Find(Tracked(2)));
        EXPECT_EQ(Tracked::live, 5);
        list.RemoveHead();
        list.RemoveTail();
        EXPECT_EQ(Tracked::live, 3);
        list.AddHead(Tracked(9));
        EXPECT_EQ(Tracked::live, 4);
        list.RemoveAll();
        EXPECT_EQ(Tracked::live, 0);
        list.AddTail(Tracked(1));
        // Left in the list so that the destructor must destroy them.
        list.AddTail(Tracked(2));
    }
    EXPECT_EQ(Tracked::live, 0) << "the destructor destroys the elements";
}

TEST(ListTemplate, HoldsStringsWithoutLeaks)
{
    // Long texts live on the heap, so a missed destruction is a leak.
    std::string const tail(300, 't');
    CListTemplate<CMetaString> list;
    for (int i = 0; i < 40; ++i)
        list.AddTail(CMetaString((std::to_string(i) + tail).c_str()));
    list.RemoveHead();
    // Found by byte-exact CMetaString equality against a newly built text.
    list.RemoveAt(list.Find(CMetaString(("7" + tail).c_str())));
    list.RemoveTail();
    EXPECT_EQ(list.GetCount(), 37);
    EXPECT_EQ(list.GetHead(), ("1" + tail).c_str());
    // A short, inline text replaces a long one at the head.
    list.SetAt(list.GetHeadPosition(), "short");
    EXPECT_EQ(list.GetHead(), "short");
    list.AddTail(("again" + tail).c_str());
    EXPECT_EQ(list.GetTail(), ("again" + tail).c_str());
}

} // namespace
