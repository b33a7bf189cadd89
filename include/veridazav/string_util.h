/* SPDX-License-Identifier: MIT */
/**
 * @file string_util.h
 * @brief String utilities and string sets: enumeration tables, character classes, number and
 * hexadecimal conversions, trimming and replacement, splitting, wildcard matching.
 *
 * Byte classes take no locale: space is any byte from 0x01 to 0x20, digits and letters are ASCII.
 * Trims work in place and return pointers into the caller's buffer. Functions that fill a
 * StringMgr or return a new string hand heap memory to the caller (released with
 * VerIdAzav_String_destroyStringMgr(), VerIdAzav_String_StringMgrPreAlloc_destroy() or free()).
 * No state: every function may run on several threads at once on different data.
 */
#ifndef VERIDAZAV_STRING_UTIL_H
#define VERIDAZAV_STRING_UTIL_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** A counted set of heap strings owned by the set; released with
 * VerIdAzav_String_destroyStringMgr(). */
typedef struct StringMgr {
    int32_t count;   /**< number of strings held */
    char **ppString; /**< heap array of heap strings (may have more slots than count) */
} StringMgr;

/** A string set that grows by steps; create it zero-filled and set bFixedSize and stepCount. */
typedef struct StringMgrPreAlloc {
    int32_t bFixedSize;    /**< non-zero: never grows beyond its capacity */
    int32_t stepCount;     /**< first capacity and growth step (1 when <= 0) */
    int32_t countMax;      /**< slots allocated; 0 without storage */
    StringMgr stStringMgr; /**< the strings; ppString has countMax slots */
} StringMgrPreAlloc;

/** One row of an enumeration table. */
typedef struct EnumStrEntry {
    uint32_t enumValue;    /**< value of the constant */
    const char *pEnumName; /**< its name */
} EnumStrEntry;

/** Base selector of the number parsers. */
typedef enum eStringType {
    STRING_TYPE_DEC = 0, /**< decimal */
    STRING_TYPE_HEX = 1, /**< hexadecimal, optional 0x/0X prefix */
    STRING_TYPE_MIX = 2  /**< hexadecimal with a 0x/0X prefix (3 bytes or more), else decimal */
} eStringType;

/** Argument of VerIdAzav_String_match(). */
typedef struct StringMatch {
    const char *pData;    /**< bytes to search (NUL-terminated in wildcard mode) */
    int32_t dataLen;      /**< bytes in pData */
    const char *pPattern; /**< pattern bytes */
    int32_t patternLen;   /**< pattern length */
    int32_t bWildcard;    /**< non-zero: '*' and '?' are wildcards */
    uint32_t matchEnd;    /**< on success: offset just past the matched bytes */
} StringMatch;

/**
 * @brief Looks a name up in an enumeration table, ignoring ASCII case.
 * @return The first matching row's value, or count (the row count) when none matches (error line).
 */
VY_API uint32_t VerIdAzav_String_toEnum(const char *pStr, const EnumStrEntry *pstTable,
                                        uint32_t count);
/**
 * @brief Looks a value up in an enumeration table.
 * @return The first matching row's name, or the constant "NULL" (error line); never to be freed.
 */
VY_API const char *VerIdAzav_String_enum2Str(uint32_t enumValue, const EnumStrEntry *pstTable,
                                             uint32_t count);

/**
 * @brief VY_TRUE when every byte is a digit (also for the empty string), else VY_FALSE (also for
 * null).
 */
VY_API int32_t VerIdAzav_String_isDigital(const char *pStr);
/**
 * @brief Index of the first digit, or -1 when there is none or the string is null.
 */
VY_API int32_t VerIdAzav_String_findFirstDigit(const char *pStr);
/**
 * @brief Index of the first ASCII letter, or -1.
 */
VY_API int32_t VerIdAzav_String_findFirstLetter(const char *pStr);
/**
 * @brief Index of the first digit or letter, or -1.
 */
VY_API int32_t VerIdAzav_String_findFirstAlphaNumeric(const char *pStr);

/**
 * @brief Converts text to an unsigned number in the base eType selects, as strtoul does.
 *
 * Leading blanks and a sign are accepted; conversion stops at the first byte that is not a digit;
 * no digits give 0; the value is cut to its low 32 bits.
 * @return The value; 0xFFFFFFFF for a null string or an unknown eType (error line), which is
 *         indistinguishable from a stored 0xFFFFFFFF.
 */
VY_API uint32_t VerIdAzav_String_toU32(const char *pStr, eStringType eType);
/**
 * @brief 64-bit form of VerIdAzav_String_toU32(); failures return 0xFFFFFFFFFFFFFFFF.
 */
VY_API uint64_t VerIdAzav_String_toU64(const char *pStr, eStringType eType);

/**
 * @brief Converts pairs of hexadecimal characters into bytes.
 * @param pString Text, two characters a byte, no prefix or separators (an odd last one is ignored).
 * @param pArray Destination of size bytes.
 * @param size Capacity of pArray; a different number of pairs is logged and the smaller is taken.
 * @return The number of bytes converted; -1 for a null string or one without a whole pair.
 */
VY_API int32_t VerIdAzav_String_toArrayU8(const char *pString, uint8_t *pArray, int32_t size);
/**
 * @brief Writes bytes as two lower-case hexadecimal digits each, terminated.
 * @param strLen Size of pStr; must exceed 2 * count.
 * @return 2 * count, or -1 when the buffer is too small (nothing written, error line).
 */
VY_API int32_t VerIdAzav_String_fromArrayU8(const uint8_t *pArray, int32_t count, char *pStr,
                                            int32_t strLen);

