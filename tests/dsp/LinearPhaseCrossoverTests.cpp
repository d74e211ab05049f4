#include "dsp/LinearPhaseCrossover.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <future>
#include <string>
#include <thread>

namespace
{
using Kernel = LinearPhaseCrossover::FirKernel;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

/** Magnitude of a kernel's response at a frequency, evaluated in double precision. */
double magnitudeAt (const Kernel& kernel, double frequency, double rate)
{
    std::complex<double> sum;
    for (int j = 0; j < kernel.count; ++j)
        sum += (double) kernel.taps[(size_t) j]
               * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * j / rate);
    return std::abs (sum);
}

Kernel designed (float split, double rate, int slope)
{
    Kernel kernel;
    kernel.copyFrom (*LinearPhaseCrossover::designKernel (split, rate, LinearPhaseCrossover::getOrderForSlope (slope)));
    return kernel;
}

juce::AudioBuffer<float> noise (int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    return buffer;
}

/** A crossover with its band buffers, driven host block by host block as the processor drives it. */
struct Rig
{
    explicit Rig (int slope1 = 2, int slope2 = 2, float split1 = 250.0f, float split2 = 2500.0f, int block = kBlock)
    {
        crossover.prepare ({ kRate, (juce::uint32) block, 2 }, split1, split2, slope1, slope2);
        for (auto& buffer : bands)
            buffer.setSize (2, block);
    }

    /** Runs one block (pick-up, tap glide, band formation) and returns the bands' samples appended. */
    void block (const juce::AudioBuffer<float>& input, int start, int n, int numBands,
                std::array<std::vector<float>, 3>* out = nullptr)
    {
        latencyChanged = crossover.pickUpKernels() || latencyChanged;
        crossover.advanceTapGlide (n);
        const juce::AudioBuffer<float> chunk (const_cast<float* const*> (input.getArrayOfReadPointers()), 2, start, n);
        crossover.process (chunk, n, 2, numBands, bands, true);

        if (out != nullptr)
            for (size_t b = 0; b < 3; ++b)
                for (int i = 0; i < n; ++i)
                    (*out)[b].push_back (bands[b].getSample (0, i));
    }

    /** The message-thread side: a request, then its design. */
    void redesign (float split1, float split2, int slope1, int slope2)
    {
        crossover.requestRedesign (split1, split2, slope1, slope2);
        ASSERT_TRUE (crossover.designRequestedKernels());
    }

    LinearPhaseCrossover crossover;
    LinearPhaseCrossover::BandBuffers bands;
    bool latencyChanged = false;
};
} // namespace

//==============================================================================
// Every kernel: exactly symmetric, unit gain at DC (all of the bass stays in the low band), and
// -6.02 dB at the split wherever the window resolves the split: the Blackman-Harris main lobe,
// 4 x rate / taps wide on each side, must fit below the split, or the transition band reaches DC.
TEST (LinearPhaseKernels, UnitDcGainSymmetryAndHalfAmplitudeAtTheSplit)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const float split : { 250.0f, 2500.0f })
            for (int slope = 0; slope < 5; ++slope)
            {
                const auto kernel = designed (split, rate, slope);
                const int order = LinearPhaseCrossover::getOrderForSlope (slope);
                SCOPED_TRACE (std::to_string (rate) + " Hz, split " + std::to_string (split) + ", order "
                              + std::to_string (order));

                ASSERT_EQ (kernel.count, order + 1);
                for (int j = 0; j < kernel.count; ++j)
                    ASSERT_EQ (kernel.taps[(size_t) j], kernel.taps[(size_t) (kernel.count - 1 - j)]);

                const double dc = magnitudeAt (kernel, 0.0, rate);
                EXPECT_GE (dc, 0.999);
                EXPECT_LE (dc, 1.001);

                const double mainLobeHalfWidth = 4.0 * rate / kernel.count;
                if (split >= mainLobeHalfWidth)
                {
                    EXPECT_NEAR (juce::Decibels::gainToDecibels (magnitudeAt (kernel, split, rate)), -6.02, 0.05);
                }
            }
}

