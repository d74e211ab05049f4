/*
 * Reads facts about a VST3 module in two ways. It can load the binary directly and walk its
 * factory, without any JUCE instance. It can also query a JUCE-hosted instance through its
 * IComponent, which it reaches with an extensions visitor. Direct loading follows the module's
 * required order: enter the module, take and release the factory and its interfaces, then exit the
 * module. Released drops each reference obtained from a factory call or queryInterface when its
 * scope ends.
 */
#include "lib/ModuleInfo.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow-field-in-constructor", "-Wnon-virtual-dtor",
                                     "-Wzero-as-null-pointer-constant", "-Wextra-semi", "-Wunused-parameter",
                                     "-Wshadow", "-Wpedantic")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace korvalith::host
{

namespace
{
using GetFactoryFunction = Steinberg::IPluginFactory*(PLUGIN_API*) ();
using ModuleEntryFunction = bool (*) (void*);
using ModuleExitFunction = bool (*)();

// SDK text fields are fixed char arrays that can be full with no terminator; strnlen stops at the
// capacity, so a full 64-byte name yields 64 characters and nothing beyond the array is read.
juce::String fromFixed (const char* text, size_t capacity)
{
    return juce::String::fromUTF8 (text, (int) strnlen (text, capacity));
}

// Takes the capacity from the array type, so callers pass an SDK field as it is.
template<size_t N>
juce::String fromFixed (const char (&text)[N])
{
    return fromFixed (text, N);
}

// Produces four space-separated groups of eight hex digits, e.g. "0A1B2C3D 4E5F6071 ...": a space
// goes before bytes 4, 8 and 12.
juce::String formatClassId (const Steinberg::TUID cid)
{
    juce::String result;

#if COM_COMPATIBLE
    // Windows modules keep class IDs in the COM layout: the first three fields (4, 2 and 2 bytes)
    // little-endian. Printed in the SDK's canonical order, as on the other platforms.
    constexpr int order[] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
#else
    // Outside the COM layout, the bytes are already in printing order.
    constexpr int order[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
#endif

    for (int i = 0; i < 16; ++i)
    {
        if (i > 0 && i % 4 == 0)
            result << ' ';

        // The cast to uint8 comes first, so a byte such as -1 in a signed char prints as "FF"
        // rather than as a sign-extended "ffffffff".
        result << juce::String::toHexString ((int) (juce::uint8) cid[order[i]]).paddedLeft ('0', 2).toUpperCase();
    }

    return result;
}

/** Releases a COM-style object when it goes out of scope. */
template<typename Interface>
struct Released
{
    // An object left null, as after a failed queryInterface, is skipped.
    ~Released()
    {
        if (object != nullptr)
            object->release();
    }

    // Filled through its address by queryInterface, or set from a factory call.
    Interface* object = nullptr;
};

/** The IComponent of an instance made by juce::VST3PluginFormat, or null for any other kind. */
Steinberg::Vst::IComponent* getComponent (juce::AudioPluginInstance& instance)
{
    // Only the VST3 visit is overridden, so instances of any other format leave component null.
    struct Visitor : juce::ExtensionsVisitor
    {
        // Callers here use this pointer without releasing it.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}
} // namespace

// An existing file is used as it is; otherwise the path is treated as a bundle. On Linux,
// "Foo.vst3" maps to Foo.vst3/Contents/x86_64-linux/Foo.so; on Windows, it maps to
// Foo.vst3/Contents/x86_64-win/Foo.vst3.
juce::File getModuleBinary (const juce::File& bundleOrBinary)
{
    if (bundleOrBinary.existsAsFile())
        return bundleOrBinary;

#if JUCE_WINDOWS
    return bundleOrBinary.getChildFile ("Contents")
        .getChildFile ("x86_64-win")
        .getChildFile (bundleOrBinary.getFileName());
#else
    return bundleOrBinary.getChildFile ("Contents")
        .getChildFile ("x86_64-linux")
        .getChildFile (bundleOrBinary.getFileNameWithoutExtension() + ".so");
#endif
}

// On failure it sets error and returns nothing. Once the entry call has succeeded, the module's
// exit function runs on every later path.
std::optional<FactoryInfo> readFactoryInfo (const juce::File& bundle, juce::String& error)
{
    const auto binary = getModuleBinary (bundle);
    juce::DynamicLibrary library;

    if (! binary.existsAsFile() || ! library.open (binary.getFullPathName()))
    {
        error = "cannot open the module " + binary.getFullPathName();
        return std::nullopt;
    }

    FactoryInfo info;

    // Records whichever of the five names are exported, on either platform, before checking the
    // required ones.
    for (const char* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll" })
        if (library.getFunction (name) != nullptr)
            info.exportedEntryPoints.add (name);

    auto* getFactory = reinterpret_cast<GetFactoryFunction> (library.getFunction ("GetPluginFactory"));
#if JUCE_WINDOWS
    // Windows modules are entered with InitDll and left with ExitDll.
    auto* initDll = reinterpret_cast<ModuleExitFunction> (library.getFunction ("InitDll"));
    auto* moduleExit = reinterpret_cast<ModuleExitFunction> (library.getFunction ("ExitDll"));

    if (getFactory == nullptr || initDll == nullptr || moduleExit == nullptr)
    {
        error = "the module does not export GetPluginFactory, InitDll and ExitDll";
        return std::nullopt;
    }

    if (! initDll())
    {
        error = "InitDll failed";
        return std::nullopt;
    }
#else
    auto* moduleEntry = reinterpret_cast<ModuleEntryFunction> (library.getFunction ("ModuleEntry"));
    auto* moduleExit = reinterpret_cast<ModuleExitFunction> (library.getFunction ("ModuleExit"));

    if (getFactory == nullptr || moduleEntry == nullptr || moduleExit == nullptr)
    {
        error = "the module does not export GetPluginFactory, ModuleEntry and ModuleExit";
        return std::nullopt;
    }

    // ModuleEntry receives the library's native handle.
    if (! moduleEntry (library.getNativeHandle()))
    {
        error = "ModuleEntry failed";
        return std::nullopt;
    }
#endif

    {
        // This inner scope ends before moduleExit below, so the factory and factory2 release their
        // references while the module is still entered.
        Released<Steinberg::IPluginFactory> factory { getFactory() };

        if (factory.object == nullptr)
        {
            // The module is left even here, balancing the successful entry.
            moduleExit();
            error = "GetPluginFactory returned no factory";
            return std::nullopt;
        }

        // Zero-initialised, so if getFactoryInfo fails, whose result is ignored, the fields read
        // as empty strings and zero flags.
        Steinberg::PFactoryInfo factoryInfo {};
        factory.object->getFactoryInfo (&factoryInfo);
        info.vendor = fromFixed (factoryInfo.vendor);
        info.url = fromFixed (factoryInfo.url);
        info.email = fromFixed (factoryInfo.email);
        info.flags = (int) factoryInfo.flags;

        Released<Steinberg::IPluginFactory2> factory2;
        // IPluginFactory2 is optional; without it, each class falls back to the older PClassInfo,
        // which has fewer fields.
        factory.object->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2.object));

        for (Steinberg::int32 i = 0; i < factory.object->countClasses(); ++i)
        {
            ClassInfo entry;

            if (factory2.object != nullptr)
            {
                Steinberg::PClassInfo2 classInfo {};
                // A class whose info cannot be read is skipped, so classes can hold fewer entries
                // than countClasses reports.
                if (factory2.object->getClassInfo2 (i, &classInfo) != Steinberg::kResultOk)
                    continue;

                entry.name = fromFixed (classInfo.name);
                entry.category = fromFixed (classInfo.category);
                entry.subCategories = fromFixed (classInfo.subCategories);
                entry.vendor = fromFixed (classInfo.vendor);
                entry.version = fromFixed (classInfo.version);
                entry.sdkVersion = fromFixed (classInfo.sdkVersion);
                entry.classId = formatClassId (classInfo.cid);
                entry.cardinality = (int) classInfo.cardinality;
                entry.classFlags = (juce::uint32) classInfo.classFlags;
            }
            else
            {
                // On this path, subCategories, vendor, version, sdkVersion and classFlags keep
                // their ClassInfo defaults.
                Steinberg::PClassInfo classInfo {};
                if (factory.object->getClassInfo (i, &classInfo) != Steinberg::kResultOk)
                    continue;

                entry.name = fromFixed (classInfo.name);
                entry.category = fromFixed (classInfo.category);
                entry.classId = formatClassId (classInfo.cid);
                entry.cardinality = (int) classInfo.cardinality;
            }

            info.classes.push_back (entry);
        }
    }

    // The exit function's result is ignored; the collected info is returned regardless.
    moduleExit();
    return info;
}

// Counts only event buses, inputs first; a non-VST3 instance gets default-constructed counts.
EventBusCounts getEventBusCounts (juce::AudioPluginInstance& vst3Instance)
{
    auto* component = getComponent (vst3Instance);
    if (component == nullptr)
        return {};

    return { (int) component->getBusCount (Steinberg::Vst::kEvent, Steinberg::Vst::kInput),
             (int) component->getBusCount (Steinberg::Vst::kEvent, Steinberg::Vst::kOutput) };
}

std::optional<juce::uint32> getRawTailSamples (juce::AudioPluginInstance& vst3Instance)
{
    auto* component = getComponent (vst3Instance);
    if (component == nullptr)
        return std::nullopt;

    // The reference added by queryInterface is released when processor leaves scope.
    Released<Steinberg::Vst::IAudioProcessor> processor;
    component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor.object));

    if (processor.object == nullptr)
        return std::nullopt;

    // Returns the component's own tail value as reported, without conversion.
    return (juce::uint32) processor.object->getTailSamples();
}

// Flattens the names of every program list, in list order and then program order, into one array.
std::optional<juce::StringArray> getProgramListNames (juce::AudioPluginInstance& vst3Instance)
{
    auto* component = getComponent (vst3Instance);
    if (component == nullptr)
        return std::nullopt;

    Released<Steinberg::Vst::IUnitInfo> units;
    component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units.object));

    if (units.object == nullptr)
        return std::nullopt;

    juce::StringArray names;

    for (Steinberg::int32 list = 0; list < units.object->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        // A list whose info cannot be read contributes no names.
        if (units.object->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;

        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            // Zero-initialised, so if getProgramName fails, whose result is ignored, an empty name
            // is still added and later names keep their positions.
            Steinberg::Vst::String128 name {};
            units.object->getProgramName (info.id, program, name);
            names.add (juce::String (
                juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }

    return names;
}

} // namespace korvalith::host
