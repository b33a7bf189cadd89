// SPDX-License-Identifier: MIT
// Tests that a user-mode emulator cannot run (ptrace, namespaces created inside the emulated
// process, some ioctls) skip themselves under it, with their reason:
//
//     TEST(NetNs, MovesALink)
//     {
//         VY_SKIP_UNDER_EMULATION("qemu-user cannot create network namespaces");
//         ...
//     }
//
// scripts/cross-test runs the suite with VY_TEST_EMULATOR set to the emulator's name; child
// processes inherit it. The skip prints "under emulation (<emulator>): <reason>".
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

namespace vy::test
{

// Name of the emulator the suite runs under ("qemu-arm", ...), or null on the native machine.
inline const char *emulatorName()
{
    const char *e = getenv("VY_TEST_EMULATOR");
    return e && *e ? e : nullptr;
}

inline bool underEmulation()
{
    return emulatorName() != nullptr;
}

} // namespace vy::test

#define VY_SKIP_UNDER_EMULATION(reason)                                                            \
    do {                                                                                           \
        if (::vy::test::underEmulation())                                                          \
            GTEST_SKIP() << "under emulation (" << ::vy::test::emulatorName() << "): " << reason;  \
    } while (0)
