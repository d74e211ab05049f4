/*
 * Checks BandOversampler against juce::dsp::Oversampling. The tests cover which constructor
 * arguments make it run its own half-band FIR or polyphase IIR kernel, and that its latency equals
 * the framework's for the same arguments. They also check that a BandSaturator driven through it
 * gives output identical bit for bit to one driven through the framework's oversampler. Finally,
 * its static grouped up- and down-sampling calls must give the same samples as one-by-one calls on
 * twin instances. Irregular chunk sizes and mid-stream resets exercise the state carried between
 * blocks, and counting scopes require processing not to allocate.
 */
#include "BandSaturatorTestSupport.h"

#include "dsp/BandOversampler.h"
#include "support/AllocationCounter.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

using namespace saturatortest;

TEST (BandOversampler, HalfBandKernelOnlyForTheMaximumQualityIntegerLatencyFir)
{
    using F = juce::dsp::Oversampling<float>;
    // Arguments follow the juce::dsp::Oversampling order: channels, factor exponent (3 is 8x),
    // filter type, max quality, integer latency. Only this first line keeps FIR, max quality and
    // integer latency together. Each of the other three lines drops exactly one of them.
    EXPECT_TRUE (BandOversampler (2, 3, F::filterHalfBandFIREquiripple, true, true).usesHalfBandKernel());
    EXPECT_FALSE (BandOversampler (2, 3, F::filterHalfBandPolyphaseIIR, true, true).usesHalfBandKernel());
    EXPECT_FALSE (BandOversampler (2, 3, F::filterHalfBandFIREquiripple, false, true).usesHalfBandKernel());
    EXPECT_FALSE (BandOversampler (2, 3, F::filterHalfBandFIREquiripple, true, false).usesHalfBandKernel());
}

TEST (BandOversampler, PolyphaseIirKernelOnlyForTheMaximumQualityIntegerLatencyIir)
{
    using F = juce::dsp::Oversampling<float>;
    // One filter type and flag combination, with whether the polyphase IIR kernel is expected;
    // only the first row expects it.
    struct Case
    {
        F::FilterType type;
        bool maxQuality, integerLatency, expected;
    };

    for (const auto& c : { Case { F::filterHalfBandPolyphaseIIR, true, true, true },
                           Case { F::filterHalfBandPolyphaseIIR, false, true, false },
                           Case { F::filterHalfBandPolyphaseIIR, true, false, false },
                           Case { F::filterHalfBandFIREquiripple, true, true, false } })
    {
        BandOversampler oversampler (2, 3, c.type, c.maxQuality, c.integerLatency);
        EXPECT_EQ (oversampler.usesPolyphaseIirKernel(), c.expected)
            << c.type << " " << c.maxQuality << " " << c.integerLatency;

        // Whatever does the work, the latency is the framework's.
        F framework (2, 3, c.type, c.maxQuality, c.integerLatency);
        // Both are initialised with the same 64-sample maximum block before their latencies are
        // compared.
        framework.initProcessing (64);
        oversampler.initProcessing (64);
        EXPECT_EQ (oversampler.getLatencyInSamples(), framework.getLatencyInSamples());
    }
}

