// A stereo band runs its two channels in the two lanes of SSE2 registers; a mono band runs the
// one-channel chain. The channels of a band are independent, so a stereo band must give, bit for
// bit, what two mono bands give on its left and right channels. These tests drive both through
// every character and oversampling setting with the controls moving and irregular chunks, on the
// four-lane kernels where the processor has them and on the two-lane ones every x86-64 runs.

#include "BandSaturatorTestSupport.h"
#include "dsp/SaturationCharacters.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace saturatortest;

constexpr double rate = 48000.0;
constexpr int maxBlock = 512;

/** Chunk lengths the chain may hand over, long and short. */
constexpr int chunkPattern[] = { 512, 37, 1, 200, 511, 64, 3, 480 };

/** Chunk lengths on either side of the stereo chain's pass edges (128 samples; at 8x, 8 times
    these), so that the last pass of a block is one sample, one short of whole, whole or one over. */
constexpr int passEdgePattern[] = { 1, 127, 128, 129, 255, 256, 300, 512 };

/**
    Full-scale material, different on the two channels: plucked tones broken by runs of -0, a fast
    sweep, a square with clicks (steps of 2), silence, a slow ramp (near-equal successive inputs) and
    a low tone with a 7 kHz component.
*/
juce::AudioBuffer<float> stereoMaterial (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int c = 0; c < 2; ++c)
    {
        auto* out = buffer.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / rate;
            double x = 0.0;

            switch ((i * 6) / numSamples)
            {
                case 0:
                    // Runs of -0 that chunks of the pattern end in (an identity section's
                    // states keep the sign of zeros).
                    x = (i % 1808) >= 540 && (i % 1808) < 552
                            ? -0.0
                            : std::exp (-4.0 * t) * std::sin (2 * pi * (110.0 + 55.0 * c) * t);
                    break;
                case 1:
                    x = std::sin (2 * pi * (40.0 + 9000.0 * (t - 0.2)) * t + c);
                    break;
                case 2:
                    x = ((i / (200 + 50 * c)) % 2 == 0 ? 1.0 : -1.0) * ((i % 150) < 2 ? 1.0 : 0.8);
                    break;
                case 3:
                    x = (i / 900) % 2 == 0 ? 0.0 : -1.0 + 2.0 * std::fmod (t * (0.7 + 0.2 * c), 1.0);
                    break;
                default:
                    x = std::sin (2 * pi * (55.0 + 20.0 * c) * t) * (0.5 + 0.5 * std::sin (2 * pi * 3.0 * t))
                        + 0.2 * std::sin (2 * pi * 7000.0 * t);
                    break;
            }

            out[i] = (float) juce::jlimit (-1.0, 1.0, x);
        }
    }

    return buffer;
}

/** The oversampler the processor runs a band in (the half-band kernel for FIR). */
std::unique_ptr<BandOversampler> makeBandOversampler (Oversampling kind, int channels)
{
    if (kind == Oversampling::off)
        return {};

    auto oversampler =
        std::make_unique<BandOversampler> ((size_t) channels, 3,
                                           kind == Oversampling::iir ? BandOversampler::filterHalfBandPolyphaseIIR
                                                                     : BandOversampler::filterHalfBandFIREquiripple,
                                           true, true);
    oversampler->initProcessing ((size_t) maxBlock);
    return oversampler;
}

/** One band with its own oversampler and harmonic coefficient memory. */
struct Band
{
    Band (Oversampling kind, int numChannels)
        : channels (numChannels)
        , oversampler (makeBandOversampler (kind, numChannels))
    {
        saturator->prepare (rate);
    }

    void process (float* const* samples, int n, const BandSaturationSettings& settings, int band,
                  const std::array<float, 3>& splits, bool harmonic)
    {
        juce::AudioBuffer<float> chunk (samples, channels, n);
        saturator->process (chunk, n, channels, settings, oversampler.get(), envelope,
                            HarmonicContext { band, splits, harmonic, memory });
    }

    int channels;
    std::unique_ptr<BandSaturator> saturator = std::make_unique<BandSaturator>();
    std::unique_ptr<BandOversampler> oversampler;
    std::array<float, 8> envelope = makeEnvelopeCoefficients (rate);
    HarmonicFilterMemory memory;
};

