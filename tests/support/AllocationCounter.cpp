#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
// Plain thread_local integers need no dynamic initialisation, so they are safe to touch from
// inside operator new on any thread at any time.
thread_local int countingDepth = 0;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;

void noteAllocation() noexcept
{
    if (countingDepth > 0)
        ++allocationCount;
}

void noteDeallocation (void* p) noexcept
{
    if (p != nullptr && countingDepth > 0)
        ++deallocationCount;
}

void* allocate (std::size_t size) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    const auto align = std::max ((std::size_t) alignment, sizeof (void*));
    void* p = nullptr;

    if (posix_memalign (&p, align, size == 0 ? 1 : size) != 0)
        return nullptr;

    return p;
}

void release (void* p) noexcept
{
    noteDeallocation (p);
    std::free (p);
}
} // namespace

//==============================================================================
AllocationCounter::ScopedCount::ScopedCount() noexcept
    : allocationsAtStart (allocationCount)
    , deallocationsAtStart (deallocationCount)
{
    ++countingDepth;
}

AllocationCounter::ScopedCount::~ScopedCount()
{
    --countingDepth;
}

std::size_t AllocationCounter::ScopedCount::getCount() const noexcept
{
    return allocationCount - allocationsAtStart;
}

std::size_t AllocationCounter::ScopedCount::getDeallocationCount() const noexcept
{
    return deallocationCount - deallocationsAtStart;
}

//==============================================================================
// Replacements of every global allocation function, so that nothing bypasses the count.
void* operator new (std::size_t size)
{
    if (auto* p = allocate (size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    if (auto* p = allocate (size))
        return p;

    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = allocateAligned (size, alignment))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = allocateAligned (size, alignment))
        return p;

    throw std::bad_alloc();
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, alignment);
}

void operator delete (void* p) noexcept
{
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}
