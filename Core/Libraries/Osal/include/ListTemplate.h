#pragma once

#include <new>

#include "Plex.h"

// A position in a CListTemplate: the node itself, null past either end.
struct BvListPosition;
typedef BvListPosition* POSITION;

// Doubly linked list whose nodes are carved from CPlex blocks of a fixed
// number of nodes. A node taken off the list keeps its memory on the free
// list for the next insertion; blocks are freed together by RemoveAll and the
// destructor only. An element lives exactly as long as its node is linked.
// ARG_TYPE is the type in which elements are passed in.
//
// Accessors that need an element (GetHead, GetTail, GetAt, GetNext, GetPrev)
// require a non-empty list or a valid position. No lock: one thread at a time.
template <class TYPE, class ARG_TYPE = TYPE>
class CListTemplate
{
public:
    explicit CListTemplate(int blockSize = 32)
        : m_pNodeHead(nullptr), m_pNodeTail(nullptr), m_nCount(0), m_pNodeFree(nullptr),
          m_pBlocks(nullptr), m_nBlockSize(blockSize > 0 ? blockSize : 1)
    {
    }
    ~CListTemplate() { RemoveAll(); }
    CListTemplate(CListTemplate const&) = delete;
    CListTemplate& operator=(CListTemplate const&) = delete;

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0 || !m_pNodeHead || !m_pNodeTail; }

    TYPE& GetHead() { return m_pNodeHead->data(); }
    TYPE const& GetHead() const { return m_pNodeHead->data(); }
    TYPE& GetTail() { return m_pNodeTail->data(); }
    TYPE const& GetTail() const { return m_pNodeTail->data(); }

    // Both return the new node, or null (list unchanged) when no block could
    // be allocated.
    POSITION AddHead(ARG_TYPE newElement) { return InsertBefore(ToPosition(m_pNodeHead), newElement); }
    POSITION AddTail(ARG_TYPE newElement) { return InsertAfter(ToPosition(m_pNodeTail), newElement); }

    // The removed element; a default element when the list is empty.
    TYPE RemoveHead() { return TakeOut(m_pNodeHead); }
    TYPE RemoveTail() { return TakeOut(m_pNodeTail); }

    // Destroys every element and frees every block.
    void RemoveAll()
    {
        for (CNode* node = m_pNodeHead; node; node = node->pNext)
            node->destroy();
        m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
        m_nCount = 0;
        if (m_pBlocks)
            m_pBlocks->FreeDataChain();
        m_pBlocks = nullptr;
    }

    POSITION GetHeadPosition() const { return ToPosition(m_pNodeHead); }
    POSITION GetTailPosition() const { return ToPosition(m_pNodeTail); }

    // The element at the position; the position moves to the next (previous)
    // node, null past the end.
    TYPE& GetNext(POSITION& position)
    {
        CNode* node = ToNode(position);
        position = ToPosition(node->pNext);
        return node->data();
    }
    TYPE const& GetNext(POSITION& position) const
    {
        CNode* node = ToNode(position);
        position = ToPosition(node->pNext);
        return node->data();
    }
    TYPE& GetPrev(POSITION& position)
    {
        CNode* node = ToNode(position);
        position = ToPosition(node->pPrev);
        return node->data();
    }
    TYPE const& GetPrev(POSITION& position) const
    {
        CNode* node = ToNode(position);
        position = ToPosition(node->pPrev);
        return node->data();
    }

    TYPE& GetAt(POSITION position) { return ToNode(position)->data(); }
    TYPE const& GetAt(POSITION position) const { return ToNode(position)->data(); }
    void SetAt(POSITION position, ARG_TYPE newElement) { ToNode(position)->data() = newElement; }

    // A null position does nothing.
    void RemoveAt(POSITION position)
    {
        CNode* node = ToNode(position);
        if (!node)
            return;
        Unlink(node);
        FreeNode(node);
    }

    // A null position inserts at the head (InsertBefore) or the tail
    // (InsertAfter). The new node, or null when no block could be allocated.
    POSITION InsertBefore(POSITION position, ARG_TYPE newElement)
    {
        CNode* next = position ? ToNode(position) : m_pNodeHead;
        CNode* node = NewNode(next ? next->pPrev : nullptr, next, newElement);
        if (node)
            Link(node);
        return ToPosition(node);
    }
    POSITION InsertAfter(POSITION position, ARG_TYPE newElement)
    {
        CNode* prev = position ? ToNode(position) : m_pNodeTail;
        CNode* node = NewNode(prev, prev ? prev->pNext : nullptr, newElement);
        if (node)
            Link(node);
        return ToPosition(node);
    }

    // The first node behind startAfter (from the head when null) whose element
    // equals the value; null when there is none.
    POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const
    {
        CNode* node = startAfter ? ToNode(startAfter)->pNext : m_pNodeHead;
        for (; node; node = node->pNext) {
            if (node->data() == searchValue)
                return ToPosition(node);
        }
        return nullptr;
    }

    int GetBlockSize() const { return m_nBlockSize; }
    // Blocks allocated and not yet freed.
    int GetBlockCount() const
    {
        int count = 0;
        for (CPlex* block = m_pBlocks; block; block = block->pNext)
            ++count;
        return count;
    }

