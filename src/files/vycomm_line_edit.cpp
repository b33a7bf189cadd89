// SPDX-License-Identifier: MIT
// The File family's line editing and merging: one key's line rewritten or appended, a line
// appended, the missing lines of one file merged into another, key=value files merged. No state,
// no locks; rewrites replace the file through vy::replaceFile(With), appends write in place.
// Printed as vycomm_file.cpp, with File_isLineExist, whose name its log lines print; the key=value
// merge adds new keys itself and prints, for a failed add, the line vycomm_keyvalue.cpp's
// VerIdAzav_KeyValueMgr_modifyValue prints (logAddFailed).
#define VY_LOG_MODULE "vycomm_file.cpp"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "files/file_text.hpp"
#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "internal/text_index.hpp"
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
// key); lines without '=' are dropped, each logged (as pFunc's) with the line of pPath that says
// where.
Rewrite rewriteLines(const char *pFunc, const char *pPath, FILE *pFile, const char *pKey,
                     const char *pNewLine, vy::Text &content)
{
    const size_t newLen = strlen(pNewLine);
    bool bFound = false;
    bool bOk = true;
    vy::LineReader reader(pFile);
    uint32_t lineNo = 0;
    while (char *pLine = reader.next()) {
        ++lineNo;
        const size_t n = reader.length();
        const char *pEq = static_cast<const char *>(memchr(pLine, '=', n));
        if (!pEq) {
            // The line as read, with its break.
            VY_LOG_ERR_AT(pFunc, "Invalid aLine: %s, must include '='.\n",
                          vy::Escaped(pLine, vy::EscapeKeep::TabAndBreak).c_str());
            VY_LOG_ERR_AT(pFunc, VY_WHERE_LINE "no '='\n", vy::Escaped(pPath).c_str(), lineNo);
            continue;
        }
        if (pEq == pLine)
            continue;
        if (!hasKey(pLine, pEq, pKey)) {
            bOk = bOk && appendLine(content, pLine, n);
            continue;
        }
        if (!bFound && n == newLen && memcmp(pLine, pNewLine, newLen) == 0) {
            VY_LOG_DBG_AT(pFunc, "aLine is the same as pNewLine: %s, return OK.\n",
                          vy::Escaped(pLine, vy::EscapeKeep::TabAndBreak).c_str());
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
    VY_LOG_DBG_AT(pFunc, "bFound: %d, pBuf: %s, pNewLine: %s.\n", bFound ? 1 : 0,
                  vy::Escaped(content.c_str(), vy::EscapeKeep::TabAndBreak).c_str(), pNewLine);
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
        VY_LOG_INFO("aLine: %s\n", vy::Escaped(pText).c_str());
        if (strcmp(pText, pLine) == 0)
            return true;
    }
    return false;
}

// Whether info lines are printed: the per-line lookup then prints every destination line it
// reads for every source line, so the merge keeps that lookup (its output is the lines read).
bool infoLinesOn()
{
    return (g_VyCommDebugLevel & 0x2u) != 0;
}

// The destination of a line merge as File_isLineExist reads it, kept up to date with what the
// merge appends, so that each source line is looked up once: the set of its pieces (the fgets
// pieces of at most lineSizeMax - 1 bytes, trimmed, blank ones left out) and the bytes of its last
// piece while that piece can still grow (no line break, shorter than a whole piece): an appended
// line continues it.
class DstLines
{
  public:
    explicit DstLines(int32_t lineSizeMax)
        : pieceMax_(static_cast<size_t>(lineSizeMax) - 1),
          scratch_(static_cast<char *>(malloc(static_cast<size_t>(lineSizeMax))))
    {
    }

    // Reads the destination (a missing one is empty until the first append); false when it
    // cannot be read whole or memory runs out.
    bool load(const char *pPath)
    {
        pPath_ = pPath;
        if (!scratch_.get())
            return false;
        vy::UniqueFile f(fopen(pPath, "re"));
        if (!f) {
            bMissing_ = errno == ENOENT;
            return bMissing_;
        }
        vy::Text bytes;
        char aChunk[4096];
        size_t n;
        while ((n = fread(aChunk, 1, sizeof aChunk, f.get())) > 0) {
            if (!bytes.append(aChunk, n))
                return false;
        }
        return !ferror(f.get()) && addPieces(bytes.c_str(), bytes.size());
    }

    // Whether the destination holds the line (logs as File_isLineExist does for a missing one).
    bool contains(const char *pLine) const
    {
        if (bMissing_) {
            VY_LOG_ERR_AT("File_isLineExist", "fopen(): %s\n", pPath_);
            return false;
        }
        const int32_t *pCount = lines_.find(pLine, strlen(pLine));
        return pCount && *pCount > 0;
    }

    // Records that pLine and a line break were appended; false when memory runs out.
    bool appended(const char *pLine)
    {
        bMissing_ = false;
        vy::Text bytes;
        if (!bytes.append(tail_.c_str(), tail_.size()) || !bytes.append(pLine) ||
            !bytes.append("\n"))
            return false;
        if (tail_.size() > 0) {
            const char *pMember = memberOf(tail_.c_str(), tail_.size());
            if (int32_t *pCount = lines_.find(pMember, strlen(pMember)))
                --*pCount; // the piece grows into what follows
        }
        return addPieces(bytes.c_str(), bytes.size());
    }

  private:
    // The piece as the lookup compares it: a C string, trimmed; "" for a blank one.
    const char *memberOf(const char *pPiece, size_t len)
    {
        memcpy(scratch_.get(), pPiece, len);
        scratch_.get()[len] = '\0';
        vy::trimRight(scratch_.get());
        return vy::skipSpace(scratch_.get());
    }

    // Splits bytes into pieces as fgets reads them and adds their members.
    bool addPieces(const char *p, size_t n)
    {
        tail_.clear();
        while (n > 0) {
            size_t len = std::min(n, pieceMax_);
            if (const void *pBreak = memchr(p, '\n', len))
                len = static_cast<size_t>(static_cast<const char *>(pBreak) - p) + 1;
            const char *pMember = memberOf(p, len);
            bool bNew = false;
            int32_t *pCount =
                *pMember ? lines_.findOrInsert(pMember, strlen(pMember), 0, &bNew) : nullptr;
            if (*pMember && !pCount)
                return false;
            if (pCount)
                ++*pCount;
            if (len == n && p[len - 1] != '\n' && len < pieceMax_ && !tail_.append(p, len))
                return false;
            p += len;
            n -= len;
        }
        return true;
    }

    size_t pieceMax_;
    vy::UniqueMem<char> scratch_;
    const char *pPath_ = nullptr;
    bool bMissing_ = false;
    vy::TextIndex lines_; // member -> how many pieces hold it
    vy::Text tail_;
};

// ------------------------------------------------------------------ mergeKeyVal

// The line VerIdAzav_KeyValueMgr_modifyValue prints when its add fails: the merge adds new keys
// itself (it knows they are new), skipping the set's linear lookup.
void logAddFailed(const char *pKey, const char *pValue)
{
#pragma push_macro("VY_LOG_MODULE")
#undef VY_LOG_MODULE
#define VY_LOG_MODULE "vycomm_keyvalue.cpp"
    VY_LOG_ERR_AT("VerIdAzav_KeyValueMgr_modifyValue",
                  "VerIdAzav_KeyValueMgr_add Failed pKey: %s, pVal: %s.\r\n",
                  vy::Escaped(pKey).c_str(), vy::Escaped(pValue).c_str());
#pragma pop_macro("VY_LOG_MODULE")
}

// Duplicate keys: the last occurrence survives at its own place; earlier ones are emptied
// (skipped by the store). The survivors are indexed by key. False when memory runs out.
bool dropEarlierDuplicates(KeyValueMgr &mgr, vy::TextIndex &index)
{
    for (int32_t i = mgr.count - 1; i >= 0; --i) {
        KeyValue &kv = mgr.pstKeyValue[i];
        if (!kv.pKey)
            continue;
        bool bNew = false;
        if (!index.findOrInsert(kv.pKey, strlen(kv.pKey), i, &bNew))
            return false;
        if (!bNew) {
            free(kv.pKey);
            free(kv.pValue);
            kv = KeyValue{};
        }
    }
    return true;
}

// Sets one source pair in the destination set, as VerIdAzav_KeyValueMgr_modifyValue would: a
// known key's pair is modified, a new key is added and indexed. False when that fails (the line
// of the failed modification is left to the caller, memory for the index is logged here).
bool setPair(const char *pFunc, KeyValueMgr &dst, vy::TextIndex &index, KeyValue &kv)
{
    if (const int32_t *pAt = index.find(kv.pKey, strlen(kv.pKey))) {
        KeyValueMgr one = {1, &dst.pstKeyValue[*pAt]};
        return VerIdAzav_KeyValueMgr_modifyValue(&one, kv.pKey, kv.pValue) == 0;
    }
    if (VerIdAzav_KeyValueMgr_add(&dst, kv.pKey, kv.pValue) != 0) {
        logAddFailed(kv.pKey, kv.pValue);
        return false;
    }
    const char *pKey = dst.pstKeyValue[dst.count - 1].pKey;
    bool bNew = false;
    if (!index.findOrInsert(pKey, strlen(pKey), dst.count - 1, &bNew)) {
        VY_LOG_ERR_AT(pFunc, "Malloc Failed!\n");
        return false;
    }
    return true;
}

// Sets every source pair in the destination set; false (logged as pFunc's) when one fails.
bool applyPairs(const char *pFunc, KeyValueMgr &dst, vy::TextIndex &index, const KeyValueMgr &src,
                const char *pFileDst)
{
    for (int32_t i = 0; i < src.count; ++i) {
        KeyValue &kv = src.pstKeyValue[i];
        if (!setPair(pFunc, dst, index, kv)) {
            VY_LOG_ERR_AT(pFunc,
                          "VerIdAzav_KeyValueMgr_modifyValue() Failed, pFileDst: %s, Key: %s, "
                          "Value: %s!\n",
                          pFileDst, vy::Escaped(kv.pKey).c_str(),
                          vy::Escaped(kv.pValue ? kv.pValue : "").c_str());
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
    const Rewrite r = rewriteLines(__func__, pFilePath, f.get(), pKey, pNewLine, content);
    if (r != Rewrite::Changed)
        return r == Rewrite::Unchanged ? 0 : -1;
    f.reset();
    VY_LOG_DBG("pFilePath: %s, pBuf: %s.\n", pFilePath,
               vy::Escaped(content.c_str(), vy::EscapeKeep::TabAndBreak).c_str());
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
    // The destination is read once and followed through the appends; where it cannot be (info
    // lines on, an unreadable file, no memory) each line is looked up in the file itself.
    DstLines dst(lineSizeMax);
    bool bIndexed = !infoLinesOn() && dst.load(pFileDst);
    int32_t res = -1;
    while (fgets(line.get(), lineSizeMax, src.get())) {
        vy::trimRight(line.get());
        if (!*vy::skipSpace(line.get()))
            continue;
        VY_LOG_INFO("aLine: %s\r\n", vy::Escaped(line.get()).c_str());
        if (bIndexed ? dst.contains(line.get())
                     : File_isLineExist(pFileDst, line.get(), lineSizeMax))
            continue;
        res = VerIdAzav_File_appendOneLine(pFileDst, line.get());
        if (res != 0) {
            VY_LOG_ERR("VerIdAzav_File_appendOneLine() Failed, pFileDst: %s, pLine: %s!\n",
                       pFileDst, vy::Escaped(line.get()).c_str());
            break;
        }
        bIndexed = bIndexed && dst.appended(line.get());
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
    vy::TextIndex index;
    if (!dropEarlierDuplicates(dst.mgr, index)) {
        VY_LOG_ERR("Malloc Failed!\n");
        return -1;
    }
    if (!applyPairs(__func__, dst.mgr, index, src.mgr, pFileDst))
        return -1;
    const int32_t res = VerIdAzav_File_KeyValueMgr_store(pFileDst, &dst.mgr, pSep);
    if (res != 0)
        VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_store() <2> Failed, pFileDst: %s!\n", pFileDst);
    return res;
}

} // extern "C"
