// Pitch tracker: one second of 48 kHz stereo input in 64- and 192-sample host blocks (an analysis
// runs every 4 ms, so in every 192-sample block and in every third 64-sample block).
// "share" is the tracker's CPU time as a fraction of the audio's duration; "worst_us" the longest
// single call (the block carrying the costliest analysis; each block's fastest run over the
// iterations, so preemption on a busy machine does not count) and "block_us" the time one block of
// that size lasts, for comparison.

#include "dsp/PitchTracker.h"
#include "dsp/oracle/PitchTracker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586476925286766559;

enum class Input
{
    lowSaw,      // 41.2 Hz saw: the longest lags, every harmonic in the scan
    highSine,    // 1000 Hz sine: short lags, all three longer-period checks run
    noise,       // no period: the lag search finds no dip
    changingSaw, // a saw stepping between 110, 165, 220 and 82.4 Hz every 100 ms: jumps and confirmations
};

std::vector<float> makeInput (Input input, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);
    uint32_t state = 1;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        auto sawAt = [t] (double f) { return 2.0 * std::fmod (t * f, 1.0) - 1.0; };
        double value = 0.0;

        switch (input)
        {
            case Input::lowSaw:
                value = sawAt (41.2);
                break;
            case Input::highSine:
                value = std::sin (twoPi * 1000.0 * t);
                break;
            case Input::noise:
                state = state * 1664525u + 1013904223u;
                value = (double) (state >> 8) / 8388608.0 - 1.0;
                break;
            case Input::changingSaw:
            {
                static constexpr double notes[] = { 110.0, 165.0, 220.0, 82.4 };
                value = sawAt (notes[(i / (int) (0.1 * sampleRate)) % 4]);
                break;
            }
        }

        samples[(size_t) i] = 0.5f * (float) value;
    }

    return samples;
}

/** CPU time of the calling thread: a preempted call does not count the time it waited. */
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

template<typename Tracker>
void trackOneSecond (benchmark::State& state, Input input)
{
    const int blockSize = (int) state.range (0);
    const int numSamples = (int) sampleRate;
    const auto samples = makeInput (input, numSamples);

    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        buffer.copyFrom (channel, 0, samples.data(), numSamples);

    Tracker tracker;
    tracker.prepare (sampleRate);
    // Every iteration replays the same second from a reset, so each block does the same work every
    // time: its fastest run is its cost without interruptions, and the worst block is the largest.
    std::vector<double> fastest ((size_t) (numSamples / blockSize), 1.0e9);

    for (auto _ : state)
    {
        tracker.reset();

        for (size_t b = 0; b < fastest.size(); ++b)
        {
            const juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, (int) b * blockSize, blockSize);
            const double begin = threadSeconds();
            benchmark::DoNotOptimize (tracker.process (block, blockSize, 2, 1.0f));
            fastest[b] = std::min (fastest[b], threadSeconds() - begin);
        }
    }

    // Iterations x one second of audio per CPU second, inverted: the fraction of real time used.
    state.counters["share"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_us"] = *std::max_element (fastest.begin(), fastest.end()) * 1.0e6;
    state.counters["block_us"] = blockSize / sampleRate * 1.0e6;
}

void track (benchmark::State& state, Input input)
{
    trackOneSecond<PitchTracker> (state, input);
}

void trackReference (benchmark::State& state, Input input)
{
    trackOneSecond<oracle::PitchTracker> (state, input);
}
} // namespace

// The current tracker, and the "Reference" rows: the frozen copy of the tracker before its speed
// work (tests/dsp/oracle), which gives the same results.
#define KORVALITH_PITCH_BENCH(name, input)                                                                             \
    BENCHMARK_CAPTURE (track, name, input)->Arg (64)->Arg (192)->Unit (benchmark::kMillisecond);                       \
    BENCHMARK_CAPTURE (trackReference, name, input)->Arg (64)->Arg (192)->Unit (benchmark::kMillisecond);

KORVALITH_PITCH_BENCH (low_saw, Input::lowSaw)
KORVALITH_PITCH_BENCH (high_sine, Input::highSine)
KORVALITH_PITCH_BENCH (noise, Input::noise)
KORVALITH_PITCH_BENCH (changing_saw, Input::changingSaw)

namespace
{
// One single-frequency power over the longest frame (960 ring samples): the recurrence the tracker
// uses against the sine-and-cosine sum it replaces. An analysis evaluates up to about 25 of them.
std::vector<float> makeFrame()
{
    std::vector<float> frame (960);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0.5f * (float) std::sin (twoPi * 55.0 * (double) i / 12000.0);
    return frame;
}

void binPowerRecurrence (benchmark::State& state)
{
    const auto frame = makeFrame();
    double omega = twoPi * 110.0 / 12000.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (omega);
        benchmark::DoNotOptimize (PitchTracker::toneBinPower (frame.data(), (int) frame.size(), omega));
    }
}

void binPowerDirectSum (benchmark::State& state)
{
    const auto frame = makeFrame();
    double omega = twoPi * 110.0 / 12000.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (omega);
        double s = 0.0, c = 0.0;
        for (size_t i = 0; i < frame.size(); ++i)
        {
            s += frame[i] * std::sin (omega * (double) i);
            c += frame[i] * std::cos (omega * (double) i);
        }
        benchmark::DoNotOptimize (s * s + c * c);
    }
}
} // namespace

BENCHMARK (binPowerRecurrence)->Unit (benchmark::kMicrosecond);
BENCHMARK (binPowerDirectSum)->Unit (benchmark::kMicrosecond);
