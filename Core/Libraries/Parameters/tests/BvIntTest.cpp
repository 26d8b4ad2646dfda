/*
 * Tests BV_INT, whose value, default and bounds are 64-bit and reachable through both the 32-bit
 * result-code calls and the 64-bit direct calls. A value set clamps to the range and then
 * truncates toward zero to a multiple of the quantum. Setting the range rounds both bounds and
 * rejects bad input. A default must lie inside the range, and the 32-bit getters report low bits
 * only. The fixture tests cover callback refusal, host notification, and how copy and assignment
 * treat the host and the callback.
 */
#include <climits>

#include <gtest/gtest.h>

#include "ParameterTestSupport.h"

namespace {

// Value and default both take value; the remaining arguments are min, max and quantum.
BV_INT makeInt(long long min, long long max, int quant, long long value = 0,
               IQueryInterface* owner = nullptr)
{
    return BV_INT(owner, CMetaString("Level"), value, value, min, max, quant);
}

struct ValueCase
{
    long long min, max;
    int quant;
    long long input, expected;
};

TEST(BvIntTest, SetValueClampsThenTruncatesTowardZero)
{
    // Trace for -10..10 with quantum 2 and input -7: -7 is inside the range, and -7 / 2 truncates
    // to -3, giving -6 rather than -8.
    ValueCase const cases[] = {
        {0, 10, 5, 7, 5},
        {0, 10, 5, 12, 10},
        {0, 10, 5, -3, 0},
        {-10, 10, 2, -7, -6},
        {-10, 10, 2, 7, 6},
        {-10, 10, 3, -10, -9},
        {-10, 10, 1, -11, -10},
        // Raised to 1; the multiple below it is outside the range, so the
        // one above it is taken.
        {1, 10, 2, 0, 2},
        // No multiple of the quantum in the range: the range wins.
        {3, 3, 2, 0, 3},
        // The maximum wins when the bounds cross.
        {5, 3, 1, 4, 3},
        {0, LLONG_MAX, 1, (1LL << 40) + 3, (1LL << 40) + 3},
        {0, LLONG_MAX, 1000, (1LL << 40) + 999, (1LL << 40) + 999 - ((1LL << 40) + 999) % 1000},
        {LLONG_MIN, LLONG_MAX, 1, LLONG_MIN, LLONG_MIN},
        {LLONG_MIN, LLONG_MAX, 7, LLONG_MAX, LLONG_MAX / 7 * 7},
        {LLONG_MIN, LLONG_MAX, 7, LLONG_MIN, LLONG_MIN / 7 * 7},
    };
    for (ValueCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "range " << c.min << ".." << c.max << " quantum "
                                          << c.quant << " input " << c.input);
        // Starting at 99 makes a stale value visible; the 32-bit path is checked only when the
        // input fits an int.
        BV_INT wide = makeInt(c.min, c.max, c.quant, 99);
        EXPECT_EQ(BV_OK, wide.setValue64(c.input));
        EXPECT_EQ(c.expected, wide.getValue64());
        if (c.input >= INT_MIN && c.input <= INT_MAX) {
            BV_INT narrow = makeInt(c.min, c.max, c.quant, 99);
            EXPECT_EQ(BV_OK, narrow.put_Value(static_cast<int>(c.input)));
            EXPECT_EQ(c.expected, narrow.getValue64());
        }
    }
}

TEST(BvIntTest, QuantumBelowOneDoesNotDivide)
{
    // A quantum of 0 or below skips quantising, so only clamping applies, and the quantum is
    // stored as given.
    for (int quant : {0, -1, INT_MIN}) {
        BV_INT level = makeInt(LLONG_MIN, LLONG_MAX, quant);
        EXPECT_EQ(BV_OK, level.setValue64(LLONG_MIN));
        EXPECT_EQ(LLONG_MIN, level.getValue64());
        EXPECT_EQ(BV_OK, level.setValue(-7));
        EXPECT_EQ(-7, level.getValue());
        EXPECT_EQ(quant, level.getQuant());
    }
}

