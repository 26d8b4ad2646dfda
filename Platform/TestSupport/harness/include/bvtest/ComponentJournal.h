#pragma once

#include <string>
#include <vector>

namespace bvtest {

// The journal of the test component library (bvtest/TestComponentLibrary.h): what
// happened to its components, one line "<member name> <what>" each. The
// object keeps the library loaded, so the journal outlives the assemblies
// that use it; without the library every read is empty.
class ComponentJournal
{
public:
    ComponentJournal();
    ~ComponentJournal();
    ComponentJournal(ComponentJournal const&) = delete;
    ComponentJournal& operator=(ComponentJournal const&) = delete;

    bool valid() const { return m_Read && m_Clear; }
    void clear();
    // The lines that contain the text, in order (all without a text).
    std::vector<std::string> lines(std::string const& containing = std::string()) const;
    // How often exactly this line was written.
    int count(std::string const& line) const;
    // Position of the first line equal to line, or -1.
    int indexOf(std::string const& line) const;

private:
    void* m_Library = nullptr;
    int (*m_Read)(char*, int) = nullptr;
    void (*m_Clear)() = nullptr;
};

} // namespace bvtest
