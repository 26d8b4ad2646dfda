/*
 * Keeps one process-wide journal of text lines behind a mutex, and the test-component base that
 * writes its life-cycle calls and commands into it. journal appends a line; BvTestJournalRead and
 * BvTestJournalClear are C entry points through which tests read and empty it. Each component line
 * starts with the member name m_Name.
 */
#include "BvTestComponentBase.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "bv/ControlCommand.h"

namespace {

std::mutex g_JournalLock;
std::vector<std::string> g_Journal;

} // namespace

void journal(std::string const& line)
{
    std::lock_guard<std::mutex> lock(g_JournalLock);
    g_Journal.push_back(line);
}

// The journal as lines joined by "\n" into buffer (cut to size, always
// terminated); answers the length the whole text needs.
extern "C" int BvTestJournalRead(char* buffer, int size)
{
    std::lock_guard<std::mutex> lock(g_JournalLock);
    std::string text;
    for (std::string const& line : g_Journal)
        text += line + "\n";
    if (buffer && size > 0) {
        std::size_t const count = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return static_cast<int>(text.size());
}

extern "C" void BvTestJournalClear()
{
    std::lock_guard<std::mutex> lock(g_JournalLock);
    g_Journal.clear();
}

CBvTestComponentBase::CBvTestComponentBase()
{
    // "Initialize Count" is registered as a status parameter by every test component.
    addStatus(&m_InitializeCount);
}

CBvTestComponentBase::~CBvTestComponentBase()
{
    note("destroyed");
}

void CBvTestComponentBase::addStatus(IxParameter* parameter)
{
    parameter->put_AccessFlags(0x201);
    AddParameter(parameter);
}

void CBvTestComponentBase::note(char const* what)
{
    journal(std::string(m_Name.charArray()) + " " + what);
}

BVRESULT CBvTestComponentBase::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    // Set to 1 even when the base Initialize failed; the journal line tells a null entry apart.
    m_InitializeCount.put_Value(1);
    note(entry ? "initialize" : "initialize without entry");
    return result;
}

BVRESULT CBvTestComponentBase::ReInitialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::ReInitialize(entry);
    int count = 0;
    // Read, add one, write back: two calls racing could lose a count.
    m_InitializeCount.get_Value(&count);
    m_InitializeCount.put_Value(count + 1);
    note("reinitialize");
    return result;
}

BVRESULT CBvTestComponentBase::UnInitialize(IXmlEntry* entry)
{
    // Journaled before the base runs, so the line appears even if the base UnInitialize fails.
    note("uninitialize");
    return IBaseComponentImpl::UnInitialize(entry);
}

BVRESULT CBvTestComponentBase::OnExecuteCommand(__BV_CONTROL_COMMAND* command)
{
    // Gives "<name> command <type> <command name>", with the type as a decimal number.
    journal(std::string(m_Name.charArray()) + " command " + std::to_string(command->type) + " " +
            command->name.charArray());
    return BV_OK;
}
