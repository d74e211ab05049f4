#include "processor/PluginProcessor.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
const juce::Identifier stateType { "Parameters" };
const juce::Identifier parameterType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier dynamicsLawProperty { "korvalith_dyn_law" };
const juce::Identifier selectedBandUiProperty { "selected_band_ui" };

/** Version of the dynamics law the current code writes: 50 is neutral. */
constexpr int kCurrentDynamicsLaw = 2;

/** A stored property read as an integer the way the framework reads it, except that a huge or
    non-finite double gives a bounded result instead of an undefined conversion. */
int readInteger (const juce::var& value) noexcept
{
    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);

        if (! std::isfinite (number))
            return 0;

        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                                   number);
    }

    return static_cast<int> (value);
}

/** A stored parameter value as a finite number, or nothing when it is not one.

    The framework turns any text into a number: "nan", "inf" and "1e999" become non-finite
    values and text such as "abc" or "12abc" becomes 0 or 12. Here text counts only when, apart
    from surrounding white space, it is one whole finite decimal number; the framework's own
    parser reads it, so an accepted value means exactly what the framework will make of it.
*/
std::optional<double> readFiniteNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return static_cast<double> (value);

    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }

    if (! value.isString())
        return std::nullopt;

    const auto text = value.toString().trim();
    const auto start = text.getCharPointer();
    auto end = start;
    const auto number = juce::CharacterFunctions::readDoubleValue (end);

    if (end == start || ! end.isEmpty() || ! std::isfinite (number))
        return std::nullopt;

    return number;
}

/** False when a block in the framework's binary XML wrapper carries text that is not valid UTF-8:
    such a block is damaged and is ignored rather than decoded. Blocks without the wrapper pass
    (the framework's decoder refuses them itself). */
bool holdsValidText (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 wrapperMagic = 0x21324356; // "VC2!"

    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != wrapperMagic)
        return true;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return true;

    const auto* text = static_cast<const char*> (data) + 8;
    return juce::CharPointer_UTF8::isValidString (text, juce::jmin (sizeInBytes - 8, length));
}

/** A state tree has no text content, and its element and attribute names are XML names (a save
    writes them back as XML). Text elements, and elements and attributes whose names the
    framework's lenient reader took although they are no XML names (a damaged or foreign block),
    are dropped before the tree is built. */
void removeTextElementsAndInvalidNames (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (int i = element.getNumAttributes(); --i >= 0;)
        if (const auto name = element.getAttributeName (i); ! juce::XmlElement::isValidXmlName (name))
            element.removeAttribute (name);

    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (juce::XmlElement::isValidXmlName (child->getTagName()))
            removeTextElementsAndInvalidNames (*child);
        else
            element.removeChildElement (child, true);

        child = next;
    }
}

bool isDynamicsId (const juce::String& id)
{
    return id == "guitar_dynamics" || id.startsWith ("dynamics_");
}

/** Converts a dynamics value stored under an older law (100 strongest) to the current one (50 neutral). */
float convertOldDynamics (float oldValue) noexcept
{
    return juce::jlimit (0.0f, 100.0f, 50.0f - 0.5f * juce::jlimit (0.0f, 100.0f, oldValue));
}

/** Brings the dynamics values of a tree written under an older law to the current law. */
void migrateDynamicsLaw (juce::ValueTree& tree)
{
    if (readInteger (tree.getProperty (dynamicsLawProperty)) >= kCurrentDynamicsLaw)
        return;

    for (auto child : tree)
    {
        if (! isDynamicsId (child.getProperty (idProperty).toString()))
            continue;

        const auto stored = child.getProperty (valueProperty);
        float oldValue = 0.0f; // an absent value counts as 0

        if (! stored.isVoid())
        {
            // A value that is no number is left alone: the sanitising pass gives it the default,
            // which is already a value of the current law.
            const auto number = readFiniteNumber (stored);

            if (! number.has_value())
                continue;

            oldValue = (float) juce::jlimit (0.0, 100.0, *number);
        }

        child.setProperty (valueProperty, convertOldDynamics (oldValue), nullptr);
    }

    tree.setProperty (dynamicsLawProperty, kCurrentDynamicsLaw, nullptr);
}

