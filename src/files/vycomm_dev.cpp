// SPDX-License-Identifier: MIT
// The Dev family: file descriptor operations for device nodes, and path operations that open
// existing nodes without creating or truncating them; nodes are always written in place. No
// state. Dev_readSimply is printed by the log lines of both path reads: its name is fixed.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "files/file_open.hpp"
#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/dev.h"

namespace
{

int32_t Dev_readSimply(const char *pPath, void *pBuf, int32_t len, bool bTimed, uint32_t sec,
                       uint32_t usec)
{
    if (!pPath || !pBuf || len <= 0)
        return -1;
    // The timed read counts its open against the limit; the open must not wait (a FIFO without
    // a writer, a terminal without carrier), the reads then block as usual.
    const int64_t start = vy::monoNs();
    vy::UniqueFd fd(bTimed ? vy::openNoWait(pPath, O_RDONLY | O_CLOEXEC | O_NOCTTY)
                           : open(pPath, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        int err = errno;
        VY_LOG_ERR("open() Failed:%s, Err: %s(%d)\n", pPath, vy::errText(err), err);
        return -1;
    }
    errno = 0;
    int32_t res = 0;
    if (bTimed) {
        const int64_t limit = static_cast<int64_t>(sec) * vy::kNsPerSec + int64_t{usec} * 1000;
        const int64_t left = std::max<int64_t>(0, limit - (vy::monoNs() - start));
        res = VerIdAzav_File_readTimeout(fd.get(), pBuf, len,
                                         static_cast<uint32_t>(left / vy::kNsPerSec),
                                         static_cast<uint32_t>(left % vy::kNsPerSec / 1000));
    } else {
        res = VerIdAzav_File_read(fd.get(), pBuf, len);
    }
    if (res <= 0) {
        int err = errno;
        VY_LOG_ERR("VerIdAzav_File_read() Failed, File: %s, res:%d, Err: %s(%d)\n", pPath, res,
                   vy::errText(err), err);
        return -1;
    }
    return res;
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_Dev_write(int32_t fd, const void *pBuf, int32_t len)
{
    return VerIdAzav_File_write(fd, pBuf, len);
}

VY_API int32_t VerIdAzav_Dev_read(int32_t fd, void *pBuf, int32_t len)
{
    return VerIdAzav_File_read(fd, pBuf, len);
}

VY_API int32_t VerIdAzav_Dev_readTimeout(int32_t fd, void *pBuf, int32_t len, uint32_t sec,
                                         uint32_t usec)
{
    return VerIdAzav_File_readTimeout(fd, pBuf, len, sec, usec);
}

VY_API int32_t VerIdAzav_Dev_readAndSeekTimeout(ReadSeekInfo *pstInfo)
{
    return VerIdAzav_File_readAndSeekTimeout(pstInfo);
}

VY_API int32_t VerIdAzav_Dev_writeSimply(const char *pPath, const void *pBuf, int32_t len)
{
    if (!pPath || !pBuf || len <= 0)
        return -1;
    vy::UniqueFd fd(open(pPath, O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        int err = errno;
        VY_LOG_ERR("open() Failed: %s, Err: %s(%d)\n", pPath, vy::errText(err), err);
        return -1;
    }
    int32_t count = VerIdAzav_File_write(fd.get(), pBuf, len);
    int err = errno;
    fsync(fd.get()); // ttys and attributes may not support it
    if (count != len) {
        VY_LOG_ERR("VerIdAzav_File_write Failed, count:%d, Err: %s(%d).\n", count, vy::errText(err),
                   err);
        VY_LOG_ERR(VY_WHERE_FILE "%s\n", vy::Escaped(pPath).c_str(), vy::errText(err));
        return -1;
    }
    return count;
}

VY_API int32_t VerIdAzav_Dev_readSimply(const char *pPath, void *pBuf, int32_t len)
{
    return Dev_readSimply(pPath, pBuf, len, false, 0, 0);
}

VY_API int32_t VerIdAzav_Dev_readTimeoutSimply(const char *pPath, void *pBuf, int32_t len,
                                               uint32_t sec, uint32_t usec)
{
    return Dev_readSimply(pPath, pBuf, len, true, sec, usec);
}

} // extern "C"