struct RangeCase
{
    long long min, max;
    int quant;
    BVRESULT result;
    long long expectedMin, expectedMax;
};

TEST(BvIntTest, SetRangeRoundsBothBoundsTowardTheirFormula)
{
    // Positive bounds grow to the enclosing multiples; the truncating
    // divisions move negative bounds toward zero.
    RangeCase const cases[] = {
        {1, 10, 4, BV_OK, 0, 12},
        {0, 10, 5, BV_OK, 0, 10},
        {3, 9, 1, BV_OK, 3, 9},
        {-7, 10, 4, BV_OK, -4, 12},
        {-10, -5, 4, BV_OK, -8, 0},
        {-9, -1, 2, BV_OK, -8, 0},
        {-12, -4, 4, BV_OK, -12, 0},
        {0, LLONG_MAX, 1, BV_OK, 0, LLONG_MAX},
        {0, LLONG_MAX - 1, 4, BV_OK, 0, LLONG_MAX / 4 * 4},
        {LLONG_MIN, 0, 3, BV_OK, LLONG_MIN / 3 * 3, 0},
        {5, 5, 1, BV_FAIL, -100, 100},
        {6, 5, 1, BV_FAIL, -100, 100},
        {0, 10, 0, BV_FAIL, -100, 100},
        {0, 10, -2, BV_FAIL, -100, 100},
    };
    for (RangeCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "setRange64(" << c.min << ", " << c.max << ", "
                                          << c.quant << ")");
        BV_INT level = makeInt(-100, 100, 1, 50);
        EXPECT_EQ(c.result, level.setRange64(c.min, c.max, c.quant));
        EXPECT_EQ(c.expectedMin, level.getMin64());
        EXPECT_EQ(c.expectedMax, level.getMax64());
        // The quantum changes only when the call succeeds.
        EXPECT_EQ(c.result == BV_OK ? c.quant : 1, level.getQuant());
        // The value is not re-checked against the new range.
        EXPECT_EQ(50, level.getValue64());
    }
}

TEST(BvIntTest, IntRangeOperationsWidenBeforeRounding)
{
    BV_INT level = makeInt(0, 1, 1);
    // INT_MAX is widened before rounding up to 2^31, so it does not overflow to a negative bound.
    EXPECT_EQ(BV_OK, level.put_Range(INT_MIN, INT_MAX, 4));
    int min = 0, max = 0, quant = 0;
    EXPECT_EQ(BV_OK, level.get_Range(&min, &max, &quant));
    EXPECT_EQ(INT_MIN, level.getMin64());
    EXPECT_EQ(static_cast<long long>(INT_MAX) + 1, level.getMax64());
    EXPECT_EQ(INT_MIN, min);
    EXPECT_EQ(INT_MIN, max); // the low 32 bits of 2^31
    EXPECT_EQ(4, quant);
}

struct DefaultCase
{
    long long min, max;
    int quant;
    long long input;
    BVRESULT result;
    long long expected;
};

TEST(BvIntTest, DefaultMustLieInTheRangeAndIsQuantised)
{
    // Trace: 11 and -1 lie outside 0..10 and keep the default 3. 9 with quantum 2 becomes 8, -9
    // truncates toward zero to -8, and the bound 10 itself is allowed. The callback is never
    // consulted.
    DefaultCase const cases[] = {
        {0, 10, 1, 11, BV_FAIL, 3},
        {0, 10, 1, -1, BV_FAIL, 3},
        {0, 10, 2, 9, BV_OK, 8},
        {-10, 10, 2, -9, BV_OK, -8},
        {0, 10, 1, 10, BV_OK, 10},
    };
    for (DefaultCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "default " << c.input);
        BV_INT level(nullptr, CMetaString("Level"), 3, 3, c.min, c.max, c.quant);
        CallbackLog log;
        level.put_ApplyCallback(&log, recordCallback);
        EXPECT_EQ(c.result, level.put_DefaultValue(static_cast<int>(c.input)));
        EXPECT_EQ(c.expected, level.getDefaultValue64());
        EXPECT_EQ(0, log.calls);
    }
}

