// Which bands the chain runs and which it plays: the band-activity rule, solo, the fourth band's
// copy of the third, and the parameters that change nothing.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <complex>
#include <string>
#include <vector>

using korvalith::test::setParameter;

namespace
{
using Setting = korvalith::test::ParameterSetting;
using Settings = std::vector<Setting>;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

/** Every parameter back at its default, then the settings, and the band the editor selected. */
void configure (KorvalithAudioProcessor& processor, const Settings& settings, int selectedBand)
{
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    for (const auto& setting : settings)
        setParameter (processor, setting.id, setting.value);

    processor.setSelectedBandUi (selectedBand);
}

/**
    The input rendered through one instance with the settings. A preparation settles every ramp
    at its last target and restarts every state, so a first pass with the same settings makes the
    second one depend on the settings alone. One instance for every render: the saturators seed
    their noise from their own addresses.
*/
juce::AudioBuffer<float> render (KorvalithAudioProcessor& processor, const Settings& settings,
                                 const juce::AudioBuffer<float>& input, int selectedBand = 1)
{
    configure (processor, settings, selectedBand);
    juce::AudioBuffer<float> output;

    for (int pass = 0; pass < 2; ++pass)
    {
        output.makeCopyOf (input);
        processor.prepareToPlay (kRate, kBlock);
        korvalith::test::processInBlocks (processor, output, kBlock);
    }

    return output;
}

juce::AudioBuffer<float> noise (int numSamples, uint32_t seed, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    korvalith::test::fillNoise (buffer, seed, amplitude);
    return buffer;
}

/** Number of samples in which two buffers differ at all. */
int countDifferences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    int differences = 0;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            differences += a.getSample (channel, i) != b.getSample (channel, i) ? 1 : 0;

    return differences;
}

Settings join (Settings a, const Settings& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** Every band bypassed except the given one (1-4). */
Settings othersBypassed (int band)
{
    static const char* ids[] = { "bypass_1", "bypass_2", "bypass_3", "bypass_4" };
    Settings settings;

    for (int b = 1; b <= 4; ++b)
        if (b != band)
            settings.push_back ({ ids[b - 1], 1.0f });

    return settings;
}
} // namespace

