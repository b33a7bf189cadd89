// SPDX-License-Identifier: MIT
// The version lines every process that loads the library prints at load, as the tests expect
// them: the milliseconds since boot, the library's build date and time and the clock's debug
// numbers are normalised.
#pragma once

#include <string>

namespace vy::test
{

// normalize() (line numbers), then "@<ms>" of owner lines -> "@N", the library's
// "VerIdAzav: Compile date: <date> <time>," -> "DATE TIME" and "CLOCK_MONOTONIC: <s>, <ns>" ->
// "CLOCK_MONOTONIC: S, NS".
std::string normalizeVersion(const std::string &text);

// The library's two load-time lines for a process name (normalised), at the default level.
std::string loadVersionLines(const std::string &procName);

// The same lines with the debug switch on, for a process whose version file the table puts under
// the current user's directory (its debug lines: name, clock, login, file path).
std::string loadVersionDebugLines(const std::string &procName);

} // namespace vy::test
