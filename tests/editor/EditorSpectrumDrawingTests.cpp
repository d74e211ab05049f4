#include "EditorTestSupport.h"
#include "RecordingContext.h"

#include <cmath>

// The spectrum area as the window draws it from its parameters, read from a recording context.

using korvalith::test::EditorFixture;
using korvalith::test::RecordingContext;

namespace
{
// The 1900 x 1000 window's spectrum area (32, 146, 1836, 402).
constexpr float areaX = 32.0f, areaY = 146.0f, areaW = 1836.0f, areaH = 402.0f;

float xOf (float frequency)
{
    return areaX + areaW * std::log (frequency / 20.0f) / std::log (1000.0f);
}

std::unique_ptr<RecordingContext> paintWindow (KorvalithAudioProcessorEditor& editor)
{
    auto context = std::make_unique<RecordingContext> (editor.getLocalBounds());
    juce::Graphics g (*context);
    editor.paint (g);
    return context;
}
} // namespace

TEST (EditorSpectrumDrawing, DynamicsTintFallsInTheColumnOfTheBandWhoseControlMoved)
{
    // Harmonic split mode with three bands shows four columns, split at the live splits. Each
    // band's tint (a gradient, clipped to its column) follows its own "dynamics_" control: one
    // control away from 50 tints exactly its column.
    const std::array<float, 5> edges { areaX, xOf (165.0f), xOf (385.0f), xOf (825.0f), areaX + areaW };

    for (int band = 1; band <= 4; ++band)
    {
        SCOPED_TRACE (band);
        EditorFixture f;
        f.set ("harmonic_lock", 1.0f);
        const float live[] { 165.0f, 385.0f, 825.0f };
        for (size_t i = 0; i < 3; ++i)
            f.processor.currentSplitFrequencies[i].store (live[i]);
        f.set ("dynamics_" + juce::String (band), band % 2 == 0 ? 0.0f : 100.0f);
        EditorTestAccess::tick (*f.editor); // the curve the tint lies above

        std::vector<juce::Rectangle<int>> tinted;
        const auto painted = paintWindow (*f.editor);
        for (const auto& fill : painted->getFills())
            if (fill.gradient)
                tinted.push_back (fill.clip);

        const auto l = edges[(size_t) band - 1], r = edges[(size_t) band];
        ASSERT_EQ (tinted.size(), 1u);
        EXPECT_EQ (tinted.front(), juce::Rectangle<int> (juce::roundToInt (l), juce::roundToInt (areaY),
                                                         juce::roundToInt (r - l), juce::roundToInt (areaH)));
    }
}
