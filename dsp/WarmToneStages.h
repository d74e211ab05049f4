#pragma once

#include "dsp/SaturationCharacters.h"

#include <array>

/**
    The "Warm Tape" tone stages of several bands in one pass. The stage is a chain of recursive
    sections whose latency, not its arithmetic, bounds the speed of one band; the bands are
    independent, so running their channels as lanes of one loop overlaps their recursions. Each
    band's result is the same bits as applyWarmToneStage() on its own. Audio thread; nothing here
    allocates.
*/

/** One band's share of a grouped "Warm Tape" tone stage. */
struct WarmToneBand
{
    /** The band's channels, numSamples each (the count is the grouped call's). */
    std::array<float*, 2> samples {};
    /** 1 or 2 (more run as 2); a band with none takes no part. */
    int numChannels = 0;
    /** The band's records: channel c runs on (*tone)[c]; (*tone)[0] keeps the band's sections. */
    ToneNoiseChannels* tone = nullptr;
    /** The band's base rate in Hz. */
    double sampleRate = 0.0;
};

/** The most bands a grouped tone stage takes. */
inline constexpr int kMaxWarmToneBands = 4;

/**
    applyWarmToneStage() on up to kMaxWarmToneBands bands at once, every band exactly as on its own
    (the same bits): the bands' channels run as lanes of one loop, so that their recursions, which
    bound the speed of a single band, overlap. Bands must not share samples or records. Audio thread.
*/
void applyWarmToneStages (const WarmToneBand* bands, int numBands, int numSamples) noexcept;

/** The routines a grouped tone stage runs on: two-lane SSE2 registers (every x86-64
    processor) or eight-lane AVX-512 registers. */
enum class WarmToneKernels
{
    sse2,
    avx512
};

/** Makes grouped tone stages run the widest routines this processor has, no wider than widest
    (for tests of the narrower one); returns the routines chosen. At start-up the widest run. */
WarmToneKernels limitWarmToneKernels (WarmToneKernels widest) noexcept;

/** With false, the chain runs each band's tone stage on its own, inside the band's saturation, as
    a reference for tests; true (the start-up state) has it group the bands' tone stages. */
void useGroupedWarmToneStages (bool grouped) noexcept;

/** Whether the chain groups the bands' tone stages (see useGroupedWarmToneStages()). */
[[nodiscard]] bool groupedWarmToneStagesInUse() noexcept;
