#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvalith::host
{

/**
    The hosted instance's own editor shown in a real desktop window, as a DAW shows it: the module
    draws into a native child window of its own (so a component snapshot from this side is black;
    capture the screen instead).

    Needs an X display (run under xvfb-run when there is none). Message thread only; pump the
    message loop to let the module draw.
*/
class EditorWindow
{
public:
    /** Opens the editor at the screen's top-left corner; nothing and an error text when it cannot. */
    static std::unique_ptr<EditorWindow> open (juce::AudioPluginInstance& instance, juce::String& error);

    /** Closes the window and deletes the editor (the host's order: detach, then delete). */
    ~EditorWindow();

    /** The window's area on the screen, in physical pixels. */
    [[nodiscard]] juce::Rectangle<int> getScreenBounds() const;

    /**
        Clicks the left mouse button at a point of the window (physical pixels from its top-left
        corner) through the X test extension, so the module sees a real click; optionally twice
        (a double-click). False when the extension is missing.
    */
    bool click (juce::Point<int> position, bool doubleClick = false);

    /**
        Presses the left button at one point of the window, moves to another in small steps and
        releases it there (physical pixels from its top-left corner), through the X test extension.
        False when the extension is missing.
    */
    bool drag (juce::Point<int> from, juce::Point<int> to);

    /**
        True once the module has drawn its view over the whole window: the host side paints black
        behind it, so the window has been drawn when every cell of a 4 x 4 grid over its area on
        the screen holds a pixel that is not black. Pump the message loop while waiting for this.
    */
    [[nodiscard]] bool hasPainted() const;

private:
    explicit EditorWindow (juce::AudioPluginInstance&, std::unique_ptr<juce::AudioProcessorEditor>);

    juce::AudioPluginInstance& instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** True when an X display can be opened (DISPLAY is set and reachable). */
[[nodiscard]] bool isDisplayAvailable();

/**
    Replaces Xlib's default error handler (which exits the process) by one that ignores errors:
    a bare X server without a window manager lacks the atoms JUCE asks for on its first window.
*/
void installTolerantXErrorHandler();

/**
    What the screen shows in an area (physical pixels, clipped to the screen), read from the X server:
    it includes every window drawn there, the module's own and pop-up menus. An invalid image when
    the display cannot be read.
*/
[[nodiscard]] juce::Image grabScreenArea (juce::Rectangle<int> area);

/** True when both images are valid, of one size and equal pixel for pixel. */
[[nodiscard]] bool haveSamePixels (const juce::Image& a, const juce::Image& b);

/** Writes the screen area to a PNG (xwd and ImageMagick's convert); false and an error text on failure. */
bool captureScreenArea (juce::Rectangle<int> area, const juce::File& png, juce::String& error);

} // namespace korvalith::host

namespace korvalith::host
{
class PluginHost;

/**
    Sets a property of the plug-in's own state tree (an attribute of its root element) by a state
    round trip through the host: save, edit, load. For settings that are not parameters, such as
    the editor's "ui_scale". False when the state is not in the expected form.
*/
bool setPluginStateProperty (PluginHost& host, const juce::String& name, const juce::var& value);
} // namespace korvalith::host
