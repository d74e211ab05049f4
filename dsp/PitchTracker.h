#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

/**
    Fundamental-frequency tracker for a monophonic instrument (27.5 Hz to 2 kHz).

    The input is mixed to mono, high-passed at 30 Hz, low-passed at 1.8 kHz and decimated to about
    12 kHz into a ring. Every 4 ms (at most once per call) an analysis runs: a normalised-difference
    lag search finds the period, a 96-bin logarithmic spectral scan and single-frequency powers catch
    octave errors, and the result passes a hold stage: a first pitch needs two consistent analyses, a
    new pitch a number of consistent analyses, small drifts are followed at a limited rate, octave and
    fifth jumps right after an onset are refused, and silence keeps the last pitch.

    Knows nothing of parameters: the owner writes the three configuration fields before each call.
    prepare() may allocate (it does not, but runs on the set-up thread); everything else is
    audio-thread safe: no allocation, no locks, every buffer is a fixed inline array.
*/
class PitchTracker
{
public:
    /** Refuses an octave (or twelfth, double-octave) jump while the held note still sounds. */
    bool octaveLock = true;
    /** Consistent analyses a new pitch needs before it is held (1-8; octave jumps need two more, at least 5). */
    int pitchCount = 3;
    /** Largest normalised difference an analysis may have to move a held pitch (0.04-0.28; lower is stricter). */
    float threshold = 0.14f;

    /** Derives the decimation, lag range, cadence and filter coefficients for the rate (44.1 kHz when
        the rate is 1 kHz or less), then resets. Set-up thread. */
    void prepare (double sampleRate);

    /** Clears the ring, filters, followers, candidates and the held pitch. Never allocates. */
    void reset() noexcept;

    /**
        Feeds numSamples of the first numChannels (1 or 2; more are ignored) of the buffer, scaled by
        inputGain, and runs at most one analysis. Non-finite samples are taken as silence.
        Returns the held fundamental in Hz, or -1 while none is held. Audio thread.
    */
    float process (const juce::AudioBuffer<float>& buffer, int numSamples, int numChannels, float inputGain) noexcept;

    /** The held fundamental in Hz, or -1. */
    [[nodiscard]] float getHeldFrequency() const noexcept { return heldFrequency; }
    /** Input samples per ring sample. */
    [[nodiscard]] int getDecimation() const noexcept { return decimation; }
    /** The ring's sample rate in Hz. */
    [[nodiscard]] double getDecimatedRate() const noexcept { return decimatedRate; }
    /** Shortest and longest period searched, in ring samples. */
    [[nodiscard]] int getMinLag() const noexcept { return minLag; }
    [[nodiscard]] int getMaxLag() const noexcept { return maxLag; }
    /** Input samples between two analyses. */
    [[nodiscard]] int getHopSamples() const noexcept { return hopSamples; }
    /** The highest fundamental the lag search can report at this rate (decimated rate / shortest lag), in Hz. */
    [[nodiscard]] double getHighestReportableFrequency() const noexcept;

    /**
        Power of one frequency over n samples: (2/n Σ x[i] sin (ω i))² + (2/n Σ x[i] cos (ω i))²,
        with ω in radians per sample. Evaluated by a rotating phasor (one complex multiply per
        sample, double precision), so the cost is that of a dot product.
    */
    [[nodiscard]] static double toneBinPower (const float* samples, int n, double omega) noexcept;

    /** Restricts the analysis loops (lag differences, bin powers) to their SSE2 forms even where
        the processor has AVX2 (both give the same bits; for tests). Any thread. */
    static void useBaselineKernels (bool baselineOnly) noexcept;

    /** True when the analysis loops run their AVX2 forms. */
    [[nodiscard]] static bool kernelsUseAvx2() noexcept;

    static constexpr int kRingSize = 1024;
    static constexpr int kMaxLags = 480;
    static constexpr int kNumBins = 96;
    static constexpr int kScanLength = 640;

    /** The latest analysis's intermediate results, for inspection: the power of each logarithmic bin
        of the spectral scan, and the normalised difference of each lag. */
    [[nodiscard]] const std::array<float, kNumBins>& getBinPowers() const noexcept { return binPowers; }
    [[nodiscard]] const std::array<float, kMaxLags + 1>& getNormalisedDifferences() const noexcept
    {
        return normalisedDifference;
    }

private:
    struct PeriodResult
    {
        float frequency = -1.0f;
        float confidence = 1.0f; // normalised difference at the chosen lag
        float heldDifference = 1.0f;
        bool lostTrack = false;
    };

    float analyse() noexcept;
    PeriodResult detectPeriod (float held, bool inHold) noexcept;
    float finalisePeriod (int lag, PeriodResult& result) const noexcept;
    void findLowestSpectralPeak() noexcept;
    [[nodiscard]] bool hasHarmonicSupport (float frequency, float peakDecibels) const noexcept;
    float refineNearSpectralPeak (float peak, float& confidence) const noexcept;
    [[nodiscard]] float singleBinPower (float frequency, float reference) const noexcept;

    [[nodiscard]] int lagOf (float frequency) const noexcept;
    [[nodiscard]] int binOf (double frequency) const noexcept;
    [[nodiscard]] int smallestDifferenceNear (int centre, int halfWidth, int lowest, int highest) const noexcept;
    [[nodiscard]] float parabolicLag (int lag) const noexcept;

    double rate = 44100.0;
    double decimatedRate = 11025.0;
    int decimation = 0;
    int maxLag = 16;
    int minLag = 2;
    int hopSamples = 176;

    float highPassCoefficient = 0.0f;
    float lowPassCoefficient = 0.0f;
    float highPassState = 0.0f, lowPassState1 = 0.0f, lowPassState2 = 0.0f;
    int decimationCount = 0;
    float decimationSum = 0.0f;
    int ringWriteIndex = 0;
    int ringFilled = 0;
    int frameLength = 0;
    int lagCount = 0;
    int samplesSinceGateOpen = 0;
    int analysisCountdown = 0;

    float heldFrequency = -1.0f;
    float heldConfidence = 1.0f;
    float pendingFrequency = -1.0f;
    float confirmingFrequency = -1.0f;
    int confirmCount = 0;

    std::array<float, kRingSize> ring {};
    std::array<float, kRingSize> frame {};
    std::array<float, kMaxLags + 1> difference {};
    std::array<float, kMaxLags + 1> normalisedDifference {};
    std::array<double, kRingSize + 1> squareSums {}; // running Σ frame² for the window energies
    std::array<double, kMaxLags + 1> lagSums {};     // Σ (y - z)² of each lag

    float onsetLowPassCoefficient = 0.0f;
    float onsetLowPassState = 0.0f;
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f;
    float fastEnvelope = 0.0f, slowEnvelope = 0.0f;
    int onsetHold = 0;
    int onsetCountdown = 0;
    int samplesSinceOnset = -1;
    float levelEnvelope = 0.0f;

    double binRatio = 1.0;
    float spectralPeak = -1.0f;
    std::array<float, kNumBins> binFrequencies {};
    std::array<double, kNumBins> binCoefficients {};
    std::array<float, kNumBins> binPowers {};
    std::array<float, kScanLength> windowedFrame {};
    std::array<float, kScanLength> scanWindow {}; // Hann window of scanWindowLength samples
    int scanWindowLength = 0;
    std::array<float, 3> recentResults { -1.0f, -1.0f, -1.0f };
};
