// SPDX-License-Identifier: MIT
#include "support/version_lines.hpp"

#include <ctype.h>
#include <pwd.h>
#include <unistd.h>

#include "support/capture.hpp"

namespace vy::test
{

namespace
{

// Replaces, after each occurrence of marker, the text that fits(text, from) measures.
// (fits may also edit the text itself and return 0.)
template <typename Fits>
std::string replaceAfter(std::string s, const std::string &marker, Fits fits,
                         const std::string &with)
{
    for (size_t pos = s.find(marker); pos != std::string::npos; pos = s.find(marker, pos)) {
        pos += marker.size();
        // A length of 0 leaves the text at pos alone. The search goes on from pos, past the
        // marker, so the same marker is not matched twice.
        const size_t len = fits(s, pos);
        if (len > 0)
            s.replace(pos, len, with);
    }
    return s;
}

size_t digitsAt(const std::string &s, size_t pos)
{
    size_t n = 0;
    while (pos + n < s.size() && isdigit(static_cast<unsigned char>(s[pos + n])))
        ++n;
    return n;
}

} // namespace

std::string normalizeVersion(const std::string &text)
{
    std::string s = normalize(text);
    // "Owner:<owner>, Proc:<name>, @<ms>\n"
    s = replaceAfter(
        s, "\x1b[35mOwner:",
        [](std::string &t, size_t pos) -> size_t {
            const size_t eol = t.find('\n', pos);
            // In "Owner:a, Proc:b, @123" the digits after the last ", @" must reach the line end:
            // digitsAt gives 3, equal to eol - at - 3. They lie beyond pos, so the lambda writes N
            // there itself and returns 0.
            const size_t at = eol == std::string::npos ? eol : t.rfind(", @", eol);
            if (at == std::string::npos || at < pos || digitsAt(t, at + 3) != eol - at - 3 ||
                eol == at + 3)
                return 0;
            t.replace(at + 3, eol - at - 3, "N");
            return 0;
        },
        "");
    // "VerIdAzav: Compile date: Mmm dd yyyy hh:mm:ss,"
    s = replaceAfter(
        s, "VerIdAzav: Compile date: ",
        [](const std::string &t, size_t pos) -> size_t {
            // The date and time take 20 characters, with colons at 14 and 17 and the comma at 20.
            // The size test comes first so that the indexes stay in range.
            return pos + 20 < t.size() && t[pos + 20] == ',' && t[pos + 3] == ' ' &&
                           t[pos + 14] == ':' && t[pos + 17] == ':'
                       ? 20
                       : 0;
        },
        "DATE TIME");
    // "CLOCK_MONOTONIC: <s>, <ns>"
    return replaceAfter(
        s, "CLOCK_MONOTONIC: ",
        [](const std::string &t, size_t pos) -> size_t {
            // For "12, 345" sec is 2 and ns is 3, so the length is 2 + 2 + 3 = 7.
            const size_t sec = digitsAt(t, pos);
            if (sec == 0 || t.compare(pos + sec, 2, ", ") != 0)
                return 0;
            const size_t ns = digitsAt(t, pos + sec + 2);
            return ns > 0 ? sec + 2 + ns : 0;
        },
        "S, NS");
}

std::string loadVersionLines(const std::string &procName)
{
    return contentLine("35", "Owner:VerIdAzav, Proc:" + procName + ", @N\n") +
           contentLine("33", "VerIdAzav: Compile date: DATE TIME, SVN:" VY_BUILD_COMMIT_TEXT
                             ", Process: " +
                                 procName + "\n");
}

std::string loadVersionDebugLines(const std::string &procName)
{
    const ModuleLines kVersion("vycomm_version.cpp");
    const std::string fn = "VerIdAzav_Version_printDateCompiled";
    struct passwd *pw = getpwuid(getuid());
    std::string login = pw ? pw->pw_name : "";
    // A login x that cannot write to /var/ gives /var/tmp/x/; root with write access gives /var/.
    std::string dir = access("/var/", W_OK) == 0 ? "/var/" : "/var/tmp/";
    if (login != "root")
        dir += login + "/";
    return dbgLine("vycomm_system.cpp", "VerIdAzav_System_getCurrentProcessName",
                   "aBuf: " + procName + "\n\n") +
           dbgLine("vycomm_time.cpp", "VerIdAzav_Time_getMsSinceBoot", "CLOCK_MONOTONIC: S, NS\n") +
           loadVersionLines(procName) + kVersion.dbg(fn, "<2> pLogin: " + login + "\n") +
           kVersion.dbg(fn, "aFilePath: " + dir + "VyVersion_" + procName + "\n");
}

} // namespace vy::test
