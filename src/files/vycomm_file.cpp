// The File family: descriptor and path I/O, the expect-style read, key=value files, keyword
// lines, line editing and merging. No state, no locks. Every writer that replaces a regular
// file's whole content goes through vy::replaceFile(With); appends write in place. Printed by log
// lines, so fixed: File_setNonBlock, File_KeyValue_parseLine, File_isLineExist, and
// whole::VerIdAzav_File_KeyValueMgr_parse (the whole-line parse of the rewriting operations).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "internal/atomic_file.hpp"
#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
#include "veridazav/dir.h"
#include "veridazav/file.h"
#include "veridazav/keyvalue.h"
#include "veridazav/keyvalue_file.h"
#include "veridazav/line_edit.h"
#include "veridazav/print_buffer.h"

namespace
{

// Buffer size of the comparing, copying and printing operations; larger files pass through it
// piece by piece.
constexpr int32_t kChunk = 4096;
// Upper limit of one read in the expect-style read, and so the most data that arrives between two
// scans of the groups.
constexpr int32_t kStageLen = 1024;
constexpr mode_t kCreateMode = 0755; // files made by open() with mode 0755
constexpr mode_t kStreamMode = 0666; // files made by fopen()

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

// Waits for data until the deadline as select would: a negative descriptor is a failure.
int waitReadable(int fd, int64_t deadline)
{
    // poll ignores negative descriptors instead of failing, so they are rejected before the wait.
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return vy::waitFd(fd, POLLIN, deadline, nullptr);
}

// Which part of a replacement to report with the operation's own messages.
inline bool failedAt(const vy::ReplaceError &e, vy::ReplaceStage s)
{
    return e.stage == s;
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

} // namespace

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

// Collects up to len bytes until one deadline for the whole call, not one per read. Timeout, end
// of input and errors all end the loop, and the bytes gathered so far are returned; there is no
// negative result.
VY_API int32_t VerIdAzav_File_readTimeout(int32_t fd, void *pBuf, int32_t len, uint32_t sec,
                                          uint32_t usec)
{
    if (!pBuf || len <= 0)
        return 0;
    char *p = static_cast<char *>(pBuf);
    const int64_t deadline = deadlineOf(sec, usec);
    int32_t got = 0;
    while (got < len) {
        int rc = waitReadable(fd, deadline);
        if (rc < 0) {
            int err = errno;
            if (vy::isRetryErrno(err)) {
                VY_LOG_DBG("if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", err);
                // The deadline is absolute, so an interrupted wait resumes with the time that is
                // left and does not start over.
                continue;
            }
            VY_LOG_ERR("select Failed:%s\n", vy::errText(err));
            break;
        }
        if (rc == 0) {
            VY_LOG_DBG("timeout\n");
            break;
        }
        ssize_t n = read(fd, p + got, static_cast<size_t>(len - got));
        if (n <= 0)
            break;
        got += static_cast<int32_t>(n);
    }
    return got;
}

// Reads until the buffer is full, the deadline passes, the input ends or scanGroups reports a
// match. The match flags are set here but not cleared, so the caller resets them before it uses
// the same groups again.
VY_API int32_t VerIdAzav_File_readAndSeekTimeout(ReadSeekInfo *pstInfo)
{
    if (!pstInfo)
        return 0;
    ReadSeekInfo *p = pstInfo;
    const int64_t deadline = deadlineOf(p->timeoutSec, p->timeoutUsec);
    int32_t got = 0;
    while (p->pBuf && got < p->bufLen) {
        int rc = waitReadable(p->fd, deadline);
        if (rc < 0) {
            int err = errno;
            if (vy::isRetryErrno(err)) {
                VY_LOG_DBG("if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", err);
                continue;
            }
            VY_LOG_ERR("select Failed:%s\n", vy::errText(err));
            break;
        }
        if (rc == 0) {
            VY_LOG_DBG("timeout\n");
            break;
        }
        char aStage[kStageLen] = {};
        // Limited by the room left in the buffer as well as by the stage: with bufLen 1500 the
        // first read asks for 1024 bytes and, if it gets them all, the next for 476.
        ssize_t n = read(p->fd, aStage, static_cast<size_t>(std::min(p->bufLen - got, kStageLen)));
        if (n <= 0)
            break;
        memcpy(p->pBuf + got, aStage, static_cast<size_t>(n));
        got += static_cast<int32_t>(n);
        // Without groups this is a plain timed read into the buffer.
        if (p->groupCount <= 0 || !p->pstSeekGroup)
            continue;
        // The scan covers everything received so far, not just the new bytes, so a pattern split
        // between two reads is still found.
        if (scanGroups(p, got))
            break;
    }
    // Stored on each way out of the loop, so it holds the count after a timeout or an error too.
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
    // The result is not tested: if the directory is still missing, the open below fails and
    // reports it.
    VerIdAzav_Dir_create(pPath, 0777, 1);
    // Opened without O_TRUNC, so a file that already exists keeps its content. The descriptor is
    // closed when the function returns.
    vy::UniqueFd fd(open(pPath, O_WRONLY | O_CREAT | O_CLOEXEC, kCreateMode));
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

// Takes the size from an open descriptor, so the file must be readable, not merely present.
// Callers here use a negative result to detect a file they cannot read.
VY_API int64_t VerIdAzav_File_getSize(const char *pPath)
{
    if (!pPath)
        return -1;
    vy::UniqueFd fd(open(pPath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        VY_LOG_ERR("open() Failed, %s!\n", pPath);
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        VY_LOG_ERR("fstat() Failed, %s!\n", pPath);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

// Replaces the whole file with len bytes, making the last directory level if needed. An empty
// write is refused, so this call cannot be used to empty a file.
VY_API int32_t VerIdAzav_File_writeSimply(const char *pPath, const void *pBuf, int32_t len)
{
    if (!pPath || !pBuf || len <= 0)
        return -1;
    VerIdAzav_Dir_create(pPath, 0777, 1);
    vy::ReplaceError e;
    if (vy::replaceFile(pPath, pBuf, static_cast<size_t>(len), kCreateMode, &e) == 0)
        return len;
    // The stage of the failure selects the message: opening, writing, or another call named by
    // pCall.
    if (failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("open() Failed: %s, Error: %s\n", pPath, vy::errText(e.err));
    else if (failedAt(e, vy::ReplaceStage::Write))
        VY_LOG_ERR("VerIdAzav_File_write Failed, count:%d.\n", -1);
    else
        VY_LOG_ERR("%s() Failed: %s, Error: %s\n", e.pCall, pPath, vy::errText(e.err));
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

// Compares the sizes first and then the contents chunk by chunk. Each failure along the way
// answers VY_FALSE, so that answer does not prove that the files differ.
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
    // Two files that cannot be opened both have size -1 and get past this test; the opens below
    // then answer VY_FALSE.
    if (sizeA != sizeB)
        return VY_FALSE;
    // Two empty files are equal, and there is nothing to read.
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
    vy::UniqueFd fdA(open(pPathA, O_RDONLY | O_CLOEXEC));
    if (!fdA.valid()) {
        VY_LOG_ERR("open() Failed: %s\n", pPathA);
        return VY_FALSE;
    }
    vy::UniqueFd fdB(open(pPathB, O_RDONLY | O_CLOEXEC));
    if (!fdB.valid()) {
        VY_LOG_ERR("open() Failed: %s\n", pPathB);
        return VY_FALSE;
    }
    int64_t compared = 0;
    for (;;) {
        int32_t nA = VerIdAzav_File_read(fdA.get(), bufA.get(), kChunk);
        int32_t nB = VerIdAzav_File_read(fdB.get(), bufB.get(), kChunk);
        // Reached when a file ends or fails before the size measured above, for instance because
        // it was cut short in the meantime.
        if (nA <= 0 || nB <= 0)
            return compared >= sizeA ? VY_TRUE : VY_FALSE;
        if (nA != nB) {
            VY_LOG_ERR("if (readSizeSrc: %d != readSizeDst: %d)\n", nA, nB);
            return compared >= sizeA ? VY_TRUE : VY_FALSE;
        }
        if (memcmp(bufA.get(), bufB.get(), static_cast<size_t>(nA)) != 0)
            return VY_FALSE;
        compared += nA;
        // Stops at the measured size. For files of 5000 bytes the chunks are 4096 and 904, and no
        // further read is needed to see the end.
        if (compared >= sizeA)
            return VY_TRUE;
    }
}

} // extern "C"

namespace
{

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

// Callback for replaceFileWith: 0 accepts what was written, -1 gives the replacement up. It leaves
// the last read and write results in the CopyArg, from which copy chooses its message.
int copyWriter(int fd, void *pArg)
{
    auto *c = static_cast<CopyArg *>(pArg);
    int64_t copied = 0;
    // Stopping at the measured size keeps a source that grows all the time from being followed
    // without end. A size of 10000 is copied as 4096, 4096 and 1808 bytes.
    while (copied < c->size) {
        c->readSize = VerIdAzav_File_read(c->srcFd, c->pBuf, kChunk);
        if (c->readSize == 0)
            return 0; // the source ended early: what it holds is copied
        if (c->readSize < 0)
            return -1; // a failed read must not pass as a whole copy
        int32_t w = VerIdAzav_File_write(fd, c->pBuf, c->readSize);
        if (w != c->readSize) {
            // Kept negative for a failed write, since copy reads a negative writeSize as the sign
            // of a write error.
            c->writeSize = w == 0 ? -1 : w;
            // The replacement reports a failure by its errno, so one without a cause is given EIO.
            if (errno == 0)
                errno = EIO;
            return -1;
        }
        copied += c->readSize;
    }
    return 0;
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_File_copy(const char *pPathSrc, const char *pPathDst)
{
    if (!pPathSrc || !pPathDst)
        return -1;
    const int64_t size = VerIdAzav_File_getSize(pPathSrc);
    // An empty source is refused like an unreadable one, and the destination is left as it is.
    if (size < 1) {
        VY_LOG_ERR("Invalid fileSize: %d, pFileSrc: %s!\n", static_cast<int32_t>(size), pPathSrc);
        return -1;
    }
    vy::UniqueMem<char> buf(static_cast<char *>(malloc(kChunk)));
    if (!buf.get()) {
        VY_LOG_ERR("malloc() pBuf Failed, bufSize: %d!\n", kChunk);
        return -1;
    }
    // Opened before the destination is touched, so a source that cannot be read leaves no trace
    // there.
    vy::UniqueFd src(open(pPathSrc, O_RDONLY | O_CLOEXEC));
    if (!src.valid()) {
        VY_LOG_ERR("open() Failed: %s\n", pPathSrc);
        return -1;
    }
    VerIdAzav_Dir_create(pPathDst, 0777, 1);
    CopyArg arg{src.get(), buf.get(), size, 0, 0};
    vy::ReplaceError e;
    if (vy::replaceFileWith(pPathDst, copyWriter, &arg, kCreateMode, &e) == 0)
        return 0;
    // The order matters: a failed read of the source also arrives as the Write stage, because it
    // happens inside the writer. readSize is tested first to tell it apart and to name the source
    // file.
    if (failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("open() Failed: %s, Error: %s\n", pPathDst, vy::errText(e.err));
    else if (failedAt(e, vy::ReplaceStage::Write) && arg.readSize < 0)
        VY_LOG_ERR("%s() Failed: %s, Error: %s\n", "read", pPathSrc, vy::errText(e.err));
    else if (failedAt(e, vy::ReplaceStage::Write) && arg.writeSize < 0)
        VY_LOG_ERR("VerIdAzav_File_write Failed, writeSize: %d.\n", arg.writeSize);
    else if (failedAt(e, vy::ReplaceStage::Write))
        VY_LOG_ERR("VerIdAzav_File_write Failed, writeSize: %d != readSize: %d.\n", arg.writeSize,
                   arg.readSize);
    else
        VY_LOG_ERR("%s() Failed: %s, Error: %s\n", e.pCall, pPathDst, vy::errText(e.err));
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
    vy::UniqueFd fd(open(pPath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        VY_LOG_ERR("open() Failed: %s\n", pPath);
        return -1;
    }
    int64_t offset = 0;
    while (offset < size) {
        // Zeroing the buffer and reading one byte less than it holds keeps each piece terminated
        // for the text output. Pieces are thus 4095 bytes, and the second one is labelled 0xFFF.
        memset(buf.get(), 0, kChunk);
        int32_t n = VerIdAzav_File_read(fd.get(), buf.get(), kChunk - 1);
        // The file became shorter than the measured size or could not be read on; what was printed
        // so far stands.
        if (n <= 0)
            break;
        switch (ePrintType) {
        case PRINT_TYPE_TEXT:
            VY_LOG_INFO("0x%X: %s", static_cast<uint32_t>(offset), buf.get());
            break;
        case PRINT_TYPE_CHAR:
            VerIdAzav_PrintBuffer_asChar(pName, buf.get(), n);
            break;
        case PRINT_TYPE_HEX:
            VerIdAzav_PrintBuffer_asHex(pName, buf.get(), n);
            break;
        // The loop goes on after the message, so an invalid type is logged once per piece.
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

// ------------------------------------------------------------------ key=value files

namespace
{

// Counts the control characters from 0x01 up to the blank as space, including tab and line breaks.
// NUL is left out so that skipSpace stops at the end of a string; the casts keep bytes from 0x80
// on from comparing as negative.
inline bool isSpace(char c)
{
    return static_cast<unsigned char>(c) >= 0x01 && static_cast<unsigned char>(c) <= 0x20;
}

inline const char *skipSpace(const char *p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

// Cuts trailing space bytes in place.
inline void trimRight(char *p)
{
    size_t n = strlen(p);
    while (n > 0 && isSpace(p[n - 1]))
        p[--n] = '\0';
}

// Logs a failed replacement that has no message of its own.
#define VY_LOG_REPLACE_FAILED(e, pPath)                                                            \
    VY_LOG_ERR("%s() Failed: %s, Error: %s\n", (e).pCall, (pPath), vy::errText((e).err))

// A growable byte string for whole-file rewrites.
class Text
{
  public:
    // The object owns its buffer and must not be copied: two destructors would free the same
    // pointer.
    ~Text() { free(p_); }
    bool append(const char *pData, size_t n)
    {
        // The extra byte is for the terminator, which is kept after each append. At least doubling
        // the capacity keeps the number of reallocations low: a first append of 300 bytes gives
        // 301, and 10 more bytes then give 602.
        if (len_ + n + 1 > cap_) {
            size_t cap = std::max(cap_ * 2, len_ + n + 1);
            cap = std::max<size_t>(cap, 256);
            // realloc leaves the old block alone when it fails, so p_ is replaced after the test
            // and the text gathered so far stays valid. pData must not point into this object,
            // since the block may move.
            char *p = static_cast<char *>(realloc(p_, cap));
            if (!p)
                return false;
            p_ = p;
            cap_ = cap;
        }
        memcpy(p_ + len_, pData, n);
        len_ += n;
        p_[len_] = '\0';
        return true;
    }
    bool append(const char *pText) { return append(pText, strlen(pText)); }
    // Usable before the first append, when there is no buffer yet.
    const char *c_str() const { return p_ ? p_ : ""; }
    size_t size() const { return len_; }

  private:
    char *p_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// One line of a pair-list file into the set; false when the pair could not be added.
bool File_KeyValue_parseLine(char *pLine, KeyValueMgr *pstKeyValueMgr, const char *pSep)
{
    trimRight(pLine);
    const char *pFirst = skipSpace(pLine);
    if (*pFirst == '\0' || *pFirst == '#')
        return true;
    VY_LOG_DBG("pKeyVal: %s.\r\n", pLine);
    // The split writes a terminator into the text, so it is done on a copy and the messages can
    // still show the whole line.
    vy::UniqueMem<char> copy(strdup(pLine));
    if (!copy.get()) {
        VY_LOG_ERR("File_KeyValue_add Failed pKeyVal: %s.\r\n", pLine);
        return false;
    }
    char *pAt = strstr(copy.get(), pSep);
    if (!pAt) {
        VY_LOG_ERR("Invalid pKeyVal: %s.\r\n", pLine);
        // A line without the separator is logged but not reported as a failure, so it does not set
        // the lossy flag of the whole-file parse.
        return true;
    }
    *pAt = '\0';
    // The length of the separator is skipped as a whole, so it may be longer than one character.
    if (VerIdAzav_KeyValueMgr_add(pstKeyValueMgr, copy.get(), pAt + strlen(pSep)) != 0) {
        VY_LOG_ERR("File_KeyValue_add Failed pKeyVal: %s.\r\n", pLine);
        return false;
    }
    return true;
}

namespace whole
{

// The parse of the rewriting operations: lines of any length are read whole. *pbLossy is set
// when a pair could not be added or the file could not be read to its end, so that a rewrite
// from the set would lose content.
int32_t VerIdAzav_File_KeyValueMgr_parse(const char *pPath, KeyValueMgr *pstKeyValueMgr,
                                         const char *pSep, bool *pbLossy)
{
    *pbLossy = false;
    // An empty separator would match at the start of each line and make every key empty.
    if (!pPath || !pstKeyValueMgr || !pSep || !*pSep)
        return -1;
    vy::UniqueFile f(fopen(pPath, "re"));
    if (!f) {
        VY_LOG_ERR("fopen() Failed: %s\n", pPath);
        return -1;
    }
    char *pLine = nullptr;
    size_t cap = 0;
    for (;;) {
        // getline enlarges pLine as needed and reuses it for the next line, so it is freed once,
        // after the loop. That holds even if the first call fails.
        if (getline(&pLine, &cap, f.get()) < 0)
            break;
        // Parsing goes on after a failure: the flag alone tells the caller that the set is
        // incomplete.
        if (!File_KeyValue_parseLine(pLine, pstKeyValueMgr, pSep))
            *pbLossy = true;
    }
    // A read that stopped before the end (no memory for a line, an I/O error) lost pairs.
    if (ferror(f.get()) || !feof(f.get()))
        *pbLossy = true;
    free(pLine);
    return 0;
}

} // namespace whole

// Arguments for pairListWriter, borrowed from the store call for the duration of the replacement.
struct PairListArg {
    const KeyValueMgr *pstMgr;
    const char *pSep;
};

// Writes one "key, separator, value" line per pair. The outcome is that of the final flush, which
// store hands on to its caller.
int pairListWriter(int fd, void *pArg)
{
    auto *a = static_cast<PairListArg *>(pArg);
    vy::FdWriter w(fd);
    for (int32_t i = 0; i < a->pstMgr->count && a->pstMgr->pstKeyValue; ++i) {
        const KeyValue &kv = a->pstMgr->pstKeyValue[i];
        if (!kv.pKey)
            continue; // a pair given up by the duplicate removal
        w.puts(kv.pKey);
        w.puts(a->pSep);
        w.puts(kv.pValue);
        w.put("\n", 1);
    }
    return w.flush();
}

struct PrintArg {
    const KeyValueMgr *pstMgr;
    const char *pName;
};

// The file counterpart of the log output in KeyValueMgr_print, with the same layout; a change to
// one needs the same change in the other.
int printWriter(int fd, void *pArg)
{
    auto *a = static_cast<PrintArg *>(pArg);
    vy::FdWriter w(fd);
    // Holds one number with its fixed text: the longest, a count of eleven characters, needs 22
    // bytes and the terminator.
    char aNum[32];
    w.puts("@");
    w.puts(a->pName);
    w.puts(" KeyValueStringMgr_print:\r\n");
    snprintf(aNum, sizeof aNum, " count: %d.\r\n", a->pstMgr->count);
    w.puts(aNum);
    for (int32_t i = 0; i < a->pstMgr->count && a->pstMgr->pstKeyValue; ++i) {
        const KeyValue &kv = a->pstMgr->pstKeyValue[i];
        snprintf(aNum, sizeof aNum, "\t#%04d, ", i);
        w.puts(aNum);
        w.puts(kv.pKey ? kv.pKey : "");
        w.puts(" = ");
        w.puts(kv.pValue ? kv.pValue : "");
        w.puts(".\r\n");
    }
    return w.flush();
}

struct StringXArg {
    const StringArray *pst;
};

int stringXWriter(int fd, void *pArg)
{
    auto *a = static_cast<StringXArg *>(pArg);
    vy::FdWriter w(fd);
    // Without an array nothing is written, and the file becomes empty. The strings follow each
    // other with nothing put between them, so line breaks have to be part of them.
    if (a->pst) {
        for (uint32_t i = 0; i < a->pst->count; ++i)
            w.puts(a->pst->apStr[i]);
    }
    return w.flush();
}

// The value conversion of the keyword-line parsers; -1 for an unknown type.
int32_t Line_store(char *pLine, const char *pKey, void *pValue, uint32_t eValType,
                   uint32_t valueSize, const char *pEndSep)
{
    // The first occurrence anywhere in the line counts. A missing key is no error and leaves
    // *pValue as it was, so callers can preset defaults.
    char *pAt = strstr(pLine, pKey);
    if (!pAt)
        return 0;
    char *pText = pAt + strlen(pKey);
    while (isSpace(*pText))
        ++pText;
    // Shortens the caller's line in place. Later items search the same line, but only trailing
    // space has gone.
    trimRight(pText);
    switch (eValType) {
    case VAL_TYPE_S32:
    case VAL_TYPE_HEX32: {
        // 64-bit conversion, kept to 32 bits: the same result whatever the size of long.
        long long v = strtoll(pText, nullptr, eValType == VAL_TYPE_S32 ? 10 : 16);
        // Keeps the low 32 bits: as HEX32, "FFFFFFFF" is converted to 4294967295 and stored as
        // 0xFFFFFFFF, which reads as -1 through an int32_t.
        const uint32_t u = static_cast<uint32_t>(static_cast<unsigned long long>(v));
        // Copied bytewise, so pValue needs four bytes but no particular alignment.
        memcpy(pValue, &u, sizeof u);
        break;
    }
    // Reduced modulo 256: the text "300" is stored as 44.
    case VAL_TYPE_U8:
        *static_cast<uint8_t *>(pValue) =
            static_cast<uint8_t>(static_cast<unsigned long long>(strtoll(pText, nullptr, 10)));
        break;
    case VAL_TYPE_STRING: {
        // No room even for a terminator, so nothing is stored.
        if (valueSize == 0)
            break;
        char *pDst = static_cast<char *>(pValue);
        const size_t max = valueSize - 1;
        // Copies up to the separator, the end of the text or the limit, whichever comes first:
        // from "ab;c" with ";" it takes "ab". The separator may have several characters.
        if (pEndSep && *pEndSep) {
            const size_t sepLen = strlen(pEndSep);
            size_t n = 0;
            while (n < max && pText[n] && strncmp(pText + n, pEndSep, sepLen) != 0) {
                pDst[n] = pText[n];
                ++n;
            }
            pDst[n] = '\0';
        } else {
            size_t n = strnlen(pText, max);
            memcpy(pDst, pText, n);
            memset(pDst + n, 0, max - n);
        }
        break;
    }
    // The type is examined after the key was found, so an unknown type goes unnoticed on a line
    // without the key.
    default:
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// Takes the number from the first line. The buffer holds 15 characters, enough for "-2147483648"
// and a line break; text that is not a number gives 0, as atoi defines it.
VY_API int32_t VerIdAzav_File_getValueS32(const char *pPath, int32_t *pValue)
{
    if (!pPath || !pValue)
        return -1;
    vy::UniqueFile f(fopen(pPath, "rbe"));
    if (!f)
        return -1;
    char aLine[16] = {};
    if (!fgets(aLine, sizeof aLine, f.get()) || aLine[0] == '\0')
        return -1;
    *pValue = atoi(aLine);
    return 0;
}

VY_API int32_t VerIdAzav_File_storeValueS32(const char *pPath, int32_t value)
{
    if (!pPath)
        return -1;
    int32_t current = 0;
    // A file that already holds the value is not rewritten. One that is missing or empty fails the
    // read and is written below.
    if (VerIdAzav_File_getValueS32(pPath, &current) == 0 && current == value) {
        VY_LOG_DBG("The value has been in the file!\n");
        return 0;
    }
    VerIdAzav_Dir_create(pPath, 0777, 1);
    // The longest int32_t text has 11 characters, so len is also the number of bytes in the
    // buffer.
    char aText[16];
    const int len = snprintf(aText, sizeof aText, "%d", value);
    vy::ReplaceError e;
    if (vy::replaceFile(pPath, aText, static_cast<size_t>(len), kStreamMode, &e) == 0)
        return 0;
    if (failedAt(e, vy::ReplaceStage::Write))
        VY_LOG_ERR("fwrite() Failed, size:%d!\n", len);
    else if (failedAt(e, vy::ReplaceStage::Commit))
        VY_LOG_REPLACE_FAILED(e, pPath);
    return -1;
}

// Finds the first line that has the key followed by sep and copies the rest, trimmed. sep ' ' asks
// for a blank or tab right after the key, 0 asks for nothing, and another character may have
// spaces before it. With pValue null and valueLenMax 0 it is a pure search, as isStringFound uses
// it.
VY_API int32_t VerIdAzav_File_getKeyValue(const char *pPath, const char *pKey, char sep,
                                          char *pValue, int32_t valueLenMax)
{
    if (!pPath || !pKey || (pValue && valueLenMax < 1) || valueLenMax < 0)
        return -1;
    const size_t keyLen = strlen(pKey);
    // Line pieces are sized from the key and the value wanted, with some bytes to spare. A longer
    // line arrives in several pieces, and each is searched on its own.
    const size_t lineLimit = static_cast<size_t>(valueLenMax) + keyLen;
    // fgets takes an int, so a limit beyond INT32_MAX is refused by leaving the buffer null.
    const bool bFits = lineLimit + 10 <= INT32_MAX;
    vy::UniqueMem<char> line(bFits ? static_cast<char *>(malloc(lineLimit + 11)) : nullptr);
    if (!line.get()) {
        VY_LOG_ERR("Invalid strLen:%d, valueLenMax:%d\n", static_cast<int32_t>(keyLen),
                   valueLenMax);
        return -1;
    }
    vy::UniqueFile f(fopen(pPath, "rbe"));
    if (!f) {
        VY_LOG_ERR("fopen %s failed(%s)\n", pPath, vy::errText(errno));
        return -1;
    }
    while (fgets(line.get(), static_cast<int>(lineLimit + 10), f.get())) {
        char *pPiece = line.get();
        if (!*pPiece)
            continue;
        // One occurrence per piece is tried: if the separator does not follow it, the search goes
        // on with the next piece.
        char *pAt = strstr(pPiece, pKey);
        if (!pAt)
            continue;
        char *p = pAt + keyLen;
        if (sep == ' ') {
            if (*p != ' ' && *p != '\t')
                continue;
            ++p;
        } else if (sep == 0) {
            p = const_cast<char *>(skipSpace(p));
        } else {
            // For the key "baud" and '=', the line "baud = 115200" leaves p at " = 115200"; the
            // spaces are skipped, '=' is matched, and the value is then read as "115200".
            p = const_cast<char *>(skipSpace(p));
            if (*p != sep)
                continue;
            ++p;
        }
        if (pValue) {
            p = const_cast<char *>(skipSpace(p));
            trimRight(p);
            // Bytes up to valueLenMax - 1 are copied or zeroed and the last byte of the buffer is
            // not written. Callers in this code pass zeroed buffers, which makes that byte the
            // terminator.
            const size_t max = static_cast<size_t>(valueLenMax) - 1;
            const size_t n = strnlen(p, max);
            memcpy(pValue, p, n);
            memset(pValue + n, 0, max - n);
        }
        return 0;
    }
    return -1;
}

// Makes the file consist of this one entry: key, separator and value, with no line break. Whatever
// else was in it is replaced.
VY_API int32_t VerIdAzav_File_storeKeyValue(const char *pPath, const char *pKey, char sep,
                                            const char *pValue)
{
    if (!pPath)
        return -1;
    if (pValue && *pValue) {
        // Room for more than the value itself, so that a longer stored value is not cut down to an
        // equal one. For "abc" up to 10 characters are read, and a stored "abcd" is seen as
        // different.
        const size_t len = strlen(pValue) + 8;
        vy::UniqueMem<char> stored(len <= INT32_MAX ? static_cast<char *>(calloc(1, len))
                                                    : nullptr);
        if (!stored.get()) {
            VY_LOG_ERR("calloc pValueOrg Failed, len: %d!\n", static_cast<int32_t>(len));
            return -1;
        }
        // An unchanged value saves the rewrite. A read that fails, as for a missing file, counts
        // as changed.
        if (VerIdAzav_File_getKeyValue(pPath, pKey, sep, stored.get(), static_cast<int32_t>(len)) ==
                0 &&
            strcmp(stored.get(), pValue) == 0) {
            VY_LOG_DBG("The value has been in the file!\n");
            return 0;
        }
    }
    VerIdAzav_Dir_create(pPath, 0777, 1);
    Text text;
    // With a sep of 0 this is an empty string, and key and value are joined directly.
    const char aSep[2] = {sep, '\0'};
    if (!text.append(pKey ? pKey : "") || !text.append(aSep) ||
        !text.append(pValue ? pValue : "")) {
        VY_LOG_ERR("calloc pValueOrg Failed, len: %d!\n", static_cast<int32_t>(text.size()));
        return -1;
    }
    vy::ReplaceError e;
    if (vy::replaceFile(pPath, text.c_str(), text.size(), kStreamMode, &e) == 0)
        return 0;
    if (failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("fopen Failed: %s\n", pPath);
    else
        VY_LOG_REPLACE_FAILED(e, pPath);
    return -1;
}

VY_API int32_t VerIdAzav_File_getKeyValueS32(const char *pPath, const char *pKey, char sep,
                                             int32_t *pValue)
{
    VY_GUARD(!pKey, "if (!pKey)!\n", -1);
    // Zeroed because the lookup fills 15 of the 16 bytes at most; the last one stays the
    // terminator that atoi needs.
    char aValue[16] = {};
    if (VerIdAzav_File_getKeyValue(pPath, pKey, sep, aValue, sizeof aValue) != 0) {
        VY_LOG_ERR("VerIdAzav_File_getKeyValue Failed:%s.\n", pKey);
        return -1;
    }
    // pValue may be null for a caller that just wants to know whether the key is there.
    if (pValue)
        *pValue = atoi(aValue);
    return 0;
}

// Same as getKeyValueS32 but with a value buffer of size bytes. The lookup sizes its line pieces
// from it too, so a larger size lets longer lines be searched in one piece.
VY_API int32_t VerIdAzav_File_getKeyValueS32_LongLine(const char *pPath, const char *pKey, char sep,
                                                      int32_t *pValue, int32_t size)
{
    VY_GUARD(!pKey, "if (!pKey)!\n", -1);
    vy::UniqueMem<char> value(size > 0 ? static_cast<char *>(calloc(1, static_cast<size_t>(size)))
                                       : nullptr);
    if (!value.get()) {
        VY_LOG_ERR("malloc failed, size:%d\n", size);
        return -1;
    }
    if (VerIdAzav_File_getKeyValue(pPath, pKey, sep, value.get(), size) != 0) {
        VY_LOG_ERR("VerIdAzav_File_getKeyValue Failed:%s.\n", pKey);
        return -1;
    }
    if (pValue)
        *pValue = atoi(value.get());
    return 0;
}

VY_API int32_t VerIdAzav_File_storeKeyValueS32(const char *pPath, const char *pKey, char sep,
                                               int32_t value)
{
    VY_GUARD(!pKey, "if (!pKey)!\n", -1);
    int32_t current = 0;
    // The comparison is by number, not by text: a stored "007" counts as 7 and is left as it is.
    if (VerIdAzav_File_getKeyValueS32(pPath, pKey, sep, &current) == 0 && current == value) {
        VY_LOG_DBG("The value has been in the file!\n");
        return 0;
    }
    char aText[16];
    snprintf(aText, sizeof aText, "%d", value);
    return VerIdAzav_File_storeKeyValue(pPath, pKey, sep, aText);
}

VY_API int32_t VerIdAzav_File_isStringFound(const char *pPath, const char *pStr)
{
    // With the separator 0 and no value buffer, finding the string anywhere in a line is enough.
    // An unreadable file also answers VY_FALSE.
    return VerIdAzav_File_getKeyValue(pPath, pStr, 0, nullptr, 0) == 0 ? VY_TRUE : VY_FALSE;
}

// Adds the pairs of the file to a set that the caller provides and releases. Lines longer than
// lineMax - 1 are parsed in pieces, which is why the operations that rewrite a file use the parse
// in whole instead.
VY_API int32_t VerIdAzav_File_KeyValueMgr_parse(const char *pPath, KeyValueMgr *pstKeyValueMgr,
                                                const char *pSep, int32_t lineMax)
{
    if (!pPath || !pstKeyValueMgr || !pSep || !*pSep)
        return -1;
    vy::UniqueFile f(fopen(pPath, "re"));
    if (!f) {
        VY_LOG_ERR("fopen() Failed: %s\n", pPath);
        return -1;
    }
    // A piece needs room for one byte besides the terminator.
    vy::UniqueMem<char> line(
        lineMax >= 2 ? static_cast<char *>(malloc(static_cast<size_t>(lineMax))) : nullptr);
    if (!line.get()) {
        VY_LOG_ERR("malloc() Failed: %d\n", lineMax);
        return -1;
    }
    // Pairs that cannot be added are logged and passed over; the result reports whether the file
    // could be opened and the buffer allocated.
    while (fgets(line.get(), lineMax, f.get()))
        File_KeyValue_parseLine(line.get(), pstKeyValueMgr, pSep);
    return 0;
}

// Writes the set as the complete new content of the file, so lines that are not in the set are
// gone afterwards. The directory has to exist.
VY_API int32_t VerIdAzav_File_KeyValueMgr_store(const char *pPath,
                                                const KeyValueMgr *pstKeyValueMgr, const char *pSep)
{
    if (!pPath || !pstKeyValueMgr || !pSep)
        return -1;
    PairListArg arg{pstKeyValueMgr, pSep};
    vy::ReplaceError e;
    if (vy::replaceFileWith(pPath, pairListWriter, &arg, kStreamMode, &e) == 0)
        return 0;
    if (failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("fopen() Failed: %s.\n", pPath);
    else
        VY_LOG_REPLACE_FAILED(e, pPath);
    return -1;
}

// With a path the listing replaces that file; without one it goes to the log.
VY_API void VerIdAzav_File_KeyValueMgr_print(const KeyValueMgr *pstKeyValueMgr, const char *pPath,
                                             const char *pName)
{
    if (!pstKeyValueMgr)
        return;
    const char *pTitle = pName ? pName : "";
    if (pPath) {
        PrintArg arg{pstKeyValueMgr, pTitle};
        vy::ReplaceError e;
        if (vy::replaceFileWith(pPath, printWriter, &arg, kStreamMode, &e) == 0)
            return;
        if (failedAt(e, vy::ReplaceStage::Open))
            VY_LOG_ERR("fopen() Failed: %s.\n", pPath);
        else
            VY_LOG_REPLACE_FAILED(e, pPath);
        return;
    }
    VY_LOG_CONTENT("@%s KeyValueStringMgr_print:\r\n", pTitle);
    VY_LOG_CONTENT(" count: %d.\r\n", pstKeyValueMgr->count);
    for (int32_t i = 0; i < pstKeyValueMgr->count && pstKeyValueMgr->pstKeyValue; ++i) {
        const KeyValue &kv = pstKeyValueMgr->pstKeyValue[i];
        VY_LOG_CONTENT("\t#%04d, %s = %s.\r\n", i, kv.pKey ? kv.pKey : "",
                       kv.pValue ? kv.pValue : "");
    }
}

// Changes one value inside a pair file: parse, modify the set, write it all back. The file is
// touched by the last step alone, so a failure before it leaves the content as it was.
VY_API int32_t VerIdAzav_File_restoreKeyValueS32(const char *pPath, const char *pKey,
                                                 const char *pSep, int32_t value)
{
    VY_GUARD(!pKey, "if (!pKey)!\n", -1);
    KeyValueMgr stMgr = {};
    int32_t res = -1;
    bool bLossy = false;
    // A lossy parse is refused like a failed one, because storing an incomplete set would drop the
    // pairs that are missing from it.
    if (whole::VerIdAzav_File_KeyValueMgr_parse(pPath, &stMgr, pSep, &bLossy) != 0 || bLossy) {
        VY_LOG_ERR("KeyValueMgr_parse err!\n");
    } else {
        char aText[16];
        snprintf(aText, sizeof aText, "%d", value);
        // The set trims the texts it is given in place: hand it a copy of the caller's key.
        vy::UniqueMem<char> key(strdup(pKey));
        if (!key.get() || VerIdAzav_KeyValueMgr_modifyValue(&stMgr, key.get(), aText) != 0)
            VY_LOG_ERR("KeyValueMgr_modifyValue err or same value!\n");
        else if (VerIdAzav_File_KeyValueMgr_store(pPath, &stMgr, pSep) != 0)
            VY_LOG_ERR("KeyValueMgr_KeyValueMgr_store err!\n");
        else
            res = 0;
    }
    // Runs on each path, also after a failed parse, which may have added some pairs already. stMgr
    // starts zeroed so that it can be released even if nothing was added.
    VerIdAzav_KeyValueMgr_free(&stMgr);
    if (res != 0)
        VY_LOG_ERR("KeyValueMgr_freeKeyValueStringMgr err!\n");
    return res;
}

VY_API int32_t VerIdAzav_File_storeStringX(const char *pPath, const StringArray *pstStringArray)
{
    if (!pPath)
        return -1;
    VerIdAzav_Dir_create(pPath, 0777, 1);
    StringXArg arg{pstStringArray};
    vy::ReplaceError e;
    if (vy::replaceFileWith(pPath, stringXWriter, &arg, kStreamMode, &e) == 0)
        return 0;
    if (failedAt(e, vy::ReplaceStage::Open))
        VY_LOG_ERR("fopen Failed: %s\n", pPath);
    else
        VY_LOG_REPLACE_FAILED(e, pPath);
    return -1;
}

// Applies each item to the same line, so one line can supply several values. The line is modified
// by the trimming. An unknown type stops the work, and values stored before it remain.
VY_API int32_t VerIdAzav_File_Line_parse(char *pLine, const LineItem *pstLineItem,
                                         int32_t itemCount)
{
    if (!pLine || (!pstLineItem && itemCount > 0))
        return -1;
    for (int32_t i = 0; i < itemCount; ++i) {
        const LineItem &it = pstLineItem[i];
        if (!it.pKey || !it.pValue)
            continue;
        if (Line_store(pLine, it.pKey, it.pValue, it.eValType, it.valueSize, nullptr) != 0) {
            VY_LOG_ERR("Invalid eValType:%d <<ERROR>>\n", static_cast<int32_t>(it.eValType));
            return -1;
        }
    }
    return 0;
}

// As Line_parse, but each item brings its own end separator for strings, so text that follows the
// value on the same line can be cut off.
VY_API int32_t VerIdAzav_File_Line_parseWithSep(char *pLine, const LineSepItem *pstLineSepItem,
                                                int32_t itemCount)
{
    if (!pLine || (!pstLineSepItem && itemCount > 0))
        return -1;
    for (int32_t i = 0; i < itemCount; ++i) {
        const LineSepItem &it = pstLineSepItem[i];
        if (!it.pKey || !it.pValue)
            continue;
        if (Line_store(pLine, it.pKey, it.pValue, it.eValType, it.valueSize, it.pEndSep) != 0) {
            VY_LOG_ERR("Invalid eValType:%d <<ERROR>>\n", static_cast<int32_t>(it.eValType));
            return -1;
        }
    }
    return 0;
}

// Offers each line to all the items, so a key that occurs on several lines ends with the value of
// the last one.
VY_API int32_t VerIdAzav_File_parse512(const char *pPath, const LineItem *pstLineItem,
                                       int32_t itemCount)
{
    if (!pPath)
        return -1;
    vy::UniqueFile f(fopen(pPath, "re"));
    if (!f) {
        VY_LOG_ERR("fopen() :%s\n", pPath);
        return -1;
    }
    char aLine[512];
    while (fgets(aLine, sizeof aLine, f.get())) {
        // The result is ignored: an item with an invalid type is logged for the line, and the next
        // line is still read.
        if (aLine[0])
            VerIdAzav_File_Line_parse(aLine, pstLineItem, itemCount);
    }
    return 0;
}

} // extern "C"

// ------------------------------------------------------------------ line editing and merging

namespace
{

// Limit for the new line as passed in, counting its own line break if it has one.
constexpr size_t kNewLineMax = 510;

// Whether a file is truly absent (not merely unreadable).
bool isMissing(const char *pPath)
{
    struct stat st;
    // Separates ENOENT from other errors, such as a denied search permission. Callers create or
    // replace a file on the strength of this answer, so other errors must not pass as absence.
    return stat(pPath, &st) != 0 && errno == ENOENT;
}

// The destination holds a line equal to pLine once trimmed.
bool File_isLineExist(const char *pFileDst, const char *pLine, int32_t lineSizeMax)
{
    // Opened anew for each question, so lines that merge has just appended are seen as well. A
    // destination that does not exist yet holds no line, and the append then creates it.
    vy::UniqueFile f(fopen(pFileDst, "re"));
    if (!f) {
        VY_LOG_ERR("fopen(): %s\n", pFileDst);
        return false;
    }
    vy::UniqueMem<char> line(static_cast<char *>(calloc(1, static_cast<size_t>(lineSizeMax))));
    if (!line.get()) {
        VY_LOG_ERR("malloc() pLine Failed, lineSizeMax: %d!\n", lineSizeMax);
        return false;
    }
    while (fgets(line.get(), lineSizeMax, f.get())) {
        trimRight(line.get());
        const char *pText = skipSpace(line.get());
        if (!*pText)
            continue;
        VY_LOG_INFO("aLine: %s\n", pText);
        if (strcmp(pText, pLine) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

// Rebuilds the file in memory with each line of that key replaced by pNewLine, or with pNewLine
// added at the end if there is none, and writes it back in one replacement. pNewLine is taken as
// it stands: its own key is not compared with pKey.
VY_API int32_t VerIdAzav_File_overwriteOrAppendLine512(const char *pFilePath, const char *pKey,
                                                       const char *pNewLine)
{
    if (!pFilePath || !pKey || !pNewLine)
        return -1;
    VY_LOG_DBG("pFilePath: %s, pKey: %s, pNewLine: %s.\n", pFilePath, pKey, pNewLine);
    const size_t newLen = strlen(pNewLine);
    if (newLen > kNewLineMax) {
        VY_LOG_ERR("Fatal: Too long pNewLine, must <= %d.\n", static_cast<int32_t>(kNewLineMax));
        return -1;
    }
    // Remembered so that a break is added just where pNewLine lacks one.
    const bool bNewHasBreak = newLen > 0 && pNewLine[newLen - 1] == '\n';
    bool bCreate = false;
    vy::UniqueFile f;
    if (VerIdAzav_File_getSize(pFilePath) < 0) {
        VY_LOG_ERR("VerIdAzav_File_getSize Failed: %s.\n", pFilePath);
        bCreate = true;
    } else {
        f.reset(fopen(pFilePath, "rbe"));
        if (!f) {
            VY_LOG_ERR("fopen() Failed:%s, goto AppendHandler.\n", pFilePath);
            bCreate = true;
        }
    }
    if (bCreate) {
        // Only a file that is not there is created: an unreadable one keeps its content.
        if (!isMissing(pFilePath))
            return -1;
        // An empty pNewLine fails here, since writeSimply refuses a length of 0.
        if (VerIdAzav_File_writeSimply(pFilePath, pNewLine, static_cast<int32_t>(newLen)) <= 0) {
            VY_LOG_ERR("writeSimply Failed, pFilePath: %s, size: %d.\n", pFilePath,
                       static_cast<int32_t>(newLen));
            return -1;
        }
        return 0;
    }

    Text content;
    bool bFound = false;
    bool bFirst = true;
    bool bOk = true;
    char *pLine = nullptr;
    size_t cap = 0;
    ssize_t n;
    for (;;) {
        n = getline(&pLine, &cap, f.get());
        if (n < 0)
            break;
        // The search is limited to the n bytes read, so it does not depend on the line being free
        // of NUL bytes.
        const char *pEq = static_cast<const char *>(memchr(pLine, '=', static_cast<size_t>(n)));
        if (!pEq) {
            VY_LOG_ERR("Invalid aLine: %s, must include '='.\n", pLine); // the line as read
            // Such a line is not carried over into the new content.
            continue;
        }
        if (pEq == pLine)
            continue;
        // The key: the text before the first '=', trimmed.
        const char *pKeyBegin = pLine;
        const char *pKeyEnd = pEq;
        while (pKeyBegin < pKeyEnd && isSpace(*pKeyBegin))
            ++pKeyBegin;
        while (pKeyEnd > pKeyBegin && isSpace(pKeyEnd[-1]))
            --pKeyEnd;
        const size_t keyLen = static_cast<size_t>(pKeyEnd - pKeyBegin);
        // Comparing the lengths first makes the match exact: "port" does not match a line whose
        // key is "port2".
        if (keyLen == strlen(pKey) && memcmp(pKeyBegin, pKey, keyLen) == 0) {
            // Nothing needs writing if the first line with this key is already identical, byte for
            // byte. n counts the line break, so "a=1" (3 bytes) does not equal the line "a=1\n" (4
            // bytes) and leads to a rewrite.
            if (bFirst && static_cast<size_t>(n) == newLen &&
                memcmp(pLine, pNewLine, newLen) == 0) {
                VY_LOG_DBG("aLine is the same as pNewLine: %s, return OK.\n", pLine);
                free(pLine);
                return 0;
            }
            bFirst = false;
            bFound = true;
            // bOk is tested first, so after one failed append no later one can succeed and leave a
            // hole in the content.
            bOk = bOk && content.append(pNewLine, newLen) && (bNewHasBreak || content.append("\n"));
            continue;
        }
        // Every kept line ends with its break, so that nothing is joined to what follows.
        bOk = bOk && content.append(pLine, static_cast<size_t>(n)) &&
              (pLine[n - 1] == '\n' || content.append("\n"));
    }
    // Taken before the stream is closed, as it asks the stream why getline stopped. Running out of
    // memory leaves the end-of-file mark unset, so it counts as a failed read too.
    const bool bReadFailed = ferror(f.get()) || !feof(f.get());
    free(pLine);
    if (!bFound)
        bOk = bOk && content.append(pNewLine, newLen) && (bNewHasBreak || content.append("\n"));
    // Returning before the write keeps the old file whole when the content in memory is
    // incomplete.
    if (!bOk || bReadFailed) {
        VY_LOG_ERR("Malloc Failed!\n");
        return -1;
    }
    f.reset();
    VY_LOG_DBG("bFound: %d, pBuf: %s, pNewLine: %s.\n", bFound ? 1 : 0, content.c_str(), pNewLine);
    VY_LOG_DBG("pFilePath: %s, pBuf: %s.\n", pFilePath, content.c_str());
    if (VerIdAzav_File_writeSimply(pFilePath, content.c_str(),
                                   static_cast<int32_t>(content.size())) <= 0) {
        VY_LOG_ERR("writeSimply Failed, pFilePath: %s, size: %d.\n", pFilePath,
                   static_cast<int32_t>(content.size()));
        return -1;
    }
    return 0;
}

// Adds the line and a break at the end of the file, creating it if needed. The content before it
// is not read, so nothing checks whether it ended with a break.
VY_API int32_t VerIdAzav_File_appendOneLine(const char *pPath, const char *pLine)
{
    if (!pPath || !pLine)
        return -1;
    FILE *pFile = fopen(pPath, "ae");
    if (!pFile) {
        VY_LOG_ERR("fopen(): %s\n", pPath);
        return -1;
    }
    const bool bWritten = fputs(pLine, pFile) >= 0 && fputc('\n', pFile) != EOF;
    // Saved before fclose, which may set errno itself. fclose stands first in the condition below
    // so that the stream is closed even after a failed write.
    const int err = errno;
    // The data reaches the file only at the close: its failure is the write's.
    if (fclose(pFile) != 0 || !bWritten) {
        VY_LOG_ERR("%s() Failed: %s, Error: %s\n", "write", pPath,
                   vy::errText(bWritten ? errno : err));
        return -1;
    }
    return 0;
}

// Appends the source lines that the destination does not yet have, one at a time. The destination
// is read again for each source line, so the cost grows with the product of both sizes. If an
// append fails, the lines added before it stay.
VY_API int32_t VerIdAzav_File_merge(const char *pFileSrc, const char *pFileDst, int32_t lineSizeMax)
{
    if (!pFileSrc || !pFileDst)
        return -1;
    const int64_t size = VerIdAzav_File_getSize(pFileSrc);
    if (size <= 0) {
        VY_LOG_ERR("Invalid fileSize: %d, pFileSrc: %s!\n", static_cast<int32_t>(size), pFileSrc);
        return -1;
    }
    vy::UniqueFile src(fopen(pFileSrc, "re"));
    if (!src) {
        VY_LOG_ERR("fopen(): %s\n", pFileSrc);
        return -1;
    }
    // A piece needs room for one byte besides the terminator.
    vy::UniqueMem<char> line(lineSizeMax >= 2
                                 ? static_cast<char *>(calloc(1, static_cast<size_t>(lineSizeMax)))
                                 : nullptr);
    if (!line.get()) {
        VY_LOG_ERR("malloc() pLine Failed, lineSizeMax: %d!\n", lineSizeMax);
        return -1;
    }
    int32_t res = -1;
    while (fgets(line.get(), lineSizeMax, src.get())) {
        // Takes off the line break as well; appendOneLine puts one back.
        trimRight(line.get());
        if (!*skipSpace(line.get()))
            continue;
        VY_LOG_INFO("aLine: %s\r\n", line.get());
        if (File_isLineExist(pFileDst, line.get(), lineSizeMax))
            continue;
        res = VerIdAzav_File_appendOneLine(pFileDst, line.get());
        if (res != 0) {
            VY_LOG_ERR("VerIdAzav_File_appendOneLine() Failed, pFileDst: %s, pLine: %s!\n",
                       pFileDst, line.get());
            break;
        }
    }
    return res;
}

// Loads both files into sets, applies the source pairs to the destination set and stores that. The
// destination file is written once at the end, so a failure while merging leaves it unchanged.
VY_API int32_t VerIdAzav_File_mergeKeyVal(const char *pFileSrc, const char *pFileDst,
                                          const char *pSep, int32_t lineMax)
{
    (void)lineMax; // lines are read whole: a cut line would corrupt the destination
    if (!pFileSrc || !pFileDst || !pSep)
        return -1;
    KeyValueMgr stSrc = {};
    KeyValueMgr stDst = {};
    bool bLossy = false;
    int32_t res = -1;
    // The source has to be read completely, otherwise pairs would be missing from the result
    // without notice. A separator that is empty fails here too.
    if (whole::VerIdAzav_File_KeyValueMgr_parse(pFileSrc, &stSrc, pSep, &bLossy) != 0 || bLossy) {
        VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_parse() Failed, pFileSrc: %s!\n", pFileSrc);
        VerIdAzav_KeyValueMgr_free(&stSrc);
        return -1;
    }
    // bLossy can be reused, because the parse resets it before it does anything else.
    const int32_t dstParse =
        whole::VerIdAzav_File_KeyValueMgr_parse(pFileDst, &stDst, pSep, &bLossy);
    if (bLossy || (dstParse != 0 && !isMissing(pFileDst))) {
        // A destination that exists but cannot be read whole is not replaced.
        VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_parse() Failed, pFileDst: %s!\n", pFileDst);
    } else if (dstParse != 0 || stDst.count == 0) {
        // Affects the message alone; the source set is stored in both cases.
        if (access(pFileDst, F_OK) != 0)
            VY_LOG_INFO("VerIdAzav_File_KeyValueMgr_parse() Failed, File Not Exist, Will Create "
                        "Later: %s!\n",
                        pFileDst);
        else
            VY_LOG_INFO("VerIdAzav_File_KeyValueMgr_parse(), pFileDst: %s exist, But empty!\n",
                        pFileDst);
        // With no pairs in the destination there is nothing to merge with, so the source set
        // becomes its content.
        res = VerIdAzav_File_KeyValueMgr_store(pFileDst, &stSrc, pSep);
        if (res != 0)
            VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_store() <1> Failed, pFileDst: %s!\n", pFileDst);
    } else {
        // Duplicate keys: the last occurrence survives at its own place.
        for (int32_t i = 0; stDst.count > 1 && i < stDst.count; ++i) {
            KeyValue &kv = stDst.pstKeyValue[i];
            // The test of kv.pKey ends the search as soon as the pair has been given up. For a=1,
            // b=2, a=3 the first pair is emptied, and b=2, a=3 are written.
            for (int32_t j = i + 1; kv.pKey && j < stDst.count; ++j) {
                const KeyValue &later = stDst.pstKeyValue[j];
                if (later.pKey && strcmp(later.pKey, kv.pKey) == 0) {
                    free(kv.pKey);
                    free(kv.pValue);
                    // Cleared after the two frees, so that the set holds no dangling pointers;
                    // pairListWriter passes over a pair without a key.
                    kv = KeyValue{};
                }
            }
        }
        res = 0;
        for (int32_t i = 0; i < stSrc.count; ++i) {
            KeyValue &kv = stSrc.pstKeyValue[i];
            // Source values take effect in file order, so for a key that occurs twice in the
            // source the later one is applied last.
            if (VerIdAzav_KeyValueMgr_modifyValue(&stDst, kv.pKey, kv.pValue) != 0) {
                VY_LOG_ERR("VerIdAzav_KeyValueMgr_modifyValue() Failed, pFileDst: %s, Key: %s, "
                           "Value: %s!\n",
                           pFileDst, kv.pKey, kv.pValue ? kv.pValue : "");
                res = -1;
                // One pair that cannot be applied stops the merge, and the store below is then
                // skipped.
                break;
            }
        }
        if (res == 0) {
            res = VerIdAzav_File_KeyValueMgr_store(pFileDst, &stDst, pSep);
            if (res != 0)
                VY_LOG_ERR("VerIdAzav_File_KeyValueMgr_store() <2> Failed, pFileDst: %s!\n",
                           pFileDst);
        }
    }
    // Both sets are released whatever the outcome. The early return above has released the source
    // set itself, at a point where the destination set was still empty.
    VerIdAzav_KeyValueMgr_free(&stSrc);
    VerIdAzav_KeyValueMgr_free(&stDst);
    return res;
}

} // extern "C"
