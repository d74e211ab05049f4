#pragma once

#include "dsp/BandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

/**
    The band oversamplers: for each of the four bands an IIR and an FIR eight-times oversampler in
    the current set, and a twin of each in the fade-out set, which carries the old path of a slope
    or crossover-mode crossfade with its running filter state.

    Modes are numbered as the "high_quality" choice: 0 Off (no oversampler), 1 IIR 8x, 2 (and
    above) FIR 8x. Bands outside 0 to 3 are clamped.

    prepare() may allocate (the host's set-up thread, processing stopped). Everything else is safe
    on the audio thread: it never allocates, and the swaps only exchange owning pointers.
*/
class OversamplerSets
{
public:
    using Oversampler = BandOversampler;

    static constexpr int kNumBands = 4;
    static constexpr int kFactor = 8;

    /**
        Makes the sixteen oversamplers ready for a channel count (clamped to 1-2) and a largest block
        (at least 1). They are built anew unless the present ones can serve: they exist, with the
        same channel count, the factor 8, and the block is no larger than at the last preparation.
        Either way all sixteen are reset. Returns true when they were built anew. May allocate.
    */
    bool prepare (int numChannels, int maximumBlockSize);

    /** True once prepare() has built the oversamplers. */
    [[nodiscard]] bool isPrepared() const noexcept { return current[0] != nullptr; }

    /** Clears the filter state of all sixteen. Audio thread. */
    void reset() noexcept;

    /** Clears the filter state of the current set's eight. Audio thread. */
    void resetCurrentSet() noexcept;

    /** Clears the filter state of the current set's four oversamplers of a mode (none for Off). Audio thread. */
    void resetMode (int mode) noexcept;

    /** The current set's oversampler for a band and mode; null for Off or before preparation. */
    [[nodiscard]] Oversampler* get (int band, int mode) const noexcept;

    /** The fade-out set's oversampler for a band and mode; null for Off or before preparation. */
    [[nodiscard]] Oversampler* getFadeOut (int band, int mode) const noexcept;

    /**
        Exchanges each current oversampler with its fade-out twin (band by band, IIR then FIR), so
        the old path keeps the running filter state; when asked, the ones that become current are
        reset. Audio thread; moves pointers only.
    */
    void swapSets (bool resetNewCurrent) noexcept;

    /**
        The delay a mode adds, in whole samples at the base rate (the oversamplers run with integer
        latency): 0 for Off or before preparation.
    */
    [[nodiscard]] int getLatencySamples (int mode) const noexcept;

private:
    static constexpr std::size_t kSetSize = 2 * kNumBands; // IIR of bands 0-3, then FIR of bands 0-3

    using Set = std::array<std::unique_ptr<Oversampler>, kSetSize>;

    [[nodiscard]] static std::size_t indexFor (int band, int mode) noexcept;

    Set current;
    Set fadeOut;
    int preparedChannels = 0;
    int preparedBlockSize = 0;
};
