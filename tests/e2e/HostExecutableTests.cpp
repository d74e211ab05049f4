// The korvalith-host console harness, run as a separate process.

#include "e2e/HostedModule.h"
#include "lib/AudioFiles.h"
#include "lib/HarnessLogger.h"
#include "lib/TestSignals.h"

namespace korvalith::e2e
{
namespace
{

// Each test gets fresh temporary files: a .wav for rendered output and a .state for state save and
// load. juce::TemporaryFile deletes its file when it is destroyed.
class HostExecutable : public ::testing::Test
{
protected:
    juce::TemporaryFile outputFile { ".wav" };
    juce::TemporaryFile stateFile { ".state" };
};

TEST_F (HostExecutable, HelpDescribesTheCommands)
{
    // The help text only has to contain each command as a substring, so its layout and wording are
    // free.
    const auto run = runHostExecutable ({ "help" });
    EXPECT_EQ (run.exitCode, 0);

    for (const char* command : { "info", "render", "state save", "state load", "bench" })
        EXPECT_TRUE (run.output.contains (command)) << command;
}

// One refused command line and the exit code it must produce.
struct FailureCase
{
    juce::StringArray arguments;
    int exitCode;
};

TEST_F (HostExecutable, RefusesBadArguments)
{
    // Code 2 is expected where the arguments alone are wrong: an unknown command, render without
    // its required options, an unknown signal, a refused note, an option missing its value, state
    // save without a file, or an unknown bench scenario. Code 1 is expected where the harness
    // fails while running: a missing comparison module or plug-in, or a setting it refuses.
    const FailureCase cases[] {
        { { "frobnicate" }, 2 },
        { { "render" }, 2 },
        { { "render", "--signal", "thunder", "--out", "x.wav" }, 2 },
        { { "render", "--note", "1:200:100", "--out", "x.wav" }, 2 },
        { { "render", "--block" }, 2 },
        { { "state", "save" }, 2 },
        { { "bench", "no_such_scenario" }, 2 },
        { { "bench", "default", "--seconds", "0.01", "--runs", "1", "--compare", "/nonexistent.vst3" }, 1 },
        { { "render", "--seconds", "0.01", "--out", "x.wav", "trim_in=99" }, 1 },
        { { "info", "--plugin", "/nonexistent.vst3" }, 1 },
    };

    for (const auto& c : cases)
    {
        const auto run = runHostExecutable (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n" << run.output;
        // Every refusal, whatever its exit code, must carry the harness's own "korvalith-host:"
        // prefix.
        EXPECT_TRUE (run.output.contains ("korvalith-host:")) << c.arguments.joinIntoString (" ");
    }
}

TEST_F (HostExecutable, InfoShowsFactoryBusesParametersAndLatency)
{
    const auto run = runHostExecutable ({ "info" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Only substrings are checked. The list spans the factory, both class ids, the buses and event
    // buses, one accepted and one refused layout, the parameter count, zero latency at default
    // settings, and one parameter id.
    for (const char* line : { "vendor: yourcompany", "class id: ABCDEF01 9182FAEB 4D616E75 4D34656C",
                              "class id: ABCDEF01 1234ABCD 4D616E75 4D34656C", "category: Component Controller Class",
                              "input 0: \"Input\"", "event inputs: 1, event outputs: 0", "mono/mono: accepted",
                              "mono/stereo: refused", "parameters: 57", "latency: 0 samples", "harmonic_lookahead" })
        EXPECT_TRUE (run.output.contains (line)) << line;
}

TEST_F (HostExecutable, RenderWritesTheProcessedSignalAndPrintsTheLatency)
{
    // With the saturation and the filters both off, the file must hold the input unchanged. 0.25 s
    // at 44.1 kHz is 11025 samples, which does not divide into 300-sample blocks (36 × 300 + 225).
    const auto run =
        runHostExecutable ({ "render", "--signal", "noise", "--seconds", "0.25", "--rate", "44100", "--block", "300",
                             "--out", outputFile.getFile().getFullPathName(), "sat_on=0", "filters_on=0" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("latency: 0 samples")) << run.output;

    juce::String error;
    const auto written = host::readAudioFile (outputFile.getFile(), error);
    ASSERT_TRUE (written.has_value()) << error;
    EXPECT_EQ (written->sampleRate, 44100.0);

    // The harness's default level is -6 dBFS; the chain is off, so the file holds the input exactly.
    host::SignalSpec spec;
    spec.kind = host::SignalKind::noise;
    spec.sampleRate = 44100.0;
    spec.numChannels = 2;
    spec.numSamples = (int) std::lround (0.25 * 44100.0);
    // -6 dB is a gain of about 0.501; the -200 dB floor only affects values below that floor.
    spec.peakLevel = juce::Decibels::decibelsToGain (-6.0f, -200.0f);
    // A signal rebuilt from the same spec must equal the file at zero delay, so the harness's
    // noise has to be reproducible from the spec alone.
    expectDelayedCopy (host::makeTestSignal (spec), written->samples, 0);
}

TEST_F (HostExecutable, RenderReportsTheLookaheadLatency)
{
    const auto run = runHostExecutable ({ "render", "--signal", "phrase", "--seconds", "0.2", "--channels", "1",
                                          "--note", "0.05:45:100", "--out", outputFile.getFile().getFullPathName(),
                                          "harmonic_lock=On", "harmonic_source=Manual", "harmonic_lookahead=50" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // With the lookahead set, the reported latency is non-zero, unlike the "latency: 0 samples"
    // seen at default settings.
    EXPECT_TRUE (run.output.contains ("latency: 4800 samples")) << run.output;
}

TEST_F (HostExecutable, StateSavedWithSettingsLoadsBack)
{
    // The settings are given as display text ("Linear Phase"); the state is loaded in a separate
    // process, so the values can only come back through the file.
    const auto save = runHostExecutable ({ "state", "save", stateFile.getFile().getFullPathName(), "trim_out=-4.5",
                                           "crossover_mode=Linear Phase", "bands=1" });
    ASSERT_EQ (save.exitCode, 0) << save.output;

    const auto load = runHostExecutable ({ "state", "load", stateFile.getFile().getFullPathName() });
    ASSERT_EQ (load.exitCode, 0) << load.output;

    const auto lines = juce::StringArray::fromLines (load.output);
    // For each printed line, valueOf drops the first word, requires the rest to begin with the id
    // followed by a space, and returns the text after the last "= ". For example, "<n> trim_out …
    // = -4.5" gives "-4.5". The trailing space keeps one id from matching a longer id that starts
    // with it. When no line matches, it returns an empty string, which fails the check.
    const auto valueOf = [&lines] (const juce::String& id)
    {
        for (const auto& line : lines)
            if (line.trim().fromFirstOccurrenceOf (" ", false, false).trim().startsWith (id + " "))
                return line.fromLastOccurrenceOf ("= ", false, false).trim();

        return juce::String();
    };

    EXPECT_EQ (valueOf ("trim_out"), "-4.5");
    EXPECT_EQ (valueOf ("crossover_mode"), "Linear Phase");
    EXPECT_EQ (valueOf ("bands"), "1");
    // trim_in was never set, so it must come back at its default.
    EXPECT_EQ (valueOf ("trim_in"), "0.0");
}

TEST_F (HostExecutable, BenchPrintsARealTimeFactorPerScenario)
{
    const auto run = runHostExecutable ({ "bench", "default", "--seconds", "0.1", "--runs", "3" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The second output line (index 1) must start with the scenario name, followed after its first
    // space by a positive factor.
    const auto line = juce::StringArray::fromLines (run.output)[1].trim();
    EXPECT_TRUE (line.startsWith ("default")) << run.output;
    EXPECT_GT (line.fromFirstOccurrenceOf (" ", false, false).trim().getDoubleValue(), 0.0) << run.output;
}

TEST_F (HostExecutable, BenchCompareMeasuresBothModulesAndTheirRatio)
{
    // The module against itself: both factors positive and a speed-up that is their ratio's median.
    const auto run = runHostExecutable (
        { "bench", "harmonic_midi", "--seconds", "0.1", "--runs", "3", "--compare", KORVALITH_VST3_PATH });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto lines = juce::StringArray::fromLines (run.output);
    ASSERT_GE (lines.size(), 3) << run.output;
    // The third line splits on whitespace into four fields: the scenario, two factors, and the
    // ratio. getDoubleValue reads the leading number, so "1.02x" gives 1.02.
    auto fields = juce::StringArray::fromTokens (lines[2], false);
    fields.removeEmptyStrings();
    ASSERT_EQ (fields.size(), 4) << run.output;
    EXPECT_EQ (fields[0], "harmonic_midi");
    EXPECT_GT (fields[1].getDoubleValue(), 0.0);
    EXPECT_GT (fields[2].getDoubleValue(), 0.0);
    EXPECT_TRUE (fields[3].endsWithChar ('x')) << run.output;
    EXPECT_GT (fields[3].getDoubleValue(), 0.0);
}

TEST_F (HostExecutable, UserRunsPrintNoFrameworkAssertionText)
{
    // Each run prepares the module and reports latencies (linear phase, eight-times FIR
    // oversampling, the impulse response, the lookahead), which is what raises the framework's
    // host-side thread assertion that the harness keeps from the user.
    const juce::StringArray runs[] {
        { "render", "--signal", "phrase", "--seconds", "0.5", "--out", outputFile.getFile().getFullPathName(),
          "crossover_mode=Linear Phase", "high_quality=FIR 8x", "guitar_on=On", "guitar_drive=50" },
        { "render", "--signal", "phrase", "--seconds", "0.3", "--out", outputFile.getFile().getFullPathName(),
          "harmonic_lock=On", "harmonic_source=Manual", "harmonic_lookahead=20", "high_quality=IIR 8x" },
        { "info" },
        { "bench", "default", "--seconds", "0.1", "--runs", "1" },
    };

    for (const auto& arguments : runs)
    {
        // Each run must succeed, and its combined output must not contain any framework assertion
        // text.
        const auto run = runHostExecutable (arguments);
        EXPECT_EQ (run.exitCode, 0) << arguments.joinIntoString (" ") << "\n" << run.output;
        EXPECT_FALSE (run.output.contains ("JUCE Assertion")) << arguments.joinIntoString (" ") << "\n" << run.output;
    }
}

TEST (HarnessLogger, DropsOnlyTheExpectedHostAssertion)
{
    const struct
    {
        const char* message;
        bool expected;
    } cases[] {
        { "JUCE Assertion failure in juce_VST3PluginFormat.cpp:3635", true },
        { "JUCE Assertion failure in juce_VST3PluginFormat.cpp:3636", false },
        { "JUCE Assertion failure in juce_VST3PluginFormat.cpp:36350", false },
        { "JUCE Assertion failure in other_juce_VST3PluginFormat.cpp:3635", false },
        { "JUCE Assertion failure in juce_AudioProcessor.cpp:3635", false },
        { "juce_VST3PluginFormat.cpp:3635", false },
    };

    // Only the exact file name and line number count as the expected assertion. A different line,
    // a longer number, a longer file name, another file, or the location without its "JUCE
    // Assertion failure in" prefix are all rejected.
    for (const auto& c : cases)
        EXPECT_EQ (host::isExpectedHostAssertion (c.message), c.expected) << c.message;
}

} // namespace
} // namespace korvalith::e2e
