/*
 * Analysis runs in stages over tables the constructor precomputes for every display point:
 * frequency, half-point band edges, rise and fall steps, and a Gaussian kernel packed into one
 * shared weight vector. analyse removes the block's mean, windows and transforms it into bin
 * magnitudes. samplePeaks then turns the largest interpolated magnitude in each point's band into
 * a power, and smoothAcrossPoints blends neighbouring powers and maps them to levels in
 * targetSpectrum. advanceDisplay eases displaySpectrum towards those targets, and updateCurve
 * turns displaySpectrum into screen points and a path. takeBlock guards analyse as the hand-off
 * from the audio thread.
 */
#include "editor/SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kLastPoint = SpectrumAnalyser::numPoints - 1;
constexpr float kFallbackSampleRate = 44100.0f;

/** 2 / (8192 * 0.35875) in single precision: 0.35875 is the window's first Blackman-Harris
    coefficient. */
constexpr float kMagnitudeScale = 0.0006805314f;

/** Interpolated bin positions stay where bin i + 1 exists. */
constexpr float kLowestBinPosition = 1.0f;
// With p at most 8190.999 the integer part i is at most 8190, so m[i + 1] reads bin 8191 at most,
// inside the blockSize + 1 magnitudes.
constexpr float kHighestBinPosition = 8190.999f;

// Uses the same curve as SpectrumDisplay::displayPointFrequency but takes a fractional index, so
// half-point positions give band edges; index 0.5 gives about 20.045 Hz.
float pointPosition (float index) noexcept
{
    return SpectrumDisplay::minFrequency * std::pow (1000.0f, index / (float) kLastPoint);
}
} // namespace

SpectrumAnalyser::SpectrumAnalyser()
    : fftBuffer ((size_t) (2 * fftSize), 0.0f)
    , magnitudes ((size_t) blockSize + 1, 0.0f)
    , power ((size_t) numPoints, 0.0f)
{
    // About 1535 / 9.966 = 154 points per octave; the Gaussian widths below are given in octaves
    // and scaled by this into points.
    const float pointsPerOctave = (float) kLastPoint / std::log2 (1000.0f);

    for (int j = 0; j < numPoints; ++j)
    {
        const auto f = SpectrumDisplay::displayPointFrequency (j);
        pointFrequency[(size_t) j] = f;
        // Edges lie half a point either side and are clamped at both ends, so the first and last
        // points cover only half a band.
        lowerEdge[(size_t) j] = pointPosition (std::max ((float) j - 0.5f, 0.0f));
        upperEdge[(size_t) j] = pointPosition (std::min ((float) j + 0.5f, (float) kLastPoint));

        // Slower below 220 Hz, where the bins are few per point and the curve would flicker.
        const auto low = juce::jlimit (0.0f, 1.0f, (220.0f - f) / 200.0f);
        // At or above 220 Hz low is 0, giving steps of 0.088 and 0.018; at 20 Hz low is 1, giving
        // 0.0528 and 0.0117.
        riseStep[(size_t) j] = (1.0f - 0.4f * low) * 0.088f;
        fallStep[(size_t) j] = (1.0f - 0.35f * low) * 0.018f;
    }

    // Gaussian over the points, 0.28 octave wide at and below 22 Hz narrowing to 0.016 octave
    // from 700 Hz on (a smoothstep in log frequency in between).
    for (int k = 0; k < numPoints; ++k)
    {
        // q is 0 at and below 22 Hz and 1 from 700 Hz on, because 22 * 31.818182 is 700.
        const auto q = juce::jlimit (0.0f, 1.0f, std::log (pointFrequency[(size_t) k] / 22.0f) / std::log (31.818182f));
        const auto sigma = (0.28f - 0.264f * q * q * (3.0f - 2.0f * q)) * pointsPerOctave;
        // At 20 Hz sigma is about 0.28 * 154 = 43 points, so 2.4 sigma gives 104 and the radius is
        // capped at 64; from 700 Hz sigma is about 2.5 points and the radius is 6.
        const auto radius = juce::jlimit (1, 64, (int) std::ceil (2.4f * sigma));

        auto& kernel = kernels[(size_t) k];
        kernel.start = std::max (k - radius, 0);
        // Near either end the window is cut off, so count can be less than 2 * radius + 1;
        // dividing by this window's own weight sum keeps the result a weighted mean.
        kernel.count = std::min (k + radius, kLastPoint) - kernel.start + 1;
        // first records where this kernel's run of weights starts in the shared vector.
        kernel.first = (int) kernelWeights.size();

        float sum = 0.0f;

        for (int l = kernel.start; l < kernel.start + kernel.count; ++l)
        {
            const auto distance = (float) (l - k);
            const auto weight = std::exp (-(distance * distance) / (2.0f * sigma * sigma));
            kernelWeights.push_back (weight);
            sum += weight;
        }

        kernel.weightSum = std::max (sum, 1.0e-20f);
    }
}

