// SPDX-License-Identifier: MIT
// Text helpers and shared steps of the three File modules (vycomm_file.cpp, the key=value files
// in vycomm_keyvalue_file.cpp, the line editing in vycomm_line_edit.cpp): space trimming, a
// growable text, the creation modes, the report of a failed replacement and the whole-line parse
// of the rewriting operations. Every line they print is printed as vycomm_file.cpp's.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>

#include "internal/atomic_file.hpp"
#include "internal/log.hpp"
#include "veridazav/keyvalue.h"

namespace vy
{

constexpr mode_t kCreateMode = 0755; // files made by open() with mode 0755
constexpr mode_t kStreamMode = 0666; // files made by fopen()

// A space byte of the line parsers: every control character and the blank.
inline bool isSpace(char c)
{
    return static_cast<unsigned char>(c) >= 0x01 && static_cast<unsigned char>(c) <= 0x20;
}

// The first byte of p that is not a space byte.
inline const char *skipSpace(const char *p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

// Cuts trailing space bytes in place.
inline void trimRight(char *p)
{
    size_t n = strlen(p);
    while (n > 0 && isSpace(p[n - 1]))
        p[--n] = '\0';
}

// Which part of a replacement to report with the operation's own messages.
inline bool failedAt(const ReplaceError &e, ReplaceStage s)
{
    return e.stage == s;
}

// A growable byte string for whole-file rewrites.
class Text
{
  public:
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { free(p_); }
    // Appends n bytes; false (the text unchanged) when memory runs out.
    bool append(const char *pData, size_t n)
    {
        if (len_ + n + 1 > cap_) {
            size_t cap = std::max(cap_ * 2, len_ + n + 1);
            cap = std::max<size_t>(cap, 256);
            char *p = static_cast<char *>(realloc(p_, cap));
            if (!p)
                return false;
            p_ = p;
            cap_ = cap;
        }
        memcpy(p_ + len_, pData, n);
        len_ += n;
        p_[len_] = '\0';
        return true;
    }
    // Appends a terminated text.
    bool append(const char *pText) { return append(pText, strlen(pText)); }
    // The text so far, terminated ("" before the first append).
    const char *c_str() const { return p_ ? p_ : ""; }
    // Its length in bytes.
    size_t size() const { return len_; }
    // Empties the text, keeping its memory.
    void clear()
    {
        len_ = 0;
        if (p_)
            p_[0] = '\0';
    }

  private:
    char *p_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// Numbers the pieces fgets reads: a piece carries the number (from 1) of the line it is part of.
class PieceLines
{
  public:
    // The line of pPiece, the piece just read (before anything changes it).
    uint32_t lineOf(const char *pPiece)
    {
        const uint32_t line = next_;
        const size_t n = strlen(pPiece);
        if (n > 0 && pPiece[n - 1] == '\n')
            ++next_;
        return line;
    }

  private:
    uint32_t next_ = 1;
};

// Reads a stream line by line with getline (lines of any length), owning the line buffer.
class LineReader
{
  public:
    explicit LineReader(FILE *pFile) : pFile_(pFile) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { free(pLine_); }
    // The next line with its break (terminated, writable until the next call), or null at the
    // end, on a read error or when memory runs out.
    char *next()
    {
        len_ = getline(&pLine_, &cap_, pFile_);
        return len_ < 0 ? nullptr : pLine_;
    }
    // The length of the line next() returned last.
    size_t length() const { return len_ < 0 ? 0 : static_cast<size_t>(len_); }
    // Whether the stream was read to its end without error.
    bool atEnd() const { return !ferror(pFile_) && feof(pFile_); }

  private:
    FILE *pFile_;
    char *pLine_ = nullptr;
    size_t cap_ = 0;
    ssize_t len_ = -1;
};

// What went wrong in a failed write of a replacement: its errno text, or "short write".
inline const char *writeFailure(const ReplaceError &e)
{
    return e.err ? errText(e.err) : "short write";
}

// Logs, as pFunc's error line, the line that says which file a failure is about (after a fixed
// line that cannot): "in <path>: <what>" (VY_WHERE_FILE).
void logFileWhere(const char *pFunc, const char *pPath, const char *pWhat);

// Logs the error line of a failed replacement that has no message of its own, as pFunc's:
// "<call>() Failed: <path>, Error: <errno text>".
void logReplaceFailed(const char *pFunc, const ReplaceError &e, const char *pPath);

// The parse of the rewriting operations: lines of any length are read whole into the set.
// *pbLossy is set when a pair could not be added or the file could not be read to its end, so
// that a rewrite from the set would lose content. 0, or -1 (logged as
// VerIdAzav_File_KeyValueMgr_parse's "fopen() Failed: %s", errno left as the open set it) when the
// file cannot be opened. Lines that cannot be parsed are logged with the line that says where.
int32_t parsePairsWhole(const char *pPath, KeyValueMgr *pstKeyValueMgr, const char *pSep,
                        bool *pbLossy);

} // namespace vy
