// SPDX-License-Identifier: MIT
// One request to a service through the library's client (see vyctl_call.hpp).
#include "vyctl_call.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>

#include <veridazav.h>

#include "vyctl_decode.hpp"

namespace vyctl
{
namespace
{

// What the worker's callback and the caller share. Two references: the callback's and the
// caller's; the last one to let go frees it, so a worker that outlives the caller's wait never
// writes to freed memory.
struct CallState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    std::atomic<int> refs{2};
    bool bDone = false;
    int32_t socketFd = -1;
    int64_t startMs = 0;
    int timeoutSecs = 0;
    int32_t result = 0;
    std::string data;
    int64_t elapsedMs = 0;
    std::string failure; // set when the zeroed result stands for a failure
};

void release(CallState *pstState)
{
    if (pstState->refs.fetch_sub(1) == 1) {
        pthread_cond_destroy(&pstState->cond);
        delete pstState;
    }
}

// A failed command reaches the callback as a zeroed result, like a reply "0" without data (the
// library's outcome tells them apart): say why from the time spent and the connection's state.
void classifyEmptyResult(CallState *pstState)
{
    if (pstState->elapsedMs + 50 >= static_cast<int64_t>(pstState->timeoutSecs) * 1000) {
        pstState->failure = "no answer within " + std::to_string(pstState->timeoutSecs) + " s";
        return;
    }
    char c;
    ssize_t n = recv(pstState->socketFd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        pstState->failure = "the service closed the connection without answering";
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        pstState->failure = std::string("connection failed: ") + strerror(errno);
    else
        pstState->failure = "no valid answer";
}

int32_t onResult(void *pArg, ResultPacket *pstResult)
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
    release(pstState);
    return 0;
}

// The reply's value as items; a value that is no item list is one item, without its terminator.
std::vector<std::string> replyItems(const std::string &data)
{
    std::vector<std::string> items;
    if (!splitItems(reinterpret_cast<const uint8_t *>(data.data()), data.size(), items) &&
        !data.empty()) {
        std::string text = data;
        if (text.back() == '\0')
            text.pop_back();
        items.assign(1, text);
    }
    return items;
}

std::string connectFailure(const Target &target)
{
    if (target.bExpectUid && errno == EACCES)
        return "local socket " + target.local + " is served by another user than uid " +
               std::to_string(target.expectedUid) + ": refused";
    return "cannot connect to " + std::string(target.bLocal ? "local socket " : "") +
           describe(target) + ": " + strerror(errno);
}

// Waits for the callback until the deadline; true when it came.
bool waitDone(CallState *pstState, int timeoutSecs)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutSecs) + 2;
    pthread_mutex_lock(&pstState->mutex);
    while (!pstState->bDone)
        if (pthread_cond_timedwait(&pstState->cond, &pstState->mutex, &deadline) == ETIMEDOUT)
            break;
    const bool bDone = pstState->bDone;
    pthread_mutex_unlock(&pstState->mutex);
    return bDone;
}

} // namespace

int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool parseLocalTarget(const std::string &text, Target &target, std::string &error)
{
    const std::string name = text[0] == '@' ? text : "@" + text;
    if (name.size() < 2 || name.size() > 107) {
        error = "local socket name must have 1 to 106 characters: " + text;
        return false;
    }
    target = Target();
    target.local = name;
    return true;
}

bool parseTcpTarget(const std::string &text, Target &target, std::string &error)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        error = "not HOST:PORT: " + text;
        return false;
    }
    const std::string host = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    long port = digits.empty() || digits.size() > 5 ? -1 : 0;
    for (const char d : digits)
        if (port >= 0)
            port = d >= '0' && d <= '9' ? port * 10 + (d - '0') : -1;
    if (port < 1 || port > 65535) {
        error = "bad port '" + digits + "' in " + text + " (a port is 1 to 65535)";
        return false;
    }
    // The library's client connects to a dotted IPv4 address: the first one the name has.
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *pList = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &pList);
    char aAddr[INET_ADDRSTRLEN] = "";
    if (rc == 0 && pList)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(pList->ai_addr)->sin_addr, aAddr,
                  sizeof aAddr);
    if (pList)
        freeaddrinfo(pList);
    if (!aAddr[0]) {
        error = "cannot resolve " + host + " to an IPv4 address: " +
                (rc == EAI_SYSTEM ? strerror(errno)
                 : rc             ? gai_strerror(rc)
                                  : "no address");
        return false;
    }
    target = Target();
    target.bLocal = false;
    target.host = aAddr;
    target.port = static_cast<uint16_t>(port);
    return true;
}