// Every character through a saturator running on a BandOversampler matches the same saturator
// (a fresh one at the same address: its noise is seeded from it) running on the framework's oversampler of the same
// kind, bit for bit: irregular chunks, a reset of the oversampler halfway (as a mode switch does), and no allocation
// while processing.
TEST_F (BandSaturatorTest, BandOversamplerSoundsExactlyLikeTheFrameworkOversampler)
{
    constexpr int kMaxBlock = 512;
    constexpr int kLength = 8192;
    // The sizes repeat every eight blocks, 1808 samples per cycle. They mix single samples, 3 and
    // 37 with 511 and the full 512, so very small and near-maximum blocks both occur.
    const int chunks[] { 512, 37, 1, 200, 511, 64, 3, 480 };

    for (const auto kind : { Oversampling::iir, Oversampling::fir })
    {
        for (int mode = 0; mode < 6; ++mode)
        {
            SCOPED_TRACE (std::string (modeName (mode)) + ", " + oversamplingName (kind));
            Harness harness (48000.0, kind, kMaxBlock);
            // Built with the filter type matching the harness's kind, max quality and integer
            // latency. The two checks below confirm that FIR takes the half-band kernel and that
            // the latency equals the harness oversampler's.
            BandOversampler oversampler (2, 3,
                                         kind == Oversampling::iir ? BandOversampler::filterHalfBandPolyphaseIIR
                                                                   : BandOversampler::filterHalfBandFIREquiripple,
                                         true, true);
            oversampler.initProcessing (kMaxBlock);
            EXPECT_EQ (oversampler.usesHalfBandKernel(), kind == Oversampling::fir);
            EXPECT_EQ (oversampler.getLatencyInSamples(), harness.oversampler->getLatencyInSamples());

            const BandSaturationSettings settings { 60.0f, mode, 80.0f, 40.0f };
            juce::AudioBuffer<float> expected (2, kLength);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kLength; ++i)
                    expected.setSample (c, i,
                                        (float) (0.9 * std::sin (2.0 * pi * (110.0 + 3000.0 * c) * i / 48000.0)
                                                 + 0.3 * std::sin (2.0 * pi * 7100.0 * i / 48000.0)));

            auto actual = expected;
            size_t allocations = 0;

            // Both runs use a fresh saturator at the same address.
            auto storage = std::make_unique<std::aligned_storage_t<sizeof (BandSaturator), alignof (BandSaturator)>>();

            // Each run builds its saturator by placement new in the shared storage, so both runs
            // share the same address and therefore the same noise seeding. resetUsed resets the
            // oversampler this run uses, once before the first block and once halfway through.
            const auto run = [&] (juce::AudioBuffer<float>& buffer, OversamplerRef used, auto resetUsed)
            {
                auto* saturator = new (storage.get()) BandSaturator();
                saturator->prepare (48000.0);
                resetUsed();
                bool wasReset = false;

                for (int start = 0, k = 0; start < kLength; ++k)
                {
                    // With the repeating chunk pattern the reset falls before the block starting
                    // at sample 4128, the first block boundary at or past 4096.
                    if (start >= kLength / 2 && ! wasReset)
                    {
                        resetUsed();
                        wasReset = true;
                    }

                    // Trims the last chunk so the run ends exactly at kLength.
                    const int n = std::min (chunks[(size_t) k % 8], kLength - start);
                    // Refers to the buffer's own channel pointers at offset start, so the
                    // saturator writes in place into buffer.
                    juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), 2, start, n);
                    // Only the process call is counted; the chunk wrapper above is built outside
                    // this scope.
                    AllocationCounter::ScopedCount count;
                    saturator->process (chunk, n, 2, settings, used, harness.envelope, harness.harmonic());
                    allocations += count.getCount();
                    start += n;
                }

                // Explicit destruction pairs with the placement new, because storage only owns raw
                // memory.
                saturator->~BandSaturator();
            };

            run (expected, harness.oversampler.get(), [&] { harness.oversampler->reset(); });
            // The framework run's count is discarded; only the BandOversampler run must allocate
            // nothing.
            allocations = 0;
            run (actual, &oversampler, [&] { oversampler.reset(); });
            EXPECT_EQ (allocations, 0u);

            // memcmp compares raw bytes, so the two outputs must be identical, not merely close.
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (
                    std::memcmp (expected.getReadPointer (c), actual.getReadPointer (c), sizeof (float) * kLength), 0)
                    << "channel " << c;
        }
    }
}

