// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/emulation.hpp"

namespace system_test
{

const ModuleLines kLog("vycomm_system.cpp");

// A random name no other process carries (at most 15 characters, the kernel's limit).
std::string uniqueName(const char *tag)
{
    // Keeps two names made within the same second from sharing the same pid and time input.
    static unsigned counter = 0;
    char buf[16];
    unsigned r = (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr) ^ (++counter * 40503u) ^
                 (unsigned)rand();
    // "vy", a one-letter tag and 8 hex digits make 11 characters. A tag longer than 5 would push
    // random digits past the limit of 15 and cut them off.
    snprintf(buf, sizeof buf, "vy%s%08x", tag, r);
    return buf;
}

// A child of this test running the host program with the given argv[0] and arguments and
// the given kernel name; it stays until stop() or its death.
class NamedChild
{
  public:
    NamedChild(const std::string &argv0, const std::vector<std::string> &args,
               const std::string &comm)
    {
        int in[2], out[2];
        // Close-on-exec keeps the pipe ends from leaking into this child and later ones. The
        // copies made by dup2 do not inherit the flag, so the child's stdin and stdout survive the
        // exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        std::string path = hostPath("system_child");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            setenv("VY_CHILD_COMM", comm.c_str(), 1);
            execProgram(path, argv0, args);
        }
        // The parent has to drop its copies of the child's ends. If out[1] stayed open here, the
        // read below would hang when the child dies before it reports.
        close(in[0]);
        close(out[1]);
        // Held open so that the child does not see the end of its input while the test runs.
        stdin_ = in[1];
        char buf[8] = {0};
        // "ready\n" is 6 bytes, and the zeroed buffer of 8 leaves a terminator for strcmp. A
        // failed start gives a short read and ready_ stays false.
        ready_ = read(out[0], buf, 6) == 6 && strcmp(buf, "ready\n") == 0;
        close(out[0]);
    }
    ~NamedChild()
    {
        // Both conditions matter: kill with pid -1 would signal every process the user may signal,
        // and after reaping the number may belong to another process.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (stdin_ >= 0)
            close(stdin_);
    }
    bool ready() const { return ready_; }
    // Wait status of the child once it has ended.
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Tells the destructor to leave the pid alone from now on.
        reaped_ = true;
        return status;
    }
    // True when the child has ended within about ms milliseconds (it is then reaped).
    bool endsWithin(int ms)
    {
        // Polls every 10 ms, with one extra round: 100 gives 11 checks and at most about 110 ms.
        for (int i = 0; i <= ms / 10; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return true;
            }
            usleep(10000);
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};

// Counts "." and ".." and the descriptor opendir uses itself, so the number is useful just for
// comparing two calls.
int openFdCount()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

TEST(SystemName, IsDigitalName)
{
    EXPECT_EQ(VerIdAzav_System_isDigitalName("1234"), VY_TRUE);
    // An empty name holds no character that is not a digit, so it counts as digital; null does
    // not.
    EXPECT_EQ(VerIdAzav_System_isDigitalName(""), VY_TRUE);
    EXPECT_EQ(VerIdAzav_System_isDigitalName("12a"), VY_FALSE);
    EXPECT_EQ(VerIdAzav_System_isDigitalName("."), VY_FALSE);
    EXPECT_EQ(VerIdAzav_System_isDigitalName(nullptr), VY_FALSE);
}