//==============================================================================
// A band is active when it exists, is not bypassed, has drive or a character that works at drive 0
// (all but the two amp models), and has mix or is "Warm Tape". An active band shows a level and
// changes the sound; with no active band the chain passes the dry signal bit for bit.
TEST (BandActivity, CharactersDriveMixBypassAndBandCount)
{
    struct Case
    {
        const char* name;
        int band;
        Settings settings;
        bool active;
    };

    const Case cases[] = {
        { "Hard Clip, drive 0", 1, { { "mode_1", 0.0f }, { "drive_1", 0.0f } }, true },
        { "Warm Tape, drive 0", 1, { { "mode_1", 1.0f }, { "drive_1", 0.0f } }, true },
        { "Tube, drive 0", 1, { { "mode_1", 2.0f }, { "drive_1", 0.0f } }, true },
        { "Wavefolder, drive 0", 1, { { "mode_1", 3.0f }, { "drive_1", 0.0f } }, true },
        { "GuitarBoost1, drive 0", 1, { { "mode_1", 4.0f }, { "drive_1", 0.0f } }, false },
        { "Amp2, drive 0", 1, { { "mode_1", 5.0f }, { "drive_1", 0.0f } }, false },
        { "GuitarBoost1, drive 0.1", 1, { { "mode_1", 4.0f }, { "drive_1", 0.1f } }, true },
        { "Amp2, drive 0.1", 1, { { "mode_1", 5.0f }, { "drive_1", 0.1f } }, true },
        { "Hard Clip, mix 0", 1, { { "mode_1", 0.0f }, { "drive_1", 50.0f }, { "mix_1", 0.0f } }, false },
        { "Warm Tape, mix 0", 1, { { "mode_1", 1.0f }, { "drive_1", 50.0f }, { "mix_1", 0.0f } }, true },
        { "Warm Tape, drive 0 and mix 0", 1, { { "mode_1", 1.0f }, { "mix_1", 0.0f } }, true },
        { "Tube, mix 0", 1, { { "mode_1", 2.0f }, { "drive_1", 50.0f }, { "mix_1", 0.0f } }, false },
        { "Wavefolder, mix 0", 1, { { "mode_1", 3.0f }, { "drive_1", 50.0f }, { "mix_1", 0.0f } }, false },
        { "GuitarBoost1, mix 0", 1, { { "mode_1", 4.0f }, { "drive_1", 50.0f }, { "mix_1", 0.0f } }, false },
        { "Amp2, mix 0", 1, { { "mode_1", 5.0f }, { "drive_1", 50.0f }, { "mix_1", 0.0f } }, false },
        { "Hard Clip, mix 0.1", 1, { { "mode_1", 0.0f }, { "drive_1", 50.0f }, { "mix_1", 0.1f } }, true },
        { "bypassed", 2, { { "bands", 2.0f }, { "mode_2", 3.0f }, { "drive_2", 50.0f }, { "bypass_2", 1.0f } }, false },
        { "band 2 of two", 2, { { "bands", 2.0f }, { "mode_2", 0.0f }, { "drive_2", 50.0f } }, true },
        { "band 3 of two", 3, { { "bands", 2.0f }, { "mode_3", 0.0f }, { "drive_3", 50.0f } }, false },
        { "band 3 of three", 3, { { "bands", 3.0f }, { "mode_3", 0.0f }, { "drive_3", 50.0f } }, true },
        { "band 2 of one", 2, { { "bands", 1.0f }, { "mode_2", 3.0f }, { "drive_2", 50.0f } }, false },
        { "band 4 of three without harmonic lock",
          4,
          { { "bands", 3.0f }, { "mode_4", 0.0f }, { "drive_4", 50.0f } },
          false },
    };

    KorvalithAudioProcessor processor;
    // Loud enough for every character to bend it; the bands of the default splits all carry some.
    const auto input = noise (12000, 21, 0.9f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Band 1 alone covers the spectrum unless the case sets the band count.
        const auto settings =
            join (join ({ { "filters_on", 0.0f }, { "bands", 1.0f } }, othersBypassed (c.band)), c.settings);
        const auto output = render (processor, settings, input);
        const float level = processor.bandMeterLevels[(size_t) c.band - 1].load();

        if (c.active)
        {
            EXPECT_GT (level, 0.0f);
            EXPECT_GT (countDifferences (output, input), 0);
        }
        else
        {
            for (const auto& meter : processor.bandMeterLevels)
                EXPECT_EQ (meter.load(), 0.0f);

            EXPECT_EQ (countDifferences (output, input), 0);
        }
    }
}

// "sat_on" off silences the whole band section, solo included: the chain is a wire.
TEST (BandActivity, SaturationSwitchedOffTurnsEveryBandAndSoloOff)
{
    KorvalithAudioProcessor processor;
    const auto input = noise (8192, 22, 0.9f);

    for (const int selected : { 1, 2, 3, 4 })
    {
        SCOPED_TRACE ("selected band " + std::to_string (selected));
        const auto output = render (processor,
                                    { { "filters_on", 0.0f },
                                      { "sat_on", 0.0f },
                                      { "solo", 1.0f },
                                      { "mode_1", 0.0f },
                                      { "drive_1", 60.0f },
                                      { "mode_2", 3.0f },
                                      { "drive_2", 60.0f },
                                      { "harmonic_lock", 1.0f },
                                      { "harmonic_source", 0.0f } },
                                    input, selected);

        EXPECT_EQ (countDifferences (output, input), 0);

        for (const auto& meter : processor.bandMeterLevels)
            EXPECT_EQ (meter.load(), 0.0f);
    }
}

//==============================================================================
namespace
{
/** Amplitude of the sine of the given frequency in channel 0 over [start, start + length), by a
    single-bin DFT; exact for sines with a whole number of cycles in the window. */
double toneAmplitude (const juce::AudioBuffer<float>& buffer, double frequency, int start, int length)
{
    std::complex<double> sum;

    for (int i = 0; i < length; ++i)
        sum += (double) buffer.getSample (0, start + i)
               * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * (double) i / kRate);

    return 2.0 * std::abs (sum) / (double) length;
}
} // namespace

