// SPDX-License-Identifier: MIT
// vyctl: the packet channel from the shell. Calls a service, stands a program in for one,
// encodes and decodes packet streams and lists the processes' version records.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <veridazav.h>

#include "vyctl_call.hpp"
#include "vyctl_decode.hpp"
#include "vyctl_ids.hpp"
#include "vyctl_options.hpp"
#ifdef VYCTL_BRIDGE
#include "vyctl_bridge.hpp"
#endif

// Runs one verb per process: main picks a command function from the first argument, hands it the
// rest and returns its exit status. For call, a request is queued on a client connection and the
// main thread sleeps until the library's callback fills a shared state. For serve, a receive
// callback gathers bytes per thread, cuts out packets, runs a child process for each valid request
// and sends its output lines back. The program, its time limit and the signal handlers must be in
// place before the server starts, because connection threads and the handler use them without a
// lock.
extern char **environ;

// No library lines unless asked for (-v): vyctl reports failures in its own words.
extern "C" uint32_t External_VyComm_getDebugLevel(void)
{
    return 0;
}

namespace
{

using vyctl::fail;
using vyctl::g_pVerb;
using vyctl::nowMs;
using vyctl::parseInt;
using vyctl::readOptions;
using namespace vyctl::exits;

constexpr int kDefaultCallSecs = 12;
constexpr int kDefaultServeSecs = 10;
// Keeps millisecond sums small: 3600 s is 3600000 ms, which fits the int that runProgram hands to
// poll.
constexpr int kMaxSecs = 3600;
// A reply must fit the client's 4096-byte receive ring: head, key and this much value.
constexpr size_t kMaxReplyValue = 4000;
// Tested before each append, so the buffer can pass 1048576 bytes by at most 4095, one read less a
// byte. Reading goes on past the limit, because a program whose pipe is full would block until its
// time ran out.
constexpr size_t kMaxChildOutput = 1u << 20;

// Repeats write until everything is out, since a pipe or socket may take only part of the data. On
// false, errno still belongs to the failed write and the caller can print it. A closed pipe
// arrives here as an error because main ignores SIGPIPE.
bool writeAll(int fd, const void *pData, size_t len)
{
    const char *p = static_cast<const char *>(pData);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A local socket name as the library takes it: the first character is a placeholder.
bool localName(const char *pName, char (&aPath)[108])
{
    vyctl::Target target;
    std::string error;
    if (!vyctl::parseLocalTarget(pName, target, error)) {
        fail("%s", error.c_str());
        return false;
    }
    snprintf(aPath, sizeof aPath, "%s", target.local.c_str());
    return true;
}

// The request packet: key = command, value = the arguments as "%04X" items.
bool buildRequest(const char *pCmd, const std::vector<std::string> &args, uint32_t seq,
                  Packet *pstPacket)
{
    std::string error;
    if (!vyctl::checkRequest(pCmd, args, error)) {
        fail("%s", error.c_str());
        return false;
    }
    const std::string value = vyctl::joinItems(args);
    if (VerIdAzav_Packet_makeWithKeyValue(pCmd, args.empty() ? nullptr : value.c_str(), seq,
                                          pstPacket) != 0) {
        fail("cannot build the request packet");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- options

// Codes of the long options without a short form.
enum : int {
    kOptLocal = 0x100,
    kOptTcp,
    kOptTimeout,
    kOptSeq,
    kOptJson,
    kOptHex,
    kOptJobs,
    kOptAllowUser,
    kOptAllowGroup,
    kOptExpectUser,
    kOptBytes,
};

constexpr option kHelpOption = {"help", no_argument, nullptr, 'h'};
constexpr option kEndOption = {nullptr, 0, nullptr, 0};

// ---------------------------------------------------------------- call

const char kCallHelp[] =
    "usage: vyctl call (--local NAME [--expect-user USER] | --tcp HOST:PORT) [OPTION...]\n"
    "                  CMD [ARG...]\n"
    "Sends the request CMD with the arguments as \"%04X\" items through the library's client\n"
    "and prints the result, then each result item on its own line.\n"
    "  --local NAME      local socket name (\"@name\"; a leading '@' is added when missing)\n"
    "  --tcp HOST:PORT   TCP service; HOST is a name or a dotted address, resolved to IPv4\n"
    "  --timeout SECS    reply wait, 1 to 3600 seconds (default 12)\n"
    "  --json            one JSON object: result, items, seq, ms; items in UTF-8 as they are\n"
    "                    (a byte outside valid UTF-8 as \\u00HH)\n"
    "  --bytes           with --json: each item byte outside printable ASCII as \\u00hh\n"
    "  --expect-user USER  with --local: the service must run as USER (a name or a numeric id);\n"
    "                    a process of another user that holds the name is refused (status 2)\n"
    "  -v                show the library's log lines\n"
    "The client numbers its requests itself (the first one of a process is 0).\n"
    "Exit status: 0 result 0, 1 another result, 2 no answer in time or no connection,\n"
    "64 usage error.\n";

// Backstop for a connect that hangs: the whole call never outlasts its time limit by much.
char g_aAlarmLine[64];

// A signal handler may call write and _exit but not the stdio functions, so cmdCall formats the
// line before it arms the alarm.
void onCallAlarm(int)
{
    (void)!write(2, g_aAlarmLine, strlen(g_aAlarmLine));
    _exit(kExitFailed);
}

struct CallOptions {
    vyctl::Target target;
    bool bTarget = false;
    bool bJson = false;
    bool bBytes = false; // JSON items as bytes (\u00hh each), not as text
    long long timeoutSecs = kDefaultCallSecs;
};

// A target option's value, or false after reporting why not.
bool takeTarget(bool bLocal, const char *pValue, vyctl::Target *pTarget)
{
    std::string error;
    vyctl::Target target;
    if (bLocal ? vyctl::parseLocalTarget(pValue, target, error)
               : vyctl::parseTcpTarget(pValue, target, error)) {
        target.bExpectUid = pTarget->bExpectUid; // --expect-user may come first
        target.expectedUid = pTarget->expectedUid;
        *pTarget = target;
        return true;
    }
    fail("%s%s", bLocal ? "" : "--tcp: ", error.c_str());
    return false;
}

// The options of call; the index of CMD, or -1 with the exit status in *pStatus.
int readCallOptions(int argc, char **argv, CallOptions *pOpts, int *pStatus)
{
    static const option kLong[] = {{"local", required_argument, nullptr, kOptLocal},
                                   {"tcp", required_argument, nullptr, kOptTcp},
                                   {"timeout", required_argument, nullptr, kOptTimeout},
                                   {"seq", required_argument, nullptr, kOptSeq},
                                   {"json", no_argument, nullptr, kOptJson},
                                   {"expect-user", required_argument, nullptr, kOptExpectUser},
                                   {"bytes", no_argument, nullptr, kOptBytes},
                                   kHelpOption,
                                   kEndOption};
    const int first = readOptions(
        argc, argv, "+:hv", kLong, kCallHelp,
        [pOpts](int code, const char *pValue) {
            if ((code == kOptLocal || code == kOptTcp) && pOpts->bTarget) {
                fail("give one of --local and --tcp");
                return false;
            }
            switch (code) {
            case 'v':
                VerIdAzav_Debug_setLevel(0xFFFFFFFFu);
                return true;
            case kOptJson:
                pOpts->bJson = true;
                return true;
            case kOptBytes:
                pOpts->bBytes = true;
                return true;
            case kOptLocal:
            case kOptTcp:
                return pOpts->bTarget = takeTarget(code == kOptLocal, pValue, &pOpts->target);
            case kOptExpectUser:
                pOpts->target.bExpectUid = true;
                if (vyctl::lookupUser(pValue, &pOpts->target.expectedUid))
                    return true;
                fail("--expect-user: no such user: %s", pValue);
                return false;
            case kOptTimeout:
                if (parseInt(pValue, 1, kMaxSecs, &pOpts->timeoutSecs))
                    return true;
                fail("--timeout takes 1 to %d seconds: %s", kMaxSecs, pValue);
                return false;
            default: // --seq
                fail("--seq is not available: the library's client numbers the requests itself "
                     "(vyctl encode --seq N writes a request with a chosen sequence)");
                return false;
            }
        },
        pStatus);
    if (first < 0)
        return -1;
    if (pOpts->bBytes && !pOpts->bJson) {
        fail("--bytes is a form of --json: give both");
        *pStatus = kExitUsage;
        return -1;
    }
    if (!pOpts->bTarget || first >= argc) {
        fail(!pOpts->bTarget ? "give --local NAME or --tcp HOST:PORT (see vyctl call --help)"
                             : "missing CMD (see vyctl call --help)");
        *pStatus = kExitUsage;
        return -1;
    }
    if (pOpts->target.bExpectUid && !pOpts->target.bLocal) {
        fail("--expect-user needs --local: a TCP peer has no user");
        *pStatus = kExitUsage;
        return -1;
    }
    return first;
}

// Prints the result and its items (as text lines or one JSON object); the exit status.
int printAnswer(const vyctl::CallOutcome &outcome, const CallOptions &opts)
{
    std::string out;
    if (opts.bJson) {
        out = "{\"result\":" + std::to_string(outcome.result) + ",\"items\":[";
        for (size_t k = 0; k < outcome.items.size(); ++k)
            out += (k ? "," : "") + (opts.bBytes ? vyctl::jsonBytes(outcome.items[k])
                                                 : vyctl::jsonText(outcome.items[k]));
        out += "],\"seq\":0,\"ms\":" + std::to_string(outcome.ms) + "}\n";
    } else {
        out = std::to_string(outcome.result) + "\n";
        for (const std::string &item : outcome.items)
            out += item + "\n";
    }
    fputs(out.c_str(), stdout);
    return outcome.result == 0 ? kExitOk : kExitResult;
}

int cmdCall(int argc, char **argv)
{
    CallOptions opts;
    int status = kExitOk;
    const int first = readCallOptions(argc, argv, &opts, &status);
    if (first < 0)
        return status;
    const std::vector<std::string> args(argv + first + 1, argv + argc);
    std::string error;
    if (!vyctl::checkRequest(argv[first], args, error)) {
        fail("%s", error.c_str());
        return kExitUsage;
    }
    snprintf(g_aAlarmLine, sizeof g_aAlarmLine, "vyctl call: no answer within %lld s\n",
             opts.timeoutSecs);
    signal(SIGALRM, onCallAlarm);
    alarm(static_cast<unsigned>(opts.timeoutSecs) + 3);
    const vyctl::CallOutcome outcome =
        vyctl::callService(opts.target, argv[first], args, static_cast<int>(opts.timeoutSecs));
    alarm(0);
    if (!outcome.bAnswered) {
        fail("%s", outcome.error.c_str());
        return kExitFailed;
    }
    return printAnswer(outcome, opts);
}

// ---------------------------------------------------------------- serve

const char kServeHelp[] =
    "usage: vyctl serve --local NAME [--timeout SECS] [--jobs N] [--allow-user USER]...\n"
    "                   [--allow-group GROUP]... -- PROGRAM [ARG...]\n"
    "A service on a local socket that answers each request by running PROGRAM with its ARGs,\n"
    "then the request's command and arguments appended, directly (no shell is involved).\n"
    "PROGRAM (a path, or a name looked up in PATH) must exist and be executable: vyctl serve\n"
    "refuses to start otherwise.\n"
    "PROGRAM receives its callers' arguments: it must treat them as untrusted input.\n"
    "The reply's result is PROGRAM's exit status and its items are the lines PROGRAM wrote\n"
    "to standard output (at most 4000 bytes of them); 124 when it ran out of time (it is\n"
    "killed with its process group), 127 when it could not be started, 128+N when signal N\n"
    "ended it, 126 for a request whose arguments are no item list.\n"
    "Requests on different connections run in parallel, at most N programs at once: a request\n"
    "past them waits for one to end, and the wait counts against its time (124 when no\n"
    "program ended in time). On SIGTERM or SIGINT every program still running is killed with\n"
    "its process group before vyctl serve ends. Local sockets only: a program runner must not\n"
    "be reachable from the network. Only vyctl serve's own user and root may connect, and the\n"
    "users and groups the options name; another peer's connection is closed unanswered.\n"
    "  --local NAME      local socket name (\"@name\"; a leading '@' is added when missing)\n"
    "  --timeout SECS    time per request, 1 to 3600 seconds (default 10)\n"
    "  --jobs N          programs running at once, 1 to 256 (default 64)\n"
    "  --allow-user USER   let USER (a name or a numeric id) connect too; repeatable\n"
    "  --allow-group GROUP  let the members of GROUP (a name or a numeric id) connect; repeatable\n"
    "  -v                one line per request on standard error (command, result, time),\n"
    "                    and the library's log lines\n";

std::vector<std::string> g_serveArgv; // PROGRAM and its ARGs
int g_serveSecs = kDefaultServeSecs;
constexpr int kDefaultJobs = 64;
constexpr int kMaxJobs = 256;
int g_serveJobs = kDefaultJobs;
bool g_bServeVerbose = false; // -v: a line per request

// The programs running, each in its own process group. A slot holds the pid of a program that
// has not been reaped yet (so its pid and group cannot be reused), 0 when free. The mutex guards
// the table, the count and bStopping; a program is started and reaped with it held, so the stop
// sees every program and none starts after it.
struct Jobs {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t freed; // a slot was freed (CLOCK_MONOTONIC)
    pid_t aPids[kMaxJobs] = {};
    int running = 0;
    bool bStopping = false;
};
Jobs g_jobs;

// vyctl serve ends on SIGINT or SIGTERM, taken here by sigwait (the signals are blocked in every
// other thread): the running programs are killed with their groups and reaped, then the signal
// ends the process.
void *waitForStop(void *pArg)
{
    const sigset_t *pSignals = static_cast<const sigset_t *>(pArg);
    int sig = 0;
    while (sigwait(pSignals, &sig) != 0) {
    }
    pthread_mutex_lock(&g_jobs.mutex);
    g_jobs.bStopping = true;
    for (pid_t pid : g_jobs.aPids) {
        if (pid > 0)
            kill(-pid, SIGKILL);
    }
    for (pid_t pid : g_jobs.aPids) {
        while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, pSignals, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// What goes back to the client: the program's status or one of the substitute codes, and the
// output lines without their newlines.
struct RunResult {
    int32_t result = 0;
    std::vector<std::string> lines;
};

// Starts the program with the request appended, in a process group of its own, its output into
// a pipe (*pReadFd); false with the failure's result and line in *pRun. The job table's mutex is
// held.
bool spawnProgram(const std::vector<std::string> &request, pid_t *pPid, int *pReadFd,
                  RunResult *pRun)
{
    std::vector<std::string> args = g_serveArgv;
    args.insert(args.end(), request.begin(), request.end());
    std::vector<char *> argvp;
    for (std::string &a : args)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);

    int aPipe[2];
    if (pipe2(aPipe, O_CLOEXEC) != 0) {
        pRun->result = 127;
        pRun->lines.push_back(std::string("vyctl serve: pipe: ") + strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, aPipe[1], 1);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&fa, 3); // the service's sockets stay ours
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    const int err = posix_spawnp(pPid, argvp[0], &fa, &attr, argvp.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(aPipe[1]);
    if (err != 0) {
        close(aPipe[0]);
        pRun->result = 127;
        pRun->lines.push_back("vyctl serve: cannot run " + g_serveArgv[0] + ": " + strerror(err));
        return false;
    }
    *pReadFd = aPipe[0];
    return true;
}

// Waits (until the deadline) for a free slot and starts the program in it, recorded there before
// the mutex is let go; false with the failure's result and line in *pRun.
bool startJob(const std::vector<std::string> &request, int64_t deadline, int *pSlot, pid_t *pPid,
              int *pReadFd, RunResult *pRun)
{
    pthread_mutex_lock(&g_jobs.mutex);
    timespec until = {static_cast<time_t>(deadline / 1000),
                      static_cast<long>(deadline % 1000) * 1000000};
    bool bTimedOut = false;
    while (!g_jobs.bStopping && !bTimedOut && g_jobs.running >= g_serveJobs)
        bTimedOut = pthread_cond_timedwait(&g_jobs.freed, &g_jobs.mutex, &until) == ETIMEDOUT;
    if (g_jobs.bStopping || g_jobs.running >= g_serveJobs) {
        const int running = g_jobs.running;
        pthread_mutex_unlock(&g_jobs.mutex);
        pRun->result = 124;
        pRun->lines.push_back("vyctl serve: busy: " + std::to_string(running) +
                              " programs running, none ended within " +
                              std::to_string(g_serveSecs) + " s");
        fprintf(stderr, "%s\n", pRun->lines.back().c_str());
        return false;
    }
    const bool bStarted = spawnProgram(request, pPid, pReadFd, pRun);
    if (bStarted) {
        int slot = 0;
        while (g_jobs.aPids[slot] != 0)
            ++slot;
        g_jobs.aPids[slot] = *pPid;
        ++g_jobs.running;
        *pSlot = slot;
    }
    pthread_mutex_unlock(&g_jobs.mutex);
    return bStarted;
}

// Reaps the ended program and frees its slot; the reply's result: its exit status, 128+N for
// signal N, 124 out of time.
int32_t endJob(int slot, pid_t pid, bool bTimedOut)
{
    int status = 0;
    pthread_mutex_lock(&g_jobs.mutex);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_jobs.aPids[slot] = 0;
    --g_jobs.running;
    pthread_cond_signal(&g_jobs.freed);
    pthread_mutex_unlock(&g_jobs.mutex);
    if (bTimedOut)
        return 124;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
}

// Reads the program's output until it closes (the first kMaxChildOutput bytes kept, *pTotal
// counts all); false when the deadline came first.
bool readOutput(int fd, int64_t deadline, std::string *pOutput, size_t *pTotal)
{
    char aBuf[4096];
    for (;;) {
        const int64_t left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd pfd = {fd, POLLIN, 0};
        const int rc = poll(&pfd, 1, static_cast<int>(left));
        if (rc <= 0)
            continue;
        const ssize_t n = read(fd, aBuf, sizeof aBuf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        *pTotal += static_cast<size_t>(n);
        if (pOutput->size() < kMaxChildOutput)
            pOutput->append(aBuf, static_cast<size_t>(n));
    }
}

// Waits until the program has ended, left unreaped (its slot still names it), or until the
// deadline (*pbTimedOut is or becomes true): then it is killed with its group.
void awaitProgram(pid_t pid, int64_t deadline, bool *pbTimedOut)
{
    siginfo_t info;
    while (!*pbTimedOut) {
        memset(&info, 0, sizeof info);
        const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((rc == 0 && info.si_pid == pid) || (rc < 0 && errno != EINTR))
            return;
        if (nowMs() >= deadline)
            *pbTimedOut = true;
        else
            usleep(2000);
    }
    kill(-pid, SIGKILL);
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

// The output's lines that fit the reply; false when some were left out.
bool replyLines(const std::string &output, size_t total, std::vector<std::string> *pLines)
{
    size_t room = kMaxReplyValue - 1;
    size_t pos = 0;
    while (pos < output.size()) {
        const size_t end = output.find('\n', pos);
        const size_t stop = end == std::string::npos ? output.size() : end;
        const size_t len = stop - pos;
        if (4 + len > room)
            return false;
        pLines->push_back(output.substr(pos, len));
        room -= 4 + len;
        pos = end == std::string::npos ? output.size() : end + 1;
    }
    return total == output.size();
}

// Runs the program with the request appended; output lines up to the reply's room.
RunResult runProgram(const std::vector<std::string> &request)
{
    RunResult run;
    const int64_t deadline = nowMs() + static_cast<int64_t>(g_serveSecs) * 1000;
    int slot = -1;
    pid_t pid = -1;
    int readFd = -1;
    if (!startJob(request, deadline, &slot, &pid, &readFd, &run))
        return run;
    std::string output;
    size_t total = 0;
    bool bTimedOut = !readOutput(readFd, deadline, &output, &total);
    close(readFd);
    // Output closed: the program has the rest of its time to exit.
    awaitProgram(pid, deadline, &bTimedOut);
    run.result = endJob(slot, pid, bTimedOut);
    if (!replyLines(output, total, &run.lines))
        fprintf(stderr, "vyctl serve: output of %s cut to %zu lines\n", g_serveArgv[0].c_str(),
                run.lines.size());
    if (bTimedOut)
        fprintf(stderr, "vyctl serve: %s ran out of time (%d s), killed\n", g_serveArgv[0].c_str(),
                g_serveSecs);
    return run;
}

// Whether the program can be started as posix_spawnp would: a path with a '/' as it is, a name
// through each directory of PATH; false with the reason in *pWhy.
bool findProgram(const std::string &program, std::string *pWhy)
{
    const auto check = [](const std::string &path, int *pErr) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || access(path.c_str(), X_OK) != 0)
            *pErr = errno;
        else if (!S_ISREG(st.st_mode))
            *pErr = EACCES;
        else
            return true;
        return false;
    };
    int err = ENOENT;
    if (program.find('/') != std::string::npos) {
        if (check(program, &err))
            return true;
        *pWhy = strerror(err);
        return false;
    }
    const char *pPath = getenv("PATH");
    const std::string path = pPath ? pPath : "/bin:/usr/bin";
    for (size_t pos = 0;;) {
        const size_t end = std::min(path.find(':', pos), path.size());
        const std::string dir = path.substr(pos, end - pos);
        int dirErr = 0;
        if (!program.empty() && check((dir.empty() ? "." : dir) + "/" + program, &dirErr))
            return true;
        if (dirErr == EACCES)
            err = EACCES; // found, but not to be run
        if (end == path.size())
            break;
        pos = end + 1;
    }
    *pWhy = err == EACCES ? "found on PATH but not executable" : "not found on PATH";
    return false;
}

// serve -v: "vyctl serve: CMD: result N (T ms)", the command escaped unless it is plain text.
void logRequest(const std::string &cmd, int32_t result, bool bSent, int64_t ms)
{
    const bool bPlain = !cmd.empty() && std::all_of(cmd.begin(), cmd.end(),
                                                    [](char c) { return c > ' ' && c < 0x7F; });
    fail("%s: result %d (%lld ms)%s", bPlain ? cmd.c_str() : vyctl::quoted(cmd).c_str(),
         static_cast<int>(result), static_cast<long long>(ms),
         bSent ? "" : ", reply not sent: connection lost");
}

// The reply's key is the result in decimal and its sequence is the request's own. Returns 0 only
// if the library reports the full packet length as sent.
int sendReply(int32_t socketFd, uint32_t seq, int32_t result, const std::vector<std::string> &items)
{
    char aKey[16];
    snprintf(aKey, sizeof aKey, "%d", static_cast<int>(result));
    const std::string value = vyctl::joinItems(items);
    Packet stReply = {0, nullptr};
    if (VerIdAzav_Packet_makeWithKeyValue(aKey, value.empty() ? nullptr : value.c_str(), seq,
                                          &stReply) != 0)
        return -1;
    const uint32_t sent = VerIdAzav_NetTcp_send(socketFd, stReply.pPackData, stReply.packLen);
    const int rc = sent == stReply.packLen ? 0 : -1;
    VerIdAzav_Packet_free(&stReply);
    return rc;
}

// One connection per thread: its bytes that do not yet form a packet.
thread_local RingBuffer *t_pstServeRing;

int32_t onServeRecv(ServerConn *pstConn, uint8_t *pData, int32_t count)
{
    if (pstConn->bExit) {
        if (t_pstServeRing)
            VerIdAzav_RingBuffer_destroy(&t_pstServeRing);
        return 0;
    }
    if (!t_pstServeRing) {
        RingBufferAttr stAttr;
        memset(&stAttr, 0, sizeof stAttr);
        stAttr.bufSize = vyctl::kRingSize;
        snprintf(stAttr.aName, sizeof stAttr.aName, "vyctlServe%d", pstConn->socketFd);
        if (VerIdAzav_RingBuffer_create(&t_pstServeRing, &stAttr) != 0)
            return -1;
    }
    if (count <= 0 ||
        VerIdAzav_RingBuffer_write(t_pstServeRing, pData, static_cast<uint32_t>(count)) != count)
        return -1; // more unanswered bytes than two packets: drop the connection
    for (;;) {
        RawPacket stRaw;
        VerIdAzav_Packet_init(&stRaw);
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(t_pstServeRing, &stRaw) != 0)
            return 0;
        KeyValue stKeyValue;
        memset(&stKeyValue, 0, sizeof stKeyValue);
        uint32_t seq = 0;
        const int32_t rc =
            VerIdAzav_Packet_parse(reinterpret_cast<Packet *>(&stRaw), &stKeyValue, &seq);
        VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&stRaw));
        if (rc < 0)
            continue; // not a packet: skip it
        std::vector<std::string> request(1, std::string(stKeyValue.pKey));
        std::vector<std::string> args;
        bool bOk = !request[0].empty();
        if (bOk && stKeyValue.pValue && stKeyValue.valueLen > 0) {
            bOk = vyctl::splitItems(reinterpret_cast<const uint8_t *>(stKeyValue.pValue),
                                    stKeyValue.valueLen, args);
            for (const std::string &arg : args)
                bOk = bOk && arg.find('\0') == std::string::npos;
        }
        VerIdAzav_Packet_freeKeyValue(&stKeyValue);
        RunResult run;
        const int64_t startMs = nowMs();
        if (bOk) {
            request.insert(request.end(), args.begin(), args.end());
            run = runProgram(request);
        } else {
            run.result = 126;
            run.lines.push_back("vyctl serve: the request's command or arguments are not valid");
        }
        const bool bSent = sendReply(pstConn->socketFd, seq, run.result, run.lines) == 0;
        if (g_bServeVerbose)
            logRequest(request[0], run.result, bSent, nowMs() - startMs);
        if (!bSent)
            return -1;
    }
}

// Blocks SIGINT and SIGTERM in this thread and the ones it starts, and takes them in a thread of
// their own (waitForStop); false after reporting a failure.
bool startStopThread()
{
    static sigset_t s_signals;
    sigemptyset(&s_signals);
    sigaddset(&s_signals, SIGINT);
    sigaddset(&s_signals, SIGTERM);
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_jobs.freed, &condAttr);
    pthread_t thread;
    int err = pthread_sigmask(SIG_BLOCK, &s_signals, nullptr);
    if (err == 0)
        err = pthread_create(&thread, nullptr, waitForStop, &s_signals);
    if (err == 0)
        err = pthread_detach(thread);
    if (err != 0)
        fail("cannot start the stop thread: %s", strerror(err));
    return err == 0;
}

int cmdServe(int argc, char **argv)
{
    static const option kLong[] = {{"local", required_argument, nullptr, kOptLocal},
                                   {"tcp", required_argument, nullptr, kOptTcp},
                                   {"timeout", required_argument, nullptr, kOptTimeout},
                                   {"jobs", required_argument, nullptr, kOptJobs},
                                   {"allow-user", required_argument, nullptr, kOptAllowUser},
                                   {"allow-group", required_argument, nullptr, kOptAllowGroup},
                                   kHelpOption,
                                   kEndOption};
    // Who may connect: its own user and root, and whom the options name.
    std::vector<uint32_t> uids(1, static_cast<uint32_t>(geteuid()));
    std::vector<uint32_t> gids;
    NetTcpServerAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    bool bLocal = false;
    int status = kExitOk;
    const int first = readOptions(
        argc, argv, "+:hv", kLong, kServeHelp,
        [&](int code, const char *pValue) {
            long long secs = 0;
            switch (code) {
            case 'v':
                VerIdAzav_Debug_setLevel(0xFFFFFFFFu);
                g_bServeVerbose = true;
                return true;
            case kOptLocal:
                bLocal = localName(pValue, stAttr.aUnixPath);
                return bLocal;
            case kOptTimeout:
                if (!parseInt(pValue, 1, kMaxSecs, &secs)) {
                    fail("--timeout takes 1 to %d seconds: %s", kMaxSecs, pValue);
                    return false;
                }
                g_serveSecs = static_cast<int>(secs);
                return true;
            case kOptJobs:
                if (!parseInt(pValue, 1, kMaxJobs, &secs)) {
                    fail("--jobs takes 1 to %d programs: %s", kMaxJobs, pValue);
                    return false;
                }
                g_serveJobs = static_cast<int>(secs);
                return true;
            case kOptAllowUser:
            case kOptAllowGroup: {
                const bool bUser = code == kOptAllowUser;
                uint32_t id = 0;
                if (bUser ? vyctl::lookupUser(pValue, &id) : vyctl::lookupGroup(pValue, &id)) {
                    (bUser ? uids : gids).push_back(id);
                    return true;
                }
                fail("%s: no such %s: %s", bUser ? "--allow-user" : "--allow-group",
                     bUser ? "user" : "group", pValue);
                return false;
            }
            default: // --tcp
                fail("serves local sockets only: a program runner must not be reachable from "
                     "the network");
                return false;
            }
        },
        &status);
    if (first < 0)
        return status;
    if (!bLocal || first >= argc) {
        fail(!bLocal ? "give --local NAME (see vyctl serve --help)"
                     : "missing -- PROGRAM (see vyctl serve --help)");
        return kExitUsage;
    }
    NetTcpServerPolicy stPolicy;
    memset(&stPolicy, 0, sizeof stPolicy);
    stPolicy.stAllow = {VY_NET_ACCESS_ROOT, uids.data(), static_cast<uint32_t>(uids.size()),
                        gids.data(), static_cast<uint32_t>(gids.size())};
    if (VerIdAzav_NetTcp_setServerPolicy(stAttr.aUnixPath, 0, &stPolicy) != 0) {
        fail("at most %d --allow-user and %d --allow-group", VY_NET_ACCESS_MAX_IDS - 1,
             VY_NET_ACCESS_MAX_IDS);
        return kExitUsage;
    }
    g_serveArgv.assign(argv + first, argv + argc);
    std::string whyNot;
    if (!findProgram(g_serveArgv[0], &whyNot)) {
        fail("cannot run %s: %s", g_serveArgv[0].c_str(), whyNot.c_str());
        return kExitFailed;
    }
    stAttr.bUnixSocket = 1;
    stAttr.pProcRecvDataFuncPtr = onServeRecv;
    if (!startStopThread())
        return kExitFailed;
    fprintf(stderr, "vyctl serve: serving %s with %s\n", stAttr.aUnixPath, g_serveArgv[0].c_str());
    if (VerIdAzav_NetTcp_startServer(&stAttr) != 0) {
        fail("cannot listen on local socket %s (in use?)", stAttr.aUnixPath);
        return kExitFailed;
    }
    return kExitFailed;
}

#ifdef VYCTL_BRIDGE
using vyctl::cmdBridge;
#else
int cmdBridge(int, char **)
{
    fail("this vyctl was built without libmosquitto: no bridge");
    return kExitFailed;
}
#endif

// ---------------------------------------------------------------- encode and decode

const char kEncodeHelp[] =
    "usage: vyctl encode [--seq N] CMD [ARG...]\n"
    "Writes the request packet (key = CMD, value = the ARGs as \"%04X\" items) to standard\n"
    "output, for socat, nc or serial tools.\n"
    "  --seq N   sequence byte, 0 to 255 (default 0)\n"
    "Exit status: 0 written, 2 not written, 64 usage error.\n";

int cmdEncode(int argc, char **argv)
{
    static const option kLong[] = {
        {"seq", required_argument, nullptr, kOptSeq}, kHelpOption, kEndOption};
    long long seq = 0;
    int status = kExitOk;
    const int first = readOptions(
        argc, argv, "+:h", kLong, kEncodeHelp,
        [&seq](int, const char *pValue) {
            if (parseInt(pValue, 0, 255, &seq))
                return true;
            fail("--seq takes 0 to 255");
            return false;
        },
        &status);
    if (first < 0)
        return status;
    if (first >= argc) {
        fail("missing CMD (see vyctl encode --help)");
        return kExitUsage;
    }
    const std::vector<std::string> args(argv + first + 1, argv + argc);
    Packet stPacket = {0, nullptr};
    if (!buildRequest(argv[first], args, static_cast<uint32_t>(seq), &stPacket))
        return kExitUsage;
    const bool bOk = writeAll(1, stPacket.pPackData, stPacket.packLen);
    VerIdAzav_Packet_free(&stPacket);
    if (!bOk) {
        fail("cannot write to standard output: %s", strerror(errno));
        return kExitFailed;
    }
    return kExitOk;
}

const char kDecodeHelp[] =
    "usage: vyctl decode [--hex] [FILE|-]\n"
    "Cuts the packets out of a byte stream (a capture, a serial-port log; standard input by\n"
    "default) by their sync word and prints each: offset, length, sequence, CRC good or bad,\n"
    "key, the value and its \"%04X\" items; bytes between packets are reported as skipped.\n"
    "A packet whose CRC does not match and whose bytes hold another sync word was cut short:\n"
    "it is reported as cut there, and decoding goes on from that sync word.\n"
    "  --hex   the input is hexadecimal text (pairs of digits, optionally 0x-prefixed,\n"
    "          separated by white space, ':', ',' or '-')\n"
    "Exit status: 0 every byte in good packets, 1 bad packets or skipped bytes, 2 the input\n"
    "could not be read, 64 usage error.\n";

int cmdDecode(int argc, char **argv)
{
    static const option kLong[] = {{"hex", no_argument, nullptr, kOptHex}, kHelpOption, kEndOption};
    bool bHex = false;
    int status = kExitOk;
    const int first = readOptions(
        argc, argv, ":h", kLong, kDecodeHelp,
        [&bHex](int, const char *) {
            bHex = true;
            return true;
        },
        &status);
    if (first < 0)
        return status;
    if (argc - first > 1) {
        fail("second input: %s (see vyctl decode --help)", argv[first + 1]);
        return kExitUsage;
    }
    const char *pPath = first < argc ? argv[first] : nullptr;
    int fd = 0;
    if (pPath && strcmp(pPath, "-") != 0) {
        fd = open(pPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fail("cannot open %s: %s", pPath, strerror(errno));
            return kExitFailed;
        }
    }
    vyctl::StreamDecoder decoder;
    if (!decoder.ok()) {
        fail("cannot create the decoding ring");
        return kExitFailed;
    }
    vyctl::HexReader hex;
    std::vector<uint8_t> bytes;
    std::string out;
    char aBuf[16384];
    for (;;) {
        ssize_t n = read(fd, aBuf, sizeof aBuf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail("cannot read %s: %s", pPath ? pPath : "standard input", strerror(errno));
            status = kExitFailed;
            break;
        }
        if (n == 0)
            break;
        out.clear();
        if (bHex) {
            bytes.clear();
            const bool bOk = hex.feed(aBuf, static_cast<size_t>(n), bytes);
            decoder.feed(bytes.data(), bytes.size(), out);
            if (!bOk)
                break;
        } else {
            decoder.feed(reinterpret_cast<uint8_t *>(aBuf), static_cast<size_t>(n), out);
        }
        fputs(out.c_str(), stdout);
    }
    if (fd != 0)
        close(fd);
    out.clear();
    decoder.finish(out);
    fputs(out.c_str(), stdout);
    if (bHex && !hex.finish()) {
        fail("%s", hex.error().c_str());
        return kExitFailed;
    }
    if (status != kExitOk)
        return status;
    const vyctl::DecodeCounts &counts = decoder.counts();
    return counts.badPackets || counts.skippedBytes ? kExitResult : kExitOk;
}

// ---------------------------------------------------------------- versions

const char kVersionsHelp[] =
    "usage: vyctl versions [DIR]\n"
    "Prints the version records that the processes left (files VyVersion_<process>) in DIR,\n"
    "or in /var/, /var/tmp/, /var/<login>/ and /var/tmp/<login>/.\n"
    "Exit status: 0 records printed, 1 none found, 3 this library keeps no version records,\n"
    "64 usage error.\n";

// Whether this library build writes version records (its version family is in the headers).
#if __has_include(<veridazav/version.h>)
constexpr bool kHasVersionRecord = true;
#else
constexpr bool kHasVersionRecord = false;
#endif

// One owner's entry; a part that the file does not give stays empty.
struct VersionRecord {
    std::string owner, date, time, commit;
};

// One version file: records "<owner>:\n\tCompiled Time: <date>, <time>\n\tCommit: <commit>\n".
// Lines that do not fit the form are ignored.
std::vector<VersionRecord> parseVersionFile(const std::string &text)
{
    // An owner line opens a record, and time and commit lines fill the latest one. Those that come
    // before any owner have nowhere to go and are dropped.
    std::vector<VersionRecord> records;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        static const char kTime[] = "\tCompiled Time: ";
        static const char kCommit[] = "\tCommit: ";
        // Searching backwards from index 0 can match only at the start, which makes this a prefix
        // test.
        if (line.rfind(kTime, 0) == 0 && !records.empty()) {
            const std::string rest = line.substr(sizeof kTime - 1);
            // Splits at the last ", ", so a date may contain one: "a, b, c" gives the date "a, b"
            // and the time "c".
            const size_t comma = rest.rfind(", ");
            records.back().date = comma == std::string::npos ? rest : rest.substr(0, comma);
            records.back().time = comma == std::string::npos ? "" : rest.substr(comma + 2);
        } else if (line.rfind(kCommit, 0) == 0 && !records.empty()) {
            records.back().commit = line.substr(sizeof kCommit - 1);
        } else if (!line.empty() && line[0] != '\t' && line.back() == ':') {
            records.push_back({line.substr(0, line.size() - 1), "", "", ""});
        }
    }
    return records;
}

// Prints the records of the version files in one directory; the number of files.
int printVersionDir(const std::string &dir)
{
    // A directory that cannot be opened counts as having no files, since not every default
    // directory need exist. An empty name fails here too, so dir.back() below always has a
    // character.
    DIR *pDir = opendir(dir.c_str());
    if (!pDir)
        return 0;
    std::vector<std::string> names;
    while (dirent *pEnt = readdir(pDir)) {
        // 10 is the length of the prefix, and at least one character must follow it.
        // "VyVersion_abc" is listed as "abc".
        if (strncmp(pEnt->d_name, "VyVersion_", 10) == 0 && pEnt->d_name[10])
            names.push_back(pEnt->d_name);
    }
    closedir(pDir);
    // readdir promises no order; sorting makes the output repeatable.
    std::sort(names.begin(), names.end());
    int files = 0;
    for (const std::string &name : names) {
        const std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
        // Without O_NONBLOCK, opening a FIFO with such a name would wait for a writer. Only
        // regular files are read.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        std::string text;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            char aBuf[4096];
            ssize_t n;
            // The size is tested before each read, so text stays below 1 MiB plus one buffer.
            while (text.size() < (1u << 20) && (n = read(fd, aBuf, sizeof aBuf)) > 0)
                text.append(aBuf, static_cast<size_t>(n));
        }
        close(fd);
        if (!S_ISREG(st.st_mode))
            continue;
        // Counts the file even if no record can be parsed from it.
        ++files;
        printf("%s (%s)\n", name.c_str() + 10, path.c_str());
        for (const VersionRecord &r : parseVersionFile(text))
            printf("  %s: compiled %s %s, commit %s\n", r.owner.c_str(), r.date.c_str(),
                   r.time.c_str(), r.commit.c_str());
    }
    return files;
}