TEST(BvIntTest, MinAndMaxCannotCross)
{
    BV_INT level = makeInt(0, 10, 1, 5);
    // Each bound is checked against the other. Equal bounds are accepted here, though setRange64
    // refuses them.
    EXPECT_EQ(BV_FAIL, level.setMin(11));
    EXPECT_EQ(BV_FAIL, level.setMax64(-1));
    EXPECT_EQ(0, level.getMin());
    EXPECT_EQ(10, level.getMax());
    EXPECT_EQ(BV_OK, level.setMin(10));
    EXPECT_EQ(BV_OK, level.setMax64(10));
    EXPECT_EQ(10, level.getMin());
    // Neither bound moves the value.
    EXPECT_EQ(5, level.getValue());
}

TEST(BvIntTest, GettersReportLowThirtyTwoBits)
{
    long long const big = (1LL << 32) + 5;
    // The value 2^32+5 reads as 5 in 32 bits, the default as 6, min -(2^33)-2 as -2 and max 2^33+7
    // as 7.
    BV_INT level(nullptr, CMetaString("Level"), big, big + 1, -(1LL << 33) - 2, (1LL << 33) + 7, 1);
    int value = 0, defaultValue = 0, min = 0, max = 0;
    EXPECT_EQ(BV_OK, level.get_Value(&value));
    EXPECT_EQ(BV_OK, level.get_DefaultValue(&defaultValue));
    EXPECT_EQ(BV_OK, level.get_Min(&min));
    EXPECT_EQ(BV_OK, level.get_Max(&max));
    EXPECT_EQ(5, value);
    EXPECT_EQ(5, level.getValue());
    EXPECT_EQ(6, defaultValue);
    EXPECT_EQ(-2, min);
    EXPECT_EQ(7, max);
    EXPECT_EQ(big, level.getValue64());
    EXPECT_EQ(big + 1, level.getDefaultValue64());
}

TEST(BvIntTest, NullOutPointersAreRefused)
{
    BV_INT level = makeInt(0, 10, 1);
    EXPECT_EQ(BV_FAIL, level.get_Value(nullptr));
    EXPECT_EQ(BV_FAIL, level.get_DefaultValue(nullptr));
    EXPECT_EQ(BV_FAIL, level.get_Min(nullptr));
    EXPECT_EQ(BV_FAIL, level.get_Max(nullptr));
    EXPECT_EQ(BV_FAIL, level.get_Quant(nullptr));
    EXPECT_EQ(BV_FAIL, level.get_Type(nullptr));
    EXPECT_EQ(BV_FAIL, level.get_AccessFlags(nullptr));
    EXPECT_EQ(BV_FAIL, level.get_Owner(nullptr));
    // Only the all-null call is refused; a partial request fills just the pointers given.
    EXPECT_EQ(BV_FAIL, level.getRange(nullptr, nullptr, nullptr));
    EXPECT_EQ(BV_FAIL, level.getRange64(nullptr, nullptr, nullptr));
    long long max = 0;
    EXPECT_EQ(BV_OK, level.getRange64(nullptr, &max, nullptr));
    EXPECT_EQ(10, max);
}

class BvIntCallbackTest : public ::testing::Test
{
protected:
    RecordingHost host;
    // The fixture holds value 4 in 0..10 with quantum 2, plus a recording host.
    BV_INT level{&host, CMetaString("Level"), 4, 4, 0, 10, 2};
    CallbackLog log;

    void SetUp() override { level.put_ApplyCallback(&log, recordCallback); }
};

