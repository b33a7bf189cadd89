// SPDX-License-Identifier: MIT
// Allocation failures on demand for one test program: include from exactly one source file of
// the program. It replaces malloc, calloc and realloc for the whole process (the library
// included); g_allocsBeforeFailure = n lets n allocations succeed and fails the next one, -1
// never fails. Plain builds only (VY_FAIL_ALLOC): the sanitizers own the allocator.
#pragma once

#include <stddef.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VY_FAIL_ALLOC 1

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace vy::test
{

inline int g_allocsBeforeFailure = -1;

inline bool failThisAllocation()
{
    if (g_allocsBeforeFailure < 0)
        return false;
    return g_allocsBeforeFailure-- == 0;
}

} // namespace vy::test

extern "C" void *malloc(size_t size)
{
    return vy::test::failThisAllocation() ? nullptr : __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size)
{
    return vy::test::failThisAllocation() ? nullptr : __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t size)
{
    return vy::test::failThisAllocation() ? nullptr : __libc_realloc(p, size);
}

using vy::test::g_allocsBeforeFailure;
#endif
