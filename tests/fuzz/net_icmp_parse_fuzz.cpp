// SPDX-License-Identifier: MIT
// The ICMP probe's reply parser on arbitrary buffers, as one wait's buffer holds them: in the
// normal and the receive-only mode, for the identifier the data's first two bytes name.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "network/vycomm_net_icmp.hpp"
#include "veridazav/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1024) // a wait's buffer
        return 0;
    static bool bQuiet = [] {
        // The dumps and lines on standard output are formatted (they read the buffer too) into
        // /dev/null; error lines stay off, so standard error is the fuzzer's.
        int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(fd, 1);
        close(fd);
        g_VyCommDebugLevel = ~0x8u;
        g_bVyCommDebugOn = 1;
        return true;
    }();
    (void)bQuiet;
    uint16_t id = 0;
    if (size >= 2)
        memcpy(&id, data, 2);
    PingCtx ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.pid = id;
    ctx.bVerbose = 1;
    int32_t len = static_cast<int32_t>(size);
    for (int8_t recvOnly = 0; recvOnly < 2; ++recvOnly) {
        ctx.bRecvOnly = recvOnly;
        int32_t res = Net_parseIcmpPacket(data, len, id, -1, &ctx, nullptr);
        if (res < vy::icmp::kParseNeedMore || res > len)
            __builtin_trap(); // consumed more than was there
        if (res == 0 && len > 0 && recvOnly)
            __builtin_trap(); // receive-only never ends at its own reply
    }
    return 0;
}
