/*
 * Checks how ChainLatency splits a latency budget of kMaxSamples between oversampling, linear
 * phase and impulse. combine takes the three requested delays and a flag for whether the impulse
 * counts toward the reported total. It returns the applied parts and that total. A table pins
 * exact results, and every case also checks two rules: the parts fit the lines, and the total is
 * the applied sum. The second test checks that impulseLimit leaves room for the largest other
 * delays.
 */
#include <gtest/gtest.h>

#include "dsp/ChainLatency.h"

namespace
{
struct Case
{
    const char* name;
    int oversampling, linearPhase, impulse;
    bool guitarCounts;
    ChainLatency expected;
};
} // namespace

TEST (ChainLatency, PartsAddUpAndAreGrantedInTurnWhenTheyExceedTheLines)
{
    constexpr int max = ChainLatency::kMaxSamples;

    // Parts are granted in turn: oversampling first, then linear phase, then the impulse. For
    // "impulse too long", 65 + 255 = 320 is taken, so the impulse gets max - 320. For "linear
    // phase too long", oversampling takes 100, linear phase gets max - 100 and the impulse gets 0.
    const Case cases[] {
        { "nothing", 0, 0, 0, false, { 0, 0, 0, 0 } },
        { "oversampling", 65, 0, 0, false, { 65, 0, 0, 65 } },
        { "all three", 65, 255, 30, true, { 65, 255, 30, 350 } },
        { "impulse installed, section off", 6, 0, 530, false, { 6, 0, 530, 6 } },
        { "negative requests count as none", -4, -1, -9, true, { 0, 0, 0, 0 } },
        { "exactly full", 65, 255, max - 320, true, { 65, 255, max - 320, max } },
        // Beyond the lines: the impulse gets what is left, so the total is the sum of what is applied.
        { "impulse too long", 65, 255, max, true, { 65, 255, max - 320, max } },
        { "impulse too long, section off", 65, 255, max, false, { 65, 255, max - 320, 320 } },
        { "linear phase too long", 100, max, 50, true, { 100, max - 100, 0, max } },
        { "oversampling too long", max + 7, 10, 10, true, { max, 0, 0, max } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto latency = ChainLatency::combine (c.oversampling, c.linearPhase, c.impulse, c.guitarCounts);
        EXPECT_EQ (latency.oversampling, c.expected.oversampling);
        EXPECT_EQ (latency.linearPhase, c.expected.linearPhase);
        EXPECT_EQ (latency.impulse, c.expected.impulse);
        EXPECT_EQ (latency.total, c.expected.total);

        // Whatever is asked, the lines hold it and the report is the delay the parts really apply.
        EXPECT_LE (latency.oversampling + latency.linearPhase + latency.impulse, max);
        // The applied impulse enters the total only when guitarCounts is set. For "impulse
        // installed, section off", 6 + 0 + 530 is applied but 6 is reported.
        EXPECT_EQ (latency.total, latency.oversampling + latency.linearPhase + (c.guitarCounts ? latency.impulse : 0));
    }
}

TEST (ChainLatency, ImpulseLimitLeavesRoomForTheLargestOtherDelays)
{
    for (const int oversampling : { 0, 6, 65, 9000 })
    {
        const int limit = ChainLatency::impulseLimit (oversampling);
        // Linear phase is asked at its maximum, so an impulse at the limit survives only if the
        // limit truly leaves room. The value 9000 tries an oversampling request that is large
        // enough to squeeze the limit.
        const auto latency = ChainLatency::combine (oversampling, ChainLatency::kMaxLinearPhaseSamples, limit, true);
        EXPECT_EQ (latency.impulse, limit) << oversampling << ": an impulse within the limit is never cut";
        EXPECT_GE (limit, 0);
    }
}
