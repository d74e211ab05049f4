#include <gtest/gtest.h>

#include <functional>

#include "support/JuceAssertions.h"
#include "tests/processor/StateTestSupport.h"

#include <cstring>
#include <random>

using namespace stateTest;

namespace
{
//==============================================================================
/** Damages bytes the way a broken disk, a truncated chunk or a careless edit would. */
class Mutator
{
public:
    explicit Mutator (std::uint32_t seed)
        : random (seed)
    {
    }

    juce::MemoryBlock mutate (const juce::MemoryBlock& original)
    {
        std::string bytes (static_cast<const char*> (original.getData()), original.getSize());
        const int edits = 1 + (int) below (3);

        for (int i = 0; i < edits; ++i)
        {
            switch (below (6))
            {
                case 0: // flip one to three bits
                    for (auto flips = 1 + below (3); flips > 0 && ! bytes.empty(); --flips)
                        bytes[below (bytes.size())] ^= (char) (1u << below (8));
                    break;

                case 1: // truncate
                    bytes.resize (below (bytes.size() + 1));
                    break;

                case 2: // insert random bytes
                {
                    std::string inserted (1 + below (8), '\0');
                    for (auto& c : inserted)
                        c = (char) below (256);
                    bytes.insert (below (bytes.size() + 1), inserted);
                    break;
                }

                case 3: // overwrite a byte with a character that matters to XML or to numbers
                {
                    static constexpr char interesting[] = { '<', '>', '"', '=', '/', '&',  '0',    '9',   '-',
                                                            '.', 'e', 'n', 'i', ' ', '\0', '\xff', '\xc3' };
                    if (! bytes.empty())
                        bytes[below (bytes.size())] = interesting[below (sizeof (interesting))];
                    break;
                }

                case 4: // delete a range
                    if (! bytes.empty())
                    {
                        const auto start = below (bytes.size());
                        bytes.erase (start, 1 + below (16));
                    }
                    break;

                default: // duplicate a slice somewhere else
                    if (! bytes.empty())
                    {
                        const auto start = below (bytes.size());
                        const auto slice = bytes.substr (start, 1 + below (40));
                        bytes.insert (below (bytes.size() + 1), slice);
                    }
                    break;
            }
        }

        return { bytes.data(), bytes.size() };
    }

private:
    size_t below (size_t limit) { return limit == 0 ? 0 : (size_t) (random() % limit); }

    std::mt19937 random;
};

/** A stored text value as a finite number, as the state accepts it: the whole text, trimmed. */
std::optional<double> parseWholeNumber (const juce::var& stored)
{
    if (! stored.isString())
        return std::nullopt;

    const auto text = stored.toString().trim();
    const auto start = text.getCharPointer();
    auto end = start;
    const auto number = juce::CharacterFunctions::readDoubleValue (end);

    if (end == start || ! end.isEmpty() || ! std::isfinite (number))
        return std::nullopt;

    return number;
}

/** What a parameter must hold after an accepted tree, from the rules written out plainly. */
float expectedValue (const juce::RangedAudioParameter& parameter, const juce::ValueTree& incoming, float before)
{
    juce::var stored;
    bool bound = false;

    for (const auto& child : incoming)
    {
        if (child.getProperty ("id").toString() == parameter.paramID)
        {
            bound = true;
            stored = child.getProperty ("value");
        }
    }

    const auto& range = parameter.getNormalisableRange();
    const auto defaultValue = parameter.convertFrom0to1 (parameter.getDefaultValue());
    const auto id = parameter.paramID;
    const bool oldLaw = (int) incoming.getProperty ("korvalith_dyn_law") < 2;
    float target = before;

    if (oldLaw && (id == "guitar_dynamics" || id.startsWith ("dynamics_")))
    {
        if (! bound)
            target = before;
        else if (stored.isVoid())
            target = 50.0f;
        else if (const auto number = parseWholeNumber (stored))
            target = juce::jlimit (0.0f, 100.0f, 50.0f - 0.5f * (float) juce::jlimit (0.0, 100.0, *number));
        else
            target = defaultValue;
    }
    else if (bound && ! stored.isVoid())
    {
        if (const auto number = parseWholeNumber (stored))
            target = (float) juce::jlimit ((double) range.start, (double) range.end, *number);
        else
            target = defaultValue;
    }

    // The parameter snaps what it is given to its own grid.
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (target));
}

