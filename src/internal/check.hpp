// SPDX-License-Identifier: MIT
// Invariant checks compiled into the sanitizer and fuzz builds only (VY_CHECKS): VY_CHECK(cond)
// aborts with the file, line and condition when cond is false; elsewhere cond is not evaluated
// (only named, in sizeof). cond has no side effects.
#pragma once

#ifdef VY_CHECKS
#include <stdio.h>
#include <stdlib.h>

#define VY_CHECK(cond)                                                                             \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);           \
            abort();                                                                               \
        }                                                                                          \
    } while (0)
#else
#define VY_CHECK(cond)                                                                             \
    do {                                                                                           \
        (void)sizeof(!(cond)); /* not evaluated; its names still count as used */                  \
    } while (0)
#endif
