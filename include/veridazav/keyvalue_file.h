/* SPDX-License-Identifier: MIT */
/**
 * @file keyvalue_file.h
 * @brief Key=value files: value files (one decimal number), single-pair files (one key,
 * separator byte and value), pair lists read into and written from a KeyValueMgr, keyword lines
 * converted into typed variables, and string lists written as a file.
 *
 * Reading uses buffered streams line by line; each reader states its line limit (a longer line
 * arrives in pieces, each handled as a line). Space bytes are 0x01 to 0x20; integers are written
 * with "%d". Writers create the parent directory (one level) unless stated otherwise, and
 * replace a regular file durably (temporary file, sync, rename, directory sync): a crash leaves
 * the whole old or the whole new file, and a failed write leaves the old file untouched.
 * Single-value writers do not touch the file when it already holds the value. No locks: callers
 * serialise writers of the same file. Every call runs on the caller's thread.
 *
 * An error line that cannot name the file or line it is about is followed by an error line that
 * does: "in <path>, line <n>: <what>" (lines counted from 1; a piece of a long line carries the
 * number of its line) or, for the file as a whole, "in <path>: <what>". Bytes of a file shown in
 * a log line, and the path in these lines, are escaped: every control byte but the tab as "\xHH",
 * so that a file cannot write to the terminal; all other bytes are shown as they are.
 *
 * @code
 * char mode[32];
 * if (VerIdAzav_File_getKeyValue("/etc/app/mode.conf", "mode", '=', mode, sizeof mode) != 0)
 *     strcpy(mode, "dhcp");                                        // absent: the default
 * VerIdAzav_File_storeKeyValue("/etc/app/mode.conf", "mode", '=', "static"); // "mode=static"
 * @endcode
 */
#ifndef VERIDAZAV_KEYVALUE_FILE_H
#define VERIDAZAV_KEYVALUE_FILE_H

#include "common.h"
#include "keyvalue.h"

VY_EXTERN_C_BEGIN

/** A list of strings for VerIdAzav_File_storeStringX; the pointers follow count directly. */
typedef struct StringArray {
    uint32_t count;      /**< number of pointers in apStr */
    const char *apStr[]; /**< count NUL-terminated strings; a null pointer is skipped */
} StringArray;

/** Conversions of a keyword's value text (LineItem.eValType). */
enum eValType {
    VAL_TYPE_S32 = 0,    /**< decimal, stored as a 32-bit integer */
    VAL_TYPE_HEX32 = 1,  /**< hexadecimal (optional "0x"), stored as a 32-bit integer */
    VAL_TYPE_STRING = 2, /**< text, at most valueSize - 1 bytes, NUL-padded */
    VAL_TYPE_U8 = 3      /**< decimal, stored as one byte (the low 8 bits) */
};

/** One keyword of VerIdAzav_File_Line_parse and VerIdAzav_File_parse512. */
typedef struct LineItem {
    const char *pKey;   /**< keyword, usually with its separator ("ip="); the value follows it */
    void *pValue;       /**< where the converted value is stored */
    uint32_t eValType;  /**< an eValType value */
    uint32_t valueSize; /**< size of the string buffer at pValue (strings only) */
} LineItem;

/** One keyword of VerIdAzav_File_Line_parseWithSep: a LineItem and an end separator. */
typedef struct LineSepItem {
    const char *pKey;    /**< keyword, usually with its separator; the value follows it */
    void *pValue;        /**< where the converted value is stored */
    uint32_t eValType;   /**< an eValType value */
    uint32_t valueSize;  /**< size of the string buffer at pValue (strings only) */
    const char *pEndSep; /**< text that ends a string value; null: the value runs to the end */
} LineSepItem;

/**
 * @brief Reads a value file: the atoi value of its first line (at most 15 bytes).
 * @param pPath file; @param pValue receives the value (not null).
 * @return 0, or -1 without pValue, when the file cannot be opened or is empty. Logs nothing.
 */
VY_API int32_t VerIdAzav_File_getValueS32(const char *pPath, int32_t *pValue);

