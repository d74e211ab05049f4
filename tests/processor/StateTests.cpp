/*
 * Tests the processor's saved state block end to end: its byte layout, round trips, refusal of
 * damaged or foreign data, migration of old dynamics values, sanitising of stored values, and the
 * selected band. Most tests either save a processor or build a tree with makeStateTree and wrap it
 * with blockFromTree. They restore it into a fresh KorvalithAudioProcessor and read the result
 * through valueOf, or reparse a new save with readSavedParameters. Byte-for-byte equality of two
 * saves is the check that a restore changed nothing, or reproduced a state exactly.
 */
#include <gtest/gtest.h>

#include "tests/processor/StateTestSupport.h"

#include <cstring>
#include <functional>
#include <map>

using namespace stateTest;

namespace
{
/** Parameter values as the saved block holds them, by ID; counts every PARAM child. */
struct SavedParameters
{
    // Keyed by the id attribute; a repeated id overwrites the earlier entry, so the map's size can
    // fall below childrenWithValue.
    std::map<juce::String, juce::String> values;
    // paramChildren counts every PARAM child and childrenWithValue only those with a value
    // attribute; with the map's size they tell missing values and duplicate ids apart.
    int paramChildren = 0;
    int childrenWithValue = 0;
};

// Parses through the framework's binary reader; a block it cannot read leaves every count at zero
// and the map empty, which the callers' count checks then catch.
SavedParameters readSavedParameters (const juce::MemoryBlock& block)
{
    SavedParameters result;

    if (auto xml = xmlFromBlock (block))
    {
        for (auto* child : xml->getChildIterator())
        {
            // Only PARAM children are counted; any other child element is skipped.
            if (! child->hasTagName ("PARAM"))
                continue;

            ++result.paramChildren;

            if (child->hasAttribute ("value"))
            {
                ++result.childrenWithValue;
                result.values[child->getStringAttribute ("id")] = child->getStringAttribute ("value");
            }
        }
    }

    return result;
}

/** The float grid of a 0.1-step parameter is exact to a few float ulps of 100 (~1e-5). */
constexpr float kGridTolerance = 1.0e-4f;

/** A source state that differs from a fresh instance in values, band and properties. */
void makeDistinctive (KorvalithAudioProcessor& processor)
{
    // Values in each parameter's own units, so a restore that ignored the block would leave the
    // target visibly different.
    setValue (processor, "drive_2", 61.5f);
    setValue (processor, "trim_out", -4.0f);
    setValue (processor, "cross_1", 400.0f);
    // Band 4 and the preset name are what the length-beyond-the-data test later checks came back.
    processor.setSelectedBandUi (4);
    processor.setStateProperty ("preset_name", "Source");
}
} // namespace

//==============================================================================
TEST (StateBlock, SavedBlockHasWrapperVersionAndEveryParameterInItsUnits)
{
    KorvalithAudioProcessor processor;
    setValue (processor, "drive_1", 42.5f);
    setValue (processor, "cross_1", 1000.0f);
    setValue (processor, "mode_2", 3.0f);
    setValue (processor, "trim_in", -6.0f);

    const auto block = save (processor);
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto size = block.getSize();
    // The wrapper alone takes 9 bytes: 4 of magic, 4 of length and the trailing zero; a block of 9
    // bytes or fewer holds no text.
    ASSERT_GT (size, 9u);

    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    // The length field is little-endian and counts only the text: a 1000-byte block carries 991
    // bytes of XML, so the field must read 991.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    // The text starts after the 8 header bytes and stops before the final zero.
    const std::string text (bytes + 8, size - 9);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "single-line form";
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (bytes + 8, (int) size - 9));

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) size - 9));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    // The save stamps dynamics-law version 2 on the root, which the migration tests treat as
    // current.
    EXPECT_EQ (xml->getStringAttribute ("korvalith_dyn_law"), "2");

    const auto saved = readSavedParameters (block);
    EXPECT_EQ (xml->getNumChildElements(), KorvalithAudioProcessor::kNumParameters);
    EXPECT_EQ (saved.paramChildren, KorvalithAudioProcessor::kNumParameters);
    EXPECT_EQ (saved.childrenWithValue, KorvalithAudioProcessor::kNumParameters);
    // The map's size matching the count proves no id appears twice, since a duplicate would
    // overwrite its entry.
    ASSERT_EQ ((int) saved.values.size(), KorvalithAudioProcessor::kNumParameters) << "one child per parameter";

    for (auto* p : allParameters (processor))
    {
        ASSERT_EQ (saved.values.count (p->paramID), 1u) << p->paramID;
        // Exact equality: the saved text must parse back to the very float the parameter holds,
        // not merely a close one.
        EXPECT_EQ ((float) saved.values.at (p->paramID).getDoubleValue(), valueOf (processor, p->paramID))
            << p->paramID;
    }

    // The tolerance covers float rounding on a stepped grid, as the kGridTolerance note describes;
    // 1000 and 3 must come back exactly.
    EXPECT_NEAR (saved.values.at ("drive_1").getDoubleValue(), 42.5, kGridTolerance);
    EXPECT_EQ (saved.values.at ("cross_1").getDoubleValue(), 1000.0);
    EXPECT_EQ (saved.values.at ("mode_2").getDoubleValue(), 3.0);
    EXPECT_NEAR (saved.values.at ("trim_in").getDoubleValue(), -6.0, kGridTolerance);
}

