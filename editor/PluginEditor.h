#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/PresetStore.h"
#include "editor/SpectrumAnalyser.h"
#include "editor/SpectrumPainter.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class KorvalithAudioProcessor;

/**
    The plug-in window: a fixed 1900 x 1000 logical-pixel editor, scaled only by a component
    transform (host scale times the user's UI scale). Everything here runs on the message thread.

    The methods are split by concern: construction and parameter bindings (EditorConstruction),
    control handlers (EditorHandlers), mouse interaction on the spectrum (EditorMouse), layout, drawers and UI scale
   (EditorLayout), painting (EditorPainting), the timer (EditorTimer) and the spectrum display (EditorSpectrum); the
    look-and-feel and the limited slider have files of their own.
*/
class KorvalithAudioProcessorEditor
    : public juce::AudioProcessorEditor
    , private juce::Timer
{
public:
    explicit KorvalithAudioProcessorEditor (KorvalithAudioProcessor&);
    ~KorvalithAudioProcessorEditor() override;

    //==============================================================================
    /** The editor's one look-and-feel: picks a style per widget by its component ID. */
    class OmbrixLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        OmbrixLookAndFeel();

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool highlighted, bool down) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

        void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
        void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                const juce::Colour* textColour) override;
        int getPopupMenuBorderSize() override { return 6; }

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosition,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

        /** The slope class 0-4 of a slope menu text ("6 dB/oct" ... "48 dB/oct"). */
        [[nodiscard]] static int getSlopeClass (const juce::String& text) noexcept;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixLookAndFeel)
    };

    /** A slider whose user-given values (drag, wheel, double-click and Alt-click reset) pass a limit function. */
    class LimitedSlider : public juce::Slider
    {
    public:
        LimitedSlider() = default;

        /** Applied to every value the user gives; empty means no limit. */
        std::function<double (double)> limitFunction;

        double snapValue (double attemptedValue, DragMode) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;

    private:
        /** Runs a framework mouse handler with the reset value passed through the limit. */
        template<typename Handler>
        void withLimitedResetValue (Handler&& handler);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimitedSlider)
    };

    /** The five settings of one band, in the order drive, mix, dynamics, mode (choice index), bypass (0/1). */
    struct BandParameters
    {
        float drive = 0.0f;
        float mix = 100.0f;
        float dynamics = 50.0f;
        float mode = 1.0f;
        float bypass = 0.0f;
    };

    /** A 160 ms eased animation of one value. */
    struct Tween
    {
        float current = 1.0f;
        float start = 1.0f;
        float end = 1.0f;
        double startTime = 0.0;
        bool running = false;
    };

    //==============================================================================
    // Component overrides
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;
    void setScaleFactor (float newScale) override;

    //==============================================================================
    // Mouse interaction on the spectrum (EditorMouse)
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** 1, 2 or 3 for the slope chip under the point, else 0. */
    [[nodiscard]] int hitTestSlopeChip (juce::Point<float>) const;
    /** 3 for the high-pass handle, 4 for the low-pass handle under the point, else 0. */
    [[nodiscard]] int hitTestFilterHandle (juce::Point<float>) const;
    /** 1 or 2 for a split marker that can be grabbed at the point, else 0. */
    [[nodiscard]] int hitTestSplitHandle (juce::Point<float>) const;
    /** What a drag moves: 0 nothing, 1 split 1, 2 split 2, 3 the high-pass, 4 the low-pass handle. */
    [[nodiscard]] int getDragTarget() const noexcept { return dragTarget; }
    [[nodiscard]] bool isHoverReadoutShown() const noexcept { return showHoverReadout; }

    //==============================================================================
    // Parameters and band binding
    /** Binds the band widgets to a band (1-4), tells the processor and refreshes the controls. */
    void selectBand (int band);
    /** Brings switches, texts and enabled states in line with the parameters. */
    void refreshControls();
    [[nodiscard]] BandParameters readBandParameters (int band) const;
    void writeBandParameters (int band, const BandParameters& values);
    /** The parameter's current plain value. */
    [[nodiscard]] float getParameterValue (juce::StringRef parameterId) const;
    /** Writes a plain value (snapped to the range and step) and notifies the host; unknown IDs do nothing. */
    void setParameterValue (const juce::String& parameterId, float plainValue);
    /** The item ID of the first item whose text equals the string exactly; 0 when none does. */
    [[nodiscard]] static int findItemIdForText (const juce::ComboBox&, const juce::String& text);

    //==============================================================================
    // Layout, drawers and UI scale
    [[nodiscard]] juce::Rectangle<float> getSpectrumArea() const;
    [[nodiscard]] juce::Rectangle<int> getBottomPanelArea() const;
    [[nodiscard]] juce::Rectangle<int> getColumnArea (int column) const;
    /** Chooses a drawer (0-2) or none (-1) and starts the openness animation. */
    void selectDrawer (int drawer);
    /** Applies a user UI scale, snapped to 50, 75, 100, 125 or 150 %. */
    void setUiScale (float scale);
    [[nodiscard]] float getUiScale() const noexcept { return uiScale; }
    [[nodiscard]] int getActiveDrawer() const noexcept { return activeDrawer; }
    [[nodiscard]] const Tween& getDrawerOpenness() const noexcept { return drawerOpenness; }
    [[nodiscard]] bool getMarkersFollowDrawer() const noexcept { return markersFollowDrawer; }
    [[nodiscard]] int getCurrentBand() const noexcept { return currentBand; }
    /** One timer tick's drawer step at the time now (ms). */
    void advanceDrawerOpenness (double now);

    //==============================================================================
    // Spectrum display queries, shared by painting and mouse handling
    /** Frequency of display point i (0-1535) in Hz. */
    [[nodiscard]] static float displayPointFrequency (int index);
    /** x of a frequency (clamped to 20 Hz-20 kHz) on the spectrum's axis. */
    [[nodiscard]] float frequencyToX (float frequency) const;
    /** Frequency at an x position: 20 Hz left of the spectrum area, 20 kHz right of it. */
    [[nodiscard]] float xToFrequency (float x) const;
    /** Harmonic lock on, Zero Latency and more than one band: the splits follow the fundamental. */
    [[nodiscard]] bool isHarmonicSplitMode() const;
    /** Bands shown on the spectrum, 1 to 4. */
    [[nodiscard]] int getDisplayedBandCount() const;
    /** Frequency in Hz at which split 1, 2 or 3 is shown (0 when not in use). */
    [[nodiscard]] float getSplitFrequency (int split) const;
    /** Where the slope chips and the filter handles were last drawn. */
    [[nodiscard]] const SpectrumHitAreas& getSpectrumHitAreas() const noexcept { return spectrumHitAreas; }
    [[nodiscard]] const SpectrumAnalyser& getSpectrumAnalyser() const noexcept { return spectrumAnalyser; }
    /** The band activity levels as shown, following the processor's by 22 % per tick. */
    [[nodiscard]] const std::array<float, 4>& getDisplayBandLevels() const noexcept { return displayBandLevels; }

    //==============================================================================
    // Painting
    /** A knob's caption: the label above it and its current value below. */
    struct KnobCaption
    {
        const juce::Component* knob;
        juce::String label;
        juce::String value;
    };
    /** The thirteen knob captions, in drawing order, from the knobs' current values. */
    [[nodiscard]] std::vector<KnobCaption> getKnobCaptions() const;
    /** The footer's sample-rate text: "44.1 kHz", or "48 kHz" before the processor is prepared. */
    [[nodiscard]] juce::String getSampleRateText() const;

    //==============================================================================
    /** Every child widget with its member name, for tests and tools (message thread). */
    [[nodiscard]] std::vector<std::pair<juce::String, juce::Component*>> getNamedWidgets();

