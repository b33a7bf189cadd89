// Bounded text copies shared by the modules. They print nothing.
#pragma once

#include <stddef.h>
#include <string.h>

namespace vy
{

// Copies pSrc into the size bytes at pDst, cut to size - 1 bytes and terminated; writes nothing
// when size is 0.
inline void copyTruncated(char *pDst, size_t size, const char *pSrc)
{
    if (size == 0)
        return;
    size_t n = strnlen(pSrc, size - 1);
    memcpy(pDst, pSrc, n);
    pDst[n] = '\0';
}

} // namespace vy
