// Band saturator: one stereo chunk of one band saturated the way the signal chain does it, for
// every character with oversampling off, "IIR 8x" and "FIR 8x". Shaper: the characters' block
// forms (antiderivative and curve) over one interleaved stereo pass, on each width of routine the
// processor has.
// "rtf" is seconds of stereo 48 kHz audio processed per CPU second (the real-time factor).

#include "dsp/BandSaturator.h"
#include "dsp/LoudnessCompensation.h"
#include "dsp/SaturationCurves.h"
#include "dsp/oracle/BandSaturator.h"
#include "dsp/oracle/LoudnessCompensation.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace
{
constexpr double sampleRate = 48000.0;
// One timed iteration processes one chunk of this many frames per channel, and rtf counts
// iterations times 512 frames.
constexpr int chunkLength = 512;
constexpr int numChannels = 2;

// Builds one-pole coefficients exp(-1 / (time × rate)) for four times, first at 48 kHz and then at
// eight times that rate. For example, 2 ms gives exp(-1/96) ≈ 0.9896 at 48 kHz and exp(-1/768) ≈
// 0.9987 at 384 kHz.
std::array<float, 8> envelopeCoefficients()
{
    const std::array<float, 4> times { 0.002f, 0.055f, 0.012f, 0.180f };
    std::array<float, 8> result {};

    for (size_t i = 0; i < 4; ++i)
    {
        result[i] = std::exp (-1.0f / (times[i] * (float) sampleRate));
        result[i + 4] = std::exp (-1.0f / (times[i] * (float) sampleRate * 8.0f));
    }

    return result;
}

/** The current saturator. */
struct Current
{
    using Saturator = ::BandSaturator;
    using Memory = ::HarmonicFilterMemory;
    using Context = ::HarmonicContext;
    using Settings = ::BandSaturationSettings;
    // Setup calls this before the saturator's prepare on every construction, so each benchmark
    // prepares the tables before its first chunk.
    static void prepareTables() { ::prepareSaturationTables(); }
};

/** The saturator before the speed work (the tests' frozen reference). */
struct Reference
{
    using Saturator = oracle::BandSaturator;
    using Memory = oracle::HarmonicFilterMemory;
    using Context = oracle::HarmonicContext;
    using Settings = oracle::BandSaturationSettings;
    static void prepareTables() { oracle::prepareSaturationTables(); }
};

// Holds one saturator, an optional 8x oversampler, the coefficients, the filter memory and two
// buffers. input is generated once, and band is refilled from it for every chunk, so every timed
// call gets identical audio.
template<typename Code>
struct Setup
{
    explicit Setup (int oversampling)
    {
        Code::prepareTables();
        saturator->prepare (sampleRate);

        if (oversampling > 0)
        {
            // Mode 1 selects the polyphase IIR filter, and any other positive value selects the
            // FIR equiripple filter; registration only passes 0, 1 or 2.
            const auto type = oversampling == 1 ? juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR
                                                : juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple;
            // JUCE's Oversampling takes a stage count, so 3 stages give 2^3 = 8x; the two trues
            // request maximum quality and integer latency.
            oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) numChannels, 3, type, true, true);
            oversampler->setUsingIntegerLatency (true);
            // Sizes the oversampler for at most 512 input samples, which is what runChunk always
            // passes.
            oversampler->initProcessing ((size_t) chunkLength);
            oversampler->reset();
        }

        input.setSize (numChannels, chunkLength);
        band.setSize (numChannels, chunkLength);
        // The fixed seed makes the noise the same for Current and Reference, so both are measured
        // on identical input.
        juce::Random random (1);

        // Each channel gets a 0.5-amplitude sine at 0.03 rad per sample (a period of about 209
        // samples) plus up to ±0.1 of noise, so peaks stay within ±0.6.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < chunkLength; ++i)
                input.setSample (c, i, 0.5f * std::sin (0.03f * (float) i) + 0.1f * (random.nextFloat() * 2.0f - 1.0f));
    }

    void runChunk (int mode, float drive)
    {
        // Refilling band first means every chunk hands the saturator the same samples, whatever
        // the previous call left in band.
        for (int c = 0; c < numChannels; ++c)
            band.copyFrom (c, 0, input, c, 0, chunkLength);

        // Only drive and mode vary between benchmarks; the other settings and context values are
        // fixed, and the same memory member goes into every call.
        saturator->process (band, chunkLength, numChannels, typename Code::Settings { drive, mode, 100.0f, 50.0f },
                            oversampler.get(), envelope,
                            typename Code::Context { 1, { 250.0f, 2500.0f, 2500.0f }, false, memory });
    }

    std::unique_ptr<typename Code::Saturator> saturator = std::make_unique<typename Code::Saturator>();
    // Stays null when oversampling is off, so runChunk passes nullptr to the saturator in that
    // case.
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::array<float, 8> envelope = envelopeCoefficients();
    typename Code::Memory memory;
    juce::AudioBuffer<float> input, band;
};

