// SPDX-License-Identifier: MIT
// Opening a path for a read that must not wait in the open itself (a FIFO without a writer, a
// terminal without carrier): shared by the File and Dev modules. It prints nothing.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace vy
{

// Opens pPath with flags and O_NONBLOCK, then clears O_NONBLOCK again, so that the reads block as
// on a descriptor opened without it. The descriptor, or -1 with errno set.
inline int openNoWait(const char *pPath, int flags)
{
    const int fd = open(pPath, flags | O_NONBLOCK);
    if (fd < 0)
        return -1;
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace vy
