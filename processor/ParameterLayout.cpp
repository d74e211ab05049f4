/*
 * Defines the host parameters and binds the engine to their live values. createParameterLayout
 * adds 56 parameters in a fixed order through small helpers, each with an ID version of 0.
 * cacheParameterPointers then looks up each ID's raw atomic value and stores it either in a named
 * field of ParameterValues or in its index table. Every ID it looks up must exist in the layout;
 * otherwise the jassert fires in debug builds and a null pointer is stored.
 */
#include "processor/PluginProcessor.h"

#include <cmath>

// A function-local static, built on first call. Its order fixes the choice indices, so the default
// index 2 for both slopes is "24 dB/oct".
const juce::StringArray& getSlopeChoiceNames()
{
    static const juce::StringArray names { "6 dB/oct", "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
    return names;
}

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// The skew shapes the control's travel: values below 1, as in 0.25 for the filter frequencies,
// give more of the range to low values.
void addFloat (Layout& layout, const juce::String& id, const juce::String& name, float start, float end, float step,
               float skew, float defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 0 }, name, juce::NormalisableRange<float> (start, end, step, skew), defaultValue));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name, defaultValue));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices,
                int defaultIndex)
{
    layout.add (
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 0 }, name, choices, defaultIndex));
}

void addInt (Layout& layout, const juce::String& id, const juce::String& name, int low, int high, int defaultValue,
             juce::AudioParameterIntAttributes attributes = {})
{
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 0 }, name, low, high, defaultValue,
                                                           std::move (attributes)));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KorvalithAudioProcessor::createParameterLayout()
{
    Layout layout;

    // The index order is the stored choice value. The default 1 for each band selects "Warm Tape".
    const juce::StringArray modeNames { "Hard Clip", "Warm Tape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2" };
    const juce::StringArray impulseNames { "Cab 57+421", "Clean DI 2", "Custom" };
    const juce::StringArray sourceNames { "Manual", "MIDI", "Audio" };
    const juce::StringArray crossoverNames { "Zero Latency", "Linear Phase" };
    // Indices 0, 1 and 2 are what getOversamplingMode rounds "high_quality" to.
    const juce::StringArray oversamplingNames { "Off", "IIR 8x", "FIR 8x" };

    addFloat (layout, "trim_in", "Trim In", -15.0f, 15.0f, 0.1f, 1.0f, 0.0f);
    addFloat (layout, "trim_out", "Trim Out", -15.0f, 15.0f, 0.1f, 1.0f, 0.0f);
    // The defaults, 20 Hz and 20000 Hz, leave the high-pass at 1 Hz and the low-pass switched out
    // in the input filter section.
    addFloat (layout, "hpf_freq", "HPF Freq", 20.0f, 20000.0f, 1.0f, 0.25f, 20.0f);
    addFloat (layout, "lpf_freq", "LPF Freq", 20.0f, 20000.0f, 1.0f, 0.25f, 20000.0f);
    addBool (layout, "filters_on", "Filters", true);
    addBool (layout, "sat_on", "Saturation", true);

    // Adds six parameters per band, with IDs suffixed 1 to 4, such as "drive_1" through "drive_4".
    for (int band = 1; band <= 4; ++band)
    {
        const auto n = juce::String (band);
        addFloat (layout, "drive_" + n, "Drive " + n, 0.0f, 100.0f, 0.1f, 1.0f, 0.0f);
        addChoice (layout, "mode_" + n, "Mode " + n, modeNames, 1);
        addFloat (layout, "mix_" + n, "Mix " + n, 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
        addFloat (layout, "dynamics_" + n, "Dynamics " + n, 0.0f, 100.0f, 0.1f, 1.0f, 50.0f);
        addBool (layout, "bypass_" + n, "Bypass " + n, false);
        addBool (layout, "amp_sat_" + n, "Amp Sat " + n, true);
    }

    addChoice (layout, "guitar_ir", "Guitar IR", impulseNames, 0);
    addBool (layout, "guitar_on", "Guitar IR", false);
    addFloat (layout, "guitar_drive", "IR Wet", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (layout, "guitar_level", "IR Level", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f);
    addFloat (layout, "guitar_mix", "Guitar Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (layout, "guitar_dynamics", "Guitar Dynamics", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f);
    addBool (layout, "guitar_amp", "Guitar Amp", true);

    addFloat (layout, "cross_1", "Split 1", 20.0f, 20000.0f, 1.0f, 0.3f, 250.0f);
    addChoice (layout, "slope_1", "Slope 1", getSlopeChoiceNames(), 2);
    addFloat (layout, "cross_2", "Split 2", 20.0f, 20000.0f, 1.0f, 0.3f, 2500.0f);
    addChoice (layout, "slope_2", "Slope 2", getSlopeChoiceNames(), 2);

    addBool (layout, "harmonic_lock", "Harmonic Lock", false);
    addChoice (layout, "harmonic_source", "F0 Source", sourceNames, 2);
    {
        juce::NormalisableRange<float> f0Range (27.5f, 2000.0f, 0.01f);
        // Sets the skew so that 110 Hz, also the default, sits at the control's midpoint within
        // 27.5 to 2000 Hz.
        f0Range.setSkewForCentre (110.0f);
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "harmonic_f0", 0 }, "F0", f0Range,
                                                                 110.0f));
    }
    addFloat (layout, "harmonic_bias", "Harmonic Bias", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f);
    addInt (layout, "harmonic_lookahead", "Lookahead", 0, 100, 0, juce::AudioParameterIntAttributes().withLabel ("ms"));
    addBool (layout, "harmonic_octave_lock", "Octave Lock", true);
    addBool (layout, "harmonic_preattack", "Pre-attack", true);
    addFloat (layout, "harmonic_confidence", "Pitch Confidence", 0.0f, 100.0f, 1.0f, 1.0f, 50.0f);
    addInt (layout, "harmonic_pitch_count", "Pitch Count", 1, 8, 3);

    addInt (layout, "bands", "Bands Active", 1, 3, 3);
    addChoice (layout, "crossover_mode", "Crossover Mode", crossoverNames, 0);
    addChoice (layout, "high_quality", "Oversampling", oversamplingNames, 0);
    addBool (layout, "solo", "Solo Band", false);
    // Marked not automatable, so the host does not record or play back the editor's band
    // selection.
    addInt (layout, "selected_band", "Selected Band", 1, 4, 1,
            juce::AudioParameterIntAttributes().withAutomatable (false));
    addBool (layout, "global_bypass", "Global Bypass", false);

    return layout;
}