bool parseTarget(const std::string &text, Target &target, std::string &error)
{
    if (text.empty()) {
        error = "empty service address";
        return false;
    }
    if (text[0] == '@')
        return parseLocalTarget(text, target, error);
    return parseTcpTarget(text, target, error);
}

std::string describe(const Target &target)
{
    return target.bLocal ? target.local : target.host + ":" + std::to_string(target.port);
}

bool checkRequest(const std::string &cmd, const std::vector<std::string> &args, std::string &error)
{
    if (cmd.empty() || cmd.size() > 254 || cmd.find('\0') != std::string::npos) {
        error = "command must have 1 to 254 characters";
        return false;
    }
    size_t total = cmd.size() + 1 + 1 + VY_PACKET_MIN_LEN;
    for (const std::string &arg : args) {
        if (arg.size() > 0xFFFF) {
            error = "argument too long (" + std::to_string(arg.size()) + " bytes, at most 65535)";
            return false;
        }
        total += 4 + arg.size();
    }
    if (total > VY_PACKET_MAX_LEN) {
        error = "request too long (" + std::to_string(total) + " bytes, a packet holds at most " +
                std::to_string(VY_PACKET_MAX_LEN) + ")";
        return false;
    }
    return true;
}

CallOutcome callService(const Target &target, const std::string &cmd,
                        const std::vector<std::string> &args, int timeoutSecs)
{
    CallOutcome outcome;
    const int64_t startMs = nowMs();
    if (!checkRequest(cmd, args, outcome.error))
        return outcome;
    const std::string value = joinItems(args);
    Packet stPacket = {0, nullptr};
    if (VerIdAzav_Packet_makeWithKeyValue(cmd.c_str(), args.empty() ? nullptr : value.c_str(), 0,
                                          &stPacket) != 0) {
        outcome.error = "cannot build the request packet";
        return outcome;
    }
    NetTcpClientAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    if (target.bLocal) {
        stAttr.bUnixSocket = 1;
        snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", target.local.c_str());
    } else {
        snprintf(stAttr.aServerIp, sizeof stAttr.aServerIp, "%s", target.host.c_str());
        stAttr.port = target.port;
    }
    const NetTcpClientOptions stOptions = {target.bExpectUid ? VY_NETTCP_CLIENT_EXPECT_UID : 0u,
                                           target.expectedUid};
    const int32_t socketFd = VerIdAzav_NetTcp_startClientEx(&stAttr, &stOptions);
    if (socketFd < 0) {
        VerIdAzav_Packet_free(&stPacket);
        outcome.error = connectFailure(target);
        outcome.ms = nowMs() - startMs;
        return outcome;
    }
    CallState *pstState = new CallState;
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&pstState->cond, &condAttr);
    pthread_condattr_destroy(&condAttr);
    pstState->socketFd = socketFd;
    pstState->timeoutSecs = timeoutSecs;
    pstState->startMs = startMs;
    ClientCmdNode stCmd;
    memset(&stCmd, 0, sizeof stCmd);
    stCmd.stCmdPacket = stPacket;
    stCmd.timeOutSecs = timeoutSecs;
    stCmd.pProcClientCmdResultFuncPtr = onResult;
    stCmd.pArg = pstState;
    const bool bQueued = VerIdAzav_NetTcp_enqueueClientCmd(socketFd, &stCmd) != nullptr;
    VerIdAzav_Packet_free(&stPacket);
    if (!bQueued) {
        VerIdAzav_NetTcp_stopClient(socketFd);
        release(pstState);
        release(pstState);
        outcome.error = "cannot queue the request";
        return outcome;
    }
    const bool bDone = waitDone(pstState, timeoutSecs);
    // -1: the worker is gone, so the callback has run or never will.
    const bool bGone = VerIdAzav_NetTcp_stopClient(socketFd) < 0;
    if (bDone) {
        outcome.ms = pstState->elapsedMs;
        if (!pstState->failure.empty()) {
            outcome.error = pstState->failure;
        } else {
            outcome.bAnswered = true;
            outcome.result = pstState->result;
            outcome.items = replyItems(pstState->data);
        }
    } else {
        outcome.error = "no answer within " + std::to_string(timeoutSecs) + " s";
        outcome.ms = nowMs() - startMs;
        if (bGone && pstState->refs.load() == 2)
            release(pstState); // the callback never ran and never will
    }
    release(pstState);
    return outcome;
}

} // namespace vyctl
