/*
 * Keeps each traced line as a Record in a mutex-guarded vector and counts references without ever
 * freeing the object. Trace packs its arguments and hands them to TraceV, which formats the text
 * and appends the record. The query methods copy or scan the records under the same lock, and
 * clear empties them between steps of a test. Every counter call answers false, so only lines are
 * kept.
 */
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bv/ITraceChannel.h"

// A trace channel that keeps every line traced to it, for tests that check
// what a piece of the system logs and whether it holds the channel. The test
// owns the object: Release never deletes it, the count is only observed.
// Thread-safe, since components trace from their own threads.
class RecordingTraceChannel : public ITraceChannel
{
public:
    struct Record
    {
        unsigned char level;
        unsigned char module;
        std::string file;
        std::string function;
        std::string text;
    };

    // A null `out` fails at once. An unknown interface clears `*out` and returns BV_NOINTERFACE
    // without adding a reference. A match adds one, so references() rises by one per successful
    // query.
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        if (!out)
            return BV_FAIL;
        *out = nullptr;
        if (iid != BVIID_IQueryInterface && iid != BVIID_ITraceChannel)
            return BV_NOINTERFACE;
        AddRef();
        *out = iid == BVIID_ITraceChannel ? static_cast<void*>(static_cast<ITraceChannel*>(this))
                                          : static_cast<void*>(static_cast<IQueryInterface*>(this));
        return BV_OK;
    }
    unsigned int AddRef() override { return ++m_References; }
    unsigned int Release() override { return --m_References; }

    void Trace(unsigned int id, unsigned char level, unsigned char module, unsigned int line,
               char const* file, char const* function, char const* format, ...) override
    {
        va_list args;
        va_start(args, format);
        TraceV(id, level, module, line, file, function, format, args);
        va_end(args);
    }
    void TraceV(unsigned int, unsigned char level, unsigned char module, unsigned int,
                char const* file, char const* function, char const* format,
                va_list args) override
    {
        // The length is measured on a copy of `args`, because vsnprintf consumes the list it is
        // given. The second call then writes into `text` with one byte more for the terminator:
        // for "%d" with 42 the size is 2, and 3 bytes are written.
        va_list measure;
        va_copy(measure, args);
        int const size = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        // A negative size, from a format vsnprintf rejects, still records a line, with empty text.
        std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        if (size > 0)
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        // The lock is taken only after formatting, so slow formats from several threads do not
        // wait on each other; null file or function names are kept as empty strings.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Records.push_back({level, module, file ? file : "", function ? function : "", text});
    }

    bool CreateCounter(char const*, long long, long long, long long, bool,
                       unsigned char*) override
    {
        return false;
    }
    bool AddSample(unsigned char, long long) override { return false; }
    bool ReadCounter(unsigned char, long long*) override { return false; }
    bool Reconfigure(CMetaString const&) override { return false; }
    bool GetCounterName(unsigned char, CMetaString&) override { return false; }

    unsigned int references() const { return m_References; }

    // Returns a copy, so a test can walk it while components keep tracing.
    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Records;
    }

    // Lines of exactly this text.
    int count(std::string const& text) const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        int n = 0;
        for (Record const& record : m_Records)
            n += record.text == text;
        return n;
    }

    // Lines whose text contains the fragment.
    int countContaining(std::string const& fragment) const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        int n = 0;
        for (Record const& record : m_Records)
            n += record.text.find(fragment) != std::string::npos;
        return n;
    }

    // The first line of exactly this text.
    std::optional<Record> find(std::string const& text) const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (Record const& record : m_Records) {
            if (record.text == text)
                return record;
        }
        return std::nullopt;
    }

    // A line of exactly this level and text was traced.
    bool logged(unsigned char level, std::string const& text) const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (Record const& record : m_Records) {
            if (record.level == level && record.text == text)
                return true;
        }
        return false;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Records.clear();
    }

private:
    // Starts at 1, the reference the owning test holds.
    std::atomic<unsigned int> m_References{1};
    mutable std::mutex m_Lock;
    std::vector<Record> m_Records;
};
