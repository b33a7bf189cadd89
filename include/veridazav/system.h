/* SPDX-License-Identifier: MIT */
/**
 * @file system.h
 * @brief Process services: find, test and signal processes by name, run shell commands.
 *
 * Stateless and reentrant; every operation runs on the caller's thread. The process scan walks
 * /proc and compares each process's cleaned "cmdline", then "comm", with the cleaned name,
 * without regard to case; it acts on the first process found, machine-wide. The name "sh" (any
 * case) is always refused.
 */
#ifndef VERIDAZAV_SYSTEM_H
#define VERIDAZAV_SYSTEM_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief Tests whether a text consists of decimal digits only.
 * @param pName Text to test; may be null.
 * @return VY_TRUE for digits only (an empty text counts), VY_FALSE otherwise or for null.
 */
VY_API int32_t VerIdAzav_System_isDigitalName(const char *pName);
/**
 * @brief Tests whether a process of the given name runs.
 * @param pProcName Process name (spaces and control characters are removed before comparing).
 * @return VY_TRUE when the scan finds it; VY_FALSE when not, for a null or empty name, for "sh"
 *         (logs "Can not kill 'sh'.") or when /proc cannot be opened (error line).
 */
VY_API int32_t VerIdAzav_System_isProcessExist(const char *pProcName);
/**
 * @brief Sends signal 9 to the first process of the given name.
 * @param pProcName Process name, as for VerIdAzav_System_isProcessExist().
 * @return 0 when found and signalled (info line), -1 when not found, refused or the signal
 *         failed (error line with the errno text).
 */
VY_API int32_t VerIdAzav_System_killProcess(const char *pProcName);
/**
 * @brief Sends a signal to the first process of the given name.
 * @param pProcName Process name, as for VerIdAzav_System_isProcessExist().
 * @param signalNum Signal number to send.
 * @return 0 or -1, as VerIdAzav_System_killProcess().
 */
VY_API int32_t VerIdAzav_System_killProcessUseSignal(const char *pProcName, int32_t signalNum);
/**
 * @brief Copies the calling process's name (from /proc/\<pid\>/comm) into a buffer.
 * @param pProcName Destination; receives at most min(size, 128) - 1 characters and a terminator.
 * @param size Size of the destination in bytes; 0 copies nothing.
 * @return 0, or -1 when the name cannot be read (no message).
 */
VY_API int32_t VerIdAzav_System_getCurrentProcessName(char *pProcName, uint32_t size);
/**
 * @brief Runs a command through the system shell and waits for it.
 *
 * Blocks the calling thread until the command ends. The command text is run as given: never
 * pass it text from outside the process.
 * @param pScript Shell command.
 * @return 0 when it exited with status 0 (info line); -1 when the shell could not run, the
 *         command exited with another status or was ended by a signal (error line each).
 */
VY_API int32_t VerIdAzav_System_runScript(const char *pScript);

VY_EXTERN_C_END

#endif /* VERIDAZAV_SYSTEM_H */
