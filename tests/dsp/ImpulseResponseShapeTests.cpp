// The exact shape an impulse takes on its way to the convolution: where the trailing silence is
// cut, which sample counts as its peak (the dry path's delay), and the kernel of the low-pass run
// before a rate reduction.

#include <gtest/gtest.h>

#include "dsp/ImpulseResponseLoader.h"
#include "tests/dsp/ImpulseFileSupport.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using Loader = ImpulseResponseLoader;

namespace
{
constexpr double kPi = juce::MathConstants<double>::pi;
} // namespace

//==============================================================================
TEST (ImpulseResponseTrim, CutsTrailingSamplesBelowOneTenThousandthButKeepsAtLeast33)
{
    // A unit impulse with one later sample of the given value, the rest exactly 0, conditioned at
    // its own rate (no resampling): samples after the last one of magnitude 1e-4 or more go, but
    // the impulse never gets shorter than 33 samples.
    struct Case
    {
        int index;
        float value;
        size_t length;
    };

    const Case cases[] = {
        { 60, 2.0e-4f, 61 },  { 60, -2.0e-4f, 61 }, { 60, 1.0e-4f, 61 }, // 1e-4 is not below the threshold
        { 60, 0.99e-4f, 33 }, { 60, -0.5e-4f, 33 },                      // below it: cut down to the minimum
        { 20, 0.5f, 33 },     { 32, 0.5f, 33 },     { 33, 0.5f, 34 },    // content inside the first 33 samples
        { 99, 1.0e-4f, 100 },                                            // the last sample itself stays
    };

    for (const auto& c : cases)
    {
        std::vector<float> impulse (100, 0.0f);
        impulse[0] = 1.0f;
        impulse[(size_t) c.index] = c.value;

        const auto conditioned = Loader::condition (impulse, 48000.0, 48000.0);
        EXPECT_EQ (conditioned.size(), c.length) << "sample " << c.index << " = " << c.value;

        for (size_t i = 0; i < conditioned.size(); ++i)
            ASSERT_EQ (conditioned[i], impulse[i]) << "sample " << c.index << " = " << c.value << ", at " << i;
    }
}

TEST (ImpulseResponsePeak, IsTheFirstSampleOfLargestMagnitude)
{
    struct Case
    {
        const char* what;
        std::vector<float> samples;
        int peak;
    };

    const Case cases[] = {
        { "single peak", { 0.1f, 0.2f, 0.9f, 0.3f }, 2 },
        { "negative peak", { 0.1f, -0.95f, 0.9f }, 1 },
        { "equal magnitudes, opposite signs", { 0.0f, 0.5f, -0.8f, 0.1f, 0.8f }, 2 },
        { "equal magnitudes, same sign", { 0.0f, 0.7f, 0.7f, 0.7f }, 1 },
        { "peak at the start", { -1.0f, 1.0f }, 0 },
        { "all zero", { 0.0f, 0.0f, 0.0f }, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Loader::findPeakIndex (c.samples.data(), (int) c.samples.size()), c.peak) << c.what;
}

//==============================================================================
TEST (ImpulseResponseLowpass, KernelIsABlackmanWindowedSincOverPlusMinusD)
{
    // A unit sample far from both ends comes out as the kernel itself: h_i / S for |i| <= d with
    // d = ceil (64 fileRate / rate), h_i = sinc (w i) x Blackman over d + 1, w = 2 pi 0.45 rate /
    // fileRate, S the sum of all h_i; and exactly 0 beyond d.
    struct Case
    {
        double fileRate, rate;
        int d;
    };

    const Case cases[] = { { 96000.0, 48000.0, 128 }, { 44100.0, 32000.0, 89 }, { 192000.0, 44100.0, 279 } };

    for (const auto& c : cases)
    {
        ASSERT_EQ ((int) std::ceil (64.0 * c.fileRate / c.rate), c.d);

        const double w = 2.0 * kPi * 0.45 * c.rate / c.fileRate;
        std::vector<double> h ((size_t) (2 * c.d + 1));
        double sum = 0.0;

        for (int i = -c.d; i <= c.d; ++i)
        {
            const double sinc = i == 0 ? 1.0 : std::sin (w * i) / (w * i);
            const double blackman =
                0.42 + 0.5 * std::cos (kPi * i / (c.d + 1)) + 0.08 * std::cos (2.0 * kPi * i / (c.d + 1));
            h[(size_t) (i + c.d)] = sinc * blackman;
            sum += sinc * blackman;
        }

        const int centre = 2 * c.d;
        std::vector<float> x ((size_t) (4 * c.d + 1), 0.0f);
        x[(size_t) centre] = 1.0f;
        Loader::lowpassForDownsampling (x, c.fileRate, c.rate);

        const auto where = std::to_string ((int) c.fileRate) + " Hz to " + std::to_string ((int) c.rate) + " Hz";

        for (int k = 0; k < (int) x.size(); ++k)
        {
            const int i = k - centre;

            if (std::abs (i) > c.d)
            {
                ASSERT_EQ (x[(size_t) k], 0.0f) << where << ", tap " << i;
                continue;
            }

            // One product in double, then one rounding to float: half an ulp of the value.
            const double expected = h[(size_t) (i + c.d)] / sum;
            ASSERT_NEAR (x[(size_t) k], expected, 6.0e-8 * std::abs (expected) + 1.0e-30) << where << ", tap " << i;
        }
    }
}

//==============================================================================
TEST (ImpulseResponseLength, AtMost65536FramesAreReadAndAtMost65536SamplesKept)
{
    // Files are read up to their first 65536 frames; conditioning keeps at most 65536 samples,
    // also after resampling up (65536 frames at 44.1 kHz would be lround (65536 x 48000 / 44100)
    // = 71332 samples at 48 kHz). Every sample here is far above the trim threshold, so nothing
    // is trimmed.
    const impulseFiles::ScratchFolder scratch;
    const auto steady = [] (int, int n) { return 0.3f + 0.1f * std::sin (0.01f * (float) n); };

    for (const auto& [frames, read] :
         { std::pair { 70000, 65536 }, std::pair { 65536, 65536 }, std::pair { 65535, 65535 } })
    {
        const auto file = scratch.file ("long" + juce::String (frames) + ".wav");
        ASSERT_TRUE (impulseFiles::writeFile (file, 1, 48000.0, frames, 32, steady));
        const auto mono = Loader::readMono (file);
        ASSERT_TRUE (mono.has_value()) << frames;
        EXPECT_EQ (mono->samples.size(), (size_t) read) << frames << " frames";
    }

    struct Case
    {
        int length;
        double fileRate, rate;
        size_t kept;
    };

    const Case cases[] = {
        { 70000, 48000.0, 48000.0, 65536 },
        { 65536, 44100.0, 48000.0, 65536 },
        { 30000, 96000.0, 48000.0, 15000 },
        { 1000, 44100.0, 48000.0, 1088 }, // lround (1000 x 48000 / 44100) = lround (1088.4)
    };

    for (const auto& c : cases)
    {
        std::vector<float> mono ((size_t) c.length);
        for (int n = 0; n < c.length; ++n)
            mono[(size_t) n] = steady (0, n);

        EXPECT_EQ (Loader::condition (mono, c.fileRate, c.rate).size(), c.kept)
            << c.length << " samples from " << c.fileRate << " Hz to " << c.rate << " Hz";
    }
}
