#include "dsp/LookaheadDelay.h"

#include <algorithm>
#include <cstring>

void LookaheadDelay::prepare (int maxDelayInSamples, int numChannels)
{
    // The same capacity as a framework delay line of this maximum: never below 3 samples.
    maximumDelay = std::max (4, maxDelayInSamples + 1) - 1;
    channelCount = std::clamp (numChannels, 0, 2);
    ringSize = maximumDelay + 1 + kBlockSamples;
    storage.assign ((size_t) channelCount * (size_t) ringSize, 0.0f);
    reset();
}

void LookaheadDelay::reset() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
    writePositions = {};
}

int LookaheadDelay::clampDelay (int delay) const noexcept
{
    return std::clamp (delay, 0, maximumDelay);
}

void LookaheadDelay::store (float* ring, int writePosition, const float* source, int n) const noexcept
{
    const int first = std::min (n, ringSize - writePosition);
    std::memcpy (ring + writePosition, source, sizeof (float) * (size_t) first);
    std::memcpy (ring, source + first, sizeof (float) * (size_t) (n - first));
}

void LookaheadDelay::load (const float* ring, int writePosition, int back, float* destination, int n) const noexcept
{
    int start = writePosition - back;
    if (start < 0)
        start += ringSize;

    const int first = std::min (n, ringSize - start);
    std::memcpy (destination, ring + start, sizeof (float) * (size_t) first);
    std::memcpy (destination + first, ring, sizeof (float) * (size_t) (n - first));
}

void LookaheadDelay::process (float* const* channels, int numChannels, int numSamples, int delay) noexcept
{
    const int back = clampDelay (delay);

    for (int c = 0; c < std::min (numChannels, channelCount); ++c)
    {
        float* ring = storage.data() + (size_t) c * (size_t) ringSize;
        int& writePosition = writePositions[(size_t) c];
        float* data = channels[c];

        for (int done = 0; done < numSamples;)
        {
            const int n = std::min (kBlockSamples, numSamples - done);
            store (ring, writePosition, data + done, n);

            if (back > 0)
                load (ring, writePosition, back, data + done, n);

            writePosition = (writePosition + n) % ringSize;
            done += n;
        }
    }
}

float LookaheadDelay::processFading (float* const* channels, int numChannels, int numSamples, int fromDelay,
                                     int toDelay, float position, float step) noexcept
{
    const int from = clampDelay (fromDelay);
    const int to = clampDelay (toDelay);
    float endPosition = position;

    // Every channel runs the same sequence of positions.
    for (int c = 0; c < std::min (numChannels, channelCount); ++c)
    {
        float* ring = storage.data() + (size_t) c * (size_t) ringSize;
        int& writePosition = writePositions[(size_t) c];
        float* data = channels[c];
        float p = position;

        for (int done = 0; done < numSamples;)
        {
            const int n = std::min (kBlockSamples, numSamples - done);
            store (ring, writePosition, data + done, n);

            int oldIndex = writePosition - from;
            int newIndex = writePosition - to;
            if (oldIndex < 0)
                oldIndex += ringSize;
            if (newIndex < 0)
                newIndex += ringSize;

            for (int i = 0; i < n; ++i)
            {
                if (p < 1.0f)
                    p = std::min (1.0f, p + step);

                const float a = ring[oldIndex];
                const float b = ring[newIndex];
                data[done + i] = p >= 1.0f || from == to ? b : a + p * (b - a);

                if (++oldIndex == ringSize)
                    oldIndex = 0;
                if (++newIndex == ringSize)
                    newIndex = 0;
            }

            writePosition = (writePosition + n) % ringSize;
            done += n;
        }

        endPosition = p;
    }

    return endPosition;
}