/** The fields of two channel histories that differ in their bits, by name; empty when none does. */
std::string differingFields (const SaturatorChannelState& a, const SaturatorChannelState& b)
{
    std::string result;
    const auto check = [&] (const char* name, const auto& x, const auto& y)
    {
        if (std::memcmp (&x, &y, sizeof (x)) != 0)
            result += std::string (result.empty() ? "" : ", ") + name;
    };

    check ("shaperPrevInput", a.shaperPrevInput, b.shaperPrevInput);
    check ("shaperPrevIntegral", a.shaperPrevIntegral, b.shaperPrevIntegral);
    check ("clipPrevInput", a.clipPrevInput, b.clipPrevInput);
    check ("clipPrevIntegral", a.clipPrevIntegral, b.clipPrevIntegral);
    check ("hfCenter", a.hfCenter, b.hfCenter);
    check ("hfPrevSlope", a.hfPrevSlope, b.hfPrevSlope);
    check ("fastEnvelope", a.fastEnvelope, b.fastEnvelope);
    check ("slowEnvelope", a.slowEnvelope, b.slowEnvelope);
    check ("ampS1", a.ampS1, b.ampS1);
    check ("ampS2", a.ampS2, b.ampS2);
    check ("emphasisState", a.emphasisState, b.emphasisState);
    check ("characterEqState", a.characterEqState, b.characterEqState);
    check ("characterState", a.characterState, b.characterState);
    check ("biasPrevOutput", a.biasPrevOutput, b.biasPrevOutput);
    check ("biasMeanSquare", a.biasMeanSquare, b.biasMeanSquare);
    check ("biasDiffMeanSquare", a.biasDiffMeanSquare, b.biasDiffMeanSquare);
    check ("harmonicHighpassS1", a.harmonicHighpassS1, b.harmonicHighpassS1);
    check ("harmonicHighpassS2", a.harmonicHighpassS2, b.harmonicHighpassS2);
    check ("harmonicLowpassS1", a.harmonicLowpassS1, b.harmonicLowpassS1);
    check ("harmonicLowpassS2", a.harmonicLowpassS2, b.harmonicLowpassS2);
    return result;
}

struct LaneCase
{
    int mode;
    Oversampling oversampling;
    /** The widest shaper kernels to run (the processor's own where it has no such ones). */
    ShaperKernels kernels;
    /** Chunks of passEdgePattern instead of chunkPattern. */
    bool passEdges = false;
};

class StereoLanes : public ::testing::TestWithParam<LaneCase>
{
protected:
    void SetUp() override
    {
        prepareSaturationTables();
        limitShaperKernels (GetParam().kernels);
    }

    void TearDown() override { useBaselineShaperKernels (false); }
};

