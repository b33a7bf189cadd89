#include <string.h>

#include "internal/log.hpp"
#include "veridazav/print_buffer.h"

namespace
{

constexpr int32_t kPerLine = 16;

// Element i of a possibly unaligned block.
template <typename T> inline T at(const void *pData, int32_t i)
{
    T v;
    memcpy(&v, (const unsigned char *)pData + (size_t)i * sizeof(T), sizeof(T));
    return v;
}

} // namespace

#define VY_FMT16(f)                                                                                \
    f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f " " f

#define VY_ARGS16(T, C, b)                                                                         \
    (C) at<T>(pData, (b) + 0), (C)at<T>(pData, (b) + 1), (C)at<T>(pData, (b) + 2),                 \
        (C)at<T>(pData, (b) + 3), (C)at<T>(pData, (b) + 4), (C)at<T>(pData, (b) + 5),              \
        (C)at<T>(pData, (b) + 6), (C)at<T>(pData, (b) + 7), (C)at<T>(pData, (b) + 8),              \
        (C)at<T>(pData, (b) + 9), (C)at<T>(pData, (b) + 10), (C)at<T>(pData, (b) + 11),            \
        (C)at<T>(pData, (b) + 12), (C)at<T>(pData, (b) + 13), (C)at<T>(pData, (b) + 14),           \
        (C)at<T>(pData, (b) + 15)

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
                VY_LOG_CONTENT(FMT " ", (C)at<T>(pData, base + i));                                \
        }                                                                                          \
        VY_LOG_CONTENT("\n");                                                                      \
    }

extern "C" {

VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asHex, uint8_t, unsigned, "0x%x")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asHexU32, uint32_t, unsigned, "0x%x")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asHexU64, uint64_t, unsigned long long, "0x%llx")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asDec, uint8_t, int, "%d")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asDecU32, uint32_t, int32_t, "%d")
VY_DEFINE_DUMP(VerIdAzav_PrintBuffer_asChar, uint8_t, int, "%c")

} // extern "C"