bool SpectrumAnalyser::takeBlock (std::atomic<bool>& ready, const float* block, double sampleRate) noexcept
{
    // The acquire load pairs with the audio thread's release store, so the samples written before
    // the flag was set are visible here.
    if (! ready.load (std::memory_order_acquire))
        return false;

    // The flag stays set while the block is read: the audio thread leaves a flagged block alone.
    analyse (block, sampleRate);
    // The flag is cleared only after analyse returns, and only then may the audio thread write the
    // next block.
    ready.store (false, std::memory_order_release);
    return true;
}

void SpectrumAnalyser::analyse (const float* block, double sampleRate) noexcept
{
    auto* buffer = fftBuffer.data();
    // Zeroing every element gives the zero padding beyond blockSize and clears whatever the
    // previous transform left.
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    std::copy (block, block + blockSize, buffer);

    float sum = 0.0f;
    for (int i = 0; i < blockSize; ++i)
        sum += buffer[i];

    // The mean is subtracted before windowing, which removes the block's DC offset.
    const auto mean = sum / (float) blockSize;
    for (int i = 0; i < blockSize; ++i)
        buffer[i] -= mean;

    fftWindow.multiplyWithWindowingTable (buffer, (size_t) blockSize);
    // The output holds interleaved real and imaginary pairs, so bin k is at 2k and 2k + 1.
    fft.performRealOnlyForwardTransform (buffer, false);

    // Bin 0 (DC) is dropped; bins 1 to 8192 reach the Nyquist frequency of the 16384-point
    // transform.
    magnitudes[0] = 0.0f;
    for (int k = 1; k <= blockSize; ++k)
        magnitudes[(size_t) k] = std::hypot (buffer[2 * k], buffer[2 * k + 1]) * kMagnitudeScale;

    // Each bin is rate / 16384 wide: about 2.69 Hz at 44100 Hz.
    const auto rate = sampleRate > 0.0 ? (float) sampleRate : kFallbackSampleRate;
    samplePeaks (rate / (float) fftSize);
    smoothAcrossPoints();
}

void SpectrumAnalyser::samplePeaks (float binWidth) noexcept
{
    const auto* m = magnitudes.data();

    for (int j = 0; j < numPoints; ++j)
    {
        // Band edges become fractional bin positions; for the 20 Hz point at 44100 Hz, lo is about
        // 7.43 and hi is about 7.45.
        const auto lo = juce::jlimit (kLowestBinPosition, kHighestBinPosition, lowerEdge[(size_t) j] / binWidth);
        const auto hi = juce::jlimit (kLowestBinPosition, kHighestBinPosition, upperEdge[(size_t) j] / binWidth);
        const auto width = hi - lo;
        // Two samples per bin of width, clamped to 3 to 10; the 20 Hz point's width of 0.017 is
        // raised to 0.35, giving 0.7, so it gets 3 samples.
        const auto count = juce::jlimit (3, 10, (int) std::ceil (std::max (width, 0.35f) * 2.0f));

        float peak = 0.0f;

        for (int k = 0; k < count; ++k)
        {
            const auto p =
                juce::jlimit (kLowestBinPosition, kHighestBinPosition, lo + width * (float) k / (float) (count - 1));
            const auto i = (int) p;
            const auto u = p - (float) i;
            // Raised-cosine interpolation between neighbouring bins.
            const auto blend = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * u);
            peak = std::max (peak, m[i] + blend * (m[i + 1] - m[i]));
        }

        // Fade the lowest points in from 15 Hz (half amplitude at 20 Hz, none from 25 Hz).
        const auto fade = juce::jlimit (0.0f, 1.0f, (pointFrequency[(size_t) j] - 15.0f) / 10.0f);
        // The magnitude is squared into power and the fade is squared with it; at 20 Hz fade is
        // 0.5, so the power is quartered.
        power[(size_t) j] = peak * peak * fade * fade;
    }
}

