// Log macros: one formatted write per line, gated by the level word at the moment of the call.
#pragma once

#include <stdio.h>

#include "veridazav/logging.h"

#define VY_LOG_PREFIXED(stream, bit, colour, fmt, ...)                                             \
    do {                                                                                           \
        if (g_VyCommDebugLevel & (bit))                                                            \
            fprintf(stream, "\033[" colour "m%s(%d) [%s]: " fmt "\033[0m", __FILE_NAME__,          \
                    __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__);                                \
    } while (0)

#define VY_LOG_ERR(fmt, ...)  VY_LOG_PREFIXED(stderr, 0x8u, "31", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_WARN(fmt, ...) VY_LOG_PREFIXED(stdout, 0x4u, "33", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_INFO(fmt, ...) VY_LOG_PREFIXED(stdout, 0x2u, "34", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_DBG(fmt, ...)                                                                       \
    do {                                                                                           \
        if (g_bVyCommDebugOn)                                                                      \
            VY_LOG_PREFIXED(stdout, 0x1u, "35", fmt __VA_OPT__(, ) __VA_ARGS__);                   \
    } while (0)

// Content lines: no prefix, colour and reset around the text.
#define VY_LOG_BITS(bit, colour, fmt, ...)                                                         \
    do {                                                                                           \
        if (g_VyCommDebugLevel & (bit))                                                            \
            fprintf(stdout, "\033[" colour "m" fmt "\033[0m" __VA_OPT__(, ) __VA_ARGS__);          \
    } while (0)

#define VY_LOG_PING(fmt, ...)          VY_LOG_BITS(0x10000u, "35", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_CONTENT(fmt, ...)       VY_LOG_BITS(0x20000u, "34", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_DATE_COMPILED(fmt, ...) VY_LOG_BITS(0x40000u, "33", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_OWNER(fmt, ...)         VY_LOG_BITS(0x10000000u, "35", fmt __VA_OPT__(, ) __VA_ARGS__)

// The frequent guard: when cond holds, log the literal message as an error line of the calling
// function and return failResult. Guards whose message takes arguments keep the long form.
#define VY_GUARD(cond, msg, failResult)                                                            \
    do {                                                                                           \
        if (cond) {                                                                                \
            VY_LOG_ERR(msg);                                                                       \
            return failResult;                                                                     \
        }                                                                                          \
    } while (0)

namespace vy
{

// Thread-safe text of an errno value ("Unknown error N" style text never needed here).
const char *errText(int err);

} // namespace vy