TEST(SystemScan, FindsOwnChildByCommAndCmdline)
{
    const std::string comm = uniqueName("c");
    const std::string arg0 = uniqueName("a");
    // Started as ./<arg0> -d: its command line reads <arg0>-d once cleaned; its comm is <comm>.
    NamedChild child("./" + arg0, {"-d"}, comm);
    ASSERT_TRUE(child.ready());

    // The match ignores case, so the upper-case name must find the same child.
    std::string upper = comm;
    for (auto &ch : upper)
        ch = (char)toupper((unsigned char)ch);
    // Blanks, tabs and newlines are dropped from the requested name, even in the middle.
    std::string spaced = " " + comm.substr(0, 4) + " \t" + comm.substr(4) + "\n";
    for (const std::string &name : {comm, upper, spaced, arg0 + "-d", arg0 + "-D"}) {
        SCOPED_TRACE(name);
        // Another process's /proc/<pid>/cmdline shows the emulator's own command line.
        if (underEmulation() && name.rfind(arg0, 0) == 0)
            continue;
        EXPECT_EQ(VerIdAzav_System_isProcessExist(name.c_str()), VY_TRUE);
    }

    // Taken around a search that finds nothing, so a descriptor left open by the scan would raise
    // the second count.
    int fdsBefore = openFdCount();
    // arg0 without "-d" is just the beginning of the child's command line, and a partial match
    // must not count.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_System_isProcessExist(arg0.c_str()), VY_FALSE); });
    EXPECT_EQ(normalize(c.out),
              kLog.info("System_checkOrKillProcess", "\n" + arg0 + " not found!\n"));
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(openFdCount(), fdsBefore);

    // With debug lines on, every line of the scan carries the scan's own function name.
    LogLevelGuard g(0xFFFFFFFFu, 1);
    c = capture([&] { VerIdAzav_System_isProcessExist(arg0.c_str()); });
    const std::string prefix = "vycomm_system.cpp(N) [System_checkOrKillProcess]: ";
    std::string out = normalize(c.out);
    // The line says "kill" although the call merely asks for existence, because both requests go
    // through the same scan.
    EXPECT_EQ(out.rfind("\033[35m" + prefix + "kill " + arg0 + "\n\033[0m", 0), 0u) << out;
    // Each line ends with the 4-character reset sequence and begins with a 5-character colour
    // sequence, hence the steps of pos + 5 and end + 4.
    for (size_t pos = 0; pos < out.size();) {
        size_t end = out.find("\033[0m", pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out.compare(pos + 5, prefix.size(), prefix), 0) << out.substr(pos, end - pos);
        pos = end + 4;
    }
}

TEST(SystemScan, KillsOnlyTheNamedChild)
{
    const std::string name = uniqueName("k");
    const std::string other = uniqueName("o");
    NamedChild victim("system_child", {}, name);
    NamedChild bystander("system_child", {}, other);
    ASSERT_TRUE(victim.ready());
    ASSERT_TRUE(bystander.ready());

    auto c = capture([&] { EXPECT_EQ(VerIdAzav_System_killProcess(name.c_str()), 0); });
    EXPECT_EQ(normalize(c.out),
              kLog.info("System_checkOrKillProcess", "\n" + name + " was killed.\n"));
    // Reaping comes before the next scan: a killed child that nobody has waited for stays in /proc
    // as a zombie and keeps its name.
    int status = victim.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(VerIdAzav_System_isProcessExist(name.c_str()), VY_FALSE);
    EXPECT_EQ(VerIdAzav_System_isProcessExist(other.c_str()), VY_TRUE);

    // A signal the kernel refuses is reported and the process lives on.
    c = capture([&] { EXPECT_EQ(VerIdAzav_System_killProcessUseSignal(other.c_str(), 999), -1); });
    // The text comes from the kernel's EINVAL for signal 999. The SIGTERM that follows shows that
    // the bystander was still alive.
    EXPECT_EQ(normalize(c.err), kLog.err("System_checkOrKillProcess",
                                         "\n" + other + " kill failed, Invalid argument.\n"));
    EXPECT_EQ(VerIdAzav_System_killProcessUseSignal(other.c_str(), SIGTERM), 0);
    status = bystander.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(SystemScan, SignalsOnlyTheFirstOfTwoNamesakes)
{
    const std::string name = uniqueName("t");
    NamedChild first("system_child", {}, name);
    NamedChild second("system_child", {}, name);
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(second.ready());

    auto c = capture([&] { EXPECT_EQ(VerIdAzav_System_killProcess(name.c_str()), 0); });
    EXPECT_EQ(normalize(c.out),
              kLog.info("System_checkOrKillProcess", "\n" + name + " was killed.\n"));
    // The order of the scan decides which of the two is hit, so the test accepts either one.
    const bool firstEnded = first.endsWithin(2000);
    // Once the first has ended, 100 ms are enough to see the second survive; otherwise the second
    // is the one hit and gets the full time.
    const bool secondEnded = second.endsWithin(firstEnded ? 100 : 2000);
    EXPECT_NE(firstEnded, secondEnded);
    // The dead child was reaped by endsWithin, so this match has to be the survivor.
    EXPECT_EQ(VerIdAzav_System_isProcessExist(name.c_str()), VY_TRUE);
}

TEST(SystemScan, RefusesShAndEmptyNames)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    // The name is compared without case and blanks, so " s h\t" counts as "sh" too. The existence
    // query is refused in the same way as the kill.
    for (const char *name : {"sh", "SH", "sH", " s h\t"}) {
        SCOPED_TRACE(name);
        auto c = capture([&] {
            EXPECT_EQ(VerIdAzav_System_isProcessExist(name), VY_FALSE);
            EXPECT_EQ(VerIdAzav_System_killProcess(name), -1);
        });
        const std::string err = kLog.err("System_checkOrKillProcess", "Can not kill 'sh'.\n");
        EXPECT_EQ(normalize(c.err), err + err);
        // The debug line shows the name as the caller passed it, blanks and case included.
        const std::string dbg =
            kLog.dbg("System_checkOrKillProcess", std::string("kill ") + name + "\n");
        EXPECT_EQ(normalize(c.out), dbg + dbg);
    }
    // The cast gives both list entries the type const char *, without which the loop could not
    // deduce its list.
    for (const char *name : {"", static_cast<const char *>(nullptr)}) {
        auto c = capture([&] { EXPECT_EQ(VerIdAzav_System_killProcessUseSignal(name, 0), -1); });
        EXPECT_EQ(normalize(c.err), kLog.err("System_checkOrKillProcess",
                                             "if (!pProcName || strlen(pProcName) <= 0).\n"));
    }
}

