/* SPDX-License-Identifier: MIT */
/**
 * @file logging.h
 * @brief Logging control words and the load-time start-up.
 *
 * Every log line of the library is one formatted write of
 * `ESC[<colour>m<module>(<line>) [<function>]: <text>ESC[0m`; error lines go to standard error,
 * all others to standard output. Which lines appear is decided afresh on every line by the level
 * word g_VyCommDebugLevel (initially 0xFFFFFFFF) and, for debug lines, by the switch
 * g_bVyCommDebugOn. Both are plain words without a lock: a change made by one thread takes effect
 * on the next line of any thread.
 *
 * At load, the library's initialiser runs the start-up once per process: it installs the level
 * returned by the host's optional hook External_VyComm_getDebugLevel(), stores the decimal value
 * of the environment variable VYCOMM_DEBUG_ON (when present) into the debug switch, and prints
 * the library's own version record.
 *
 * @code
 * VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR | VY_LEVEL_WARN); // errors and warnings only
 * @endcode
 */
#ifndef VERIDAZAV_LOGGING_H
#define VERIDAZAV_LOGGING_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** Level bit of debug lines (magenta, standard output; also needs g_bVyCommDebugOn). */
#define VY_LEVEL_DEBUG 0x1u
/** Level bit of info lines (blue, standard output). */
#define VY_LEVEL_INFO 0x2u
/** Level bit of warning lines (yellow, standard output). */
#define VY_LEVEL_WARN 0x4u
/** Level bit of error lines (red, standard error). */
#define VY_LEVEL_ERROR 0x8u
/** Level bit of the ICMP probe's per-packet lines (no prefix). */
#define VY_LEVEL_PING 0x10000u
/** Level bit of the content lines of print and dump operations (no prefix). */
#define VY_LEVEL_CONTENT 0x20000u
/** Level bit of the version record's compile-date line (no prefix). */
#define VY_LEVEL_DATE_COMPILED 0x40000u
/** Level bit of the version record's owner line (no prefix). */
#define VY_LEVEL_OWNER 0x10000000u

/** Bit set of enabled log classes (the VY_LEVEL_ bits); initially 0xFFFFFFFF. */
VY_API extern uint32_t g_VyCommDebugLevel;
/** Master switch for debug lines; non-zero = on. Initially 0, or VYCOMM_DEBUG_ON's value. */
VY_API extern int32_t g_bVyCommDebugOn;

/**
 * @brief Stores a new level word into g_VyCommDebugLevel.
 * @param level Bit set of VY_LEVEL_ classes to print from the next line on.
 */
VY_API void VerIdAzav_Debug_setLevel(uint32_t level);
/** @brief Returns the current level word g_VyCommDebugLevel. */
VY_API uint32_t VerIdAzav_Debug_getLevel(void);
/**
 * @brief Stores the debug switch g_bVyCommDebugOn.
 * @param bDebugOn Any non-zero value lets debug lines print (when VY_LEVEL_DEBUG is set).
 */
VY_API void VerIdAzav_System_setDebugOn(int32_t bDebugOn);
/** @brief Returns g_bVyCommDebugOn as stored (not normalised to 0/1). */
VY_API int32_t VerIdAzav_System_isDebugOn(void);
/**
 * @brief Runs the start-up if it has not run yet in this process; later calls do nothing.
 *
 * The loader already runs it when the library is loaded. Thread-safe (a process-wide mutex
 * serialises it).
 */
VY_API void VerIdAzav_System_constructor(void);
/** @brief The loader's initialiser, exported; the same as VerIdAzav_System_constructor(). */
VY_API void VyComm_System_constructor(void);

/**
 * @brief Optional host hook: a host may define it to return the level to install at load.
 *
 * A weak, undefined symbol of the library: when neither the executable nor a loaded library
 * defines it, the level keeps 0xFFFFFFFF.
 */
uint32_t External_VyComm_getDebugLevel(void) __attribute__((weak));

VY_EXTERN_C_END

#endif /* VERIDAZAV_LOGGING_H */
