#pragma once

#include <memory>
#include <utility>

#include "bv/RefHolder.h"

namespace bvtest {

// The shared library whose code runs the object (the one its virtual table
// lies in), held open until the last copy of the answer goes; empty for an
// object of the program itself or a null object.
std::shared_ptr<void> holdLibraryOf(void const* object);

// A reference to an object made by a component library, as the test
// assembly hands it out: it keeps that library loaded while it lives, so a
// test may hold a probe or a member's interface past the assembly's
// UnInitialize, or past the assembly itself, and still use and release it.
// The reference is always dropped before the library is let go.
template <class Interface>
class MemberRef
{
public:
    MemberRef() = default;
    // Adopts the reference the caller owns.
    explicit MemberRef(Interface* object) : m_Library(holdLibraryOf(object)), m_Object(object) {}
    ~MemberRef() { reset(); }

    MemberRef(MemberRef const&) = default;
    MemberRef(MemberRef&& other) noexcept = default;
    // The old object goes with its own hold, object first, whatever the
    // members' order of assignment would do.
    MemberRef& operator=(MemberRef other) noexcept
    {
        std::swap(m_Library, other.m_Library);
        std::swap(m_Object, other.m_Object);
        return *this;
    }

    Interface* get() const { return m_Object.get(); }
    Interface* operator->() const { return m_Object.get(); }
    explicit operator bool() const { return static_cast<bool>(m_Object); }

    void reset()
    {
        m_Object.reset();
        m_Library.reset();
    }

private:
    std::shared_ptr<void> m_Library;
    CRefHolder<Interface> m_Object;
};

} // namespace bvtest
