#include <gtest/gtest.h>

#include "support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace
{
/** Hides a pointer from the optimiser, which may otherwise drop a malloc paired with a free. */
void* kept (void* p)
{
    void* volatile hidden = p;
    return hidden;
}
} // namespace

// The counter is only as good as what it sees: each way the code under test can reach the heap
// must register, or an allocation-free verdict means nothing.
TEST (AllocationCounter, SeesFrameworkBuffersStandardContainersAndTheCFunctions)
{
    struct Case
    {
        const char* name;
        std::function<void()> allocate;
    };

    juce::AudioBuffer<float> buffer (2, 64);
    juce::Array<int> array;
    std::vector<float> vector (4);

    const Case cases[] = {
        { "AudioBuffer::setSize growth (HeapBlock, malloc)", [&] { buffer.setSize (2, 65536, true); } },
        { "juce::Array growth (HeapBlock, realloc)", [&] { array.resize (4096); } },
        { "std::vector growth (operator new)", [&] { vector.resize (65536); } },
        { "malloc", [] { std::free (kept (std::malloc (100))); } },
        { "calloc", [] { std::free (kept (std::calloc (10, 10))); } },
        { "realloc", [] { std::free (kept (std::realloc (nullptr, 100))); } },
#if ! JUCE_WINDOWS // the C library's aligned functions (on Windows, only operator new's are counted)
        { "aligned_alloc", [] { std::free (kept (std::aligned_alloc (64, 128))); } },
        { "posix_memalign",
          []
          {
              void* p = nullptr;
              ASSERT_EQ (posix_memalign (&p, 64, 128), 0);
              std::free (p);
          } },
#endif
        { "aligned operator new", [] { delete new (std::align_val_t (128)) char; } },
    };

    for (const auto& c : cases)
    {
        AllocationCounter::ScopedCount allocations;
        c.allocate();
        EXPECT_GE (allocations.getCount(), 1u) << c.name;
    }

    AllocationCounter::ScopedCount frees;
    std::free (kept (std::malloc (16)));
    {
        [[maybe_unused]] const std::vector<int> temporary (16);
    }
    EXPECT_EQ (frees.getCount(), 2u);
    EXPECT_EQ (frees.getDeallocationCount(), 2u);
}

// Reusing memory that exists, and other threads' allocations, count nothing.
TEST (AllocationCounter, CountsOnlyThisThreadsHeapUse)
{
    juce::AudioBuffer<float> buffer (2, 4096);
    std::vector<float> vector;
    vector.reserve (4096);

    std::atomic<int> step { 0 };
    std::thread other (
        [&step]
        {
            while (step.load() == 0)
                std::this_thread::yield();

            std::free (kept (std::malloc (64)));
            [[maybe_unused]] const std::vector<int> elsewhere (1000);
            step.store (2);
        });

    {
        AllocationCounter::ScopedCount allocations;
        buffer.setSize (2, 1024, false, false, true); // within the existing allocation
        buffer.clear();
        vector.assign (4096, 1.0f);

        step.store (1);
        while (step.load() != 2)
            std::this_thread::yield();

        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (allocations.getDeallocationCount(), 0u);
    }

    other.join();
}
