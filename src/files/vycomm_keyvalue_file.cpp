// SPDX-License-Identifier: MIT
// The File family's key=value files and keyword lines: single values, key/value lines found by
// key, pair lists read into and stored from a KeyValueMgr, keyword-line parsers. No state, no
// locks; whole files are replaced through vy::replaceFile(With). Printed as vycomm_file.cpp,
// with File_KeyValue_parseLine, whose name its log lines print; the whole-line parse of the
// rewriting operations prints VerIdAzav_File_KeyValueMgr_parse's lines.
#define VY_LOG_MODULE "vycomm_file.cpp"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/file_text.hpp"
#include "internal/atomic_file.hpp"
#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/dir.h"
#include "veridazav/keyvalue.h"
#include "veridazav/keyvalue_file.h"

namespace
{

// Log name used by findKeyValue in place of its own, since getKeyValueText reaches it too and the
// lines must read the same from either route.
constexpr char kGetKeyValue[] = "VerIdAzav_File_getKeyValue";

// One line of a pair-list file into the set, line lineNo of pPath; false when the pair could not
// be added. The lines it logs show the line's bytes escaped, each error followed by the line that
// says where.
bool File_KeyValue_parseLine(char *pLine, KeyValueMgr *pstKeyValueMgr, const char *pSep,
                             const char *pPath, uint32_t lineNo)
{
    // Trims in place, so the line end and trailing blanks are gone from the value as well as from
    // the logged text.
    vy::trimRight(pLine);
    // The skipped indentation serves only the test for blank and '#' lines; the copy below starts
    // at pLine, so leading blanks are still in the key text handed to the add.
    const char *pFirst = vy::skipSpace(pLine);
    if (*pFirst == '\0' || *pFirst == '#')
        return true;
    VY_LOG_DBG("pKeyVal: %s.\r\n", vy::Escaped(pLine).c_str());
    // The split writes a terminator into the text, so it works on a copy and pLine stays whole for
    // the error lines.
    vy::UniqueMem<char> copy(strdup(pLine));
    // Without memory for the copy the line fails as a failed add does.
    char *pAt = copy.get() ? strstr(copy.get(), pSep) : nullptr;
    // A line without the separator is logged and still returns true: only a pair that could not be
    // added counts as lost for parsePairsWhole.
    if (copy.get() && !pAt) {
        VY_LOG_ERR("Invalid pKeyVal: %s.\r\n", vy::Escaped(pLine).c_str());
        VY_LOG_ERR(VY_WHERE_LINE "no separator \"%s\"\n", vy::Escaped(pPath).c_str(), lineNo,
                   vy::Escaped(pSep).c_str());
        return true;
    }
    // The cut is at the first separator, so with "=" the line "a=b=c" gives key "a" and value
    // "b=c". The value starts strlen(pSep) further on, which allows separators of several
    // characters.
    if (pAt)
        *pAt = '\0';
    // pAt is null here only when strdup failed, as a missing separator has returned already; the
    // test order keeps the add from being reached without a copy.
    if (!pAt || VerIdAzav_KeyValueMgr_add(pstKeyValueMgr, copy.get(), pAt + strlen(pSep)) != 0) {
        VY_LOG_ERR("File_KeyValue_add Failed pKeyVal: %s.\r\n", vy::Escaped(pLine).c_str());
        VY_LOG_ERR(VY_WHERE_LINE "pair not added: out of memory\n", vy::Escaped(pPath).c_str(),
                   lineNo);
        return false;
    }
    return true;
}

// Carried through the void pointer of vy::replaceFileWith to pairListWriter. It borrows both
// pointers and lives on the stack of VerIdAzav_File_KeyValueMgr_store for the length of that call.
struct PairListArg {
    const KeyValueMgr *pstMgr;
    const char *pSep;
};

// Writes each pair as key, separator, value and a newline, in set order: "a", "=", "1" becomes
// "a=1". The result of the flush is what the replacement gets to judge the write by.
int pairListWriter(int fd, void *pArg)
{
    auto *a = static_cast<PairListArg *>(pArg);
    vy::FdWriter w(fd);
    // A null array ends the loop at once whatever count says, so such a set writes an empty file.
    for (int32_t i = 0; i < a->pstMgr->count && a->pstMgr->pstKeyValue; ++i) {
        const KeyValue &kv = a->pstMgr->pstKeyValue[i];
        if (!kv.pKey)
            continue; // a pair given up by the duplicate removal
        w.puts(kv.pKey);
        w.puts(a->pSep);
        w.puts(kv.pValue);
        w.put("\n", 1);
    }
    return w.flush();
}

struct PrintArg {
    const KeyValueMgr *pstMgr;
    const char *pName;
};

// File form of VerIdAzav_File_KeyValueMgr_print, with the same text as its log form. Unlike
// pairListWriter it keeps entries without a key, printed as empty text, so the numbers stay the
// indexes of the array.
int printWriter(int fd, void *pArg)
{
    auto *a = static_cast<PrintArg *>(pArg);
    vy::FdWriter w(fd);
    // Takes numbers only; keys, values and the title go through puts and have no length limit
    // here. The longest text, " count: -2147483648." with its line end, is 22 characters.
    char aNum[32];
    w.puts("@");
    w.puts(a->pName);
    w.puts(" KeyValueStringMgr_print:\r\n");
    snprintf(aNum, sizeof aNum, " count: %d.\r\n", a->pstMgr->count);
    w.puts(aNum);
    for (int32_t i = 0; i < a->pstMgr->count && a->pstMgr->pstKeyValue; ++i) {
        const KeyValue &kv = a->pstMgr->pstKeyValue[i];
        snprintf(aNum, sizeof aNum, "\t#%04d, ", i);
        w.puts(aNum);
        w.puts(kv.pKey ? kv.pKey : "");
        w.puts(" = ");
        w.puts(kv.pValue ? kv.pValue : "");
        w.puts(".\r\n");
    }
    return w.flush();
}

struct StringXArg {
    const StringArray *pst;
};

// Joins the strings just as they are, adding no separator or line end, so a caller who wants lines
// puts the line ends into the strings. A null array writes an empty file.
int stringXWriter(int fd, void *pArg)
{
    auto *a = static_cast<StringXArg *>(pArg);
    vy::FdWriter w(fd);
    if (a->pst) {
        for (uint32_t i = 0; i < a->pst->count; ++i)
            w.puts(a->pst->apStr[i]);
    }
    return w.flush();
}

// The value conversion of the keyword-line parsers; -1 for an unknown type.
int32_t storeKeywordValue(char *pLine, const char *pKey, void *pValue, uint32_t eValType,
                          uint32_t valueSize, const char *pEndSep)
{
    // Finds the first occurrence anywhere in the line, not only at a word start: key "id" also
    // hits inside "width". A line without the key is no error and leaves pValue untouched, so a
    // default set beforehand survives.
    char *pAt = strstr(pLine, pKey);
    if (!pAt)
        return 0;
    // Only blanks are skipped after the key, so a separator has to be part of it: key "port=" on
    // "port= 80" gives 80, while key "port" leaves "= 80", which converts to 0.
    char *pText = pAt + strlen(pKey);
    while (vy::isSpace(*pText))
        ++pText;
    // Shortens the caller's line itself, since pText points into it; the line must be writable,
    // and later items see it without its trailing blanks.
    vy::trimRight(pText);
    switch (eValType) {
    case VAL_TYPE_S32:
    case VAL_TYPE_HEX32: {
        // 64-bit conversion, kept to 32 bits: the same result whatever the size of long.
        long long v = strtoll(pText, nullptr, eValType == VAL_TYPE_S32 ? 10 : 16);
        // Keeps the low 32 bits, so hex "FFFFFFFF" is stored as all ones, which reads as -1
        // through an int32_t. The memcpy writes four bytes without consulting valueSize.
        const uint32_t u = static_cast<uint32_t>(static_cast<unsigned long long>(v));
        memcpy(pValue, &u, sizeof u);
        break;
    }
    // Keeps the low 8 bits: "300" stores 44 and "-1" stores 255.
    case VAL_TYPE_U8:
        *static_cast<uint8_t *>(pValue) =
            static_cast<uint8_t>(static_cast<unsigned long long>(strtoll(pText, nullptr, 10)));
        break;
    case VAL_TYPE_STRING: {
        // Without this test valueSize - 1 would wrap around to 4294967295 and the copy would have
        // no useful bound.
        if (valueSize == 0)
            break;
        char *pDst = static_cast<char *>(pValue);
        const size_t max = valueSize - 1;
        // Copies up to the end separator, the end of the text or max characters, whichever comes
        // first: "abc;def" with ";" gives "abc". Bytes after the terminator keep their old
        // content, unlike in the other branch.
        if (pEndSep && *pEndSep) {
            const size_t sepLen = strlen(pEndSep);
            size_t n = 0;
            while (n < max && pText[n] && strncmp(pText + n, pEndSep, sepLen) != 0) {
                pDst[n] = pText[n];
                ++n;
            }
            pDst[n] = '\0';
        } else {
            // Fills bytes 0 to max - 1, with zeros after the text; the last byte of the buffer is
            // not written, so the caller supplies it as zero.
            size_t n = strnlen(pText, max);
            memcpy(pDst, pText, n);
            memset(pDst + n, 0, max - n);
        }
        break;
    }
    // Reached only when the key was found, so an unknown type goes unreported on lines that lack
    // its key.
    default:
        return -1;
    }
    return 0;
}

// VerIdAzav_File_getKeyValue, whose lines it logs; *pErr tells a failure apart: 0 when no line
// holds the key (or an argument is missing), else the errno of the open or ENOMEM.
int32_t findKeyValue(const char *pPath, const char *pKey, char sep, char *pValue,
                     int32_t valueLenMax, int *pErr)
{
    *pErr = 0;
    // A length of 0 is accepted only together with a null pValue, the form
    // VerIdAzav_File_isStringFound uses.
    if (!pPath || !pKey || (pValue && valueLenMax < 1) || valueLenMax < 0)
        return -1;
    const size_t keyLen = strlen(pKey);
    // Bounds the piece read at a time. With a 4-character key and valueLenMax 16 the limit is 20,
    // and fgets delivers at most 29 characters; a longer line comes in several pieces, each
    // searched on its own.
    const size_t lineLimit = static_cast<size_t>(valueLenMax) + keyLen;
    // fgets takes its size as an int, so the sum must fit one. A sum that does not fit takes the
    // same path as a failed malloc and reports ENOMEM.
    const bool bFits = lineLimit + 10 <= INT32_MAX;
    vy::UniqueMem<char> line(bFits ? static_cast<char *>(malloc(lineLimit + 11)) : nullptr);
    if (!line.get()) {
        VY_LOG_ERR_AT(kGetKeyValue, "Invalid strLen:%d, valueLenMax:%d\n",
                      static_cast<int32_t>(keyLen), valueLenMax);
        *pErr = ENOMEM;
        return -1;
    }
    vy::UniqueFile f(fopen(pPath, "rbe"));
    if (!f) {
        // Saved before logging, which may change errno.
        const int err = errno;
        VY_LOG_ERR_AT(kGetKeyValue, "fopen %s failed(%s)\n", pPath, vy::errText(err));
        *pErr = err;
        return -1;
    }
    while (fgets(line.get(), static_cast<int>(lineLimit + 10), f.get())) {
        char *pPiece = line.get();
        if (!*pPiece)
            continue;
        // Only the first occurrence in a piece is tried; when the separator test below fails
        // there, the search goes on with the next piece.
        char *pAt = strstr(pPiece, pKey);
        if (!pAt)
            continue;
        char *p = pAt + keyLen;
        // For a space separator, a space or tab must follow the key directly. For 0 anything may
        // follow, so key "ab" also matches "abc". Any other separator may have blanks before it,
        // so "key = 5" matches with '='.
        if (sep == ' ') {
            if (*p != ' ' && *p != '\t')
                continue;
            ++p;
        } else if (sep == 0) {
            p = const_cast<char *>(vy::skipSpace(p));
        } else {
            p = const_cast<char *>(vy::skipSpace(p));
            if (*p != sep)
                continue;
            ++p;
        }
        // A null pValue only asks whether the key is present. Either way the first match ends the
        // search.
        if (pValue) {
            p = const_cast<char *>(vy::skipSpace(p));
            vy::trimRight(p);
            // At most valueLenMax - 1 characters are copied and the rest of that range is zeroed.
            // The last byte is left alone, which is why the callers in this file pass zeroed
            // buffers.
            const size_t max = static_cast<size_t>(valueLenMax) - 1;
            const size_t n = strnlen(p, max);
            memcpy(pValue, p, n);
            memset(pValue + n, 0, max - n);
        }
        return 0;
    }
    // fgets returns null at the end of the file and on a read error alike; ferror tells them
    // apart, so a failed read is not reported as a missing key.
    if (ferror(f.get()))
        *pErr = EIO;
    return -1;
}

// The lookup of the integer forms, logged as pFunc's: the key not found or the file not read gives
// the fixed line, then the line that says where.
int32_t getKeyValueText(const char *pFunc, const char *pPath, const char *pKey, char sep,
                        char *pValue, int32_t valueLenMax)
{
    int err = 0;
    if (findKeyValue(pPath, pKey, sep, pValue, valueLenMax, &err) == 0)
        return 0;
    VY_LOG_ERR_AT(pFunc, "VerIdAzav_File_getKeyValue Failed:%s.\n", pKey);
    // err is 0 when the file was read to its end without a match, and then the fixed text is the
    // reason.
    if (pPath)
        vy::logFileWhere(pFunc, pPath, err ? vy::errText(err) : "no line holds the key");
    return -1;
}

} // namespace