private:
    // A free node's storage holds no element; a linked node's holds one.
    struct CNode
    {
        CNode* pNext;
        CNode* pPrev;
        alignas(TYPE) unsigned char storage[sizeof(TYPE)];

        TYPE& data() { return *std::launder(reinterpret_cast<TYPE*>(storage)); }
        void destroy() { data().~TYPE(); }
    };
    static_assert(alignof(CNode) <= alignof(CPlex), "block data is not aligned for this element");

    static POSITION ToPosition(CNode* node) { return reinterpret_cast<POSITION>(node); }
    static CNode* ToNode(POSITION position) { return reinterpret_cast<CNode*>(position); }

    // Refills the free list from a new block, lowest address first.
    bool Grow()
    {
        CPlex* block = CPlex::Create(m_pBlocks, static_cast<unsigned int>(m_nBlockSize), sizeof(CNode));
        if (!block)
            return false;
        CNode* nodes = static_cast<CNode*>(block->data());
        for (int i = m_nBlockSize - 1; i >= 0; --i) {
            nodes[i].pNext = m_pNodeFree;
            m_pNodeFree = &nodes[i];
        }
        return true;
    }

    CNode* NewNode(CNode* prev, CNode* next, ARG_TYPE newElement)
    {
        if (!m_pNodeFree && !Grow())
            return nullptr;
        CNode* node = m_pNodeFree;
        m_pNodeFree = node->pNext;
        node->pPrev = prev;
        node->pNext = next;
        ::new (static_cast<void*>(node->storage)) TYPE();
        node->data() = newElement;
        ++m_nCount;
        return node;
    }

    void FreeNode(CNode* node)
    {
        node->destroy();
        node->pNext = m_pNodeFree;
        m_pNodeFree = node;
        --m_nCount;
    }

    // Links a node whose own links are already set between its neighbours.
    void Link(CNode* node)
    {
        if (node->pPrev)
            node->pPrev->pNext = node;
        else
            m_pNodeHead = node;
        if (node->pNext)
            node->pNext->pPrev = node;
        else
            m_pNodeTail = node;
    }

    void Unlink(CNode* node)
    {
        if (node->pPrev)
            node->pPrev->pNext = node->pNext;
        else
            m_pNodeHead = node->pNext;
        if (node->pNext)
            node->pNext->pPrev = node->pPrev;
        else
            m_pNodeTail = node->pPrev;
    }

    TYPE TakeOut(CNode* node)
    {
        if (!node)
            return TYPE();
        TYPE element = node->data();
        Unlink(node);
        FreeNode(node);
        return element;
    }

    CNode* m_pNodeHead;
    CNode* m_pNodeTail;
    int m_nCount;
    CNode* m_pNodeFree;
    CPlex* m_pBlocks;
    int m_nBlockSize;
};
