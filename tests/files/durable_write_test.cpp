// SPDX-License-Identifier: MIT
// Whole-file replacement: crash safety, failures that leave the old file, links, non-regular
// targets, kept modes and owners, and the removal of temporaries left by killed writers.
#include "support/common.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/mount_ns.hpp"
#include "support/tempdir.hpp"

namespace durable_write_test
{

// Module name that the expected log lines carry.
const char *const kMod = "vycomm_file.cpp";
// Serves as both user and group id when a test drops root or gives a file away.
constexpr uid_t kNobody = 65534;

// Uses the monotonic clock, so a change of the system time cannot distort a measured duration.
double nowSec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Names of the leftover temporary files in a directory, in the unspecified order of readdir, so a
// caller expecting several must sort them. A directory that cannot be opened gives an empty list,
// the same as one without leftovers.
std::vector<std::string> temporaries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (strstr(e->d_name, ".vytmp."))
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// A tmpfs over a temporary directory, in a mount namespace of this test process's own, so that
// the rounds below cost memory copies rather than disk syncs. Without the rights for it the
// directory stays on its own file system (slower, same checks).
class PrivateTmpfs
{
  public:
    explicit PrivateTmpfs(const std::string &dir) : dir_(dir)
    {
        // The steps depend on their order: first an own mount namespace, then private propagation
        // for the whole tree, so that the new mount does not spread to other namespaces, and last
        // the tmpfs. The first failure stops the chain and leaves mounted_ false.
        mounted_ = unshare(CLONE_NEWNS) == 0 &&
                   mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m,mode=0700") == 0;
    }
    ~PrivateTmpfs()
    {
        // The lazy detach works even if something still holds a file open on the mount.
        if (mounted_)
            umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    std::string dir_;
    bool mounted_ = false;
};

TEST(DurableWrite, KilledWritersLeaveTheWholeOldOrTheWholeNewFile)
{
    TempDir t;
    PrivateTmpfs fs(t.path());
    const std::string path = t.file("settings.conf");
    const size_t size = 4u << 20;
    std::string a(size, 'a'), b(size, 'b');
    for (size_t i = 0; i < size; i += 64) {
        a[i] = '\n';
        b[i] = '\n';
    }
    ASSERT_EQ(VerIdAzav_File_writeSimply(path.c_str(), a.data(), static_cast<int32_t>(size)),
              static_cast<int32_t>(size));
    // Kill delays spread over one and a half rewrites: most land inside one, some after it.
    double t0 = nowSec();
    ASSERT_EQ(VerIdAzav_File_writeSimply(path.c_str(), b.data(), static_cast<int32_t>(size)),
              static_cast<int32_t>(size));
    const double once = nowSec() - t0;
    const long spanUs = std::clamp(static_cast<long>(once * 1.5e6), 1000L, 20000L);

    // The file must always be exactly one of the two contents.
    std::string now(size + 1, '\0');
    auto whichContent = [&]() -> int {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        size_t got = 0;
        ssize_t n;
        while ((n = read(fd, &now[got], now.size() - got)) > 0)
            got += static_cast<size_t>(n);
        close(fd);
        if (got != size)
            return -1;
        return memcmp(now.data(), a.data(), size) == 0   ? 0
               : memcmp(now.data(), b.data(), size) == 0 ? 1
                                                         : -1;
    };
    int kills = 0, midWrite = 0, changed = 0;
    int last = whichContent();
    for (int i = 0; i < 200; ++i) {
        // The kill delay counts from the child's first rewrite, not from the fork: a forked
        // child of a loaded (or instrumented) test takes longer to start than the window.
        int aReady[2];
        ASSERT_EQ(pipe2(aReady, O_CLOEXEC), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // First the content the file does not hold, so one completed rewrite shows.
            const std::string &other = last == 0 ? b : a;
            const std::string &same = last == 0 ? a : b;
            close(aReady[0]);
            (void)!write(aReady[1], "r", 1);
            for (int n = 0;; ++n) {
                const std::string &next = n % 2 ? same : other;
                VerIdAzav_File_writeSimply(path.c_str(), next.data(), static_cast<int32_t>(size));
            }
        }
        close(aReady[1]);
        char c;
        while (read(aReady[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(aReady[0]);
        usleep(static_cast<useconds_t>((i * 7919L) % spanUs));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ++kills;
        const int which = whichContent();
        ASSERT_GE(which, 0) << "round " << i << ": neither the old nor the new content";
        changed += which != last;
        last = which;
        if (!temporaries(t.path()).empty())
            ++midWrite;
    }
    EXPECT_EQ(kills, 200);
    EXPECT_GT(midWrite, 0) << "no kill landed inside a rewrite";
    if (fs.mounted() && spanUs < 20000) {
        EXPECT_GT(changed, 0) << "no writer ever completed a rewrite";
    }
    RecordProperty("killed_mid_write", midWrite);
    RecordProperty("content_changed", changed);
    // The next successful write removes what the killed writers left behind.
    ASSERT_EQ(VerIdAzav_File_writeSimply(path.c_str(), a.data(), static_cast<int32_t>(size)),
              static_cast<int32_t>(size));
    EXPECT_EQ(temporaries(t.path()), std::vector<std::string>{});
    EXPECT_EQ(readFile(path), a);
}

// Runs fn as an unprivileged user when root (root passes every permission check).
vy::test::ChildResult asUnprivileged(const std::function<int()> &fn)
{
    // The switch happens in a child, so the test process keeps its rights. The group goes first,
    // because after giving up root the process may no longer change it. A failed switch returns
    // 99, which the callers see as a nonzero status.
    return runInChild([&] {
        if (geteuid() == 0 && (setresgid(kNobody, kNobody, kNobody) != 0 ||
                               setresuid(kNobody, kNobody, kNobody) != 0))
            return 99;
        return fn();
    });
}

TEST(DurableWrite, ReadOnlyDirectoryFailsAndKeepsTheOldFile)
{
    TempDir t;
    // The unprivileged user must be able to pass through the temporary directory to reach the one
    // under test.
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    const std::string dir = t.file("ro");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string p = dir + "/settings";
    writeFile(p, "key=old\n");
    // The file itself stays writable: only the directory refuses new entries.
    ASSERT_EQ(chmod(p.c_str(), 0666), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
    }
    // A replacement needs a new directory entry for its temporary file, so removing write
    // permission here makes the stores fail although the file itself is writable.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    const std::string denied = strerror(EACCES);

    auto r = asUnprivileged([&] {
        LogLevelGuard g(0xFFFFFFFFu, 0);
        // Counts the calls that did not return -1 and becomes the exit status of the child, so 0
        // means that each store failed as expected.
        int bad = 0;
        bad += VerIdAzav_File_writeSimply(p.c_str(), "key=new\n", 8) != -1;
        bad += VerIdAzav_File_storeKeyValue(p.c_str(), "key", '=', "new") != -1;
        bad += VerIdAzav_File_storeValueS32(p.c_str(), 5) != -1;
        KeyValueMgr st = {};
        char aKey[] = "key", aValue[] = "new"; // the set trims its texts in place
        VerIdAzav_KeyValueMgr_add(&st, aKey, aValue);
        bad += VerIdAzav_File_KeyValueMgr_store(p.c_str(), &st, "=") != -1;
        VerIdAzav_KeyValueMgr_free(&st);
        bad += VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "key", "key=new\n") != -1;
        return bad;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Five calls give five lines, but not one each: storeValueS32 fails without a line, and
    // overwriteOrAppendLine512 gives two, one from the write it calls and one of its own. The size
    // 8 is the length of "key=new\n".
    EXPECT_EQ(
        normalize(r.err),
        errLine(kMod, "VerIdAzav_File_writeSimply",
                "open() Failed: " + p + ", Error: " + denied + "\n") +
            errLine(kMod, "VerIdAzav_File_storeKeyValue", "fopen Failed: " + p + "\n") +
            errLine(kMod, "VerIdAzav_File_KeyValueMgr_store", "fopen() Failed: " + p + ".\n") +
            errLine(kMod, "VerIdAzav_File_writeSimply",
                    "open() Failed: " + p + ", Error: " + denied + "\n") +
            errLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                    "writeSimply Failed, pFilePath: " + p + ", size: 8.\n"));
    EXPECT_EQ(readFile(p), "key=old\n");
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    // Gives the owner write permission back, which removing the directory's contents needs when
    // the test does not run as root.
    chmod(dir.c_str(), 0755);
}

// Rewrites that cannot read the old content do not replace it with a part of the new.
TEST(DurableWrite, UnreadableFileIsNotReplaced)
{
    TempDir t;
    // New entries are allowed here, unlike in the read-only test, so a replacement would be
    // possible and only the unreadable old content can stop it.
    ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);
    const std::string p = t.file("settings");
    writeFile(p, "a=1\nkey=old\n");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(p.c_str(), 0200), 0); // writable, not readable
    const std::string src = t.file("src");
    writeFile(src, "key=new\n");
    auto r = asUnprivileged([&] {
        LogLevelGuard g(0xFFFFFFFFu, 0);
        int bad = VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "key", "key=new\n") != -1;
        bad += VerIdAzav_File_mergeKeyVal(src.c_str(), p.c_str(), "=", 128) != -1;
        return bad;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("VerIdAzav_File_KeyValueMgr_parse() Failed, pFileDst: " + p + "!\n"),
              std::string::npos)
        << r.err;
    // Makes the file readable again, since the comparison below reads it in this process, which
    // may not be root.
    chmod(p.c_str(), 0600);
    EXPECT_EQ(readFile(p), "a=1\nkey=old\n");
}

TEST(DurableWrite, LinksAreFollowedAndKept)
{
    TempDir t;
    ASSERT_EQ(mkdir(t.file("real").c_str(), 0755), 0);
    writeFile(t.file("real/settings"), "old");
    // A relative target is resolved from the directory of the link, not from the working
    // directory. The chain runs link2, link, real/settings.
    ASSERT_EQ(symlink("real/settings", t.file("link").c_str()), 0);         // relative
    ASSERT_EQ(symlink(t.file("link").c_str(), t.file("link2").c_str()), 0); // chain
    EXPECT_EQ(VerIdAzav_File_writeSimply(t.file("link2").c_str(), "new", 3), 3);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and hide that a link had been replaced
    // by a regular file.
    ASSERT_EQ(lstat(t.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(t.file("link2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(t.file("real/settings")), "new");
    // Both directories are checked, because a temporary could be left beside the link or beside
    // its target.
    EXPECT_EQ(temporaries(t.path()), std::vector<std::string>{});
    EXPECT_EQ(temporaries(t.file("real")), std::vector<std::string>{});
    // A dangling link gets its target created (the lookup before the store logs the miss).
    LogLevelGuard quiet(0, 0);
    ASSERT_EQ(symlink("real/fresh", t.file("dangling").c_str()), 0);
    EXPECT_EQ(VerIdAzav_File_storeKeyValue(t.file("dangling").c_str(), "k", '=', "v"), 0);
    EXPECT_EQ(readFile(t.file("real/fresh")), "k=v");
}

// Links that loop, or chain further than the system follows: the whole-file writers refuse with
// the system's ELOOP, and every link stays as it was.
TEST(DurableWrite, LinkLoopsAndOverlongChainsAreRefused)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    ASSERT_EQ(symlink("b.conf", t.file("a.conf").c_str()), 0);
    ASSERT_EQ(symlink("a.conf", t.file("b.conf").c_str()), 0);
    // l0 -> l1 -> ... -> l<n> -> real: 41 links are one more than the system follows.
    writeFile(t.file("real"), "old");
    auto chain = [&](const std::string &prefix, int links) {
        for (int i = 0; i < links; ++i) {
            const std::string next = i + 1 < links ? prefix + std::to_string(i + 1) : "real";
            EXPECT_EQ(symlink(next.c_str(), t.file(prefix + std::to_string(i)).c_str()), 0);
        }
        return t.file(prefix + "0");
    };
    const std::string longChain = chain("l", 41);
    for (const std::string &p : {t.file("a.conf"), longChain}) {
        SCOPED_TRACE(p);
        int32_t rc = 0;
        auto c = capture([&] { rc = VerIdAzav_File_writeSimply(p.c_str(), "new", 3); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(normalize(c.err),
                  errLine(kMod, "VerIdAzav_File_writeSimply",
                          "open() Failed: " + p + ", Error: " + strerror(ELOOP) + "\n"));
        c = capture([&] { rc = VerIdAzav_File_storeStringX(p.c_str(), nullptr); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(normalize(c.err),
                  errLine(kMod, "VerIdAzav_File_storeStringX", "fopen Failed: " + p + "\n"));
    }
    char aTarget[16] = {};
    ASSERT_GT(readlink(t.file("a.conf").c_str(), aTarget, sizeof aTarget - 1), 0);
    EXPECT_STREQ(aTarget, "b.conf");
    struct stat st;
    for (const char *n : {"a.conf", "b.conf", "l0", "l40"}) {
        ASSERT_EQ(lstat(t.file(n).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << n;
    }
    EXPECT_EQ(readFile(t.file("real")), "old");
    EXPECT_EQ(temporaries(t.path()), std::vector<std::string>{});
    // A chain of 40 is the longest the system follows: it is written through.
    EXPECT_EQ(VerIdAzav_File_writeSimply(chain("m", 40).c_str(), "new", 3), 3);
    EXPECT_EQ(readFile(t.file("real")), "new");
}

TEST(DurableWrite, NonRegularTargetsAreWrittenInPlace)
{
    TempDir t;
    const std::string fifo = t.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading or writing blocks until the other end is opened, so the reader
    // has to be a second process. The two opens wait for each other, and no other synchronisation
    // is needed.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[16];
        ssize_t n = read(fd, buf, sizeof buf);
        // _exit ends the child without running the test framework's exit handlers or flushing
        // output buffers copied from the parent. The status tells the parent whether exactly "abc"
        // arrived.
        _exit(n == 3 && memcmp(buf, "abc", 3) == 0 ? 0 : 1);
    }
    EXPECT_EQ(VerIdAzav_File_writeSimply(fifo.c_str(), "abc", 3), 3);
    // Starts at a value that does not count as a normal exit, so a failed waitpid cannot pass the
    // check below.
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    // A replacement by rename would have left a regular file under this name.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(temporaries(t.path()), std::vector<std::string>{});
}

TEST(DurableWrite, ReplacementKeepsModeAndOwner)
{
    TempDir t;
    const std::string p = t.file("settings");
    const bool bRoot = geteuid() == 0;
    // A set-user-id bit survives the change of owner that follows the write.
    for (mode_t mode : {0640u, 04750u}) {
        writeFile(p, "k=1");
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        // Only root can give a file away, so the owner checks run only then; the mode is checked
        // for any user.
        if (bRoot) {
            ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(chmod(p.c_str(), mode), 0); // the change of owner cleared set-id bits
        }
        struct stat before;
        ASSERT_EQ(stat(p.c_str(), &before), 0);
        EXPECT_EQ(VerIdAzav_File_storeKeyValue(p.c_str(), "k", '=', "2"), 0);
        struct stat after;
        ASSERT_EQ(stat(p.c_str(), &after), 0);
        // The old file still exists while the new one is written, so the two cannot share an inode
        // number.
        EXPECT_NE(after.st_ino, before.st_ino); // replaced, not rewritten in place
        // The mask 07777 includes the set-id and sticky bits; with 0777 the loss of the 04000 bit
        // would go unnoticed.
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
        if (bRoot) {
            EXPECT_EQ(after.st_uid, kNobody);
            EXPECT_EQ(after.st_gid, kNobody);
        }
        EXPECT_EQ(readFile(p), "k=2");
    }
}

TEST(DurableWrite, StrayTemporariesOfDeadWritersAreRemoved)
{
    TempDir t;
    // A child that exits at once and is reaped supplies a process id whose process has ended.
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string d = std::to_string(dead);
    // The name holds the target file, the writer's process id and a number. The three strays
    // differ in one point each: a dead writer of this file, a live one (the parent process, which
    // is still running) and a dead writer of another file.
    const std::string strayDead = ".settings.vytmp." + d + ".3";
    const std::string strayLive = ".settings.vytmp." + std::to_string(getppid()) + ".0";
    const std::string strayOther = ".other.vytmp." + d + ".0";
    for (const std::string &n : {strayDead, strayLive, strayOther})
        writeFile(t.file(n), "partial");
    EXPECT_EQ(VerIdAzav_File_writeSimply(t.file("settings").c_str(), "x", 1), 1);
    std::vector<std::string> left = temporaries(t.path());
    std::sort(left.begin(), left.end());
    // Writing "settings" removes only its own stray from the dead process. A live writer may still
    // be using its temporary, and the one for "other" belongs to a different target.
    std::vector<std::string> want = {strayOther, strayLive};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

// A writer's temporary that fills the file system, its writer alive at one store and dead by the
// next (which finds the directory unchanged, so nothing to sweep first): the store that runs out
// of space removes it and succeeds. A stray left after a store is swept by the next one.
TEST(DurableWrite, StrayThatFillsTheFileSystemIsRemovedByTheNextStore)
{
    TempDir t;
    expectInMountNamespace({t.path()}, [&] {
        const std::string small = t.file("small");
        ASSERT_TRUE(mountSmallTmpfs(small, "256k")) << strerror(errno);
        const std::string target = small + "/settings";
        pid_t writer = fork();
        if (writer == 0) {
            pause();
            _exit(0);
        }
        const std::string stray = small + "/.settings.vytmp." + std::to_string(writer) + ".0";
        writeFile(stray, std::string(240 * 1024, 'p'));
        EXPECT_EQ(VerIdAzav_File_writeSimply(target.c_str(), "old", 3), 3); // its writer lives
        EXPECT_EQ(temporaries(small), std::vector<std::string>{stray.substr(small.size() + 1)});
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        const std::string content(64 * 1024, 'n');
        EXPECT_EQ(VerIdAzav_File_writeSimply(target.c_str(), content.data(),
                                             static_cast<int32_t>(content.size())),
                  static_cast<int32_t>(content.size()));
        EXPECT_EQ(readFile(target), content);
        EXPECT_EQ(temporaries(small), std::vector<std::string>{});
        writeFile(stray, "partial");
        EXPECT_EQ(VerIdAzav_File_writeSimply(target.c_str(), "x", 1), 1);
        EXPECT_EQ(temporaries(small), std::vector<std::string>{});
    });
}

// In a large directory (thousands of other files, as /var may be) that others keep changing, a
// store reads the listing at most every 2 s: a stray that appears after a store waits for the
// first store after that, which removes it.
TEST(DurableWrite, LargeDirectoriesAreSweptAtMostEveryTwoSeconds)
{
    TempDir t;
    PrivateTmpfs fs(t.path());
    for (int i = 0; i < 5000; ++i)
        writeFile(t.file("other-" + std::to_string(i)), "");
    const std::string target = t.file("settings");
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string stray = ".settings.vytmp." + std::to_string(dead) + ".0";
    writeFile(t.file(stray), "partial");
    EXPECT_EQ(VerIdAzav_File_writeSimply(target.c_str(), "a", 1), 1); // first store: swept
    EXPECT_EQ(temporaries(t.path()), std::vector<std::string>{});
    writeFile(t.file(stray), "partial");
    EXPECT_EQ(VerIdAzav_File_writeSimply(target.c_str(), "b", 1), 1);
    EXPECT_EQ(temporaries(t.path()), std::vector<std::string>{stray});
    usleep(2100 * 1000);
    EXPECT_EQ(VerIdAzav_File_writeSimply(target.c_str(), "c", 1), 1);
    EXPECT_EQ(temporaries(t.path()), std::vector<std::string>{});
    EXPECT_EQ(readFile(target), "c");
}

// Threads of one process replacing the same file: each replacement is whole, and none leaves a
// temporary behind.
TEST(DurableWriteConcurrent, ThreadsReplacingOneFileLeaveOneWholeContent)
{
    TempDir t;
    const std::string p = t.file("settings");
    constexpr int kThreads = 4, kRounds = 20;
    std::vector<std::string> contents;
    // Each thread writes 64 KiB of its own letter, 'a' to 'd', so a mixed or shortened result
    // equals none of the four strings.
    for (int i = 0; i < kThreads; ++i)
        contents.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
    std::atomic<int> failures{0};
    Workers workers;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, because the loop changes i while the threads run. The
        // rest is shared by reference and stays alive until the join; contents is only read, and
        // failures is atomic.
        workers.start([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string &c = contents[static_cast<size_t>(i)];
                if (VerIdAzav_File_writeSimply(p.c_str(), c.data(),
                                               static_cast<int32_t>(c.size())) !=
                    static_cast<int32_t>(c.size()))
                    ++failures;
            }
        });
    }
    workers.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string now = readFile(p);
    // Which thread wrote last is not determined, so any one of the four contents is accepted.
    EXPECT_NE(std::find(contents.begin(), contents.end(), now), contents.end());
    EXPECT_EQ(temporaries(t.path()), std::vector<std::string>{});
}

} // namespace durable_write_test
