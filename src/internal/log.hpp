// Log macros: one formatted write per line, gated by the level word at the moment of the call.
// A line prints its origin as data: the module name VY_LOG_MODULE (default: the source file's
// base name; a file may define it before its includes) and the function name (__func__, or the
// name an _AT form is given, for a helper that logs on behalf of an exported operation).
#pragma once

#include <stdio.h>

#include "veridazav/logging.h"

namespace vy
{

// Base name of a path, at compile time (the module name where the compiler has no
// __FILE_NAME__).
consteval const char *baseName(const char *pPath)
{
    const char *pBase = pPath;
    for (const char *p = pPath; *p; ++p)
        if (*p == '/')
            pBase = p + 1;
    return pBase;
}

// Thread-safe text of an errno value ("Unknown error N" style text never needed here).
const char *errText(int err);

} // namespace vy

#ifndef VY_LOG_MODULE
#ifdef __FILE_NAME__
#define VY_LOG_MODULE __FILE_NAME__
#else
#define VY_LOG_MODULE (::vy::baseName(__FILE__))
#endif
#endif

#define VY_LOG_PREFIXED_AT(stream, bit, colour, pFunc, fmt, ...)                                   \
    do {                                                                                           \
        if (g_VyCommDebugLevel & (bit))                                                            \
            fprintf(stream, "\033[" colour "m%s(%d) [%s]: " fmt "\033[0m", VY_LOG_MODULE,          \
                    __LINE__, (pFunc)__VA_OPT__(, ) __VA_ARGS__);                                  \
    } while (0)

#define VY_LOG_ERR_AT(pFunc, fmt, ...)                                                             \
    VY_LOG_PREFIXED_AT(stderr, 0x8u, "31", pFunc, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_WARN_AT(pFunc, fmt, ...)                                                            \
    VY_LOG_PREFIXED_AT(stdout, 0x4u, "33", pFunc, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_INFO_AT(pFunc, fmt, ...)                                                            \
    VY_LOG_PREFIXED_AT(stdout, 0x2u, "34", pFunc, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_DBG_AT(pFunc, fmt, ...)                                                             \
    do {                                                                                           \
        if (g_bVyCommDebugOn)                                                                      \
            VY_LOG_PREFIXED_AT(stdout, 0x1u, "35", pFunc, fmt __VA_OPT__(, ) __VA_ARGS__);         \
    } while (0)

#define VY_LOG_ERR(fmt, ...)  VY_LOG_ERR_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_WARN(fmt, ...) VY_LOG_WARN_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_INFO(fmt, ...) VY_LOG_INFO_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_DBG(fmt, ...)  VY_LOG_DBG_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)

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
// cond is a plain test: it never allocates, links or otherwise changes state.
#define VY_GUARD(cond, msg, failResult)                                                            \
    do {                                                                                           \
        if (cond) {                                                                                \
            VY_LOG_ERR(msg);                                                                       \
            return failResult;                                                                     \
        }                                                                                          \
    } while (0)
