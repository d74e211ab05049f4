#include "EditorWindow.h"

// The Windows side of the window helpers: input through SendInput, pictures through GDI. Under
// Wine the windows land on Wine's X display, so the same helpers serve there.
#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cmath>

namespace korvalith::host
{

namespace
{
bool runsUnderWine()
{
    auto* ntdll = ::GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress (ntdll, "wine_get_version") != nullptr;
}

void sendButton (DWORD flags)
{
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput (1, &input, sizeof (input));
}

/** Moves the pointer as a mouse would, so that the windows under it hear of the move. */
bool movePointer (juce::Point<int> to)
{
    const auto width = ::GetSystemMetrics (SM_CXSCREEN), height = ::GetSystemMetrics (SM_CYSCREEN);

    if (width <= 1 || height <= 1)
        return false;

    // Absolute positions run from 0 to 65535 across the primary screen.
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dx = (LONG) std::lround (to.x * 65535.0 / (width - 1));
    input.mi.dy = (LONG) std::lround (to.y * 65535.0 / (height - 1));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    return ::SendInput (1, &input, sizeof (input)) == 1;
}

/** Lets the windows handle the input so far: Windows merges queued pointer moves into one. */
void handleInputFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::Rectangle<int> screenBounds()
{
    return { 0, 0, ::GetSystemMetrics (SM_CXSCREEN), ::GetSystemMetrics (SM_CYSCREEN) };
}
} // namespace

bool isDisplayAvailable()
{
    // Wine draws its windows on an X display: without one it has none to open.
    if (runsUnderWine() && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

    return ! screenBounds().isEmpty();
}

void installTolerantXErrorHandler() {}

bool EditorWindow::click (juce::Point<int> position, bool doubleClick)
{
    const auto target = getScreenBounds().getPosition() + position;

    if (! movePointer (target))
        return false;

    handleInputFor (10);

    for (int i = 0; i < (doubleClick ? 2 : 1); ++i)
    {
        sendButton (MOUSEEVENTF_LEFTDOWN);
        sendButton (MOUSEEVENTF_LEFTUP);
    }

    return true;
}

bool EditorWindow::drag (juce::Point<int> from, juce::Point<int> to)
{
    const auto origin = getScreenBounds().getPosition();
    const auto start = origin + from;

    if (! movePointer (start))
        return false;

    handleInputFor (10);
    sendButton (MOUSEEVENTF_LEFTDOWN);

    // Each step 10 ms apart, as a hand's drag arrives.
    constexpr int steps = 16;
    for (int i = 1; i <= steps; ++i)
    {
        const auto p = origin + from + (to - from) * i / steps;
        handleInputFor (10);
        movePointer (p);
    }

    handleInputFor (10);
    sendButton (MOUSEEVENTF_LEFTUP);
    return true;
}

juce::Image grabScreenArea (juce::Rectangle<int> area)
{
    area = area.getIntersection (screenBounds());

    if (area.isEmpty())
        return {};

    auto* screen = ::GetDC (nullptr);
    auto* memory = ::CreateCompatibleDC (screen);

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
    info.bmiHeader.biWidth = area.getWidth();
    info.bmiHeader.biHeight = -area.getHeight(); // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    void* bits = nullptr;
    auto* bitmap = ::CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    juce::Image result;

    if (bitmap != nullptr)
    {
        auto* previous = ::SelectObject (memory, bitmap);

        if (::BitBlt (memory, 0, 0, area.getWidth(), area.getHeight(), screen, area.getX(), area.getY(), SRCCOPY))
        {
            ::GdiFlush();
            result = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
            juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
            const auto* words = static_cast<const juce::uint32*> (bits);

            // Blue, green, red and an unused byte per pixel: 0x00rrggbb read as a little-endian word.
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                    pixels.setPixelColour (x, y,
                                           juce::Colour (0xff000000u | (words[y * area.getWidth() + x] & 0xffffffu)));
        }

        ::SelectObject (memory, previous);
        ::DeleteObject (bitmap);
    }

    ::DeleteDC (memory);
    ::ReleaseDC (nullptr, screen);
    return result;
}

bool captureScreenArea (juce::Rectangle<int> area, const juce::File& png, juce::String& error)
{
    const auto image = grabScreenArea (area);

    if (! image.isValid())
    {
        error = "the screen area could not be read";
        return false;
    }

    png.deleteFile();
    juce::FileOutputStream out (png);
    juce::PNGImageFormat format;

    if (! out.openedOk() || ! format.writeImageToStream (image, out))
    {
        error = "could not write " + png.getFullPathName();
        return false;
    }

    return true;
}

} // namespace korvalith::host
#endif
