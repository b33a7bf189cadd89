// SPDX-License-Identifier: MIT
// String helpers: enum tables, character classes, number and hex conversions, in-place trims and
// replacements, splitting into a StringMgr and wildcard matches. No state and no locks; trims work
// in the caller's buffer and return a pointer into it. Log lines are printed by the exported
// functions.
#include <stdlib.h>
#include <string.h>

#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "veridazav/string_util.h"

namespace
{

// Longest source text VerIdAzav_String_split accepts, in bytes without the terminator: 4095
// passes, 4096 is refused.
constexpr int32_t kSplitLenMax = 4095;

// Counts every control character from 0x01 up as space, not just blank and tab. Zero is excluded
// on purpose: the trim loops rely on it to stop at the terminator.
inline bool isSpace(unsigned char c)
{
    return c >= 0x01 && c <= 0x20;
}

inline bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

inline bool isLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool isAlphaNumeric(unsigned char c)
{
    return isDigit(c) || isLetter(c);
}

// Works on ASCII only and ignores the locale, so bytes from 0x80 up compare as they are.
inline unsigned char lowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool equalsIgnoreCase(const char *pA, const char *pB)
{
    const unsigned char *a = reinterpret_cast<const unsigned char *>(pA);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(pB);
    for (; *a && *b; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b))
            return false;
    }
    // The loop ends as soon as either text ends, so this holds only when both end together: "ab"
    // against "abc" compares the terminator with 'c' and fails.
    return *a == *b;
}

// The character class is a template argument, so each exported finder gets its own scan. The
// result is a zero-based index, or -1 for a null text or one without such a character.
template <bool (*Pred)(unsigned char)> int32_t findFirst(const char *pStr)
{
    if (!pStr)
        return -1;
    for (int32_t i = 0; pStr[i]; ++i) {
        if (Pred(static_cast<unsigned char>(pStr[i])))
            return i;
    }
    return -1;
}

// The selector as the caller's integer: a C caller may pass any int, and loading a value outside
// the enumerators as eStringType is undefined in C++.
int32_t typeOf(const eStringType *pType)
{
    // The copy below takes sizeof(type) bytes from *pType. An enum of another size, as some
    // compiler options give, would be read past its end or only in part, so the build stops
    // instead.
    static_assert(sizeof(eStringType) == sizeof(int32_t), "eStringType is an int");
    int32_t type;
    memcpy(&type, pType, sizeof(type));
    return type;
}

// Base for strtoul/strtoull, or -1 for an unknown selector.
int baseOf(const char *pStr, int32_t eType)
{
    switch (eType) {
    case STRING_TYPE_DEC:
        return 10;
    case STRING_TYPE_HEX:
        return 16;
    case STRING_TYPE_MIX:
        // The prefix counts only with at least one character after it and only at the very start:
        // "0x1F" is read in base 16, while "0x" and " 0x1F" are read in base 10 and give 0. A
        // plain leading zero does not mean octal, so "010" gives 10.
        if (strlen(pStr) >= 3 && pStr[0] == '0' && (pStr[1] == 'x' || pStr[1] == 'X'))
            return 16;
        return 10;
    default:
        return -1;
    }
}

// Copies len bytes and adds the terminator, so the source need not end at len. The caller owns the
// block; null means malloc failed.
char *dupBytes(const char *pSrc, size_t len)
{
    char *p = static_cast<char *>(malloc(len + 1));
    if (!p)
        return nullptr;
    memcpy(p, pSrc, len);
    p[len] = '\0';
    return p;
}

bool isWild(char c)
{
    return c == '*' || c == '?';
}

// The number conversions: the text read as strtoull reads it (64 bits on every target; a leading
// '-' negates modulo 2^64), which the callers cut to their result type's low bits, so that a
// 32-bit target gives what a 64-bit one gives. All ones for a null text or a bad selector (an
// error line of pFunc).
uint64_t toNumber(const char *pFunc, const char *pStr, eStringType eType)
{
    if (!pStr)
        return ~0ull;
    const int32_t type = typeOf(&eType);
    const int base = baseOf(pStr, type);
    if (base < 0) {
        VY_LOG_ERR_AT(pFunc, "Invalid eStringType: %d!\n", type);
        return ~0ull;
    }
    return strtoull(pStr, nullptr, base);
}

} // namespace

