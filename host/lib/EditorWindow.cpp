/*
 * Opens a module's editor as a desktop window and drives it for tests. Xlib and XTest functions
 * are looked up at run time, and clicks and drags are sent as synthetic pointer events at
 * window-relative positions. Screen pixels are read back to check that the window painted, or to
 * compare images or save them. EditorWindow::open checks for a display, shows the editor at the
 * screen origin and owns it until destruction. Destruction hides it and drains queued messages
 * before handing it back. setPluginStateProperty rewrites one attribute of the plug-in's saved XML
 * and loads the state back.
 */
#include "EditorWindow.h"

// The X11 side of the window helpers (the Windows build's are in EditorWindowWindows.cpp).
#if ! JUCE_WINDOWS
#include <dlfcn.h>

// Types and the XGetPixel and XDestroyImage macros only: the functions are looked up at run time.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#endif

namespace korvalith::host
{

namespace
{
#if ! JUCE_WINDOWS
/** Xlib and XTest entry points, looked up at run time so the harness links no X library itself. */
struct XLibrary
{
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using Flush = int (*) (void*);
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    using FakeMotion = int (*) (void*, int, int, int, unsigned long);
    using FakeButton = int (*) (void*, unsigned int, int, unsigned long);
    using DefaultRootWindow = ::Window (*) (::Display*);
    using GetImage = ::XImage* (*) (::Display*, ::Drawable, int, int, unsigned int, unsigned int, unsigned long, int);

    XLibrary()
    {
        // Either library may be missing; its entry points then stay null, and each caller checks
        // the ones it uses.
        x11 = dlopen ("libX11.so.6", RTLD_LAZY);
        xtst = dlopen ("libXtst.so.6", RTLD_LAZY);

        if (x11 != nullptr)
        {
            openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
            flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
            setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler"));
            defaultRootWindow = reinterpret_cast<DefaultRootWindow> (dlsym (x11, "XDefaultRootWindow"));
            getImage = reinterpret_cast<GetImage> (dlsym (x11, "XGetImage"));
        }

        if (xtst != nullptr)
        {
            fakeMotion = reinterpret_cast<FakeMotion> (dlsym (xtst, "XTestFakeMotionEvent"));
            fakeButton = reinterpret_cast<FakeButton> (dlsym (xtst, "XTestFakeButtonEvent"));
        }
    }

    // A function-local static, so the libraries are opened once, on first use, and are not closed
    // here.
    static XLibrary& get()
    {
        static XLibrary library;
        return library;
    }

    void* x11 = nullptr;
    void* xtst = nullptr;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    Flush flush = nullptr;
    SetErrorHandler setErrorHandler = nullptr;
    FakeMotion fakeMotion = nullptr;
    FakeButton fakeButton = nullptr;
    DefaultRootWindow defaultRootWindow = nullptr;
    GetImage getImage = nullptr;
};

// Does nothing, so an X error is ignored instead of reaching Xlib's default handler, which ends
// the process.
int ignoreXError (void*, void*)
{
    return 0;
}
#endif

/** Pumps until every message posted before the call has run (messages run in the order posted). */
void runMessagesPostedSoFar()
{
    // Shared, so the flag outlives this call if the posted lambda runs after the time limit has
    // passed.
    auto reached = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });

    // Gives up after 20 seconds, so a marker that never runs cannot hang the caller.
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! *reached && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
} // namespace

#if ! JUCE_WINDOWS
bool isDisplayAvailable()
{
    auto& x = XLibrary::get();
    // An empty DISPLAY is refused without trying to connect; otherwise a connection is opened and
    // closed at once, as a probe.
    if (x.openDisplay == nullptr || x.closeDisplay == nullptr
        || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

    auto* display = x.openDisplay (nullptr);
    if (display == nullptr)
        return false;

    x.closeDisplay (display);
    return true;
}

void installTolerantXErrorHandler()
{
    if (auto* set = XLibrary::get().setErrorHandler)
        set (ignoreXError);
}
#endif

//==============================================================================
std::unique_ptr<EditorWindow> EditorWindow::open (juce::AudioPluginInstance& instance, juce::String& error)
{
    if (! isDisplayAvailable())
    {
        error = "no X display (run under xvfb-run)";
        return nullptr;
    }

    installTolerantXErrorHandler();

    // Owns the editor the instance creates; the destructor tells the instance before freeing it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = "the module has no editor";
        return nullptr;
    }

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Set again once the native window exists, so any handler installed while that window was
    // created is replaced by the tolerant one.
    installTolerantXErrorHandler();
    return std::unique_ptr<EditorWindow> (new EditorWindow (instance, std::move (editor)));
}

EditorWindow::EditorWindow (juce::AudioPluginInstance& i, std::unique_ptr<juce::AudioProcessorEditor> e)
    : instance (i)
    , editor (std::move (e))
{
}

