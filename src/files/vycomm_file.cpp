// SPDX-License-Identifier: MIT
// The File family's descriptor and path I/O: reads and writes on descriptors, the timed and
// expect-style reads, whole files by path (create, size, read, replace, compare, copy, print).
// No state, no locks. Every writer that replaces a regular file's whole content goes through
// vy::replaceFile(With). File_setNonBlock is printed by its log lines: its name is fixed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "files/file_open.hpp"
#include "files/file_text.hpp"
#include "internal/atomic_file.hpp"
#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/dir.h"
#include "veridazav/file.h"
#include "veridazav/print_buffer.h"

namespace
{

constexpr int32_t kChunk = 4096;
constexpr int32_t kStageLen = 1024;

int32_t File_setNonBlock(int32_t fd, bool bNonBlock)
{
    // The present flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would drop others, such as O_APPEND.
    int fileFlags = fcntl(fd, F_GETFL, 0);
    if (fileFlags < 0) {
        VY_LOG_ERR("fcntl<F_GETFL> Failed, fileFlags:0x%x, fd:%d, Err:%s.\n", fileFlags, fd,
                   vy::errText(errno));
        return -1;
    }
    int newFlags = bNonBlock ? (fileFlags | O_NONBLOCK) : (fileFlags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, newFlags) < 0) {
        VY_LOG_ERR("Set Socket Non-Blocking Failed:%s\n", vy::errText(errno));
        return -1;
    }
    return 0;
}

// Turns a relative timeout into one point on the monotonic clock, so repeated waits share a single
// budget. The factors are widened first: 5000000 microseconds times 1000 does not fit in 32 bits.
int64_t deadlineOf(uint32_t sec, uint32_t usec)
{
    return vy::monoNs() + static_cast<int64_t>(sec) * vy::kNsPerSec +
           static_cast<int64_t>(usec) * 1000;
}

// Waits for data until the deadline as select would (a negative descriptor is a failure);
// true when fd is readable. The wait's lines are pFunc's, the timed read it serves.
bool waitToRead(int fd, int64_t deadline, const char *pFunc)
{
    for (;;) {
        int rc = -1;
        errno = EBADF;
        if (fd >= 0)
            rc = vy::waitFd(fd, POLLIN, deadline, nullptr);
        if (rc > 0)
            return true;
        if (rc == 0) {
            VY_LOG_DBG_AT(pFunc, "timeout\n");
            return false;
        }
        const int err = errno;
        if (!vy::isRetryErrno(err)) {
            VY_LOG_ERR_AT(pFunc, "select Failed:%s\n", vy::errText(err));
            return false;
        }
        VY_LOG_DBG_AT(pFunc, "if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", err);
    }
}

// ------------------------------------------------------------------ expect-style matching

struct ScanData {
    const char *pData; // received bytes
    int32_t got;       // their count
    char *pText;       // the same bytes NUL-terminated (for wildcard items), or null
};

// An item without a pattern is passed over: it neither matches nor keeps its group from
// completing.
inline bool isSkipped(const SeekItem &it)
{
    return !it.pPattern || it.patternLen <= 0;
}

// Finds one item from position pos; on success stores the match position and length.
bool findItem(const ScanData &d, const SeekItem &it, int32_t pos, int32_t *pAt, int32_t *pLen)
{
    // Without the terminated copy a wildcard item cannot be tested and counts as not found for
    // this scan.
    if (it.bWildcard && !d.pText)
        return false;
    for (int32_t p = pos; p < d.got - it.patternLen; ++p) {
        // A cheap test before the full comparison. It applies to wildcard items as well, whose
        // first pattern byte is therefore compared literally.
        if (d.pData[p] != it.pPattern[0])
            continue;
        if (it.bWildcard) {
            // The matched length comes from the matcher, since a wildcard can cover more or fewer
            // bytes than the pattern has. A sequence goes on from the end of that match.
            uint32_t len = 0;
            if (VerIdAzav_String_matchBegin(d.pText + p, it.pPattern, &len)) {
                *pAt = p;
                *pLen = static_cast<int32_t>(len);
                return true;
            }
        } else if (memcmp(d.pData + p, it.pPattern, static_cast<size_t>(it.patternLen)) == 0) {
            *pAt = p;
            *pLen = it.patternLen;
            return true;
        }
    }
    return false;
}

