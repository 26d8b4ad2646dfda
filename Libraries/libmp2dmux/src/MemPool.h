// A fixed array of records of one type, carved once, with a free list, so
// that nothing is allocated per packet or per buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace mp2dmux {

template <typename T>
class CMemPool {
public:
    // Records are default-constructed once; Take hands one out as it was
    // left, the caller reinitialises it. A capacity below two becomes two.
    bool Create(size_t capacity)
    {
        if (capacity < 2)
            capacity = 2;
        m_records.reset(new (std::nothrow) Slot[capacity]);
        if (!m_records)
            return false;
        m_capacity = capacity;
        m_free = nullptr;
        for (size_t i = capacity; i-- > 0;) {
            m_records[i].next = m_free;
            m_free = &m_records[i];
        }
        m_inUse = 0;
        return true;
    }

    T* Take()
    {
        if (!m_free)
            return nullptr;
        Slot* slot = m_free;
        m_free = slot->next;
        ++m_inUse;
        return &slot->record;
    }

    // -1 without an array, -2 for a record that does not lie inside it.
    int Give(T* record)
    {
        if (!m_records)
            return -1;
        auto const first = reinterpret_cast<uintptr_t>(&m_records[0]);
        auto const at = reinterpret_cast<uintptr_t>(record);
        if (at < first || (at - first) / sizeof(Slot) >= m_capacity)
            return -2;
        Slot* slot = &m_records[(at - first) / sizeof(Slot)];
        if (&slot->record != record)
            return -2;
        slot->next = m_free;
        m_free = slot;
        --m_inUse;
        return 0;
    }

    size_t InUse() const { return m_inUse; }
    size_t Capacity() const { return m_capacity; }

private:
    struct Slot {
        T record;
        Slot* next = nullptr;
    };
    std::unique_ptr<Slot[]> m_records;
    Slot* m_free = nullptr;
    size_t m_capacity = 0;
    size_t m_inUse = 0;
};

} // namespace mp2dmux
