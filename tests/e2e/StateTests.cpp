// The state block a host stores, restored into a fresh instance.

#include "e2e/HostedModule.h"

namespace korvalith::e2e
{
namespace
{

TEST (HostedState, RoundTripsEveryParameterIntoAFreshInstance)
{
    // One change of each kind: float (linear and skewed), int, bool, choice, the non-automatable
    // band selection, a parameter that changes nothing in the sound, and the client's bypass.
    const std::vector<host::ParameterSetting> settings {
        { "trim_in", "-3.5" },
        { "hpf_freq", "120" },
        { "harmonic_f0", "220" },
        { "drive_2", "42.5" },
        { "mode_4", "Tube" },
        { "bypass_3", "On" },
        { "amp_sat_1", "Off" },
        { "guitar_mix", "12" },
        { "slope_2", "48 dB/oct" },
        { "bands", "2" },
        { "harmonic_lookahead", "30" },
        { "harmonic_source", "MIDI" },
        { "crossover_mode", "Linear Phase" },
        { "selected_band", "3" },
        { "global_bypass", "On" },
        { "byps", "On" },
    };

    auto original = createPreparedHost (48000.0, 256, 2, settings);
    ASSERT_NE (original, nullptr);

    // The settings reach the processor with the next block.
    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    juce::MidiBuffer midi;
    original->processBlock (silence, midi);

    const auto state = original->saveState();
    ASSERT_GT (state.getSize(), 0u);

    auto restored = createHost();
    ASSERT_NE (restored, nullptr);
    restored->loadState (state);

    const auto& before = original->getInstance().getParameters();
    const auto& after = restored->getInstance().getParameters();
    ASSERT_EQ (before.size(), after.size());

    for (int i = 0; i < before.size(); ++i)
    {
        SCOPED_TRACE (before[i]->getName (128).toStdString());

        // The state stores values in units; normalising them again costs at most float rounding.
        EXPECT_NEAR (after[i]->getValue(), before[i]->getValue(), 1.0e-6);
        EXPECT_EQ (restored->getParameterText (*after[i]), original->getParameterText (*before[i]));
    }

    // The round trip carried the changes, not just the defaults.
    for (const auto& setting : settings)
    {
        auto* parameter = restored->findParameter (setting.id);
        ASSERT_NE (parameter, nullptr);

        juce::String error;
        const auto wanted = restored->toNormalised (*parameter, setting.value, error);
        ASSERT_TRUE (wanted.has_value()) << error;
        EXPECT_NEAR (parameter->getValue(), *wanted, 1.0e-6) << setting.id;
    }
}

/** A host state block whose component part is the given bytes. */
juce::MemoryBlock hostStateWithComponent (const juce::MemoryBlock& component)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (head, state);
    return state;
}

/** The component part of a host state block. */
juce::MemoryBlock componentOf (const juce::MemoryBlock& state)
{
    juce::MemoryBlock component;
    if (auto head = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        if (auto* child = head->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    return component;
}

TEST (HostedState, IgnoresADamagedComponentState)
{
    auto host = createPreparedHost (48000.0, 256, 2, { { "trim_in", "6" } });
    ASSERT_NE (host, nullptr);

    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    juce::MidiBuffer midi;
    host->processBlock (silence, midi);

    const auto valid = componentOf (host->saveState());
    ASSERT_GT (valid.getSize(), 16u);

    juce::XmlElement otherRoot ("Presets");
    auto* param = otherRoot.createNewChildElement ("PARAM");
    param->setAttribute ("id", "trim_in");
    param->setAttribute ("value", -9.0);
    juce::MemoryBlock otherRootBlock;
    juce::AudioProcessor::copyXmlToBinary (otherRoot, otherRootBlock);

    const char garbage[] = "not a state block at all";

    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "garbage", juce::MemoryBlock (garbage, sizeof (garbage)) },
        { "truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "another root tag", otherRootBlock },
    };

    auto* trim = host->findParameter ("trim_in");
    ASSERT_NE (trim, nullptr);
    const auto before = host->getParameterText (*trim);
    ASSERT_EQ (before, "6.0");

    for (const auto& [name, component] : cases)
    {
        host->loadState (hostStateWithComponent (component));
        EXPECT_EQ (host->getParameterText (*trim), before) << name;
    }
}

} // namespace
} // namespace korvalith::e2e