/**
 * @brief Writes a value file: the "%d" text of value without line break.
 * When the file already holds the value it is not touched (debug line "The value has been in
 * the file!"). New files get mode 0666 (the umask applies).
 * @return 0, or -1 without a path, when the file cannot be created (nothing logged), or when
 *         writing (logs "fwrite() Failed, size:<n>!", then "in <path>: <errno text>") or
 *         committing fails (logged; the old file is kept).
 */
VY_API int32_t VerIdAzav_File_storeValueS32(const char *pPath, int32_t value);

/**
 * @brief Finds the first line carrying pKey followed by sep and copies its value.
 * The key is found anywhere in a line (substring); sep ' ' needs one blank after it, sep 0
 * accepts any following text after space bytes, another sep must follow after space bytes.
 * Lines are read in pieces of valueLenMax + key length + 9 bytes.
 * @param pPath file; @param pKey key (not null); @param sep separator byte or 0;
 * @param pValue receives the trimmed value, at most valueLenMax - 1 bytes, NUL-padded; its last
 *        byte is not written. May be null: only the presence is tested.
 * @param valueLenMax size of pValue (at least 1 when pValue is given).
 * @return 0 when found, else -1 (logged only when the file cannot be opened or memory runs out).
 */
VY_API int32_t VerIdAzav_File_getKeyValue(const char *pPath, const char *pKey, char sep,
                                          char *pValue, int32_t valueLenMax);

/**
 * @brief Replaces the whole file by one pair: pKey, sep (unless 0) and pValue, no line break.
 * When getKeyValue finds the key with exactly pValue, the file is not touched (debug line "The
 * value has been in the file!").
 * @param pPath file; @param pKey, pValue texts (each may be null: not written); @param sep byte.
 * @return 0, or -1 without a path, or when the file cannot be created (logs "fopen Failed: ..."),
 *         written or committed (logged; the old file is kept).
 */
VY_API int32_t VerIdAzav_File_storeKeyValue(const char *pPath, const char *pKey, char sep,
                                            const char *pValue);

/**
 * @brief getKeyValue into a 16-byte buffer, then atoi into pValue.
 * @return 0, or -1 without key (logs "if (!pKey)!") or when not found (logs
 *         "VerIdAzav_File_getKeyValue Failed:<key>.", then "in <path>: no line holds the key", or
 *         "in <path>: <errno text>" when the file cannot be read).
 */
VY_API int32_t VerIdAzav_File_getKeyValueS32(const char *pPath, const char *pKey, char sep,
                                             int32_t *pValue);

/**
 * @brief As VerIdAzav_File_getKeyValueS32 with a value buffer of size bytes, for long lines.
 * @return 0 or -1 (also when the buffer cannot be allocated, logged); a key not found is
 *         logged as by VerIdAzav_File_getKeyValueS32.
 */
VY_API int32_t VerIdAzav_File_getKeyValueS32_LongLine(const char *pPath, const char *pKey, char sep,
                                                      int32_t *pValue, int32_t size);

/**
 * @brief Stores the "%d" text of value with storeKeyValue unless the file already holds it.
 * @return 0 or -1 (without key logs "if (!pKey)!"). A key not yet in the file is logged as by
 *         VerIdAzav_File_getKeyValueS32 before it is stored.
 */
VY_API int32_t VerIdAzav_File_storeKeyValueS32(const char *pPath, const char *pKey, char sep,
                                               int32_t value);

/**
 * @brief Whether some line of the file contains pStr (read in pieces of strlen + 9 bytes, so an
 * occurrence across a piece border is not found).
 * @return VY_TRUE or VY_FALSE.
 */
VY_API int32_t VerIdAzav_File_isStringFound(const char *pPath, const char *pStr);

/**
 * @brief Appends every pair of a pair-list file to a set (the set is not emptied first).
 * Lines whose first non-space byte is '#' and blank lines are ignored; the first pSep divides
 * key and value (both trimmed); a line without pSep is ignored. Lines are read in pieces of
 * lineMax - 1 bytes. A line without pSep logs "Invalid pKeyVal: <line>.", then "in <path>, line
 * <n>: no separator" and pSep in double quotes; a pair that cannot be added logs
 * "File_KeyValue_add Failed pKeyVal: <line>.", then "in <path>, line <n>: pair not added: out of
 * memory".
 * @param pPath file; @param pstKeyValueMgr set to extend (not null; release with
 *        VerIdAzav_KeyValueMgr_free); @param pSep separator (not null); @param lineMax at least 2.
 * @return 0, or -1 when the file cannot be opened or the line buffer allocated (logged).
 */
