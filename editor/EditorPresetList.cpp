#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

// The preset list in the header: rebuilding it from the preset store, loading the picked preset,
// saving under the typed (or shown) name and deleting the shown preset. The store does the file
// work; every entry keeps the file it was listed from.

namespace
{
const juce::Identifier presetNameProperty { "preset_name" };
} // namespace

const PresetEntry* KorvalithAudioProcessorEditor::getShownPresetEntry() const
{
    const auto itemId = presetBox.getSelectedId();

    for (const auto& entry : presetEntries)
        if (entry.itemId == itemId)
            return &entry;

    return nullptr;
}

void KorvalithAudioProcessorEditor::refreshPresetList()
{
    const auto shownText = presetBox.getText();
    const juce::ScopedValueSetter<bool> ignoring (ignorePresetBoxChange, true);

    presetBox.clear (juce::dontSendNotification);
    presetEntries = presetStore.listPresets();

    for (const auto& entry : presetEntries)
        presetBox.addItem (entry.name, entry.itemId);

    const auto itemId = findItemIdForText (presetBox, shownText);
    presetBox.setSelectedId (itemId != 0 ? itemId : 1, juce::dontSendNotification);
}

void KorvalithAudioProcessorEditor::onPresetBoxChanged()
{
    if (ignorePresetBoxChange || presetBox.getText().trim().isEmpty())
        return;

    const auto* entry = getShownPresetEntry();

    if (entry != nullptr && presetStore.load (*entry))
    {
        currentBand = juce::jlimit (1, 4, processorRef.selectedBand.load (std::memory_order_relaxed));
        selectBand (currentBand);
        refreshControls();
        return;
    }

    // Not loaded: the list goes back to the preset in effect.
    const juce::ScopedValueSetter<bool> ignoring (ignorePresetBoxChange, true);
    const auto itemId = findItemIdForText (presetBox, processorRef.getStateProperty (presetNameProperty).toString());
    presetBox.setSelectedId (itemId != 0 ? itemId : 1, juce::dontSendNotification);
}

void KorvalithAudioProcessorEditor::onSavePresetClicked()
{
    const auto typed = presetNameEditor.getText().trim();
    juce::String savedName;

    if (typed.isNotEmpty())
        savedName = presetStore.save (typed);
    else if (const auto* shown = getShownPresetEntry())
        savedName = presetStore.save (*shown);

    if (savedName.isEmpty())
        return;

    refreshPresetList();

    {
        const juce::ScopedValueSetter<bool> ignoring (ignorePresetBoxChange, true);
        if (const auto itemId = findItemIdForText (presetBox, savedName); itemId != 0)
            presetBox.setSelectedId (itemId, juce::dontSendNotification);
    }

    presetNameEditor.clear();
}

void KorvalithAudioProcessorEditor::onDeletePresetClicked()
{
    const auto* shown = getShownPresetEntry();

    // The store deletes the file and resets every parameter, the name and the band.
    if (shown == nullptr || ! presetStore.remove (*shown))
        return;

    refreshPresetList();
    currentBand = 1;
    selectBand (currentBand);
    refreshControls();
}