EditorWindow::~EditorWindow()
{
    if (editor != nullptr)
    {
        editor->setVisible (false);
        editor->removeFromDesktop();

        // The framework's X11 embedding posts a call to its window, not guarded against the
        // window's deletion, for each move or resize of the module's window it hears of. Such a
        // call still queued when the window goes runs on freed memory: let the queued ones run
        // first. Twice, as the first round may read X events that post more of them.
        runMessagesPostedSoFar();
        runMessagesPostedSoFar();

        // The instance must drop its pointer to the editor before the editor is freed.
        instance.editorBeingDeleted (editor.get());
        editor.reset();
    }
}

juce::Rectangle<int> EditorWindow::getScreenBounds() const
{
    // When the window has a native peer, the peer's bounds give its real screen position; the
    // component's own bounds serve otherwise.
    if (auto* peer = editor->getPeer())
        return peer->getBounds();

    return editor->getScreenBounds();
}

#if ! JUCE_WINDOWS
bool EditorWindow::click (juce::Point<int> position, bool doubleClick)
{
    auto& x = XLibrary::get();
    if (x.fakeMotion == nullptr || x.fakeButton == nullptr || x.openDisplay == nullptr)
        return false;

    // Each call opens its own connection and flushes before closing it, so the synthetic events
    // are sent before the call returns.
    auto* display = x.openDisplay (nullptr);
    if (display == nullptr)
        return false;

    const auto target = getScreenBounds().getPosition() + position;
    // Screen -1 means the current screen, and the last argument is a delay in milliseconds.
    x.fakeMotion (display, -1, target.x, target.y, 0);

    for (int i = 0; i < (doubleClick ? 2 : 1); ++i)
    {
        // Button 1 is pressed and then released; a double click sends this pair twice with no
        // delay.
        x.fakeButton (display, 1, 1, 0);
        x.fakeButton (display, 1, 0, 0);
    }

    x.flush (display);
    x.closeDisplay (display);
    return true;
}

bool EditorWindow::drag (juce::Point<int> from, juce::Point<int> to)
{
    auto& x = XLibrary::get();
    if (x.fakeMotion == nullptr || x.fakeButton == nullptr || x.openDisplay == nullptr)
        return false;

    auto* display = x.openDisplay (nullptr);
    if (display == nullptr)
        return false;

    const auto origin = getScreenBounds().getPosition();
    const auto start = origin + from;
    x.fakeMotion (display, -1, start.x, start.y, 0);
    x.fakeButton (display, 1, 1, 0);

    // Each step 10 ms apart, as a hand's drag arrives.
    constexpr int steps = 16;
    for (int i = 1; i <= steps; ++i)
    {
        // Integer steps along the line from start to end. From (0, 0) to (160, 80), step i lands
        // at (10i, 5i), and step 16 lands exactly on the target, where the button is released.
        const auto p = origin + from + (to - from) * i / steps;
        x.fakeMotion (display, -1, p.x, p.y, 10);
    }

    x.fakeButton (display, 1, 0, 10);
    x.flush (display);
    x.closeDisplay (display);
    return true;
}
#endif

bool EditorWindow::hasPainted() const
{
    const auto bounds = getScreenBounds();
    const auto image = grabScreenArea (bounds);
    // A grab clipped by the screen edge comes back smaller than the window and counts as not
    // painted.
    if (! image.isValid() || image.getBounds() != bounds.withZeroOrigin())
        return false;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // A 4 by 4 grid of cells; each cell must hold a pixel whose RGB is not zero, checked on every
    // second row and column. An 800 by 600 window gives cells of 200 by 150, with up to 7500
    // samples each.
    constexpr int cells = 4;

    for (int row = 0; row < cells; ++row)
    {
        for (int column = 0; column < cells; ++column)
        {
            const auto cell = image.getBounds().getProportion (
                juce::Rectangle<float> ((float) column / cells, (float) row / cells, 1.0f / cells, 1.0f / cells));
            bool drawn = false;

            for (int y = cell.getY(); y < cell.getBottom() && ! drawn; y += 2)
                for (int x = cell.getX(); x < cell.getRight() && ! drawn; x += 2)
                    drawn = (pixels.getPixelColour (x, y).getARGB() & 0xffffffu) != 0;

            // One blank cell is enough to report that the window has not painted yet.
            if (! drawn)
                return false;
        }
    }

    return true;
}