private:
    friend struct EditorTestAccess;

    void timerCallback() override;

    // Construction helpers
    void setUpRotarySlider (juce::Slider&, bool driveStyle);
    void setUpSectionPowerButton (juce::Button&);
    void setUpDrawerTab (juce::TextButton&, int index);
    void setUpComboBoxes();
    void setUpPresetNameEditor();
    void setUpButtons();
    void attachFixedParameters();
    void installHandlers();

    // Control handlers
    [[nodiscard]] double highPassLimit (double value) const;
    [[nodiscard]] double lowPassLimit (double value) const;
    [[nodiscard]] juce::PopupMenu makeUiScaleMenu() const;
    void showUiScaleMenu();
    void onUiScaleChosen (int result);
    void onDrawerTabClicked (int index);
    void onLinearPhaseClicked();
    void onHarmonicSourceClicked();
    void onAntiAliasingClicked();
    void onBypassClicked();
    void onHarmonicClicked();
    void onFiltersPowerClicked();
    void onSaturationPowerClicked();
    void onGuitarPowerClicked();
    void seedBandFourFromBandThree();
    void onSlopeChosen (int chip, int result);
    static void ignoreMenuResult (int) {}

    // Presets and the impulse-response file (filled in by the preset store and file loading)
    void onPresetBoxChanged();
    void onSavePresetClicked();
    void onDeletePresetClicked();
    void onLoadImpulseClicked();
    void onImpulseFileChosen (const juce::FileChooser&);
    /** Loads a chosen impulse file; a failure is shown to the user. False when nothing was loaded. */
    bool loadImpulseFile (const juce::File&);
    void refreshPresetList();

    // Mouse interaction (EditorMouse)
    [[nodiscard]] bool isInSpectrumArea (juce::Point<float>) const;
    [[nodiscard]] bool isInBottomPanel (juce::Point<float>) const;
    [[nodiscard]] juce::PopupMenu makeSlopeMenu (int chip);
    void showSlopeMenu (int chip);
    void selectBandAt (float x);
    void startRemovedSplitGhost (float frequency, int slopeIndex, float startAlpha);
    void startSplitAppearTween (int split);
    /** Puts back what the first press of a double-click changed (band selection, a split it moved). */
    void undoFirstPressOfDoubleClick();
    bool removeSplitAt (float x);
    void addSplitAt (float x);

    // Layout
    void layoutPanels();
    void showDrawerComponents();
    [[nodiscard]] static float tweenValue (double startTime, float from, float to);
    void applyScaleTransform();

    // Painting
    void paintHeader (juce::Graphics&);
    void paintBottomPanel (juce::Graphics&);
    void paintKnobCaptions (juce::Graphics&);
    void paintFooter (juce::Graphics&);

    // Spectrum display: the timer's spectrum step, the scene painting draws (EditorSpectrumDisplay)
    void advanceSpectrum (double now);
    void paintSpectrumArea (juce::Graphics&);
    void paintHoverReadout (juce::Graphics&);
    [[nodiscard]] SpectrumDisplay::SplitInputs readSplitInputs() const;
    [[nodiscard]] SpectrumScene makeSpectrumScene() const;

    // Preset list (EditorPresetList)
    [[nodiscard]] const PresetEntry* getShownPresetEntry() const;

    //==============================================================================
    KorvalithAudioProcessor& processorRef;

    // Declared before every widget so that it outlives them all: a combo box whose pop-up is
    // open while the window closes still refers to it until the box itself goes.
    OmbrixLookAndFeel lookAndFeel;

    juce::Slider mixKnob, dynamicsKnob, driveKnob, outputTrimKnob, fundamentalKnob, biasKnob, lookaheadKnob,
        confidenceKnob, pitchCountKnob;
    LimitedSlider highPassKnob, lowPassKnob;
    juce::Slider irWetKnob, irLevelKnob;
    juce::ComboBox modeBox, cabinetBox, presetBox;
    juce::TextEditor presetNameEditor;
    juce::ToggleButton bypassButton { "Bypass" };
    juce::ToggleButton soloButton { "Solo" };
    juce::TextButton bandBypassButton { "x" };
    juce::ToggleButton filtersPowerButton, saturationPowerButton, guitarPowerButton;
    juce::TextButton loadImpulseButton { "Load" }, linearPhaseButton { "Linear Phase" }, harmonicButton { "Harmonic" },
        harmonicSourceButton { "Manual" }, octaveLockButton { "Oct" }, preAttackButton { "Pre" },
        antiAliasingButton { "OFF" }, uiScaleButton { "100%" }, savePresetButton { "Save" },
        deletePresetButton { "Delete" };
    std::array<juce::TextButton, 3> drawerTabs;

    bool ignorePresetBoxChange = false;
    int activeDrawer = -1;
    int shownDrawer = -1;
    Tween drawerOpenness;
    bool markersFollowDrawer = false;

    /** A split marker fading in after a split is added: the split's index 0-2, -1 for none. */
    struct SplitAppearTween : Tween
    {
        int splitIndex = -1;
    };
    SplitAppearTween splitAppearTween;

    /** The marker of a removed split fading out; its chip cannot be hit. */
    struct RemovedSplitGhost
    {
        bool running = false;
        float frequency = 1000.0f;
        int slopeIndex = 0;
        float currentAlpha = 0.0f, startAlpha = 1.0f, endAlpha = 0.0f;
        double startTime = 0.0;
    };
    RemovedSplitGhost removedSplitGhost;

    /** Tells a user's click on harmonicButton from the attachment showing a parameter change. */
    struct UserClickDetector : juce::Button::Listener
    {
        std::function<bool()> parameterIsOn;
        bool lastClickWasUser = false;
        void buttonClicked (juce::Button* button) override
        {
            lastClickWasUser = button->getToggleState() != parameterIsOn();
        }
    };
    UserClickDetector harmonicClickDetector;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    std::unique_ptr<SliderAttachment> mixAttachment, dynamicsAttachment, driveAttachment, outputTrimAttachment,
        highPassAttachment, lowPassAttachment, fundamentalAttachment, biasAttachment, lookaheadAttachment,
        confidenceAttachment, pitchCountAttachment;
    std::unique_ptr<ButtonAttachment> harmonicAttachment, octaveLockAttachment, preAttackAttachment;
    std::unique_ptr<SliderAttachment> irWetAttachment, irLevelAttachment;
    std::unique_ptr<ComboBoxAttachment> modeAttachment, cabinetAttachment;
    std::unique_ptr<ButtonAttachment> soloAttachment, bandBypassAttachment;

    std::unique_ptr<juce::FileChooser> impulseFileChooser;
    bool impulseFileChooserOpen = false;

    float uiScale = 1.0f;
    float hostScale = 1.0f;

    /** The spectrum analysis and its curve; its transform and tables are built once with the editor. */
    SpectrumAnalyser spectrumAnalyser;
    std::array<float, 4> displayBandLevels {};

    juce::Point<int> mousePosition { -1, -1 };
    bool showHoverReadout = false;
    int dragTarget = 0;

    /** What a single press may change, taken at the press that could start a double-click. */
    struct PressSnapshot
    {
        int band = 1;
        float cross1 = 0.0f, cross2 = 0.0f;
        /** Set by the second press of a double-click that will add or remove a split. */
        bool armed = false;
    };
    PressSnapshot firstPress;

    int currentBand = 1;

    /** Where painting last put the slope chips and the filter handles. */
    SpectrumHitAreas spectrumHitAreas;

    /** The user's presets; the list entries keep the file each was listed from. */
    PresetStore presetStore { processorRef };
    std::vector<PresetEntry> presetEntries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvalithAudioProcessorEditor)
};
