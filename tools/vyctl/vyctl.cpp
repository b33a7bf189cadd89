// vyctl: the packet channel from the shell. Calls a service, stands a program in for one,
// encodes and decodes packet streams and lists the processes' version records.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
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
#include <atomic>
#include <string>
#include <vector>

#include <veridazav.h>

#include "vyctl_decode.hpp"

extern char **environ;

// No library lines unless asked for (-v): vyctl reports failures in its own words.
extern "C" uint32_t External_VyComm_getDebugLevel(void)
{
    return 0;
}

namespace
{

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitResult = 1;   // call: another result; decode: damaged stream
constexpr int kExitFailed = 2;   // call: no answer or no connection; others: could not run
constexpr int kExitNoRecord = 3; // versions: this library build keeps no version records
constexpr int kExitUsage = 64;

constexpr int kDefaultCallSecs = 12;
constexpr int kDefaultServeSecs = 10;
constexpr int kMaxSecs = 3600;
// A reply must fit the client's 4096-byte receive ring: head, key and this much value.
constexpr size_t kMaxReplyValue = 4000;
constexpr size_t kMaxChildOutput = 1u << 20;

const char *g_pVerb = "vyctl";

[[gnu::format(printf, 1, 2)]] void fail(const char *pFormat, ...)
{
    char aLine[512];
    va_list ap;
    va_start(ap, pFormat);
    vsnprintf(aLine, sizeof aLine, pFormat, ap);
    va_end(ap);
    fprintf(stderr, "%s: %s\n", g_pVerb, aLine);
}

int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool parseInt(const char *pText, long long lo, long long hi, long long *pValue)
{
    if (!pText || !*pText)
        return false;
    char *pEnd = nullptr;
    errno = 0;
    long long v = strtoll(pText, &pEnd, 10);
    if (errno || *pEnd || v < lo || v > hi)
        return false;
    *pValue = v;
    return true;
}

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
    std::string name = pName[0] == '@' ? pName : std::string("@") + pName;
    if (name.size() < 2 || name.size() > 107) {
        fail("local socket name must have 1 to 106 characters: %s", pName);
        return false;
    }
    snprintf(aPath, sizeof aPath, "%s", name.c_str());
    return true;
}

