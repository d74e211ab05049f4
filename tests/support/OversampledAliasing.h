#pragma once

#include <cmath>

/**
    How far below its own base-rate figure each character's aliased energy has to lie when it runs
    at eight times the rate, for the aliasing measurements of a hard-driven tone (a 0 dBFS 5 kHz
    sine at 44.1 kHz, drive 100).

    At drive 100 every character squares the tone off, so its partials fall about as 1/k (odd k,
    and even k for the asymmetric curves). At the base rate every partial above half the rate
    (k >= 5) folds back into the band. At eight times the rate the partials up to 176.4 kHz are
    represented, and the decimation filters take them out before they could fold: the down-sampling
    stage next to the base rate (transition 0.06 of its 88.2 kHz rate around 22.05 kHz, -75 dB)
    stops everything from 24.7 kHz up by at least 75 dB, and the stages above it add their own
    stop bands. What still reaches the band are the partials above 176.4 kHz that land, folded at
    the 352.8 kHz rate, within 22.05 kHz of a multiple of it (k = 67 to 75, 137 to 145, ...), plus
    the stop band's leak of the rest. foldingGainDb() sums the 1/k^2 energies of both: about 19 dB.

    The margin keeps 4 dB (a factor 2.5 in energy) of that back for what the 1/k model leaves out:
    the characters' partials do not fall exactly as 1/k, the base-rate anti-aliasing (antiderivative
    shapers, high-frequency correction) already takes part of the reference figure away, and in a
    cascade of shapers ("GuitarBoost1": curve, gain, clip) the second one sees the first one's steps
    and keeps less of that effect at eight times the rate. Float noise needs no room of its own at
    this level: the measurement's floor (window side lobes below -92 dB, float rounding of output
    and transform below -120 dB) lies more than 45 dB under the base-rate figures less the margin
    (-33 dB and lower), so it moves an oversampled figure by less than 0.01 dB.
*/
namespace aliasingmargin
{
/**
    Energy ratio (dB) of the partials that fold into the band at the base rate to those that still
    reach it at factor times the rate, for a tone of the given frequency whose partials fall as 1/k
    (all k), with decimation filters that stop what they remove by stopBandDb.
*/
inline double foldingGainDb (double tone, double rate, int factor, double stopBandDb)
{
    const auto highRate = rate * factor;
    const auto leak = std::pow (10.0, -stopBandDb / 10.0);
    double foldedAtBaseRate = 0.0, reachingTheBand = 0.0;

    for (int k = 1; k <= 1000000; ++k)
    {
        const auto f = k * tone;
        const auto energy = 1.0 / ((double) k * k);

        if (f <= 0.5 * rate)
            continue;

        foldedAtBaseRate += energy;
        const auto folded = std::fmod (f, highRate);
        const auto landsInBand = f > 0.5 * highRate && (folded < 0.5 * rate || folded > highRate - 0.5 * rate);
        reachingTheBand += landsInBand ? energy : leak * energy;
    }

    return 10.0 * std::log10 (foldedAtBaseRate / reachingTheBand);
}

/** The required distance (dB) below the base-rate figure, for a 5 kHz tone at 44.1 kHz. */
inline double requiredReductionDb()
{
    static const double margin = foldingGainDb (5000.0, 44100.0, 8, 75.0) - 4.0;
    return margin;
}
} // namespace aliasingmargin