//==============================================================================
// One, two and three bands sum to the input delayed by L, whatever the block size; the chunked
// run equals the one-block run sample for sample.
TEST (LinearPhaseBands, SumToTheDelayedInputInAnyBlockSize)
{
    const int total = 4096;
    const auto input = noise (total, 7);

    for (const auto& slopes : { std::array<int, 2> { 2, 2 }, { 0, 4 }, { 3, 1 } })
        for (int numBands = 1; numBands <= 3; ++numBands)
        {
            std::array<std::vector<float>, 3> whole, chunked;
            Rig one (slopes[0], slopes[1], 250.0f, 2500.0f, total);
            one.block (input, 0, total, numBands, &whole);

            Rig many (slopes[0], slopes[1], 250.0f, 2500.0f, 512);
            for (int start = 0, length = 1; start < total; start += length, length = (length * 7 + 3) % 509 + 1)
                many.block (input, start, juce::jmin (length, total - start), numBands, &chunked);

            const int latency = one.crossover.getLatencySamples();
            EXPECT_EQ (latency, juce::jmax (LinearPhaseCrossover::getOrderForSlope (slopes[0]),
                                            LinearPhaseCrossover::getOrderForSlope (slopes[1]))
                                    / 2);

            for (int i = 0; i < total; ++i)
            {
                float sum = 0.0f;
                for (int b = 0; b < numBands; ++b)
                {
                    ASSERT_EQ (whole[(size_t) b][(size_t) i], chunked[(size_t) b][(size_t) i]) << "band " << b;
                    sum += whole[(size_t) b][(size_t) i];
                }

                const float expected = i >= latency ? input.getSample (0, i - latency) : 0.0f;
                ASSERT_NEAR (sum, expected, 1.0e-6f) << numBands << " bands, sample " << i;
            }
        }
}

// Each band's impulse response is symmetric about L, so every band is linear-phase.
TEST (LinearPhaseBands, ImpulseResponsesAreSymmetricAboutTheLatency)
{
    for (const auto& slopes : { std::array<int, 2> { 2, 2 }, { 0, 4 }, { 4, 1 } })
    {
        Rig rig (slopes[0], slopes[1]);
        const int latency = rig.crossover.getLatencySamples();
        juce::AudioBuffer<float> input (2, 1024);
        input.clear();
        input.setSample (0, 0, 1.0f);
        input.setSample (1, 0, 1.0f);

        std::array<std::vector<float>, 3> out;
        for (int start = 0; start < 1024; start += kBlock)
            rig.block (input, start, kBlock, 3, &out);

        for (size_t b = 0; b < 3; ++b)
        {
            for (int d = 1; d <= latency; ++d)
                ASSERT_EQ (out[b][(size_t) (latency - d)], out[b][(size_t) (latency + d)]) << "band " << b;
            for (size_t i = (size_t) (2 * latency + 1); i < out[b].size(); ++i)
                ASSERT_EQ (out[b][i], 0.0f) << "band " << b;
        }
    }
}

//==============================================================================
// Latency and alignment follow the orders of the kernels installed, not the latest request.
TEST (LinearPhaseHandOff, LatencyFollowsTheInstalledKernels)
{
    struct Case
    {
        int slope1, slope2, latency, full, lowPass1, lowPass2;
    };
    const Case cases[] = {
        { 0, 0, 32, 32, 0, 0 },     { 1, 1, 64, 64, 0, 0 },     { 2, 2, 127, 127, 0, 0 },
        { 3, 0, 191, 191, 0, 159 }, { 4, 1, 255, 255, 0, 191 }, { 0, 4, 255, 255, 223, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.slope1) + "/" + std::to_string (c.slope2));
        Rig rig;
        rig.redesign (250.0f, 2500.0f, c.slope1, c.slope2);
        rig.crossover.requestRedesign (250.0f, 2500.0f, 4 - c.slope1, 4 - c.slope2); // not designed yet

        EXPECT_EQ (rig.crossover.pickUpKernels(), c.latency != 127);
        EXPECT_EQ (rig.crossover.getLatencySamples(), c.latency);
        EXPECT_EQ (rig.crossover.getAlignmentDelays(), (std::array<int, 3> { c.full, c.lowPass1, c.lowPass2 }));
        EXPECT_EQ (rig.crossover.getKernelOrders()[0], LinearPhaseCrossover::getOrderForSlope (c.slope1));

        const juce::SpinLock::ScopedTryLockType lock (rig.crossover.getKernelLock());
        EXPECT_TRUE (lock.isLocked()) << "the pick-up releases the lock before returning";
    }
}

// A hand-off that waits when the crossover is prepared again is dropped, and a request made
// before the preparation is designed from the prepared splits and rate.
TEST (LinearPhaseHandOff, PreparationDropsKernelsDesignedForTheOldSetUp)
{
    Rig rig;
    rig.redesign (1000.0f, 5000.0f, 4, 4);
    rig.crossover.requestRedesign (3000.0f, 6000.0f, 0, 0);
    rig.crossover.prepare ({ 96000.0, kBlock, 2 }, 300.0f, 3000.0f, 1, 1);

    EXPECT_FALSE (rig.crossover.areKernelsPending());
    EXPECT_FALSE (rig.crossover.pickUpKernels());
    EXPECT_EQ (rig.crossover.getKernelOrders(), (std::array<int, 2> { 128, 128 }));

    ASSERT_TRUE (rig.crossover.designRequestedKernels());
    EXPECT_FALSE (rig.crossover.pickUpKernels()) << "same lengths: no latency change";
    EXPECT_FALSE (rig.crossover.areKernelsPending());

    const auto expected = designed (300.0f, 96000.0, 1);
    rig.crossover.advanceTapGlide (1 << 20);
    for (int j = 0; j < expected.count; ++j)
        ASSERT_EQ (rig.crossover.getActiveKernel (0).taps[(size_t) j], expected.taps[(size_t) j]);
}