// The request packet: key = command, value = the arguments as "%04X" items.
bool buildRequest(const char *pCmd, const std::vector<std::string> &args, uint32_t seq,
                  Packet *pstPacket)
{
    const size_t cmdLen = strlen(pCmd);
    if (cmdLen == 0 || cmdLen > 254) {
        fail("command must have 1 to 254 characters");
        return false;
    }
    size_t total = cmdLen + 1 + 1 + VY_PACKET_MIN_LEN;
    for (const std::string &arg : args) {
        if (arg.size() > 0xFFFF) {
            fail("argument too long (%zu bytes, at most 65535)", arg.size());
            return false;
        }
        total += 4 + arg.size();
    }
    if (total > VY_PACKET_MAX_LEN) {
        fail("request too long (%zu bytes, a packet holds at most %d)", total, VY_PACKET_MAX_LEN);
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

// ---------------------------------------------------------------- call

const char kCallHelp[] =
    "usage: vyctl call (--local NAME | --tcp HOST:PORT) [--timeout SECS] [--json] CMD [ARG...]\n"
    "Sends the request CMD with the arguments as \"%04X\" items through the library's client\n"
    "and prints the result, then each result item on its own line.\n"
    "  --local NAME      local socket name (\"@name\"; a leading '@' is added when missing)\n"
    "  --tcp HOST:PORT   TCP service; HOST is a dotted IPv4 address or localhost\n"
    "  --timeout SECS    reply wait, 1 to 3600 seconds (default 12)\n"
    "  --json            one JSON object: result, items, seq, ms\n"
    "  -v                show the library's log lines\n"
    "The client numbers its requests itself (the first one of a process is 0).\n"
    "Exit status: 0 result 0, 1 another result, 2 no answer in time or no connection,\n"
    "64 usage error.\n";

struct CallState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    bool bDone = false;
    int32_t socketFd = -1;
    int64_t startMs = 0;
    int timeoutSecs = 0;
    int32_t result = 0;
    std::string data;
    int64_t elapsedMs = 0;
    const char *pFailure = nullptr; // set when the zeroed result stands for a failure
    char aReason[128] = {0};
};

// A failed command reaches the callback as a zeroed result, like a reply "0" without data (the
// library's outcome tells them apart): say why from the time spent and the connection's state.
void classifyEmptyResult(CallState *pstState)
{
    if (pstState->elapsedMs + 50 >= static_cast<int64_t>(pstState->timeoutSecs) * 1000) {
        snprintf(pstState->aReason, sizeof pstState->aReason, "no answer within %d s",
                 pstState->timeoutSecs);
        pstState->pFailure = pstState->aReason;
        return;
    }
    char c;
    ssize_t n = recv(pstState->socketFd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
        pstState->pFailure = "the service closed the connection without answering";
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        snprintf(pstState->aReason, sizeof pstState->aReason, "connection failed: %s",
                 strerror(errno));
        pstState->pFailure = pstState->aReason;
    } else {
        pstState->pFailure = "no valid answer";
    }
}

int32_t onCallResult(void *pArg, ResultPacket *pstResult)
{
    CallState *pstState = static_cast<CallState *>(pArg);
    pthread_mutex_lock(&pstState->mutex);
    pstState->elapsedMs = nowMs() - pstState->startMs;
    pstState->result = pstResult->result;
    if (pstResult->stResData.pPackData && pstResult->stResData.packLen > 0)
        pstState->data.assign(reinterpret_cast<const char *>(pstResult->stResData.pPackData),
                              pstResult->stResData.packLen);
    else if (VerIdAzav_NetTcp_getCmdOutcome() != VY_NETTCP_CMD_REPLIED)
        classifyEmptyResult(pstState);
    pstState->bDone = true;
    pthread_cond_signal(&pstState->cond);
    pthread_mutex_unlock(&pstState->mutex);
    return 0;
}

// Backstop for a connect that hangs: the whole call never outlasts its time limit by much.
char g_aAlarmLine[64];

void onCallAlarm(int)
{
    (void)!write(2, g_aAlarmLine, strlen(g_aAlarmLine));
    _exit(kExitFailed);
}

int cmdCall(int argc, char **argv)
{
    NetTcpClientAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    bool bTarget = false, bJson = false;
    long long timeoutSecs = kDefaultCallSecs;
    int i = 0;
    for (; i < argc; ++i) {
        const char *pArg = argv[i];
        if (strcmp(pArg, "--help") == 0 || strcmp(pArg, "-h") == 0) {
            fputs(kCallHelp, stdout);
            return kExitOk;
        }
        if (strcmp(pArg, "--") == 0) {
            ++i;
            break;
        }
        if (pArg[0] != '-' || pArg[1] == '\0')
            break;
        const bool bHasValue = i + 1 < argc;
        if (strcmp(pArg, "--json") == 0) {
            bJson = true;
        } else if (strcmp(pArg, "-v") == 0) {
            VerIdAzav_Debug_setLevel(0xFFFFFFFFu);
        } else if (strcmp(pArg, "--local") == 0 && bHasValue) {
            if (bTarget || !localName(argv[++i], stAttr.aUnixPath))
                return bTarget ? (fail("give one of --local and --tcp"), kExitUsage) : kExitUsage;
            stAttr.bUnixSocket = 1;
            bTarget = true;
        } else if (strcmp(pArg, "--tcp") == 0 && bHasValue) {
            std::string hostPort = argv[++i];
            size_t colon = hostPort.rfind(':');
            long long port = 0;
            std::string host = colon == std::string::npos ? "" : hostPort.substr(0, colon);
            if (host == "localhost")
                host = "127.0.0.1";
            in_addr addr;
            if (bTarget || colon == std::string::npos ||
                inet_pton(AF_INET, host.c_str(), &addr) != 1 ||
                !parseInt(hostPort.c_str() + colon + 1, 1, 65535, &port)) {
                fail(bTarget ? "give one of --local and --tcp"
                             : "--tcp takes HOST:PORT with a dotted IPv4 address: %s",
                     hostPort.c_str());
                return kExitUsage;
            }
            snprintf(stAttr.aServerIp, sizeof stAttr.aServerIp, "%s", host.c_str());
            stAttr.port = static_cast<uint16_t>(port);
            bTarget = true;
        } else if (strcmp(pArg, "--seq") == 0) {
            fail("--seq is not available: the library's client numbers the requests itself "
                 "(vyctl encode --seq N writes a request with a chosen sequence)");
            return kExitUsage;
        } else if (strcmp(pArg, "--timeout") == 0 && bHasValue) {
            if (!parseInt(argv[++i], 1, kMaxSecs, &timeoutSecs)) {
                fail("--timeout takes 1 to %d seconds: %s", kMaxSecs, argv[i]);
                return kExitUsage;
            }
        } else {
            fail("unknown option or missing value: %s (see vyctl call --help)", pArg);
            return kExitUsage;
        }
    }
    if (!bTarget || i >= argc) {
        fail(!bTarget ? "give --local NAME or --tcp HOST:PORT (see vyctl call --help)"
                      : "missing CMD (see vyctl call --help)");
        return kExitUsage;
    }
    const char *pCmd = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);
    Packet stPacket = {0, nullptr};
    if (!buildRequest(pCmd, args, 0, &stPacket))
        return kExitUsage;

    snprintf(g_aAlarmLine, sizeof g_aAlarmLine, "vyctl call: no answer within %lld s\n",
             timeoutSecs);
    signal(SIGALRM, onCallAlarm);
    alarm(static_cast<unsigned>(timeoutSecs) + 3);
    const int32_t socketFd = VerIdAzav_NetTcp_startClient(&stAttr);
    if (socketFd < 0) {
        VerIdAzav_Packet_free(&stPacket);
        if (stAttr.bUnixSocket)
            fail("cannot connect to local socket %s: %s", stAttr.aUnixPath, strerror(errno));
        else
            fail("cannot connect to %s:%u: %s", stAttr.aServerIp, stAttr.port, strerror(errno));
        return kExitFailed;
    }
    CallState stState;
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&stState.cond, &condAttr);
    stState.socketFd = socketFd;
    stState.timeoutSecs = static_cast<int>(timeoutSecs);
    ClientCmdNode stCmd;
    memset(&stCmd, 0, sizeof stCmd);
    stCmd.stCmdPacket = stPacket;
    stCmd.timeOutSecs = static_cast<int32_t>(timeoutSecs);
    stCmd.pProcClientCmdResultFuncPtr = onCallResult;
    stCmd.pArg = &stState;
    stState.startMs = nowMs();
    const bool bQueued = VerIdAzav_NetTcp_enqueueClientCmd(socketFd, &stCmd) != nullptr;
    VerIdAzav_Packet_free(&stPacket);
    if (!bQueued) {
        VerIdAzav_NetTcp_stopClient(socketFd);
        fail("cannot queue the request");
        return kExitFailed;
    }
    pthread_mutex_lock(&stState.mutex);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutSecs) + 2;
    while (!stState.bDone) {
        if (pthread_cond_timedwait(&stState.cond, &stState.mutex, &deadline) == ETIMEDOUT)
            break;
    }
    const bool bDone = stState.bDone;
    pthread_mutex_unlock(&stState.mutex);
    if (!bDone) {
        // The worker still holds the state: leave without tearing it down.
        fail("no answer within %lld s", timeoutSecs);
        fflush(stdout);
        _exit(kExitFailed);
    }
    VerIdAzav_NetTcp_stopClient(socketFd);
    alarm(0);
    if (stState.pFailure) {
        fail("%s", stState.pFailure);
        return kExitFailed;
    }
    std::vector<std::string> items;
    const bool bItems = vyctl::splitItems(reinterpret_cast<const uint8_t *>(stState.data.data()),
                                          stState.data.size(), items);
    if (!bItems && !stState.data.empty()) {
        // Not an item list: the value as one item, without its terminator.
        std::string text = stState.data;
        if (text.back() == '\0')
            text.pop_back();
        items.assign(1, text);
    }
    std::string out;
    if (bJson) {
        out = "{\"result\":" + std::to_string(stState.result) + ",\"items\":[";
        for (size_t k = 0; k < items.size(); ++k)
            out += (k ? "," : "") + vyctl::jsonQuoted(items[k]);
        out += "],\"seq\":0,\"ms\":" + std::to_string(stState.elapsedMs) + "}\n";
    } else {
        out = std::to_string(stState.result) + "\n";
        for (const std::string &item : items)
            out += item + "\n";
    }
    fputs(out.c_str(), stdout);
    return stState.result == 0 ? kExitOk : kExitResult;
}

