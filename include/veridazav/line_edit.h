/* SPDX-License-Identifier: MIT */
/**
 * @file line_edit.h
 * @brief Line editing and file merging: replace or add one key's line, append a line, append the
 * lines one file lacks, merge the pairs of one key=value file into another.
 *
 * The rewriting operations (overwriteOrAppendLine512, mergeKeyVal) read lines of any length and
 * replace the file durably in one write (temporary file, sync, rename): lines of other keys are
 * never cut or lost, and a failure leaves the file as it was. The appending operations write in
 * place. No locks: concurrent editors of one file lose each other's changes, so callers
 * serialise per file. Every call runs on the caller's thread.
 *
 * An error line that cannot name the file or line it is about is followed by an error line that
 * does: "in <path>, line <n>: <what>" (lines counted from 1). Bytes of a file shown in a log line,
 * and the path in these lines, are escaped: every control byte but the tab (and the line break of
 * a line shown as read, or of a whole content in a debug line) as "\xHH", so that a file cannot
 * write to the terminal; all other bytes are shown as they are.
 */
#ifndef VERIDAZAV_LINE_EDIT_H
#define VERIDAZAV_LINE_EDIT_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief Makes pNewLine the line of key pKey in a key=value file.
 * Every line whose key (text before its first '=', trimmed) equals pKey is replaced by pNewLine
 * (a "\n" added when it has none); without such a line pNewLine is appended. Lines without '='
 * and lines starting with '=' are dropped. When the first line of the key already equals
 * pNewLine (line break included) the file is not touched. A missing file is created holding
 * pNewLine exactly as passed. Each line without '=' logs "Invalid aLine: <line as read>, must
 * include '='.", then "in <path>, line <n>: no '='".
 * @param pFilePath file; @param pKey key; @param pNewLine new line, at most 510 bytes.
 * @return 0, or -1 (logged) with the file unchanged.
 */
VY_API int32_t VerIdAzav_File_overwriteOrAppendLine512(const char *pFilePath, const char *pKey,
                                                       const char *pNewLine);

/**
 * @brief Appends pLine and "\n" to a file (created when missing; no directory is created).
 * @return 0, or -1 when the file cannot be opened (logs "fopen(): <path>") or written (logged).
 */
VY_API int32_t VerIdAzav_File_appendOneLine(const char *pPath, const char *pLine);

/**
 * @brief Appends to pFileDst every non-blank line of pFileSrc (trailing space bytes cut) that
 * pFileDst does not contain (its lines compared trimmed). Lines are read in pieces of
 * lineSizeMax - 1 bytes. Each line examined is logged as an info line (escaped).
 * @return 0 when at least one line was appended (and the last append succeeded); -1 when
 *         nothing needed appending, the source is empty or blank, or on failure (logged).
 */
VY_API int32_t VerIdAzav_File_merge(const char *pFileSrc, const char *pFileDst,
                                    int32_t lineSizeMax);

/**
 * @brief Merges the pairs of the source pair list into the destination pair list.
 * Duplicate destination keys keep their last occurrence; each source pair's value replaces the
 * destination's (a missing key is appended at the end); the destination is rewritten normalised
 * (one trimmed pair per line, comments and invalid lines dropped). A missing or pairless
 * destination receives the source pairs; its directory must exist. An existing destination
 * that cannot be read, or a pair too long for the set (over 65535 bytes), leaves it unchanged.
 * @param pFileSrc, pFileDst pair-list files; @param pSep separator string;
 * @param lineMax kept for callers of the line-limited form: both files are read in whole lines.
 * @return the store's result (0), or -1 (logged) with the destination unchanged.
 */
VY_API int32_t VerIdAzav_File_mergeKeyVal(const char *pFileSrc, const char *pFileDst,
                                          const char *pSep, int32_t lineMax);

VY_EXTERN_C_END

#endif /* VERIDAZAV_LINE_EDIT_H */
