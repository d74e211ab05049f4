// The parameter set as a VST3 host lists it, and the harness's conversion from units to normalised values.

#include "e2e/HostedModule.h"

#include <cmath>

namespace korvalith::e2e
{
namespace
{

// The kind decides how an entry is checked. Only floating applies its skew when normalising, and
// only boolean and choice are expected to be discrete, with one step per choice text.
enum class Kind
{
    floating, // continuous range with a skew
    integer,  // whole numbers over an inclusive range
    boolean,
    choice
};

// One row of the expected table. start and end also carry the index span of a choice (0 to size -
// 1) and the 0 to 1 of a switch, so normalise treats every kind as a range.
struct ExpectedParameter
{
    juce::String id;
    juce::String title;
    Kind kind;
    double start = 0.0;        // floating, integer
    double end = 1.0;          // floating, integer
    double skew = 1.0;         // floating
    double defaultValue = 0.0; // in units; the index for a choice, 0 or 1 for a switch
    juce::StringArray choices;
    // The expected unit label; in the table only harmonic_lookahead sets one.
    juce::String label {};
    // In the table only selected_band is expected to be non-automatable.
    bool automatable = true;
};

ExpectedParameter floating (const juce::String& id, const juce::String& title, double start, double end, double skew,
                            double defaultValue)
{
    // The trailing empty choices leave label and automatable at their defaults, as in each factory
    // below.
    return { id, title, Kind::floating, start, end, skew, defaultValue, {} };
}

ExpectedParameter integer (const juce::String& id, const juce::String& title, int start, int end, int defaultValue)
{
    return { id, title, Kind::integer, (double) start, (double) end, 1.0, (double) defaultValue, {} };
}

ExpectedParameter boolean (const juce::String& id, const juce::String& title, bool defaultValue)
{
    // A switch is checked like a two-choice list whose texts are Off and On at normalised 0 and 1.
    return { id, title, Kind::boolean, 0.0, 1.0, 1.0, defaultValue ? 1.0 : 0.0, { "Off", "On" } };
}

ExpectedParameter choice (const juce::String& id, const juce::String& title, const juce::StringArray& choices,
                          int defaultIndex)
{
    // The range is the index span: with three choices end is 2, so index 1 normalises to 0.5.
    return { id, title, Kind::choice, 0.0, (double) (choices.size() - 1), 1.0, (double) defaultIndex, choices };
}

/** The plug-in's parameters in host order, followed by the bypass that the VST3 client adds. */
std::vector<ExpectedParameter> expectedParameters()
{
    // The order is the choice index. The default index 1 is Warm Tape, and Amp2 at index 5 is what
    // the conversion test expects for mode_3.
    const juce::StringArray modes { "Hard Clip", "Warm Tape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2" };
    const juce::StringArray impulses { "Cab 57+421", "Clean DI 2", "Custom" };
    const juce::StringArray slopes { "6 dB/oct", "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };

    std::vector<ExpectedParameter> list {
        floating ("trim_in", "Trim In", -15.0, 15.0, 1.0, 0.0),
        floating ("trim_out", "Trim Out", -15.0, 15.0, 1.0, 0.0),
        floating ("hpf_freq", "HPF Freq", 20.0, 20000.0, 0.25, 20.0),
        floating ("lpf_freq", "LPF Freq", 20.0, 20000.0, 0.25, 20000.0),
        boolean ("filters_on", "Filters", true),
        boolean ("sat_on", "Saturation", true),
    };

    // Six parameters per band for four bands, in this order, give 24 entries after the six global
    // ones.
    for (int band = 1; band <= 4; ++band)
    {
        const juce::String n (band);
        list.push_back (floating ("drive_" + n, "Drive " + n, 0.0, 100.0, 1.0, 0.0));
        list.push_back (choice ("mode_" + n, "Mode " + n, modes, 1));
        list.push_back (floating ("mix_" + n, "Mix " + n, 0.0, 100.0, 1.0, 100.0));
        list.push_back (floating ("dynamics_" + n, "Dynamics " + n, 0.0, 100.0, 1.0, 50.0));
        list.push_back (boolean ("bypass_" + n, "Bypass " + n, false));
        list.push_back (boolean ("amp_sat_" + n, "Amp Sat " + n, true));
    }

    // The skew that puts 110 Hz at the middle of the 27.5 Hz to 2 kHz control.
    const auto f0Skew = std::log (0.5) / std::log ((110.0 - 27.5) / (2000.0 - 27.5));

    // These are built outside the list so the label and automatable flag can be changed from the
    // factory defaults.
    auto lookahead = integer ("harmonic_lookahead", "Lookahead", 0, 100, 0);
    lookahead.label = "ms";
    auto selectedBand = integer ("selected_band", "Selected Band", 1, 4, 1);
    selectedBand.automatable = false;

    // Iterating a temporary vector appends these 27 entries in host order. guitar_ir and guitar_on
    // are expected to share the title Guitar IR, and byps comes last, where the listing test
    // expects the client's bypass.
    for (auto& entry : std::vector<ExpectedParameter> {
             choice ("guitar_ir", "Guitar IR", impulses, 0),
             boolean ("guitar_on", "Guitar IR", false),
             floating ("guitar_drive", "IR Wet", 0.0, 100.0, 1.0, 100.0),
             floating ("guitar_level", "IR Level", -24.0, 24.0, 1.0, 0.0),
             floating ("guitar_mix", "Guitar Mix", 0.0, 100.0, 1.0, 100.0),
             floating ("guitar_dynamics", "Guitar Dynamics", 0.0, 100.0, 1.0, 50.0),
             boolean ("guitar_amp", "Guitar Amp", true),
             floating ("cross_1", "Split 1", 20.0, 20000.0, 0.3, 250.0),
             choice ("slope_1", "Slope 1", slopes, 2),
             floating ("cross_2", "Split 2", 20.0, 20000.0, 0.3, 2500.0),
             choice ("slope_2", "Slope 2", slopes, 2),
             boolean ("harmonic_lock", "Harmonic Lock", false),
             choice ("harmonic_source", "F0 Source", { "Manual", "MIDI", "Audio" }, 2),
             floating ("harmonic_f0", "F0", 27.5, 2000.0, f0Skew, 110.0),
             floating ("harmonic_bias", "Harmonic Bias", 0.0, 100.0, 1.0, 0.0),
             lookahead,
             boolean ("harmonic_octave_lock", "Octave Lock", true),
             boolean ("harmonic_preattack", "Pre-attack", true),
             floating ("harmonic_confidence", "Pitch Confidence", 0.0, 100.0, 1.0, 50.0),
             integer ("harmonic_pitch_count", "Pitch Count", 1, 8, 3),
             integer ("bands", "Bands Active", 1, 3, 3),
             choice ("crossover_mode", "Crossover Mode", { "Zero Latency", "Linear Phase" }, 0),
             choice ("high_quality", "Oversampling", { "Off", "IIR 8x", "FIR 8x" }, 0),
             boolean ("solo", "Solo Band", false),
             selectedBand,
             boolean ("global_bypass", "Global Bypass", false),
             boolean ("byps", "Bypass", false),
         })
        list.push_back (entry);

    return list;
}

/** The normalised position of a value in units: the range's proportion raised to the skew. */
double normalise (const ExpectedParameter& p, double value)
{
    // A floating value's proportion is raised to the skew. For harmonic_f0 at 110, the proportion
    // is 82.5 / 1972.5 ≈ 0.0418 and the skew is ln 0.5 / ln 0.0418 ≈ 0.218, so 0.0418^0.218 ≈ 0.5.
    // Other kinds map linearly: bands = 2 over 1 to 3 gives 0.5.
    const auto proportion = (value - p.start) / (p.end - p.start);
    return p.kind == Kind::floating ? std::pow (proportion, p.skew) : proportion;
}

// Normalised values travel as 32-bit floats and the plug-in computes its ranges in single precision,
// so a normalised value carries an error of a few parts in 10^7.
constexpr double normalisedTolerance = 1.0e-6;

class HostedParameters : public ::testing::Test
{
protected:
    // createHost already records a failure on null; the ASSERT also stops the test body, since
    // every test dereferences host.
    void SetUp() override
    {
        host = createHost();
        ASSERT_NE (host, nullptr);
    }

    std::unique_ptr<host::PluginHost> host;
};

TEST_F (HostedParameters, ListsThePluginParametersThenTheClientBypass)
{
    const auto expected = expectedParameters();
    const auto& parameters = host->getInstance().getParameters();
    // This checks the table itself: 6 global, 24 per-band and 27 trailing entries, the client
    // bypass included.
    ASSERT_EQ (expected.size(), 57u);
    ASSERT_EQ ((size_t) parameters.size(), expected.size());

    for (size_t index = 0; index < expected.size(); ++index)
    {
        const auto& p = expected[index];
        SCOPED_TRACE (p.id.toStdString() + " at index " + std::to_string (index));

        auto* found = host->findParameter (p.id);
        // An ASSERT, because the following lines dereference found. It checks both that the id
        // resolves and that it sits at this index in host order.
        ASSERT_EQ (found, parameters[(int) index]);
        EXPECT_EQ (found->getName (128), p.title);
        EXPECT_EQ (found->getLabel(), p.label);
        EXPECT_EQ (found->isAutomatable(), p.automatable);
        // Defaults are compared in normalised form, so the table's unit default goes through
        // normalise. An hpf_freq default of 20 at the range start must be 0, and an lpf_freq
        // default of 20000 must be 1.
        EXPECT_NEAR (found->getDefaultValue(), normalise (p, p.defaultValue), normalisedTolerance);
        // A fresh instance must be sitting at its default value.
        EXPECT_NEAR (found->getValue(), found->getDefaultValue(), normalisedTolerance);
    }

    // The last listed parameter must be the one JUCE reports as the bypass.
    EXPECT_EQ (host->getInstance().getBypassParameter(), parameters.getLast());
}

TEST_F (HostedParameters, StepsAndRangeEndsAsTheHostShowsThem)
{
    for (const auto& p : expectedParameters())
    {
        SCOPED_TRACE (p.id.toStdString());
        auto* parameter = host->findParameter (p.id);
        ASSERT_NE (parameter, nullptr);

        if (p.kind == Kind::boolean || p.kind == Kind::choice)
        {
            // Stepped: one VST3 step per choice; the host shows each choice's text.
            ASSERT_TRUE (parameter->isDiscrete());
            // The step count equals the number of texts: 2 for a switch, 3 for high_quality.
            ASSERT_EQ (parameter->getNumSteps(), p.choices.size());

            // Step k sits at k / (n - 1), so the three high_quality texts are read at 0, 0.5 and
            // 1.
            for (int k = 0; k < p.choices.size(); ++k)
                EXPECT_EQ (parameter->getText ((float) k / (float) (p.choices.size() - 1), 128), p.choices[k]);
        }
        else
        {
            // Float and int parameters reach a VST3 host as continuous (step count 0): JUCE flags
            // only choice and bool parameters as discrete.
            EXPECT_FALSE (parameter->isDiscrete());
            // Continuous parameters report JUCE's default step count rather than a count from
            // their range.
            EXPECT_EQ (parameter->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
            // Range ends are checked through the displayed text parsed back to a number, so the
            // text at 0 and 1 must carry the end values closely enough to compare as doubles.
            EXPECT_DOUBLE_EQ (parameter->getText (0.0f, 128).getDoubleValue(), p.start);
            EXPECT_DOUBLE_EQ (parameter->getText (1.0f, 128).getDoubleValue(), p.end);
        }
    }
}

// One conversion from a value written as text to the normalised value the host sends.
struct ConversionCase
{
    const char* id;
    const char* value;
    double expectedInUnits; // converted with the table's range: the host must agree with the plug-in's ranges
};

TEST_F (HostedParameters, ConvertsValuesInUnitsAndChoiceTexts)
{
    // The cases mix plain unit values, range ends, choice texts in a different case (linear
    // phase), and choice indices written as numbers ("1" for harmonic_source picks index 1). Each
    // must convert to what the table's range and skew give.
    const ConversionCase cases[] {
        { "trim_in", "3", 3.0 },
        { "trim_in", "-15", -15.0 },
        { "hpf_freq", "1000", 1000.0 },
        { "cross_2", "20000", 20000.0 },
        { "harmonic_f0", "110", 110.0 },
        { "harmonic_f0", "27.5", 27.5 },
        { "harmonic_lookahead", "50", 50.0 },
        { "bands", "2", 2.0 },
        { "selected_band", "4", 4.0 },
        { "harmonic_source", "Manual", 0.0 },
        { "harmonic_source", "1", 1.0 },
        { "crossover_mode", "linear phase", 1.0 },
        { "mode_3", "Amp2", 5.0 },
        { "sat_on", "0", 0.0 },
        { "solo", "On", 1.0 },
        { "byps", "1", 1.0 },
    };

    const auto expected = expectedParameters();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.value);
        // The row is looked up by id, so the expected normalised value uses the same range and
        // skew as the listing test.
        const auto row = std::find_if (expected.begin(), expected.end(), [&] (const auto& p) { return p.id == c.id; });
        ASSERT_NE (row, expected.end());

        auto* parameter = host->findParameter (c.id);
        ASSERT_NE (parameter, nullptr);

        juce::String error;
        // For example, trim_in = 3 over -15 to 15 with skew 1 gives (3 + 15) / 30 = 0.6.
        const auto normalised = host->toNormalised (*parameter, c.value, error);
        ASSERT_TRUE (normalised.has_value()) << error;
        EXPECT_NEAR (*normalised, normalise (*row, c.expectedInUnits), normalisedTolerance);
    }
}

TEST_F (HostedParameters, RefusesUnknownIdsAndValuesOutsideTheRange)
{
    // Each case is refused for a different reason: an unknown id; a value just past a range end
    // (15.5, 10 below 20, 101, 4 bands); text that is neither a number nor a choice; or an index
    // past the last choice (3 for three choices, 2 for a switch).
    const host::ParameterSetting cases[] {
        { "no_such_parameter", "1" },
        { "trim_in", "15.5" },
        { "trim_in", "loud" },
        { "hpf_freq", "10" },
        { "harmonic_lookahead", "101" },
        { "bands", "4" },
        { "harmonic_source", "3" },
        { "crossover_mode", "Diagonal" },
        { "sat_on", "2" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_FALSE (host->setParameter (c.id, c.value, error)) << c.id << "=" << c.value;
        // A refusal must also leave an explanation in error.
        EXPECT_TRUE (error.isNotEmpty());
    }
}

TEST_F (HostedParameters, FindsParametersByTheirNumericVst3Id)
{
    // Lookup accepts either the readable id or the numeric VST3 id written as a string. The client
    // bypass's numeric id must resolve to JUCE's bypass parameter.
    auto* byName = host->findParameter ("harmonic_f0");
    ASSERT_NE (byName, nullptr);
    EXPECT_EQ (host->findParameter (byName->getParameterID()), byName);
    EXPECT_EQ (host->findParameter (juce::String (host::kClientBypassParameterId)),
               host->getInstance().getBypassParameter());
}

TEST_F (HostedParameters, RecoversReadableIdsFromTheState)
{
    // The result is keyed by the value vst3ParameterIdFor gives. Every table entry, the client
    // bypass included, must map back to its readable id, and there must be no extra entries.
    const auto ids = host->getReadableParameterIds();
    const auto expected = expectedParameters();
    ASSERT_EQ (ids.size(), expected.size());

    for (const auto& p : expected)
        EXPECT_EQ (ids.at (host::vst3ParameterIdFor (p.id)), p.id);
}

} // namespace
} // namespace korvalith::e2e
