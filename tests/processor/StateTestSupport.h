#pragma once

#include "processor/PluginProcessor.h"

#include <optional>
#include <vector>

/** Small helpers shared by the state tests. */
namespace stateTest
{
inline juce::MemoryBlock save (KorvalithAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void restore (KorvalithAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

inline juce::RangedAudioParameter& parameter (KorvalithAudioProcessor& processor, const juce::String& id)
{
    auto* found = processor.valueTreeState.getParameter (id);
    jassert (found != nullptr);
    return *found;
}

inline float valueOf (KorvalithAudioProcessor& processor, const juce::String& id)
{
    return processor.valueTreeState.getRawParameterValue (id)->load();
}

/** Sets a parameter in its own units, as a host or control would. */
inline void setValue (KorvalithAudioProcessor& processor, const juce::String& id, float value)
{
    auto& target = parameter (processor, id);
    target.setValueNotifyingHost (target.convertTo0to1 (value));
}

inline std::vector<juce::RangedAudioParameter*> allParameters (KorvalithAudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> result;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            result.push_back (ranged);

    return result;
}

inline std::vector<float> allValues (KorvalithAudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* p : allParameters (processor))
        values.push_back (valueOf (processor, p->paramID));

    return values;
}

/** Wraps XML in the host block layout: "VC2!", the text length, the UTF-8 text and a zero. */
inline juce::MemoryBlock blockFromXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

inline juce::MemoryBlock blockFromTree (const juce::ValueTree& tree)
{
    return blockFromXml (*tree.createXml());
}

inline std::unique_ptr<juce::XmlElement> xmlFromBlock (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

/** A state tree with the given root properties and one PARAM child per (id, value) pair;
    a value of nullopt leaves the child without a "value". Values are text, as in a file. */
struct ParamEntry
{
    juce::String id;
    std::optional<juce::String> value;
};

inline juce::ValueTree makeStateTree (const std::vector<std::pair<juce::String, juce::String>>& properties,
                                      const std::vector<ParamEntry>& params,
                                      const juce::Identifier& type = "Parameters")
{
    juce::ValueTree tree (type);

    for (const auto& [name, value] : properties)
        tree.setProperty (name, value, nullptr);

    for (const auto& entry : params)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", entry.id, nullptr);

        if (entry.value.has_value())
            child.setProperty ("value", *entry.value, nullptr);

        tree.appendChild (child, nullptr);
    }

    return tree;
}

/** Every parameter value finite and inside its range. */
inline bool allValuesFiniteAndInRange (KorvalithAudioProcessor& processor)
{
    for (auto* p : allParameters (processor))
    {
        const auto value = valueOf (processor, p->paramID);
        const auto& range = p->getNormalisableRange();

        if (! std::isfinite (value) || value < range.start || value > range.end)
            return false;

        const auto normalised = p->getValue();

        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            return false;
    }

    return true;
}
} // namespace stateTest