// ---------------------------------------------------------------- serve

const char kServeHelp[] =
    "usage: vyctl serve --local NAME [--timeout SECS] -- PROGRAM [ARG...]\n"
    "A service on a local socket that answers each request by running PROGRAM with its ARGs,\n"
    "then the request's command and arguments appended, directly (no shell is involved).\n"
    "PROGRAM receives its callers' arguments: it must treat them as untrusted input.\n"
    "The reply's result is PROGRAM's exit status and its items are the lines PROGRAM wrote\n"
    "to standard output (at most 4000 bytes of them); 124 when it ran out of time (it is\n"
    "killed with its process group), 127 when it could not be started, 128+N when signal N\n"
    "ended it, 126 for a request whose arguments are no item list.\n"
    "Requests on different connections run in parallel. Local sockets only: a program runner\n"
    "must not be reachable from the network.\n"
    "  --local NAME      local socket name (\"@name\"; a leading '@' is added when missing)\n"
    "  --timeout SECS    run time per request, 1 to 3600 seconds (default 10)\n"
    "  -v                show the library's log lines\n";

std::vector<std::string> g_serveArgv; // PROGRAM and its ARGs
int g_serveSecs = kDefaultServeSecs;
constexpr int kMaxChildren = 256;
std::atomic<pid_t> g_aChildren[kMaxChildren];

