#pragma once

#include <mutex>
#include <string>
#include <vector>

// The telemetry counters of one channel. Identifiers are positions in
// creation order and fit the 8-bit identifier of the channel interface.
class CTelemetry
{
public:
    static constexpr unsigned int MAX_COUNTERS = 256;

    // A name created twice gives the first counter back.
    bool create(char const* name, long long minimum, long long maximum, long long alarm,
                bool enabled, unsigned char* counterId);
    // Kept as given, also outside the counter's range (the range tells a
    // display how to scale the counter); ignored by a disabled counter.
    bool sample(unsigned char counterId, long long value);
    // False when the counter has no sample yet.
    bool read(unsigned char counterId, long long* value) const;
    bool name(unsigned char counterId, std::string& out) const;

private:
    struct Counter
    {
        std::string name;
        long long minimum;
        long long maximum;
        long long alarm;
        bool enabled;
        bool sampled;
        long long last;
    };

    mutable std::mutex m_Mutex;
    std::vector<Counter> m_Counters;
};