// Scans one group and reports whether it is complete now (its flag set, its sequence found
// through the last item, or every searchable item's flag set). Sets the flags it finds.
bool scanGroup(const ScanData &d, SeekGroup &g)
{
    // Start of the search for the next item. In a sequence it moves behind each match: in "login:
    // ok password: " the item "login:" matches at 0 with length 6, so "password:" is searched from
    // 6 and found at 10. In the other modes it goes back to 0 and the order of items does not
    // matter.
    int32_t pos = 0;
    bool bSequenceDone = true;
    int32_t searchable = 0;
    for (int32_t i = 0; i < g.itemCount && g.pstSeekItem; ++i) {
        SeekItem &it = g.pstSeekItem[i];
        if (isSkipped(it))
            continue;
        ++searchable;
        int32_t at = 0;
        int32_t len = 0;
        if (findItem(d, it, pos, &at, &len)) {
            it.bMatched = 1;
            // One hit completes a group of this mode, and the remaining items are not looked at.
            if (g.eSeekMode == SEEK_MODE_ANY) {
                g.bMatched = 1;
                return true;
            }
            pos = g.eSeekMode == SEEK_MODE_SEQUENCE ? at + len : 0;
        } else {
            // Later items of a sequence must not be searched once one is missing, or they could be
            // found out of order.
            if (g.eSeekMode == SEEK_MODE_SEQUENCE) {
                bSequenceDone = false;
                break;
            }
            pos = 0;
        }
    }
    // The flag may come from an earlier scan of the same read: a group that was complete stays
    // complete.
    if (g.bMatched)
        return true;
    // Without this test a group with nothing to search for would pass the loop below and be
    // reported as complete.
    if (searchable == 0)
        return false;
    if (g.eSeekMode == SEEK_MODE_SEQUENCE && bSequenceDone) {
        g.bMatched = 1;
        return true;
    }
    // Item flags are kept between scans, so the items of a group may be found after different
    // reads and still complete it together.
    for (int32_t i = 0; i < g.itemCount; ++i) {
        if (!isSkipped(g.pstSeekItem[i]) && !g.pstSeekItem[i].bMatched)
            return false;
    }
    g.bMatched = 1;
    return true;
}

// Matches all groups over the data so far; true when the read should stop.
bool scanGroups(ReadSeekInfo *p, int32_t got)
{
    // Looks for one usable wildcard item first, so that the copy is made only when some item needs
    // it.
    bool bWildcard = false;
    for (int32_t gi = 0; gi < p->groupCount && !bWildcard; ++gi) {
        const SeekGroup &g = p->pstSeekGroup[gi];
        for (int32_t i = 0; i < g.itemCount && g.pstSeekItem && !bWildcard; ++i)
            bWildcard = g.pstSeekItem[i].bWildcard && !isSkipped(g.pstSeekItem[i]);
    }
    // Wildcard matching reads the data as a C string: give it a terminated copy.
    vy::UniqueMem<char> text;
    if (bWildcard) {
        // If this fails, the scan goes on with the plain items; findItem passes over the wildcard
        // ones.
        text.reset(static_cast<char *>(malloc(static_cast<size_t>(got) + 1)));
        if (text.get()) {
            memcpy(text.get(), p->pBuf, static_cast<size_t>(got));
            text.get()[got] = '\0';
        }
    }
    const ScanData d{p->pBuf, got, text.get()};
    bool bAll = true;
    for (int32_t gi = 0; gi < p->groupCount; ++gi) {
        // Each group is scanned before its result is combined, so with bAllGroups the flags of
        // later groups are updated even when an earlier one is incomplete.
        bool bDone = scanGroup(d, p->pstSeekGroup[gi]);
        if (!p->bAllGroups && bDone)
            return true;
        bAll = bAll && bDone;
    }
    // Reached without bAllGroups when no group was complete, which means that reading goes on.
    return p->bAllGroups && bAll;
}

