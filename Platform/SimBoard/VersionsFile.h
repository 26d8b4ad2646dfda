#pragma once

// "/etc/versions", the firmware's version file: the file under the root
// prefix when there is one, else the text the board was given. Read-only.

#include "simboard/SimDevice.h"

#include <string>

namespace simboard {

class BoardCore;

class VersionsFile : public SimDevice
{
public:
    static constexpr const char* kPath = "/etc/versions";

    VersionsFile(BoardCore& core, std::string text) : m_core(core), m_text(std::move(text)) {}

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

private:
    BoardCore& m_core;
    const std::string m_text;
};

}  // namespace simboard