void trackChild(pid_t pid, bool bAdd)
{
    for (auto &slot : g_aChildren) {
        pid_t expected = bAdd ? 0 : pid;
        if (slot.compare_exchange_strong(expected, bAdd ? pid : 0))
            return;
    }
}

// vyctl serve ends on SIGINT or SIGTERM: the programs it runs end with it.
void onServeSignal(int sig)
{
    for (auto &slot : g_aChildren) {
        pid_t pid = slot.load();
        if (pid > 0)
            kill(-pid, SIGKILL);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

struct RunResult {
    int32_t result = 0;
    std::vector<std::string> lines;
};

// Runs the program with the request appended; output lines up to the reply's room.
RunResult runProgram(const std::vector<std::string> &request)
{
    RunResult run;
    std::vector<std::string> args = g_serveArgv;
    args.insert(args.end(), request.begin(), request.end());
    std::vector<char *> argvp;
    for (std::string &a : args)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);

    int aPipe[2];
    if (pipe2(aPipe, O_CLOEXEC) != 0) {
        run.result = 127;
        run.lines.push_back(std::string("vyctl serve: pipe: ") + strerror(errno));
        return run;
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
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argvp[0], &fa, &attr, argvp.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(aPipe[1]);
    if (err != 0) {
        close(aPipe[0]);
        run.result = 127;
        run.lines.push_back("vyctl serve: cannot run " + g_serveArgv[0] + ": " + strerror(err));
        return run;
    }
    trackChild(pid, true);
    const int64_t deadline = nowMs() + static_cast<int64_t>(g_serveSecs) * 1000;
    std::string output;
    size_t total = 0;
    bool bTimedOut = false;
    char aBuf[4096];
    for (;;) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) {
            bTimedOut = true;
            break;
        }
        pollfd pfd = {aPipe[0], POLLIN, 0};
        int rc = poll(&pfd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            continue;
        ssize_t n = read(aPipe[0], aBuf, sizeof aBuf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
        if (output.size() < kMaxChildOutput)
            output.append(aBuf, static_cast<size_t>(n));
    }
    close(aPipe[0]);
    int status = 0;
    // Output closed: give the program the rest of its time to exit.
    while (!bTimedOut) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            break;
        if (nowMs() >= deadline)
            bTimedOut = true;
        else
            usleep(2000);
    }
    if (bTimedOut) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.result = 124;
    } else if (WIFEXITED(status)) {
        run.result = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.result = 128 + WTERMSIG(status);
    }
    trackChild(pid, false);
    size_t room = kMaxReplyValue - 1;
    size_t pos = 0;
    bool bCut = total > output.size();
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        const size_t stop = end == std::string::npos ? output.size() : end;
        const size_t len = stop - pos;
        if (4 + len > room) {
            bCut = true;
            break;
        }
        run.lines.push_back(output.substr(pos, len));
        room -= 4 + len;
        pos = end == std::string::npos ? output.size() : end + 1;
    }
    if (bCut)
        fprintf(stderr, "vyctl serve: output of %s cut to %zu lines\n", g_serveArgv[0].c_str(),
                run.lines.size());
    if (bTimedOut)
        fprintf(stderr, "vyctl serve: %s ran out of time (%d s), killed\n", g_serveArgv[0].c_str(),
                g_serveSecs);
    return run;
}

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
        if (bOk) {
            request.insert(request.end(), args.begin(), args.end());
            run = runProgram(request);
        } else {
            run.result = 126;
            run.lines.push_back("vyctl serve: the request's command or arguments are not valid");
        }
        if (sendReply(pstConn->socketFd, seq, run.result, run.lines) != 0)
            return -1;
    }
}

