// Framework assertions in the end-to-end runs: the host side is built with them live, and any
// that fires fails the running test (support/JuceAssertions.cpp), except the one below.

#include "lib/HarnessLogger.h"
#include "support/JuceAssertions.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/**
    Without an editor open, a JUCE 7 plug-in on Linux runs its own message thread (the host's run
    loop reaches it only through an editor's frame). Its latency reports, like any component
    restart it asks for, then reach the host from that thread, and the framework's VST3 host
    asserts that restartComponent arrives on its own message thread, while handling the call
    from any thread correctly. Expected for the whole run; the latency tests check the reports.
*/
class HostedRestartEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        expected = std::make_unique<korvalith::test::ScopedExpectedAssertion> (
            std::vector<std::string> { korvalith::host::kRestartFromPluginThreadAssertion });
    }

    void TearDown() override { expected.reset(); }

private:
    std::unique_ptr<korvalith::test::ScopedExpectedAssertion> expected;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new HostedRestartEnvironment);
} // namespace