// With solo on, the chain plays only the band the editor selected; a selected band above the
// band count plays band 1. Every band is bypassed, so each band is its crossover output alone.
TEST (BandSolo, PlaysTheSelectedBandOrBandOneAboveTheCount)
{
    // One test tone per band: the default splits (250 Hz, 2500 Hz), or in harmonic mode the
    // splits 1.5, 3.5 and 7.5 x 110 Hz (165, 385, 825 Hz). All slopes 48 dB/oct.
    const std::vector<double> fixedTones { 60.0, 790.0, 8000.0 };
    const std::vector<double> harmonicTones { 40.0, 250.0, 560.0, 5000.0 };

    struct Layout
    {
        float bandsParameter;
        bool harmonic;
        std::vector<std::vector<double>> tonesOfBand; // the tones each band the chain runs carries
        bool impulseSection = false;                  // on at its smallest wet amount, 0.1 %: no band is active
    };

    const Layout layouts[] = {
        { 1.0f, false, { { 60.0, 790.0, 8000.0 } } },
        { 2.0f, false, { { 60.0 }, { 790.0, 8000.0 } } },
        { 3.0f, false, { { 60.0 }, { 790.0 }, { 8000.0 } } },
        // Only split 1 follows the fundamental with two bands; three give four bands.
        { 2.0f, true, { { 40.0 }, { 250.0, 560.0, 5000.0 } } },
        { 3.0f, true, { { 40.0 }, { 250.0 }, { 560.0 }, { 5000.0 } } },
        { 3.0f, false, { { 60.0 }, { 790.0 }, { 8000.0 } }, true },
    };
    const Settings impulseSection { { "guitar_on", 1.0f }, { "guitar_drive", 0.1f } };
    const Settings harmonic { { "harmonic_lock", 1.0f }, { "harmonic_source", 0.0f }, { "harmonic_f0", 110.0f } };

    // Linkwitz-Riley 48 dB/oct: a split r times away passes 1 / (1 + r^-8) and rejects to
    // 1 / (1 + r^8). The tones sit at least r = 1.46 from every split (560 Hz between 385 and
    // 825 Hz), so a band passes its tones at 1 / (1 + 1.46^-8)^2 = -0.8 dB or better and keeps
    // another band's tone at 1 / (1 + 1.46^8) = -27 dB or less. The impulse section at 0.1 %
    // wet moves a tone by at most 0.001 x (1 + its levelled gain): below 0.02 dB, and leaks
    // less than -50 dB of another band.
    constexpr double kPassFloor = -1.0;
    constexpr double kPassCeiling = 0.1; // the all-pass compensation has unit gain
    constexpr double kRejectCeiling = -20.0;

    // 0.25 s for the splits and the chain to settle, then 0.2 s: every tone, a multiple of
    // 5 Hz, has a whole number of cycles in the window.
    const int settle = 12000;
    const int window = 9600;
    constexpr float toneAmplitudeIn = 0.1f;

    KorvalithAudioProcessor processor;

    for (const auto& layout : layouts)
    {
        const auto& tones = layout.harmonic ? harmonicTones : fixedTones;
        juce::AudioBuffer<float> input (2, settle + window);
        input.clear();

        for (const double tone : tones)
        {
            juce::AudioBuffer<float> sine (2, input.getNumSamples());
            korvalith::test::fillSine (sine, tone, kRate, toneAmplitudeIn);

            for (int channel = 0; channel < 2; ++channel)
                input.addFrom (channel, 0, sine, channel, 0, input.getNumSamples());
        }

        for (int selected = 1; selected <= 4; ++selected)
        {
            const int bands = (int) layout.tonesOfBand.size();
            const int expected = selected <= bands ? selected : 1;
            SCOPED_TRACE ((layout.harmonic ? "harmonic, bands " : "bands ") + std::to_string (bands)
                          + (layout.impulseSection ? ", impulse section on" : "") + ", selected "
                          + std::to_string (selected) + ", expecting band " + std::to_string (expected));

            auto settings = join (layout.harmonic ? harmonic : Settings {}, { { "bands", layout.bandsParameter },
                                                                              { "filters_on", 0.0f },
                                                                              { "solo", 1.0f },
                                                                              { "slope_1", 4.0f },
                                                                              { "slope_2", 4.0f },
                                                                              { "bypass_1", 1.0f },
                                                                              { "bypass_2", 1.0f },
                                                                              { "bypass_3", 1.0f },
                                                                              { "bypass_4", 1.0f } });
            if (layout.impulseSection)
                settings = join (settings, impulseSection);

            const auto output = render (processor, settings, input, selected);
            const auto& heard = layout.tonesOfBand[(size_t) expected - 1];

            for (const double tone : tones)
            {
                const double gain =
                    20.0 * std::log10 (toneAmplitude (output, tone, settle, window) / (double) toneAmplitudeIn);
                const bool inBand = std::find (heard.begin(), heard.end(), tone) != heard.end();

                if (inBand)
                {
                    EXPECT_GE (gain, kPassFloor) << tone << " Hz";
                    EXPECT_LE (gain, kPassCeiling) << tone << " Hz";
                }
                else
                {
                    EXPECT_LE (gain, kRejectCeiling) << tone << " Hz";
                }
            }
        }
    }
}

