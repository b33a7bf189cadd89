/* SPDX-License-Identifier: MIT */
/**
 * @file log_sink.h
 * @brief Routing log lines (an extension beyond the fixed interface): a sink the host installs,
 * a ready sink for syslog, and the NO_COLOR convention.
 *
 * By default every line goes out exactly as logging.h describes: coloured, errors on standard
 * error, everything else on standard output. These additions change nothing until they are
 * used:
 *
 * - VerIdAzav_Debug_setSink() installs a function that receives every line that the level word
 *   lets through, instead of the streams: its level bit, origin (module, line, function) and its
 *   text, formatted, without colour codes. Content lines (the prefix-less classes) have no
 *   origin: an empty module and function and line 0.
 * - VerIdAzav_Debug_syslogSink() is such a function for the system log, and
 *   VerIdAzav_Debug_setSyslogSink() opens the log and installs it in one call.
 * - NO_COLOR: when the environment variable NO_COLOR is set and not empty when the library is
 *   loaded, the default output carries no colour codes (the version record printed at load
 *   included); the lines are otherwise unchanged, each still one write.
 *
 * @code
 * // A daemon under a syslog daemon: every line of the library to the system log.
 * VerIdAzav_Debug_setSyslogSink("mydaemon", LOG_DAEMON);
 * @endcode
 */
#ifndef VERIDAZAV_LOG_SINK_H
#define VERIDAZAV_LOG_SINK_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief Receives one log line in place of the default output.
 *
 * Called on the thread that logs, possibly on several threads at once, for every line whose
 * level bit is set in the level word (debug lines also need the debug switch).
 *
 * A sink must not call the library's logging, directly or through an operation that logs: such
 * a line (of the same thread, while its sink runs) does not reach the sink again but goes to the
 * streams as by default, colour codes included. It must not install another sink either
 * (VerIdAzav_Debug_setSink() refuses then), and it should not block for long: the thread that logs
 * waits for it, and so does a thread that changes the sink meanwhile.
 * @param pArg The argument given to VerIdAzav_Debug_setSink().
 * @param level The line's level bit (VY_LEVEL_ERROR, VY_LEVEL_WARN, VY_LEVEL_INFO, VY_LEVEL_DEBUG
 *        for ordinary lines; VY_LEVEL_PING, VY_LEVEL_CONTENT, VY_LEVEL_DATE_COMPILED or
 *        VY_LEVEL_OWNER for content lines).
 * @param pModule The emitting module, as the default output prints it ("vycomm_list.cpp"); ""
 *        for a content line.
 * @param line Its source line; 0 for a content line.
 * @param pFunc The emitting function, as the default output prints it; "" for a content line.
 * @param pText The message text, formatted, with its own line ending (most end in "\n"; a few
 *        in "\r\n", "\n " or nothing; a content line may be one piece of a printed line), never
 *        null. Valid during the call only.
 */
typedef void (*DebugSinkFuncPtr)(void *pArg, uint32_t level, const char *pModule, int32_t line,
                                 const char *pFunc, const char *pText);

/**
 * @brief Installs a sink for every later log line, or (fn null) goes back to the default output.
 *
 * Extension beyond the fixed interface. When the call returns, no thread calls the previous sink
 * any more, so its argument may then be released. Thread-safe; waits for lines that are being
 * handed to the previous sink.
 * @param fn The sink; null: the default output (coloured unless NO_COLOR was set at load).
 * @param pArg Passed to every call of fn; the caller keeps it valid while fn is installed.
 * @return 0; -1 when called from inside a sink (nothing changes then).
 */
VY_API int32_t VerIdAzav_Debug_setSink(DebugSinkFuncPtr fn, void *pArg);

/**
 * @brief The ready sink for the system log: one syslog() message per line.
 *
 * Extension beyond the fixed interface. Install it with VerIdAzav_Debug_setSink() (pArg unused)
 * after the host's own openlog(), or with VerIdAzav_Debug_setSyslogSink(). The priority follows
 * the level: error LOG_ERR, warning LOG_WARNING, info LOG_INFO, debug LOG_DEBUG; of the content
 * lines the version record's two (VY_LEVEL_OWNER, VY_LEVEL_DATE_COMPILED) are LOG_INFO, the
 * print, dump and probe lines (VY_LEVEL_CONTENT, VY_LEVEL_PING) LOG_DEBUG. The message is
 * "<module>(<line>) [<function>]: <text>" for an ordinary line and the text alone for a content
 * line, without the text's trailing line ending and spaces; a text that is empty without them
 * (the line break that ends a printed line) sends nothing. The facility is the one of openlog()
 * (LOG_USER without it).
 */
VY_API void VerIdAzav_Debug_syslogSink(void *pArg, uint32_t level, const char *pModule,
                                       int32_t line, const char *pFunc, const char *pText);

/**
 * @brief Opens the system log and installs VerIdAzav_Debug_syslogSink().
 *
 * Extension beyond the fixed interface. Calls openlog() with a copy of the identity (the first
 * 63 characters), LOG_PID and the facility, then VerIdAzav_Debug_setSink().
 * @param pIdent Identity of the messages; null: the program's name.
 * @param facility A syslog facility (LOG_USER, LOG_DAEMON, LOG_LOCAL0 ...).
 * @return 0; -1 when called from inside a sink.
 */
VY_API int32_t VerIdAzav_Debug_setSyslogSink(const char *pIdent, int32_t facility);

VY_EXTERN_C_END

#endif /* VERIDAZAV_LOG_SINK_H */
