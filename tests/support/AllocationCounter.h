#pragma once

#include <cstddef>

/**
    Counts heap allocations and deallocations on the calling thread, so tests can prove a code
    path allocation-free: every form of operator new and delete, and the C functions malloc,
    calloc, realloc, free, posix_memalign, aligned_alloc, memalign, valloc and pvalloc (which the
    framework's HeapBlock, behind AudioBuffer and Array, calls directly).

    The test binary replaces those functions (AllocationCounter.cpp); counting is per thread, so
    other threads (the framework's, the test runner's) never disturb a count. Not linked into
    sanitizer builds, whose own allocator must see every call. On Windows the C functions counted
    are malloc, calloc, realloc and free as the program's own code calls them (the C runtime DLL's
    internal use is not seen), and the aligned forms of operator new.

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

        /** Allocations (operator new, malloc, calloc, realloc to a non-zero size, the
            aligned forms) on this thread since construction. */
        [[nodiscard]] std::size_t getCount() const noexcept;

        /** Deallocations (operator delete or free of a non-null pointer, realloc to size 0) on this
            thread since construction. */
        [[nodiscard]] std::size_t getDeallocationCount() const noexcept;

    private:
        std::size_t allocationsAtStart, deallocationsAtStart;
    };
};