//==============================================================================
namespace
{
/** Four bands (harmonic lock on the zero-latency crossover, three bands asked for), the fourth
    soloed so that only it is heard. */
Settings fourBandsSoloingTheFourth (const Settings& bandSettings)
{
    return join ({ { "filters_on", 0.0f },
                   { "bands", 3.0f },
                   { "harmonic_lock", 1.0f },
                   { "harmonic_source", 0.0f },
                   { "harmonic_f0", 110.0f },
                   { "solo", 1.0f } },
                 bandSettings);
}
} // namespace

// Left at its defaults (drive 0, mix 100, dynamics 50, not bypassed, "Hard Clip" or "Warm Tape"),
// the fourth band takes band 3's drive, mode, mix, dynamics and bypass; a control moved off its
// default (by more than 0.05, or a mode above "Warm Tape") gives it its own values.
TEST (FourthBand, AtItsDefaultsItCopiesBandThreeOtherwiseItUsesItsOwnValues)
{
    KorvalithAudioProcessor processor;
    const auto input = noise (9600, 23, 0.6f);

    auto fourth = [&] (const Settings& bandSettings)
    { return render (processor, fourBandsSoloingTheFourth (bandSettings), input, 4); };

    // Band 3's settings, and the same written into band 4's own controls.
    struct Copied
    {
        const char* name;
        Settings third, fourth;
    };

    const Copied copies[] = {
        { "Tube",
          { { "mode_3", 2.0f }, { "drive_3", 55.0f }, { "mix_3", 70.0f }, { "dynamics_3", 20.0f } },
          { { "mode_4", 2.0f }, { "drive_4", 55.0f }, { "mix_4", 70.0f }, { "dynamics_4", 20.0f } } },
        { "Amp2",
          { { "mode_3", 5.0f }, { "drive_3", 30.0f }, { "dynamics_3", 80.0f } },
          { { "mode_4", 5.0f }, { "drive_4", 30.0f }, { "dynamics_4", 80.0f } } },
        { "bypassed Hard Clip",
          { { "mode_3", 0.0f }, { "drive_3", 40.0f }, { "bypass_3", 1.0f } },
          { { "mode_4", 0.0f }, { "drive_4", 40.0f }, { "bypass_4", 1.0f } } },
    };

    for (const auto& copy : copies)
    {
        SCOPED_TRACE (copy.name);
        const auto ownValues = fourth (copy.fourth);
        EXPECT_EQ (countDifferences (fourth (copy.third), ownValues), 0) << "band 4 at its defaults";
        EXPECT_EQ (countDifferences (fourth (join (copy.third, { { "mode_4", 0.0f } })), ownValues), 0)
            << "band 4 at its defaults in \"Hard Clip\"";
    }

    // Band 3 must make no difference once band 4 has a value of its own.
    const Settings thirdA { { "mode_3", 2.0f }, { "drive_3", 55.0f }, { "mix_3", 70.0f }, { "dynamics_3", 20.0f } };
    const Settings thirdB { { "mode_3", 3.0f }, { "drive_3", 80.0f }, { "dynamics_3", 65.0f } };

    struct Moved
    {
        const char* name;
        Settings fourth;
    };

    const Moved moved[] = {
        { "drive 0.1", { { "drive_4", 0.1f } } },
        { "mix 99.9", { { "mix_4", 99.9f } } },
        { "dynamics 50.1", { { "dynamics_4", 50.1f } } },
        { "dynamics 49.9", { { "dynamics_4", 49.9f } } },
        { "bypassed", { { "bypass_4", 1.0f } } },
        { "Tube", { { "mode_4", 2.0f } } },
        { "Wavefolder", { { "mode_4", 3.0f } } },
        { "GuitarBoost1 with drive", { { "mode_4", 4.0f }, { "drive_4", 20.0f } } },
        { "Amp2", { { "mode_4", 5.0f } } },
    };

    const auto followingA = fourth (thirdA);
    const auto followingB = fourth (thirdB);
    ASSERT_GT (countDifferences (followingA, followingB), 0) << "the two settings of band 3 must sound different";

    for (const auto& m : moved)
    {
        SCOPED_TRACE (m.name);
        EXPECT_EQ (countDifferences (fourth (join (thirdA, m.fourth)), fourth (join (thirdB, m.fourth))), 0);
    }
}

