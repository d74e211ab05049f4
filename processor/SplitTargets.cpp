#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
/** The harmonic split positions as multiples of the fundamental. */
constexpr float kHarmonicSplitRatios[] = { 1.5f, 3.5f, 7.5f };
constexpr float kHarmonicSplitCeiling = 18000.0f;
constexpr float kHarmonicSplitFloor = 30.0f;
constexpr float kMinimumSplitDistance = 10.0f;
} // namespace

void KorvalithAudioProcessor::updateCrossoverFrequencies (int crossoverMode, int, int numSamples) noexcept
{
    const float maxF = getMaxFrequency();

    // 1. Fixed split targets; split 2 stays at least 10 Hz above split 1.
    const float cross1 = readValue (parameterValues.cross1);
    const float cross2 = readValue (parameterValues.cross2);
    const float w = cross1 < 20.0f ? 20.0f : juce::jmin (cross1, maxF);
    const float c = cross2 < w + kMinimumSplitDistance ? w + kMinimumSplitDistance : juce::jmin (cross2, maxF);

    // 2. Input filter targets, once per block.
    updateInputFilterTargets();

    // 3. Slopes and band count.
    const int slope1 = (int) readValue (parameterValues.slope1);
    const int slope2 = (int) readValue (parameterValues.slope2);
    const int f = juce::jlimit (1, 3, (int) parameterValues.get (ParameterValues::bands));

    // 4. Harmonic targets from the fundamental in use.
    const bool harmonicWanted = crossoverMode != 1 && readValue (parameterValues.harmonicLock) > 0.5f && f >= 2;
    const float ceiling = juce::jmin (maxF, kHarmonicSplitCeiling);
    auto limit = [ceiling] (float value) { return juce::jmax (kHarmonicSplitFloor, juce::jmin (value, ceiling)); };

    float u = 0.0f, h = 0.0f, g = 0.0f;
    if (harmonicWanted)
    {
        const float f0 = getCurrentFundamental();
        u = limit (kHarmonicSplitRatios[0] * f0);

        if (f == 3)
        {
            const float t = limit (kHarmonicSplitRatios[1] * f0);
            h = t < u + kMinimumSplitDistance ? u + kMinimumSplitDistance : t;
            const float o = limit (kHarmonicSplitRatios[2] * f0);
            g = o < h + kMinimumSplitDistance ? h + kMinimumSplitDistance : o;
        }
    }

    auto& normal1 = crossover.getNormalSplitSmoother (0);
    auto& normal2 = crossover.getNormalSplitSmoother (1);
    auto& harmonic1 = crossover.getHarmonicSplitSmoother (0);
    auto& harmonic2 = crossover.getHarmonicSplitSmoother (1);
    auto& harmonic3 = crossover.getHarmonicSplitSmoother (2);

    // Splits leaving harmonic control glide on from where they are, towards the normal targets.
    auto releaseHarmonicSplits = [&]
    {
        if (crossover.isHarmonicSplitEngaged (0))
        {
            normal1.setCurrentAndTargetValue (harmonic1.getCurrentValue());
            crossover.setHarmonicSplitEngaged (0, false);
        }
        if (crossover.isHarmonicSplitEngaged (1))
        {
            normal2.setCurrentAndTargetValue (harmonic2.getCurrentValue());
            crossover.setHarmonicSplitEngaged (1, false);
        }
        crossover.setHarmonicSplitEngaged (2, false);
        normal1.setTargetValue (std::log (w));
        normal2.setTargetValue (std::log (c));
    };

    // 5. A band-count change places every split at once.
    if (f != lastSeenBandCount)
    {
        normal1.setCurrentAndTargetValue (std::log (w));
        normal2.setCurrentAndTargetValue (std::log (c));

        if (harmonicWanted)
        {
            harmonic1.setCurrentAndTargetValue (std::log (u));
            crossover.setHarmonicSplitEngaged (0, true);
            crossover.setHarmonicSplitEngaged (1, f == 3);
            crossover.setHarmonicSplitEngaged (2, f == 3);

            if (f == 3)
            {
                harmonic2.setCurrentAndTargetValue (std::log (h));
                harmonic3.setCurrentAndTargetValue (std::log (g));
                crossover.resetThirdSplit (g);
            }
        }
        else
        {
            for (int i = 0; i < 3; ++i)
                crossover.setHarmonicSplitEngaged (i, false);
        }

        lastSeenBandCount = f;
    }

    if (crossoverMode != 1)
    {
        // 6. Zero latency: a split entering or leaving harmonic control glides on from where it is.
        if (harmonicWanted)
        {
            if (! crossover.isHarmonicSplitEngaged (0))
            {
                harmonic1.setCurrentAndTargetValue (normal1.getCurrentValue());
                crossover.setHarmonicSplitEngaged (0, true);
            }
            harmonic1.setTargetValue (std::log (u));

            if (f == 3)
            {
                if (! crossover.isHarmonicSplitEngaged (1))
                {
                    harmonic2.setCurrentAndTargetValue (normal2.getCurrentValue());
                    crossover.setHarmonicSplitEngaged (1, true);
                }
                harmonic2.setTargetValue (std::log (h));

                if (! crossover.isHarmonicSplitEngaged (2))
                {
                    harmonic3.setCurrentAndTargetValue (std::log (g));
                    crossover.setHarmonicSplitEngaged (2, true);
                    crossover.resetThirdSplit (g);
                }
                harmonic3.setTargetValue (std::log (g));
            }
            else
            {
                if (crossover.isHarmonicSplitEngaged (1))
                {
                    normal2.setCurrentAndTargetValue (harmonic2.getCurrentValue());
                    crossover.setHarmonicSplitEngaged (1, false);
                }
                crossover.setHarmonicSplitEngaged (2, false);
                normal2.setTargetValue (std::log (c));
            }
        }
        else
        {
            releaseHarmonicSplits();
        }
    }
    else
    {
        // 7. Linear phase never follows the fundamental: splits still under harmonic control
        // (the mode changed with the lock on) are released as in zero latency, so neither the
        // octave of the bias nor the lookahead stays engaged. The normal splits keep time with
        // the audio.
        if (crossover.isHarmonicSplitEngaged (0) || crossover.isHarmonicSplitEngaged (1)
            || crossover.isHarmonicSplitEngaged (2))
            releaseHarmonicSplits();

        if (numSamples >= 1)
        {
            normal1.skip (numSamples);
            normal2.skip (numSamples);
        }
    }

    // 8. A crossover-mode change crossfades between the two paths.
    if (crossoverMode != lastCrossoverMode && lastCrossoverMode >= 0)
        switchCrossoverMode (lastCrossoverMode, crossoverMode);

    // 9. Linear phase: install kernels the message thread has designed (never waiting for it),
    // move the tap glide on, and ask for new kernels when a split moved by more than 1 Hz, a slope
    // changed, or the path was just entered.
    bool linearPhaseLatencyChanged = false;

    if (crossoverMode == 1)
    {
        linearPhaseLatencyChanged = linearPhaseCrossover.pickUpKernels();
        linearPhaseCrossover.advanceTapGlide (numSamples);

        if (std::abs (w - lastRequestedSplits[0]) > 1.0f || std::abs (c - lastRequestedSplits[1]) > 1.0f
            || slope1 != lastRequestedSlopes[0] || slope2 != lastRequestedSlopes[1] || lastCrossoverMode != 1)
        {
            lastRequestedSplits = { w, c };
            lastRequestedSlopes = { slope1, slope2 };
            linearPhaseCrossover.requestRedesign (w, c, slope1, slope2);
            requestAsyncUpdate();
        }

        // Right after a mode switch the mode crossfade covers the change: new kernels apply at once.
        if (crossoverModeCrossfade.restart)
            linearPhaseCrossover.stopOutputCrossfade();
    }

    // 10. The latency follows the crossover and oversampling modes and the installed kernels.
    lastCrossoverMode = crossoverMode;
    const int oversamplingMode = getOversamplingMode();
    if (crossoverMode != lastLatencyCrossoverMode || oversamplingMode != lastLatencyOversamplingMode
        || linearPhaseLatencyChanged)
        updateLatency();
}

void KorvalithAudioProcessor::switchCrossoverMode (int oldMode, int newMode) noexcept
{
    if (slopeCrossfade.active)
    {
        swapOversamplerSets (false);
        slopeCrossfade.stop();
    }

    if (newMode == 0)
    {
        // Entering zero latency: the running filter sets start clean at their present tuning.
        crossover.resetMainSets();
        slopeCrossfade.stop();
    }
    else if (newMode == 1)
    {
        // Entering linear phase: clean histories, alignment settled at the installed kernels.
        linearPhaseCrossover.restartForEntry();
    }

    crossoverModeCrossfade.previousOversamplingMode = activeOversamplingMode;
    copyBandStatesToFadeOut();
    swapOversamplerSets (true);

    crossoverModeCrossfade.previousCrossoverMode = oldMode;
    crossoverModeCrossfade.active = true;
    crossoverModeCrossfade.restart = true;
    crossoverModeCrossfade.position = crossoverModeCrossfade.blockStart = crossoverModeCrossfade.blockEnd = 0.0f;
    oversamplingCrossfade.active = false;
    oversamplingCrossfade.restart = false;
}