namespace vy
{

// Reads lines through LineReader instead of pieces of a fixed size, so a long line is not split.
// It returns -1 only for a missing argument or a failed open; pairs lost later show in *pbLossy,
// which a caller must check before writing the set back. Pairs are added to whatever the set
// already holds.
int32_t parsePairsWhole(const char *pPath, KeyValueMgr *pstKeyValueMgr, const char *pSep,
                        bool *pbLossy)
{
    *pbLossy = false;
    if (!pPath || !pstKeyValueMgr || !pSep || !*pSep)
        return -1;
    UniqueFile f(fopen(pPath, "re"));
    if (!f) {
        // Kept across the log call and put back, because VerIdAzav_File_restoreKeyValueS32 reads
        // errno after the return.
        const int err = errno;
        VY_LOG_ERR_AT("VerIdAzav_File_KeyValueMgr_parse", "fopen() Failed: %s\n", pPath);
        errno = err;
        return -1;
    }
    LineReader reader(f.get());
    uint32_t lineNo = 0;
    while (char *pLine = reader.next()) {
        // Counts from 1 and includes blank and '#' lines, so the number matches the file. Reading
        // goes on after a lost pair.
        if (!File_KeyValue_parseLine(pLine, pstKeyValueMgr, pSep, pPath, ++lineNo))
            *pbLossy = true;
    }
    // A read that stopped before the end (no memory for a line, an I/O error) lost pairs.
    if (!reader.atEnd())
        *pbLossy = true;
    return 0;
}

} // namespace vy