TEST (StateBlock, RoundTripCarriesEveryValueAndPropertyAndSavesBackIdentically)
{
    KorvalithAudioProcessor source;

    // Every parameter away from its default.
    for (auto* p : allParameters (source))
        p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 0.7f : 0.3f);

    // The loop above moved every parameter to normalised 0.7 when its default is below 0.5 and to
    // 0.3 otherwise, so none stays at its default; band 3 and three custom properties ride
    // alongside.
    source.setSelectedBandUi (3);
    // The path mixes a two-byte UTF-8 character with &, < and >, and the preset name holds double
    // quotes, so escaping and encoding must both survive.
    source.setStateProperty ("custom_ir_path", juce::String (juce::CharPointer_UTF8 ("/irs/Kabin\xc3\xa9t & <1>.wav")));
    source.setStateProperty ("preset_name", "Crunch \"A\"");
    source.setStateProperty ("ui_scale", 1.25);

    const auto block = save (source);

    KorvalithAudioProcessor target;
    restore (target, block);

    for (auto* p : allParameters (source))
        EXPECT_EQ (valueOf (target, p->paramID), valueOf (source, p->paramID)) << p->paramID;

    // Compared as text so numbers and strings alike must match; korvalith_dyn_law is included
    // although never set by hand, because the save writes it.
    for (const char* name : { "korvalith_dyn_law", "selected_band_ui", "custom_ir_path", "preset_name", "ui_scale" })
        EXPECT_EQ (target.getStateProperty (name).toString(), source.getStateProperty (name).toString()) << name;

    EXPECT_EQ (target.selectedBand.load(), 3);
    // Byte equality with the original block shows that restore followed by save neither loses nor
    // adds anything, attribute order included.
    EXPECT_TRUE (save (target) == block) << "saving the restored state gives the same bytes";
}

TEST (StateBlock, RestoreWithoutBandPropertyTakesItFromTheParameterAndSetsIt)
{
    KorvalithAudioProcessor source; // never selected a band: its block lacks "selected_band_ui"
    setValue (source, "selected_band", 3.0f);
    const auto block = save (source);
    // Guards the premise: if the source wrote the property, this test would no longer reach the
    // fallback.
    ASSERT_FALSE (xmlFromBlock (block)->hasAttribute ("selected_band_ui"));

    KorvalithAudioProcessor target;
    restore (target, block);

    // With no property the band comes from the selected_band parameter, and the restore then
    // writes that band back as the property.
    EXPECT_EQ (target.selectedBand.load(), 3);
    EXPECT_EQ ((int) target.getStateProperty ("selected_band_ui"), 3);
}

