// SPDX-License-Identifier: MIT
#include "internal/atomic_file.hpp"

#include <dirent.h>
#include <pthread.h>
#include <stdint.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "internal/lock.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"

namespace vy
{

namespace
{

constexpr int kMaxLinkHops = 40;
constexpr size_t kMaxBaseInTemp = 200; // keeps ".<name>.vytmp.<pid>.<n>" under NAME_MAX
constexpr const char kTempTag[] = ".vytmp.";

// Keeps names apart between threads of one process, which share a pid. Only uniqueness matters, so
// relaxed increments are enough.
std::atomic<unsigned> g_tempSeq{0};

// Sets errno as well, so a caller that passes no record still learns the cause. pCall is stored as
// a pointer, so pass string literals.
void setError(ReplaceError *pErr, ReplaceStage stage, const char *pCall, int err)
{
    if (pErr) {
        pErr->stage = stage;
        pErr->pCall = pCall;
        pErr->err = err;
    }
    errno = err;
}

// Heap copy of the path a chain of symbolic links ends at (the path itself when it is no link
// or does not exist). Null with *pErr set when memory runs out (ENOMEM) or the links loop or
// chain further than the system follows (ELOOP).
char *resolveLinks(const char *pPath, int *pErr)
{
    *pErr = ENOMEM;
    char *pCur = strdup(pPath);
    for (int hop = 0; pCur && hop <= kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(pCur, &st) != 0 || !S_ISLNK(st.st_mode))
            return pCur;
        if (hop == kMaxLinkHops) {
            *pErr = ELOOP;
            break;
        }
        size_t cap = (st.st_size > 0 ? static_cast<size_t>(st.st_size) : 255) + 1;
        UniqueMem<char> target(static_cast<char *>(malloc(cap)));
        if (!target.get())
            break;
        ssize_t n = readlink(pCur, target.get(), cap);
        if (n < 0 || static_cast<size_t>(n) >= cap)
            return pCur; // changed under us: let the open report it
        target.get()[n] = '\0';
        char *pNext;
        const char *pSlash = strrchr(pCur, '/');
        if (target.get()[0] == '/' || !pSlash) {
            pNext = target.release();
        } else {
            size_t dirLen = static_cast<size_t>(pSlash - pCur) + 1;
            pNext = static_cast<char *>(malloc(dirLen + static_cast<size_t>(n) + 1));
            if (pNext) {
                memcpy(pNext, pCur, dirLen);
                memcpy(pNext + dirLen, target.get(), static_cast<size_t>(n) + 1);
            }
        }
        free(pCur);
        pCur = pNext;
    }
    free(pCur);
    return nullptr;
}

// Removes ".<base>.vytmp.<pid>.*" entries of pDir whose writer process is gone; how many.
int removeStrayTemps(const char *pDir, const char *pBase, size_t baseLen)
{
    UniqueDir dir(opendir(pDir));
    if (!dir)
        return 0;
    int removed = 0;
    const pid_t self = getpid();
    const size_t tagLen = sizeof kTempTag - 1;
    while (dirent *pEnt = readdir(dir.get())) {
        const char *pName = pEnt->d_name;
        if (pName[0] != '.' || strncmp(pName + 1, pBase, baseLen) != 0 ||
            strncmp(pName + 1 + baseLen, kTempTag, tagLen) != 0)
            continue;
        char *pEnd = nullptr;
        long pid = strtol(pName + 1 + baseLen + tagLen, &pEnd, 10);
        if (pid <= 0 || !pEnd || *pEnd != '.' || pid == self)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (unlinkat(dirfd(dir.get()), pName, 0) == 0)
            ++removed;
    }
    return removed;
}

// The targets whose strays this process has swept, each with the times of its directory as
// this process last left it (after its own store there): while the directory keeps those times,
// no entry was created in it since, so no new stray can be there. A changed directory is swept
// at the next store; one larger than kSmallDirBytes (st_size: some thousands of entries), where
// others may change it all the time (/var, a log folder), at most once per kSweepIntervalNs per
// target, so that a store's cost does not grow with the directory. A stray that appears there
// meanwhile waits for the next sweep, or is removed at once when the space runs out.
// The newest kSweptMax targets are kept; one that fell out is swept again at its next store.
constexpr size_t kSweptMax = 256;
constexpr int64_t kSweepIntervalNs = 2 * vy::kNsPerSec;
constexpr off_t kSmallDirBytes = 64 * 1024;
struct SweptTarget {
    dev_t dev;
    ino_t ino;
    uint64_t nameHash;
    timespec mtim;
    timespec ctim;
    int64_t sweptNs; // monotonic time of the last sweep
};
pthread_mutex_t g_sweptLock = PTHREAD_MUTEX_INITIALIZER;
SweptTarget g_swept[kSweptMax];
size_t g_sweptCount = 0; // entries ever recorded; the next goes to g_sweptCount % kSweptMax

uint64_t nameHash(const char *p)
{
    uint64_t h = 14695981039346656037ull; // FNV-1a
    for (; *p; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return h;
}

inline bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline bool sameDir(const SweptTarget &t, const struct stat &dir)
{
    return t.dev == dir.st_dev && t.ino == dir.st_ino;
}

inline bool unchangedSince(const SweptTarget &t, const struct stat &dir)
{
    return sameTime(t.mtim, dir.st_mtim) && sameTime(t.ctim, dir.st_ctim);
}

// Whether the strays of the target named by hash h are to be swept before a store: not swept by
// this process, or its directory changed since this process last stored there.
bool needsSweep(const struct stat &dir, uint64_t h, int64_t nowNs)
{
    ScopedLock lock(g_sweptLock);
    for (size_t i = 0; i < std::min(g_sweptCount, kSweptMax); ++i) {
        const SweptTarget &t = g_swept[i];
        if (sameDir(t, dir) && t.nameHash == h)
            return !unchangedSince(t, dir) &&
                   (dir.st_size <= kSmallDirBytes || nowNs - t.sweptNs >= kSweepIntervalNs);
    }
    return true;
}

// Records a store of target h that found its directory at times before and left it at after:
// the target, when this store swept it, is swept as of after, and so is every target of the
// directory that was up to date before (the change between is this store's own).
void recordStore(const struct stat &before, const struct stat &after, uint64_t h, bool bSwept,
                 int64_t nowNs)
{
    ScopedLock lock(g_sweptLock);
    bool bFound = false;
    for (size_t i = 0; i < std::min(g_sweptCount, kSweptMax); ++i) {
        SweptTarget &t = g_swept[i];
        if (!sameDir(t, before))
            continue;
        const bool bThis = t.nameHash == h;
        bFound = bFound || bThis;
        if (bThis && bSwept)
            t.sweptNs = nowNs;
        // A sweep left out (a large directory within its interval) keeps the older times, so
        // that the change stays seen at the next store.
        if ((bThis && bSwept) || unchangedSince(t, before)) {
            t.mtim = after.st_mtim;
            t.ctim = after.st_ctim;
        }
    }
    if (!bFound)
        g_swept[g_sweptCount++ % kSweptMax] = SweptTarget{
            after.st_dev, after.st_ino, h, after.st_mtim, after.st_ctim, bSwept ? nowNs : 0};
}

inline bool isOutOfSpace(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

int writeInPlace(const char *pTarget, ContentWriter writer, void *pArg, ReplaceError *pErr)
{
    UniqueFd fd(open(pTarget, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid()) {
        setError(pErr, ReplaceStage::Open, "open", errno);
        return -1;
    }
    if (writer(fd.get(), pArg) != 0) {
        // Saved first, because fsync may overwrite errno.
        int err = errno;
        fsync(fd.get());
        setError(pErr, ReplaceStage::Write, "write", err);
        return -1;
    }
    fsync(fd.get()); // device nodes and attributes may not support it
    // release() comes first so that the descriptor is not closed twice. On Linux it is already
    // closed when close reports EINTR, so that counts as success.
    if (close(fd.release()) != 0 && errno != EINTR) {
        setError(pErr, ReplaceStage::Commit, "close", errno);
        return -1;
    }
    return 0;
}

// The temporary file of one replacement: its path next to the target, its descriptor, and the
// steps that fill, commit or remove it.
class TempFile
{
  public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // Splits the target's path into its directory and (cut) name; false when memory runs out.
    bool prepare(const char *pTarget)
    {
        const char *pSlash = strrchr(pTarget, '/');
        const char *pBase = pSlash ? pSlash + 1 : pTarget;
        const size_t dirLen = pSlash ? static_cast<size_t>(pSlash - pTarget) : 0;
        const size_t baseLen = std::min(strlen(pBase), kMaxBaseInTemp);
        memcpy(base_, pBase, baseLen);
        base_[baseLen] = '\0';
        prefixLen_ = pSlash ? dirLen + 1 : 0;
        cap_ = prefixLen_ + baseLen + 64;
        dir_.reset(static_cast<char *>(malloc(dirLen + 2)));
        path_.reset(static_cast<char *>(malloc(cap_)));
        if (!dir_.get() || !path_.get())
            return false;
        if (!pSlash)
            strcpy(dir_.get(), ".");
        else if (dirLen == 0)
            strcpy(dir_.get(), "/");
        else {
            memcpy(dir_.get(), pTarget, dirLen);
            dir_.get()[dirLen] = '\0';
        }
        memcpy(path_.get(), pTarget, prefixLen_);
        return true;
    }

    const char *dir() const { return dir_.get(); }
    const char *base() const { return base_; }
    int fd() const { return fd_.get(); }

    // Creates ".<name>.vytmp.<pid>.<n>" exclusively, trying the next n while one is taken;
    // false with errno set.
    bool create(mode_t mode)
    {
        for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
            snprintf(path_.get() + prefixLen_, cap_ - prefixLen_, ".%s%s%ld.%u", base_, kTempTag,
                     static_cast<long>(getpid()),
                     g_tempSeq.fetch_add(1, std::memory_order_relaxed));
            fd_.reset(open(path_.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (!fd_.valid() && errno != EEXIST)
                break;
        }
        return fd_.valid();
    }

    // Removes the temporary file and reports the failure; -1.
    int fail(ReplaceError *pErr, ReplaceStage stage, const char *pCall, int err)
    {
        fd_.reset();
        unlink(path_.get());
        setError(pErr, stage, pCall, err);
        return -1;
    }

    // Gives the written file the replaced one's owner and mode (pOld, null for a new file),
    // syncs it, renames it over pTarget and syncs the directory; 0 or -1.
    int commit(const char *pTarget, const struct stat *pOld, ReplaceError *pErr)
    {
        if (pOld) {
            // Owner first: a change of owner clears the set-id bits that the mode then restores.
            if (geteuid() == 0 && (pOld->st_uid != 0 || pOld->st_gid != getegid()))
                (void)!fchown(fd_.get(), pOld->st_uid, pOld->st_gid); // owners may be unsupported
            if (fchmod(fd_.get(), pOld->st_mode & 07777) != 0)
                return fail(pErr, ReplaceStage::Commit, "fchmod", errno);
        }
        if (fsync(fd_.get()) != 0)
            return fail(pErr, ReplaceStage::Commit, "fsync", errno);
        if (close(fd_.release()) != 0 && errno != EINTR)
            return fail(pErr, ReplaceStage::Commit, "close", errno);
        if (rename(path_.get(), pTarget) != 0)
            return fail(pErr, ReplaceStage::Commit, "rename", errno);
        UniqueFd dirFd(open(dir_.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dirFd.valid() && fsync(dirFd.get()) != 0 && errno != EINVAL) {
            setError(pErr, ReplaceStage::Commit, "fsync", errno);
            return -1;
        }
        return 0;
    }

  private:
    UniqueMem<char> dir_;
    UniqueMem<char> path_;
    size_t prefixLen_ = 0; // the directory part of path_, with its slash
    size_t cap_ = 0;
    UniqueFd fd_;
    char base_[kMaxBaseInTemp + 1] = {};
};

// Creates the temporary file, fills it with the writer and commits it over pTarget; 0 or -1.
int writeTemp(TempFile &t, const char *pTarget, mode_t mode, ContentWriter writer, void *pArg,
              const struct stat *pOld, ReplaceError *pErr)
{
    if (!t.create(mode)) {
        setError(pErr, ReplaceStage::Open, "open", errno);
        return -1;
    }
    if (writer(t.fd(), pArg) != 0)
        return t.fail(pErr, ReplaceStage::Write, "write", errno ? errno : EIO);
    return t.commit(pTarget, pOld, pErr);
}

// Carries a buffer through the writer's single void pointer. It borrows the bytes and lives on
// replaceFile's stack for the length of the call.
struct BufferArg {
    const void *pBuf;
    size_t len;
};

int writeBuffer(int fd, void *pArg)
{
    auto *p = static_cast<BufferArg *>(pArg);
    return writeAll(fd, p->pBuf, p->len) < 0 ? -1 : 0;
}

} // namespace

ssize_t writeAll(int fd, const void *pBuf, size_t len)
{
    const char *p = static_cast<const char *>(pBuf);
    size_t done = 0;
    while (done < len) {
        // A write that returns 0 sets no errno; without this reset a stale EAGAIN could pass for
        // its cause. The zero is turned into EIO below.
        errno = 0;
        ssize_t n = write(fd, p + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (!isRetryErrno(errno)) {
            if (errno == 0)
                errno = EIO;
            return -1;
        }
        if (errno == EAGAIN)
            waitFd(fd, POLLOUT, -1, nullptr);
    }
    return static_cast<ssize_t>(len);
}

int FdWriter::flush()
{
    // The error is sticky because part of the buffer may already be written, and a second attempt
    // would repeat those bytes.
    if (err_) {
        errno = err_;
        return -1;
    }
    if (used_ && writeAll(fd_, buf_, used_) < 0) {
        err_ = errno;
        return -1;
    }
    used_ = 0;
    return 0;
}

// Flushes only when the buffer is full and more bytes follow: 5000 bytes put into an empty buffer
// write 4096 and leave 904 pending. There is no destructor to write the rest, so a writer must end
// with flush().
int FdWriter::put(const void *pData, size_t len)
{
    const char *p = static_cast<const char *>(pData);
    while (len) {
        if (used_ == sizeof buf_ && flush() != 0)
            return -1;
        size_t n = sizeof buf_ - used_ < len ? sizeof buf_ - used_ : len;
        memcpy(buf_ + used_, p, n);
        used_ += n;
        p += n;
        len -= n;
    }
    return err_ ? -1 : 0;
}

int FdWriter::puts(const char *pText)
{
    return pText ? put(pText, strlen(pText)) : 0;
}

int replaceFileWith(const char *pPath, ContentWriter writer, void *pArg, mode_t newMode,
                    ReplaceError *pErr)
{
    if (pErr)
        *pErr = ReplaceError{};
    if (!pPath || !*pPath || !writer) {
        setError(pErr, ReplaceStage::Open, "open", EINVAL);
        return -1;
    }
    int err = 0;
    UniqueMem<char> target(resolveLinks(pPath, &err));
    if (!target.get()) {
        setError(pErr, ReplaceStage::Open, "open", err);
        return -1;
    }
    struct stat st;
    const bool bExists = stat(target.get(), &st) == 0;
    // Only a target that is truly absent is created (a looping directory part is not).
    if (!bExists && errno != ENOENT) {
        setError(pErr, ReplaceStage::Open, "open", errno);
        return -1;
    }
    if (bExists && !S_ISREG(st.st_mode))
        return writeInPlace(target.get(), writer, pArg, pErr);
    // The rename bypasses the file's own permissions: refuse what an in-place write would.
    if (bExists && faccessat(AT_FDCWD, target.get(), W_OK, AT_EACCESS) != 0) {
        setError(pErr, ReplaceStage::Open, "open", errno);
        return -1;
    }
    TempFile t;
    if (!t.prepare(target.get())) {
        setError(pErr, ReplaceStage::Open, "open", ENOMEM);
        return -1;
    }
    // Strays of killed writers of this target are swept at its first store in this process, at a
    // store that finds the directory changed (in a large one at most once per kSweepIntervalNs),
    // and when the space runs out: on a full file system they would keep this write from ever
    // succeeding.
    const size_t baseLen = strlen(t.base());
    const uint64_t h = nameHash(t.base());
    struct stat dirBefore;
    const int64_t nowNs = vy::monoNs();
    const bool bDirKnown = stat(t.dir(), &dirBefore) == 0;
    const bool bSweep = !bDirKnown || needsSweep(dirBefore, h, nowNs);
    if (bSweep && removeStrayTemps(t.dir(), t.base(), baseLen) > 0 && bDirKnown)
        stat(t.dir(), &dirBefore); // the removals are this store's own change
    const mode_t mode = bExists ? S_IRUSR | S_IWUSR : newMode;
    const struct stat *pOld = bExists ? &st : nullptr;
    int rc = writeTemp(t, target.get(), mode, writer, pArg, pOld, pErr);
    if (rc != 0 && isOutOfSpace(errno) && removeStrayTemps(t.dir(), t.base(), baseLen) > 0) {
        TempFile again;
        rc = again.prepare(target.get())
                 ? writeTemp(again, target.get(), mode, writer, pArg, pOld, pErr)
                 : -1;
    }
    struct stat dirAfter;
    if (rc == 0 && bDirKnown && stat(t.dir(), &dirAfter) == 0)
        recordStore(dirBefore, dirAfter, h, bSweep, nowNs);
    return rc;
}

int replaceFile(const char *pPath, const void *pBuf, size_t len, mode_t newMode, ReplaceError *pErr)
{
    BufferArg arg{pBuf, len};
    return replaceFileWith(pPath, writeBuffer, &arg, newMode, pErr);
}

} // namespace vy
