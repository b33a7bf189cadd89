// SPDX-License-Identifier: MIT
// Durable whole-file replacement, shared by every writer that replaces a file's content.
//
// A regular (or missing) target is replaced the way a power cut cannot corrupt: the content goes
// to a temporary file in the target's directory (O_CREAT|O_EXCL|O_CLOEXEC), which is synced,
// given the replaced file's mode (and, as root, its owner), renamed over the target, and the
// directory is synced. On any failure the temporary file is removed and the old file is left as
// it was. A symbolic link is followed: the file it points to is replaced, the link stays; links
// that loop or chain further than the system follows (40) fail at the Open stage with ELOOP.
// Targets that are not regular files (device nodes, /sys and /proc attributes, FIFOs) are written
// in place (opened for writing with O_TRUNC, written, synced).
//
// Temporary files are named ".<name>.vytmp.<pid>.<n>" next to the target ("<name>" cut to fit
// the name limit). A writer killed between creating and renaming one leaves it behind. The strays
// of a target whose writing process no longer exists are removed before the first replacement
// of that target in each process (a process remembers the last 256 targets it swept), and again
// whenever a replacement runs out of space (ENOSPC, EDQUOT), which is then tried once more: so a
// store does not list its directory every time, and a stray never keeps a store from fitting.
// These helpers print nothing: callers log by the returned stage.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace vy
{

// Where a replacement failed.
enum class ReplaceStage {
    None,   // success
    Open,   // the temporary file (or the in-place target) could not be created or opened
    Write,  // writing the content failed
    Commit, // syncing, setting the mode, renaming or syncing the directory failed
};

struct ReplaceError {
    ReplaceStage stage = ReplaceStage::None;
    const char *pCall = ""; // name of the failed system call ("open", "write", "fsync", ...)
    int err = 0;            // its errno
};

// Streams the new content into fd (with writeAll or an FdWriter); 0, or -1 with errno set. It
// may be called a second time, on a fresh descriptor, after a first try ran out of space: it
// writes the whole content each time.
using ContentWriter = int (*)(int fd, void *pArg);

// Replaces pPath's whole content with the bytes of the writer. newMode is the mode of a file that
// did not exist yet (the umask applies). 0, or -1 with *pErr filled (pErr may be null).
int replaceFileWith(const char *pPath, ContentWriter writer, void *pArg, mode_t newMode,
                    ReplaceError *pErr);

// Replaces pPath's whole content with len bytes of pBuf (len may be 0).
int replaceFile(const char *pPath, const void *pBuf, size_t len, mode_t newMode,
                ReplaceError *pErr);

// Writes all len bytes, retrying interrupted and would-block writes (waiting for the descriptor
// to accept data); len, or -1 with errno set.
ssize_t writeAll(int fd, const void *pBuf, size_t len);

// Buffered writer over a descriptor for ContentWriter callbacks: put() collects bytes in a
// 4096-byte buffer, flush() writes what is pending. After a failure every call fails (errno kept).
class FdWriter
{
  public:
    explicit FdWriter(int fd) : fd_(fd) {}
    int put(const void *pData, size_t len);
    int puts(const char *pText);
    int flush();

  private:
    int fd_;
    size_t used_ = 0;
    int err_ = 0;
    char buf_[4096];
};

} // namespace vy
