#pragma once

#include <juce_core/juce_core.h>

namespace korvalith::host
{

/**
    Where JUCE 7's VST3 host asserts that a component restart (such as a latency report) arrives on
    its own message thread. A JUCE plug-in on Linux without an open editor runs its own message
    thread and reports from there; the host side handles the call from any thread, so this
    assertion is expected in any run that prepares the module.
*/
inline constexpr const char* kRestartFromPluginThreadAssertion = "juce_VST3PluginFormat.cpp:3635";

/** True when a logged message is the framework's report of the assertion above. */
[[nodiscard]] bool isExpectedHostAssertion (const juce::String& message);

/**
    The console harness's logger: framework messages go to standard error as they would without a
    logger, except the expected host-side assertion above, which is dropped. Any other assertion
    still shows (and fails the end-to-end tests that read the harness's output).

    Installed for the lifetime of the object; create and destroy it on the message thread, outside
    any plug-in instance's lifetime.
*/
class ScopedHarnessLogger final : private juce::Logger
{
public:
    ScopedHarnessLogger();
    ~ScopedHarnessLogger() override;

private:
    void logMessage (const juce::String& message) override;

    JUCE_DECLARE_NON_COPYABLE (ScopedHarnessLogger)
};

} // namespace korvalith::host
