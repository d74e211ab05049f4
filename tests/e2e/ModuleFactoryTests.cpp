// The module's exported factory, read through the VST3 SDK interfaces as a host reads it.

#include "e2e/HostedModule.h"
#include "lib/ModuleInfo.h"

namespace korvalith::e2e
{
namespace
{

// GoogleTest skips the test body when SetUp hits a fatal assertion, so each test here dereferences
// info without checking it.
class ModuleFactory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        info = host::readFactoryInfo (getBundle(), error);
        ASSERT_TRUE (info.has_value()) << error;
    }

    std::optional<host::FactoryInfo> info;
};

TEST_F (ModuleFactory, ExportsTheLinuxEntryPoints)
{
#if JUCE_WINDOWS
    // The entry-point names depend on the platform: Windows builds look for the DLL init and exit
    // pair, and other platforms look for ModuleEntry and ModuleExit.
    for (const char* name : { "GetPluginFactory", "InitDll", "ExitDll" })
#else
    for (const char* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
#endif
        EXPECT_TRUE (info->exportedEntryPoints.contains (name)) << name;
}

TEST_F (ModuleFactory, NamesTheVendor)
{
    EXPECT_EQ (info->vendor, "yourcompany");
    EXPECT_TRUE (info->url.isNotEmpty());
    EXPECT_EQ (info->email, "");
}

struct ExpectedClass
{
    const char* category;
    const char* classId;
};

TEST_F (ModuleFactory, ListsTheComponentAndTheControllerClass)
{
    const ExpectedClass expected[] {
        { "Audio Module Class", "ABCDEF01 9182FAEB 4D616E75 4D34656C" },
        { "Component Controller Class", "ABCDEF01 1234ABCD 4D616E75 4D34656C" },
    };

    // Classes are compared by index, so the audio module class must be listed before the
    // controller class, and there must be exactly two.
    ASSERT_EQ (info->classes.size(), std::size (expected));

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (expected[i].category);
        const auto& entry = info->classes[i];

        EXPECT_EQ (entry.name, "Korvalith");
        EXPECT_EQ (entry.category, expected[i].category);
        EXPECT_EQ (entry.classId, expected[i].classId);
        EXPECT_EQ (entry.subCategories, "Fx");
        EXPECT_EQ (entry.vendor, "yourcompany");
        EXPECT_EQ (entry.version, "1.0.0");

        // Whatever SDK the module was built with; both classes report the same one.
        EXPECT_TRUE (entry.sdkVersion.startsWith ("VST 3.")) << entry.sdkVersion;
        // Comparing with the first class is trivially true for index 0; it constrains only the
        // controller class.
        EXPECT_EQ (entry.sdkVersion, info->classes.front().sdkVersion);
    }
}

} // namespace
} // namespace korvalith::e2e
