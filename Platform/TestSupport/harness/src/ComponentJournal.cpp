/*
 * Reads and clears the hook journal of the test component library by loading that library and
 * calling its exported journal functions. Each count() or indexOf() call reads the journal afresh
 * through lines(). Without the library or either function, reads answer nothing and clear does
 * nothing.
 */
#include "bvtest/ComponentJournal.h"

#include <dlfcn.h>

#include <algorithm>

#include "bvtest/ComponentLibrary.h"

namespace bvtest {

ComponentJournal::ComponentJournal()
{
    std::string const path = testComponentDirectory() + "/libBvTestComponents.so";
    // If the engine has already loaded this path, dlopen answers that same copy, so this reads the
    // journal its components write.
    m_Library = dlopen(path.c_str(), RTLD_NOW);
    if (!m_Library)
        return;
    m_Read = reinterpret_cast<int (*)(char*, int)>(dlsym(m_Library, "BvTestJournalRead"));
    m_Clear = reinterpret_cast<void (*)()>(dlsym(m_Library, "BvTestJournalClear"));
}

ComponentJournal::~ComponentJournal()
{
    if (m_Library)
        dlclose(m_Library);
}

void ComponentJournal::clear()
{
    if (m_Clear)
        m_Clear();
}

std::vector<std::string> ComponentJournal::lines(std::string const& containing) const
{
    if (!m_Read)
        return {};
    // A call with no buffer answers the journal's length. The second call gets that length plus
    // one byte of room, and the resize then drops the extra byte.
    int const size = m_Read(nullptr, 0);
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    m_Read(&text[0], size + 1);
    text.resize(static_cast<std::size_t>(size));
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        if (line.find(containing) != std::string::npos)
            out.push_back(std::move(line));
    }
    return out;
}

int ComponentJournal::count(std::string const& line) const
{
    std::vector<std::string> const all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
}

int ComponentJournal::indexOf(std::string const& line) const
{
    std::vector<std::string> const all = lines();
    auto const found = std::find(all.begin(), all.end(), line);
    return found == all.end() ? -1 : static_cast<int>(found - all.begin());
}

} // namespace bvtest
