// Which oversampler a band uses, and how the chain moves from one oversampling mode to another.

#include "processor/PluginProcessor.h"

#include <cmath>

BandOversampler* KorvalithAudioProcessor::getOversampler (int band, int mode) const noexcept
{
    return oversamplers.get (band, mode);
}

BandOversampler* KorvalithAudioProcessor::getFadeOutOversampler (int band, int mode) const noexcept
{
    return oversamplers.getFadeOut (band, mode);
}

int KorvalithAudioProcessor::getOversamplingMode() const noexcept
{
    return juce::jlimit (0, 2, (int) std::lround (parameterValues.get (ParameterValues::highQuality)));
}

void KorvalithAudioProcessor::swapOversamplerSets (bool resetNewCurrent) noexcept
{
    oversamplers.swapSets (resetNewCurrent);
}

void KorvalithAudioProcessor::updateOversamplingMode() noexcept
{
    const int mode = getOversamplingMode();

    if (mode == activeOversamplingMode)
        return;

    // Before the first chunk there is nothing to fade from; during a crossover-mode crossfade its
    // old path owns the fade-out set, so the new mode simply takes over the main path.
    if (activeOversamplingMode < 0 || crossoverModeCrossfade.active)
    {
        oversamplers.resetMode (mode);
        activeOversamplingMode = mode;
        updateLatency();
        return;
    }

    // Two paths are all a crossfade has: a change arriving while one runs waits for it to end and
    // then fades from the output as it stands, so nothing steps.
    if (oversamplingCrossfade.active)
        return;

    switchOversamplingMode (activeOversamplingMode, mode);
}

void KorvalithAudioProcessor::switchOversamplingMode (int oldMode, int newMode) noexcept
{
    oversamplingCrossfade.previousOversamplingMode = oldMode;

    // The old path goes on from exactly where the main path stands, on the old mode's own
    // oversamplers, which keep running; the new mode's start clean.
    copyBandStatesToFadeOut();
    oversamplers.resetMode (newMode);
    activeOversamplingMode = newMode;

    auto& fade = oversamplingCrossfade;
    fade.position = fade.blockStart = fade.blockEnd = 0.0f;
    fade.active = true;
    fade.restart = true;

    // The band alignment fades to the new mode's delay; the report follows the dry-path fade.
    updateLatency();
}
