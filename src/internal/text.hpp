// SPDX-License-Identifier: MIT
// Text helpers shared by the modules (bounded copies, hex digits, outside bytes as log lines
// show them, the form of the lines that say where). They print nothing.
#pragma once

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// The form of the log lines that say where a failure is, to open their format strings: "in
// <path>, line <n>: <what>" (lines counted from 1) or, for the file as a whole, "in <path>:
// <what>". The path goes through Escaped.
#define VY_WHERE_LINE "in %s, line %u: "
#define VY_WHERE_FILE "in %s: "

namespace vy
{

// Copies pSrc into the size bytes at pDst, cut to size - 1 bytes and terminated; writes nothing
// when size is 0.
inline void copyTruncated(char *pDst, size_t size, const char *pSrc)
{
    if (size == 0)
        return;
    size_t n = strnlen(pSrc, size - 1);
    memcpy(pDst, pSrc, n);
    pDst[n] = '\0';
}

// The value of one hexadecimal digit (either case), or -1 for any other character.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The control bytes a log line keeps as they are: the tab, and the line break where a text of
// several lines is shown whole (or a line as read, with its break).
enum class EscapeKeep {
    Tab,
    TabAndBreak,
};

// A text as a log line shows it, so that bytes of a file or other outside input cannot write to
// the terminal: every control byte (0x00 to 0x1F and 0x7F) but those kept is shown as "\xHH"
// (two lower-case hexadecimal digits). Every other byte (the backslash, bytes from 0x80 such as
// UTF-8 text) is shown as it is, so a text without control bytes is shown byte for byte, without a
// copy. Null shows as "(null)". Where memory for an escaped copy runs out, the copy is cut to an
// inline buffer and ends in "...".
class Escaped
{
  public:
    explicit Escaped(const char *pText, EscapeKeep keep = EscapeKeep::Tab)
        : p_(pText ? pText : "(null)")
    {
        size_t len = 0;
        size_t extra = 0;
        for (const char *p = p_; *p; ++p, ++len)
            extra += isEscaped(static_cast<unsigned char>(*p), keep) ? 3 : 0;
        if (extra == 0)
            return;
        const size_t need = len + extra + 1;
        char *pDst = aInline_;
        size_t cap = sizeof aInline_;
        if (need > cap && (pHeap_ = static_cast<char *>(malloc(need))) != nullptr) {
            pDst = pHeap_;
            cap = need;
        }
        const bool bCut = need > cap;
        const size_t limit = bCut ? cap - 4 : cap - 1; // room for "..." and the terminator
        static const char kDigits[] = "0123456789abcdef";
        size_t n = 0;
        for (const char *p = p_; *p; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const bool bEscape = isEscaped(c, keep);
            if (n + (bEscape ? 4 : 1) > limit)
                break;
            if (!bEscape) {
                pDst[n++] = static_cast<char>(c);
                continue;
            }
            pDst[n++] = '\\';
            pDst[n++] = 'x';
            pDst[n++] = kDigits[c >> 4];
            pDst[n++] = kDigits[c & 0xF];
        }
        if (bCut) {
            memcpy(pDst + n, "...", 3);
            n += 3;
        }
        pDst[n] = '\0';
        p_ = pDst;
    }
    Escaped(const Escaped &) = delete;
    Escaped &operator=(const Escaped &) = delete;
    ~Escaped() { free(pHeap_); }

    // The text to print, terminated; valid while the object lives.
    const char *c_str() const { return p_; }

  private:
    static bool isEscaped(unsigned char c, EscapeKeep keep)
    {
        if (c == '\t' || (c == '\n' && keep == EscapeKeep::TabAndBreak))
            return false;
        return c < 0x20 || c == 0x7F;
    }

    char aInline_[128];
    char *pHeap_ = nullptr;
    const char *p_;
};

} // namespace vy
