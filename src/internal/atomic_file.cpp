/*
 * Replaces a file's content through a temporary file and a rename, or by writing in place when the
 * target exists and is not a regular file. replaceFileWith resolves links, picks one of the two
 * ways and hands the open descriptor to the caller's writer, which can send its bytes through
 * writeAll or FdWriter; replaceFile is the same path with a writer over one memory buffer. The
 * sync must come before the rename, and the directory sync after it. The only state shared between
 * calls is the counter used in temporary names.
 */
#include "internal/atomic_file.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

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
// or does not exist). Null when memory runs out.
char *resolveLinks(const char *pPath)
{
    char *pCur = strdup(pPath);
    for (int hop = 0; pCur && hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(pCur, &st) != 0 || !S_ISLNK(st.st_mode))
            return pCur;
        // Some links, such as those in /proc, report size 0, hence the 255 fallback. The extra
        // byte holds the terminator and also reveals growth: a 10-byte target gives cap 11, and n
        // == 11 means the link got longer since lstat.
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
            // A relative target counts from the link's own directory: "/etc/app.conf" pointing to
            // "../run/x" keeps the 5 bytes "/etc/" and becomes "/etc/../run/x", 13 characters plus
            // the terminator.
            size_t dirLen = static_cast<size_t>(pSlash - pCur) + 1;
            pNext = static_cast<char *>(malloc(dirLen + static_cast<size_t>(n) + 1));
            if (pNext) {
                memcpy(pNext, pCur, dirLen);
                memcpy(pNext + dirLen, target.get(), static_cast<size_t>(n) + 1);
            }
        }
        // Only now, since pSlash and the copied directory part point into pCur. If pNext is null,
        // the loop ends and null is returned.
        free(pCur);
        pCur = pNext;
    }
    return pCur;
}