// ------------------------------------------------------------------ copy
// Streams the source into the replacement of the destination; failures are logged by copy.
struct CopyArg {
    // Borrowed: descriptor and buffer stay owned by copy, which outlives the writer.
    int srcFd;
    char *pBuf;
    // Size measured before the copy began; it tells the writer when to stop.
    int64_t size;
    int32_t readSize;  // last chunk read
    int32_t writeSize; // File_write's result for it; 0 while no write failed
};

int copyWriter(int fd, void *pArg)
{
    auto *c = static_cast<CopyArg *>(pArg);
    // A replacement that ran out of space may start over: copy from the start each time.
    if (lseek(c->srcFd, 0, SEEK_SET) != 0)
        return -1;
    c->readSize = 0;
    c->writeSize = 0;
    int64_t copied = 0;
    while (copied < c->size) {
        c->readSize = VerIdAzav_File_read(c->srcFd, c->pBuf, kChunk);
        if (c->readSize == 0)
            return 0; // the source ended early: what it holds is copied
        if (c->readSize < 0)
            return -1; // a failed read must not pass as a whole copy
        int32_t w = VerIdAzav_File_write(fd, c->pBuf, c->readSize);
        if (w != c->readSize) {
            c->writeSize = w == 0 ? -1 : w;
            if (errno == 0)
                errno = EIO;
            return -1;
        }
        copied += c->readSize;
    }
    return 0;
}

} // namespace

namespace vy
{

void logFileWhere(const char *pFunc, const char *pPath, const char *pWhat)
{
    VY_LOG_ERR_AT(pFunc, VY_WHERE_FILE "%s\n", Escaped(pPath).c_str(), pWhat);
}

void logReplaceFailed(const char *pFunc, const ReplaceError &e, const char *pPath)
{
    VY_LOG_ERR_AT(pFunc, "%s() Failed: %s, Error: %s\n", e.pCall, pPath, errText(e.err));
}

} // namespace vy

extern "C" {

// ------------------------------------------------------------------ descriptor operations

VY_API int32_t VerIdAzav_File_write(int32_t fd, const void *pBuf, int32_t len)
{
    // The length is tested before the buffer, so a null buffer with nothing to write is not an
    // error.
    if (len <= 0)
        return 0;
    if (!pBuf)
        return -1;
    // The result is all or nothing: len, or -1 with no hint of how much was written before the
    // failure.
    return vy::writeAll(fd, pBuf, static_cast<size_t>(len)) < 0 ? -1 : len;
}

// Reads until len bytes have arrived or the input ends, so a short count means end of file or an
// error after some data. A stream that stays open keeps the call waiting.
VY_API int32_t VerIdAzav_File_read(int32_t fd, void *pBuf, int32_t len)
{
    if (len <= 0)
        return 0;
    if (!pBuf)
        return -1;
    char *p = static_cast<char *>(pBuf);
    int32_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, p + got, static_cast<size_t>(len - got));
        if (n > 0) {
            got += static_cast<int32_t>(n);
            continue;
        }
        if (n == 0)
            break;
        // Bytes already received are returned in preference to the error; a caller that reads on
        // meets a lasting error at its next call.
        if (!vy::isRetryErrno(errno))
            return got > 0 ? got : -1;
        // On a non-blocking descriptor this waits for input instead of repeating the read in a
        // busy loop. Other retryable errors, such as an interrupted call, lead straight to the
        // next read.
        if (errno == EAGAIN)
            vy::waitFd(fd, POLLIN, -1, nullptr);
    }
    return got;
}

VY_API int32_t VerIdAzav_File_readTimeout(int32_t fd, void *pBuf, int32_t len, uint32_t sec,
                                          uint32_t usec)
{
    if (!pBuf || len <= 0)
        return 0;
    char *p = static_cast<char *>(pBuf);
    const int64_t deadline = deadlineOf(sec, usec);
    int32_t got = 0;
    while (got < len && waitToRead(fd, deadline, __func__)) {
        ssize_t n = read(fd, p + got, static_cast<size_t>(len - got));
        if (n <= 0)
            break;
        got += static_cast<int32_t>(n);
    }
    return got;
}