TEST(SystemProcess, CurrentProcessName)
{
    char buf[32];
    ASSERT_EQ(VerIdAzav_System_getCurrentProcessName(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "system_test");
    memset(buf, 'X', sizeof buf);
    // Room for 5 bytes leaves 4 characters and the terminator, so "system_test" is cut to "syst".
    ASSERT_EQ(VerIdAzav_System_getCurrentProcessName(buf, 5), 0);
    EXPECT_STREQ(buf, "syst");

    // Runs in a child because the new name and the debug switch would otherwise stay with the
    // later tests. Return codes 1 and 2 tell a failed call from a wrong name.
    auto r = vy::test::runInChild([] {
        prctl(PR_SET_NAME, (unsigned long)" vyname\t", 0UL, 0UL, 0UL);
        VerIdAzav_System_setDebugOn(1);
        char name[16];
        if (VerIdAzav_System_getCurrentProcessName(name, sizeof name) != 0)
            return 1;
        return strcmp(name, "vyname") == 0 ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0);
    // The raw text still has its blank, tab and the newline that /proc adds; the second newline
    // belongs to the message. The caller gets the trimmed "vyname".
    EXPECT_EQ(normalize(r.out),
              kLog.dbg("VerIdAzav_System_getCurrentProcessName", "aBuf:  vyname\t\n\n"));
}

TEST(SystemScript, ExitStatusJudged)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    const std::string fn = "VerIdAzav_System_runScript";
    auto c = capture([] { EXPECT_EQ(VerIdAzav_System_runScript("exit 3"), -1); });
    // The wait status holds the exit code in its second byte: 3 * 256 = 0x300.
    EXPECT_EQ(normalize(c.out),
              kLog.dbg(fn, "pScript:exit 3.\n") + kLog.dbg(fn, "exit status value = [0x300]\n"));
    EXPECT_EQ(normalize(c.err), kLog.err(fn, "run shell script fail, script exit code: 3\n"));

    c = capture([] { EXPECT_EQ(VerIdAzav_System_runScript("true"), 0); });
    EXPECT_EQ(normalize(c.out), kLog.dbg(fn, "pScript:true.\n") +
                                    kLog.dbg(fn, "exit status value = [0x0]\n") +
                                    kLog.info(fn, "run shell script successfully.\n"));
    EXPECT_EQ(c.err, "");

    // The shell ends itself by a signal.
    c = capture([] { EXPECT_EQ(VerIdAzav_System_runScript("kill -9 $$"), -1); });
    // "$$" is the shell's own pid. The status then carries a signal instead of an exit code, and
    // the call fails although the number printed is 0.
    EXPECT_EQ(normalize(c.err), kLog.err(fn, "exit status = [0]\n"));

    c = capture([] { EXPECT_EQ(VerIdAzav_System_runScript(nullptr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err(fn, "if (!pScript)\n"));
}

} // namespace system_test
