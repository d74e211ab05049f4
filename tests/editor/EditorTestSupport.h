#pragma once

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <gtest/gtest.h>

#if JUCE_LINUX
#include <dlfcn.h>
#endif

/** Reaches the editor's private widgets and timer for tests. */
struct EditorTestAccess
{
    using Editor = KorvalithAudioProcessorEditor;

    static void tick (Editor& e) { e.timerCallback(); }
    static void advanceSpectrum (Editor& e) { e.advanceSpectrum (juce::Time::getMillisecondCounterHiRes()); }
    static bool timerRuns (Editor& e) { return e.isTimerRunning(); }
    static void stopTimer (Editor& e) { e.stopTimer(); }
    static int timerInterval (Editor& e) { return e.getTimerInterval(); }
    static const void* lookAndFeelAddress (Editor& e) { return &e.lookAndFeel; }
    static juce::LookAndFeel& lookAndFeel (Editor& e) { return e.lookAndFeel; }
    static Editor::LimitedSlider& highPassKnob (Editor& e) { return e.highPassKnob; }
    static Editor::LimitedSlider& lowPassKnob (Editor& e) { return e.lowPassKnob; }
    static juce::TextEditor& presetNameEditor (Editor& e) { return e.presetNameEditor; }
    static juce::ComboBox& presetBox (Editor& e) { return e.presetBox; }
    static void showUiScaleChoice (Editor& e, int result) { e.onUiScaleChosen (result); }
    static float hostScale (Editor& e) { return e.hostScale; }
    static float ghostAlpha (Editor& e) { return e.removedSplitGhost.currentAlpha; }
    static juce::PopupMenu uiScaleMenu (Editor& e) { return e.makeUiScaleMenu(); }
    static juce::PopupMenu slopeMenu (Editor& e, int chip) { return e.makeSlopeMenu (chip); }
    static void chooseSlope (Editor& e, int chip, int result) { e.onSlopeChosen (chip, result); }
    static Editor::Tween& drawerOpenness (Editor& e) { return e.drawerOpenness; }
    static const Editor::Tween& splitAppear (Editor& e, int& splitIndex)
    {
        splitIndex = e.splitAppearTween.splitIndex;
        return e.splitAppearTween;
    }
    struct Ghost
    {
        bool running;
        float frequency;
        int slopeIndex;
        float startAlpha;
    };
    static Ghost removedSplitGhost (Editor& e)
    {
        const auto& g = e.removedSplitGhost;
        return { g.running, g.frequency, g.slopeIndex, g.startAlpha };
    }
    static int activeDrawer (Editor& e) { return e.activeDrawer; }
    static const juce::FileChooser* impulseFileChooser (Editor& e) { return e.impulseFileChooser.get(); }
    static bool loadImpulseFile (Editor& e, const juce::File& file) { return e.loadImpulseFile (file); }
    static void loadImpulseClicked (Editor& e) { e.onLoadImpulseClicked(); }
};

namespace korvalith::test
{

/** A processor with an open editor, as a host holds them (no window: the editor is not on the desktop). */
struct EditorFixture
{
    explicit EditorFixture (int selectedBand = 1)
    {
        processor.selectedBand.store (selectedBand);
        editor = std::make_unique<KorvalithAudioProcessorEditor> (processor);
    }

    ~EditorFixture() { close(); }

    void close()
    {
        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    /** The child widget of this member name. */
    juce::Component& widget (const juce::String& name)
    {
        for (const auto& [memberName, component] : editor->getNamedWidgets())
            if (memberName == name)
                return *component;

        ADD_FAILURE() << "no widget " << name;
        return *editor;
    }

    template<typename Type>
    Type& widgetAs (const juce::String& name)
    {
        auto* typed = dynamic_cast<Type*> (&widget (name));
        EXPECT_NE (typed, nullptr) << name;
        return *typed;
    }

    float parameter (const juce::String& id) const { return getParameter (processor, id); }
    void set (const juce::String& id, float value) { setParameter (processor, id, value); }

    KorvalithAudioProcessor processor;
    std::unique_ptr<KorvalithAudioProcessorEditor> editor;
};

/** A left click on a component as the mouse gives it (press, release), without a window. */
inline void clickLikeUser (juce::Component& component, juce::ModifierKeys modifiers = {}, int clicks = 1)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const auto mods = modifiers.withFlags (juce::ModifierKeys::leftButtonModifier);
    const juce::MouseEvent event (source, centre, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now,
                                  centre, now, clicks, false);

    component.mouseDown (event);
    component.mouseUp (event.withNewPosition (centre));
}

/** A double-click on a component as the mouse gives it, without a window. */
inline void doubleClickLikeUser (juce::Component& component)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (source, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f,
                                  0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, centre, now, 2, false);
    component.mouseDoubleClick (event);
}

/**
    True when an X display is set for windows the editor opens itself (menus, dialogs, messages).
    Also replaces Xlib's default error handler, which ends the process, by one that ignores errors:
    a bare X server without a window manager lacks atoms the framework asks for.

    Tests that open windows belong to the suite EditorOnScreen: CTest runs that suite one test at a
    time beside the end-to-end window tests, whose clicks a window of another test would catch.
*/
inline bool prepareDisplayForWindows()
{
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        EXPECT_STREQ (test->test_suite_name(), "EditorOnScreen")
            << "a test that opens windows belongs to EditorOnScreen";

    // The Windows build under Wine draws on the same X display: without one it has no windows either.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

#if ! JUCE_LINUX
    return true;
#else

    // The framework installs its own handler when it first opens the display: open it first.
    (void) juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    static auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY);
    auto* set = x11 != nullptr ? reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")) : nullptr;
    if (set == nullptr)
        return false;

    set ([] (void*, void*) { return 0; });
    return true;
#endif
}

} // namespace korvalith::test