void KorvalithAudioProcessor::cacheParameterPointers()
{
    // Looks up one ID; the jassert checks it is in the layout, in debug builds only.
    auto raw = [this] (const char* id)
    {
        auto* value = valueTreeState.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };

    auto& p = parameterValues;
    p.trimIn = raw ("trim_in");
    p.trimOut = raw ("trim_out");
    p.hpfFreq = raw ("hpf_freq");
    p.lpfFreq = raw ("lpf_freq");
    p.cross1 = raw ("cross_1");
    p.cross2 = raw ("cross_2");
    p.slope1 = raw ("slope_1");
    p.slope2 = raw ("slope_2");
    p.harmonicLock = raw ("harmonic_lock");
    p.harmonicSource = raw ("harmonic_source");
    p.harmonicF0 = raw ("harmonic_f0");
    p.harmonicBias = raw ("harmonic_bias");
    p.harmonicLookahead = raw ("harmonic_lookahead");
    p.harmonicConfidence = raw ("harmonic_confidence");
    p.harmonicPitchCount = raw ("harmonic_pitch_count");
    p.harmonicOctaveLock = raw ("harmonic_octave_lock");
    p.harmonicPreattack = raw ("harmonic_preattack");

    // The table slot is 4 * family + band. For example, "mix_3" has family 2 and band 2, giving
    // 10, which equals ParameterValues::mix (8) + 2.
    static constexpr const char* families[] = { "drive_", "mode_", "mix_", "dynamics_", "bypass_" };
    for (int b = 0; b < 4; ++b)
        for (int f = 0; f < 5; ++f)
            p.table[(size_t) (4 * f + b)] = raw ((juce::String (families[f]) + juce::String (b + 1)).toRawUTF8());

    // The order must follow the Index enum from bands (20). For example, "filters_on" is entry 6,
    // which fills slot 26, filtersOn; the twelve entries fill slots 20 to 31.
    static constexpr const char* singles[] = { "bands",         "crossover_mode", "high_quality", "solo",
                                               "selected_band", "global_bypass",  "filters_on",   "sat_on",
                                               "guitar_ir",     "guitar_on",      "guitar_drive", "guitar_level" };
    for (size_t i = 0; i < std::size (singles); ++i)
        p.table[(size_t) ParameterValues::bands + i] = raw (singles[i]);
}
