// Base-rate pieces outside the saturator cores, each against the code it replaced ("Reference"
// rows, run in the same binary): the "Warm Tape" tone stage, the input filters, the lookahead delay
// and the compensation delay line. Every row processes stereo 512-sample chunks at 48 kHz;
// items are stereo sample frames, "rtf" is seconds of audio per CPU second.

#include "dsp/DelayCrossfade.h"
#include "dsp/LookaheadDelay.h"
#include "dsp/SaturationCharacters.h"
#include "dsp/TwoChannelStateVariableFilter.h"
#include "dsp/WarmToneStages.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace
{
// Every stage here is prepared at this rate, and setRates divides frame counts by it to turn them
// into seconds of audio.
constexpr double sampleRate = 48000.0;
constexpr int chunkLength = 512;

// The fixed seed 7 makes every row process the same chunk. Each sample is nextFloat() * 2 - 1, so
// it lies in [-1, 1); for example, 0.25 becomes -0.5.
juce::AudioBuffer<float> noiseChunk()
{
    juce::AudioBuffer<float> buffer (2, chunkLength);
    juce::Random random (7);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < chunkLength; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    return buffer;
}

// Items are iterations × 512 stereo frames. "rtf" holds those frames as seconds at 48 kHz and is
// flagged kIsRate, so the library divides it by the run's time. For example, 1000 iterations give
// 512000 frames, which is about 10.67 s of audio; if that took 0.1 s, rtf is about 107.
void setRates (benchmark::State& state)
{
    const auto frames = (double) state.iterations() * chunkLength;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["rtf"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

//==============================================================================
/** The tone stage as it was: sections designed every block, the two channels' scalar chains
    interleaved in one loop. */
namespace reference
{
// A trapezoidal state-variable section that returns the input plus gain × its band-pass output.
// The two integrator states belong to the caller, so each channel keeps its own pair.
struct StateVariableBell
{
    double a1, a2, a3, gain;

    double process (double x, double& ic1, double& ic2) const noexcept
    {
        // e is the input minus the low-pass state. bp and lp come from the a1 to a3 mix of e and
        // ic1.
        const auto e = x - ic2;
        const auto bp = a1 * ic1 + a2 * e;
        const auto lp = ic2 + a2 * ic1 + a3 * e;
        // Each state becomes twice its new output minus its old value, which is the trapezoidal
        // integrator update.
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        return x + gain * bp;
    }
};

// Designs all four sections once, on construction. The reference stage below builds a new instance
// on every block, so this design cost is part of what the reference rows time.
struct WarmToneFilters
{
    explicit WarmToneFilters (double sampleRate) noexcept
    {
        // The rate is clamped to at least 1, so a zero or negative rate never reaches the designs
        // or the division inside tan's argument below.
        const auto rate = std::max (sampleRate, 1.0);
        highPass = designHighPassD (rate, 20.8, 0.68);
        presence = designPeakD (rate, 1245.0, 0.98, 2.0);
        shelf = designHighShelfD (rate, 8000.0, 1.0, 0.707);
        // g is the prewarped 41 Hz cutoff of the bell. At 48 kHz it is tan(pi × 41 / 48000), about
        // 0.002683.
        const auto g = std::tan (juce::MathConstants<double>::pi * 41.0 / rate);
        // k is 1 / 0.49, about 2.041.
        const auto k = 1.0 / 0.49;
        const auto a1 = 1.0 / (1.0 + g * (g + k));
        // At 48 kHz, a1 = 1 / (1 + g(g + k)) is about 0.9945. The gain term is (10^0.1175 - 1) ×
        // k, about 0.311 × 2.041, or 0.635.
        bell = { a1, a1 * g, a1 * g * g, (std::pow (10.0, 0.1175) - 1.0) * k };
    }

    // Advances the channel's own noise state and adds its sample before any filtering. The signal
    // then runs in double through the high-pass (state slots 2 and 3), the bell (0 and 1), the
    // presence peak (4 and 5) and the shelf (6 and 7).
    float process (float sample, ToneNoiseState& tone) const noexcept
    {
        auto& s = tone.filterState;
        tone.rngState = nextNoiseState (tone.rngState);
        auto x = static_cast<double> (sample) + static_cast<double> (noiseSample (tone.rngState));
        x = processBiquad (highPass, x, s[2], s[3]);
        x = bell.process (x, s[0], s[1]);
        x = processBiquad (presence, x, s[4], s[5]);
        x = processBiquad (shelf, x, s[6], s[7]);
        return static_cast<float> (x);
    }

    BiquadCoefficientsD highPass, presence, shelf;
    StateVariableBell bell {};
};

// Always handles exactly two channels, stepping both scalar chains one sample at a time within the
// same loop.
void applyWarmToneStage (float* const* samples, int numSamples, ToneNoiseChannels& tone, double rate) noexcept
{
    const WarmToneFilters filters (rate);

    for (int i = 0; i < numSamples; ++i)
    {
        samples[0][i] = filters.process (samples[0][i], tone[0]);
        samples[1][i] = filters.process (samples[1][i], tone[1]);
    }
}
} // namespace reference

// current picks the present applyWarmToneStage or the reference one at compile time; both get the
// same input, rate and noise states.
template<bool current>
void BM_WarmToneStage (benchmark::State& state)
{
    const auto input = noiseChunk();
    juce::AudioBuffer<float> work (2, chunkLength);
    // The noise and filter states persist across iterations, so successive chunks continue one
    // stream instead of restarting from zero.
    ToneNoiseChannels tone;

    for (auto _ : state)
    {
        // Copying the input back in each iteration means the stage never re-processes its own
        // output. This copy is inside the timed region, and all rows that use it include it.
        work.makeCopyOf (input, true);
        auto* const* channels = work.getArrayOfWritePointers();

        if constexpr (current)
            applyWarmToneStage (channels, 2, chunkLength, tone, sampleRate);
        else
            reference::applyWarmToneStage (channels, chunkLength, tone, sampleRate);

        // Reading the last output sample of channel 1 keeps the processing from being optimised
        // away.
        benchmark::DoNotOptimize (work.getReadPointer (1)[chunkLength - 1]);
    }

    setRates (state);
}

/** Three stereo "Warm Tape" bands, as the default settings run them: each band's tone stage on
    its own, or the three grouped (on the SSE2 or the widest routines). Items are stereo sample
    frames of one band. */
enum class ToneGrouping
{
    perBand,
    groupedSse2,
    groupedWidest
};

// Each band owns its own buffer and noise state, and all three start each chunk from the same
// input.
template<ToneGrouping grouping>
void BM_WarmToneStageThreeBands (benchmark::State& state)
{
    const auto input = noiseChunk();
    std::array<juce::AudioBuffer<float>, 3> work;
    std::array<ToneNoiseChannels, 3> tone;
    // Sets the kernel ceiling: SSE2 for the groupedSse2 row and AVX-512 for the other two.
    limitWarmToneKernels (grouping == ToneGrouping::groupedSse2 ? WarmToneKernels::sse2 : WarmToneKernels::avx512);

    for (auto _ : state)
    {
        // The band descriptors are rebuilt every iteration, and the pointers are read after
        // makeCopyOf, because the default-constructed buffers only get their storage from that
        // first copy.
        WarmToneBand bands[3];

        for (size_t b = 0; b < 3; ++b)
        {
            work[b].makeCopyOf (input, true);
            // Holds both channel pointers, the channel count 2, that band's noise state and the
            // rate.
            bands[b] = { { work[b].getWritePointer (0), work[b].getWritePointer (1) }, 2, &tone[b], sampleRate };
        }

        if constexpr (grouping == ToneGrouping::perBand)
            for (auto& band : bands)
                applyWarmToneStage (band.samples.data(), 2, chunkLength, *band.tone, sampleRate);
        else
            applyWarmToneStages (bands, 3, chunkLength);

        benchmark::DoNotOptimize (work[2].getReadPointer (1)[chunkLength - 1]);
    }

    // Puts the ceiling back to AVX-512 so rows that run later are not left on the SSE2 routines.
    limitWarmToneKernels (WarmToneKernels::avx512);
    setRates (state);
    // This overrides the item count setRates just set, counting frames of all three bands. The
    // "rtf" counter still counts one band's 512 frames per iteration.
    state.SetItemsProcessed (state.iterations() * chunkLength * 3);
}

//==============================================================================
// Input filters as the processor runs them: retuned every 32 samples while the cutoff glides,
// states snapped after each segment.
constexpr int kSegment = 32;

// Steps from 200 Hz to 950 Hz in 50 Hz steps and wraps every 16 segments. For example, segment 17
// gives 17 % 16 = 1, which is 250 Hz. A chunk holds 512 / 32 = 16 segments, so every chunk sweeps
// the whole range starting from 200 Hz.
float glidingCutoff (int segment)
{
    return 200.0f + 50.0f * (float) (segment % 16);
}

template<typename SampleType>
void BM_InputFilter (benchmark::State& state)
{
    const auto input = noiseChunk();
    juce::AudioBuffer<float> work (2, chunkLength);
    TwoChannelStateVariableFilter<SampleType> filter;
    // The double instance is a high-pass and the float one a low-pass, matching the InputHighPass
    // and InputLowPass row names.
    filter.setType (std::is_same_v<SampleType, double> ? TwoChannelStateVariableFilter<SampleType>::Type::highpass
                                                       : TwoChannelStateVariableFilter<SampleType>::Type::lowpass);
    filter.setResonance ((SampleType) 0.70710678118654752440);
    filter.prepare (sampleRate);
    // With gliding at 0, the cutoff is set only for the run's very first segment and then holds at
    // 200 Hz; at 1 it is set before every segment.
    const bool gliding = state.range (0) != 0;
    int segmentIndex = 0;

    for (auto _ : state)
    {
        work.makeCopyOf (input, true);

        for (int start = 0; start < chunkLength; start += kSegment)
        {
            if (gliding || segmentIndex == 0)
                filter.setCutoffFrequency ((SampleType) glidingCutoff (segmentIndex));

            ++segmentIndex;
            float* channels[2] = { work.getWritePointer (0, start), work.getWritePointer (1, start) };
            // One call filters 32 frames of both channels, offset to the segment's start.
            filter.process (channels, 2, kSegment);
            filter.snapToZero();
        }

        benchmark::DoNotOptimize (work.getReadPointer (1)[chunkLength - 1]);
    }

    setRates (state);
}

template<typename SampleType>
void BM_InputFilter_Reference (benchmark::State& state)
{
    const auto input = noiseChunk();
    juce::AudioBuffer<float> work (2, chunkLength);
    // One mono framework filter per channel. Each is prepared for a single channel and fed as
    // channel 0, one sample at a time.
    std::array<juce::dsp::StateVariableTPTFilter<SampleType>, 2> filters;

    for (auto& filter : filters)
    {
        filter.setType (std::is_same_v<SampleType, double> ? juce::dsp::StateVariableTPTFilterType::highpass
                                                           : juce::dsp::StateVariableTPTFilterType::lowpass);
        filter.setResonance ((SampleType) 0.70710678118654752440);
        filter.prepare ({ sampleRate, (juce::uint32) chunkLength, 1 });
    }

    const bool gliding = state.range (0) != 0;
    int segmentIndex = 0;

    for (auto _ : state)
    {
        work.makeCopyOf (input, true);

        for (int start = 0; start < chunkLength; start += kSegment)
        {
            // The retune decision and the cutoff are taken once per segment, before the index
            // moves on, so both channels get the same frequency.
            const bool retune = gliding || segmentIndex == 0;
            const auto cutoff = (SampleType) glidingCutoff (segmentIndex);
            ++segmentIndex;

            for (int c = 0; c < 2; ++c)
            {
                auto& filter = filters[(size_t) c];

                if (retune)
                    filter.setCutoffFrequency (cutoff);

                auto* data = work.getWritePointer (c, start);

                // Each sample is converted to SampleType and back, which for the double filter
                // means two conversions per sample.
                for (int i = 0; i < kSegment; ++i)
                    data[i] = (float) filter.processSample (0, (SampleType) data[i]);

                filter.snapToZero();
            }
        }

        benchmark::DoNotOptimize (work.getReadPointer (1)[chunkLength - 1]);
    }

    setRates (state);
}

//==============================================================================
// Delay lines, by situation: 0 = steady at a delay of 0, 1 = steady at a long delay,
// 2 = crossfading between 0 and the long delay.
constexpr int kLongDelay = 4801;

// situation comes from the argument: 0 holds the delay at 0, 1 holds it at 4801 samples, and 2
// fades from 0 to 4801.
template<typename Line>
void BM_LookaheadDelay (benchmark::State& state)
{
    const auto input = noiseChunk();
    juce::AudioBuffer<float> work (2, chunkLength);
    const int situation = (int) state.range (0);
    // The step is 1 / (0.012 × 48000) = 1 / 576, about 0.001736 per sample, so a full fade takes
    // 576 samples.
    const float step = 1.0f / (float) (0.012 * sampleRate);
    Line line;

    if constexpr (std::is_same_v<Line, LookaheadDelay>)
    {
        // LookaheadDelay is prepared with its maximum delay and channel count. The framework line
        // needs its maximum set before prepare.
        line.prepare (kLongDelay, 2);
    }
    else
    {
        line.setMaximumDelayInSamples (kLongDelay);
        line.prepare ({ sampleRate, (juce::uint32) chunkLength, 2 });
    }

    for (auto _ : state)
    {
        work.makeCopyOf (input, true);
        auto* const* channels = work.getArrayOfWritePointers();
        // Situations 1 and 2 both target the long delay; only situation 2 starts from position 0,
        // so every chunk restarts the fade. That chunk ends at 512 / 576, about 0.889, before the
        // fade completes.
        const int to = situation == 0 ? 0 : kLongDelay;
        const float position = situation == 2 ? 0.0f : 1.0f;

        if constexpr (std::is_same_v<Line, LookaheadDelay>)
        {
            // A position of 1 means settled, so process uses the single delay. Otherwise
            // processFading mixes the 0 delay and the target from the given position, and its
            // return value is kept alive.
            if (position >= 1.0f)
                line.process (channels, 2, chunkLength, to);
            else
                benchmark::DoNotOptimize (line.processFading (channels, 2, chunkLength, 0, to, position, step));
        }
        else
        {
            // The per-sample form the lookahead ran before.
            float p = position;

            for (int s = 0; s < chunkLength; ++s)
            {
                // p advances before it is used and is clamped at 1. The first sample of a fade
                // therefore already mixes in 1/576 of the long delay.
                if (p < 1.0f)
                    p = juce::jmin (1.0f, p + step);

                for (int c = 0; c < 2; ++c)
                {
                    // The push comes before the pop, so a delay of 0 returns the sample just
                    // pushed.
                    line.pushSample (c, channels[c][s]);

                    if (p >= 1.0f)
                    {
                        channels[c][s] = line.popSample (c, (float) to, true);
                    }
                    else
                    {
                        // The 0-delay pop leaves the read pointer alone, so only the long-delay
                        // pop advances it: one advance per sample and channel.
                        const float a = line.popSample (c, 0.0f, false);
                        const float b = line.popSample (c, (float) to, true);
                        // Linear mix from the 0-delay output a toward the long-delay output b.
                        channels[c][s] = a + p * (b - a);
                    }
                }
            }
        }

        benchmark::DoNotOptimize (work.getReadPointer (1)[chunkLength - 1]);
    }

    setRates (state);
}

using FrameworkLinearLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

// situation works as in the lookahead rows: 0 is a delay of 0, 1 is 4801, and 2 crossfades from 0
// to 4801.
template<typename Line>
void BM_CompensationDelayLine (benchmark::State& state)
{
    const auto input = noiseChunk();
    juce::AudioBuffer<float> work (2, chunkLength);
    const int situation = (int) state.range (0);
    const int delay = situation == 0 ? 0 : kLongDelay;
    Line line;
    line.setMaximumDelayInSamples (kLongDelay);
    line.prepare ({ sampleRate, (juce::uint32) chunkLength, 2 });
    // The reference's steady pops pass -1, which makes the framework line use the delay set here.
    line.setDelay ((float) delay);
    const float weightStep = 1.0f / (float) (DelayCrossfade::kFadeSeconds * sampleRate);

    for (auto _ : state)
    {
        work.makeCopyOf (input, true);

        // One line serves both channels in turn, keeping separate state for each channel index.
        for (int c = 0; c < 2; ++c)
        {
            auto* data = work.getWritePointer (c);

            if constexpr (std::is_same_v<Line, CompensationDelayLine>)
            {
                if (situation == 2)
                    line.processChannelCrossfaded (c, data, chunkLength, 0, kLongDelay, 0.0f, weightStep);
                else
                    line.processChannel (c, data, chunkLength);
            }
            else
            {
                // The per-sample form the chain ran before.
                float weight = 0.0f;

                for (int i = 0; i < chunkLength; ++i)
                {
                    line.pushSample (c, data[i]);

                    if (situation != 2)
                    {
                        data[i] = line.popSample (c, -1.0f, true);
                        continue;
                    }

                    const float oldOutput = line.popSample (c, 0.0f, false);
                    const float newOutput = line.popSample (c, (float) kLongDelay, true);
                    // The weight is applied before it is incremented, so sample 0 is the pure
                    // 0-delay output and sample i carries i × weightStep of the long delay.
                    data[i] = oldOutput + (newOutput - oldOutput) * weight;
                    weight += weightStep;
                }
            }
        }

        benchmark::DoNotOptimize (work.getReadPointer (1)[chunkLength - 1]);
    }

    setRates (state);
}

using FrameworkPlainLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;
} // namespace

BENCHMARK_TEMPLATE (BM_WarmToneStage, true)->Name ("BM_WarmToneStage");
BENCHMARK_TEMPLATE (BM_WarmToneStage, false)->Name ("BM_WarmToneStage_Reference");
BENCHMARK_TEMPLATE (BM_WarmToneStageThreeBands, ToneGrouping::perBand)->Name ("BM_WarmToneStage_ThreeBands_PerBand");
BENCHMARK_TEMPLATE (BM_WarmToneStageThreeBands, ToneGrouping::groupedSse2)
    ->Name ("BM_WarmToneStage_ThreeBands_GroupedSse2");
BENCHMARK_TEMPLATE (BM_WarmToneStageThreeBands, ToneGrouping::groupedWidest)
    ->Name ("BM_WarmToneStage_ThreeBands_Grouped");
// "gliding" 0 and 1 select the fixed and retuned cutoff runs.
BENCHMARK_TEMPLATE (BM_InputFilter, double)->Name ("BM_InputHighPass")->ArgName ("gliding")->Arg (0)->Arg (1);
BENCHMARK_TEMPLATE (BM_InputFilter_Reference, double)
    ->Name ("BM_InputHighPass_Reference")
    ->ArgName ("gliding")
    ->Arg (0)
    ->Arg (1);
BENCHMARK_TEMPLATE (BM_InputFilter, float)->Name ("BM_InputLowPass")->ArgName ("gliding")->Arg (0)->Arg (1);
BENCHMARK_TEMPLATE (BM_InputFilter_Reference, float)
    ->Name ("BM_InputLowPass_Reference")
    ->ArgName ("gliding")
    ->Arg (0)
    ->Arg (1);
// The arguments 0, 1 and 2 are the three situations described above.
BENCHMARK_TEMPLATE (BM_LookaheadDelay, LookaheadDelay)
    ->Name ("BM_LookaheadDelay")
    ->ArgName ("zero_long_fade")
    ->Arg (0)
    ->Arg (1)
    ->Arg (2);
BENCHMARK_TEMPLATE (BM_LookaheadDelay, FrameworkLinearLine)
    ->Name ("BM_LookaheadDelay_Reference")
    ->ArgName ("zero_long_fade")
    ->Arg (0)
    ->Arg (1)
    ->Arg (2);
BENCHMARK_TEMPLATE (BM_CompensationDelayLine, CompensationDelayLine)
    ->Name ("BM_CompensationDelayLine")
    ->ArgName ("zero_long_fade")
    ->Arg (0)
    ->Arg (1)
    ->Arg (2);
BENCHMARK_TEMPLATE (BM_CompensationDelayLine, FrameworkPlainLine)
    ->Name ("BM_CompensationDelayLine_Reference")
    ->ArgName ("zero_long_fade")
    ->Arg (0)
    ->Arg (1)
    ->Arg (2);
