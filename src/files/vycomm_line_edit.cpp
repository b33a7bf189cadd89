// The File family's line editing and merging: one key's line rewritten or appended, a line
// appended, the missing lines of one file merged into another, key=value files merged. No state,
// no locks; rewrites replace the file through vy::replaceFile(With), appends write in place.
// Printed as vycomm_file.cpp, with File_isLineExist, whose name its log lines print.
#define VY_LOG_MODULE "vycomm_file.cpp"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_text.hpp"
#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "veridazav/file.h"
#include "veridazav/keyvalue.h"
#include "veridazav/keyvalue_file.h"
#include "veridazav/line_edit.h"

namespace
{

constexpr size_t kNewLineMax = 510;

// Whether a file is truly absent (not merely unreadable).
bool isMissing(const char *pPath)
{
    struct stat st;
    return stat(pPath, &st) != 0 && errno == ENOENT;
}

// ------------------------------------------------------------------ overwriteOrAppendLine512

// Appends a line and, when it has none, its break: nothing is joined to what follows.
bool appendLine(vy::Text &text, const char *pLine, size_t len)
{
    return text.append(pLine, len) && ((len > 0 && pLine[len - 1] == '\n') || text.append("\n"));
}

// Whether the key of a line (the text before its first '=' at pEq, trimmed) is pKey.
bool hasKey(const char *pLine, const char *pEq, const char *pKey)
{
    const char *pBegin = pLine;
    const char *pEnd = pEq;
    while (pBegin < pEnd && vy::isSpace(*pBegin))
        ++pBegin;
    while (pEnd > pBegin && vy::isSpace(pEnd[-1]))
        --pEnd;
    const size_t keyLen = static_cast<size_t>(pEnd - pBegin);
    return keyLen == strlen(pKey) && memcmp(pBegin, pKey, keyLen) == 0;
}

// Writes the whole new content of pPath; logs the failure as pFunc's.
int32_t writeWhole(const char *pFunc, const char *pPath, const char *pText, size_t len)
{
    if (VerIdAzav_File_writeSimply(pPath, pText, static_cast<int32_t>(len)) <= 0) {
        VY_LOG_ERR_AT(pFunc, "writeSimply Failed, pFilePath: %s, size: %d.\n", pPath,
                      static_cast<int32_t>(len));
        return -1;
    }
    return 0;
}

// Opens the file to rewrite for reading; null when it has to be created (logged as pFunc's).
FILE *openForRewrite(const char *pFunc, const char *pPath)
{
    if (VerIdAzav_File_getSize(pPath) < 0) {
        VY_LOG_ERR_AT(pFunc, "VerIdAzav_File_getSize Failed: %s.\n", pPath);
        return nullptr;
    }
    FILE *pFile = fopen(pPath, "rbe");
    if (!pFile)
        VY_LOG_ERR_AT(pFunc, "fopen() Failed:%s, goto AppendHandler.\n", pPath);
    return pFile;
}

enum class Rewrite {
    Unchanged, // the key's first line is the new line already
    Changed,   // the content holds the new file
    Failed,    // memory ran out or the read failed
};

// The file's lines with every line of pKey replaced by pNewLine (appended when no line has the
// key); lines without '=' are dropped. Lines are logged as pFunc's.
Rewrite rewriteLines(const char *pFunc, FILE *pFile, const char *pKey, const char *pNewLine,
                     vy::Text &content)
{
    const size_t newLen = strlen(pNewLine);
    bool bFound = false;
    bool bOk = true;
    vy::LineReader reader(pFile);
    while (char *pLine = reader.next()) {
        const size_t n = reader.length();
        const char *pEq = static_cast<const char *>(memchr(pLine, '=', n));
        if (!pEq) {
            VY_LOG_ERR_AT(pFunc, "Invalid aLine: %s, must include '='.\n", pLine); // as read
            continue;
        }
        if (pEq == pLine)
            continue;
        if (!hasKey(pLine, pEq, pKey)) {
            bOk = bOk && appendLine(content, pLine, n);
            continue;
        }
        if (!bFound && n == newLen && memcmp(pLine, pNewLine, newLen) == 0) {
            VY_LOG_DBG_AT(pFunc, "aLine is the same as pNewLine: %s, return OK.\n", pLine);
            return Rewrite::Unchanged;
        }
        bFound = true;
        bOk = bOk && appendLine(content, pNewLine, newLen);
    }
    if (!bFound)
        bOk = bOk && appendLine(content, pNewLine, newLen);
    if (!bOk || !reader.atEnd()) {
        VY_LOG_ERR_AT(pFunc, "Malloc Failed!\n");
        return Rewrite::Failed;
    }
    VY_LOG_DBG_AT(pFunc, "bFound: %d, pBuf: %s, pNewLine: %s.\n", bFound ? 1 : 0, content.c_str(),
                  pNewLine);
    return Rewrite::Changed;
}

// ------------------------------------------------------------------ merge

// The destination holds a line equal to pLine once trimmed.
bool File_isLineExist(const char *pFileDst, const char *pLine, int32_t lineSizeMax)
{
    vy::UniqueFile f(fopen(pFileDst, "re"));
    if (!f) {
        VY_LOG_ERR("fopen(): %s\n", pFileDst);
        return false;
    }
    vy::UniqueMem<char> line(static_cast<char *>(calloc(1, static_cast<size_t>(lineSizeMax))));
    if (!line.get()) {
        VY_LOG_ERR("malloc() pLine Failed, lineSizeMax: %d!\n", lineSizeMax);
        return false;
    }
    while (fgets(line.get(), lineSizeMax, f.get())) {
        vy::trimRight(line.get());
        const char *pText = vy::skipSpace(line.get());
        if (!*pText)
            continue;
        VY_LOG_INFO("aLine: %s\n", pText);
        if (strcmp(pText, pLine) == 0)
            return true;
    }
    return false;
}

// ------------------------------------------------------------------ mergeKeyVal

// Duplicate keys: the last occurrence survives at its own place; earlier ones are emptied
// (skipped by the store).
void dropEarlierDuplicates(KeyValueMgr &mgr)
{
    for (int32_t i = 0; mgr.count > 1 && i < mgr.count; ++i) {
        KeyValue &kv = mgr.pstKeyValue[i];
        for (int32_t j = i + 1; kv.pKey && j < mgr.count; ++j) {
            const KeyValue &later = mgr.pstKeyValue[j];
            if (later.pKey && strcmp(later.pKey, kv.pKey) == 0) {
                free(kv.pKey);
                free(kv.pValue);
                kv = KeyValue{};
            }
        }
    }
}

// Sets every source pair in the destination set; false (logged as pFunc's) when one fails.
bool applyPairs(const char *pFunc, KeyValueMgr &dst, const KeyValueMgr &src, const char *pFileDst)
{
    for (int32_t i = 0; i < src.count; ++i) {
        KeyValue &kv = src.pstKeyValue[i];
        if (VerIdAzav_KeyValueMgr_modifyValue(&dst, kv.pKey, kv.pValue) != 0) {
            VY_LOG_ERR_AT(pFunc,
                          "VerIdAzav_KeyValueMgr_modifyValue() Failed, pFileDst: %s, Key: %s, "
                          "Value: %s!\n",
                          pFileDst, kv.pKey, kv.pValue ? kv.pValue : "");
            return false;
        }
    }
    return true;
}

// Owner of a parsed set.
class PairSet
{
  public:
    PairSet() = default;
    PairSet(const PairSet &) = delete;
    PairSet &operator=(const PairSet &) = delete;
    ~PairSet() { VerIdAzav_KeyValueMgr_free(&mgr); }
    KeyValueMgr mgr = {};
};

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_File_overwriteOrAppendLine512(const char *pFilePath, const char *pKey,
                                                       const char *pNewLine)
{
    if (!pFilePath || !pKey || !pNewLine)
        return -1;
    VY_LOG_DBG("pFilePath: %s, pKey: %s, pNewLine: %s.\n", pFilePath, pKey, pNewLine);
    const size_t newLen = strlen(pNewLine);
    if (newLen > kNewLineMax) {
        VY_LOG_ERR("Fatal: Too long pNewLine, must <= %d.\n", static_cast<int32_t>(kNewLineMax));
        return -1;
    }
    vy::UniqueFile f(openForRewrite(__func__, pFilePath));
    if (!f) {
        // Only a file that is not there is created: an unreadable one keeps its content.
        if (!isMissing(pFilePath))
            return -1;
        return writeWhole(__func__, pFilePath, pNewLine, newLen);
    }
    vy::Text content;
    const Rewrite r = rewriteLines(__func__, f.get(), pKey, pNewLine, content);
    if (r != Rewrite::Changed)
        return r == Rewrite::Unchanged ? 0 : -1;
    f.reset();
    VY_LOG_DBG("pFilePath: %s, pBuf: %s.\n", pFilePath, content.c_str());
    return writeWhole(__func__, pFilePath, content.c_str(), content.size());
}

VY_API int32_t VerIdAzav_File_appendOneLine(const char *pPath, const char *pLine)
{
    if (!pPath || !pLine)
        return -1;
    FILE *pFile = fopen(pPath, "ae");
    if (!pFile) {
        VY_LOG_ERR("fopen(): %s\n", pPath);
        return -1;
    }
    // The data reaches the file only at the flush: its failure (or the close's) is the write's.
    bool bOk = fputs(pLine, pFile) >= 0 && fputc('\n', pFile) != EOF && fflush(pFile) == 0;
    int err = errno;
    if (fclose(pFile) != 0 && bOk) {
        bOk = false;
        err = errno;
    }
    if (!bOk) {
        VY_LOG_ERR("%s() Failed: %s, Error: %s\n", "write", pPath, vy::errText(err));
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_File_merge(const char *pFileSrc, const char *pFileDst, int32_t lineSizeMax)
{
    if (!pFileSrc || !pFileDst)
        return -1;
    const int64_t size = VerIdAzav_File_getSize(pFileSrc);
    if (size <= 0) {
        VY_LOG_ERR("Invalid fileSize: %d, pFileSrc: %s!\n", static_cast<int32_t>(size), pFileSrc);
        return -1;
    }
    vy::UniqueFile src(fopen(pFileSrc, "re"));
    if (!src) {
        VY_LOG_ERR("fopen(): %s\n", pFileSrc);
        return -1;
    }
    // A piece needs room for one byte besides the terminator.
    vy::UniqueMem<char> line(lineSizeMax >= 2
                                 ? static_cast<char *>(calloc(1, static_cast<size_t>(lineSizeMax)))
                                 : nullptr);
    if (!line.get()) {
        VY_LOG_ERR("malloc() pLine Failed, lineSizeMax: %d!\n", lineSizeMax);
        return -1;
    }
    int32_t res = -1;
    while (fgets(line.get(), lineSizeMax, src.get())) {
        vy::trimRight(line.get());
        if (!*vy::skipSpace(line.get()))
            continue;
        VY_LOG_INFO("aLine: %s\r\n", line.get());
        if (File_isLineExist(pFileDst, line.get(), lineSizeMax))
            continue;
        res = VerIdAzav_File_appendOneLine(pFileDst, line.get());
        if (res != 0) {
            VY_LOG_ERR("VerIdAzav_File_appendOneLine() Failed, pFileDst: %s, pLine: %s!\n",
                       pFileDst, line.get());
            break;
        }
    }
    return res;
}

VY_API int32_t VerIdAzav_File_mergeKeyVal(const char *pFileSrc, const char *pFileDst,
                                          const char *pSep, int32_t lineMax)
{
    (void)lineMax; // lines are read whole: a cut line would corrupt the destination
    if (!pFileSrc || !pFileDst || !pSep)
        return -1;
    PairSet src;
    PairSet dst;
    bool bLossy = false;
    if (vy::parsePairsWhole(pFileSrc, &src.mgr, pSep, &bLossy) != 0 || bLossy) {
        VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_parse() Failed, pFileSrc: %s!\n", pFileSrc);
        return -1;
    }
    const int32_t dstParse = vy::parsePairsWhole(pFileDst, &dst.mgr, pSep, &bLossy);
    if (bLossy || (dstParse != 0 && !isMissing(pFileDst))) {
        // A destination that exists but cannot be read whole is not replaced.
        VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_parse() Failed, pFileDst: %s!\n", pFileDst);
        return -1;
    }
    if (dstParse != 0 || dst.mgr.count == 0) {
        if (access(pFileDst, F_OK) != 0)
            VY_LOG_INFO("VerIdAzav_File_KeyValueMgr_parse() Failed, File Not Exist, Will Create "
                        "Later: %s!\n",
                        pFileDst);
        else
            VY_LOG_INFO("VerIdAzav_File_KeyValueMgr_parse(), pFileDst: %s exist, But empty!\n",
                        pFileDst);
        const int32_t res = VerIdAzav_File_KeyValueMgr_store(pFileDst, &src.mgr, pSep);
        if (res != 0)
            VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_store() <1> Failed, pFileDst: %s!\n", pFileDst);
        return res;
    }
    dropEarlierDuplicates(dst.mgr);
    if (!applyPairs(__func__, dst.mgr, src.mgr, pFileDst))
        return -1;
    const int32_t res = VerIdAzav_File_KeyValueMgr_store(pFileDst, &dst.mgr, pSep);
    if (res != 0)
        VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_store() <2> Failed, pFileDst: %s!\n", pFileDst);
    return res;
}

} // extern "C"