/**
 * @brief Returns a pointer past the leading space bytes (the buffer is not changed); null stays
 * null.
 */
VY_API char *VerIdAzav_String_trimLeftSpace(char *pStr);
/**
 * @brief Cuts the trailing space bytes in place; returns pStr.
 */
VY_API char *VerIdAzav_String_trimRightSpace(char *pStr);
/**
 * @brief Both trims above; returns the pointer past the leading space bytes.
 */
VY_API char *VerIdAzav_String_trimLeftRightSpace(char *pStr);
/**
 * @brief Removes every space byte anywhere in the string, in place; returns pStr.
 */
VY_API char *VerIdAzav_String_trimSpace(char *pStr);
/**
 * @brief Removes every NUL among the first len bytes, in place, and terminates the rest.
 * @return pBuf, or null for a null buffer or len of 0 or less.
 */
VY_API char *VerIdAzav_String_trimTerminator(char *pBuf, int32_t len);
/**
 * @brief Returns a pointer to the first digit or letter, or null when there is none.
 */
VY_API char *VerIdAzav_String_trimLeftNonAlphaNumeric(char *pStr);
/**
 * @brief Cuts everything after the last digit or letter in place (empty when none); returns pStr.
 */
VY_API char *VerIdAzav_String_trimRightNonAlphaNumeric(char *pStr);
/**
 * @brief Both trims above; null when the string has no digit or letter.
 */
VY_API char *VerIdAzav_String_trimLeftRightNonAlphaNumeric(char *pStr);

/**
 * @brief Trims the string and replaces the first byte of every run of space bytes by c, in place.
 * @return The trimmed pointer; null for null or when nothing is left (error line).
 */
VY_API char *VerIdAzav_String_replaceSpace(char *pStr, char c);
/**
 * @brief Replaces every byte equal to from among the first len bytes by to (NUL not special).
 */
VY_API void VerIdAzav_String_replaceChars(char *pBuf, int32_t len, char from, char to);
/**
 * @brief Replaces every non-overlapping occurrence of pStrMatched in the first lenSrc bytes.
 * @return A new heap string (the caller frees it); null for missing arguments, no occurrence
 *         (warning line), a source shorter than the pattern or no memory (error lines).
 */
VY_API char *VerIdAzav_String_replaceStrings(const char *pStr, int32_t lenSrc,
                                             const char *pStrMatched, const char *pStrDst);

/**
 * @brief Fills a string set with the fields of a text separated by a delimiter string.
 *
 * Fields are trimmed of space bytes; an empty field (two adjacent delimiters, a leading one) ends
 * the list there, still with result 0. The set's previous content is not released.
 * @param pSrcStr Text of 1 to 4095 bytes.
 * @param pDelimiter Delimiter, matched as a whole; not empty.
 * @param pstStringMgr Set to fill (release it with VerIdAzav_String_destroyStringMgr()).
 * @return 0, or -1 for bad arguments, a text out of range or only blanks, or no memory.
 */
VY_API int32_t VerIdAzav_String_split(const char *pSrcStr, const char *pDelimiter,
                                      StringMgr *pstStringMgr);
/**
 * @brief Prints a set's count and strings as content lines (level bit 0x20000).
 */
VY_API void VerIdAzav_String_printStringMgr(const char *pName, const StringMgr *pstStringMgr);
/**
 * @brief Frees the strings and the array and sets count to 0 (a set with count below 1 is left).
 */
VY_API void VerIdAzav_String_destroyStringMgr(StringMgr *pstStringMgr);
/**
 * @brief Stores a new heap copy of pSrc, or of pDefault when pSrc is null or empty.
 * @param ppDst Receives the copy (written on success only; the caller frees it).
 * @return 0, or -1 when neither text is usable or memory runs out (error lines).
 */
VY_API int32_t VerIdAzav_String_copy(char **ppDst, const char *pSrc, const char *pDefault);
/**
 * @brief Adds a heap copy of a text to a growing set (a null or empty text is stored as "NULL").
 * @param bUnique Non-zero: a text already held is not added again.
 * @return 0 (also when a full fixed-size set drops it); -1 when memory runs out.
 */
VY_API int32_t VerIdAzav_String_StringMgrPreAlloc_add(StringMgrPreAlloc *pstPreAlloc,
                                                      const char *pStrAdd, int32_t bUnique);
/**
 * @brief Frees every string and the slots; the set can be filled again.
 * @return Always 0.
 */
VY_API int32_t VerIdAzav_String_StringMgrPreAlloc_destroy(StringMgrPreAlloc *pstPreAlloc);

/**
 * @brief VY_TRUE when the whole string matches the wildcard pattern, else VY_FALSE (also for null).
 */
VY_API int32_t VerIdAzav_String_matchAll(const char *pStr, const char *pPattern);
/**
 * @brief Tests whether the beginning of the string matches the wildcard pattern.
 * @param pLen Receives the length of the matched beginning (0 on failure).
 * @return VY_TRUE or VY_FALSE.
 */
VY_API int32_t VerIdAzav_String_matchBegin(const char *pStr, const char *pPattern, uint32_t *pLen);
/**
 * @brief Searches pData for the first position where the pattern matches (exactly or with
 * wildcards).
 * @return VY_TRUE with matchEnd set, or VY_FALSE.
 */
VY_API int32_t VerIdAzav_String_match(StringMatch *pstMatch);

VY_EXTERN_C_END

#endif /* VERIDAZAV_STRING_UTIL_H */
