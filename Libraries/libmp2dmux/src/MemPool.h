// A fixed number of records of one type with a free list, so that nothing is
// allocated per packet or per buffer once the pool has grown to what the
// stream needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace mp2dmux {

template <typename T>
class CMemPool {
public:
    CMemPool() = default;
    ~CMemPool() { Destroy(); }
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;

    // Room for `capacity` records (a capacity below two becomes two). They
    // are made in blocks of a few tens of kilobytes, a block when the records
    // made so far are all in use: a demuxer has room for thousands of buffers
    // and mostly uses a few, and a large array carved and cleared up front
    // cost more than the whole parse of a short stream. Each record is
    // default-constructed once; Take hands one out as it was left, the caller
    // reinitialises it.
    bool Create(size_t capacity)
    {
        Destroy();
        if (capacity < 2)
            capacity = 2;
        size_t const blocks = (capacity + kBlockRecords - 1) / kBlockRecords;
        m_blocks.reset(new (std::nothrow) std::unique_ptr<Storage[]>[blocks]);
        if (!m_blocks)
            return false;
        m_capacity = capacity;
        return true;
    }

    // Null when all `capacity` records are in use, or a new block could not
    // be had.
    T* Take()
    {
        Slot* slot = m_free;
        if (slot) {
            m_free = slot->next;
        } else if (m_made < m_capacity) {
            size_t const block = m_made / kBlockRecords;
            if (!m_blocks[block]) {
                m_blocks[block].reset(new (std::nothrow) Storage[kBlockRecords]);
                if (!m_blocks[block])
                    return nullptr;
            }
            slot = new (&m_blocks[block][m_made % kBlockRecords]) Slot;
            ++m_made;
        } else {
            return nullptr;
        }
        ++m_inUse;
        return &slot->record;
    }

    // -1 without records, -2 for a record that was never handed out.
    int Give(T* record)
    {
        if (!m_blocks)
            return -1;
        Slot* slot = SlotOf(record);
        if (!slot)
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
    struct Storage {
        alignas(Slot) unsigned char bytes[sizeof(Slot)];
    };
    static constexpr size_t kBlockBytes = 32 * 1024;
    static constexpr size_t kBlockRecords = sizeof(Storage) < kBlockBytes ? kBlockBytes / sizeof(Storage) : 1;

    Slot* SlotAt(size_t index)
    {
        return std::launder(reinterpret_cast<Slot*>(&m_blocks[index / kBlockRecords][index % kBlockRecords]));
    }

    // The slot of a record made by this pool, found by address alone.
    Slot* SlotOf(T* record)
    {
        auto const at = reinterpret_cast<uintptr_t>(record);
        for (size_t block = 0; block * kBlockRecords < m_made; ++block) {
            auto const first = reinterpret_cast<uintptr_t>(&m_blocks[block][0]);
            if (at < first)
                continue;
            size_t const index = (at - first) / sizeof(Storage);
            if (index >= kBlockRecords || block * kBlockRecords + index >= m_made)
                continue;
            Slot* const slot = SlotAt(block * kBlockRecords + index);
            return &slot->record == record ? slot : nullptr;
        }
        return nullptr;
    }

    void Destroy()
    {
        for (size_t i = 0; i < m_made; ++i)
            SlotAt(i)->~Slot();
        m_blocks.reset();
        m_free = nullptr;
        m_capacity = 0;
        m_made = 0;
        m_inUse = 0;
    }

    std::unique_ptr<std::unique_ptr<Storage[]>[]> m_blocks;
    Slot* m_free = nullptr;
    size_t m_capacity = 0;
    size_t m_made = 0; // records [0, m_made) exist
    size_t m_inUse = 0;
};

} // namespace mp2dmux
