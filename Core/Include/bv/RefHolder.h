#pragma once

#include <utility>

// Holds one reference on a reference-counted framework object (anything with
// AddRef and Release) and drops it exactly once.
//
// Taking a raw pointer adopts the reference the caller already owns (what a
// factory or a getter with an out-pointer hands out); share() takes a new
// one. Copying a holder adds a reference, so records that carry a holder (a
// queued command with its packet) keep the object alive while they are
// copied around; moving hands the reference over.
template <class T>
class CRefHolder
{
public:
    CRefHolder() = default;
    explicit CRefHolder(T* object) : m_Object(object) {}
    ~CRefHolder() { reset(); }

    CRefHolder(CRefHolder const& other) : m_Object(other.m_Object)
    {
        if (m_Object)
            m_Object->AddRef();
    }
    CRefHolder& operator=(CRefHolder const& other)
    {
        // The new reference is taken first: other may hold our last one.
        if (other.m_Object)
            other.m_Object->AddRef();
        reset(other.m_Object);
        return *this;
    }
    CRefHolder(CRefHolder&& other) noexcept : m_Object(std::exchange(other.m_Object, nullptr)) {}
    CRefHolder& operator=(CRefHolder&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_Object, nullptr));
        return *this;
    }

    // A holder with a new reference on an object the caller only borrows.
    static CRefHolder share(T* object)
    {
        if (object)
            object->AddRef();
        return CRefHolder(object);
    }

    T* get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }

    // Drops the current reference and offers the slot to an out-pointer call.
    T** receive()
    {
        reset();
        return &m_Object;
    }
    // Gives the reference away to the caller.
    T* release() { return std::exchange(m_Object, nullptr); }
    // Drops the current reference and adopts object's (may be null).
    void reset(T* object = nullptr)
    {
        T* const old = std::exchange(m_Object, object);
        if (old)
            old->Release();
    }

private:
    T* m_Object = nullptr;
};

// A new reference-counted object, owned by the holder from the start.
template <class T, class... Args>
CRefHolder<T> makeRef(Args&&... args)
{
    return CRefHolder<T>(new T(std::forward<Args>(args)...));
}