int cmdVersions(int argc, char **argv)
{
    static const option kLong[] = {kHelpOption, kEndOption};
    int status = kExitOk;
    const int first = readOptions(
        argc, argv, "+:h", kLong, kVersionsHelp, [](int, const char *) { return true; }, &status);
    if (first < 0)
        return status;
    if (argc - first > 1) {
        fail("second directory: %s (see vyctl versions --help)", argv[first + 1]);
        return kExitUsage;
    }
    const char *pDir = first < argc ? argv[first] : nullptr;
    if (!kHasVersionRecord) {
        fail("this build of the library keeps no version records yet");
        return kExitNoRecord;
    }
    std::vector<std::string> dirs;
    if (pDir) {
        dirs.push_back(pDir);
    } else {
        dirs = {"/var/", "/var/tmp/"};
        const passwd *pPw = getpwuid(getuid());
        if (pPw && pPw->pw_name && strcmp(pPw->pw_name, "root") != 0 &&
            !strchr(pPw->pw_name, '/')) {
            dirs.push_back(std::string("/var/") + pPw->pw_name + "/");
            dirs.push_back(std::string("/var/tmp/") + pPw->pw_name + "/");
        }
    }
    int files = 0;
    for (const std::string &dir : dirs)
        files += printVersionDir(dir);
    if (files == 0) {
        fail("no version records found");
        return kExitResult;
    }
    return kExitOk;
}