// While another thread holds the lock the pick-up returns at once and tries again next block.
TEST (LinearPhaseHandOff, BusyLockDefersThePickUpWithoutWaiting)
{
    Rig rig;
    rig.redesign (250.0f, 2500.0f, 4, 4);

    std::promise<void> locked, release;
    std::thread holder (
        [&]
        {
            const juce::SpinLock::ScopedLockType lock (rig.crossover.getKernelLock());
            locked.set_value();
            release.get_future().wait();
        });
    locked.get_future().wait();

    auto pickUp = std::async (std::launch::async, [&] { return rig.crossover.pickUpKernels(); });
    const bool returned = pickUp.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    release.set_value();
    holder.join();

    ASSERT_TRUE (returned) << "the pick-up waited for the lock";
    EXPECT_FALSE (pickUp.get());
    EXPECT_TRUE (rig.crossover.areKernelsPending());
    EXPECT_TRUE (rig.crossover.pickUpKernels());
    EXPECT_EQ (rig.crossover.getLatencySamples(), 255);
}

//==============================================================================
// A split move keeps the kernel length: the taps glide in per-block steps over 30 ms with no
// output crossfade. A slope change swaps the kernel and crossfades the output over 30 ms while the
// alignment delays fade over 20 ms. Neither allocates, and the output has no step.
TEST (LinearPhaseTransitions, SplitMovesGlideAndLengthChangesCrossfade)
{
    const int n = 360; // 7.5 ms at 48 kHz: the 30 ms glide takes four blocks, the 20 ms fade 2.67
    const int total = 48000;
    juce::AudioBuffer<float> input (2, total);
    for (int i = 0; i < total; ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / kRate));

    Rig rig (2, 4, 250.0f, 2500.0f, n);
    std::array<std::vector<float>, 3> out;
    int start = 0;
    auto run = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b, start += n)
            rig.block (input, start, n, 2, &out);
    };
    auto runCountingAllocations = [&]
    {
        AllocationCounter::ScopedCount allocations;
        run (1);
        EXPECT_EQ (allocations.getCount() + allocations.getDeallocationCount(), 0u);
    };
    run (20);

    // A split move: same length, a glide in four steps from the old taps to the new.
    const auto from = rig.crossover.getActiveKernel (0);
    const auto to = designed (300.0f, kRate, 2);
    rig.redesign (300.0f, 2500.0f, 2, 4);
    runCountingAllocations();

    EXPECT_FALSE (rig.crossover.isOutputCrossfadeActive());
    for (int step = 1; step < 4; ++step)
    {
        const float t = rig.crossover.getTapGlidePosition();
        EXPECT_EQ (t, 0.25f * (float) step);
        for (const size_t tap : { size_t { 0 }, size_t { 60 }, size_t { 127 } })
            EXPECT_EQ (rig.crossover.getActiveKernel (0).taps[tap],
                       from.taps[tap] + (to.taps[tap] - from.taps[tap]) * t);
        run (1);
    }
    EXPECT_EQ (rig.crossover.getTapGlidePosition(), 1.0f);
    EXPECT_EQ (rig.crossover.getActiveKernel (0).taps, to.taps);

    // A slope change: order 254 -> 382, with L held at 255 by kernel 2.
    rig.redesign (300.0f, 2500.0f, 3, 4);
    runCountingAllocations();

    EXPECT_FALSE (rig.latencyChanged);
    EXPECT_EQ (rig.crossover.getKernelOrders()[0], 382);
    EXPECT_EQ (rig.crossover.getOutputCrossfadePosition(), 0.25f);
    EXPECT_TRUE (rig.crossover.getAlignmentCrossfade (1).active);
    EXPECT_EQ (rig.crossover.getAlignmentCrossfade (1).toDelay, 255 - 191);
    run (2);
    EXPECT_FALSE (rig.crossover.getAlignmentCrossfade (1).active) << "20 ms";
    EXPECT_TRUE (rig.crossover.isOutputCrossfadeActive());
    run (1);
    EXPECT_FALSE (rig.crossover.isOutputCrossfadeActive()) << "30 ms";
    run (20);

    // 100 Hz lies in the low band of every kernel here: no step beyond twice the sine's own.
    const float sineStep = 0.5f * (float) (2.0 * juce::MathConstants<double>::pi * 100.0 / kRate);
    for (size_t i = 1000; i < out[0].size(); ++i)
        ASSERT_LE (std::abs (out[0][i] - out[0][i - 1]), 2.0f * sineStep) << i;
}
