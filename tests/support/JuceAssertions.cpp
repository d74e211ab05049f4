#include "support/JuceAssertions.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iostream>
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
    const bool expected = std::any_of (expectedPlaces.begin(), expectedPlaces.end(),
                                       [&message] (const std::string& place)
                                       {
                                           // The file's name alone on Linux, its whole path as compiled on Windows.
                                           return message.endsWith (" " + juce::String (place))
                                                  || message.endsWith ("/" + juce::String (place));
                                       });
    if (expected)
        ++expectedCount;

    return expected;
}

/** Turns each logged framework assertion into a failure of the running test. The test code is
    built with JUCE_LOG_ASSERTIONS=1, so a jassert that fails anywhere (the plug-in's code or the
    framework's, on any thread) reaches this logger. */
class AssertionFailingLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        if (! message.startsWith ("JUCE Assertion failure"))
        {
            std::cerr << message << std::endl;
        }
        else if (isExpected (message))
        {
            // Counted by the test that expects it.
        }
        else
        {
            std::cerr << message << std::endl;
            ADD_FAILURE() << message;
        }
    }
};

class AssertionEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce::Logger::setCurrentLogger (&logger); }
    void TearDown() override { juce::Logger::setCurrentLogger (nullptr); }

private:
    AssertionFailingLogger logger;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new AssertionEnvironment);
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
