// Log macros: one formatted write per line, gated by the level word at the moment of the call.
// A line prints its origin as data: the module name VY_LOG_MODULE (default: the source file's
// base name; a file may define it before its includes) and the function name (__func__, or the
// name an _AT form is given, for a helper that logs on behalf of an exported operation).
// In the library a line takes the default path (one fprintf with the colour codes) unless a sink
// is installed or colours are off; then it goes out through vy::logRouted (log control module).
#pragma once

#include <stdint.h>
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

// Non-zero while lines leave the default path: a sink is installed or colour codes are off. The
// default path pays for this one test.
extern uint32_t g_logRouted;

inline bool logIsRouted()
{
    return __builtin_expect(__atomic_load_n(&g_logRouted, __ATOMIC_RELAXED) != 0, 0);
}

// One line on the routed path: formatted once, then to the sink or, without colour codes, in one
// write to the stream. bPrefix: an ordinary line (module, line and function printed).
void logRouted(FILE *pStream, uint32_t bit, bool bPrefix, const char *pModule, int line,
               const char *pFunc, const char *pFormat, ...) __attribute__((format(printf, 7, 8)));

} // namespace vy

// Outside the library (the tests' own lines) every line takes the default path.
#ifdef VY_BUILDING_LIBRARY
#define VY_LOG_IS_ROUTED() (::vy::logIsRouted())
#else
#define VY_LOG_IS_ROUTED() false
#endif

#ifndef VY_LOG_MODULE
#ifdef __FILE_NAME__
#define VY_LOG_MODULE __FILE_NAME__
#else
#define VY_LOG_MODULE (::vy::baseName(__FILE__))
#endif
#endif

#define VY_LOG_PREFIXED_AT(stream, bit, colour, pFunc, fmt, ...)                                   \
    do {                                                                                           \
        if (g_VyCommDebugLevel & (bit)) {                                                          \
            if (VY_LOG_IS_ROUTED())                                                                \
                ::vy::logRouted(stream, bit, true, VY_LOG_MODULE, __LINE__, (pFunc),               \
                                fmt __VA_OPT__(, ) __VA_ARGS__);                                   \
            else                                                                                   \
                fprintf(stream, "\033[" colour "m%s(%d) [%s]: " fmt "\033[0m", VY_LOG_MODULE,      \
                        __LINE__, (pFunc)__VA_OPT__(, ) __VA_ARGS__);                              \
        }                                                                                          \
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

// Content lines: no prefix, colour and reset around the text (a sink still gets their origin).
#define VY_LOG_BITS(bit, colour, fmt, ...)                                                         \
    do {                                                                                           \
        if (g_VyCommDebugLevel & (bit)) {                                                          \
            if (VY_LOG_IS_ROUTED())                                                                \
                ::vy::logRouted(stdout, bit, false, VY_LOG_MODULE, __LINE__, __func__,             \
                                fmt __VA_OPT__(, ) __VA_ARGS__);                                   \
            else                                                                                   \
                fprintf(stdout, "\033[" colour "m" fmt "\033[0m" __VA_OPT__(, ) __VA_ARGS__);      \
        }                                                                                          \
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
