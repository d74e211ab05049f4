/*
 * Shared helpers for the end-to-end tests. They locate the module bundle from a compile-time path,
 * create hosted instances through host::PluginHost (optionally with settings applied and then
 * prepared), compare rendered audio with a delayed copy of its input, and run the separate host
 * executable as a child process. A GoogleTest global environment keeps a JUCE GUI initialiser
 * alive from before the first test until after the last, so every helper runs with JUCE's message
 * manager in place. createPreparedHost builds on createHost. Both record failures through
 * GoogleTest and return null instead of throwing, leaving callers to stop the test.
 */
#include "e2e/HostedModule.h"

namespace korvalith::e2e
{

namespace
{
/** JUCE's message manager lives on the test thread for the whole run: hosting and latency reports need it. */
struct JuceEnvironment : ::testing::Environment
{
    // The initialiser is created in SetUp, when GoogleTest starts its environments, rather than
    // during static initialisation. It is destroyed in TearDown, after every test has run.
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Registration runs during static initialisation of this translation unit, and GoogleTest takes
// ownership of the environment. The pointer is kept only so the call has somewhere to go.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
} // namespace

juce::File getBundle()
{
    // The path is fixed at compile time by the KORVALITH_VST3_PATH macro, so every call returns
    // the same file.
    return juce::File (KORVALITH_VST3_PATH);
}

std::unique_ptr<host::PluginHost> createHost()
{
    juce::String error;
    auto result = host::PluginHost::create (getBundle(), error);
    // EXPECT rather than ASSERT records the failure and still returns, so the caller must check
    // for null.
    EXPECT_NE (result, nullptr) << error;
    return result;
}

std::unique_ptr<host::PluginHost> createPreparedHost (double sampleRate, int blockSize, int numChannels,
                                                      const std::vector<host::ParameterSetting>& settings)
{
    auto result = createHost();
    if (result == nullptr)
        return nullptr;

    juce::String error;
    // Settings are applied before prepare. Short-circuiting skips prepare when a setting is
    // refused, and either failure leaves its message in error.
    if (! result->applySettings (settings, error) || ! result->prepare (sampleRate, blockSize, numChannels, error))
    {
        ADD_FAILURE() << error;
        return nullptr;
    }

    return result;
}

void expectDelayedCopy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay,
                        int firstSample)
{
    ASSERT_EQ (output.getNumChannels(), input.getNumChannels());
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
    // This ensures the loop checks at least one sample, so a firstSample at or past the end cannot
    // pass with nothing compared.
    ASSERT_LT (firstSample, output.getNumSamples());

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
    {
        for (int n = firstSample; n < output.getNumSamples(); ++n)
        {
            // Output before the delay has no input source and must be silent. With delay 3, output
            // sample 2 must be 0 and output sample 5 must equal input sample 2.
            const auto expected = n >= delay ? input.getSample (channel, n - delay) : 0.0f;

            // Bit for bit: the comparison is on the stored values, not within a tolerance.
            if (output.getSample (channel, n) != expected)
            {
                ADD_FAILURE() << "channel " << channel << ", sample " << n << ": output "
                              << output.getSample (channel, n) << ", expected input[" << n - delay
                              << "] = " << expected;
                // Returning at the first mismatch gives one failure per call instead of one per
                // differing sample.
                return;
            }
        }
    }
}

HostRun runHostExecutable (const juce::StringArray& arguments)
{
    // The executable path is fixed by KORVALITH_HOST_EXE, and the bundle always comes first via
    // --plugin, ahead of the caller's arguments.
    juce::StringArray command { KORVALITH_HOST_EXE, "--plugin", getBundle().getFullPathName() };
    command.addArray (arguments);

    juce::ChildProcess process;
    HostRun run;

    // A failed start returns the default run: empty output and exit code -1.
    if (! process.start (command))
        return run;

    // This reads until the child's output ends and then waits up to 30000 ms. On timeout, exitCode
    // stays -1.
    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (30000))
        run.exitCode = (int) process.getExitCode();

    return run;
}

} // namespace korvalith::e2e