int cmdServe(int argc, char **argv)
{
    NetTcpServerAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    bool bLocal = false;
    int i = 0;
    for (; i < argc; ++i) {
        const char *pArg = argv[i];
        const bool bHasValue = i + 1 < argc;
        if (strcmp(pArg, "--help") == 0 || strcmp(pArg, "-h") == 0) {
            fputs(kServeHelp, stdout);
            return kExitOk;
        } else if (strcmp(pArg, "--") == 0) {
            ++i;
            break;
        } else if (strcmp(pArg, "-v") == 0) {
            VerIdAzav_Debug_setLevel(0xFFFFFFFFu);
        } else if (strcmp(pArg, "--local") == 0 && bHasValue) {
            if (!localName(argv[++i], stAttr.aUnixPath))
                return kExitUsage;
            bLocal = true;
        } else if (strcmp(pArg, "--timeout") == 0 && bHasValue) {
            long long secs = 0;
            if (!parseInt(argv[++i], 1, kMaxSecs, &secs)) {
                fail("--timeout takes 1 to %d seconds: %s", kMaxSecs, argv[i]);
                return kExitUsage;
            }
            g_serveSecs = static_cast<int>(secs);
        } else if (strcmp(pArg, "--tcp") == 0) {
            fail("serves local sockets only: a program runner must not be reachable from the "
                 "network");
            return kExitUsage;
        } else {
            fail("unknown option or missing value: %s (see vyctl serve --help)", pArg);
            return kExitUsage;
        }
    }
    if (!bLocal || i >= argc) {
        fail(!bLocal ? "give --local NAME (see vyctl serve --help)"
                     : "missing -- PROGRAM (see vyctl serve --help)");
        return kExitUsage;
    }
    g_serveArgv.assign(argv + i, argv + argc);
    stAttr.bUnixSocket = 1;
    stAttr.pProcRecvDataFuncPtr = onServeRecv;
    signal(SIGINT, onServeSignal);
    signal(SIGTERM, onServeSignal);
    fprintf(stderr, "vyctl serve: serving %s with %s\n", stAttr.aUnixPath, g_serveArgv[0].c_str());
    if (VerIdAzav_NetTcp_startServer(&stAttr) != 0) {
        fail("cannot listen on local socket %s (in use?)", stAttr.aUnixPath);
        return kExitFailed;
    }
    return kExitFailed;
}

// ---------------------------------------------------------------- encode and decode

const char kEncodeHelp[] =
    "usage: vyctl encode [--seq N] CMD [ARG...]\n"
    "Writes the request packet (key = CMD, value = the ARGs as \"%04X\" items) to standard\n"
    "output, for socat, nc or serial tools.\n"
    "  --seq N   sequence byte, 0 to 255 (default 0)\n"
    "Exit status: 0 written, 2 not written, 64 usage error.\n";

