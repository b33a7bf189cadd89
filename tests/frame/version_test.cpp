// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "support/child.hpp"
#include "support/mount_ns.hpp"
#include "support/tempdir.hpp"
#include "support/version_lines.hpp"

namespace version_test
{

// Checks what VerIdAzav_Version_printDateCompiled prints and which record it leaves on disk. The
// file tests run inside withPrivateVar, so the record file starts out absent and the machine's own
// /var stays untouched. versionFile() works out the expected path from the current user and the
// mounts of the moment, and record() rebuilds the expected bytes, so both must be called in the
// same namespace and as the same user as the call they check. Cases that need another user go one
// process deeper through asUser, while the root side plants files before it and inspects them
// after it.
const ModuleLines kLog("vycomm_version.cpp");
const std::string kFn = "VerIdAzav_Version_printDateCompiled";
constexpr uid_t kOtherUid = 65534; // nobody, in every Debian passwd
// Must have no password entry: UserWithoutPasswordEntry asserts this.
// ForeignOrLinkedUserDirectoryIsRefused uses it as an owner that is neither kOtherUid nor root.
constexpr uid_t kStrangerUid = 54321;

std::string procName()
{
    char aName[32] = {0};
    VerIdAzav_System_getCurrentProcessName(aName, sizeof aName);
    return aName;
}

std::string loginName()
{
    // A user without an entry gives an empty name, so versionDir() is of no use for kStrangerUid
    // and that test builds its directory itself.
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// The directory the table picks for this process ("/var/" or "/var/tmp/", a per-user directory
// below it for users other than root).
std::string versionDir()
{
    // access() judges by the real user id and fails on a read-only mount even for root. The result
    // therefore changes with chmod, remount and asUser: for a user named nobody it is
    // "/var/tmp/nobody/" while /var is closed and "/var/nobody/" once it has mode 0777.
    std::string dir = access("/var/", W_OK) == 0 ? "/var/" : "/var/tmp/";
    return loginName() == "root" ? dir : dir + loginName() + "/";
}

std::string versionFile()
{
    return versionDir() + "VyVersion_" + procName();
}

std::string record(const std::string &owner, const std::string &commit)
{
    // The date and time are the literals that printVersion() passes, so the two must change
    // together. A null commit is expected here as "NULL", although the console line says
    // "Unknown".
    return owner + ":\n\tCompiled Time: Dec  4 2026, 05:27:08\n\tCommit: " + commit + "\n";
}

void printVersion(const char *pOwner, const char *pCommit)
{
    VerIdAzav_Version_printDateCompiled(pOwner, "Dec  4 2026", "05:27:08", pCommit);
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat() looks at the last path element itself, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// Whether a date and time in the compiler's forms ("Dec 24 2026, 05:27:08") start text at pos.
bool isDateTimeAt(const std::string &text, size_t pos)
{
    // The shape is 21 characters long, the number isLibraryRecordOnly() adds for the date and
    // time.
    const std::string shape = "Aaa 99 9999, 99:99:99"; // A upper, a lower, 9 digit (day: space too)
    if (text.size() < pos + shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // The ctype functions are undefined for negative values other than EOF, which a plain char
        // above 0x7F could become.
        const unsigned char ch = static_cast<unsigned char>(text[pos + i]);
        // Index 4 is the tens digit of the day, which the compiler pads with a space, as in "Dec
        // 4 2026".
        const bool ok = shape[i] == 'A'   ? isupper(ch)
                        : shape[i] == 'a' ? islower(ch)
                        : shape[i] == '9' ? isdigit(ch) || (i == 4 && ch == ' ')
                                          : ch == static_cast<unsigned char>(shape[i]);
        if (!ok)
            return false;
    }
    return true;
}

// The library's own record as a process start leaves it (its build date and time vary).
bool isLibraryRecordOnly(const std::string &text)
{
    const std::string head = "VerIdAzav:\n\tCompiled Time: ";
    const std::string tail = "\n\tCommit: " VY_BUILD_COMMIT_TEXT "\n";
    // The exact length rules out a second record or stray bytes between head and tail. It also
    // comes first so that head and tail cannot overlap in a short text.
    return text.size() == head.size() + 21 + tail.size() && text.starts_with(head) &&
           text.ends_with(tail) && isDateTimeAt(text, head.size());
}

// Runs body in a forked child with an empty tmpfs on /var holding an empty /var/tmp (mode 1777);
// gtest failures in the child fail the test, an unavailable namespace skips it.
template <typename Body> void withPrivateVar(Body body)
{
    expectInMountNamespace({"/var"}, [&] {
        // The umask can take bits from the mode given to mkdir(), so chmod() sets the full 01777
        // that lets other users create their directories there.
        if (mkdir("/var/tmp", 0777) != 0 || chmod("/var/tmp", 01777) != 0) {
            ADD_FAILURE() << "cannot make /var/tmp in the private /var: " << strerror(errno);
            return;
        }
        body();
    });
}

// Runs body in a further child as user uid (from root); failures are reported in its output.
void asUser(uid_t uid, const std::function<void()> &body)
{
    // Giving up root cannot be undone, so it happens in a child and the caller stays root for its
    // later checks.
    auto r = runInChild([&] {
        // The group goes first, because after setuid() the process no longer has the right to
        // change it. The uid also serves as the group id.
        if (setgid(uid) != 0 || setuid(uid) != 0) {
            ADD_FAILURE() << "cannot become uid " << uid << ": " << strerror(errno);
            return 2;
        }
        body();
        // Failures recorded in the child do not reach the parent's test result by themselves, so
        // the exit status carries them: 1 for a failed check, 2 for a user change that did not
        // work.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

bool remountReadOnly(const char *pPath)
{
    // With MS_BIND the remount changes the flags of this one mount only, so a tmpfs mounted below
    // it stays writable. The flags given replace the old ones, which is why MS_NOSUID is named
    // again.
    if (mount(nullptr, pPath, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID, nullptr) == 0)
        return true;
    ADD_FAILURE() << "cannot remount " << pPath << " read-only: " << strerror(errno);
    return false;
}

TEST(Version, NumberIsFixed)
{
    EXPECT_EQ(VerIdAzav_Version_get(), 0x01000100u);
}

TEST(VersionFile, ConsoleLinesAndRecordsOfOwners)
{
    withPrivateVar([] {
        const std::string path = versionFile();
        // Every level bit is set, but the second argument 0 keeps the debug lines out, so the
        // output can be compared as a whole.
        LogLevelGuard level(0xFFFFFFFFu, 0);
        auto c = capture([] { printVersion("VerIdAzav", "abc123"); });
        EXPECT_EQ(
            normalizeVersion(c.out),
            contentLine("35", "Owner:VerIdAzav, Proc:" + procName() + ", @N\n") +
                contentLine("33", "VerIdAzav: Compile date: DATE TIME, SVN:abc123, Process: " +
                                      procName() + "\n"));
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(readFile(path), record("VerIdAzav", "abc123"));

        // A second component is recorded once; its console lines print every time.
        for (int i = 0; i < 2; ++i) {
            c = capture([] { printVersion("svcd", nullptr); });
            EXPECT_EQ(normalizeVersion(c.out),
                      contentLine("35", "Owner:svcd, Proc:" + procName() + ", @N\n") +
                          contentLine("33", "svcd: Compile date: Dec  4 2026 05:27:08, "
                                            "SVN:Unknown, Process: " +
                                                procName() + "\n"));
        }
        EXPECT_EQ(readFile(path), record("VerIdAzav", "abc123") + record("svcd", "NULL"));

        // An owner whose name only occurs inside other lines is still recorded.
        printVersion("Commit", "c");
        // "Commit:" already stands in the file twice, each time behind a tab, so a plain text
        // search would wrongly find this owner.
        EXPECT_EQ(readFile(path),
                  record("VerIdAzav", "abc123") + record("svcd", "NULL") + record("Commit", "c"));

        // The library's record (any case) starts the file again.
        printVersion("veridazav", "def");
        // All three earlier records are gone, and the new one keeps the spelling of the caller.
        EXPECT_EQ(readFile(path), record("veridazav", "def"));
    });
}

// A cut record keeps its line break (255 bytes with it), so the next owner's record starts a line
// of its own and is found there at the next call.
TEST(VersionFile, LongRecordIsCutTo255BytesWithItsLineBreak)
{
    withPrivateVar([] {
        const std::string commit(300, 'c');
        // Head, date line and "\n\tCommit: " take 58 characters, so 196 of the 300 c's remain
        // before the line break that is byte 255.
        const std::string cut = record("VerIdAzav", commit).substr(0, 254) + "\n";
        printVersion("VerIdAzav", commit.c_str());
        EXPECT_EQ(readFile(versionFile()), cut);
        for (int i = 0; i < 2; ++i)
            printVersion("svcd", "x");
        EXPECT_EQ(readFile(versionFile()), cut + record("svcd", "x"));

        // An owner name that fills the record: its head line alone, recorded once.
        const std::string owner(300, 'o');
        // The cut leaves 254 o's without a colon or a body line, and the second call must still
        // recognise that line as this owner's record.
        for (int i = 0; i < 2; ++i)
            printVersion(owner.c_str(), "x");
        EXPECT_EQ(readFile(versionFile()), cut + record("svcd", "x") + owner.substr(0, 254) + "\n");
    });
}

// Lines that only look like an owner's record: the head glued behind another record's cut line,
// a head line without its body, and a last line without its break. The owner is recorded, on a
// line of its own.
TEST(VersionFile, LinesThatAreNoWholeRecordAreNotTakenForOne)
{
    // A record counts only as a full line "svcd:" followed by a full line that begins with
    // "\tCompiled Time: ". The cases break this in turn: head not at a line start, a line in
    // between, the wrong next line, no break after the head, no break after the body line.
    const std::string kCases[] = {
        "VerIdAzav:\n\tCompiled Time: x\n\tCommit: ccccsvcd:\n\tCompiled Time: x\n",
        "svcd:\nsvcd\n\tCompiled Time: x\n",
        "svcd:\n\tCommit: x\n",
        "x:\n\tCompiled Time: x\n\tCommit: x\nsvcd:",
        "svcd:\n\tCompiled Time: x",
    };
    for (const std::string &before : kCases) {
        SCOPED_TRACE(before);
        withPrivateVar([&] {
            const std::string path = versionFile();
            // For root this is /var/ itself and the call fails harmlessly; for other users it
            // makes the directory that writeFile() needs.
            mkdir(versionDir().c_str(), 0777);
            writeFile(path, before);
            // The first call must add a record, and the second must find it behind the misleading
            // lines and add nothing.
            for (int i = 0; i < 2; ++i)
                printVersion("svcd", "x");
            // Where the last line is open, the library is expected to close it first: "svcd:"
            // becomes "svcd:\n" and then the whole record.
            const std::string sep = before.ends_with('\n') ? "" : "\n";
            EXPECT_EQ(readFile(path), before + sep + record("svcd", "x"));
        });
    }
    // A whole record among other lines: found, nothing added.
    withPrivateVar([] {
        const std::string path = versionFile();
        // The different time and the absent Commit line do not matter: head and time line are
        // enough to be found.
        const std::string before = "svcd\nsvcd:\n\tCompiled Time: y\n";
        mkdir(versionDir().c_str(), 0777);
        writeFile(path, before);
        printVersion("svcd", "x");
        EXPECT_EQ(readFile(path), before);
    });
}

TEST(VersionFile, LevelZeroPrintsNothingButRecords)
{
    withPrivateVar([] {
        // Level 0 silences the debug lines too, even with the second argument 1, while the file is
        // written whatever the level.
        LogLevelGuard level(0, 1);
        auto c = capture([] { printVersion("VerIdAzav", nullptr); });
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(readFile(versionFile()), record("VerIdAzav", "NULL"));
    });
}

TEST(VersionFile, DebugLinesNameLoginAndPath)
{
    withPrivateVar([] {
        LogLevelGuard level(VY_LEVEL_DEBUG, 1);
        auto c = capture([] { printVersion("VerIdAzav", "x"); });
        const std::string out = normalizeVersion(c.out);
        EXPECT_NE(out.find(kLog.dbg(kFn, "<2> pLogin: " + loginName() + "\n")), std::string::npos)
            << out;
        // The path line must be the last one printed, whereas the login line may stand anywhere.
        EXPECT_TRUE(out.ends_with(kLog.dbg(kFn, "aFilePath: " + versionFile() + "\n"))) << out;
    });
}

TEST(VersionFile, ProcessStartsLeaveOneLibraryRecord)
{
    withPrivateVar([] {
        // The program runs as a process of its own, so its name, not procName(), ends the path.
        const std::string path = versionDir() + "VyVersion_host_startup";
        // The second start finds the first one's record; appending instead of starting again would
        // fail the length check in isLibraryRecordOnly().
        for (int i = 0; i < 2; ++i) {
            auto r = runProgram(hostPath("host_startup"), {}, {{"VYCOMM_DEBUG_ON", kUnset}});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(isLibraryRecordOnly(readFile(path))) << readFile(path);
        }
    });
}

// The hook's level 0x8 silences the version lines at load; the record is still made.
TEST(VersionFile, HostHookLevelSilencesTheLoadTimeLinesOnly)
{
    withPrivateVar([] {
        auto r = runProgram(hostPath("host_hook"), {}, {{"VYCOMM_DEBUG_ON", "1"}});
        EXPECT_EQ(r.status, 0) << r.err;
        // The exact comparison also shows that no version line came before the program's own line.
        EXPECT_EQ(r.out, "level=0x00000008\n");
        const std::string text = readFile(versionDir() + "VyVersion_host_hook");
        EXPECT_TRUE(isLibraryRecordOnly(text)) << text;
    });
}

TEST(VersionFile, TwentyProcessesOfOneNameStartedTogether)
{
    withPrivateVar([] {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> pids;
        for (int i = 0; i < 20; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                // A child that kept its copy of the write end would never see the end of the pipe
                // and would wait forever.
                close(gate[1]);
                char c;
                // Nothing is ever written to the pipe: read() returns 0 once the last write end is
                // closed, and only an interrupted read is repeated.
                while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
                }
                int devNull = open("/dev/null", O_WRONLY);
                dup2(devNull, 1);
                execProgram(hostPath("host_startup"), "host_startup", {});
            }
            if (pid > 0)
                pids.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]); // all start now
        // Checked after the gate is open, so that a failed fork() does not leave the other
        // children blocked.
        ASSERT_EQ(pids.size(), 20u);
        for (pid_t pid : pids) {
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::string text = readFile(versionDir() + "VyVersion_host_startup");
        // Twenty writers must leave one whole record, neither doubled nor mixed.
        EXPECT_TRUE(isLibraryRecordOnly(text)) << text;
    });
}

// Links, special files and foreign directories planted where the record goes are never followed
// or written.
TEST(VersionFile, PlantedFilesAreNotFollowed)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root (the file goes to /var/ itself)";
    struct Case {
        // The name also selects the final check: one that ends in "link to a file" means that
        // /var/target exists and must keep its text.
        const char *name;
        std::function<void(const std::string &)> plant;
        std::string warning; // after the path
    };
    // Each plant function puts its obstacle at the exact record path. The fifo has no reader, so
    // an open for writing that waits for one would hang the test.
    const Case cases[] = {
        {"link to a file",
         [](const std::string &p) {
             writeFile("/var/target", "keep\n");
             ASSERT_EQ(symlink("/var/target", p.c_str()), 0);
         },
         "open() Failed: %p, Error: Too many levels of symbolic links\n"},
        {"dangling link",
         [](const std::string &p) { ASSERT_EQ(symlink("/var/target", p.c_str()), 0); },
         "open() Failed: %p, Error: Too many levels of symbolic links\n"},
        {"hard link to a file",
         [](const std::string &p) {
             writeFile("/var/target", "keep\n");
             // A hard link has the file type of a regular file, so the type alone cannot lead to
             // the warning expected here.
             ASSERT_EQ(link("/var/target", p.c_str()), 0);
         },
         "Not a regular file: %p\n"},
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "Not a regular file: %p\n"},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
         "open() Failed: %p, Error: Is a directory\n"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        withPrivateVar([&] {
            const std::string path = versionFile();
            tc.plant(path);
            LogLevelGuard level(VY_LEVEL_WARN, 0);
            auto c = capture([] { printVersion("VerIdAzav", "x"); });
            std::string warning = tc.warning;
            // Each warning holds one "%p"; without it find() would return npos and replace() would
            // throw.
            warning.replace(warning.find("%p"), 2, path);
            EXPECT_EQ(normalize(c.out), kLog.warn(kFn, warning));
            // The link's target is neither written nor created.
            if (std::string(tc.name).ends_with("link to a file"))
                EXPECT_EQ(readFile("/var/target"), "keep\n");
            else
                EXPECT_FALSE(exists("/var/target"));
        });
    }
}

TEST(VersionFile, OtherUserGetsPerUserDirectory)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    for (bool bVarWritable : {true, false}) {
        SCOPED_TRACE(bVarWritable ? "/var writable" : "/var not writable");
        withPrivateVar([&] {
            if (bVarWritable) {
                // Done while still root, since the other user could not change the mode of /var.
                ASSERT_EQ(chmod("/var", 0777), 0);
            }
            asUser(kOtherUid, [&] {
                const std::string login = loginName();
                const std::string dir = (bVarWritable ? "/var/" : "/var/tmp/") + login + "/";
                EXPECT_EQ(versionDir(), dir);
                LogLevelGuard level(0xFFFFFFFFu, 1);
                auto c = capture([] { printVersion("svcd", "x"); });
                EXPECT_NE(normalize(c.out).find(kLog.dbg(kFn, "<2> pLogin: " + login + "\n")),
                          std::string::npos)
                    << c.out;
                EXPECT_EQ(readFile(dir + "VyVersion_" + procName()), record("svcd", "x"));
                struct stat st;
                ASSERT_EQ(lstat(dir.c_str(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                // The directory did not exist before the call, so its owner shows that the call
                // made it as this user.
                EXPECT_EQ(st.st_uid, kOtherUid);
            });
        });
    }
}

// A user without a password entry falls back to the terminal's login name, if there is one.
TEST(VersionFile, UserWithoutPasswordEntry)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    ASSERT_EQ(getpwuid(kStrangerUid), nullptr) << "uid " << kStrangerUid << " has an entry here";
    withPrivateVar([] {
        ASSERT_EQ(chmod("/var", 0777), 0);
        asUser(kStrangerUid, [] {
            char aLogin[256] = {0};
            // Whether a terminal login exists depends on where the tests run, so both outcomes
            // have their own expectations below.
            const bool bTerm = getlogin_r(aLogin, sizeof aLogin) == 0 && aLogin[0];
            LogLevelGuard level(VY_LEVEL_ERROR | VY_LEVEL_DEBUG, 1);
            auto c = capture([] { printVersion("svcd", "x"); });
            const std::string out = normalize(c.out);
            if (!bTerm) {
                EXPECT_NE(out.find(kLog.dbg(kFn, "<1> pLogin: (null)\n")), std::string::npos)
                    << out;
                EXPECT_EQ(normalize(c.err), kLog.err(kFn, "if (!pLogin)\n"));
                return;
            }
            const std::string login = aLogin;
            EXPECT_NE(out.find(kLog.dbg(kFn, "<1> pLogin: " + login + "\n")), std::string::npos)
                << out;
            // The directory follows the login name, not the uid: a terminal login of root leads to
            // /var/ itself even for this user.
            const std::string dir = login == "root" ? "/var/" : "/var/" + login + "/";
            EXPECT_TRUE(out.ends_with(
                kLog.dbg(kFn, "aFilePath: " + dir + "VyVersion_" + procName() + "\n")))
                << out;
        });
    });
}

TEST(VersionFile, ForeignOrLinkedUserDirectoryIsRefused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to plant directories of other users";
    struct passwd *pw = getpwuid(kOtherUid);
    ASSERT_NE(pw, nullptr);
    // Copied at once, because getpwuid() may reuse its storage at the next call.
    const std::string login = pw->pw_name;
    const std::string dir = "/var/tmp/" + login;
    for (bool bLink : {false, true}) {
        SCOPED_TRACE(bLink ? "link to a directory of the user" : "directory of a stranger");
        withPrivateVar([&] {
            if (bLink) {
                ASSERT_EQ(mkdir("/var/tmp/elsewhere", 0777), 0);
                // The target belongs to the right user, so only the link itself can be the reason
                // for the refusal.
                ASSERT_EQ(chown("/var/tmp/elsewhere", kOtherUid, kOtherUid), 0);
                ASSERT_EQ(symlink("/var/tmp/elsewhere", dir.c_str()), 0);
            } else {
                ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
                // Mode 0777 would let the user write here, which leaves the foreign owner as the
                // only reason to refuse.
                ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
                ASSERT_EQ(chown(dir.c_str(), kStrangerUid, kStrangerUid), 0);
            }
            asUser(kOtherUid, [&] {
                LogLevelGuard level(VY_LEVEL_WARN, 0);
                auto c = capture([] { printVersion("svcd", "x"); });
                EXPECT_EQ(normalize(c.out), kLog.warn(kFn, "Not a directory owned by " + login +
                                                               " or root: " + dir + "/\n"));
            });
            // Checked as root after the child has ended. With the link in place, this path and the
            // next lead to the same file.
            EXPECT_FALSE(exists(dir + "/VyVersion_" + procName()));
            EXPECT_FALSE(exists("/var/tmp/elsewhere/VyVersion_" + procName()));
        });
    }
}

TEST(VersionFile, ReadOnlyVarUsesVarTmpThenNothing)
{
    withPrivateVar([] {
        // /var/tmp becomes a mount of its own, so that making /var read-only leaves it writable
        // for the first half of the test.
        ASSERT_EQ(mount("tmpfs", "/var/tmp", "tmpfs", MS_NOSUID, "mode=1777,size=1m"), 0)
            << strerror(errno);
        ASSERT_TRUE(remountReadOnly("/var"));
        const std::string dir =
            loginName() == "root" ? std::string("/var/tmp/") : "/var/tmp/" + loginName() + "/";
        printVersion("VerIdAzav", "x");
        EXPECT_EQ(readFile(dir + "VyVersion_" + procName()), record("VerIdAzav", "x"));

        ASSERT_TRUE(remountReadOnly("/var/tmp"));
        LogLevelGuard level(0xFFFFFFFFu, 0);
        auto c = capture([] { printVersion("svcd", "x"); });
        // The owner and compile date lines may still come first; the warning must be the last
        // line.
        EXPECT_TRUE(normalize(c.out).ends_with(
            kLog.warn(kFn, "No Permission to Write /var/ or /var/tmp!\n")))
            << c.out;
    });
}

} // namespace version_test