//==============================================================================
TEST (StateBlock, DamagedOrForeignBlocksChangeNothing)
{
    KorvalithAudioProcessor source;
    // Every damaged case starts from this valid block and breaks one part of it.
    makeDistinctive (source);
    const auto valid = save (source);

    using Maker = std::function<juce::MemoryBlock()>;
    // Overwrites the 4-byte length field at offset 4, little-endian: length 0x01020304 becomes the
    // bytes 04 03 02 01.
    auto withLength = [&valid] (juce::uint32 length)
    {
        auto block = valid;
        const juce::uint8 bytes[] = { (juce::uint8) length, (juce::uint8) (length >> 8), (juce::uint8) (length >> 16),
                                      (juce::uint8) (length >> 24) };
        block.copyFrom (bytes, 4, 4);
        return block;
    };
    // Renames the root and rewraps the XML, so header and length stay valid and only the tag is
    // foreign.
    auto withTag = [&valid] (const juce::String& tag)
    {
        auto xml = xmlFromBlock (valid);
        xml->setTagName (tag);
        return blockFromXml (*xml);
    };
    // Builds a block by hand around arbitrary text: a header word, the text's length, the text and
    // a terminating zero, so the text is the only fault.
    auto wrapText = [] (const char* text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) std::strlen (text));
        out.write (text, std::strlen (text));
        out.writeByte (0);
        return block;
    };

    std::vector<std::pair<juce::String, Maker>> cases;

    // Sizes 0 through 8 give blocks that end inside or exactly at the 8-byte header, so no text
    // follows.
    for (size_t size = 0; size <= 8; ++size)
        cases.push_back ({ "first " + juce::String ((int) size) + " bytes",
                           [&valid, size] { return juce::MemoryBlock (valid.getData(), size); } });

    cases.push_back ({ "other magic", [&valid]
                       {
                           auto b = valid;
                           // Changing only the first byte, or one bit of the fourth, leaves
                           // everything else intact, so only the magic check can reject these.
                           b[0] = 'W';
                           return b;
                       } });
    cases.push_back ({ "magic with one bit flipped", [&valid]
                       {
                           auto b = valid;
                           b[3] = (char) (b[3] ^ 1);
                           return b;
                       } });
    cases.push_back ({ "length 0", [&] { return withLength (0); } });
    cases.push_back (
        { "length with top bit set", [&] { return withLength (0x80000000u | (juce::uint32) (valid.getSize() - 9)); } });
    cases.push_back ({ "length of all ones", [&] { return withLength (0xffffffffu); } });
    // 60 bytes end long before the root element closes, leaving the XML unfinished.
    cases.push_back ({ "length cutting the text", [&] { return withLength (60); } });
    cases.push_back (
        { "block cut in the middle", [&valid] { return juce::MemoryBlock (valid.getData(), valid.getSize() / 2); } });
    cases.push_back ({ "text that is no XML", [&] { return wrapText ("korvalith state"); } });
    cases.push_back ({ "text that is not valid UTF-8", [&valid]
                       {
                           // Inside an attribute value, so the text still parses as XML if it is
                           // decoded anyway; no UTF-8 sequence starts with 0xff.
                           auto b = valid;
                           // The XML text, skipping the 8 header bytes and the trailing zero.
                           const juce::String text (static_cast<const char*> (b.getData()) + 8, b.getSize() - 9);
                           const auto at = text.indexOf ("value=\"");
                           // 8 skips the header and 7 skips the characters value=" themselves,
                           // landing on the first byte of the first attribute value.
                           b[(size_t) (8 + at + 7)] = (char) 0xff;
                           return b;
                       } });
    cases.push_back (
        { "unclosed XML", [&]
          { return wrapText ("<?xml version=\"1.0\"?><Parameters korvalith_dyn_law=\"2\"><PARAM id=\"drive_1\""); } });
    // Both case variants of Parameters are expected to be refused, so the root tag is matched
    // case-sensitively.
    cases.push_back ({ "lower-case root tag", [&] { return withTag ("parameters"); } });
    cases.push_back ({ "upper-case root tag", [&] { return withTag ("PARAMETERS"); } });
    cases.push_back ({ "other root tag", [&] { return withTag ("Settings"); } });

    for (const auto& [name, make] : cases)
    {
        SCOPED_TRACE (name);
        KorvalithAudioProcessor target;
        // Each target holds drive_2 at 12 and band 2, unlike the source's 61.5 and band 4, so any
        // partial restore of the damaged data would show.
        setValue (target, "drive_2", 12.0f);
        target.setSelectedBandUi (2);
        const auto before = save (target);

        const auto block = make();
        target.setStateInformation (block.getData(), (int) block.getSize());

        // Byte-identical saves mean no parameter or property moved, not only the two checked
        // below.
        EXPECT_TRUE (save (target) == before);
        EXPECT_EQ (target.selectedBand.load(), 2);
        EXPECT_EQ (valueOf (target, "drive_2"), 12.0f);
    }

    KorvalithAudioProcessor target;
    const auto before = save (target);
    // A null pointer with a nonzero size must also be refused without touching the state.
    target.setStateInformation (nullptr, 100);
    EXPECT_TRUE (save (target) == before) << "no data";
}

