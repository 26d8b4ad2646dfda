/*
 * Serves thermal zone 0's "temp" and "type" attributes through AttributeFile under the board's
 * mutex and keep-alive; any other path gets ENOENT.
 */
#include "ThermalModel.h"

#include "AttributeFile.h"
#include "BoardCore.h"

#include <cerrno>

namespace simboard {

std::shared_ptr<SimFile> ThermalModel::open(const std::string& path, int flags, int& error)
{
    if (path == "/sys/class/thermal/thermal_zone0/temp") {
        // The lambda captures this rather than a copy, so it yields m_text as it stands whenever
        // it is called.
        return AttributeFile::open(flags, error, m_core.keepAlive(), m_core.mutex(),
                                   [this] { return m_text; }, nullptr);
    }
    if (path == "/sys/class/thermal/thermal_zone0/type") {
        return AttributeFile::open(flags, error, m_core.keepAlive(), m_core.mutex(),
                                   [] { return std::string("cpu-thermal\n"); }, nullptr);
    }
    error = ENOENT;
    return nullptr;
}

void ThermalModel::setMillidegrees(int millidegrees)
{
    // For example, 52500 becomes "52500\n".
    m_text = std::to_string(millidegrees) + "\n";
}

}  // namespace simboard