/**
    Drive 0, 50 and 100 (the characters' filters switch between identity and active, the tube bias
    off and on), dynamics down, up and neutral (with the glides between them), mix 60, and the
    harmonic low-pass and high-pass post-filters with a gliding split.
*/
TEST_P (StereoLanes, MatchTwoMonoBandsBitForBit)
{
    const auto [mode, oversampling, widestKernels, passEdges] = GetParam();
    const auto* const chunks = passEdges ? passEdgePattern : chunkPattern;
    const auto input = stereoMaterial ((int) (1.2 * rate));
    juce::AudioBuffer<float> stereoOut (input), leftOut (1, input.getNumSamples()), rightOut (1, input.getNumSamples());
    leftOut.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    rightOut.copyFrom (0, 0, input, 1, 0, input.getNumSamples());

    Band stereo (oversampling, 2), left (oversampling, 1), right (oversampling, 1);

    // The base-rate noise of a mono band comes from its channel-0 generators: give each mono band
    // the stereo band's generator of its channel.
    left.saturator->tone[0] = stereo.saturator->tone[0];
    left.saturator->noise[0] = stereo.saturator->noise[0];
    right.saturator->tone[0] = stereo.saturator->tone[1];
    right.saturator->noise[0] = stereo.saturator->noise[1];

    const auto total = input.getNumSamples();
    std::string firstStateDifference;
    int start = 0;

    for (int chunk = 0; start < total; ++chunk)
    {
        const auto n = std::min (chunks[chunk % 8], total - start);
        const auto segment = (start * 7) / total;

        BandSaturationSettings settings;
        settings.mode = mode;
        settings.drivePercent = segment == 0 ? 0.0f : (segment < 3 ? 50.0f : 100.0f);
        settings.dynamicsPercent = segment == 1 ? 20.0f : (segment == 2 ? 85.0f : 50.0f);
        settings.mixPercent = segment == 4 ? 60.0f : 100.0f;

        const auto harmonic = segment >= 4;
        const auto band = segment == 6 ? 1 : 0;
        const std::array<float, 3> splits { 110.0f + 0.05f * (float) (start % 4000), 900.0f, 2500.0f };

        float* stereoSamples[] = { stereoOut.getWritePointer (0, start), stereoOut.getWritePointer (1, start) };
        float* leftSamples[] = { leftOut.getWritePointer (0, start) };
        float* rightSamples[] = { rightOut.getWritePointer (0, start) };

        stereo.process (stereoSamples, n, settings, band, splits, harmonic);
        left.process (leftSamples, n, settings, band, splits, harmonic);
        right.process (rightSamples, n, settings, band, splits, harmonic);

        // The double-precision histories show, at every chunk's end, a changed rounding that the
        // float output may hide.
        for (size_t c = 0; c < 2 && firstStateDifference.empty(); ++c)
        {
            const auto fields = differingFields (stereo.saturator->state.channels[c],
                                                 (c == 0 ? left : right).saturator->state.channels[0]);

            if (! fields.empty())
                firstStateDifference =
                    "channel " + std::to_string (c) + " after sample " + std::to_string (start + n) + ": " + fields;
        }

        start += n;
    }

    static constexpr const char* kernelNames[] = { ", two-lane kernels", ", four-lane kernels",
                                                   ", eight-lane kernels" };
    const auto kernels = kernelNames[(int) shaperKernels()];
    EXPECT_EQ (firstStateDifference, "") << modeName (mode) << ", " << oversamplingName (oversampling) << kernels;

    for (int c = 0; c < 2; ++c)
    {
        const auto* expected = (c == 0 ? leftOut : rightOut).getReadPointer (0);
        const auto* actual = stereoOut.getReadPointer (c);
        auto mismatches = 0;
        auto first = -1;

        for (int i = 0; i < total; ++i)
            if (std::memcmp (expected + i, actual + i, sizeof (float)) != 0)
                if (mismatches++ == 0)
                    first = i;

        EXPECT_EQ (mismatches, 0) << modeName (mode) << ", " << oversamplingName (oversampling) << kernels
                                  << ", channel " << c << ": first at sample " << first << " ("
                                  << (first >= 0 ? actual[first] : 0.0f) << " instead of "
                                  << (first >= 0 ? expected[first] : 0.0f) << ")";
    }
}

std::vector<LaneCase> laneCases()
{
    std::vector<LaneCase> cases;

    for (int mode = 0; mode < kSaturationModeCount; ++mode)
        for (auto kind : { Oversampling::off, Oversampling::iir, Oversampling::fir })
            for (auto kernels : { ShaperKernels::avx512, ShaperKernels::avx2, ShaperKernels::sse2 })
                cases.push_back ({ mode, kind, kernels });

    // The pass edges on both builds of the stereo chain (wide registers and baseline).
    for (int mode = 0; mode < kSaturationModeCount; ++mode)
        for (auto kind : { Oversampling::off, Oversampling::iir, Oversampling::fir })
            for (auto kernels : { ShaperKernels::avx512, ShaperKernels::sse2 })
                cases.push_back ({ mode, kind, kernels, true });

    return cases;
}

std::string laneCaseName (const ::testing::TestParamInfo<LaneCase>& info)
{
    static constexpr const char* kinds[] = { "Off", "Iir8x", "Fir8x" };
    static constexpr const char* kernels[] = { "Sse2", "Avx2", "" };
    return "Mode" + std::to_string (info.param.mode) + kinds[(int) info.param.oversampling]
           + kernels[(int) info.param.kernels] + (info.param.passEdges ? "PassEdges" : "");
}

INSTANTIATE_TEST_SUITE_P (BandSaturator, StereoLanes, ::testing::ValuesIn (laneCases()), laneCaseName);
} // namespace