VY_API int32_t VerIdAzav_File_KeyValueMgr_parse(const char *pPath, KeyValueMgr *pstKeyValueMgr,
                                                const char *pSep, int32_t lineMax);

/**
 * @brief Replaces a file by the set as a pair list: "key<sep>value\n" per pair ("key<sep>\n"
 * without value). The directory is not created; new files get mode 0666 (umask applies).
 * @return 0, or -1 when the file cannot be created (logs "fopen() Failed: ..."), written or
 *         committed (logged; the old file is kept).
 */
VY_API int32_t VerIdAzav_File_KeyValueMgr_store(const char *pPath,
                                                const KeyValueMgr *pstKeyValueMgr,
                                                const char *pSep);

/**
 * @brief Prints a set: into a file (replacing it) when pPath is given, else as content lines on
 * standard output (level bit 0x20000): "@<name> KeyValueStringMgr_print:", " count: <n>." and
 * "\t#<index>, <key> = <value>." per pair, each ending "\r\n".
 */
VY_API void VerIdAzav_File_KeyValueMgr_print(const KeyValueMgr *pstKeyValueMgr, const char *pPath,
                                             const char *pName);

/**
 * @brief Sets one key of an existing pair-list file to a number and rewrites the file.
 * Lines of any length are read whole; the rewrite holds every pair in order, trimmed, one per
 * line with pSep; comments, blank lines and lines without separator are dropped. A file with a
 * pair the set cannot hold (a text above 65535 bytes) is not rewritten.
 * @return 0, or -1 (logged) with the file unchanged; a missing file is not created. A file that
 *         cannot be parsed logs "KeyValueMgr_parse err!", then "in <path>: <errno text>" (or
 *         "in <path>: not read whole, left unchanged").
 */
VY_API int32_t VerIdAzav_File_restoreKeyValueS32(const char *pPath, const char *pKey,
                                                 const char *pSep, int32_t value);

/**
 * @brief Replaces a file by the concatenation of the array's strings (no separators added).
 * @return 0, or -1 without a path or on failure (logged; the old file is kept).
 */
VY_API int32_t VerIdAzav_File_storeStringX(const char *pPath, const StringArray *pstStringArray);

/**
 * @brief Converts the values of the keywords found in one line.
 * For each item the first occurrence of pKey is found; the rest of the line after it, trimmed
 * (the trailing trim writes a terminator into pLine), is converted by eValType.
 * @param pLine line, modified in place (not null).
 * @param pstLineItem the keywords; @param itemCount their number.
 * @return 0, or -1 at an item of an unknown type whose keyword occurs (logs "Invalid
 *         eValType:%d <<ERROR>>"; earlier items keep their values).
 */
VY_API int32_t VerIdAzav_File_Line_parse(char *pLine, const LineItem *pstLineItem,
                                         int32_t itemCount);

/**
 * @brief As VerIdAzav_File_Line_parse; a string value with pEndSep ends where that text begins.
 */
VY_API int32_t VerIdAzav_File_Line_parseWithSep(char *pLine, const LineSepItem *pstLineSepItem,
                                                int32_t itemCount);

/**
 * @brief Runs VerIdAzav_File_Line_parse over every non-empty line of a file (read in pieces of
 * 511 bytes); a keyword on several lines keeps the value of the last. A line that
 * VerIdAzav_File_Line_parse refuses (after its "Invalid eValType" line) logs "in <path>, line <n>:
 * keyword line not parsed".
 * @return 0, or -1 when the file cannot be opened (logs "fopen() :<path>").
 */
VY_API int32_t VerIdAzav_File_parse512(const char *pPath, const LineItem *pstLineItem,
                                       int32_t itemCount);

VY_EXTERN_C_END

#endif /* VERIDAZAV_KEYVALUE_FILE_H */
