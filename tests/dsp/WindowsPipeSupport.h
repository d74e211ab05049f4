#pragma once

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace impulseFiles
{
/**
    A named pipe (\\.\pipe\NAME) with a server end that waits for a client and never writes: a
    reader that opens it and reads would block until the pipe closes, as one reading a POSIX FIFO
    without a writer would. Closing it (or the destructor) unblocks such a reader.
*/
class ScopedNamedPipe
{
public:
    explicit ScopedNamedPipe (const juce::String& name)
        : path ("\\\\?\\pipe\\" + name + "-" + juce::String ((int) ::GetCurrentProcessId()) + ".wav")
        , server (::CreateNamedPipeW (path.replace ("\\\\?\\", "\\\\.\\").toWideCharPointer(), PIPE_ACCESS_DUPLEX,
                                      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr))
    {
    }

    ~ScopedNamedPipe() { close(); }

    ScopedNamedPipe (const ScopedNamedPipe&) = delete;
    ScopedNamedPipe& operator= (const ScopedNamedPipe&) = delete;

    [[nodiscard]] bool isOpen() const { return server != INVALID_HANDLE_VALUE; }

    void close()
    {
        if (isOpen())
        {
            ::DisconnectNamedPipe (server);
            ::CloseHandle (server);
            server = INVALID_HANDLE_VALUE;
        }
    }

    /** The pipe's path, ending in ".wav" so that the audio formats claim it by name. In the
        "\\?\" form: a juce::File would fold the "." of "\\.\pipe\" away. */
    const juce::String path;

private:
    HANDLE server;
};
} // namespace impulseFiles
#endif
