#pragma once

// What the engine's test components share: a journal of what happened to
// them, readable by the tests through two C entry points of the library, and
// a base that writes the life-cycle calls and commands into it.

#include <string>

#include "BaseComponentImpl.h"
#include "BvParameters.h"

// Appends one line to the library's journal.
void journal(std::string const& line);

// The component base of the test components: every life-cycle call and
// command goes into the journal as "<member name> <what>", and the status
// parameter "Initialize Count" counts Initialize and ReInitialize calls
// (Initialize sets it to 1, each ReInitialize adds 1).
class CBvTestComponentBase : public IBaseComponentImpl
{
public:
    CBvTestComponentBase();

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT ReInitialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CBvTestComponentBase() override;

    BVRESULT OnExecuteCommand(__BV_CONTROL_COMMAND* command) override;
    void note(char const* what);
    // Registers a parameter that reports status: read-only, never stored.
    void addStatus(IxParameter* parameter);

private:
    BV_INT m_InitializeCount{nullptr, "Initialize Count", 0, 0, 0, 1 << 30, 1};
};