extern "C" {

// Converts the start of the first line with atoi: "12abc" gives 12, and text without a number
// gives 0 and still counts as success. On failure *pValue is untouched.
VY_API int32_t VerIdAzav_File_getValueS32(const char *pPath, int32_t *pValue)
{
    if (!pPath || !pValue)
        return -1;
    vy::UniqueFile f(fopen(pPath, "rbe"));
    if (!f)
        return -1;
    // Room for the longest value, "-2147483648" with "\r\n" and the terminator, which takes 14
    // bytes.
    char aLine[16] = {};
    if (!fgets(aLine, sizeof aLine, f.get()) || aLine[0] == '\0')
        return -1;
    *pValue = atoi(aLine);
    return 0;
}

VY_API int32_t VerIdAzav_File_storeValueS32(const char *pPath, int32_t value)
{
    if (!pPath)
        return -1;
    int32_t current = 0;
    // A file that cannot be read counts as different and is written; an equal value leaves the
    // file untouched.
    if (VerIdAzav_File_getValueS32(pPath, &current) == 0 && current == value) {
        VY_LOG_DBG("The value has been in the file!\n");
        return 0;
    }
    // The result is not checked: if the directory is still missing, the replacement below fails
    // and returns -1.
    VerIdAzav_Dir_create(pPath, 0777, 1);
    char aText[16];
    const int len = snprintf(aText, sizeof aText, "%d", value);
    vy::ReplaceError e;
    if (vy::replaceFile(pPath, aText, static_cast<size_t>(len), vy::kStreamMode, &e) == 0)
        return 0;
    // Failures at other stages, such as the open, return -1 without a line from this function.
    if (vy::failedAt(e, vy::ReplaceStage::Write)) {
        VY_LOG_ERR("fwrite() Failed, size:%d!\n", len);
        vy::logFileWhere(__func__, pPath, vy::writeFailure(e));
    } else if (vy::failedAt(e, vy::ReplaceStage::Commit))
        vy::logReplaceFailed(__func__, e, pPath);
    return -1;
}

VY_API int32_t VerIdAzav_File_getKeyValue(const char *pPath, const char *pKey, char sep,
                                          char *pValue, int32_t valueLenMax)
{
    int err = 0;
    return findKeyValue(pPath, pKey, sep, pValue, valueLenMax, &err);
}

// Replaces the whole file with one key, separator and value, without a line end: "mode", '=' and
// "5" leave just "mode=5". Other lines do not survive; VerIdAzav_File_restoreKeyValueS32 is the
// one that keeps the other pairs.
VY_API int32_t VerIdAzav_File_storeKeyValue(const char *pPath, const char *pKey, char sep,
                                            const char *pValue)
{
    if (!pPath)
        return -1;
    // An empty or null value skips the comparison and is written each time.
    if (pValue && *pValue) {
        // The spare bytes keep a longer stored value from being cut down to a match. For "ab" the
        // buffer is 10 bytes, so a stored "abc" is read whole and differs; with 3 bytes it would
        // be read as "ab".
        const size_t len = strlen(pValue) + 8;
        vy::UniqueMem<char> stored(len <= INT32_MAX ? static_cast<char *>(calloc(1, len))
                                                    : nullptr);
        if (!stored.get()) {
            VY_LOG_ERR("calloc pValueOrg Failed, len: %d!\n", static_cast<int32_t>(len));
            return -1;
        }
        if (VerIdAzav_File_getKeyValue(pPath, pKey, sep, stored.get(), static_cast<int32_t>(len)) ==
                0 &&
            strcmp(stored.get(), pValue) == 0) {
            VY_LOG_DBG("The value has been in the file!\n");
            return 0;
        }
    }
    VerIdAzav_Dir_create(pPath, 0777, 1);
    vy::Text text;
    // With sep 0 this is an empty string, so key and value are written side by side.
    const char aSep[2] = {sep, '\0'};
    if (!text.append(pKey ? pKey : "") || !text.append(aSep) ||
        !text.append(pValue ? pValue : "")) {
        VY_LOG_ERR("calloc pValueOrg Failed, len: %d!\n", static_cast<int32_t>(text.size()));
        return -1;
    }
    vy::ReplaceError e;
    if (vy::replaceFile(pPath, text.c_str(), text.size(), vy::kStreamMode, &e) == 0)
        return 0;
    if (vy::failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("fopen Failed: %s\n", pPath);
    else
        vy::logReplaceFailed(__func__, e, pPath);
    return -1;
}

VY_API int32_t VerIdAzav_File_getKeyValueS32(const char *pPath, const char *pKey, char sep,
                                             int32_t *pValue)
{
    VY_GUARD(!pKey, "if (!pKey)!\n", -1);
    // Zeroed because findKeyValue leaves the last byte unwritten. Its size also bounds the pieces
    // read, here to the key length plus 25 characters; VerIdAzav_File_getKeyValueS32_LongLine lets
    // the caller choose a larger size.
    char aValue[16] = {};
    if (getKeyValueText(__func__, pPath, pKey, sep, aValue, sizeof aValue) != 0)
        return -1;
    if (pValue)
        *pValue = atoi(aValue);
    return 0;
}

VY_API int32_t VerIdAzav_File_getKeyValueS32_LongLine(const char *pPath, const char *pKey, char sep,
                                                      int32_t *pValue, int32_t size)
{
    VY_GUARD(!pKey, "if (!pKey)!\n", -1);
    // size bounds the value and the piece read alike: 1000 with a 4-character key reads up to 1013
    // characters at a time. calloc supplies the final zero that findKeyValue does not write.
    vy::UniqueMem<char> value(size > 0 ? static_cast<char *>(calloc(1, static_cast<size_t>(size)))
                                       : nullptr);
    if (!value.get()) {
        VY_LOG_ERR("malloc failed, size:%d\n", size);
        return -1;
    }
    if (getKeyValueText(__func__, pPath, pKey, sep, value.get(), size) != 0)
        return -1;
    if (pValue)
        *pValue = atoi(value.get());
    return 0;
}

VY_API int32_t VerIdAzav_File_storeKeyValueS32(const char *pPath, const char *pKey, char sep,
                                               int32_t value)
{
    VY_GUARD(!pKey, "if (!pKey)!\n", -1);
    int32_t current = 0;
    // Compares as numbers, so a stored "007" equals 7 and stays as it is. When the key or the file
    // is missing, the lookup logs its error lines before the value is written.
    if (VerIdAzav_File_getKeyValueS32(pPath, pKey, sep, &current) == 0 && current == value) {
        VY_LOG_DBG("The value has been in the file!\n");
        return 0;
    }
    char aText[16];
    snprintf(aText, sizeof aText, "%d", value);
    return VerIdAzav_File_storeKeyValue(pPath, pKey, sep, aText);
}

// Separator 0 accepts any text after the match, and the null buffer asks for presence only. A file
// that cannot be read also gives VY_FALSE.
VY_API int32_t VerIdAzav_File_isStringFound(const char *pPath, const char *pStr)
{
    return VerIdAzav_File_getKeyValue(pPath, pStr, 0, nullptr, 0) == 0 ? VY_TRUE : VY_FALSE;
}

// Reads pieces of at most lineMax - 1 bytes, and a longer line is parsed as several lines. A
// return of 0 means the file was opened and the buffer allocated; pairs that could not be added
// are only logged, so a rewrite uses vy::parsePairsWhole instead.
VY_API int32_t VerIdAzav_File_KeyValueMgr_parse(const char *pPath, KeyValueMgr *pstKeyValueMgr,
                                                const char *pSep, int32_t lineMax)
{
    if (!pPath || !pstKeyValueMgr || !pSep || !*pSep)
        return -1;
    vy::UniqueFile f(fopen(pPath, "re"));
    if (!f) {
        VY_LOG_ERR("fopen() Failed: %s\n", pPath);
        return -1;
    }
    // A piece needs room for one byte besides the terminator.
    vy::UniqueMem<char> line(
        lineMax >= 2 ? static_cast<char *>(malloc(static_cast<size_t>(lineMax))) : nullptr);
    if (!line.get()) {
        VY_LOG_ERR("malloc() Failed: %d\n", lineMax);
        return -1;
    }
    vy::PieceLines lines;
    while (fgets(line.get(), lineMax, f.get())) {
        // Taken before the parse, which trims the piece in place and so removes its line end.
        const uint32_t lineNo = lines.lineOf(line.get());
        File_KeyValue_parseLine(line.get(), pstKeyValueMgr, pSep, pPath, lineNo);
    }
    return 0;
}

// Replaces the whole file with the pairs of the set. Unlike the single-value stores it does not
// create the directory first.
VY_API int32_t VerIdAzav_File_KeyValueMgr_store(const char *pPath,
                                                const KeyValueMgr *pstKeyValueMgr, const char *pSep)
{
    if (!pPath || !pstKeyValueMgr || !pSep)
        return -1;
    PairListArg arg{pstKeyValueMgr, pSep};
    vy::ReplaceError e;
    if (vy::replaceFileWith(pPath, pairListWriter, &arg, vy::kStreamMode, &e) == 0)
        return 0;
    if (vy::failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("fopen() Failed: %s.\n", pPath);
    else
        vy::logReplaceFailed(__func__, e, pPath);
    return -1;
}

VY_API void VerIdAzav_File_KeyValueMgr_print(const KeyValueMgr *pstKeyValueMgr, const char *pPath,
                                             const char *pName)
{
    if (!pstKeyValueMgr)
        return;
    const char *pTitle = pName ? pName : "";
    // With a path the listing replaces that file; without one it goes to the log. A failure is
    // only logged, as there is no result to return.
    if (pPath) {
        PrintArg arg{pstKeyValueMgr, pTitle};
        vy::ReplaceError e;
        if (vy::replaceFileWith(pPath, printWriter, &arg, vy::kStreamMode, &e) == 0)
            return;
        if (vy::failedAt(e, vy::ReplaceStage::Open))
            VY_LOG_ERR("fopen() Failed: %s.\n", pPath);
        else
            vy::logReplaceFailed(__func__, e, pPath);
        return;
    }
    VY_LOG_CONTENT("@%s KeyValueStringMgr_print:\r\n", pTitle);
    VY_LOG_CONTENT(" count: %d.\r\n", pstKeyValueMgr->count);
    for (int32_t i = 0; i < pstKeyValueMgr->count && pstKeyValueMgr->pstKeyValue; ++i) {
        const KeyValue &kv = pstKeyValueMgr->pstKeyValue[i];
        VY_LOG_CONTENT("\t#%04d, %s = %s.\r\n", i, kv.pKey ? kv.pKey : "",
                       kv.pValue ? kv.pValue : "");
    }
}

// Reads all pairs, changes the value of one and stores the set again. Blank and '#' lines are not
// part of the set, so they are not written back.
VY_API int32_t VerIdAzav_File_restoreKeyValueS32(const char *pPath, const char *pKey,
                                                 const char *pSep, int32_t value)
{
    VY_GUARD(!pKey, "if (!pKey)!\n", -1);
    KeyValueMgr stMgr = {};
    int32_t res = -1;
    bool bLossy = false;
    const int32_t parsed = vy::parsePairsWhole(pPath, &stMgr, pSep, &bLossy);
    // Taken at once, before the log call below can change errno; it has a meaning only when the
    // open failed.
    const int parseErr = errno;
    // Storing a set that lost pairs would delete them from the file, so an incomplete read ends
    // here with the file unchanged.
    if (parsed != 0 || bLossy) {
        VY_LOG_ERR("KeyValueMgr_parse err!\n");
        // Mirrors the argument check of parsePairsWhole: when that check failed, no open was tried
        // and errno says nothing about this file.
        if (pPath && pSep && *pSep)
            vy::logFileWhere(__func__, pPath,
                             parsed != 0 ? vy::errText(parseErr)
                                         : "not read whole, left unchanged");
    } else {
        char aText[16];
        snprintf(aText, sizeof aText, "%d", value);
        // The set trims the texts it is given in place: hand it a copy of the caller's key.
        vy::UniqueMem<char> key(strdup(pKey));
        if (!key.get() || VerIdAzav_KeyValueMgr_modifyValue(&stMgr, key.get(), aText) != 0)
            VY_LOG_ERR("KeyValueMgr_modifyValue err or same value!\n");
        else if (VerIdAzav_File_KeyValueMgr_store(pPath, &stMgr, pSep) != 0)
            VY_LOG_ERR("KeyValueMgr_KeyValueMgr_store err!\n");
        else
            res = 0;
    }
    // Runs on each path after the parse, since a failed or partial read may have left pairs in the
    // set.
    VerIdAzav_KeyValueMgr_free(&stMgr);
    // Follows whichever failure was logged above; it does not report on the free, whose result is
    // not looked at.
    if (res != 0)
        VY_LOG_ERR("KeyValueMgr_freeKeyValueStringMgr err!\n");
    return res;
}

VY_API int32_t VerIdAzav_File_storeStringX(const char *pPath, const StringArray *pstStringArray)
{
    if (!pPath)
        return -1;
    VerIdAzav_Dir_create(pPath, 0777, 1);
    // A null array is passed on, and stringXWriter then leaves the file empty.
    StringXArg arg{pstStringArray};
    vy::ReplaceError e;
    if (vy::replaceFileWith(pPath, stringXWriter, &arg, vy::kStreamMode, &e) == 0)
        return 0;
    if (vy::failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("fopen Failed: %s\n", pPath);
    else
        vy::logReplaceFailed(__func__, e, pPath);
    return -1;
}

VY_API int32_t VerIdAzav_File_Line_parse(char *pLine, const LineItem *pstLineItem,
                                         int32_t itemCount)
{
    if (!pLine || (!pstLineItem && itemCount > 0))
        return -1;
    // Each item searches the line from its start, so items need not follow the order of the text.
    // An unknown type stops the loop, and values stored by earlier items stay.
    for (int32_t i = 0; i < itemCount; ++i) {
        const LineItem &it = pstLineItem[i];
        if (!it.pKey || !it.pValue)
            continue;
        if (storeKeywordValue(pLine, it.pKey, it.pValue, it.eValType, it.valueSize, nullptr) != 0) {
            VY_LOG_ERR("Invalid eValType:%d <<ERROR>>\n", static_cast<int32_t>(it.eValType));
            return -1;
        }
    }
    return 0;
}

VY_API int32_t VerIdAzav_File_Line_parseWithSep(char *pLine, const LineSepItem *pstLineSepItem,
                                                int32_t itemCount)
{
    if (!pLine || (!pstLineSepItem && itemCount > 0))
        return -1;
    // The end separator belongs to the item and matters only for strings: on "name=ab;port=80",
    // key "name=" with ";" gives "ab" and key "port=" gives 80.
    for (int32_t i = 0; i < itemCount; ++i) {
        const LineSepItem &it = pstLineSepItem[i];
        if (!it.pKey || !it.pValue)
            continue;
        if (storeKeywordValue(pLine, it.pKey, it.pValue, it.eValType, it.valueSize, it.pEndSep) !=
            0) {
            VY_LOG_ERR("Invalid eValType:%d <<ERROR>>\n", static_cast<int32_t>(it.eValType));
            return -1;
        }
    }
    return 0;
}

// Applies the items to each line in turn, so when a key occurs on several lines the last one wins,
// whereas findKeyValue stops at the first. A failed line is logged and the result is still 0.
VY_API int32_t VerIdAzav_File_parse512(const char *pPath, const LineItem *pstLineItem,
                                       int32_t itemCount)
{
    if (!pPath)
        return -1;
    vy::UniqueFile f(fopen(pPath, "re"));
    if (!f) {
        VY_LOG_ERR("fopen() :%s\n", pPath);
        return -1;
    }
    // Lines longer than 511 characters arrive in pieces, each parsed on its own.
    char aLine[512];
    vy::PieceLines lines;
    while (fgets(aLine, sizeof aLine, f.get())) {
        const uint32_t lineNo = lines.lineOf(aLine);
        // Only an item of an unknown type fails a line (logged): say where.
        if (aLine[0] && VerIdAzav_File_Line_parse(aLine, pstLineItem, itemCount) != 0 &&
            pstLineItem)
            VY_LOG_ERR(VY_WHERE_LINE "keyword line not parsed\n", vy::Escaped(pPath).c_str(),
                       lineNo);
    }
    return 0;
}

} // extern "C"
