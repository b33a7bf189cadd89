// SPDX-License-Identifier: MIT
// The expect-style read over device bytes: the first bytes choose groups, modes and patterns,
// the rest arrives through a pipe. The read must end (at end of data) with a count within the
// buffer and never look past the bytes received.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8 || size > 60000)
        return 0;
    // Header: flags, then four patterns of up to 4 bytes each taken from the data.
    const uint8_t flags = data[0];
    char patterns[4][5] = {};
    size_t at = 1;
    SeekItem items[4] = {};
    for (int i = 0; i < 4 && at < size; ++i) {
        size_t len = 1 + data[at++] % 4;
        if (at + len > size)
            len = size - at;
        memcpy(patterns[i], data + at, len);
        at += len;
        items[i].pPattern = patterns[i];
        items[i].patternLen = static_cast<int32_t>(len);
        items[i].bWildcard = (flags >> (4 + i)) & 1;
    }
    SeekGroup groups[2] = {};
    groups[0].pstSeekItem = items;
    groups[0].itemCount = 2;
    groups[0].eSeekMode = flags & 3;
    groups[1].pstSeekItem = items + 2;
    groups[1].itemCount = 2;
    groups[1].eSeekMode = (flags >> 2) & 3;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    const size_t payload = size - at;
    if (payload && write(fds[1], data + at, payload) != static_cast<ssize_t>(payload))
        abort(); // fits the pipe: at most 60000 bytes
    close(fds[1]);
    const int32_t bufLen = 1 + static_cast<int32_t>(size % 3000);
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(bufLen)));
    ReadSeekInfo info = {};
    info.fd = fds[0];
    info.pBuf = buf;
    info.bufLen = bufLen;
    info.pstSeekGroup = groups;
    info.groupCount = 2;
    info.bAllGroups = flags & 0x80;
    info.timeoutUsec = 1000;
    const int32_t n = VerIdAzav_File_readAndSeekTimeout(&info);
    VY_FUZZ_CHECK(n >= 0 && n <= bufLen && info.readLen == static_cast<uint32_t>(n));
    free(buf);
    close(fds[0]);
    return 0;
}
