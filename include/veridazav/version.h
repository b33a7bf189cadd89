/* SPDX-License-Identifier: MIT */
/**
 * @file version.h
 * @brief The version record: the library's version number and the per-process version file.
 *
 * Every process that loads the library leaves a text file saying which builds of the library and
 * of its other components it runs. The library records itself at load (as owner "VerIdAzav");
 * other components of the process call VerIdAzav_Version_printDateCompiled() with their own
 * build identity. The file is "VyVersion_" + the process name, in a directory chosen by the user
 * the process runs as:
 *
 * | process user       | /var/ writable                 | else /var/tmp/ writable            |
 * |--------------------|--------------------------------|------------------------------------|
 * | login name "root"  | /var/VyVersion_\<name\>          | /var/tmp/VyVersion_\<name\>          |
 * | any other login L  | /var/L/VyVersion_\<name\>        | /var/tmp/L/VyVersion_\<name\>        |
 *
 * Neither writable: no file (warning "No Permission to Write /var/ or /var/tmp!"). The file holds
 * one record per owner, in the order the owners registered:
 *
 * @code
 * VerIdAzav:
 * 	Compiled Time: Dec 24 2026, 05:27:08
 * 	Commit: <40-hex-digit commit id> <commit date and zone>
 * MyService:
 * 	Compiled Time: Dec 20 2026, 11:02:40
 * 	Commit: NULL
 * @endcode
 *
 * Each start of a process empties its file before the library's record, so the library's record
 * comes first and once. Processes of one name and user share the file: each takes an exclusive
 * advisory lock (flock) on it while it empties, looks up and appends.
 *
 * @code
 * // in a component's start-up
 * VerIdAzav_Version_printDateCompiled("MyService", __DATE__, __TIME__, MYSERVICE_COMMIT);
 * @endcode
 */
#ifndef VERIDAZAV_VERSION_H
#define VERIDAZAV_VERSION_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief The library's version number.
 *
 * The interface's version word, the same for every 1.x release: its top byte is the major
 * version (VERIDAZAV_VERSION_MAJOR of veridazav/version_number.h, which has the macros of the
 * exact release and how to check them at run time).
 * @return 0x01000100.
 */
VY_API uint32_t VerIdAzav_Version_get(void);

/**
 * @brief Prints a component's build identity and records it once in the process's version file.
 *
 * Console (content lines without prefix, each gated by its level bit):
 * "Owner:%s, Proc:%s, @%lld" (bit 28, colour 35; owner, process name, milliseconds since boot),
 * then "%s: Compile date: %s %s, SVN:%s, Process: %s" (bit 18, colour 33; the commit printed as
 * "Unknown" when null).
 *
 * File: the record "%s:\n\tCompiled Time: %s, %s\n\tCommit: %s\n" (commit "NULL" when null; cut
 * to 255 bytes) is appended unless the file already holds a record of this owner (a line
 * "<owner>:"). The owner "VerIdAzav" (any case) first empties the file. The file is opened
 * without following a symbolic link and must be a regular file without other hard links; a
 * per-user directory must be a real directory owned by the user or by root. Otherwise the record
 * is skipped with a warning line ("open() Failed: %s, Error: %s", "Not a regular file: %s" or
 * "Not a directory owned by %s or root: %s"). Other lines: debug "<2> pLogin: %s" (login from the
 * password entry of the real user id) or "<1> pLogin: %s" (login name of the terminal's user),
 * error "if (!pLogin)" when there is none, debug "aFilePath: %s".
 *
 * Never fails visibly: a failed console line never prevents the record, nor the other way round.
 * Blocks while another process of the same name holds the file's lock.
 * @param pOwnerName component name (null is printed and recorded as "NULL").
 * @param pDate build date in the compiler's form ("Dec 24 2026"; null: "NULL").
 * @param pTime build time, hh:mm:ss (null: "NULL").
 * @param pCommit commit text of the build; may be null.
 */
VY_API void VerIdAzav_Version_printDateCompiled(const char *pOwnerName, const char *pDate,
                                                const char *pTime, const char *pCommit);

VY_EXTERN_C_END

#endif /* VERIDAZAV_VERSION_H */
