#pragma once

#include <juce_dsp/juce_dsp.h>

#include "editor/SpectrumDisplay.h"

#include <array>
#include <atomic>
#include <vector>

/**
    Turns blocks of the processor's output into the editor's spectrum curve.

    Each block of 8192 samples is zero-padded to a 16384-point transform, windowed
    (Blackman-Harris), reduced to 1536 display points spaced evenly in log frequency from 20 Hz
    to 20 kHz (the largest interpolated magnitude within each point's band), smoothed over
    neighbouring points with a Gaussian that narrows with frequency and mapped to display levels
    0 to 1 (about -90 to +2 dB at 1 kHz, tilted by one unit per octave). The drawn values follow
    those targets, rising faster than they fall, and the curve through them is rebuilt per tick.

    Construction builds the transform, the window and every table, and may allocate; after the
    first curve has been built, no call allocates. Message thread (or any single thread).
*/
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 14;
    static constexpr int fftSize = 1 << fftOrder;
    /** Samples per analysed block (the processor's feed block). */
    static constexpr int blockSize = 8192;
    static constexpr int numPoints = SpectrumDisplay::numPoints;

    SpectrumAnalyser();

    /** The block hand-off with the audio thread: when the ready flag is set (acquire), analyses
        the block and then clears the flag (release), so the audio thread does not replace the
        block while it is read. Returns true when a block was analysed. */
    bool takeBlock (std::atomic<bool>& ready, const float* block, double sampleRate) noexcept;

    /** Analyses blockSize samples at a sample rate (44100 Hz when not positive) into the target values. */
    void analyse (const float* block, double sampleRate) noexcept;

    /** One display step: every drawn value moves towards its target, 8.8 % of the way when
        rising and 1.8 % when falling, both slower below 220 Hz. */
    void advanceDisplay() noexcept;

    /** Places the display points in the spectrum area of an editor of the given size and
        rebuilds the curve through them. */
    void updateCurve (float editorWidth, float editorHeight) noexcept;

    /** Display level 0 to 1 of a smoothed power at a display point's frequency. */
    [[nodiscard]] static float powerToLevel (float power, float frequency) noexcept;

    [[nodiscard]] const std::array<float, numPoints>& getTargetSpectrum() const noexcept { return targetSpectrum; }
    [[nodiscard]] const std::array<float, numPoints>& getDisplaySpectrum() const noexcept { return displaySpectrum; }
    [[nodiscard]] const std::array<float, numPoints>& getPointX() const noexcept { return spectrumX; }
    [[nodiscard]] const std::array<float, numPoints>& getPointY() const noexcept { return spectrumY; }
    /** The curve of the last updateCurve; empty before the first. */
    [[nodiscard]] const juce::Path& getPath() const noexcept { return spectrumPath; }

private:
    void samplePeaks (float binWidth) noexcept;
    void smoothAcrossPoints() noexcept;

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> fftWindow { (size_t) blockSize,
                                                    juce::dsp::WindowingFunction<float>::blackmanHarris };

    std::vector<float> fftBuffer;  // 2 * fftSize: the real-only transform works in place on twice its size
    std::vector<float> magnitudes; // blockSize + 1 bins
    std::vector<float> power;      // numPoints

    /** Per display point: frequency, band edges in Hz, display smoothing steps. */
    std::array<float, numPoints> pointFrequency {}, lowerEdge {}, upperEdge {}, riseStep {}, fallStep {};

    /** Gaussian smoothing over the points: point k sums weights [first, first + count) over points from start. */
    struct Kernel
    {
        int start = 0, count = 0, first = 0;
        float weightSum = 1.0f;
    };
    std::array<Kernel, numPoints> kernels {};
    std::vector<float> kernelWeights;

    std::array<float, numPoints> displaySpectrum {}, targetSpectrum {}, spectrumX {}, spectrumY {};
    juce::Path spectrumPath;
};