/** Makes every parameter value in a state tree one the parameter can take, and gives every
    parameter a value.

    The framework binds a parameter to every direct child whose "id" names it (the last one
    wins) and sets the parameter from that child's "value": it lets non-finite values through
    and resets a parameter whose child has no "value" to its default, and a parameter without
    any child is later saved without a value. Here a number is clamped to the parameter's
    range, anything else that is stored becomes the default, and a parameter whose value is
    missing, or which has no child at all, gets its current value, so it keeps it.
*/
void sanitiseParameterValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    const auto& allParameters = parameters.processor.getParameters();
    std::vector<bool> bound ((size_t) allParameters.size(), false);

    auto currentValue = [&parameters] (const juce::String& id)
    { return parameters.getRawParameterValue (id)->load (std::memory_order_relaxed); };

    for (auto child : tree)
    {
        const auto id = child.getProperty (idProperty).toString();
        auto* parameter = parameters.getParameter (id);

        if (parameter == nullptr)
            continue;

        const auto index = parameter->getParameterIndex();

        if (juce::isPositiveAndBelow (index, (int) bound.size()))
            bound[(size_t) index] = true;

        const auto& range = parameter->getNormalisableRange();
        const auto stored = child.getProperty (valueProperty);

        if (stored.isVoid())
        {
            child.setProperty (valueProperty, currentValue (id), nullptr);
        }
        else if (const auto number = readFiniteNumber (stored))
        {
            // Values already in range stay exactly as stored, so a state saves back unchanged.
            if (*number < (double) range.start || *number > (double) range.end)
                child.setProperty (valueProperty, juce::jlimit ((double) range.start, (double) range.end, *number),
                                   nullptr);
        }
        else
        {
            child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        }
    }

    for (int index = 0; index < allParameters.size(); ++index)
    {
        if (bound[(size_t) index])
            continue;

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (allParameters[index]))
        {
            juce::ValueTree child (parameterType);
            child.setProperty (idProperty, withId->paramID, nullptr);
            child.setProperty (valueProperty, currentValue (withId->paramID), nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}

/** The band a sanitised tree selects once installed: its "selected_band_ui" when that is 1 or
    more, else the value its "selected_band" parameter will take, rounded. */
int chooseSelectedBand (const juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    const auto stored = readInteger (tree.getProperty (selectedBandUiProperty));

    if (stored >= 1)
        return juce::jmin (stored, 4);

    auto* parameter = parameters.getParameter ("selected_band");
    jassert (parameter != nullptr);

    if (parameter == nullptr)
        return 1;

    // The tree is sanitised, so the last child naming the parameter holds its finite, in-range value.
    auto value = parameters.getRawParameterValue ("selected_band")->load (std::memory_order_relaxed);

    for (const auto& child : tree)
        if (child.getProperty (idProperty).toString() == parameter->paramID)
            value = static_cast<float> (child.getProperty (valueProperty));

    const auto installed = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
    return juce::jlimit (1, 4, (int) std::lround (installed));
}
} // namespace

//==============================================================================
void KorvalithAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree copy;

    {
        const juce::ScopedLock lock (stateLock);
        copy = valueTreeState.copyState();
    }

    // The copy is private to this call: complete it outside the lock.
    sanitiseParameterValues (copy, valueTreeState);

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void KorvalithAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || ! holdsValidText (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Letter case is ignored here as the framework's tag test does; the replacement then
    // insists on the exact type, so only "Parameters" itself changes anything.
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (stateType.toString()))
    {
        removeTextElementsAndInvalidNames (*xml);
        replaceStateWithMigration (juce::ValueTree::fromXml (*xml));
    }
}

bool KorvalithAudioProcessor::replaceStateWithMigration (const juce::ValueTree& newState)
{
    {
        const juce::ScopedLock lock (stateLock);

        if (! newState.isValid() || newState.getType() != stateType)
            return false;

        // A private copy: the caller's tree is neither changed nor shared with the live state.
        auto incoming = newState.createCopy();
        migrateDynamicsLaw (incoming);
        sanitiseParameterValues (incoming, valueTreeState);

        // The band goes into the tree before it is installed: a restore touches the live tree
        // only inside replaceState, under the framework's own lock, which also orders the
        // framework's periodic parameter flush on the message thread.
        const auto band = chooseSelectedBand (incoming, valueTreeState);
        incoming.setProperty (selectedBandUiProperty, band, nullptr);

        valueTreeState.replaceState (incoming);
        selectedBand.store (band, std::memory_order_relaxed);
    }

    loadedImpulseIndex.exchange (-1);

    if (preparedSampleRate.load (std::memory_order_relaxed) > 0.0)
    {
        // The kernels are designed from the restored splits and slopes, not from the last request.
        linearPhaseCrossover.requestRedesign (readValue (parameterValues.cross1), readValue (parameterValues.cross2),
                                              (int) readValue (parameterValues.slope1),
                                              (int) readValue (parameterValues.slope2));
        triggerAsyncUpdate();
    }

    return true;
}

void KorvalithAudioProcessor::setSelectedBandUi (int band)
{
    const int clamped = juce::jlimit (1, 4, band);

    // The band and its mirror change together, so a restore on another thread cannot leave
    // them disagreeing.
    const juce::ScopedLock lock (stateLock);
    selectedBand.store (clamped, std::memory_order_relaxed);
    valueTreeState.state.setProperty (selectedBandUiProperty, clamped, nullptr);
}

void KorvalithAudioProcessor::setStateProperty (const juce::Identifier& name, const juce::var& value)
{
    const juce::ScopedLock lock (stateLock);
    valueTreeState.state.setProperty (name, value, nullptr);
}

juce::var KorvalithAudioProcessor::getStateProperty (const juce::Identifier& name) const
{
    const juce::ScopedLock lock (stateLock);
    return valueTreeState.state.getProperty (name);
}
