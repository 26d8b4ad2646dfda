#include "VersionsFile.h"

#include "AttributeFile.h"
#include "BoardCore.h"
#include "sysport/SysPort.h"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace simboard {
namespace {

// The file under the root prefix, read past the port (this model stands in
// for it), or nothing when there is none.
bool rootedText(std::string& text)
{
    std::ifstream in(sp_path(VersionsFile::kPath), std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

}  // namespace

std::shared_ptr<SimFile> VersionsFile::open(const std::string& path, int flags, int& error)
{
    if (path != kPath) {
        error = ENOENT;
        return nullptr;
    }
    std::string text;
    if (!rootedText(text))
        text = m_text;
    return AttributeFile::open(flags, error, m_core.keepAlive(), m_core.mutex(),
                               [text] { return text; }, nullptr);
}

}  // namespace simboard