TEST (StateBlock, LengthBeyondTheDataParsesTheBytesPresent)
{
    KorvalithAudioProcessor source;
    makeDistinctive (source);
    auto block = save (source);
    // The field claims 1000 bytes more than the text holds; the test expects the restore to use
    // the bytes present and recover the whole source state.
    const auto longer = (juce::uint32) (block.getSize() - 9 + 1000);
    const juce::uint8 field[] = { (juce::uint8) longer, (juce::uint8) (longer >> 8), (juce::uint8) (longer >> 16),
                                  (juce::uint8) (longer >> 24) };
    block.copyFrom (field, 4, 4);

    KorvalithAudioProcessor target;
    restore (target, block);

    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (target.selectedBand.load(), 4);
    EXPECT_EQ (target.getStateProperty ("preset_name").toString(), "Source");
}

TEST (StateRestore, ReplaceRefusesTreesOfAnotherTypeWithoutAnyChange)
{
    KorvalithAudioProcessor processor;
    setValue (processor, "drive_1", 20.0f);
    processor.setSelectedBandUi (2);
    const auto before = save (processor);

    // Each tree carries values that would change drive_1 and the band, so any partial acceptance
    // would break the byte comparison.
    const std::vector<std::pair<const char*, juce::ValueTree>> cases {
        { "invalid tree", juce::ValueTree() },
        { "other type",
          makeStateTree ({ { "selected_band_ui", "3" } }, { { "drive_1", juce::String ("80") } }, "Settings") },
        { "type in other case",
          makeStateTree ({ { "selected_band_ui", "3" } }, { { "drive_1", juce::String ("80") } }, "parameters") },
    };

    for (const auto& [name, tree] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (processor.replaceStateWithMigration (tree));
        EXPECT_TRUE (save (processor) == before);
        EXPECT_EQ (processor.selectedBand.load(), 2);
    }

    // A tree of the right type is accepted, showing the refusals above come from the type and not
    // from the call itself.
    EXPECT_TRUE (processor.replaceStateWithMigration (
        makeStateTree ({ { "korvalith_dyn_law", "2" } }, { { "drive_1", juce::String ("80") } })));
    EXPECT_EQ (valueOf (processor, "drive_1"), 80.0f);
}

TEST (StateRestore, RequestsTheAsynchronousUpdateOnlyOncePrepared)
{
    // Initialises the framework's GUI support and message manager for the test's lifetime, as
    // asynchronous updates are posted through it.
    const juce::ScopedJuceInitialiser_GUI messageManager;
    KorvalithAudioProcessor processor;
    const auto block = save (processor);

    restore (processor, block);
    // Before prepareToPlay, a restore requests neither the asynchronous update nor a linear-phase
    // redesign.
    EXPECT_FALSE (processor.isUpdatePending()) << "before the first preparation";
    EXPECT_FALSE (processor.isLinearPhaseRedesignPending());

    processor.prepareToPlay (48000.0, 256);
    // Clears whatever update the preparation may have requested, so the next checks see only the
    // restore's request.
    processor.cancelPendingUpdate();
    restore (processor, block);
    EXPECT_TRUE (processor.isUpdatePending());
    EXPECT_TRUE (processor.isLinearPhaseRedesignPending());
    // Cancelled again so no update is left queued when the processor is destroyed.
    processor.cancelPendingUpdate();
}