TEST_F(BvIntCallbackTest, RefusingCallbackLeavesValueAndSilencesHost)
{
    log.answer = BV_FAIL;
    // 7 quantises to 6 and the callback is told 6 before refusing, so the value stays 4.
    EXPECT_EQ(BV_FAIL, level.put_Value(7));
    EXPECT_EQ(4, level.getValue());
    EXPECT_EQ(1, log.calls);
    EXPECT_EQ(6, log.lastValue); // the value it would have become
    EXPECT_EQ("", log.lastText);
    EXPECT_EQ(0, host.notifications());
}

TEST_F(BvIntCallbackTest, AcceptedSameValueIsReportedEachTime)
{
    EXPECT_EQ(BV_OK, level.setValue(8));
    // 9 quantises to 8, the value already held, yet it is still announced to both the callback and
    // the host.
    EXPECT_EQ(BV_OK, level.setValue64(9));
    EXPECT_EQ(8, level.getValue());
    EXPECT_EQ(2, log.calls);
    EXPECT_EQ(2, host.notifications());
    void* view = nullptr;
    ASSERT_EQ(BV_OK, level.QueryInterface(BVIID_IxParameter, &view));
    EXPECT_EQ(view, host.lastParameter());
}

TEST_F(BvIntCallbackTest, CallbackSeesLowBitsOfWideValue)
{
    level.setRange64(0, 1LL << 40, 1);
    // The callback receives only the low 32 bits of 2^32+3, which is 3.
    EXPECT_EQ(BV_OK, level.setValue64((1LL << 32) + 3));
    EXPECT_EQ(3, log.lastValue);
}

TEST_F(BvIntCallbackTest, NullCallbackSwitchesItOff)
{
    EXPECT_EQ(BV_OK, level.put_ApplyCallback(nullptr, nullptr));
    log.answer = BV_FAIL;
    // No callback runs, so its refusing answer has no effect, while the host is still notified.
    EXPECT_EQ(BV_OK, level.put_Value(2));
    EXPECT_EQ(0, log.calls);
    EXPECT_EQ(1, host.notifications());
}

TEST_F(BvIntCallbackTest, CopyHasItsOwnHostButNoCallback)
{
    // The flags and display text are changed first so the copy can be shown to carry them.
    level.setAccessFlags(0x3);
    level.setDisplayText(CMetaString("Shown"));
    {
        BV_INT copy(level);
        EXPECT_EQ(2, host.references());
        EXPECT_EQ(&host, copy.getOwner());
        EXPECT_EQ("Level", str(copy.getName()));
        EXPECT_EQ("Shown", str(copy.getDisplayText()));
        EXPECT_EQ(0x3u, copy.getAccessFlags());
        EXPECT_EQ(4, copy.getValue());
        EXPECT_EQ(2, copy.getQuant());
        log.answer = BV_FAIL;
        EXPECT_EQ(BV_OK, copy.put_Value(10));
        EXPECT_EQ(0, log.calls);
    }
    // Destroying the copy released its reference on the host.
    EXPECT_EQ(1, host.references());
}

TEST_F(BvIntCallbackTest, AssignmentKeepsTargetCallbackAndTakesSourceHost)
{
    BV_INT target(nullptr, CMetaString("Other"), 0, 0, -5, 5, 1);
    CallbackLog targetLog;
    target.put_ApplyCallback(&targetLog, recordCallback);
    // Assignment takes the source's host, name and range but keeps the target's own callback: only
    // targetLog sees the next put. setOwner(nullptr) then returns the extra reference.
    target = level;
    EXPECT_EQ(&host, target.getOwner());
    EXPECT_EQ(2, host.references());
    EXPECT_EQ("Level", str(target.getName()));
    EXPECT_EQ(10, target.getMax());
    EXPECT_EQ(BV_OK, target.put_Value(6));
    EXPECT_EQ(1, targetLog.calls);
    EXPECT_EQ(0, log.calls);
    target.setOwner(nullptr);
    EXPECT_EQ(1, host.references());
}

} // namespace
