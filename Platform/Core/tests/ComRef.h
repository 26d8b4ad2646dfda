#pragma once

#include <utility>

// Holds one framework reference and releases it once.
template <typename T>
class ComRef
{
public:
    ComRef() = default;
    explicit ComRef(T* object) : m_Object(object) {}
    ~ComRef() { reset(); }
    ComRef(ComRef&& other) noexcept : m_Object(std::exchange(other.m_Object, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_Object = std::exchange(other.m_Object, nullptr);
        }
        return *this;
    }
    ComRef(ComRef const&) = delete;
    ComRef& operator=(ComRef const&) = delete;

    T* get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }
    // For out-parameters: the old reference goes first.
    T** put()
    {
        reset();
        return &m_Object;
    }
    void reset()
    {
        if (m_Object)
            std::exchange(m_Object, nullptr)->Release();
    }

private:
    T* m_Object = nullptr;
};

// A new reference-counted object owned by the holder.
template <typename T, typename... Args>
ComRef<T> makeRef(Args&&... args)
{
    return ComRef<T>(new T(std::forward<Args>(args)...));
}
