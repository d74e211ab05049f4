#pragma once

#include "dsp/BandOversampler.h"
#include "dsp/HarmonicPostFilters.h"
#include "dsp/WarmToneStages.h"
#include "dsp/SaturatorState.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

/** The band's controls for one chunk, as the chain reads them. */
struct BandSaturationSettings
{
    /** Drive in percent (0..100). */
    float drivePercent = 0.0f;
    /** Character 0..5 (clamped): "Hard Clip", "Warm Tape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2". */
    int mode = 0;
    /** Dry/wet mix in percent (0..100). */
    float mixPercent = 100.0f;
    /** Dynamics control in percent (50 is neutral). */
    float dynamicsPercent = 50.0f;
};

/** The state records a fade-out call runs on: copies of a band's records, owned by the caller. */
struct SaturatorRecords
{
    SaturatorState& state;
    ToneNoiseChannels& tone;
    ToneNoiseChannels& noise;
};

/**
    Saturates one frequency band, chunk by chunk.

    Holds the band's shaper, envelope and filter history, its base-rate tone and noise records and
    the ramps of its controls. Each call ramps drive, mix, dynamics and loudness compensation,
    follows the driven signal with a fast and a slow envelope, shapes the dynamics, runs the
    character (optionally at eight times the rate inside an oversampler the caller
    owns), applies the harmonic post-filters and the dry/wet mix, and ends with the character's
    base-rate stage.

    Two paths share the ramps: the main path (process) runs on this object's records and advances
    the ramps; the fade-out path (processFadeOut) keeps an old signal path running on copies of
    the records during a crossfade and advances nothing.

    prepare() runs on the set-up thread; everything else on the audio thread, without allocating.
    The loudness tables must exist before processing (prepareSaturationTables()).
*/
class BandSaturator
{
public:
    BandSaturator() noexcept;

    /** Sets the ramp lengths for a sample rate in Hz (44100 when not positive), moves every ramp
        to its target, silences the band-activity and auxiliary ramps and resets. */
    void prepare (double sampleRate) noexcept;

    /** Clears the histories and filter states, reseeds the generators from this object's address
        (so every band and every instance has its own noise), forgets the mode, puts the loudness
        ramp at 1 and the band-activity and auxiliary ramps at 0. Drive, mix, wet-fade and dynamics
        ramps keep their values. Never allocates. */
    void reset() noexcept;

    /**
        Main path: saturates the first numSamples samples of the first min (numChannels, 2)
        channels of the band buffer in place and advances the ramps by numSamples.

        oversampler is the one to run the character in (nullptr: the base rate); it must be
        prepared for at least numSamples samples and numChannels channels. envelopeCoefficients
        holds exp (-1 / (t x rate)) for 2, 55, 12 and 180 ms at the base rate (entries 0..3) and
        at eight times the base rate (4..7). An oversampler that is not ready leaves the buffer
        unchanged. Audio thread.
    */
    void process (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                  const BandSaturationSettings& settings, OversamplerRef oversampler,
                  const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic) noexcept;

    /**
        Main path with the "Warm Tape" tone stage left to the caller, so that several bands' tone
        stages can run together: as process(), but where it would end with the tone stage, it
        describes the stage in owed and returns true instead. The caller then runs
        applyWarmToneStages() on owed before anything else reads the band's samples. Audio thread.
    */
    [[nodiscard]] bool processDeferringToneStage (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                                                  const BandSaturationSettings& settings, OversamplerRef oversampler,
                                                  const std::array<float, 8>& envelopeCoefficients,
                                                  const HarmonicContext& harmonic, WarmToneBand& owed) noexcept;

    /**
        Fade-out path: as process(), but on the given records, and without advancing any ramp
        (targets may change) or writing the harmonic coefficient memory. Audio thread.
    */
    void processFadeOut (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                         const BandSaturationSettings& settings, OversamplerRef oversampler,
                         const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic,
                         SaturatorRecords records) noexcept;

    /** Shaper, envelope and filter history of both channels. */
    SaturatorState state;
    /** "Warm Tape" base-rate tone stage, per channel. */
    ToneNoiseChannels tone;
    /** "Tube" base-rate noise, per channel. */
    ToneNoiseChannels noise;
    /** The seeds last given to noise[0] and noise[1]. */
    std::array<std::uint32_t, 2> noiseSeeds;
    /** Mode processed last on the main path; -1 for none. */
    int currentMode = -1;

    /** Linear drive gain, 30 ms. */
    juce::SmoothedValue<float> driveGainRamp;
    /** Mix as a fraction 0..1, 30 ms. */
    juce::SmoothedValue<float> mixRamp;
    /** Wet fade-in 0..1, 30 ms. */
    juce::SmoothedValue<float> wetFadeRamp;
    /** Dynamics control as a fraction 0..1, 50 ms. */
    juce::SmoothedValue<float> dynamicsRamp;
    /** Loudness-compensation factor, 50 ms. */
    juce::SmoothedValue<float> loudnessRamp;
    /** Band on/off crossfade, 30 ms; driven by the chain. */
    juce::SmoothedValue<float> bandActiveRamp;
    /** Spare 30 ms ramp, left at 0 by this class; the guitar section borrows one saturator's. */
    juce::SmoothedValue<float> auxRamp;
    /** The band was audible in the last chunk; kept by the chain. */
    bool wasActive = false;

private:
    /** Returns true when it left the tone stage to the caller (only with owed given). */
    bool processPath (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                      const BandSaturationSettings& settings, OversamplerRef oversampler,
                      const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic,
                      SaturatorRecords records, bool mainPath, WarmToneBand* owed) noexcept;

    double preparedSampleRate = 0.0;
};

/**
    The value a linear ramp will have after numSamples more steps, without moving it: its target
    once the remaining steps are used up. Allocation-free (copies the ramp). Audio thread.
*/
[[nodiscard]] inline float rampValueAfter (const juce::SmoothedValue<float>& ramp, int numSamples) noexcept
{
    auto copy = ramp;
    return copy.skip (numSamples);
}
