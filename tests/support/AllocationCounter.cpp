#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <windows.h>

namespace
{
/**
    MinGW programs allocate through the C runtime DLL (msvcrt), whose own malloc cannot be hidden
    behind a replacement: the program's own definitions of malloc, calloc, realloc and free take
    every call made from its statically linked code (the framework, the standard library), and hand
    over to the DLL's functions, looked up once. Counts live in Windows' thread-local slots: the
    compiler's emulated thread_local allocates on a thread's first use, which inside malloc would
    recurse. Reading a slot keeps the caller's last-error value.
*/
struct RuntimeFunctions
{
    void* (*malloc) (std::size_t);
    void* (*calloc) (std::size_t, std::size_t);
    void* (*realloc) (void*, std::size_t);
    void (*free) (void*);
    void* (*alignedMalloc) (std::size_t, std::size_t);
    void (*alignedFree) (void*);
    DWORD depthSlot, allocationSlot, deallocationSlot;
};

const RuntimeFunctions& runtime() noexcept
{
    // Set up by the first allocation, before any second thread exists.
    static RuntimeFunctions functions {};
    static bool ready = false;

    if (! ready)
    {
        auto* crt = ::GetModuleHandleW (L"msvcrt.dll");
        const auto find = [crt] (const char* name) { return reinterpret_cast<void*> (::GetProcAddress (crt, name)); };
        functions.malloc = reinterpret_cast<void* (*) (std::size_t)> (find ("malloc"));
        functions.calloc = reinterpret_cast<void* (*) (std::size_t, std::size_t)> (find ("calloc"));
        functions.realloc = reinterpret_cast<void* (*) (void*, std::size_t)> (find ("realloc"));
        functions.free = reinterpret_cast<void (*) (void*)> (find ("free"));
        functions.alignedMalloc = reinterpret_cast<void* (*) (std::size_t, std::size_t)> (find ("_aligned_malloc"));
        functions.alignedFree = reinterpret_cast<void (*) (void*)> (find ("_aligned_free"));
        functions.depthSlot = ::TlsAlloc();
        functions.allocationSlot = ::TlsAlloc();
        functions.deallocationSlot = ::TlsAlloc();
        ready = true;
    }

    return functions;
}

std::size_t readSlot (DWORD slot) noexcept
{
    const auto lastError = ::GetLastError();
    const auto value = reinterpret_cast<std::uintptr_t> (::TlsGetValue (slot));
    ::SetLastError (lastError);
    return (std::size_t) value;
}

void addToSlot (DWORD slot, std::ptrdiff_t amount) noexcept
{
    const auto lastError = ::GetLastError();
    const auto value = reinterpret_cast<std::uintptr_t> (::TlsGetValue (slot));
    ::TlsSetValue (slot, reinterpret_cast<void*> (value + (std::uintptr_t) amount));
    ::SetLastError (lastError);
}

int countingDepth() noexcept
{
    return (int) readSlot (runtime().depthSlot);
}

void noteAllocation() noexcept
{
    if (countingDepth() > 0)
        addToSlot (runtime().allocationSlot, 1);
}

void noteDeallocation (void* p) noexcept
{
    if (p != nullptr && countingDepth() > 0)
        addToSlot (runtime().deallocationSlot, 1);
}

void* allocate (std::size_t size) noexcept
{
    noteAllocation();
    return runtime().malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::size_t alignment) noexcept
{
    noteAllocation();
    return runtime().alignedMalloc (size == 0 ? 1 : size, alignment < sizeof (void*) ? sizeof (void*) : alignment);
}

void release (void* p) noexcept
{
    noteDeallocation (p);
    runtime().free (p);
}

void releaseAligned (void* p) noexcept
{
    noteDeallocation (p);
    runtime().alignedFree (p);
}
} // namespace

//==============================================================================
AllocationCounter::ScopedCount::ScopedCount() noexcept
    : allocationsAtStart (readSlot (runtime().allocationSlot))
    , deallocationsAtStart (readSlot (runtime().deallocationSlot))
{
    addToSlot (runtime().depthSlot, 1);
}

AllocationCounter::ScopedCount::~ScopedCount()
{
    addToSlot (runtime().depthSlot, -1);
}

std::size_t AllocationCounter::ScopedCount::getCount() const noexcept
{
    return readSlot (runtime().allocationSlot) - allocationsAtStart;
}

std::size_t AllocationCounter::ScopedCount::getDeallocationCount() const noexcept
{
    return readSlot (runtime().deallocationSlot) - deallocationsAtStart;
}

//==============================================================================
// The C allocation functions the program's own code calls.
extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return runtime().malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return runtime().calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Growing, shrinking or moving a block is an allocation; realloc (p, 0) frees p.
        if (size == 0 && p != nullptr)
            noteDeallocation (p);
        else
            noteAllocation();

        return runtime().realloc (p, size);
    }

    void free (void* p)
    {
        release (p);
    }
}
#else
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

/** glibc frees aligned blocks like any other. */
void releaseAligned (void* p) noexcept
{
    release (p);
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
#endif

//==============================================================================
// The global allocation functions, replaced as well so each counts once (they go straight to
// the C library's allocator rather than through the counted malloc above). Aligned blocks come
// from the aligned allocator, which on Windows has its own release function.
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
    releaseAligned (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    releaseAligned (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    releaseAligned (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    releaseAligned (p);
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    releaseAligned (p);
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    releaseAligned (p);
}