void SpectrumAnalyser::smoothAcrossPoints() noexcept
{
    for (int k = 0; k < numPoints; ++k)
    {
        const auto& kernel = kernels[(size_t) k];
        const auto* weights = kernelWeights.data() + kernel.first;
        const auto* values = power.data() + kernel.start;

        float sum = 0.0f;
        for (int l = 0; l < kernel.count; ++l)
            sum += weights[l] * values[l];

        targetSpectrum[(size_t) k] = powerToLevel (sum / kernel.weightSum, pointFrequency[(size_t) k]);
    }
}

float SpectrumAnalyser::powerToLevel (float power, float frequency) noexcept
{
    // -90 dB at 1 kHz is the floor and +2 dB the top; one unit per octave of tilt above 1 kHz.
    const auto decibels = 10.0f * std::log10 (power + 1.0e-20f);
    const auto tilt = std::log2 (std::max (frequency, SpectrumDisplay::minFrequency) / 1000.0f);
    // At 1 kHz, 0 dB maps to 90 / 92 = 0.978, -90 dB to 0 and +2 dB to 1; at 2 kHz tilt adds 1, so
    // the same power sits about 0.011 higher.
    return juce::jlimit (0.0f, 1.0f, (decibels + 4.0f + tilt + 86.0f) / 92.0f);
}

void SpectrumAnalyser::advanceDisplay() noexcept
{
    for (size_t i = 0; i < (size_t) numPoints; ++i)
    {
        const auto target = targetSpectrum[i];
        auto& current = displaySpectrum[i];

        // Separate per-point fractions for rising and falling let peaks show quickly and decay
        // slowly.
        if (target > current)
            current += (target - current) * riseStep[i];
        else
            current -= (current - target) * fallStep[i];
    }
}

void SpectrumAnalyser::updateCurve (float editorWidth, float editorHeight) noexcept
{
    const auto area = SpectrumDisplay::getArea (editorWidth, editorHeight);
    const auto bottom = area.getBottom() - 3.0f;             // a level of 0 sits 3 px above the bottom
    const auto top = area.getY() + 0.05f * area.getHeight(); // 1 sits a twentieth below the top

    for (size_t i = 0; i < (size_t) numPoints; ++i)
    {
        spectrumX[i] = SpectrumDisplay::frequencyToX (pointFrequency[i], editorWidth);
        // Level 0 maps to bottom and level 1 to top; y grows downwards, so top - bottom is
        // negative.
        spectrumY[i] = bottom + displaySpectrum[i] * (top - bottom);
    }

    // Quadratic segments through the midpoints, pulled towards the points themselves.
    spectrumPath.clear();
    // Each quadratic uses point i as its control point and ends halfway to point i + 1, so the
    // inner points are approached rather than passed through; the final lineTo reaches the last
    // point exactly.
    spectrumPath.startNewSubPath (spectrumX[0], spectrumY[0]);

    for (size_t i = 1; i < (size_t) kLastPoint; ++i)
        spectrumPath.quadraticTo (spectrumX[i], spectrumY[i], 0.5f * (spectrumX[i] + spectrumX[i + 1]),
                                  0.5f * (spectrumY[i] + spectrumY[i + 1]));

    spectrumPath.lineTo (spectrumX[(size_t) kLastPoint], spectrumY[(size_t) kLastPoint]);
}