//==============================================================================
TEST (DynamicsLawMigration, OldValuesAreConvertedAndNothingElseIsTouched)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> version;
        std::vector<ParamEntry> params;
        std::vector<std::pair<const char*, float>> expected;
        int expectedVersion;
    };

    // The expected values fit new = (100 - old) / 2 after clamping old to 0..100: 50 gives 25, 80
    // gives 10, 20 gives 40, 150 gives 0, -20 gives 50. Versions 0 and 1 and a missing version are
    // converted and restamped 2. Version 2 is only clamped (150 to 100), and version 3 is left
    // unconverted and keeps its number. Other parameters such as drive_1 and trim_in pass through
    // unchanged.
    const std::vector<Case> cases {
        { "no version",
          std::nullopt,
          { { "dynamics_2", juce::String ("100") },
            { "guitar_dynamics", juce::String ("0") },
            { "dynamics_3", juce::String ("150") },
            { "dynamics_4", juce::String ("-20") },
            { "dynamics_1", juce::String ("50") },
            { "drive_1", juce::String ("100") },
            { "mix_2", juce::String ("30") },
            { "trim_in", juce::String ("-3") } },
          { { "dynamics_2", 0.0f },
            { "guitar_dynamics", 50.0f },
            { "dynamics_3", 0.0f },
            { "dynamics_4", 50.0f },
            { "dynamics_1", 25.0f },
            { "drive_1", 100.0f },
            { "mix_2", 30.0f },
            { "trim_in", -3.0f } },
          2 },
        { "version 1",
          juce::String ("1"),
          { { "dynamics_1", juce::String ("80") }, { "drive_2", juce::String ("80") } },
          { { "dynamics_1", 10.0f }, { "drive_2", 80.0f } },
          2 },
        { "version 0 with a value-less dynamics child",
          juce::String ("0"),
          { { "dynamics_1", std::nullopt }, { "dynamics_2", juce::String ("20") } },
          { { "dynamics_1", 50.0f }, { "dynamics_2", 40.0f } },
          2 },
        { "version 2",
          juce::String ("2"),
          { { "dynamics_2", juce::String ("100") },
            { "guitar_dynamics", juce::String ("0") },
            { "dynamics_1", juce::String ("80") },
            { "dynamics_3", juce::String ("150") } },
          { { "dynamics_2", 100.0f }, { "guitar_dynamics", 0.0f }, { "dynamics_1", 80.0f }, { "dynamics_3", 100.0f } },
          2 },
        { "version 3",
          juce::String ("3"),
          { { "dynamics_2", juce::String ("100") }, { "dynamics_4", juce::String ("20") } },
          { { "dynamics_2", 100.0f }, { "dynamics_4", 20.0f } },
          3 },
    };

    for (const auto& c : cases)
    {
        // Each case runs twice, once through replaceStateWithMigration with the tree and once
        // through setStateInformation with the tree wrapped as a block, and must give the same
        // result both ways.
        for (const bool throughBlock : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (throughBlock ? " (block)" : " (tree)"));

            std::vector<std::pair<juce::String, juce::String>> properties { { "preset_name", "Old" } };

            if (c.version.has_value())
                properties.push_back ({ "korvalith_dyn_law", *c.version });

            const auto tree = makeStateTree (properties, c.params);
            KorvalithAudioProcessor processor;
            setValue (processor, "dynamics_1", 70.0f); // a value the table never expects

            if (throughBlock)
                restore (processor, blockFromTree (tree));
            else
                EXPECT_TRUE (processor.replaceStateWithMigration (tree));

            // The value-less dynamics_1 case expects 50, not the 70 set above, so the old-version
            // path gives it a value rather than keeping the current one.
            for (const auto& [id, expected] : c.expected)
                EXPECT_NEAR (valueOf (processor, id), expected, kGridTolerance) << id;

            EXPECT_EQ ((int) processor.getStateProperty ("korvalith_dyn_law"), c.expectedVersion);
            // preset_name is a root property that migration must carry over untouched.
            EXPECT_EQ (processor.getStateProperty ("preset_name").toString(), "Old");
        }
    }
}

