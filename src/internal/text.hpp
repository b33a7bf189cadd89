// Text helpers shared by the modules (bounded copies, hex digits). They print nothing.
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

// The value of one hexadecimal digit (either case), or -1 for any other character.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace vy
