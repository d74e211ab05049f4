#pragma once

#include <cstddef>

/**
    Counts heap allocations made through the global operator new and deallocations made through
    operator delete on the calling thread, so tests can prove a code path allocation-free.

    The test binary replaces the global allocation functions (AllocationCounter.cpp); counting is
    per thread, so other threads (the framework's, the test runner's) never disturb a count.

    @code
    AllocationCounter::ScopedCount allocations;
    filter.processLowBand (context);
    EXPECT_EQ (allocations.getCount(), 0u);
    @endcode
*/
struct AllocationCounter
{
    /** Counts on the calling thread from construction until destruction. Scopes may nest. */
    class ScopedCount
    {
    public:
        ScopedCount() noexcept;
        ~ScopedCount();

        ScopedCount (const ScopedCount&) = delete;
        ScopedCount& operator= (const ScopedCount&) = delete;

        /** Allocations (any form of operator new) on this thread since construction. */
        [[nodiscard]] std::size_t getCount() const noexcept;

        /** Deallocations (any form of operator delete of a non-null pointer) on this thread since construction. */
        [[nodiscard]] std::size_t getDeallocationCount() const noexcept;

    private:
        std::size_t allocationsAtStart, deallocationsAtStart;
    };
};