extern "C" {

// count when no entry matches (logged).
VY_API uint32_t VerIdAzav_String_toEnum(const char *pStr, const EnumStrEntry *pstTable,
                                        uint32_t count)
{
    // The first matching entry wins, and entries without a name are skipped. A null text or table
    // also ends in the logged count result, so a caller can tell a miss from a hit only if no
    // entry has count as its value.
    if (pStr && pstTable) {
        for (uint32_t i = 0; i < count; ++i) {
            if (pstTable[i].pEnumName && equalsIgnoreCase(pStr, pstTable[i].pEnumName))
                return pstTable[i].enumValue;
        }
    }
    VY_LOG_ERR("Invalid pStr:%s.\n", pStr ? pStr : "NULL");
    return count;
}

VY_API const char *VerIdAzav_String_enum2Str(uint32_t enumValue, const EnumStrEntry *pstTable,
                                             uint32_t count)
{
    if (pstTable) {
        for (uint32_t i = 0; i < count; ++i) {
            // An entry with the right value but no name does not end the search; a later entry
            // with the same value can still supply one. The result points into the table, or to a
            // literal when nothing fits, so the caller must not free it.
            if (pstTable[i].enumValue == enumValue && pstTable[i].pEnumName)
                return pstTable[i].pEnumName;
        }
    }
    VY_LOG_ERR("Invalid enumValue: %d.\n", static_cast<int32_t>(enumValue));
    return "NULL";
}

// Only the digits 0 to 9 pass: a sign, a point or a blank gives VY_FALSE. An empty text has
// nothing to reject and gives VY_TRUE.
VY_API int32_t VerIdAzav_String_isDigital(const char *pStr)
{
    if (!pStr)
        return VY_FALSE;
    for (; *pStr; ++pStr) {
        if (!isDigit(static_cast<unsigned char>(*pStr)))
            return VY_FALSE;
    }
    return VY_TRUE;
}

VY_API int32_t VerIdAzav_String_findFirstDigit(const char *pStr)
{
    return findFirst<isDigit>(pStr);
}

VY_API int32_t VerIdAzav_String_findFirstLetter(const char *pStr)
{
    return findFirst<isLetter>(pStr);
}

VY_API int32_t VerIdAzav_String_findFirstAlphaNumeric(const char *pStr)
{
    return findFirst<isAlphaNumeric>(pStr);
}

VY_API uint32_t VerIdAzav_String_toU32(const char *pStr, eStringType eType)
{
    return static_cast<uint32_t>(toNumber(__func__, pStr, eType));
}

VY_API uint64_t VerIdAzav_String_toU64(const char *pStr, eStringType eType)
{
    return toNumber(__func__, pStr, eType);
}

VY_API int32_t VerIdAzav_String_toArrayU8(const char *pString, uint8_t *pArray, int32_t size)
{
    if (!pString) {
        VY_LOG_ERR("if (!pString)\n");
        return -1;
    }
    // Two characters make one byte, and an odd last character is ignored: "0AFF1" has count 2 and
    // gives 0x0A, 0xFF. The strnlen bound keeps count, and the index 2 * i + 1 below, within
    // int32_t.
    int32_t count = (int32_t)(strnlen(pString, 0x7FFFFFFE) / 2);
    if (count <= 0) {
        VY_LOG_ERR("if (count <= 0)\n");
        return -1;
    }
    if (count != size)
        VY_LOG_INFO("if (count: %d != size: %d)!\n", count, size);
    // A size that differs from count is only logged; the smaller of the two is converted, so
    // pArray is not written past size entries. The return value is the number of bytes stored.
    int32_t n = count < size ? count : size;
    if (n <= 0 || !pArray)
        return 0;
    for (int32_t i = 0; i < n; ++i) {
        // Each pair is copied out with its own terminator, since strtoul would otherwise run on
        // into the following digits. A pair that does not start with a number gives 0 and is not
        // reported as an error.
        char aPair[3] = {pString[2 * i], pString[2 * i + 1], '\0'};
        pArray[i] = (uint8_t)strtoul(aPair, nullptr, 16);
    }
    return n;
}

VY_API int32_t VerIdAzav_String_fromArrayU8(const uint8_t *pArray, int32_t count, char *pStr,
                                            int32_t strLen)
{
    VY_GUARD(!pStr || count < 0 || (count > 0 && !pArray), "if (!pArray || !pStr || count < 0)\n",
             -1);
    // Computed in 64 bits because doubling a large count would overflow int32_t. The comparison
    // uses >= to leave room for the terminator: 3 bytes need 6 digits, so strLen must be at least
    // 7.
    int64_t need = 2 * static_cast<int64_t>(count);
    if (need >= strLen) {
        VY_LOG_ERR("No Enough Space, size: %d > strLen: %d.\n", static_cast<int32_t>(need + 1),
                   strLen);
        return -1;
    }
    static const char kHex[] = "0123456789abcdef";
    for (int32_t i = 0; i < count; ++i) {
        pStr[2 * i] = kHex[pArray[i] >> 4];
        pStr[2 * i + 1] = kHex[pArray[i] & 0x0F];
    }
    pStr[need] = '\0';
    // The length returned leaves out the terminator. A count of 0 is valid, even with a null
    // pArray, and gives an empty text.
    return static_cast<int32_t>(need);
}

// Nothing is moved: the result points further into the same buffer. For a heap text the caller
// must keep the original pointer, as that is the one to free.
VY_API char *VerIdAzav_String_trimLeftSpace(char *pStr)
{
    if (!pStr)
        return pStr;
    while (isSpace(static_cast<unsigned char>(*pStr)))
        ++pStr;
    return pStr;
}

VY_API char *VerIdAzav_String_trimRightSpace(char *pStr)
{
    // An empty text is returned before anything is written; any other text must be in writable
    // memory, because the terminator is stored below even when there is nothing to trim.
    if (!pStr || !*pStr)
        return pStr;
    size_t len = strlen(pStr);
    while (len > 0 && isSpace(static_cast<unsigned char>(pStr[len - 1])))
        --len;
    pStr[len] = '\0';
    return pStr;
}

VY_API char *VerIdAzav_String_trimLeftRightSpace(char *pStr)
{
    // The left trim goes first and its result is the start for the right trim. For a text of
    // blanks only, it already points at the terminator, so the result is empty and the blanks in
    // the buffer stay. Null passes through both.
    return VerIdAzav_String_trimRightSpace(VerIdAzav_String_trimLeftSpace(pStr));
}

VY_API char *VerIdAzav_String_trimSpace(char *pStr)
{
    if (!pStr)
        return pStr;
    // Removes spaces and control characters everywhere, not only at the ends: "a b c" becomes
    // "abc". The write position cannot pass the read position, so compacting in place loses
    // nothing.
    char *pDst = pStr;
    for (const char *pSrc = pStr; *pSrc; ++pSrc) {
        if (!isSpace(static_cast<unsigned char>(*pSrc)))
            *pDst++ = *pSrc;
    }
    *pDst = '\0';
    return pStr;
}

VY_API char *VerIdAzav_String_trimTerminator(char *pBuf, int32_t len)
{
    if (!pBuf || len <= 0)
        return nullptr;
    // Takes len as the extent and closes the gaps left by zero bytes: the five bytes a, 0, b, 0, c
    // become "abc".
    int32_t kept = 0;
    for (int32_t i = 0; i < len; ++i) {
        if (pBuf[i] != '\0')
            pBuf[kept++] = pBuf[i];
    }
    // When the range holds no zero byte, kept equals len and this writes pBuf[len], so the caller
    // must provide len + 1 bytes.
    pBuf[kept] = '\0';
    return pBuf;
}

VY_API char *VerIdAzav_String_trimLeftNonAlphaNumeric(char *pStr)
{
    if (!pStr)
        return nullptr;
    int32_t i = findFirst<isAlphaNumeric>(pStr);
    // A text without any letter or digit gives null here, unlike the right trim, which cuts such a
    // text down to an empty one.
    return i < 0 ? nullptr : pStr + i;
}

VY_API char *VerIdAzav_String_trimRightNonAlphaNumeric(char *pStr)
{
    if (!pStr)
        return pStr;
    size_t len = strlen(pStr);
    // Only ASCII letters and digits stop the loop, so trailing bytes from 0x80 up, such as UTF-8
    // letters, are cut as well.
    while (len > 0 && !isAlphaNumeric(static_cast<unsigned char>(pStr[len - 1])))
        --len;
    pStr[len] = '\0';
    return pStr;
}

VY_API char *VerIdAzav_String_trimLeftRightNonAlphaNumeric(char *pStr)
{
    char *p = VerIdAzav_String_trimLeftNonAlphaNumeric(pStr);
    // A non-null p stands on a letter or digit, so the right trim stops there at the latest and
    // the result is not empty. Characters between the ends stay: "--a!b--" gives "a!b".
    return p ? VerIdAzav_String_trimRightNonAlphaNumeric(p) : nullptr;
}

VY_API char *VerIdAzav_String_replaceSpace(char *pStr, char c)
{
    if (!pStr)
        return nullptr;
    char *pTrimmed = VerIdAzav_String_trimLeftRightSpace(pStr);
    // A text of blanks only is empty after the trim and yields null, so a non-null result has at
    // least one character.
    VY_GUARD(!*pTrimmed, "pStr is NULL!\n", nullptr);
    bool bInRun = false;
    for (char *p = pTrimmed; *p; ++p) {
        // Only the first character of each inner run is overwritten with c. The text keeps its
        // length, and the rest of the run stays as it was.
        if (isSpace(static_cast<unsigned char>(*p))) {
            if (!bInRun)
                *p = c;
            bInRun = true;
        } else {
            bInRun = false;
        }
    }
    return pTrimmed;
}

VY_API void VerIdAzav_String_replaceChars(char *pBuf, int32_t len, char from, char to)
{
    if (!pBuf)
        return;
    // Runs over len bytes without stopping at a terminator, so from or to may itself be the zero
    // byte. A len of 0 or less changes nothing.
    for (int32_t i = 0; i < len; ++i) {
        if (pBuf[i] == from)
            pBuf[i] = to;
    }
}

// A heap block the caller frees; null when nothing matched.
VY_API char *VerIdAzav_String_replaceStrings(const char *pStr, int32_t lenSrc,
                                             const char *pStrMatched, const char *pStrDst)
{
    // An empty search text must be refused: it would match at every position with m equal to 0,
    // and the scan below would not advance.
    if (!pStr || !pStrMatched || !pStrDst || !*pStrMatched)
        return nullptr;
    const int32_t m = static_cast<int32_t>(strlen(pStrMatched));
    const int32_t d = static_cast<int32_t>(strlen(pStrDst));
    if (lenSrc < m) {
        VY_LOG_ERR("Too short pStr: %s vs matched: %s\n", pStr, pStrMatched);
        return nullptr;
    }

    // First pass: counts the matches so that the result can be allocated in one go. After a match
    // the scan jumps past it, so matches do not overlap: "aa" occurs once in "aaa".
    int32_t occurrences = 0;
    for (int32_t i = 0; lenSrc - i >= m;) {
        if (strncmp(pStr + i, pStrMatched, static_cast<size_t>(m)) == 0) {
            ++occurrences;
            i += m;
        } else {
            ++i;
        }
    }
    if (occurrences == 0) {
        VY_LOG_WARN("Not Find matched string: %s\n", pStrMatched);
        return nullptr;
    }

    // Each match changes the length by d - m, and 1 is added for the terminator. Replacing "-" by
    // "::" in "a-b-c-d" gives 7 + 1 * 3 + 1 = 11 bytes. The sum is 64-bit so that growth beyond
    // int32_t is noticed before malloc.
    const int64_t totalLen64 =
        static_cast<int64_t>(lenSrc) + static_cast<int64_t>(d - m) * occurrences + 1;
    const int32_t totalLen = static_cast<int32_t>(totalLen64);
    char *pOut = totalLen64 > 0x7FFFFFFF
                     ? nullptr
                     : static_cast<char *>(malloc(static_cast<size_t>(totalLen64)));
    if (!pOut) {
        VY_LOG_ERR("malloc Failed, totalLen: %d\n", totalLen);
        return nullptr;
    }

    int32_t index = 0;
    int32_t i = 0;
    // Second pass: must step exactly like the counting loop, because the block is sized from that
    // count.
    while (lenSrc - i >= m) {
        if (strncmp(pStr + i, pStrMatched, static_cast<size_t>(m)) == 0) {
            memcpy(pOut + index, pStrDst, static_cast<size_t>(d));
            index += d;
            i += m;
        } else {
            pOut[index++] = pStr[i++];
        }
    }
    // Fewer than m characters are left, too few for another match, so they are copied unchanged.
    while (i < lenSrc)
        pOut[index++] = pStr[i++];
    pOut[index++] = '\0';
    if (index != totalLen)
        VY_LOG_ERR("replace Failed, totalLen: %d != index: %d\n", totalLen, index);
    return pOut;
}

// The pieces are heap copies, released with VerIdAzav_String_destroyStringMgr.
VY_API int32_t VerIdAzav_String_split(const char *pSrcStr, const char *pDelimiter,
                                      StringMgr *pstStringMgr)
{
    VY_GUARD(!pSrcStr || !pDelimiter || !pstStringMgr || !*pDelimiter,
             "if (!pSrcStr || !pDelimiter || !pstStringMgr)\n", -1);
    // Cleared before the later checks, so after any failure from here on the caller holds an empty
    // set. Whatever the set held before is not released here, so it must be destroyed first.
    pstStringMgr->count = 0;
    pstStringMgr->ppString = nullptr;

    size_t srcLen = strlen(pSrcStr);
    if (srcLen < 1 || srcLen > static_cast<size_t>(kSplitLenMax)) {
        VY_LOG_ERR("Invalid len: %d, must be[1, %d]\n",
                   srcLen > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(srcLen), kSplitLenMax);
        return -1;
    }

    // The work is done on a private copy because the pieces are cut and trimmed by writing
    // terminators, while the caller's text is const.
    vy::UniqueMem<char> srcOrg(static_cast<char *>(calloc(1, srcLen + 1)));
    VY_GUARD(!srcOrg.get(), "calloc pSrcOrg Failed!\n", -1);
    memcpy(srcOrg.get(), pSrcStr, srcLen);
    char *pWork = VerIdAzav_String_trimRightSpace(srcOrg.get());
    VY_GUARD(!*pWork, "pSrcOrg is NULL!\n", -1);

    const size_t delimLen = strlen(pDelimiter);
    // n delimiters give at most n + 1 pieces, so this is the size of the pointer array. The number
    // really stored is filled, which can be lower: "a," counts 2 but yields only "a".
    int32_t valCount = 1;
    for (const char *p = strstr(pWork, pDelimiter); p; p = strstr(p + delimLen, pDelimiter))
        ++valCount;

    char **ppString = static_cast<char **>(calloc(static_cast<size_t>(valCount), sizeof(char *)));
    if (!ppString) {
        VY_LOG_ERR("malloc pstStringMgr->ppString Failed, valCount:%d!\n", valCount);
        return -1;
    }

    // Taken before the first cut: once a delimiter is overwritten with zero, strlen would stop at
    // the first piece.
    char *const pEnd = pWork + strlen(pWork);
    char *pCur = pWork;
    int32_t filled = 0;
    while (pCur < pEnd && filled < valCount) {
        char *pFound = strstr(pCur, pDelimiter);
        if (!pFound)
            break;
        *pFound = '\0';
        char *pPiece = VerIdAzav_String_trimLeftRightSpace(pCur);
        // An empty piece ends the split. pCur stays on the zero just written, so the rest below is
        // empty too: "a,b,,c" split at "," yields "a" and "b".
        if (!*pPiece)
            break;
        size_t len = strlen(pPiece);
        char *pCopy = dupBytes(pPiece, len);
        if (!pCopy) {
            VY_LOG_ERR("malloc pstStringMgr->ppString[i] Failed, %d/%d, len:%d!\n", filled,
                       valCount, static_cast<int32_t>(len));
            break;
        }
        ppString[filled++] = pCopy;
        pCur = pFound + delimLen;
    }

    // The text after the last delimiter, or the whole text when there is none, has nothing to end
    // it in the loop and is stored here.
    char *pRest = VerIdAzav_String_trimLeftRightSpace(pCur);
    if (*pRest && filled < valCount) {
        size_t len = strlen(pRest);
        char *pCopy = dupBytes(pRest, len);
        if (pCopy)
            ppString[filled++] = pCopy;
        else
            VY_LOG_ERR("malloc pstStringMgr->ppString[i] Failed, %d/%d, len:%d!\n", filled,
                       valCount, static_cast<int32_t>(len));
    }

    if (filled == 0) {
        // A set with count 0 is never released by destroyStringMgr: do not hand out the array.
        free(ppString);
        ppString = nullptr;
    }
    pstStringMgr->ppString = ppString;
    pstStringMgr->count = filled;
    return 0;
}

VY_API void VerIdAzav_String_printStringMgr(const char *pName, const StringMgr *pstStringMgr)
{
    if (!pstStringMgr)
        return;
    VY_LOG_CONTENT("@%s, VerIdAzav_String_printStringMgr: %d\n", pName ? pName : "NULL",
                   pstStringMgr->count);
    if (!pstStringMgr->ppString)
        return;
    for (int32_t i = 0; i < pstStringMgr->count; ++i) {
        const char *pStr = pstStringMgr->ppString[i];
        VY_LOG_CONTENT("\t#%d, %s.\n", i, pStr ? pStr : "NULL");
    }
}

VY_API void VerIdAzav_String_destroyStringMgr(StringMgr *pstStringMgr)
{
    // Releases the strings first and then the array that points to them, and leaves the set empty,
    // so a second call does nothing. The StringMgr itself stays with the caller.
    if (!pstStringMgr || pstStringMgr->count < 1 || !pstStringMgr->ppString)
        return;
    for (int32_t i = 0; i < pstStringMgr->count; ++i)
        free(pstStringMgr->ppString[i]);
    free(pstStringMgr->ppString);
    pstStringMgr->ppString = nullptr;
    pstStringMgr->count = 0;
}

// *ppDst becomes a heap copy of pSrc, or of pDefault when pSrc is null or empty.
VY_API int32_t VerIdAzav_String_copy(char **ppDst, const char *pSrc, const char *pDefault)
{
    VY_GUARD(!ppDst, "if (!ppDst)\n", -1);
    const char *pFrom = (pSrc && *pSrc) ? pSrc : ((pDefault && *pDefault) ? pDefault : nullptr);
    VY_GUARD(!pFrom, "Must Input Valid Source or Default String!\n", -1);
    size_t len = strlen(pFrom) + 1;
    char *pDstStr = static_cast<char *>(calloc(1, len));
    if (!pDstStr) {
        VY_LOG_ERR("calloc pDstStr Failed, len: %d\n", static_cast<int32_t>(len));
        return -1;
    }
    // The length includes the terminator, so it is copied along. *ppDst is set only after success;
    // its old value is overwritten without being freed, so the caller must release that first.
    memcpy(pDstStr, pFrom, len);
    *ppDst = pDstStr;
    return 0;
}

// Grows by stepCount slots; with bFixedSize a full set drops the text and yields 0.
VY_API int32_t VerIdAzav_String_StringMgrPreAlloc_add(StringMgrPreAlloc *pstPreAlloc,
                                                      const char *pStrAdd, int32_t bUnique)
{
    VY_GUARD(!pstPreAlloc, "if (!pstPreAlloc)\n", -1);
    StringMgr &stMgr = pstPreAlloc->stStringMgr;

    // A duplicate counts as success and adds nothing. A null text skips this test and is stored as
    // "NULL" further down, as an empty one is, so such entries can repeat.
    if (bUnique && pStrAdd && stMgr.ppString) {
        for (int32_t i = 0; i < stMgr.count; ++i) {
            if (stMgr.ppString[i] && strcmp(stMgr.ppString[i], pStrAdd) == 0)
                return 0;
        }
    }

    // A countMax below 1 marks a set that has no slots yet, as after destroy. The first array has
    // stepCount slots, at least one, all null from calloc.
    if (pstPreAlloc->countMax < 1) {
        int32_t slots = pstPreAlloc->stepCount > 1 ? pstPreAlloc->stepCount : 1;
        size_t bytes = static_cast<size_t>(slots) * sizeof(char *);
        char **ppNew = static_cast<char **>(calloc(static_cast<size_t>(slots), sizeof(char *)));
        if (!ppNew) {
            VY_LOG_ERR("calloc failed, size: %d.\n", static_cast<int32_t>(bytes));
            return -1;
        }
        free(stMgr.ppString);
        stMgr.ppString = ppNew;
        stMgr.count = 0;
        pstPreAlloc->countMax = slots;
    }

    if (stMgr.count >= pstPreAlloc->countMax) {
        if (pstPreAlloc->bFixedSize)
            return 0;
        int32_t step = pstPreAlloc->stepCount > 0 ? pstPreAlloc->stepCount : 1;
        int32_t newMax = pstPreAlloc->countMax + step;
        size_t bytes = static_cast<size_t>(newMax) * sizeof(char *);
        // The result goes into its own variable because a failed realloc leaves the old array
        // allocated; the set then stays as it was.
        char **ppNew = newMax > 0 ? static_cast<char **>(realloc(stMgr.ppString, bytes)) : nullptr;
        if (!ppNew) {
            VY_LOG_ERR("realloc failed, size: %d.\n", static_cast<int32_t>(bytes));
            return -1;
        }
        // realloc leaves the added slots uninitialized. They must be null because destroy frees
        // every slot up to countMax, used or not.
        for (int32_t i = pstPreAlloc->countMax; i < newMax; ++i)
            ppNew[i] = nullptr;
        stMgr.ppString = ppNew;
        pstPreAlloc->countMax = newMax;
    }

    int32_t slot = stMgr.count++;
    if (VerIdAzav_String_copy(&stMgr.ppString[slot], pStrAdd, "NULL") != 0) {
        VY_LOG_ERR("VerIdAzav_String_copy Failed, pStrAdd: %s\n", pStrAdd ? pStrAdd : "NULL");
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_String_StringMgrPreAlloc_destroy(StringMgrPreAlloc *pstPreAlloc)
{
    if (!pstPreAlloc || !pstPreAlloc->stStringMgr.ppString)
        return 0;
    StringMgr &stMgr = pstPreAlloc->stStringMgr;
    // Goes to countMax rather than count, relying on unused slots being null, for which free does
    // nothing. stepCount and bFixedSize are kept, so the set can be filled again.
    for (int32_t i = 0; i < pstPreAlloc->countMax; ++i)
        free(stMgr.ppString[i]);
    free(stMgr.ppString);
    stMgr.ppString = nullptr;
    stMgr.count = 0;
    pstPreAlloc->countMax = 0;
    return 0;
}

VY_API int32_t VerIdAzav_String_matchAll(const char *pStr, const char *pPattern)
{
    if (!pStr || !pPattern)
        return VY_FALSE;
    const char *s = pStr;
    const char *p = pPattern;
    const char *pRestartPat = nullptr;
    const char *pRestartStr = nullptr;
    while (*s) {
        if (*p == '?' || *p == *s) {
            ++s;
            ++p;
            pRestartPat = nullptr;
        } else if (*p == '*') {
            // Wildcards that follow a '*' are taken together with it. If the pattern ends there,
            // whatever is left of the text matches.
            while (isWild(*p))
                ++p;
            if (!*p)
                return VY_TRUE;
            pRestartPat = p;
            pRestartStr = s;
        } else {
            if (!pRestartPat)
                return VY_FALSE;
            s = ++pRestartStr;
            p = pRestartPat;
        }
    }
    // The text is used up, so only wildcards may remain in the pattern: "abc" matches "abc*" but
    // not "abcd". For the same reason an empty text matches "*" and the empty pattern.
    while (isWild(*p))
        ++p;
    return *p ? VY_FALSE : VY_TRUE;
}

VY_API int32_t VerIdAzav_String_matchBegin(const char *pStr, const char *pPattern, uint32_t *pLen)
{
    // Set before any check, so the caller reads 0 whenever the result is VY_FALSE.
    if (pLen)
        *pLen = 0;
    if (!pStr || !pPattern)
        return VY_FALSE;
    const size_t strLen = strlen(pStr);
    if (strcmp(pPattern, "*") == 0) {
        if (pLen)
            *pLen = static_cast<uint32_t>(strLen);
        return VY_TRUE;
    }
    if (strcmp(pPattern, "?") == 0) {
        if (pLen)
            *pLen = 1;
        return VY_TRUE;
    }
    if (strLen == 0)
        return VY_FALSE;
    const size_t patLen = strlen(pPattern);
    // A trailing '*' takes the rest of the text, so the full length is reported however the loop
    // ends. This matters when the text holds a star itself: "a*" on "a*b" matches it as a plain
    // character and stops at 2, while preset gives 3.
    const size_t preset = (patLen > 0 && pPattern[patLen - 1] == '*') ? strLen : 0;

    size_t s = 0;
    size_t p = 0;
    bool bRestart = false;
    size_t restartPat = 0;
    size_t restartStr = 0;
    size_t success = 0;
    for (;;) {
        // The pattern is used up while text remains, which is enough for a match at the beginning:
        // "ab" on "abcd" reports length 2.
        if (!pPattern[p]) {
            success = s;
            break;
        }
        if (pPattern[p] == '?' || pPattern[p] == pStr[s]) {
            // The last character has been matched, so the decision is made here and s is not moved
            // to the terminator. Any pattern left over must consist of wildcards.
            if (s + 1 == strLen) {
                ++p;
                while (isWild(pPattern[p]))
                    ++p;
                if (pPattern[p])
                    return VY_FALSE;
                success = strLen;
                break;
            }
            ++s;
            ++p;
            bRestart = false;
        } else if (pPattern[p] == '*') {
            while (isWild(pPattern[p]))
                ++p;
            if (!pPattern[p]) {
                success = strLen;
                break;
            }
            bRestart = true;
            restartPat = p;
            restartStr = s;
        } else {
            // The second condition keeps the restart position, and with it s, below strLen.
            if (!bRestart || restartStr + 1 >= strLen)
                return VY_FALSE;
            s = ++restartStr;
            p = restartPat;
        }
    }
    if (pLen)
        *pLen = static_cast<uint32_t>(preset ? preset : success);
    return VY_TRUE;
}

VY_API int32_t VerIdAzav_String_match(StringMatch *pstMatch)
{
    if (!pstMatch || !pstMatch->pData || pstMatch->dataLen <= 0 || !pstMatch->pPattern ||
        pstMatch->patternLen <= 0)
        return VY_FALSE;
    const char *pData = pstMatch->pData;
    const char *pPattern = pstMatch->pPattern;
    const int32_t last =
        pstMatch->bWildcard ? pstMatch->dataLen - 1 : pstMatch->dataLen - pstMatch->patternLen - 1;
    for (int32_t i = 0; i <= last; ++i) {
        if (pData[i] != pPattern[0])
            continue;
        if (!pstMatch->bWildcard) {
            if (memcmp(pData + i, pPattern, static_cast<size_t>(pstMatch->patternLen)) == 0) {
                // matchEnd is the offset just past the match, counted from pData: "cd" found in
                // "abcdef" at 2 gives 4. It is written only on success.
                pstMatch->matchEnd = static_cast<uint32_t>(i + pstMatch->patternLen);
                return VY_TRUE;
            }
        } else {
            uint32_t len = 0;
            // Here matchBegin reads both texts up to their terminators, so they must have one;
            // dataLen only limits where a match may start. "b*d" in "abcde" starts at 1 with
            // length 3, so matchEnd is 4.
            if (VerIdAzav_String_matchBegin(pData + i, pPattern, &len)) {
                pstMatch->matchEnd = static_cast<uint32_t>(i) + len;
                return VY_TRUE;
            }
        }
    }
    return VY_FALSE;
}

} // extern "C"