//==============================================================================
// "amp_sat_1" to "amp_sat_4", "guitar_mix", "guitar_dynamics" and "guitar_amp" are kept and
// saved but nothing reads them: with every band and the impulse-response section at work, no
// value of theirs changes a single sample.
TEST (InertParameters, NoValueChangesTheOutput)
{
    const Settings working { { "bands", 3.0f },         { "harmonic_lock", 1.0f }, { "harmonic_source", 0.0f },
                             { "harmonic_f0", 110.0f }, { "mode_1", 4.0f },        { "drive_1", 30.0f },
                             { "mode_2", 5.0f },        { "drive_2", 40.0f },      { "mode_3", 1.0f },
                             { "drive_3", 25.0f },      { "mode_4", 4.0f },        { "drive_4", 35.0f },
                             { "guitar_on", 1.0f },     { "guitar_drive", 60.0f } };

    const Setting moves[] = {
        { "amp_sat_1", 0.0f },       { "amp_sat_2", 0.0f },         { "amp_sat_3", 0.0f },
        { "amp_sat_4", 0.0f },       { "guitar_mix", 0.0f },        { "guitar_mix", 37.5f },
        { "guitar_dynamics", 0.0f }, { "guitar_dynamics", 100.0f }, { "guitar_amp", 0.0f },
    };

    KorvalithAudioProcessor processor;
    const auto input = noise (9600, 24, 0.5f);
    const auto reference = render (processor, working, input);
    ASSERT_GT (countDifferences (reference, input), 0);

    for (const auto& move : moves)
    {
        SCOPED_TRACE (std::string (move.id) + " " + std::to_string (move.value));
        EXPECT_EQ (countDifferences (render (processor, join (working, { move }), input), reference), 0);
    }
}

//==============================================================================
// A band's level is v / (v + 0.35), v being the larger of the fast (2 ms attack, 55 ms release)
// and slow (12 ms, 180 ms) envelope followers over both channels. Steady levels per channel
// make the followers predictable: each settles on e = |drive gain x input| ("Hard Clip" at
// drive 0: 1.005), and after a drop it falls as e + (start - e) c^n with its release
// coefficient c = exp (-1 / (t x rate)).
TEST (BandMeters, ShowTheLouderFollowerOfEitherChannelThroughTheLevelLaw)
{
    constexpr double driveGain = 1.005;
    const double fastRelease = std::exp (-1.0 / (0.055 * kRate));
    const double slowRelease = std::exp (-1.0 / (0.180 * kRate));

    // Left: 0.5 for 0.3 s (long enough for both followers to settle), then 0.1; right: 0.25.
    const int drop = 14400;
    juce::AudioBuffer<float> input (2, drop + 72000);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        input.setSample (0, i, i < drop ? 0.5f : 0.1f);
        input.setSample (1, i, 0.25f);
    }

    auto leftAfterDrop = [&] (int n, double release)
    { return driveGain * (0.1 + (0.5 - 0.1) * std::pow (release, (double) n)); };

    struct Case
    {
        const char* name;
        int end; // samples processed when the level is read
        double v;
    };

    const Case cases[] = {
        { "settled on the loud left channel", drop, driveGain * 0.5 },
        { "100 ms after the drop: the slow follower", drop + 4800, leftAfterDrop (4800, slowRelease) },
        { "1.5 s after the drop: the right channel", drop + 72000, driveGain * 0.25 },
    };

    // Sanity of the setting: 100 ms after the drop the fast follower is already far lower.
    ASSERT_LT (leftAfterDrop (4800, fastRelease), 0.6 * leftAfterDrop (4800, slowRelease));

    KorvalithAudioProcessor processor;
    configure (processor, { { "bands", 1.0f }, { "filters_on", 0.0f }, { "mode_1", 0.0f } }, 1);
    processor.prepareToPlay (kRate, kBlock);
    auto output = input;
    int done = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, done, c.end - done);
        korvalith::test::processInBlocks (processor, view, kBlock);
        done = c.end;

        // The followers run in single precision: over 72000 steps their error stays within a
        // few parts in 10^4 of the level, which moves the law's value by less than 10^-3.
        EXPECT_NEAR (processor.bandMeterLevels[0].load(), c.v / (c.v + 0.35), 1.0e-3);
    }
}
