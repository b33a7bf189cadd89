// SPDX-License-Identifier: MIT
// Log macros: one formatted write per line, gated by the level word at the moment of the call.
// A line prints its origin as data: the module name VY_LOG_MODULE (default: the source file's
// base name; a file may define it before its includes) and the function name (__func__, or the
// name an _AT form is given, for a helper that logs on behalf of an exported operation).
// In the library the one fprintf of a line (with its colour codes) goes to the stream that
// vy::logStream names: the level's, or while lines are routed (a sink, NO_COLOR) the collecting
// stream of the log sink module, which passes the line on.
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

// The stream of a line of this level bit: standard error for an error line, standard output for
// the others. While a sink is installed or colour codes are off (log sink module): this thread's
// collecting stream, which hands each line to the sink or writes it to the level's stream without
// colour codes, in one write, once its closing colour reset has arrived.
__attribute__((visibility("hidden"))) FILE *logStream(uint32_t bit);

} // namespace vy

#ifndef VY_LOG_MODULE
#ifdef __FILE_NAME__
#define VY_LOG_MODULE __FILE_NAME__
#else
#define VY_LOG_MODULE (::vy::baseName(__FILE__))
#endif
#endif

// The level word and the debug switch are plain words a host may change while threads log: read
// (and written by the setters) as relaxed atomics, the same plain loads and stores on every
// target.
#define VY_LOG_LEVEL()    __atomic_load_n(&g_VyCommDebugLevel, __ATOMIC_RELAXED)
#define VY_LOG_DEBUG_ON() __atomic_load_n(&g_bVyCommDebugOn, __ATOMIC_RELAXED)

// One line: one fprintf, to its stream or, while lines are routed, to the collecting stream.
// Outside the library (the tests' own lines) every line goes to its stream.
#ifdef VY_BUILDING_LIBRARY
#define VY_LOG_WRITE(stream, bit, fmt, ...)                                                        \
    fprintf(::vy::logStream(bit), fmt __VA_OPT__(, ) __VA_ARGS__)
#else
#define VY_LOG_WRITE(stream, bit, fmt, ...) fprintf(stream, fmt __VA_OPT__(, ) __VA_ARGS__)
#endif

#define VY_LOG_PREFIXED_AT(stream, bit, colour, pFunc, fmt, ...)                                   \
    do {                                                                                           \
        if (VY_LOG_LEVEL() & (bit))                                                                \
            VY_LOG_WRITE(stream, bit, "\033[" colour "m%s(%d) [%s]: " fmt "\033[0m",               \
                         VY_LOG_MODULE, __LINE__, (pFunc)__VA_OPT__(, ) __VA_ARGS__);              \
    } while (0)

#define VY_LOG_ERR_AT(pFunc, fmt, ...)                                                             \
    VY_LOG_PREFIXED_AT(stderr, 0x8u, "31", pFunc, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_WARN_AT(pFunc, fmt, ...)                                                            \
    VY_LOG_PREFIXED_AT(stdout, 0x4u, "33", pFunc, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_INFO_AT(pFunc, fmt, ...)                                                            \
    VY_LOG_PREFIXED_AT(stdout, 0x2u, "34", pFunc, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_DBG_AT(pFunc, fmt, ...)                                                             \
    do {                                                                                           \
        if (VY_LOG_DEBUG_ON())                                                                     \
            VY_LOG_PREFIXED_AT(stdout, 0x1u, "35", pFunc, fmt __VA_OPT__(, ) __VA_ARGS__);         \
    } while (0)

#define VY_LOG_ERR(fmt, ...)  VY_LOG_ERR_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_WARN(fmt, ...) VY_LOG_WARN_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_INFO(fmt, ...) VY_LOG_INFO_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VY_LOG_DBG(fmt, ...)  VY_LOG_DBG_AT(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// Content lines: no prefix, colour and reset around the text.
#define VY_LOG_BITS(bit, colour, fmt, ...)                                                         \
    do {                                                                                           \
        if (VY_LOG_LEVEL() & (bit))                                                                \
            VY_LOG_WRITE(stdout, bit,                                                              \
                         "\033[" colour "m" fmt "\033[0m" __VA_OPT__(, ) __VA_ARGS__);             \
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
