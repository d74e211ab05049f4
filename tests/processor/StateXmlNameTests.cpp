#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/JuceAssertions.h"

namespace
{
bool allNamesValid (const juce::XmlElement& element)
{
    if (! juce::XmlElement::isValidXmlName (element.getTagName()))
        return false;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! juce::XmlElement::isValidXmlName (element.getAttributeName (i)))
            return false;

    for (const auto* child : element.getChildIterator())
        if (! allNamesValid (*child))
            return false;

    return true;
}
} // namespace

// The framework's reader accepts names that are no XML names ("1x", "-y"); a restored block that
// holds them keeps its parameters, drops those names, and saves well-formed XML again.
TEST (StateXmlNames, NamesThatAreNoXmlNamesAreDroppedOnRestore)
{
    KorvalithAudioProcessor processor;
    const juce::String text = R"(<?xml version="1.0" encoding="UTF-8"?>
<Parameters korvalith_dyn_law="2" 9bad="1">
  <PARAM id="drive_1" value="42.0" -odd="3"/>
  <1PARAM id="drive_2" value="17.0"/>
  <.x><PARAM id="drive_3" value="5.0"/></.x>
</Parameters>)";

    juce::MemoryBlock block;
    {
        const korvalith::test::ScopedExpectedAssertion readerNameChecks (
            { "juce_XmlElement.cpp:103", "juce_XmlElement.cpp:72" });
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (readerNameChecks.getCount(), 4) << "the reader took the four bad names";
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    EXPECT_FLOAT_EQ (processor.valueTreeState.getRawParameterValue ("drive_1")->load(), 42.0f);
    EXPECT_FLOAT_EQ (processor.valueTreeState.getRawParameterValue ("drive_2")->load(), 0.0f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved); // an assertion here (a bad name written) fails the test
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (allNamesValid (*xml)) << xml->toString();
}
