#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

// The impulse-response file dialog behind the guitar section's Load button.

namespace
{
#if JUCE_WINDOWS
constexpr const char* impulseFilePatterns = "*.wav;*.aif;*.aiff;*.flac";
#else
/** File names are case-sensitive on Linux: both spellings of each extension are offered. */
constexpr const char* impulseFilePatterns = "*.wav;*.aif;*.aiff;*.flac;*.WAV;*.AIF;*.AIFF;*.FLAC";
#endif
} // namespace

void KorvalithAudioProcessorEditor::onLoadImpulseClicked()
{
    // A second click while the dialog is open leaves it open rather than destroying it under the user.
    if (impulseFileChooser != nullptr && impulseFileChooserOpen)
        return;

    impulseFileChooser = std::make_unique<juce::FileChooser> (
        "Load impulse response", juce::File::getSpecialLocation (juce::File::userDesktopDirectory), impulseFilePatterns,
        true, false, nullptr);
    impulseFileChooserOpen = true;

    impulseFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                     [this] (const juce::FileChooser& chooser) { onImpulseFileChosen (chooser); });
}

void KorvalithAudioProcessorEditor::onImpulseFileChosen (const juce::FileChooser& chooser)
{
    impulseFileChooserOpen = false;
    loadImpulseFile (chooser.getResult());
}

bool KorvalithAudioProcessorEditor::loadImpulseFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

    if (processorRef.loadCustomImpulseResponse (file.getFullPathName()))
        return true;

    // The processor keeps its impulse; the user learns why nothing changed.
    juce::AlertWindow::showAsync (
        juce::MessageBoxOptions()
            .withIconType (juce::MessageBoxIconType::WarningIcon)
            .withTitle ("Load impulse response")
            .withMessage ("\"" + file.getFileName() + "\" could not be loaded as an impulse response.")
            .withButton ("OK")
            .withAssociatedComponent (this),
        nullptr);
    return false;
}
