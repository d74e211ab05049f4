#include "BandSaturatorTestSupport.h"

#include "dsp/SaturationCharacters.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <string>

using namespace saturatortest;

namespace
{
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}
} // namespace

TEST_F (BandSaturatorTest, DynamicsLawIsSkippedOnlyWithinItsNeutralBand)
{
    // The normal law is exactly 1 for k = 2 (knob - 0.5) within +-0.0001 (dynamics 49.995 % to
    // 50.005 %); beyond that it shapes the gain by 1.4 k or 0.45 |k| of the transient measure,
    // which a gated tone keeps well above 0.1: a change of 3e-5 and more, far above float rounding.
    // The amp law ("Amp2") is never neutral. Each pair of runs starts from the same object, reset
    // and with its ramps at their targets, so equal gains give the same bits.
    struct Case
    {
        float dynamics;
        bool sameAsNeutral;
    };

    const Case cases[] { { 50.004f, true }, { 49.996f, true }, { 50.01f, false }, { 49.99f, false } };
    constexpr double rate = 48000.0;
    const auto gated = [] (int c, int i)
    { return (i / 700) % 2 == 0 ? (float) (0.3 * std::sin (2.0 * pi * (200.0 + 50.0 * c) * i / rate)) : 0.0f; };

    for (const auto channels : { 1, 2 })
    {
        for (int mode = 0; mode < kSaturationModeCount; ++mode)
        {
            Harness harness (rate, Oversampling::off, 512, channels);

            const auto run = [&] (float dynamics)
            {
                const BandSaturationSettings settings { 30.0f, mode, 100.0f, dynamics };
                juce::AudioBuffer<float> one (channels, 1);
                one.clear();
                harness.saturator->process (one, 1, channels, settings, nullptr, harness.envelope, harness.harmonic());
                harness.saturator->prepare (rate);
                return harness.render (settings, 4096, gated);
            };

            const auto neutral = run (50.0f);

            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (modeName (mode)) + ", dynamics " + std::to_string (c.dynamics) + ", "
                              + std::to_string (channels) + " channel(s)");
                EXPECT_EQ (sameBits (run (c.dynamics), neutral), c.sameAsNeutral && mode != 5);
            }
        }
    }
}

TEST_F (BandSaturatorTest, ResetSeedsEachGeneratorFromTheObjectsAddressAndRestsItsRamps)
{
    // With a = the low 32 bits of the object's address shifted right by 4 (products modulo 2^32):
    // tone 0 from a, tone 1 from 3a, the noise seeds from 7a and 11a, each XORed with its salt.
    // (a < 2^28, so none of the XORs can give 0 and the fallback to the product never applies.)
    Harness harness (48000.0);
    auto& saturator = *harness.saturator;
    harness.settle ({ 60.0f, 2, 70.0f, 30.0f }, [] (int, int i) { return 0.2f * (float) std::sin (0.01 * i); });
    saturator.bandActiveRamp.setCurrentAndTargetValue (1.0f);
    saturator.auxRamp.setTargetValue (0.6f);
    saturator.wasActive = true;

    const auto drive = saturator.driveGainRamp.getCurrentValue();
    const auto mix = saturator.mixRamp.getCurrentValue();
    const auto dynamics = saturator.dynamicsRamp.getCurrentValue();
    saturator.reset();

    const auto a = static_cast<std::uint32_t> (reinterpret_cast<std::uintptr_t> (&saturator)) >> 4;
    const std::pair<std::uint32_t, std::uint32_t> seeds[] {
        { saturator.tone[0].rngState, a ^ 0xa341316cu },
        { saturator.tone[1].rngState, (3u * a) ^ 0xc2b2ae35u },
        { saturator.noiseSeeds[0], (7u * a) ^ 0x6e624eb7u },
        { saturator.noiseSeeds[1], (11u * a) ^ 0x85ebca6bu },
        { saturator.noise[0].rngState, (7u * a) ^ 0x6e624eb7u },
        { saturator.noise[1].rngState, (11u * a) ^ 0x85ebca6bu },
    };

    for (size_t i = 0; i < std::size (seeds); ++i)
        EXPECT_EQ (seeds[i].first, seeds[i].second) << "seed " << i;

    // The band-activity and auxiliary ramps rest at 0, the loudness factor at 1; drive, mix and
    // dynamics keep their values.
    const std::pair<const juce::SmoothedValue<float>*, float> ramps[] {
        { &saturator.bandActiveRamp, 0.0f }, { &saturator.auxRamp, 0.0f }, { &saturator.loudnessRamp, 1.0f },
        { &saturator.driveGainRamp, drive }, { &saturator.mixRamp, mix },  { &saturator.dynamicsRamp, dynamics },
    };

    for (size_t i = 0; i < std::size (ramps); ++i)
    {
        EXPECT_EQ (ramps[i].first->getCurrentValue(), ramps[i].second) << "ramp " << i;
        EXPECT_EQ (ramps[i].first->getTargetValue(), ramps[i].second) << "ramp " << i;
    }

    EXPECT_FALSE (saturator.wasActive);
    EXPECT_EQ (saturator.currentMode, -1);
}

TEST_F (BandSaturatorTest, SlowFollowersWithoutACoefficientTakeTheFastOnes)
{
    // A slow coefficient that is not positive is replaced by the fast one of the same direction,
    // so the slow follower then runs the fast follower's recursion: the same value, bit for bit.
    // At eight times the rate the entries 4 to 7 apply.
    for (const auto kind : { Oversampling::off, Oversampling::iir })
    {
        for (const auto missing : { 0.0f, -0.5f })
        {
            SCOPED_TRACE (std::string (oversamplingName (kind)) + ", slow coefficients " + std::to_string (missing));
            Harness harness (48000.0, kind);
            const auto offset = kind == Oversampling::off ? 0u : 4u;
            harness.envelope[offset + 2] = missing;
            harness.envelope[offset + 3] = missing;

            // Bursts, so that both the attack and the release coefficients take turns.
            harness.render ({ 40.0f, 0, 100.0f, 50.0f }, 3000,
                            [] (int c, int i) { return (i / 400) % 2 == 0 ? 0.4f - 0.1f * (float) c : 0.01f; });

            for (const auto& channel : harness.saturator->state.channels)
            {
                EXPECT_GT (channel.fastEnvelope, 0.0f);
                EXPECT_EQ (channel.slowEnvelope, channel.fastEnvelope);
            }
        }
    }
}

TEST_F (BandSaturatorTest, RateThatIsNotPositivePreparesAt44100)
{
    // The ramps then count floor (0.03 x 44100) = 1323 and floor (0.05 x 44100) = 2205 steps.
    const auto stepsToReach = [] (juce::SmoothedValue<float> ramp)
    {
        ramp.setTargetValue (0.5f);
        int steps = 0;

        while (ramp.isSmoothing() && steps < 100000)
        {
            ramp.skip (1);
            ++steps;
        }

        return steps;
    };

    for (const auto rate : { 0.0, -48000.0 })
    {
        SCOPED_TRACE (rate);
        BandSaturator saturator;
        saturator.prepare (rate);
        EXPECT_EQ (stepsToReach (saturator.driveGainRamp), 1323);
        EXPECT_EQ (stepsToReach (saturator.mixRamp), 1323);
        EXPECT_EQ (stepsToReach (saturator.bandActiveRamp), 1323);
        EXPECT_EQ (stepsToReach (saturator.dynamicsRamp), 2205);
        EXPECT_EQ (stepsToReach (saturator.loudnessRamp), 2205);
    }
}
