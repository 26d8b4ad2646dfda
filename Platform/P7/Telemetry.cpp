/*
 * Keeps one channel's counters in a vector under one mutex. A counter's identifier is its index in
 * the vector: create hands it out, and every other call checks it against the size. A counter
 * records only its last sample and whether it has had one.
 */
#include "Telemetry.h"

bool CTelemetry::create(char const* name, long long minimum, long long maximum,
                        long long alarm, bool enabled, unsigned char* counterId)
{
    if (!name || !counterId || minimum > maximum)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The name lookup comes before the size limit, so an existing name is still found when the
    // table already holds 256 counters.
    for (size_t i = 0; i < m_Counters.size(); ++i) {
        if (m_Counters[i].name == name) {
            *counterId = static_cast<unsigned char>(i);
            return true;
        }
    }
    if (m_Counters.size() >= MAX_COUNTERS)
        return false;
    m_Counters.push_back(Counter{name, minimum, maximum, alarm, enabled, false, 0});
    *counterId = static_cast<unsigned char>(m_Counters.size() - 1);
    return true;
}

bool CTelemetry::sample(unsigned char counterId, long long value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (counterId >= m_Counters.size())
        return false;
    Counter& counter = m_Counters[counterId];
    // A disabled counter reports success but keeps sampled false, so read keeps failing for it.
    if (!counter.enabled)
        return true;
    counter.last = value;
    counter.sampled = true;
    return true;
}

bool CTelemetry::read(unsigned char counterId, long long* value) const
{
    if (!value)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (counterId >= m_Counters.size() || !m_Counters[counterId].sampled)
        return false;
    *value = m_Counters[counterId].last;
    return true;
}

bool CTelemetry::name(unsigned char counterId, std::string& out) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (counterId >= m_Counters.size())
        return false;
    out = m_Counters[counterId].name;
    return true;
}
