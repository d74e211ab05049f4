// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#include "dsp/oracle/SaturationGainLaws.h"

#include <algorithm>
#include <cmath>

namespace oracle
{

float driveGainForMode (float drivePercent, int mode) noexcept
{
    const auto position = std::clamp (drivePercent, 0.0f, 100.0f) * 0.01f;

    switch (std::clamp (mode, 0, 5))
    {
        case 1:
        {
            // Scaled like modes 0 and 3, then scaled back: the tape curve applies 1.005 itself.
            const auto gain = std::pow (63.68159f, position) * 1.005f;
            return gain / 1.005f;
        }

        case 2:
            return std::pow (29.850746f, position) * 1.005f;
        case 4:
            return std::pow (10.0f, 40.0f * drivePercent * 0.01f / 20.0f);
        case 5:
            return std::pow (10.0f, 36.0f * drivePercent * 0.01f / 20.0f);
        default:
            return std::pow (63.68159f, position) * 1.005f;
    }
}

float dynamicsGain (float knob, float fastEnvelope, float slowEnvelope, bool ampLaw) noexcept
{
    const auto k = std::clamp ((knob - 0.5f) * 2.0f, -1.0f, 1.0f);
    const auto absK = std::abs (k);

    auto transient = std::max (fastEnvelope - slowEnvelope, 0.0f) / (slowEnvelope + 0.025f);
    transient = transient / (transient + 1.0f);
    const auto level = slowEnvelope / (slowEnvelope + 0.35f);

    if (ampLaw)
    {
        const auto up = k < 0.0f ? (1.0f - 0.8f * absK) * 1.15f : 1.2f * k + 1.15f;
        const auto down = k < 0.0f ? 0.95f * absK + 0.22f : (1.0f - 0.7f * k) * 0.22f;
        return std::clamp ((1.0f + up * transient) / (1.0f + down * level), 0.35f, 2.6f);
    }

    if (k < -0.0001f)
        return std::max (0.38f, (1.0f - 0.45f * absK * transient) / (1.0f + 1.45f * absK * level));

    if (k > 0.0001f)
        return std::min (2.5f, (1.0f + 1.4f * k * transient) * (1.0f + 0.3f * k * level));

    return 1.0f;
}

} // namespace oracle