//==============================================================================
TEST (StateSanitising, EveryRestoredValueEndsFiniteAndInRange)
{
    struct Case
    {
        const char* id;
        const char* version;
        std::optional<juce::String> stored; // nullopt: the child has no "value"
        // false leaves the parameter out of the tree entirely; stored nullopt with childPresent
        // true writes a PARAM child with an id but no value.
        bool childPresent;
        float current;
        float expected;
    };

    // trim_in: -15..15, default 0. mode_1: 0..5, default 1. dynamics_1: 0..100, default 50.
    const std::vector<Case> cases {
        { "trim_in", "2", juce::String ("nan"), true, 7.0f, 0.0f },
        { "trim_in", "2", juce::String ("-nan"), true, 7.0f, 0.0f },
        { "trim_in", "2", juce::String ("inf"), true, 7.0f, 0.0f },
        { "trim_in", "2", juce::String ("-inf"), true, 7.0f, 0.0f },
        { "trim_in", "2", juce::String ("1e999"), true, 7.0f, 0.0f },
        { "trim_in", "2", juce::String ("abc"), true, 7.0f, 0.0f },
        { "trim_in", "2", juce::String (""), true, 7.0f, 0.0f },
        { "trim_in", "2", juce::String ("12abc"), true, 7.0f, 0.0f },
        { "trim_in", "2", juce::String ("100"), true, 7.0f, 15.0f },
        { "trim_in", "2", juce::String ("-1e30"), true, 7.0f, -15.0f },
        { "trim_in", "2", juce::String ("1e300"), true, 7.0f, 15.0f },
        { "trim_in", "2", juce::String (" 4.5 "), true, 7.0f, 4.5f },
        { "trim_in", "2", juce::String ("-4.5e0"), true, 7.0f, -4.5f },
        { "trim_in", "2", std::nullopt, true, 7.0f, 7.0f },
        { "trim_in", "2", std::nullopt, false, 7.0f, 7.0f },
        { "mode_1", "2", juce::String ("9"), true, 3.0f, 5.0f },
        { "mode_1", "2", juce::String ("nan"), true, 3.0f, 1.0f },
        { "mode_1", "2", std::nullopt, false, 3.0f, 3.0f },
        { "dynamics_1", "0", juce::String ("nan"), true, 20.0f, 50.0f },
        { "dynamics_1", "0", juce::String ("inf"), true, 20.0f, 50.0f },
        { "dynamics_1", "0", juce::String ("100"), true, 20.0f, 0.0f },
        { "dynamics_1", "2", juce::String ("inf"), true, 20.0f, 50.0f },
    };

    // The table expects unreadable or non-finite text, including partial numbers like 12abc and
    // overflow like 1e999, to give the default (0 for trim_in, 1 for mode_1). Finite out-of-range
    // values clamp (100 to 15, -1e30 to -15), while surrounding spaces and exponents parse. A
    // missing value or child keeps the current value. For dynamics_1 at version 0, nan and inf
    // give the default 50 and 100 migrates to 0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " stored as " + (c.stored.has_value() ? "\"" + *c.stored + "\"" : "nothing")
                      + (c.childPresent ? "" : " (no child)") + ", version " + c.version);

        // drive_1 is always stored, so every tree holds a valid PARAM child besides the case's
        // own.
        std::vector<ParamEntry> params { { "drive_1", juce::String ("10") } };

        if (c.childPresent)
            params.push_back ({ c.id, c.stored });

        KorvalithAudioProcessor processor;
        setValue (processor, c.id, c.current);
        restore (processor, blockFromTree (makeStateTree ({ { "korvalith_dyn_law", c.version } }, params)));

        EXPECT_NEAR (valueOf (processor, c.id), c.expected, kGridTolerance);
        // Every other parameter too must stay finite and within range after this partial restore.
        EXPECT_TRUE (allValuesFiniteAndInRange (processor));

        // The value is saved, and survives a second round trip into an instance that holds another value.
        const auto block = save (processor);
        const auto saved = readSavedParameters (block);
        // Every parameter is written with a value, including those the restored tree left out.
        EXPECT_EQ (saved.childrenWithValue, KorvalithAudioProcessor::kNumParameters);
        ASSERT_EQ (saved.values.count (c.id), 1u);
        EXPECT_NEAR (saved.values.at (c.id).getFloatValue(), c.expected, kGridTolerance);

        KorvalithAudioProcessor second;
        // The second instance starts from a value other than the expected one (3 when 2 is
        // expected, otherwise 2), so passing needs the block to set it.
        setValue (second, c.id, c.expected == 2.0f ? 3.0f : 2.0f);
        restore (second, block);
        EXPECT_NEAR (valueOf (second, c.id), c.expected, kGridTolerance);
    }
}

