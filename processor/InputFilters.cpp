/*
 * Runs the trimmed input through a double-precision high-pass and then an optional float low-pass.
 * Cutoffs glide in the log domain and are sampled once per 32-sample run. updateInputFilterTargets
 * turns the frequency parameters into smoother targets and an on/off target for the low-pass.
 * processInputFilters advances those ramps, restarts filters that come into use and zeroes
 * non-finite output. It fades the low-pass and the whole section in and out by mixing with saved
 * copies of the signal. prepareInputFilters must run first: it sets the filter types, resonances,
 * rate and ramp lengths with no glide, while resetInputFilters clears only the filter states.
 */
#include "processor/PluginProcessor.h"
#include "processor/ChainHelpers.h"
#include "dsp/ScalarMaths.h"

#include <cmath>

namespace
{
constexpr int kRetuneInterval = 32;                           // samples between cutoff updates while gliding
constexpr float kHighPassOffBelow = 20.5f;                    // "hpf_freq" at its bottom: the high-pass sits at 1 Hz
constexpr float kLowPassOffFrom = 19999.5f;                   // "lpf_freq" at its top: the low-pass is switched out
constexpr double kHighPassResonance = 0.70710678118654752440; // 1 / sqrt 2: Butterworth
constexpr float kLowPassResonance = 0.70710677f;

/** Zeroes the non-finite samples of a run; the caller has found at least one. */
void zeroNonFinite (float* data, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (chain::isNonFinite (data[i]))
            data[i] = 0.0f;
}

// Checks every sample with no early exit and is true when chain::isNonFinite holds for any of
// them.
bool hasNonFinite (const float* data, int numSamples) noexcept
{
    bool nonFinite = false;

    for (int i = 0; i < numSamples; ++i)
        nonFinite |= chain::isNonFinite (data[i]);

    return nonFinite;
}

// Used only at preparation, so a non-finite parameter falls back to the given default.
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

//==============================================================================
void KorvalithAudioProcessor::updateInputFilterTargets() noexcept
{
    const float maxF = getMaxFrequency();
    // At or below 20.5 the high-pass log target becomes 0, which exp turns back into 1 Hz. For
    // example, hpf 1000 with maxF 20000 gives the target ln 1000 ≈ 6.91.
    const float hpf = readValue (parameterValues.hpfFreq);
    const float lpf = readValue (parameterValues.lpfFreq);

    // A non-finite setting keeps the present targets.
    if (std::isfinite (hpf))
        highPassLogCutoff.setTargetValue (hpf <= kHighPassOffBelow ? 0.0f : std::log (juce::jmin (hpf, maxF)));

    if (! std::isfinite (lpf))
        return;

    if (lpf >= kLowPassOffFrom)
    {
        // Switched out with a fade at its last cutoff, not swept up to the top.
        lowPassOnRamp.setTargetValue (0.0f);
    }
    else
    {
        lowPassOnRamp.setTargetValue (1.0f);
        // Clamps to 20 Hz up to maxF, the same lower bound prepareInputFilters uses.
        lowPassLogCutoff.setTargetValue (std::log (juce::jlimit (20.0f, maxF, lpf)));
    }
}

void KorvalithAudioProcessor::processInputFilters (juce::AudioBuffer<float>& chunk, int numChannels,
                                                   int numSamples) noexcept
{
    const int n = numSamples;
    const int ch = numChannels;

    // on0 is the section gain at the chunk start and on1 is the gain after skipping n samples.
    // Switching off from fully on gives on0 = 1 and on1 below 1, so the section is both audible
    // and fading.
    filtersOnRamp.setTargetValue (parameterValues.get (ParameterValues::filtersOn) > 0.5f ? 1.0f : 0.0f);
    const float on0 = filtersOnRamp.getCurrentValue();
    const float on1 = filtersOnRamp.skip (n);
    const bool audible = on0 > 0.0f || on1 > 0.0f;
    const bool fading = audible && (on0 < 1.0f || on1 < 1.0f);

    const float lowOn0 = lowPassOnRamp.getCurrentValue();
    const float lowOn1 = lowPassOnRamp.skip (n);
    // The low-pass counts only while the whole section is audible, so its edge detection below
    // follows the section's too.
    const bool lowPass = audible && (lowOn0 > 0.0f || lowOn1 > 0.0f);
    const bool lowPassFading = lowPass && (lowOn0 < 1.0f || lowOn1 < 1.0f);

    // A section (or low-pass) coming into use starts from clean states at its target cutoffs.
    if (audible && ! filtersWereAudible)
    {
        // Snapping to the targets stops a freshly audible section from sweeping from stale
        // cutoffs.
        highPassLogCutoff.setCurrentAndTargetValue (highPassLogCutoff.getTargetValue());
        lowPassLogCutoff.setCurrentAndTargetValue (lowPassLogCutoff.getTargetValue());

        highPassFilter.reset();
        lowPassFilter.reset();
    }
    else if (lowPass && ! lowPassWasInUse)
    {
        lowPassLogCutoff.setCurrentAndTargetValue (lowPassLogCutoff.getTargetValue());
        lowPassFilter.reset();
    }

    // Remembered so that the next call can detect the off-to-on edges above.
    filtersWereAudible = audible;
    lowPassWasInUse = lowPass;

    // The dry input is saved before any filtering so the final applyRampedMix can blend the
    // section in or out.
    if (fading)
        for (int channel = 0; channel < ch; ++channel)
            unfilteredBuffer.copyFrom (channel, 0, chunk, channel, 0, n);

    if (audible)
    {
        // For example, n = 100 gives runs of 32, 32, 32 and 4 samples, each with one cutoff.
        for (int start = 0; start < n; start += kRetuneInterval)
        {
            const int length = juce::jmin (kRetuneInterval, n - start);
            // The cutoffs are read at the run start and both smoothers then skip the run length.
            // The low-pass smoother advances even while the low-pass is unused.
            const float highCutoff = scalar_maths::exp (highPassLogCutoff.getCurrentValue());
            const float lowCutoff = scalar_maths::exp (lowPassLogCutoff.getCurrentValue());
            highPassLogCutoff.skip (length);
            lowPassLogCutoff.skip (length);

            // This is an exact float comparison: a retune happens only when the smoothed value
            // moved. prepareInputFilters seeds the last values so an unchanged first run skips the
            // call.
            const bool retuneHigh = highCutoff != lastHighPassCutoff;
            const bool retuneLow = lowPass && lowCutoff != lastLowPassCutoff;

            if (retuneHigh)
                highPassFilter.setCutoffFrequency ((double) highCutoff);

            if (retuneLow)
                lowPassFilter.setCutoffFrequency (lowCutoff);

            // The filter takes two channel pointers. In mono, ch is 1 and the second pointer stays
            // null.
            float* data[2] = { chunk.getWritePointer (0, start), ch > 1 ? chunk.getWritePointer (1, start) : nullptr };
            highPassFilter.process (data, ch, length);
            highPassFilter.snapToZero();

            for (int channel = 0; channel < ch; ++channel)
            {
                // Overflowing input poisons a filter's state for good; it restarts from silence.
                // (Snapping only catches this on some platforms, so it is never relied on.)
                if (hasNonFinite (data[channel], length))
                {
                    // Both filters restart on that channel, and its samples are zeroed before the
                    // low-pass sees them.
                    highPassFilter.reset (channel);
                    lowPassFilter.reset (channel);
                    zeroNonFinite (data[channel], length);
                }
            }

            if (lowPass)
            {
                // Saves the high-passed run at the same offset so a fading low-pass can be blended
                // against it.
                if (lowPassFading)
                    for (int channel = 0; channel < ch; ++channel)
                        preLowPassBuffer.copyFrom (channel, start, data[channel], length);

                lowPassFilter.process (data, ch, length);
                lowPassFilter.snapToZero();

                for (int channel = 0; channel < ch; ++channel)
                {
                    if (hasNonFinite (data[channel], length))
                    {
                        lowPassFilter.reset (channel);
                        zeroNonFinite (data[channel], length);
                    }
                }
            }

            if (retuneHigh)
                lastHighPassCutoff = highCutoff;

            if (retuneLow)
                lastLowPassCutoff = lowCutoff;
        }
    }

    // The low-pass blend comes first so that the outer blend with the unfiltered input fades the
    // combined result.
    if (lowPassFading)
        applyRampedMix (chunk, preLowPassBuffer, ch, n, lowOn0, lowOn1);

    if (fading)
        applyRampedMix (chunk, unfilteredBuffer, ch, n, on0, on1);
}

//==============================================================================
void KorvalithAudioProcessor::prepareInputFilters (const juce::dsp::ProcessSpec& spec)
{
    // Sets every ramp and cutoff straight to the current parameters, with no glide.
    const double rate = spec.sampleRate;
    const float maxF = getMaxFrequency();
    const bool on = parameterValues.get (ParameterValues::filtersOn) > 0.5f;
    // The fallbacks equal the parameters' defaults, the bottom and top of their ranges.
    const float hpf = finiteOr (readValue (parameterValues.hpfFreq), 20.0f);
    const float lpf = finiteOr (readValue (parameterValues.lpfFreq), 20000.0f);

    filtersOnRamp.reset (rate, 0.02);
    filtersOnRamp.setCurrentAndTargetValue (on ? 1.0f : 0.0f);
    // This matches the on state, so the first chunk does not reset the filters that were just
    // reset below.
    filtersWereAudible = on;

    // The bottom setting maps to 1 Hz, consistent with the log target 0 in
    // updateInputFilterTargets.
    const float highCutoff = hpf <= kHighPassOffBelow ? 1.0f : juce::jmin (hpf, maxF);
    const float lowCutoff = lpf < 20.0f ? 20.0f : juce::jmin (lpf, maxF);

    highPassLogCutoff.reset (rate, 0.05);
    highPassLogCutoff.setCurrentAndTargetValue (std::log (highCutoff));
    lowPassLogCutoff.reset (rate, 0.05);
    lowPassLogCutoff.setCurrentAndTargetValue (std::log (lowCutoff));
    lowPassOnRamp.reset (rate, 0.02);
    lowPassOnRamp.setCurrentAndTargetValue (lpf < kLowPassOffFrom ? 1.0f : 0.0f);
    lowPassWasInUse = on && lpf < kLowPassOffFrom;

    // Seeded with the cutoffs set below, so the first run retunes only if the smoothers have
    // moved.
    lastHighPassCutoff = highCutoff;
    lastLowPassCutoff = lowCutoff;

    highPassFilter.setType (TwoChannelStateVariableFilter<double>::Type::highpass);
    highPassFilter.setResonance (kHighPassResonance);
    highPassFilter.prepare (rate);
    highPassFilter.setCutoffFrequency ((double) highCutoff);
    highPassFilter.reset();

    lowPassFilter.setType (TwoChannelStateVariableFilter<float>::Type::lowpass);
    lowPassFilter.setResonance (kLowPassResonance);
    lowPassFilter.prepare (rate);
    lowPassFilter.setCutoffFrequency (lowCutoff);
    lowPassFilter.reset();
}

// Clears the filter states only; ramps, cutoff smoothers and the last cutoffs keep their values.
void KorvalithAudioProcessor::resetInputFilters() noexcept
{
    highPassFilter.reset();
    lowPassFilter.reset();
}
