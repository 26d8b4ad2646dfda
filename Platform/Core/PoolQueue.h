#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A first-in first-out queue on one array used as a ring. The pools move
// every packet through theirs on each take and return, often on a
// real-time thread: a node-based queue would allocate and free as the
// packets cycle, this one only grows when a push finds it full.
template <class T>
class PoolQueue
{
public:
    PoolQueue() = default;
    explicit PoolQueue(std::size_t capacity) : m_Items(capacity) {}

    bool empty() const { return m_Size == 0; }
    std::size_t size() const { return m_Size; }

    // i counts from the oldest item.
    T& operator[](std::size_t i) { return m_Items[slot(i)]; }
    T const& operator[](std::size_t i) const { return m_Items[slot(i)]; }
    T& front() { return m_Items[m_Head]; }
    T const& front() const { return m_Items[m_Head]; }
    T const& back() const { return m_Items[slot(m_Size - 1)]; }

    void push_back(T const& item)
    {
        if (m_Size == m_Items.size())
            grow();
        m_Items[slot(m_Size)] = item;
        ++m_Size;
    }

    void pop_front()
    {
        m_Head = slot(1);
        --m_Size;
    }

    void swap(PoolQueue& other) noexcept
    {
        m_Items.swap(other.m_Items);
        std::swap(m_Head, other.m_Head);
        std::swap(m_Size, other.m_Size);
    }

private:
    std::size_t slot(std::size_t i) const
    {
        std::size_t const at = m_Head + i;
        return at < m_Items.size() ? at : at - m_Items.size();
    }

    // Twice the room, the items laid out oldest first from the start.
    void grow()
    {
        std::vector<T> items(m_Items.empty() ? 8 : 2 * m_Items.size());
        for (std::size_t i = 0; i < m_Size; ++i)
            items[i] = (*this)[i];
        m_Items.swap(items);
        m_Head = 0;
    }

    std::vector<T> m_Items;
    std::size_t m_Head = 0;
    std::size_t m_Size = 0;
};
