#include <gtest/gtest.h>

#include "tests/dsp/ImpulseFileSupport.h"
#include "tests/processor/GuitarSectionTestSupport.h"

#include <cmath>

using namespace guitarTest;

TEST (GuitarSectionPeak, ACustomImpulsesPeakSetsTheSectionsDelayWhereverItLies)
{
    // A file at the processing rate is installed unresampled: the section's delay (the dry
    // path's alignment) is the index of the impulse's first sample of largest magnitude.
    constexpr double rate = 48000.0;
    const impulseFiles::ScratchFolder scratch;
    auto processor = makeProcessor (rate, 0);

    for (const int peak : { 0, 1, 700, 3000, 6500 })
    {
        const auto file = scratch.file ("peak" + juce::String (peak) + ".wav");
        ASSERT_TRUE (impulseFiles::writeFile (file, 1, rate, 7000, 32,
                                              [peak] (int, int n)
                                              { return n == peak ? -0.9f : 0.2f * std::exp (-n / 3000.0f); }));

        ASSERT_TRUE (processor->loadCustomImpulseResponse (file.getFullPathName())) << peak;
        EXPECT_EQ (processor->getImpulseResponseLatency(), peak);
    }
}
