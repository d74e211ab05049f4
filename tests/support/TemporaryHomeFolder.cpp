#include "support/TemporaryFolder.h"
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace
{
/** Points HOME at a temporary folder for the whole test run: the user's application-data folder
    (~/.config) follows it, so editors opened by the tests keep their presets there and never in
    the user's own folder. */
class TemporaryHomeFolder : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = korvalith::test::createUniqueFolder ("korvalith-home");
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { folder.deleteRecursively(); }

private:
    juce::File folder;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new TemporaryHomeFolder);
} // namespace
