#pragma once

// Table cases for the record checks: a change to a valid record, the
// expected result and, when valid, what the normalised record must hold.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

template <typename Record>
struct RecordCase {
    const char* name;
    std::function<void(Record&)> request;
    int result;
    std::function<void(Record const&)> stored;  // checked when valid
};

template <typename Record, typename Check>
void runRecordCases(std::initializer_list<RecordCase<Record>> cases, Record const& base,
                    Check check)
{
    for (RecordCase<Record> const& c : cases) {
        SCOPED_TRACE(c.name);
        Record record = base;
        c.request(record);
        ASSERT_EQ(check(record), c.result);
        if (c.result == 0 && c.stored)
            c.stored(record);
    }
}
