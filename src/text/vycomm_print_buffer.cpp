// SPDX-License-Identifier: MIT
// Dumps of a block as hexadecimal, decimal or characters: sixteen elements a content line, one
// write a full line. No state. One macro generates the dump members: their line formats are
// literals built from the element format (the content lines print no function name).
#include <string.h>

#include "internal/log.hpp"
#include "veridazav/print_buffer.h"

namespace
{

// Tied to the 16 conversions and 16 arguments spelled out in the two macros below; changing it
// alone would make full lines skip or repeat elements.
constexpr int32_t kPerLine = 16;

// Element i of a possibly unaligned block of T, as the printed type C.
template <typename T, typename C> inline C at(const void *pData, int32_t i)
{
    // Copying into a local avoids a misaligned read when pData is not aligned for T. C has to
    // match the conversion in the format, since variadic arguments are not converted to it.
    T v;
    memcpy(&v, static_cast<const unsigned char *>(pData) + static_cast<size_t>(i) * sizeof(T),
           sizeof(T));
    return static_cast<C>(v);
}

} // namespace

// Works by joining adjacent string literals, so f must itself be a literal.
#define VY_FMT16(f)                                                                                \
    f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f

// Takes pData from the scope where it is expanded; b is the index of the line's first element.
#define VY_ARGS16(T, C, b)                                                                         \
    at<T, C>(pData, (b) + 0), at<T, C>(pData, (b) + 1), at<T, C>(pData, (b) + 2),                  \
        at<T, C>(pData, (b) + 3), at<T, C>(pData, (b) + 4), at<T, C>(pData, (b) + 5),              \
        at<T, C>(pData, (b) + 6), at<T, C>(pData, (b) + 7), at<T, C>(pData, (b) + 8),              \
        at<T, C>(pData, (b) + 9), at<T, C>(pData, (b) + 10), at<T, C>(pData, (b) + 11),            \
        at<T, C>(pData, (b) + 12), at<T, C>(pData, (b) + 13), at<T, C>(pData, (b) + 14),           \
        at<T, C>(pData, (b) + 15)

// One dump member: heading, full lines of 16 in one write each, then the rest element by element.
// A missing block prints the heading and the closing empty line only.
#define VY_DEFINE_DUMP(name, T, C, FMT)                                                            \
    VY_API void name(const char *pTitle, const void *pData, int32_t count)                         \
    {                                                                                              \
        VY_LOG_CONTENT("at %s: size: %d\n", pTitle ? pTitle : "NULL", count);                      \
        int32_t lines = pData ? count / kPerLine : 0;                                              \
        int32_t rest = pData ? count % kPerLine : 0;                                               \
        for (int32_t g = 0; g < lines; ++g) {                                                      \
            int32_t base = g * kPerLine;                                                           \
            VY_LOG_CONTENT("#%08d:" VY_FMT16(FMT) "\n", base, VY_ARGS16(T, C, base));              \
        }                                                                                          \
        if (rest > 0) {                                                                            \
            int32_t base = lines * kPerLine;                                                       \
            VY_LOG_CONTENT("#%08d:", base);                                                        \
            for (int32_t i = 0; i < rest; ++i)                                                     \
                VY_LOG_CONTENT(FMT " ", at<T, C>(pData, base + i));                                \
        }                                                                                          \
        VY_LOG_CONTENT("\n");                                                                      \
    }

extern "C" {

// count and the printed index are in elements, not bytes: a count of 4 reads 16 bytes in the
// 32-bit forms. With 35 elements, two full lines start at 0 and 16, and the rest prints 32 to 34.
// A negative count prints no elements. The signed 32-bit form shows 0xFFFFFFFF as -1.
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asHex, uint8_t, unsigned, "0x%x")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asHexU32, uint32_t, unsigned, "0x%x")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asHexU64, uint64_t, unsigned long long, "0x%llx")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asDec, uint8_t, int, "%d")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asDecU32, uint32_t, int32_t, "%d")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asChar, uint8_t, int, "%c")

} // extern "C"
