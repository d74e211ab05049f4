#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <complex>

using korvalith::test::setParameter;

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

/** Harmonic split on a manual 110 Hz fundamental, three bands, saturation off, no lookahead. */
void engageBias (KorvalithAudioProcessor& processor, float bias)
{
    setParameter (processor, "sat_on", 0.0f);
    setParameter (processor, "crossover_mode", 0.0f);
    setParameter (processor, "harmonic_lock", 1.0f);
    setParameter (processor, "harmonic_source", 0.0f);
    setParameter (processor, "harmonic_f0", 110.0f);
    setParameter (processor, "bands", 3.0f);
    setParameter (processor, "harmonic_lookahead", 0.0f);
    setParameter (processor, "harmonic_bias", bias);
}

/** Output minus input of channel 0 for 0.4 s of a stereo 0.5 sine through a prepared processor. */
std::vector<float> addedTerm (KorvalithAudioProcessor& processor, double frequency)
{
    const int total = (int) (0.4 * kRate);
    std::vector<float> added ((size_t) total);
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;

    for (int start = 0; start + kBlock <= total; start += kBlock)
    {
        korvalith::test::fillSine (block, frequency, kRate, 0.5f, start);
        juce::AudioBuffer<float> input;
        input.makeCopyOf (block);
        processor.processBlock (block, midi);
        for (int i = 0; i < kBlock; ++i)
            added[(size_t) (start + i)] = block.getSample (0, i) - input.getSample (0, i);
    }

    return added;
}

std::complex<double> sineComponent (const std::vector<float>& signal, double frequency, int start, int length)
{
    double s = 0.0, c = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        s += signal[(size_t) i] * std::sin (kTwoPi * frequency * i / kRate);
        c += signal[(size_t) i] * std::cos (kTwoPi * frequency * i / kRate);
    }
    return { 2.0 * s / length, 2.0 * c / length };
}
} // namespace

TEST (ProcessorHarmonicBias, AddsTheOctaveOfTheHarmonicSplitsFundamental)
{
    // With the chain otherwise passing the input, output - input is the bias: for 0.5 sin (w t)
    // it is 0.5 x bias / 100 x sin (2 w t). A 112 Hz input on the 110 Hz split still gains its
    // own octave (224 Hz), 2 % weaker through the 19.8 Hz demodulators at the 2 Hz offset.
    struct Case
    {
        const char* what;
        float bias;
        double input, octave, amplitude, tolerance;
    };

    const double offsetGain = std::pow (1.0 + std::pow (2.0 / 19.8, 2.0), -2.0); // four poles at 2 Hz
    const Case cases[] = {
        { "bias 50", 50.0f, 110.0, 220.0, 0.25, 0.02 },
        { "bias 100", 100.0f, 110.0, 220.0, 0.5, 0.02 },
        { "112 Hz, bias 50", 50.0f, 112.0, 224.0, 0.25 * offsetGain, 0.02 },
    };

    for (const auto& c : cases)
    {
        KorvalithAudioProcessor processor;
        engageBias (processor, c.bias);
        processor.prepareToPlay (kRate, kBlock);

        const auto added = addedTerm (processor, c.input);
        const auto component = sineComponent (added, c.octave, (int) (0.2 * kRate), (int) (0.2 * kRate));
        EXPECT_NEAR (std::abs (component), c.amplitude, c.tolerance * c.amplitude) << c.what;
        if (c.input == 110.0)
        {
            EXPECT_NEAR (std::arg (component), 0.0, 3.0 * kTwoPi / 360.0) << c.what;
        }
    }
}

TEST (ProcessorHarmonicBias, NothingIsAddedOutsideHarmonicModeOrAtBiasZero)
{
    // Outside harmonic mode a bias of 50 changes nothing: the output equals that of bias 0 bit for
    // bit. In harmonic mode with bias 0 the bias never leaves its cleared state.
    const auto render = [] (bool lock, float bias)
    {
        KorvalithAudioProcessor processor;
        engageBias (processor, bias);
        setParameter (processor, "harmonic_lock", lock ? 1.0f : 0.0f);
        processor.prepareToPlay (kRate, kBlock);
        auto added = addedTerm (processor, 110.0);
        EXPECT_TRUE (processor.getHarmonicBias().isIdle()) << (lock ? "lock on" : "lock off") << ", bias " << bias;
        return added;
    };

    EXPECT_EQ (render (false, 50.0f), render (false, 0.0f));
    render (true, 0.0f);
}

TEST (ProcessorHarmonicBias, ActiveBiasNeverAllocates)
{
    KorvalithAudioProcessor processor;
    engageBias (processor, 50.0f);
    processor.prepareToPlay (kRate, kBlock);
    addedTerm (processor, 110.0);
    ASSERT_GT (processor.getHarmonicBias().getAmount(), 0.49f);

    juce::AudioBuffer<float> block (2, kBlock);
    korvalith::test::fillSine (block, 110.0, kRate);
    juce::MidiBuffer midi;

    AllocationCounter::ScopedCount allocations;
    for (int b = 0; b < 50; ++b)
        processor.processBlock (block, midi);
    EXPECT_EQ (allocations.getCount(), 0u);
}
