// The engine's events as the console traces them.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BvHttpLib.h"
#include "bvtest/RecordingTraceChannel.h"

// Each case builds one event, hands it to TestEventCallback with a recording channel, and requires
// a return of 0 and exactly one debug-level record whose text matches exactly.
TEST(EventCallback, TracesEachEventAtDebugLevel)
{
    struct Case
    {
        unsigned identifier;
        unsigned count;
        std::vector<unsigned> data;
        char const* text;
        char const* traced;
    };
    // The first case expects all seven data words spelled out by field name. Data[0] of 1 or 0
    // chooses Succeeded or Failed. An identifier not handled by name, such as 0x8000, falls back
    // to a generic line with count, hex id, data[0] and the text.
    Case const cases[] = {
        {0x50001, 7, {1, 2, 3, 1920, 1080, 1, 50000}, "",
         "BV_EVENTS : INPUT_STATE : eId=1 eVideoInput=2, eState=3, ulWidth=1920, ulHeight=1080, "
         "bIsInterlaced=1 ulFrameRate=50000"},
        {0x10000020, 1, {1}, "new.bin", "BV_EVENTS : HTTPUPLOAD_STATUS : Succeeded \"new.bin\""},
        {0x10000020, 1, {0}, "new.bin", "BV_EVENTS : HTTPUPLOAD_STATUS : Failed \"new.bin\""},
        {0x8000, 1, {7}, "Decoder: UDP",
         "BV_EVENTS : callback cnt = 1, id = 0x8000, data[0] = 7, msg = 'Decoder: UDP'"},
    };
    for (Case const& c : cases) {
        RecordingTraceChannel channel;
        // Zeroing first leaves unused data words and the rest of the text array at zero.
        __BV_EVENT event = {};
        event.identifier = c.identifier;
        event.count = c.count;
        for (size_t i = 0; i < c.data.size(); ++i)
            event.data[i] = c.data[i];
        // At most size - 1 bytes are copied, so the last zeroed byte always terminates the text.
        std::strncpy(event.text, c.text, sizeof event.text - 1);
        EXPECT_EQ(TestEventCallback(&channel, &event), 0u);
        auto const records = channel.records();
        // The assert ends this case's checks before records[0] is read when the count is wrong,
        // and prints the expected line to name the case.
        ASSERT_EQ(records.size(), 1u) << c.traced;
        EXPECT_EQ(records[0].level, BV_TRACE_DEBUG);
        EXPECT_EQ(records[0].text, c.traced);
    }
}