// The verbs: name, the function that runs one (argv[0] is the verb) and its line of vyctl --help.
struct Verb {
    const char *pName;
    int (*pRun)(int argc, char **argv);
    const char *pHelp;
};

const Verb kVerbs[] = {
    {"call", cmdCall, "send a request to a service and print its result"},
    {"serve", cmdServe, "answer requests on a local socket by running a program"},
    {"encode", cmdEncode, "write a request packet's bytes to standard output"},
    {"decode", cmdDecode, "describe the packets in a byte stream"},
    {"versions", cmdVersions, "print the processes' version records"},
    {"bridge", cmdBridge, "serve the local services to an MQTT 5 broker"},
};

std::string mainHelp()
{
    std::string help = "usage: vyctl VERB [OPTION...] [ARG...]\n"
                       "       vyctl --version\n"
                       "The packet channel from the shell.\n";
    char aLine[128];
    for (const Verb &verb : kVerbs) {
        snprintf(aLine, sizeof aLine, "  %-10s%s\n", verb.pName, verb.pHelp);
        help += aLine;
    }
    return help + "  --version  print vyctl's version and the library's\n"
                  "vyctl VERB --help describes each verb. A long option takes its value as\n"
                  "--name VALUE or --name=VALUE.\n";
}

// vyctl's version (the project's, as the headers it was built with give it) and the library's:
// the headers' and the interface word of the library loaded, whose top byte is the major version.
void printVersion()
{
    const uint32_t word = VerIdAzav_Version_get();
    printf("vyctl %s\n"
           "libveridazav: headers %s, loaded interface 0x%08X (major %u)%s\n",
           VERIDAZAV_VERSION_STRING, VERIDAZAV_VERSION_STRING, static_cast<unsigned>(word),
           static_cast<unsigned>(word >> 24),
           (word >> 24) == VERIDAZAV_VERSION_MAJOR ? "" : ": not the headers' major version");
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    VerIdAzav_Debug_setLevel(0);
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fputs(mainHelp().c_str(), argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitOk;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printVersion();
        return fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    const Verb *pVerb = nullptr;
    for (const Verb &verb : kVerbs)
        pVerb = strcmp(verb.pName, argv[1]) == 0 ? &verb : pVerb;
    if (!pVerb) {
        fail("unknown verb: %s (see vyctl --help)", argv[1]);
        return kExitUsage;
    }
    static std::string s_verbName;
    s_verbName = std::string("vyctl ") + pVerb->pName;
    g_pVerb = s_verbName.c_str();
    const int status = pVerb->pRun(argc - 1, argv + 1);
    if (fflush(stdout) != 0 && status == kExitOk) {
        fail("cannot write to standard output: %s", strerror(errno));
        return kExitFailed;
    }
    return status;
}
