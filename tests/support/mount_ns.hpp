// SPDX-License-Identifier: MIT
// Running a function in a forked child with its own mount namespace: every mount made private,
// then a fresh tmpfs on each given path (for example /dev or /var). The host's mounts and the
// files under those paths are never changed. Where the namespace or a mount cannot be set up
// (no privilege, an emulator without the system calls), nothing is mounted and fn does not run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace vy::test
{

struct MountNsResult {
    bool available = false; // false only when setting up the namespace or a mount failed
    std::string reason;     // why, when unavailable (for GTEST_SKIP)
    ChildResult child;      // fn's exit code (its return value) and its output
};

// Runs fn in a forked child inside a private mount namespace with tmpfs mounts on tmpfsPaths
// (existing directories). Waits at most timeoutMs for the child.
MountNsResult runInMountNamespace(const std::vector<std::string> &tmpfsPaths,
                                  const std::function<int()> &fn, int timeoutMs = 30000);

// Runs body, a test's checks, the same way: its failures fail the calling test, and where no
// namespace can be made the calling test is skipped with the reason.
void expectInMountNamespace(const std::vector<std::string> &tmpfsPaths,
                            const std::function<void()> &body);

// Inside such a namespace: a new directory dir with a tmpfs of the given size ("64k") on it, a
// small file system to fill; false (errno set) when it cannot be made.
bool mountSmallTmpfs(const std::string &dir, const char *pSize);

} // namespace vy::test