TEST (StateSanitising, SparseStateStillSavesEveryParameter)
{
    KorvalithAudioProcessor processor;
    // drive_3 at 33 is absent from the restored tree; the test expects it kept and saved with the
    // rest.
    setValue (processor, "drive_3", 33.0f);
    restore (processor,
             blockFromTree (makeStateTree ({ { "korvalith_dyn_law", "2" } }, { { "drive_1", juce::String ("10") } })));

    const auto saved = readSavedParameters (save (processor));
    EXPECT_EQ (saved.paramChildren, KorvalithAudioProcessor::kNumParameters);
    EXPECT_EQ (saved.childrenWithValue, KorvalithAudioProcessor::kNumParameters);
    EXPECT_NEAR (saved.values.at ("drive_3").getFloatValue(), 33.0f, kGridTolerance);
    EXPECT_NEAR (saved.values.at ("drive_1").getFloatValue(), 10.0f, kGridTolerance);
}

//==============================================================================
TEST (SelectedBand, RestoreSelectsFromPropertyOrParameter)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> bandUi;
        std::optional<juce::String> selectedBandParameter;
        int expected;
    };

    const std::vector<Case> cases {
        { "property 3", juce::String ("3"), juce::String ("2"), 3 },
        { "property 7 is clamped", juce::String ("7"), juce::String ("2"), 4 },
        { "property 1", juce::String ("1"), juce::String ("4"), 1 },
        { "property 0 falls back", juce::String ("0"), juce::String ("2"), 2 },
        { "negative property falls back", juce::String ("-2"), juce::String ("3"), 3 },
        { "text property falls back", juce::String ("two"), juce::String ("3"), 3 },
        { "absent property falls back", std::nullopt, juce::String ("4"), 4 },
        { "parameter is rounded", std::nullopt, juce::String ("2.6"), 3 },
        { "nothing stored gives the current parameter", std::nullopt, std::nullopt, 1 },
    };

    // The table expects a numeric selected_band_ui of 1 or more to win, clamped to 4 at the top (7
    // gives 4). A property of 0, a negative or text, or no property, falls back to the
    // selected_band parameter rounded to nearest (2.6 gives 3). With neither stored the result is
    // 1, not the band 2 set before the restore, so the fallback reads the parameter rather than
    // the previously selected band.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::pair<juce::String, juce::String>> properties { { "korvalith_dyn_law", "2" } };

        if (c.bandUi.has_value())
            properties.push_back ({ "selected_band_ui", *c.bandUi });

        std::vector<ParamEntry> params;

        if (c.selectedBandParameter.has_value())
            params.push_back ({ "selected_band", c.selectedBandParameter });

        KorvalithAudioProcessor processor;
        // Band 2 differs from most expected results, so the restore must actively set the band.
        processor.setSelectedBandUi (2);
        restore (processor, blockFromTree (makeStateTree (properties, params)));

        EXPECT_EQ (processor.selectedBand.load(), c.expected);
        // The restore mirrors the chosen band back into the property, whichever source it came
        // from.
        EXPECT_EQ ((int) processor.getStateProperty ("selected_band_ui"), c.expected);
    }
}

TEST (SelectedBand, StoringClampsAndMirrorsIntoTheState)
{
    // Bands clamp to 1..4: -5 and 0 give 1, 9 gives 4, and in-range values pass through unchanged.
    const std::vector<std::pair<int, int>> cases { { -5, 1 }, { 0, 1 }, { 1, 1 }, { 3, 3 }, { 4, 4 }, { 9, 4 } };
    KorvalithAudioProcessor processor;

    for (const auto& [band, expected] : cases)
    {
        SCOPED_TRACE (band);
        processor.setSelectedBandUi (band);
        EXPECT_EQ (processor.selectedBand.load(), expected);
        EXPECT_EQ ((int) processor.getStateProperty ("selected_band_ui"), expected);
        // The saved block carries the clamped band too, so the mirrored property is what gets
        // written.
        EXPECT_EQ ((int) xmlFromBlock (save (processor))->getIntAttribute ("selected_band_ui"), expected);
    }
}