template<typename Code>
void run (benchmark::State& state, int mode, int oversampling, float drive = 50.0f)
{
    // The ten warm-up chunks cover 5120 frames, about 107 ms at 48 kHz, which is more than twice
    // the ramp length.
    Setup<Code> setup (oversampling);

    // Past the 50 ms ramps, so the steady state is measured.
    for (int i = 0; i < 10; ++i)
        setup.runChunk (mode, drive);

    for (auto _ : state)
    {
        setup.runChunk (mode, drive);
        // These calls keep the compiler from discarding the saturator's writes as unused.
        benchmark::DoNotOptimize (setup.band.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    // frames is iterations × 512, and kIsRate divides seconds of audio by elapsed time. For
    // example, 100000 iterations in one second give 51.2 million frames, which is about 1067 s of
    // audio, an rtf near 1067.
    const auto frames = (double) state.iterations() * chunkLength;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["rtf"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

/** One block form over 256 values (a stereo pass of 128 samples) spread over +-4, both outputs. */
void runShaper (benchmark::State& state, void (*form) (const double*, int, double*, double*) noexcept,
                ShaperKernels kernels)
{
    // The 256 doubles are 128 interleaved stereo frames, and x sweeps ±4 through a sine of 0.37
    // rad per element.
    constexpr int length = 256;
    std::array<double, length> x {}, integral {}, curve {};

    for (int i = 0; i < length; ++i)
        x[(size_t) i] = 4.0 * std::sin (0.37 * i);

    // limitShaperKernels returns the width actually granted. A lower answer means the processor
    // lacks the requested width, so the benchmark restores the avx512 ceiling and skips.
    if (limitShaperKernels (kernels) != kernels)
    {
        limitShaperKernels (ShaperKernels::avx512);
        state.SkipWithError ("routines not available on this processor");
        return;
    }

    for (auto _ : state)
    {
        form (x.data(), length, integral.data(), curve.data());
        benchmark::DoNotOptimize (integral.data());
        benchmark::DoNotOptimize (curve.data());
        benchmark::ClobberMemory();
    }

    // Restores the widest width registered here, so later benchmarks are not left limited to this
    // one's width.
    limitShaperKernels (ShaperKernels::avx512);
    state.SetItemsProcessed ((int64_t) state.iterations() * length);
}

// Runs the registrations during static initialisation; the stored bool only forces the lambda to
// run.
const bool registered = []
{
    const char* modes[] { "HardClip", "WarmTape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2" };
    const char* oversampling[] { "Off", "IIR8x", "FIR8x" };

    // Registers 6 modes × 3 oversampling kinds × 2 implementations, which is 36 benchmarks. mode
    // goes to the settings as an index into the same order as modes, and kind selects the
    // oversampler in Setup.
    for (int mode = 0; mode < 6; ++mode)
        for (int kind = 0; kind < 3; ++kind)
        {
            benchmark::RegisterBenchmark (
                (std::string ("BM_Saturator/") + modes[mode] + "/" + oversampling[kind]).c_str(),
                [mode, kind] (benchmark::State& state) { run<Current> (state, mode, kind); });
            benchmark::RegisterBenchmark (
                (std::string ("BM_SaturatorReference/") + modes[mode] + "/" + oversampling[kind]).c_str(),
                [mode, kind] (benchmark::State& state) { run<Reference> (state, mode, kind); });
        }

    // The default band: "Warm Tape" at drive 0, where its emphasis pair is the identity.
    benchmark::RegisterBenchmark ("BM_Saturator/WarmTapeDrive0/Off",
                                  [] (benchmark::State& state) { run<Current> (state, 1, 0, 0.0f); });
    // Mode 1 is WarmTape in the modes order, and drive 0.0 replaces run's default of 50.
    benchmark::RegisterBenchmark ("BM_SaturatorReference/WarmTapeDrive0/Off",
                                  [] (benchmark::State& state) { run<Reference> (state, 1, 0, 0.0f); });

    using BlockForm = void (*) (const double*, int, double*, double*) noexcept;
    const std::pair<const char*, BlockForm> shapers[] {
        { "WarmTape", warmTapeBlock }, { "Tube", tubeBlock }, { "GuitarBoost1", guitarBoostBlock }, { "Amp2", ampBlock }
    };
    const std::pair<const char*, ShaperKernels> widths[] { { "Sse2", ShaperKernels::sse2 },
                                                           { "Avx2", ShaperKernels::avx2 },
                                                           { "Avx512", ShaperKernels::avx512 } };

    // Registers 4 forms × 3 widths, which is 12 shaper benchmarks. Structured bindings are copied
    // into named captures because C++17 lambdas cannot capture them directly.
    for (const auto& [name, form] : shapers)
        for (const auto& [width, kernels] : widths)
            benchmark::RegisterBenchmark ((std::string ("BM_Shaper/") + name + "/" + width).c_str(),
                                          [form = form, kernels = kernels] (benchmark::State& state)
                                          { runShaper (state, form, kernels); });

    return true;
}();
} // namespace
