// SPDX-License-Identifier: MIT
#include "internal/crc32.hpp"

#include <atomic>

#include "veridazav/packet.h"

using vy::crc32_detail::kRows;

namespace
{

// Chosen on first use; racing first callers compute and store the same value.
std::atomic<vy::Crc32UpdateFn> g_pfnUpdate{nullptr};

} // namespace

// Each level repeats the one below at stepped offsets, so VY_CRC_ROW256(0) lists kRows[0][0] to
// kRows[0][255] in order, as a plain array's initializer needs.
#define VY_CRC_ROW4(i)  kRows[0][i], kRows[0][i + 1], kRows[0][i + 2], kRows[0][i + 3]
#define VY_CRC_ROW16(i) VY_CRC_ROW4(i), VY_CRC_ROW4(i + 4), VY_CRC_ROW4(i + 8), VY_CRC_ROW4(i + 12)
#define VY_CRC_ROW64(i)                                                                            \
    VY_CRC_ROW16(i), VY_CRC_ROW16(i + 16), VY_CRC_ROW16(i + 32), VY_CRC_ROW16(i + 48)
#define VY_CRC_ROW256(i)                                                                           \
    VY_CRC_ROW64(i), VY_CRC_ROW64(i + 64), VY_CRC_ROW64(i + 128), VY_CRC_ROW64(i + 192)

extern "C" VY_API const uint32_t g_aCrc32Table[256] = {VY_CRC_ROW256(0)};

namespace vy
{

uint32_t crc32(const uint8_t *p, int32_t len)
{
    // A negative len must stop here: the cast to size_t below would make it huge. 0 is also the
    // CRC of no bytes.
    if (!p || len <= 0)
        return 0;
    Crc32UpdateFn fn = g_pfnUpdate.load(std::memory_order_relaxed);
    if (!fn) {
        fn = crc32AcceleratedPath();
        if (!fn)
            fn = crc32UpdatePortable;
        // Relaxed order is enough: the pointer leads only to code and constant tables, so no other
        // write must become visible with it.
        g_pfnUpdate.store(fn, std::memory_order_relaxed);
    }
    // The update function complements the starting 0 into the initial register 0xFFFFFFFF.
    return fn(0, p, static_cast<size_t>(len));
}

} // namespace vy
