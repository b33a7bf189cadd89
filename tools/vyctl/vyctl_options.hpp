// SPDX-License-Identifier: MIT
// What every vyctl verb shares: the exit statuses, the failure line, number and option reading.
#pragma once

#include <getopt.h>

#include <functional>

namespace vyctl
{

namespace exits
{
constexpr int kExitOk = 0;
constexpr int kExitResult = 1;   // call: another result; decode: damaged stream
constexpr int kExitFailed = 2;   // call: no answer or no connection; others: could not run
constexpr int kExitNoRecord = 3; // versions: this library build keeps no version records
constexpr int kExitUsage = 64;
} // namespace exits

// "vyctl VERB" while a verb runs: the start of its failure lines.
extern const char *g_pVerb;

// A failure line on standard error: "vyctl VERB: text".
[[gnu::format(printf, 1, 2)]] void fail(const char *pFormat, ...);

// A whole decimal number within [lo, hi].
bool parseInt(const char *pText, long long lo, long long hi, long long *pValue);

// Reads a verb's options (argv[0] is the verb) with getopt_long: pShort as getopt takes it ("+"
// first: the options end at the first operand), pLong ending in {} and holding --help, which
// prints pHelp, as -h does. A long option takes its value as "--name value" or "--name=value".
// "--" ends the options; an unknown option, one without its value and a value given to one that
// takes none are usage errors, each with its own message. onOption(code, value) takes every other
// option and returns false after reporting its own usage error. Returns the index of the first
// operand, or -1 when the verb is done (help printed or a usage error) with its exit status in
// *pStatus.
int readOptions(int argc, char **argv, const char *pShort, const option *pLong, const char *pHelp,
                const std::function<bool(int, const char *)> &onOption, int *pStatus);

} // namespace vyctl
