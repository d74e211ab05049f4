/*
 * Keeps the framework's log on standard error while dropping one expected assertion; the logger
 * takes effect when constructed and is removed when destroyed.
 */
#include "lib/HarnessLogger.h"

#include <iostream>

namespace korvalith::host
{

bool isExpectedHostAssertion (const juce::String& message)
{
    // Only a full assertion report counts: the text must begin with the framework's prefix and end
    // with a space followed by the exact file:line tag.
    return message.startsWith ("JUCE Assertion failure")
           && message.endsWith (juce::String (" ") + kRestartFromPluginThreadAssertion);
}

ScopedHarnessLogger::ScopedHarnessLogger()
{
    juce::Logger::setCurrentLogger (this);
}

ScopedHarnessLogger::~ScopedHarnessLogger()
{
    juce::Logger::setCurrentLogger (nullptr);
}

void ScopedHarnessLogger::logMessage (const juce::String& message)
{
    if (! isExpectedHostAssertion (message))
        std::cerr << message << std::endl;
}

} // namespace korvalith::host
