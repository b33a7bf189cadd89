/* String utilities and string sets. */
#ifndef VERIDAZAV_STRING_UTIL_H
#define VERIDAZAV_STRING_UTIL_H

#include "common.h"

VY_EXTERN_C_BEGIN

/* A counted set of heap strings owned by the set; released with VerIdAzav_String_destroyStringMgr.
 */
typedef struct StringMgr {
    int32_t count;   /* number of strings held */
    char **ppString; /* heap array of heap strings (may have more slots than count) */
} StringMgr;

/* A string set that grows by steps; create it zero-filled and set bFixedSize and stepCount. */
typedef struct StringMgrPreAlloc {
    int32_t bFixedSize;    /* non-zero: never grows beyond its capacity */
    int32_t stepCount;     /* first capacity and growth step (1 when <= 0) */
    int32_t countMax;      /* slots allocated; 0 without storage */
    StringMgr stStringMgr; /* the strings; ppString has countMax slots */
} StringMgrPreAlloc;

/* One row of an enumeration table. */
typedef struct EnumStrEntry {
    uint32_t enumValue;
    const char *pEnumName;
} EnumStrEntry;

/* Base selector of the number parsers. */
typedef enum eStringType {
    STRING_TYPE_DEC = 0, /* decimal */
    STRING_TYPE_HEX = 1, /* hexadecimal, optional 0x/0X prefix */
    STRING_TYPE_MIX = 2  /* hexadecimal with a 0x/0X prefix (3 bytes or more), else decimal */
} eStringType;

/* Argument of VerIdAzav_String_match. */
typedef struct StringMatch {
    const char *pData;    /* bytes to search (NUL-terminated in wildcard mode) */
    int32_t dataLen;      /* bytes in pData */
    const char *pPattern; /* pattern bytes */
    int32_t patternLen;   /* pattern length */
    int32_t bWildcard;    /* non-zero: '*' and '?' are wildcards */
    uint32_t matchEnd;    /* on success: offset just past the matched bytes */
} StringMatch;

/* Enumeration tables. */
VY_API uint32_t VerIdAzav_String_toEnum(const char *pStr, const EnumStrEntry *pstTable,
                                        uint32_t count);
VY_API const char *VerIdAzav_String_enum2Str(uint32_t enumValue, const EnumStrEntry *pstTable,
                                             uint32_t count);

/* Character classes. */
VY_API int32_t VerIdAzav_String_isDigital(const char *pStr);
VY_API int32_t VerIdAzav_String_findFirstDigit(const char *pStr);
VY_API int32_t VerIdAzav_String_findFirstLetter(const char *pStr);
VY_API int32_t VerIdAzav_String_findFirstAlphaNumeric(const char *pStr);

/* Numbers. */
VY_API uint32_t VerIdAzav_String_toU32(const char *pStr, eStringType eType);
VY_API uint64_t VerIdAzav_String_toU64(const char *pStr, eStringType eType);

/* Hexadecimal byte strings. */
VY_API int32_t VerIdAzav_String_toArrayU8(const char *pString, uint8_t *pArray, int32_t size);
VY_API int32_t VerIdAzav_String_fromArrayU8(const uint8_t *pArray, int32_t count, char *pStr,
                                            int32_t strLen);

/* Trimming in place; the results point into the caller's buffer. */
VY_API char *VerIdAzav_String_trimLeftSpace(char *pStr);
VY_API char *VerIdAzav_String_trimRightSpace(char *pStr);
VY_API char *VerIdAzav_String_trimLeftRightSpace(char *pStr);
VY_API char *VerIdAzav_String_trimSpace(char *pStr);
VY_API char *VerIdAzav_String_trimTerminator(char *pBuf, int32_t len);
VY_API char *VerIdAzav_String_trimLeftNonAlphaNumeric(char *pStr);
VY_API char *VerIdAzav_String_trimRightNonAlphaNumeric(char *pStr);
VY_API char *VerIdAzav_String_trimLeftRightNonAlphaNumeric(char *pStr);

/* Replacement. */
VY_API char *VerIdAzav_String_replaceSpace(char *pStr, char c);
VY_API void VerIdAzav_String_replaceChars(char *pBuf, int32_t len, char from, char to);
/* Returns a new heap string (free it), or NULL. */
VY_API char *VerIdAzav_String_replaceStrings(const char *pStr, int32_t lenSrc,
                                             const char *pStrMatched, const char *pStrDst);

/* String sets. */
VY_API int32_t VerIdAzav_String_split(const char *pSrcStr, const char *pDelimiter,
                                      StringMgr *pstStringMgr);
VY_API void VerIdAzav_String_printStringMgr(const char *pName, const StringMgr *pstStringMgr);
VY_API void VerIdAzav_String_destroyStringMgr(StringMgr *pstStringMgr);
VY_API int32_t VerIdAzav_String_copy(char **ppDst, const char *pSrc, const char *pDefault);
VY_API int32_t VerIdAzav_String_StringMgrPreAlloc_add(StringMgrPreAlloc *pstPreAlloc,
                                                      const char *pStrAdd, int32_t bUnique);
VY_API int32_t VerIdAzav_String_StringMgrPreAlloc_destroy(StringMgrPreAlloc *pstPreAlloc);

/* Wildcard matching: '*' any run of bytes, '?' any one byte. */
VY_API int32_t VerIdAzav_String_matchAll(const char *pStr, const char *pPattern);
VY_API int32_t VerIdAzav_String_matchBegin(const char *pStr, const char *pPattern, uint32_t *pLen);
VY_API int32_t VerIdAzav_String_match(StringMatch *pstMatch);

VY_EXTERN_C_END

#endif /* VERIDAZAV_STRING_UTIL_H */
