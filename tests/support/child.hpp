// SPDX-License-Identifier: MIT
// Running a host program (or a function in a forked child) and collecting what it printed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vy::test
{

struct ChildResult {
    int status = -1; // exit code, or 128 + signal number
    std::string out; // its fd 1
    std::string err; // its fd 2
};

// Path of a host program built by the test tree.
std::string hostPath(const std::string &name);

// In a forked child: replaces it with the program at path, run with argv[0] and args; exits with
// 127 when that fails.
[[noreturn]] void execProgram(const std::string &path, const std::string &argv0,
                              const std::vector<std::string> &args);

// Runs a program with arguments; env entries are set (an empty optional-like "\x01" value
// removes the variable) on top of the current environment. Waits at most timeoutMs.
ChildResult runProgram(const std::string &path, const std::vector<std::string> &args,
                       const std::map<std::string, std::string> &env = {}, int timeoutMs = 30000);

// Runs fn in a forked child and returns its exit code and output; fn's return is the exit code.
ChildResult runInChild(const std::function<int()> &fn, int timeoutMs = 30000);

// Value that removes a variable from the child's environment.
inline const std::string kUnset = std::string(1, '\x01');

} // namespace vy::test
