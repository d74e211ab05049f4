#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace korvalith::test
{
/** Creates a new, empty folder under base whose name starts with prefix, atomically: test
    processes running side by side (CTest runs one per test) never get the same folder. */
inline juce::File
createUniqueFolder (const juce::String& prefix,
                    const juce::File& base = juce::File::getSpecialLocation (juce::File::tempDirectory))
{
    (void) base.createDirectory();
    std::string path = base.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (path.data()) == nullptr)
        return {};
    return juce::File (juce::String (path));
}
} // namespace korvalith::test