/** Checks one damaged block against the processor's state before and after it. Returns whether it was taken. */
bool checkOne (KorvalithAudioProcessor& processor, const juce::MemoryBlock& damaged)
{
    const auto beforeBlock = save (processor);
    const auto beforeValues = allValues (processor);
    const auto beforeBand = processor.selectedBand.load();

    processor.setStateInformation (damaged.getData(), (int) damaged.getSize());

    EXPECT_TRUE (allValuesFiniteAndInRange (processor));
    const auto band = processor.selectedBand.load();
    EXPECT_TRUE (band >= 1 && band <= 4);

    // A block whose text is not valid UTF-8 is damaged and refused before it is decoded.
    const auto* bytes = static_cast<const char*> (damaged.getData());
    const auto size = (int) damaged.getSize();
    const auto length = size > 8 ? (int) juce::ByteOrder::littleEndianInt (bytes + 4) : 0;
    const bool validText =
        length <= 0 || juce::CharPointer_UTF8::isValidString (bytes + 8, juce::jmin (size - 8, length));

    const auto xml = validText ? juce::AudioProcessor::getXmlFromBinary (bytes, size) : nullptr;
    const bool accepted = xml != nullptr && xml->getTagName() == "Parameters";

    if (! accepted)
    {
        EXPECT_TRUE (save (processor) == beforeBlock) << "a refused block changed the state";
        EXPECT_EQ (band, beforeBand);
        return false;
    }

    // Fully replaced: every parameter as the incoming tree dictates, every incoming property kept.
    // A state has no text content and only XML names: text elements, and elements and attributes
    // whose names are no XML names, of a damaged block are dropped.
    std::function<void (juce::XmlElement&)> dropText = [&dropText] (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        juce::StringArray badAttributes;
        for (int i = 0; i < element.getNumAttributes(); ++i)
            if (! juce::XmlElement::isValidXmlName (element.getAttributeName (i)))
                badAttributes.add (element.getAttributeName (i));
        for (const auto& name : badAttributes)
            element.removeAttribute (name);

        std::vector<juce::XmlElement*> badChildren;
        for (auto* child : element.getChildIterator())
        {
            if (juce::XmlElement::isValidXmlName (child->getTagName()))
                dropText (*child);
            else
                badChildren.push_back (child);
        }
        for (auto* child : badChildren)
            element.removeChildElement (child, true);
    };
    dropText (*xml);
    const auto incoming = juce::ValueTree::fromXml (*xml);
    const auto parameters = allParameters (processor);

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& p = *parameters[i];
        const auto expected = expectedValue (p, incoming, beforeValues[i]);
        const auto span = p.getNormalisableRange().end - p.getNormalisableRange().start;

        // The normalised round trip of a skewed range costs a few float ulps of the span.
        EXPECT_NEAR (valueOf (processor, p.paramID), expected, 1.0e-5f * span) << p.paramID;
    }

    for (int i = 0; i < incoming.getNumProperties(); ++i)
    {
        const auto name = incoming.getPropertyName (i);

        if (name.toString() != "selected_band_ui" && name.toString() != "korvalith_dyn_law")
        {
            EXPECT_TRUE (processor.getStateProperty (name) == incoming.getProperty (name)) << name.toString();
        }
    }

    EXPECT_EQ ((int) processor.getStateProperty ("selected_band_ui"), band);
    return true;
}

/** A state away from the defaults, with every property set and an old dynamics law, so that
    damage to numbers, IDs, the version and the properties all shows. */
juce::MemoryBlock makeBaseBlock (bool oldLaw)
{
    KorvalithAudioProcessor source;

    for (auto* p : allParameters (source))
        p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 0.62f : 0.41f);

    source.setSelectedBandUi (3);
    source.setStateProperty ("custom_ir_path", "/irs/cab.wav");
    source.setStateProperty ("preset_name", "Fuzz");
    source.setStateProperty ("ui_scale", 1.5);

    if (! oldLaw)
        return save (source);

    auto xml = xmlFromBlock (save (source));
    xml->setAttribute ("korvalith_dyn_law", 1);
    return blockFromXml (*xml);
}

/** Rewraps bytes of XML text in an intact wrapper, so the damage reaches the parser. */
juce::MemoryBlock wrap (const juce::MemoryBlock& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getSize());
    out.write (text.getData(), text.getSize());
    out.writeByte (0);
    return block;
}

juce::MemoryBlock xmlTextOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()) + 8, block.getSize() - 9 };
}

constexpr int kIterationsPerTarget = 1500;
} // namespace

//==============================================================================
TEST (StateFuzz, DamagedBlocksNeverCrashNorLeaveBadValuesNorHalfAState)
{
    KorvalithAudioProcessor processor;
    int accepted = 0;
    int total = 0;

    // The framework's XML reader takes element and attribute names that start with a digit, '-'
    // or '.', and the element or attribute it builds for one asserts on the name; damaged blocks
    // hold such names. Those two reader assertions are expected here (the processor must survive
    // the block and drop the names); any other, such as one from saving a bad name, fails.
    const korvalith::test::ScopedExpectedAssertion readerNameChecks ({ "juce_XmlElement.cpp:103",
                                                                      "juce_XmlElement.cpp:72" });

    for (const bool oldLaw : { false, true })
    {
        const auto base = makeBaseBlock (oldLaw);
        const auto baseText = xmlTextOf (base);
        Mutator mutator (oldLaw ? 20261216u : 4242u);

        for (int i = 0; i < kIterationsPerTarget && ! testing::Test::HasFailure(); ++i)
        {
            // Alternate: damage anywhere in the block, or only in its XML text.
            const auto damaged = (i % 2 == 0) ? mutator.mutate (base) : wrap (mutator.mutate (baseText));
            accepted += checkOne (processor, damaged) ? 1 : 0;
            ++total;
        }
    }

    // Both outcomes must have been exercised for the test to mean anything.
    EXPECT_GT (accepted, total / 10);
    EXPECT_LT (accepted, total - total / 10);
}
