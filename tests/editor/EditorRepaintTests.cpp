#include "EditorTestSupport.h"
#include "support/MessageQueue.h"

#include <atomic>

using korvalith::test::EditorFixture;

namespace
{
using Editor = KorvalithAudioProcessorEditor;

/** A one-pixel child that counts how often the window paints over it. */
struct PaintCounter : juce::Component
{
    PaintCounter() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++paints; }
    std::atomic<int> paints { 0 };
};

juce::MouseEvent eventAt (Editor& editor, juce::Point<float> p, bool right, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    const auto mods =
        juce::ModifierKeys (right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
    return { juce::Desktop::getInstance().getMainMouseSource(),
             p,
             mods,
             1.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &editor,
             &editor,
             now,
             p,
             now,
             clicks,
             false };
}
} // namespace

TEST (EditorOnScreen, WhatChangesTheSpectrumAreaRepaintsTheWindow)
{
    if (! korvalith::test::prepareDisplayForWindows())
        GTEST_SKIP() << "painting goes through a window: needs an X display (scripts/test.sh uses xvfb-run)";

    // The timer is stopped, so that only the action under test asks for a repaint; a pixel of the
    // spectrum area (no widget lies there) tells whether the window was painted again.
    const struct
    {
        const char* name;
        std::function<void (EditorFixture&)> act;
        bool repaints;
    } rows[] = {
        { "nothing", [] (EditorFixture&) {}, false },
        { "a timer tick", [] (EditorFixture& f) { EditorTestAccess::tick (*f.editor); }, true },
        { "leaving the window",
          [] (EditorFixture& f) {
              f.editor->mouseExit (eventAt (*f.editor, { 900, 300 }, false, 1));
          },
          true },
        { "a right press for the readout",
          [] (EditorFixture& f) {
              f.editor->mouseDown (eventAt (*f.editor, { 900, 300 }, true, 1));
          },
          true },
        { "a click on another band",
          [] (EditorFixture& f) {
              f.editor->mouseDown (eventAt (*f.editor, { 1500, 300 }, false, 1));
          },
          true },
        { "a release",
          [] (EditorFixture& f) {
              f.editor->mouseUp (eventAt (*f.editor, { 900, 300 }, false, 1));
          },
          true },
        { "a double-click that adds a split",
          [] (EditorFixture& f)
          {
              f.set ("bands", 2.0f);
              f.editor->mouseDoubleClick (eventAt (*f.editor, { 1500, 300 }, false, 2));
          },
          true },
        { "a slope chosen in a chip's menu", [] (EditorFixture& f) { EditorTestAccess::chooseSlope (*f.editor, 1, 2); },
          true },
        { "a drawer chosen", [] (EditorFixture& f) { f.editor->selectDrawer (1); }, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EditorFixture f;
        EditorTestAccess::stopTimer (*f.editor);
        PaintCounter counter;
        f.editor->addAndMakeVisible (counter);
        counter.setBounds (900, 300, 1, 1);
        f.editor->addToDesktop (0);
        f.editor->setVisible (true);

        // The framework's Windows windows hand their repaints to the system on the display's
        // vertical blank, which Wine on a virtual X screen never reports: there the test hands
        // over whatever is pending itself.
        const auto handOverRepaints = [&f]
        {
#if JUCE_WINDOWS
            if (auto* peer = f.editor->getPeer())
                peer->performAnyPendingRepaintsNow();
#else
            juce::ignoreUnused (f);
#endif
        };

        // Let the first painting of the new window finish: until 200 ms pass without one.
        ASSERT_TRUE (korvalith::test::runMessageLoopUntil ([&] { return counter.paints > 0; }, 5000));
        for (int settle = 0; settle < 25 && counter.paints > 0; ++settle)
        {
            counter.paints = 0;
            korvalith::test::runMessageLoopUntil (
                [&]
                {
                    handOverRepaints();
                    return false;
                },
                200);
        }
        ASSERT_EQ (counter.paints, 0) << "the window kept painting by itself";

        row.act (f);
        korvalith::test::runMessageLoopUntil (
            [&]
            {
                handOverRepaints();
                return counter.paints > 0;
            },
            row.repaints ? 2000 : 200);
        EXPECT_EQ (counter.paints > 0, row.repaints);

        f.editor->removeChildComponent (&counter);
        f.editor->removeFromDesktop();
    }
}
