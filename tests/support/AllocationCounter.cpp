#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own allocator entry points: the replacements below count, then hand over to them.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);
}

namespace
{
// Plain thread_local integers need no dynamic initialisation, so they are safe to touch from
// inside malloc on any thread at any time.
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
    return __libc_malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::size_t alignment) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment < sizeof (void*) ? sizeof (void*) : alignment, size == 0 ? 1 : size);
}

bool isPowerOfTwo (std::size_t n) noexcept
{
    return n != 0 && (n & (n - 1)) == 0;
}

void release (void* p) noexcept
{
    noteDeallocation (p);
    __libc_free (p);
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
// The C allocation functions, replaced in the executable so that the framework's HeapBlock
// (behind AudioBuffer, Array, String), the standard library and every shared library the
// process loads are counted along with operator new.
extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Growing, shrinking or moving a block is an allocation; realloc (p, 0) frees p.
        if (size == 0 && p != nullptr)
            noteDeallocation (p);
        else
            noteAllocation();

        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        release (p);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        if (! isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
            return EINVAL;

        noteAllocation();
        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr && size != 0)
            return ENOMEM;

        *result = p;
        return 0;
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* valloc (std::size_t size)
    {
        noteAllocation();
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size)
    {
        noteAllocation();
        return __libc_pvalloc (size);
    }
}

//==============================================================================
// The global allocation functions, replaced as well so each counts once (they go straight to
// glibc rather than through the counted malloc above).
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
    if (auto* p = allocateAligned (size, (std::size_t) alignment))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = allocateAligned (size, (std::size_t) alignment))
        return p;

    throw std::bad_alloc();
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, (std::size_t) alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, (std::size_t) alignment);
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