int cmdEncode(int argc, char **argv)
{
    long long seq = 0;
    std::vector<std::string> words;
    bool bOptions = true;
    for (int i = 0; i < argc; ++i) {
        const char *pArg = argv[i];
        if (bOptions && (strcmp(pArg, "--help") == 0 || strcmp(pArg, "-h") == 0)) {
            fputs(kEncodeHelp, stdout);
            return kExitOk;
        }
        if (bOptions && strcmp(pArg, "--") == 0) {
            bOptions = false;
        } else if (bOptions && strcmp(pArg, "--seq") == 0) {
            if (i + 1 >= argc || !parseInt(argv[++i], 0, 255, &seq)) {
                fail("--seq takes 0 to 255");
                return kExitUsage;
            }
        } else {
            if (bOptions && words.empty() && pArg[0] == '-') {
                fail("unknown option: %s (see vyctl encode --help)", pArg);
                return kExitUsage;
            }
            words.push_back(pArg);
        }
    }
    if (words.empty()) {
        fail("missing CMD (see vyctl encode --help)");
        return kExitUsage;
    }
    std::vector<std::string> args(words.begin() + 1, words.end());
    Packet stPacket = {0, nullptr};
    if (!buildRequest(words[0].c_str(), args, static_cast<uint32_t>(seq), &stPacket))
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
    "  --hex   the input is hexadecimal text (pairs of digits, optionally 0x-prefixed,\n"
    "          separated by white space, ':', ',' or '-')\n"
    "Exit status: 0 every byte in good packets, 1 bad packets or skipped bytes, 2 the input\n"
    "could not be read, 64 usage error.\n";

int cmdDecode(int argc, char **argv)
{
    bool bHex = false;
    const char *pPath = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char *pArg = argv[i];
        if (strcmp(pArg, "--help") == 0 || strcmp(pArg, "-h") == 0) {
            fputs(kDecodeHelp, stdout);
            return kExitOk;
        }
        if (strcmp(pArg, "--hex") == 0) {
            bHex = true;
        } else if ((pArg[0] != '-' || strcmp(pArg, "-") == 0) && !pPath) {
            pPath = pArg;
        } else {
            fail("unknown option or second input: %s (see vyctl decode --help)", pArg);
            return kExitUsage;
        }
    }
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
    int status = kExitOk;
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

struct VersionRecord {
    std::string owner, date, time, commit;
};

// One version file: records "<owner>:\n\tCompiled Time: <date>, <time>\n\tCommit: <commit>\n".
// Lines that do not fit the form are ignored.
std::vector<VersionRecord> parseVersionFile(const std::string &text)
{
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
        if (line.rfind(kTime, 0) == 0 && !records.empty()) {
            const std::string rest = line.substr(sizeof kTime - 1);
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
    DIR *pDir = opendir(dir.c_str());
    if (!pDir)
        return 0;
    std::vector<std::string> names;
    while (dirent *pEnt = readdir(pDir)) {
        if (strncmp(pEnt->d_name, "VyVersion_", 10) == 0 && pEnt->d_name[10])
            names.push_back(pEnt->d_name);
    }
    closedir(pDir);
    std::sort(names.begin(), names.end());
    int files = 0;
    for (const std::string &name : names) {
        const std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        std::string text;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            char aBuf[4096];
            ssize_t n;
            while (text.size() < (1u << 20) && (n = read(fd, aBuf, sizeof aBuf)) > 0)
                text.append(aBuf, static_cast<size_t>(n));
        }
        close(fd);
        if (!S_ISREG(st.st_mode))
            continue;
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
    const char *pDir = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kVersionsHelp, stdout);
            return kExitOk;
        }
        if (argv[i][0] == '-' || pDir) {
            fail("unknown option or second directory: %s (see vyctl versions --help)", argv[i]);
            return kExitUsage;
        }
        pDir = argv[i];
    }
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

const char kHelp[] = "usage: vyctl VERB [OPTION...] [ARG...]\n"
                     "The packet channel from the shell.\n"
                     "  call      send a request to a service and print its result\n"
                     "  serve     answer requests on a local socket by running a program\n"
                     "  encode    write a request packet's bytes to standard output\n"
                     "  decode    describe the packets in a byte stream\n"
                     "  versions  print the processes' version records\n"
                     "vyctl VERB --help describes each verb.\n";

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    VerIdAzav_Debug_setLevel(0);
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitOk;
    }
    const std::string verb = argv[1];
    static std::string s_verbName;
    s_verbName = "vyctl " + verb;
    g_pVerb = s_verbName.c_str();
    int (*pRun)(int, char **) = nullptr;
    if (verb == "call")
        pRun = cmdCall;
    else if (verb == "serve")
        pRun = cmdServe;
    else if (verb == "encode")
        pRun = cmdEncode;
    else if (verb == "decode")
        pRun = cmdDecode;
    else if (verb == "versions")
        pRun = cmdVersions;
    if (!pRun) {
        g_pVerb = "vyctl";
        fail("unknown verb: %s (see vyctl --help)", verb.c_str());
        return kExitUsage;
    }
    const int status = pRun(argc - 2, argv + 2);
    if (fflush(stdout) != 0 && status == kExitOk) {
        fail("cannot write to standard output: %s", strerror(errno));
        return kExitFailed;
    }
    return status;
}