//==============================================================================
#if ! JUCE_WINDOWS
juce::Image grabScreenArea (juce::Rectangle<int> area)
{
    auto& x = XLibrary::get();
    if (x.openDisplay == nullptr || x.defaultRootWindow == nullptr || x.getImage == nullptr)
        return {};

    auto* display = static_cast<::Display*> (x.openDisplay (nullptr));
    if (display == nullptr)
        return {};

    juce::Image result;
    const auto screen = juce::Rectangle<int> (0, 0, DisplayWidth (display, DefaultScreen (display)),
                                              DisplayHeight (display, DefaultScreen (display)));
    // The returned image has the clipped size; an area wholly off screen gives an invalid image.
    area = area.getIntersection (screen);

    if (! area.isEmpty())
    {
        // Errors (a window going away meanwhile) reach the tolerant handler and give no image.
        installTolerantXErrorHandler();
        auto* image = x.getImage (display, x.defaultRootWindow (display), area.getX(), area.getY(),
                                  (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);

        if (image != nullptr)
        {
            result = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
            juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

            // A 24-bit TrueColor visual (as Xvfb's): red, green and blue in the low three bytes.
            const auto direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;

            for (int py = 0; py < area.getHeight(); ++py)
            {
                const auto* row = reinterpret_cast<const juce::uint8*> (image->data) + py * image->bytes_per_line;

                for (int px = 0; px < area.getWidth(); ++px)
                {
                    const auto value = direct ? juce::ByteOrder::littleEndianInt (row + 4 * px)
                                              : (juce::uint32) XGetPixel (image, px, py);
                    // Alpha is forced opaque, and only the low 24 bits (red, green and blue) are
                    // kept.
                    pixels.setPixelColour (px, py, juce::Colour (0xff000000u | (value & 0xffffffu)));
                }
            }

            // XGetImage allocated this image; it is freed once its pixels are copied.
            XDestroyImage (image);
        }
    }

    x.closeDisplay (display);
    return result;
}
#endif

bool haveSamePixels (const juce::Image& a, const juce::Image& b)
{
    // Invalid images, or images of different size, never match; otherwise pixels are compared
    // until the first difference.
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;

    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (first.getPixelColour (x, y) != second.getPixelColour (x, y))
                return false;

    return true;
}

#if ! JUCE_WINDOWS
bool captureScreenArea (juce::Rectangle<int> area, const juce::File& png, juce::String& error)
{
    // ImageMagick crop geometry, width x height + x + y: a 400 by 300 area at (10, 20) gives
    // "400x300+10+20".
    const auto crop = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                      + juce::String (area.getX()) + "+" + juce::String (area.getY());
    const auto dump = juce::File::createTempFile (".xwd");

    juce::ChildProcess xwd;
    // Dumps the whole root window to a temporary file. A failed start, a run longer than 30 s or a
    // non-zero exit counts as failure, and the dump is then removed.
    if (! xwd.start (juce::StringArray { "xwd", "-root", "-silent", "-out", dump.getFullPathName() })
        || ! xwd.waitForProcessToFinish (30000) || xwd.getExitCode() != 0)
    {
        error = "xwd failed (is x11-apps installed?)";
        dump.deleteFile();
        return false;
    }

    juce::ChildProcess convert;
    // +repage drops the page offset left by the crop, so the PNG is a plain image of the area's
    // size.
    const auto converted = convert.start (juce::StringArray { "convert", "xwd:" + dump.getFullPathName(), "-crop", crop,
                                                              "+repage", "png:" + png.getFullPathName() })
                           && convert.waitForProcessToFinish (30000) && convert.getExitCode() == 0;
    // Removed whether or not the conversion worked.
    dump.deleteFile();

    if (! converted)
    {
        error = "convert failed (is imagemagick installed?)";
        return false;
    }

    return true;
}
#endif

} // namespace korvalith::host

#include "PluginHost.h"

namespace korvalith::host
{

bool setPluginStateProperty (PluginHost& host, const juce::String& name, const juce::var& value)
{
    // The host's state is binary XML with a child named "IComponent". That child's text is base64
    // of the component's state, which is itself a binary XML block of the plug-in's own state.
    const auto state = host.saveState();
    auto head = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return false;

    juce::MemoryBlock componentState;
    componentState.fromBase64Encoding (component->getAllSubText());
    auto pluginState =
        juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
    // Nine bytes is the least a block can hold: four magic bytes, four length bytes and the
    // terminator.
    if (pluginState == nullptr || componentState.getSize() < 9)
        return false;

    // The plug-in's XML block (magic, length, text, terminator) may be followed by data the
    // framework's client appends; keep that as it is.
    const auto textLength =
        (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (componentState.getData()) + 4);
    // The block ends after the 8-byte header, the text and one terminator byte, so a 100-byte text
    // ends at 109. jmin keeps this inside the data if the length field claims more.
    const auto blockEnd = juce::jmin (componentState.getSize(), 8 + textLength + 1);

    pluginState->setAttribute (name, value.toString());
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*pluginState, edited);
    // The rewritten XML block comes first, followed unchanged by whatever bytes came after the old
    // block.
    edited.append (static_cast<const char*> (componentState.getData()) + blockEnd, componentState.getSize() - blockEnd);

    // Swaps in the new base64 text before the outer XML is turned back into a state and loaded.
    component->deleteAllTextElements();
    component->addTextElement (edited.toBase64Encoding());

    juce::MemoryBlock newState;
    juce::AudioProcessor::copyXmlToBinary (*head, newState);
    host.loadState (newState);
    return true;
}

} // namespace korvalith::host
