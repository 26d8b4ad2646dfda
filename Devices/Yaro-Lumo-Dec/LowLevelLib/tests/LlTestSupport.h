#pragma once

// What the low-level library's tests share: a trace channel that records,
// and a fixture that installs a simulated board and closes the process's
// board context again after each test.

#include "LowLevelLib.h"

#include "bv/ITraceChannel.h"
#include "simboard/SimBoard.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace lltest {

class RecordingChannel : public ITraceChannel
{
public:
    struct Record {
        unsigned char level;
        unsigned char module;
        std::string text;
    };

    BVRESULT QueryInterface(__BVIID__, void** out) override
    {
        if (out)
            *out = nullptr;
        return BV_NOINTERFACE;
    }
    unsigned int AddRef() override { return ++references; }
    unsigned int Release() override { return --references; }
    void Trace(unsigned int id, unsigned char level, unsigned char module, unsigned int line,
               char const* file, char const* function, char const* format, ...) override
    {
        va_list args;
        va_start(args, format);
        TraceV(id, level, module, line, file, function, format, args);
        va_end(args);
    }
    void TraceV(unsigned int, unsigned char level, unsigned char module, unsigned int,
                char const*, char const*, char const* format, va_list args) override
    {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        records.push_back({level, module, text});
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

    bool logged(unsigned char level, const std::string& text) const
    {
        for (const Record& record : records) {
            if (record.level == level && record.module == 3 && record.text == text)
                return true;
        }
        return false;
    }

    unsigned int references = 1;
    std::vector<Record> records;
};

class BoardFixture : public ::testing::Test
{
protected:
    explicit BoardFixture(simboard::SimBoardConfig config = {}) : m_board(std::move(config)) {}

    void SetUp() override { ASSERT_TRUE(m_board.install()); }

    void TearDown() override
    {
        // The context is process-wide: leave it closed for the next test.
        if (m_handle)
            while (LL_CloseBoard(m_handle) == 0) {
            }
    }

    // Opens with reset and no automation, as the bench program does.
    void open(ITraceChannel* channel = nullptr)
    {
        ASSERT_EQ(LL_OpenBoard(0, 0, channel, 1, 0, &m_handle), 0);
    }

    simboard::SimFpga& fpga() { return m_board.fpga(); }

    simboard::SimBoard m_board;
    void* m_handle = nullptr;
};

}  // namespace lltest