VY_API int32_t VerIdAzav_File_readAndSeekTimeout(ReadSeekInfo *pstInfo)
{
    if (!pstInfo)
        return 0;
    ReadSeekInfo *p = pstInfo;
    const int64_t deadline = deadlineOf(p->timeoutSec, p->timeoutUsec);
    int32_t got = 0;
    while (p->pBuf && got < p->bufLen && waitToRead(p->fd, deadline, __func__)) {
        char aStage[kStageLen] = {};
        ssize_t n = read(p->fd, aStage, static_cast<size_t>(std::min(p->bufLen - got, kStageLen)));
        if (n <= 0)
            break;
        memcpy(p->pBuf + got, aStage, static_cast<size_t>(n));
        got += static_cast<int32_t>(n);
        if (p->groupCount <= 0 || !p->pstSeekGroup)
            continue;
        if (scanGroups(p, got))
            break;
    }
    p->readLen = static_cast<uint32_t>(got);
    return got;
}

VY_API int32_t VerIdAzav_File_setNonBlock(int32_t fd)
{
    return File_setNonBlock(fd, true);
}

VY_API int32_t VerIdAzav_File_setBlock(int32_t fd)
{
    return File_setNonBlock(fd, false);
}

// ------------------------------------------------------------------ path operations

VY_API int32_t VerIdAzav_File_create(const char *pPath)
{
    if (!pPath)
        return -1;
    VerIdAzav_Dir_create(pPath, 0777, 1);
    vy::UniqueFd fd(open(pPath, O_WRONLY | O_CREAT | O_CLOEXEC, vy::kCreateMode));
    if (!fd.valid()) {
        VY_LOG_ERR("open() Failed: %s, Error: %s\n", pPath, vy::errText(errno));
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_File_remove(const char *pPath)
{
    return pPath ? remove(pPath) : -1;
}

VY_API int32_t VerIdAzav_File_rename(const char *pOld, const char *pNew)
{
    return pOld && pNew ? rename(pOld, pNew) : -1;
}

VY_API int64_t VerIdAzav_File_getSize(const char *pPath)
{
    if (!pPath)
        return -1;
    // A FIFO or terminal would block the open; it has no size and fails as an unreadable file.
    vy::UniqueFd fd(open(pPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.valid() && fstat(fd.get(), &st) != 0) {
        VY_LOG_ERR("fstat() Failed, %s!\n", pPath);
        return -1;
    }
    if (!fd.valid() || !S_ISREG(st.st_mode)) {
        VY_LOG_ERR("open() Failed, %s!\n", pPath);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

VY_API int32_t VerIdAzav_File_writeSimply(const char *pPath, const void *pBuf, int32_t len)
{
    if (!pPath || !pBuf || len <= 0)
        return -1;
    VerIdAzav_Dir_create(pPath, 0777, 1);
    vy::ReplaceError e;
    if (vy::replaceFile(pPath, pBuf, static_cast<size_t>(len), vy::kCreateMode, &e) == 0)
        return len;
    if (vy::failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("open() Failed: %s, Error: %s\n", pPath, vy::errText(e.err));
    else if (vy::failedAt(e, vy::ReplaceStage::Write)) {
        VY_LOG_ERR("VerIdAzav_File_write Failed, count:%d.\n", -1);
        vy::logFileWhere(__func__, pPath, vy::writeFailure(e));
    } else
        vy::logReplaceFailed(__func__, e, pPath);
    return -1;
}

// An empty file is reported as -1, like an error, so a positive result means that pBuf holds data.
// No terminator is added.
VY_API int32_t VerIdAzav_File_readSimply(const char *pPath, void *pBuf, int32_t len)
{
    if (!pPath || !pBuf || len <= 0)
        return -1;
    vy::UniqueFd fd(open(pPath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        VY_LOG_ERR("open() Failed:%s\n", pPath);
        return -1;
    }
    int32_t res = VerIdAzav_File_read(fd.get(), pBuf, len);
    if (res <= 0) {
        VY_LOG_ERR("VerIdAzav_File_read() Failed, File: %s, res:%d\n", pPath, res);
        return -1;
    }
    return res;
}

// Returns success as 0 instead of a byte count. Like the read it calls, it stores the bytes as
// they are, so a caller that needs a C string supplies the terminator.
VY_API int32_t VerIdAzav_File_getString(const char *pPath, char *pBuf, int32_t len)
{
    return VerIdAzav_File_readSimply(pPath, pBuf, len) > 0 ? 0 : -1;
}

VY_API int32_t VerIdAzav_File_isSame(const char *pPathA, const char *pPathB)
{
    if (!pPathA || !pPathB)
        return VY_FALSE;
    const int64_t sizeA = VerIdAzav_File_getSize(pPathA);
    const int64_t sizeB = VerIdAzav_File_getSize(pPathB);
    if (sizeA < 1)
        VY_LOG_ERR("Invalid fileSize: %d, pFileSrc: %s!\n", static_cast<int32_t>(sizeA), pPathA);
    if (sizeB < 1)
        VY_LOG_ERR("Invalid fileSize: %d, pFileDst: %s!\n", static_cast<int32_t>(sizeB), pPathB);
    if (sizeA != sizeB)
        return VY_FALSE;
    if (sizeA == 0)
        return VY_TRUE;
    vy::UniqueMem<char> bufA(static_cast<char *>(malloc(kChunk)));
    if (!bufA.get()) {
        VY_LOG_ERR("malloc() pBufSrc Failed, bufSize: %d!\n", kChunk);
        return VY_FALSE;
    }
    vy::UniqueMem<char> bufB(static_cast<char *>(malloc(kChunk)));
    if (!bufB.get()) {
        VY_LOG_ERR("malloc() pBufDst Failed, bufSize: %d!\n", kChunk);
        return VY_FALSE;
    }
    vy::UniqueFd fdA(vy::openNoWait(pPathA, O_RDONLY | O_CLOEXEC));
    if (!fdA.valid()) {
        VY_LOG_ERR("open() Failed: %s\n", pPathA);
        return VY_FALSE;
    }
    vy::UniqueFd fdB(vy::openNoWait(pPathB, O_RDONLY | O_CLOEXEC));
    if (!fdB.valid()) {
        VY_LOG_ERR("open() Failed: %s\n", pPathB);
        return VY_FALSE;
    }
    if (sizeA < 0)
        return VY_FALSE; // no regular files: nothing to compare
    int64_t compared = 0;
    for (;;) {
        int32_t nA = VerIdAzav_File_read(fdA.get(), bufA.get(), kChunk);
        int32_t nB = VerIdAzav_File_read(fdB.get(), bufB.get(), kChunk);
        if (nA <= 0 || nB <= 0)
            return compared >= sizeA ? VY_TRUE : VY_FALSE;
        if (nA != nB) {
            VY_LOG_ERR("if (readSizeSrc: %d != readSizeDst: %d)\n", nA, nB);
            return compared >= sizeA ? VY_TRUE : VY_FALSE;
        }
        if (memcmp(bufA.get(), bufB.get(), static_cast<size_t>(nA)) != 0)
            return VY_FALSE;
        compared += nA;
        if (compared >= sizeA)
            return VY_TRUE;
    }
}

VY_API int32_t VerIdAzav_File_copy(const char *pPathSrc, const char *pPathDst)
{
    if (!pPathSrc || !pPathDst)
        return -1;
    const int64_t size = VerIdAzav_File_getSize(pPathSrc);
    if (size < 1) {
        VY_LOG_ERR("Invalid fileSize: %d, pFileSrc: %s!\n", static_cast<int32_t>(size), pPathSrc);
        return -1;
    }
    vy::UniqueMem<char> buf(static_cast<char *>(malloc(kChunk)));
    if (!buf.get()) {
        VY_LOG_ERR("malloc() pBuf Failed, bufSize: %d!\n", kChunk);
        return -1;
    }
    vy::UniqueFd src(vy::openNoWait(pPathSrc, O_RDONLY | O_CLOEXEC));
    if (!src.valid()) {
        VY_LOG_ERR("open() Failed: %s\n", pPathSrc);
        return -1;
    }
    VerIdAzav_Dir_create(pPathDst, 0777, 1);
    CopyArg arg{src.get(), buf.get(), size, 0, 0};
    vy::ReplaceError e;
    if (vy::replaceFileWith(pPathDst, copyWriter, &arg, vy::kCreateMode, &e) == 0)
        return 0;
    if (vy::failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("open() Failed: %s, Error: %s\n", pPathDst, vy::errText(e.err));
    else if (vy::failedAt(e, vy::ReplaceStage::Write) && arg.readSize < 0)
        VY_LOG_ERR("%s() Failed: %s, Error: %s\n", "read", pPathSrc, vy::errText(e.err));
    else if (vy::failedAt(e, vy::ReplaceStage::Write) && arg.writeSize < 0) {
        VY_LOG_ERR("VerIdAzav_File_write Failed, writeSize: %d.\n", arg.writeSize);
        vy::logFileWhere(__func__, pPathDst, vy::writeFailure(e));
    } else if (vy::failedAt(e, vy::ReplaceStage::Write)) {
        VY_LOG_ERR("VerIdAzav_File_write Failed, writeSize: %d != readSize: %d.\n", arg.writeSize,
                   arg.readSize);
        vy::logFileWhere(__func__, pPathDst, vy::writeFailure(e));
    } else
        vy::logReplaceFailed(__func__, e, pPathDst);
    return -1;
}

VY_API int32_t VerIdAzav_File_print(const char *pName, const char *pPath, int32_t ePrintType)
{
    if (!pPath)
        return -1;
    const int64_t size = VerIdAzav_File_getSize(pPath);
    if (size <= 0) {
        VY_LOG_ERR("Invalid fileSize: %d, pFileName: %s!\n", static_cast<int32_t>(size), pPath);
        return -1;
    }
    vy::UniqueMem<char> buf(static_cast<char *>(malloc(kChunk)));
    if (!buf.get()) {
        VY_LOG_ERR("malloc() pBuf Failed, bufSize: %d!\n", kChunk);
        return -1;
    }
    vy::UniqueFd fd(vy::openNoWait(pPath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        VY_LOG_ERR("open() Failed: %s\n", pPath);
        return -1;
    }
    int64_t offset = 0;
    while (offset < size) {
        memset(buf.get(), 0, kChunk);
        int32_t n = VerIdAzav_File_read(fd.get(), buf.get(), kChunk - 1);
        if (n <= 0)
            break;
        switch (ePrintType) {
        case PRINT_TYPE_TEXT:
            VY_LOG_INFO("0x%X: %s", static_cast<uint32_t>(offset),
                        vy::Escaped(buf.get(), vy::EscapeKeep::TabAndBreak).c_str());
            break;
        case PRINT_TYPE_CHAR:
            VerIdAzav_PrintBuffer_asChar(pName, buf.get(), n);
            break;
        case PRINT_TYPE_HEX:
            VerIdAzav_PrintBuffer_asHex(pName, buf.get(), n);
            break;
        default:
            VY_LOG_ERR("Invalid ePrintType: %d\n", ePrintType);
            break;
        }
        offset += n;
    }
    return 0;
}

// Splits at the last dot, which goes with the suffix: "a.tar.gz" gives "a.tar" and ".gz". Either
// output may be null, and a part too long for its buffer is cut.
VY_API int32_t VerIdAzav_File_getBaseAndSuffixName(const char *pFileName, char *pBaseName,
                                                   int32_t baseLen, char *pSuffix,
                                                   int32_t suffixLen)
{
    if (!pFileName)
        return -1;
    // Clearing the whole buffer supplies the terminator, because the copies below take at most one
    // byte less than the length. It also leaves the suffix empty for a name without a dot.
    if (pBaseName && baseLen > 0)
        memset(pBaseName, 0, static_cast<size_t>(baseLen));
    if (pSuffix && suffixLen > 0)
        memset(pSuffix, 0, static_cast<size_t>(suffixLen));
    const size_t nameLen = strlen(pFileName);
    const char *pDot = strrchr(pFileName, '.');
    // Without a dot the whole name is the base.
    const size_t baseTake = pDot ? static_cast<size_t>(pDot - pFileName) : nameLen;
    if (pBaseName && baseLen > 0)
        memcpy(pBaseName, pFileName, std::min(baseTake, static_cast<size_t>(baseLen - 1)));
    if (pDot && pSuffix && suffixLen > 0)
        memcpy(pSuffix, pDot, std::min(strlen(pDot), static_cast<size_t>(suffixLen - 1)));
    return 0;
}

} // extern "C"
