#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "TraceConfig.h"

// The destination of one trace node: lines from any thread are written whole,
// one write each, under one lock, and the destination can be switched while
// other threads write.
class CTraceSink
{
public:
    CTraceSink();
    ~CTraceSink();
    CTraceSink(CTraceSink const&) = delete;
    CTraceSink& operator=(CTraceSink const&) = delete;

    // Applies what the settings name; false when one of them could not be
    // used (that one then keeps its previous value, and standard error hears
    // why).
    bool apply(TraceSettings const& settings);

    bool accepts(unsigned char level) const { return level >= m_MinLevel.load(); }
    void write(std::string const& line);

private:
    bool setDestination(TraceDestination const& destination);
    void closeFile();

    std::mutex m_Mutex;  // guards the destination; held for each write
    TraceDestination::Kind m_Kind = TraceDestination::Kind::Stderr;
    int m_File = -1;     // owned; for Kind::File
    std::atomic<unsigned char> m_MinLevel{1};
};
