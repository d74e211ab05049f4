#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's dispatcher of one batch of pending messages (defined in juce_events, not in its
// headers): lets tests run the message loop without JUCE_MODAL_LOOPS_PERMITTED.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace korvalith::test
{
/** Delivers every message posted so far on the calling (message) thread, leaving the queue empty. */
inline void drainMessageQueue()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Runs the message loop until the condition holds or the time is up; true when it held. */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        drainMessageQueue();
        juce::Thread::sleep (1);
    }

    return true;
}
} // namespace korvalith::test