// Removes ".<base>.vytmp.<pid>.*" entries of pDir whose writer process is gone.
void removeStrayTemps(const char *pDir, const char *pBase, size_t baseLen)
{
    UniqueDir dir(opendir(pDir));
    if (!dir)
        return;
    const pid_t self = getpid();
    const size_t tagLen = sizeof kTempTag - 1;
    while (dirent *pEnt = readdir(dir.get())) {
        const char *pName = pEnt->d_name;
        if (pName[0] != '.' || strncmp(pName + 1, pBase, baseLen) != 0 ||
            strncmp(pName + 1 + baseLen, kTempTag, tagLen) != 0)
            continue;
        char *pEnd = nullptr;
        long pid = strtol(pName + 1 + baseLen + tagLen, &pEnd, 10);
        // The pid must be followed by a dot, as in ".cfg.vytmp.812.3". Names with our own pid are
        // skipped because another thread may be writing that file right now.
        if (pid <= 0 || !pEnd || *pEnd != '.' || pid == self)
            continue;
        // Signal 0 only tests whether the process exists. EPERM means it lives under another user,
        // so nothing but ESRCH allows the removal.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        unlinkat(dirfd(dir.get()), pName, 0);
    }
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
    UniqueMem<char> target(resolveLinks(pPath));
    if (!target.get()) {
        setError(pErr, ReplaceStage::Open, "open", ENOMEM);
        return -1;
    }
    struct stat st;
    const bool bExists = stat(target.get(), &st) == 0;
    if (bExists && !S_ISREG(st.st_mode))
        return writeInPlace(target.get(), writer, pArg, pErr);
    // The rename bypasses the file's own permissions: refuse what an in-place write would.
    if (bExists && faccessat(AT_FDCWD, target.get(), W_OK, AT_EACCESS) != 0) {
        setError(pErr, ReplaceStage::Open, "open", errno);
        return -1;
    }

    const char *pSlash = strrchr(target.get(), '/');
    const char *pBase = pSlash ? pSlash + 1 : target.get();
    const size_t dirLen = pSlash ? static_cast<size_t>(pSlash - target.get()) : 0;
    size_t baseLen = strlen(pBase);
    // Shortens the temporary name only; the rename still uses the full target path.
    if (baseLen > kMaxBaseInTemp)
        baseLen = kMaxBaseInTemp;
    // The 64 spare bytes cover the slash, the dots, the tag, both numbers and the terminator, at
    // most 41 together with a 64-bit long.
    const size_t cap = dirLen + baseLen + 64;
    UniqueMem<char> dirPath(static_cast<char *>(malloc(dirLen + 2)));
    UniqueMem<char> tmp(static_cast<char *>(malloc(cap)));
    if (!dirPath.get() || !tmp.get()) {
        setError(pErr, ReplaceStage::Open, "open", ENOMEM);
        return -1;
    }
    // "a.conf" gives ".", "/a.conf" gives "/" and "/etc/a.conf" gives "/etc".
    if (!pSlash)
        strcpy(dirPath.get(), ".");
    else if (dirLen == 0)
        strcpy(dirPath.get(), "/");
    else {
        memcpy(dirPath.get(), target.get(), dirLen);
        dirPath.get()[dirLen] = '\0';
    }

    // Strays of killed writers go first: on a full file system they would keep this write from
    // ever succeeding.
    char base[kMaxBaseInTemp + 1];
    memcpy(base, pBase, baseLen);
    base[baseLen] = '\0';
    removeStrayTemps(dirPath.get(), base, baseLen);

    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        snprintf(tmp.get(), cap, "%.*s%s.%.*s%s%ld.%u", static_cast<int>(dirLen), target.get(),
                 pSlash ? "/" : "", static_cast<int>(baseLen), pBase, kTempTag,
                 static_cast<long>(getpid()), g_tempSeq.fetch_add(1, std::memory_order_relaxed));
        // A replacement starts with owner-only access, so its content is not exposed before fchmod
        // copies the old mode. O_EXCL refuses a name already present, and the loop then tries the
        // next number.
        fd.reset(open(tmp.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      bExists ? S_IRUSR | S_IWUSR : newMode));
        if (!fd.valid() && errno != EEXIST)
            break;
    }
    if (!fd.valid()) {
        setError(pErr, ReplaceStage::Open, "open", errno);
        return -1;
    }

    // err is taken by value before the close and unlink here can change errno; setError puts it
    // back at the end.
    auto fail = [&](ReplaceStage stage, const char *pCall, int err) {
        fd.reset();
        unlink(tmp.get());
        setError(pErr, stage, pCall, err);
        return -1;
    };
    if (writer(fd.get(), pArg) != 0)
        return fail(ReplaceStage::Write, "write", errno ? errno : EIO);
    if (bExists) {
        // Owner first: a change of owner clears the set-id bits that the mode then restores.
        if (geteuid() == 0 && (st.st_uid != 0 || st.st_gid != getegid()))
            (void)!fchown(fd.get(), st.st_uid, st.st_gid); // file systems without owners ignore it
        if (fchmod(fd.get(), st.st_mode & 07777) != 0)
            return fail(ReplaceStage::Commit, "fchmod", errno);
    }
    if (fsync(fd.get()) != 0)
        return fail(ReplaceStage::Commit, "fsync", errno);
    if (close(fd.release()) != 0 && errno != EINTR)
        return fail(ReplaceStage::Commit, "close", errno);
    if (rename(tmp.get(), target.get()) != 0)
        return fail(ReplaceStage::Commit, "rename", errno);

    // The rename has already taken effect, so a failed sync returns -1 with the new content in
    // place and no temporary file left to remove. EINVAL is accepted for file systems that cannot
    // sync a directory.
    UniqueFd dirFd(open(dirPath.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid() && fsync(dirFd.get()) != 0 && errno != EINVAL) {
        setError(pErr, ReplaceStage::Commit, "fsync", errno);
        return -1;
    }
    return 0;
}

int replaceFile(const char *pPath, const void *pBuf, size_t len, mode_t newMode, ReplaceError *pErr)
{
    BufferArg arg{pBuf, len};
    return replaceFileWith(pPath, writeBuffer, &arg, newMode, pErr);
}

} // namespace vy
