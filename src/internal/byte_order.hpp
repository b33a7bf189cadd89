// SPDX-License-Identifier: MIT
// Little-endian loads and stores of 16, 32 and 64 bits: the value is assembled byte by byte, so
// alignment and the host's byte order do not matter (compilers emit one load or store for it).
#pragma once

#include <stdint.h>

namespace vy
{

inline uint32_t load16le(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

inline uint32_t load32le(const uint8_t *p)
{
    return load16le(p) | load16le(p + 2) << 16;
}

inline uint64_t load64le(const uint8_t *p)
{
    return static_cast<uint64_t>(load32le(p)) | static_cast<uint64_t>(load32le(p + 4)) << 32;
}

inline void store16le(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store32le(uint8_t *p, uint32_t v)
{
    store16le(p, v);
    store16le(p + 2, v >> 16);
}

inline void store64le(uint8_t *p, uint64_t v)
{
    store32le(p, static_cast<uint32_t>(v));
    store32le(p + 4, static_cast<uint32_t>(v >> 32));
}

} // namespace vy
