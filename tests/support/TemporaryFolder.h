#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#if JUCE_WINDOWS
#include <direct.h>
#endif

namespace korvalith::test
{
/** Creates a new, empty folder under base whose name starts with prefix, atomically: test
    processes running side by side (CTest runs one per test) never get the same folder. */
inline juce::File
createUniqueFolder (const juce::String& prefix,
                    const juce::File& base = juce::File::getSpecialLocation (juce::File::tempDirectory))
{
    (void) base.createDirectory();
#if JUCE_WINDOWS
    // _wmkdir fails when the folder exists, so a name taken by another process is never shared.
    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto folder = base.getChildFile (prefix + "-" + juce::String::toHexString (random.nextInt64()));
        if (::_wmkdir (folder.getFullPathName().toWideCharPointer()) == 0)
            return folder;
    }
    return {};
#else
    std::string path = base.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (path.data()) == nullptr)
        return {};
    return juce::File (juce::String (path));
#endif
}
} // namespace korvalith::test
