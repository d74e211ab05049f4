#include <gtest/gtest.h>

#include "support/JuceAssertions.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <mutex>

namespace
{
std::mutex expectedMutex;
std::vector<std::string> expectedPlaces;
int expectedCount = 0;

/** True when the message reports an assertion the running test declared as expected. */
bool isExpected (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (expectedMutex);

    const bool expected =
        std::any_of (expectedPlaces.begin(), expectedPlaces.end(),
                     [&message] (const std::string& place) { return message.endsWith (" " + juce::String (place)); });
    if (! expected)
        return false;

    ++expectedCount;
    return true;
}

/** Turns each logged framework assertion into a failure of the running test. The unit tests are
    built with JUCE_LOG_ASSERTIONS=1, so a jassert that fails anywhere (the plug-in's code or the
    framework's, any thread) reaches this logger. */
class AssertionFailingLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        if (! message.startsWith ("JUCE Assertion failure"))
        {
            std::cerr << message << std::endl;
            return;
        }

        if (! isExpected (message))
            ADD_FAILURE() << message;
    }
};

/** Gives every test process a message manager, as a host would (asynchronous updates then have
    somewhere to go), and fails any test during which a framework assertion fires. */
class JuceTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce::Logger::setCurrentLogger (&logger);
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        initialiser.reset();
        juce::Logger::setCurrentLogger (nullptr);
    }

private:
    AssertionFailingLogger logger;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment);
} // namespace

namespace korvalith::test
{
ScopedExpectedAssertion::ScopedExpectedAssertion (std::vector<std::string> places)
{
    const std::lock_guard<std::mutex> lock (expectedMutex);
    jassert (expectedPlaces.empty());
    expectedPlaces = std::move (places);
    expectedCount = 0;
}

ScopedExpectedAssertion::~ScopedExpectedAssertion()
{
    const std::lock_guard<std::mutex> lock (expectedMutex);
    expectedPlaces.clear();
}

int ScopedExpectedAssertion::getCount() const
{
    const std::lock_guard<std::mutex> lock (expectedMutex);
    return expectedCount;
}
} // namespace korvalith::test