// The grouped calls hand the bands on the polyphase IIR kernel to its grouped form and run the
// others (FIR kernel, the framework's object) one by one: every band's up-sampled block and output
// equal one-by-one calls on twin oversamplers bit for bit, in any order of kinds, without
// allocating. Irregular chunks, one band shorter in some rounds, a reset of one band halfway.
TEST (BandOversampler, GroupedCallsMatchOneByOneCalls)
{
    using F = juce::dsp::Oversampling<float>;
    struct Kind
    {
        F::FilterType type;
        bool maxQuality;
    };
    // Bands 0, 2, 4 and 5 qualify for the polyphase IIR kernel, band 1 for the FIR kernel, and
    // band 3 (not max quality) for neither. The grouped calls therefore have to pick kernel bands
    // out of mixed positions.
    const Kind kinds[] = { { F::filterHalfBandPolyphaseIIR, true }, { F::filterHalfBandFIREquiripple, true },
                           { F::filterHalfBandPolyphaseIIR, true }, { F::filterHalfBandPolyphaseIIR, false },
                           { F::filterHalfBandPolyphaseIIR, true }, { F::filterHalfBandPolyphaseIIR, true } };
    constexpr int count = (int) std::size (kinds);
    constexpr int maxBlock = 512;
    const int chunks[] { 512, 37, 1, 200, 511, 64, 3, 480 };

    std::vector<std::unique_ptr<BandOversampler>> grouped, alone;
    std::vector<BandOversampler*> group;
    std::vector<juce::AudioBuffer<float>> a, b;

    for (const auto& kind : kinds)
        for (auto* list : { &grouped, &alone })
        {
            // Each kind gets a twin: one in grouped, driven through the static group calls, and
            // one in alone, driven call by call.
            list->push_back (std::make_unique<BandOversampler> (2, 3, kind.type, kind.maxQuality, true));
            list->back()->initProcessing (maxBlock);
        }

    for (int i = 0; i < count; ++i)
    {
        group.push_back (grouped[(size_t) i].get());
        a.emplace_back (2, maxBlock);
        b.emplace_back (2, maxBlock);
    }

    // Fixed seed, so a failing round reproduces.
    juce::Random random (5);

    for (int round = 0; round < 16; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        if (round == 8)
        {
            // Both twins of band 2 are reset together, so from round 8 the grouped calls must
            // handle one band whose state was cleared mid-stream.
            grouped[2]->reset();
            alone[2]->reset();
        }

        juce::dsp::AudioBlock<const float> inputs[count];
        juce::dsp::AudioBlock<float> blocksA[count], blocksB[count], upsampled[count];

        for (int i = 0; i < count; ++i)
        {
            // One band per round, rotating through the six, gets chunk / 3 + 1 samples. In round 0
            // band 0 gets 171 while the others get 512; in round 2 every band gets 1, since 1 / 3
            // + 1 is also 1.
            const auto n = i == round % count ? chunks[round % 8] / 3 + 1 : chunks[round % 8];

            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < n; ++k)
                    a[(size_t) i].setSample (c, k, random.nextFloat() * 2.0f - 1.0f);

            // b is an exact copy of a, so each twin sees identical input.
            b[(size_t) i].makeCopyOf (a[(size_t) i], true);
            blocksA[i] = juce::dsp::AudioBlock<float> (a[(size_t) i]).getSubBlock (0, (size_t) n);
            blocksB[i] = juce::dsp::AudioBlock<float> (b[(size_t) i]).getSubBlock (0, (size_t) n);
            inputs[i] = blocksA[i];
        }

        {
            AllocationCounter::ScopedCount allocations;
            // Fills upsampled with each band's oversampled block in one grouped call, which must
            // not allocate.
            BandOversampler::processSamplesUpGroup (group.data(), inputs, upsampled, count);
            EXPECT_EQ (allocations.getCount(), 0u);
        }

        for (int i = 0; i < count; ++i)
        {
            auto upB = alone[(size_t) i]->processSamplesUp (blocksB[i]);
            ASSERT_EQ (upsampled[i].getNumSamples(), upB.getNumSamples()) << "band " << i;

            for (size_t c = 0; c < 2; ++c)
                for (size_t k = 0; k < upB.getNumSamples(); ++k)
                {
                    ASSERT_EQ (upsampled[i].getSample ((int) c, (int) k), upB.getSample ((int) c, (int) k))
                        << "up, band " << i << ", channel " << c << ", sample " << k;
                    // The same tanh shaping is written into both oversampled blocks. Down-sampling
                    // then works on identical, nonlinear content rather than on the plain
                    // up-sampled input.
                    const auto shaped = std::tanh (2.0f * upB.getSample ((int) c, (int) k));
                    upsampled[i].setSample ((int) c, (int) k, shaped);
                    upB.setSample ((int) c, (int) k, shaped);
                }
        }

        {
            AllocationCounter::ScopedCount allocations;
            // Down-samples every band back into blocksA, that is into the a buffers, which are
            // compared with b after the one-by-one calls.
            BandOversampler::processSamplesDownGroup (group.data(), blocksA, count);
            EXPECT_EQ (allocations.getCount(), 0u);
        }

        for (int i = 0; i < count; ++i)
        {
            alone[(size_t) i]->processSamplesDown (blocksB[i]);

            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < (int) blocksA[i].getNumSamples(); ++k)
                    ASSERT_EQ (a[(size_t) i].getSample (c, k), b[(size_t) i].getSample (c, k))
                        << "down, band " << i << ", channel " << c << ", sample " << k;
        }
    }
}
