// SPDX-License-Identifier: MIT
// What every vyctl verb shares (see vyctl_options.hpp).
#include "vyctl_options.hpp"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace vyctl
{

using namespace exits;

const char *g_pVerb = "vyctl";

void fail(const char *pFormat, ...)
{
    char aLine[512];
    va_list ap;
    va_start(ap, pFormat);
    vsnprintf(aLine, sizeof aLine, pFormat, ap);
    va_end(ap);
    fprintf(stderr, "%s: %s\n", g_pVerb, aLine);
}

bool parseInt(const char *pText, long long lo, long long hi, long long *pValue)
{
    if (!pText || !*pText)
        return false;
    char *pEnd = nullptr;
    errno = 0;
    long long v = strtoll(pText, &pEnd, 10);
    if (errno || *pEnd || v < lo || v > hi)
        return false;
    *pValue = v;
    return true;
}

int readOptions(int argc, char **argv, const char *pShort, const option *pLong, const char *pHelp,
                const std::function<bool(int, const char *)> &onOption, int *pStatus)
{
    opterr = 0;
    optind = 0; // a fresh scan
    for (;;) {
        const int code = getopt_long(argc, argv, pShort, pLong, nullptr);
        if (code == -1)
            return optind;
        if (code == 'h') {
            fputs(pHelp, stdout);
            *pStatus = kExitOk;
            return -1;
        }
        if (code == '?' || code == ':') {
            std::string arg = argv[optind - 1];
            const bool bLong = arg.compare(0, 2, "--") == 0;
            if (optopt > 0 && optopt < 0x80 && !bLong)
                arg = std::string("-") + static_cast<char>(optopt); // perhaps inside a group
            // A known long option given "=value" that takes none: getopt_long names it in optopt.
            const size_t eq = arg.find('=');
            const bool bNoValue = code == '?' && bLong && optopt != 0 && eq != std::string::npos;
            if (bNoValue)
                arg.erase(eq);
            fail(code == ':' ? "%s needs a value (see %s --help)"
                 : bNoValue  ? "%s takes no value (see %s --help)"
                             : "unknown option: %s (see %s --help)",
                 arg.c_str(), g_pVerb);
            *pStatus = kExitUsage;
            return -1;
        }
        if (!onOption(code, optarg)) {
            *pStatus = kExitUsage;
            return -1;
        }
    }
}

} // namespace vyctl
