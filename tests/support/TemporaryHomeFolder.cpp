#include "support/TemporaryFolder.h"
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace
{
/** Points HOME at a temporary folder for the whole test run: the user's application-data folder
    (~/.config) follows it, so editors opened by the tests keep their presets there and never in
    the user's own folder. Windows takes that folder from the user's shell folders in the registry,
    not from HOME: the AppData entry (and APPDATA) point at the temporary folder for the run
    instead, and are put back at its end. That is done only under Wine, in the throwaway prefix the
    test scripts make: on a real Windows machine a run that died midway would leave the user's
    AppData pointing at a folder that is gone, so there the run stops before any test. */
class TemporaryHomeFolder : public ::testing::Environment
{
public:
    void SetUp() override
    {
#if JUCE_WINDOWS
        if (! runsUnderWine())
            GTEST_FAIL() << "the Windows tests redirect the user's AppData folder and run only under Wine "
                            "(scripts/test-windows.sh)";
#endif
        folder = korvalith::test::createUniqueFolder ("korvalith-home");
#if JUCE_WINDOWS
        wchar_t previous[32768] {};
        DWORD size = sizeof (previous);
        hadShellFolder = ::RegGetValueW (HKEY_CURRENT_USER, shellFolders, L"AppData",
                                         RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, previous, &size)
                         == ERROR_SUCCESS;
        previousShellFolder = juce::String (previous);
        previousAppData = juce::SystemStats::getEnvironmentVariable ("APPDATA", {});
        setShellFolder (folder.getFullPathName());
#else
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
#endif
    }

    void TearDown() override
    {
#if JUCE_WINDOWS
        if (folder == juce::File())
            return;

        if (hadShellFolder)
            setShellFolder (previousShellFolder);
        else
            ::RegDeleteKeyValueW (HKEY_CURRENT_USER, shellFolders, L"AppData");

        ::SetEnvironmentVariableW (L"APPDATA", previousAppData.toWideCharPointer());
#endif
        folder.deleteRecursively();
    }

private:
    juce::File folder;

#if JUCE_WINDOWS
    static constexpr const wchar_t* shellFolders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

    static bool runsUnderWine()
    {
        const auto ntdll = ::GetModuleHandleW (L"ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress (ntdll, "wine_get_version") != nullptr;
    }

    static void setShellFolder (const juce::String& path)
    {
        const auto* text = path.toWideCharPointer();
        ::RegSetKeyValueW (HKEY_CURRENT_USER, shellFolders, L"AppData", REG_EXPAND_SZ, text,
                           (DWORD) ((wcslen (text) + 1) * sizeof (wchar_t)));
        ::SetEnvironmentVariableW (L"APPDATA", text);
    }

    bool hadShellFolder = false;
    juce::String previousShellFolder, previousAppData;
#endif
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new TemporaryHomeFolder);
} // namespace
