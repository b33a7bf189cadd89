// SPDX-License-Identifier: MIT
// Log routing: the host's sink (under a writer-preferring rwlock, so that installing one waits
// only for the lines still handed to the previous sink), NO_COLOR read at load, and the routed
// path of the log macros: each thread's collecting stream (an unbuffered cookie stream into a
// buffer of its own, freed at thread exit), which takes each line apart again. Bottom layer: it
// calls the C library only and prints nothing of its own. The sink runs inside the collecting
// stream's write; a thread inside its sink logs straight to the streams (t_bInSink).
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "internal/log.hpp"
#include "internal/text.hpp"
#include "veridazav/log_sink.h"

namespace
{

// Non-zero while lines leave the default path: a sink is installed or colour codes are off.
uint32_t g_logRouted = 0;

constexpr uint32_t kRouteSink = 0x1;     // a sink is installed
constexpr uint32_t kRouteNoColour = 0x2; // NO_COLOR was set at load
// Ordinary lines: their prefix names module, line and function.
constexpr uint32_t kPrefixedBits = VY_LEVEL_ERROR | VY_LEVEL_WARN | VY_LEVEL_INFO | VY_LEVEL_DEBUG;

pthread_rwlock_t g_sinkLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
DebugSinkFuncPtr g_pSinkFuncPtr = nullptr; // under g_sinkLock
void *g_pSinkArg = nullptr;                // under g_sinkLock
thread_local bool t_bInSink = false;       // this thread runs the sink

pthread_mutex_t g_syslogMutex = PTHREAD_MUTEX_INITIALIZER;
char g_aSyslogIdent[64]; // openlog() keeps the pointer; written only while the log is closed

// Before the start-up (default priority) prints the version record.
__attribute__((constructor(101))) void readNoColour()
{
    const char *pNoColor = getenv("NO_COLOR");
    if (pNoColor && *pNoColor)
        __atomic_fetch_or(&g_logRouted, kRouteNoColour, __ATOMIC_RELAXED);
}

// One thread's collecting stream, unbuffered: every write appends to its buffer (room for a
// terminator kept); the colour reset that closes every line completes it.
struct RouteStream {
    FILE *pFile;
    char *pBuf;
    size_t len;
    size_t cap;
    uint32_t bit; // of the line being written
};

constexpr char kReset[] = "\033[0m";
constexpr size_t kResetLen = sizeof kReset - 1;

thread_local RouteStream *t_pstRoute = nullptr;
pthread_key_t g_routeKey;
pthread_once_t g_routeKeyOnce = PTHREAD_ONCE_INIT;

// Hands a whole line to the installed sink, taken apart as the macros wrote it: the colour
// code and reset around it, for an ordinary line the "module(line) [function]: " prefix. False
// when there is no sink (or this thread runs it); the bytes are then untouched.
bool toSink(uint32_t bit, char *pLine, size_t len)
{
    if (t_bInSink || !(__atomic_load_n(&g_logRouted, __ATOMIC_RELAXED) & kRouteSink))
        return false;
    pthread_rwlock_rdlock(&g_sinkLock);
    const DebugSinkFuncPtr fn = g_pSinkFuncPtr;
    if (fn) {
        pLine[len] = '\0';
        char *pText = pLine;
        if (pText[0] == '\033' && strchr(pText, 'm'))
            pText = strchr(pText, 'm') + 1;
        if (len >= kResetLen && memcmp(pLine + len - kResetLen, kReset, kResetLen) == 0 &&
            pLine + len - kResetLen >= pText)
            pLine[len - kResetLen] = '\0';
        const char *pModule = "";
        const char *pFunc = "";
        int32_t line = 0;
        char *pOpen = strchr(pText, '(');
        char *pClose = pOpen ? strstr(pOpen, ") [") : nullptr;
        char *pEnd = pClose ? strstr(pClose, "]: ") : nullptr;
        if ((bit & kPrefixedBits) && pEnd) {
            *pOpen = *pClose = *pEnd = '\0';
            pModule = pText;
            line = static_cast<int32_t>(strtol(pOpen + 1, nullptr, 10));
            pFunc = pClose + 3;
            pText = pEnd + 3;
        }
        t_bInSink = true;
        fn(g_pSinkArg, bit, pModule, line, pFunc, pText);
        t_bInSink = false;
    }
    pthread_rwlock_unlock(&g_sinkLock);
    return fn != nullptr;
}

// A whole line: to the sink, else to its stream without colour codes (or with them, when the
// sink went away since the line began).
void routeLine(RouteStream *pstRoute)
{
    const int savedErrno = errno;
    char *pLine = pstRoute->pBuf;
    const size_t len = pstRoute->len;
    pstRoute->len = 0;
    if (!toSink(pstRoute->bit, pLine, len)) {
        const bool bNoColour = __atomic_load_n(&g_logRouted, __ATOMIC_RELAXED) & kRouteNoColour;
        const char *pMark = bNoColour && pLine[0] == '\033'
                                ? static_cast<const char *>(memchr(pLine, 'm', len))
                                : nullptr;
        const size_t from = pMark ? static_cast<size_t>(pMark - pLine) + 1 : 0;
        const size_t to = bNoColour && len >= from + kResetLen ? len - kResetLen : len;
        fwrite(pLine + from, 1, to - from, pstRoute->bit == VY_LEVEL_ERROR ? stderr : stdout);
    }
    errno = savedErrno;
}

ssize_t routeWrite(void *pCookie, const char *pData, size_t n)
{
    RouteStream *pstRoute = static_cast<RouteStream *>(pCookie);
    if (pstRoute->len + n >= pstRoute->cap) {
        size_t cap = pstRoute->cap ? pstRoute->cap : 256;
        while (pstRoute->len + n >= cap)
            cap *= 2;
        char *p = static_cast<char *>(realloc(pstRoute->pBuf, cap));
        if (!p) {
            pstRoute->len = 0; // the line is lost
            return static_cast<ssize_t>(n);
        }
        pstRoute->pBuf = p;
        pstRoute->cap = cap;
    }
    memcpy(pstRoute->pBuf + pstRoute->len, pData, n);
    pstRoute->len += n;
    if (pstRoute->len >= kResetLen &&
        memcmp(pstRoute->pBuf + pstRoute->len - kResetLen, kReset, kResetLen) == 0)
        routeLine(pstRoute);
    return static_cast<ssize_t>(n);
}

void routeFree(void *pArg)
{
    RouteStream *pstRoute = static_cast<RouteStream *>(pArg);
    t_pstRoute = nullptr;
    fclose(pstRoute->pFile);
    free(pstRoute->pBuf);
    free(pstRoute);
}

void createRouteKey()
{
    pthread_key_create(&g_routeKey, routeFree);
}

RouteStream *routeStream()
{
    if (t_pstRoute)
        return t_pstRoute;
    pthread_once(&g_routeKeyOnce, createRouteKey);
    RouteStream *pstRoute = static_cast<RouteStream *>(calloc(1, sizeof(RouteStream)));
    if (!pstRoute)
        return nullptr;
    cookie_io_functions_t stIo = {nullptr, routeWrite, nullptr, nullptr};
    pstRoute->pFile = fopencookie(pstRoute, "w", stIo);
    if (!pstRoute->pFile || setvbuf(pstRoute->pFile, nullptr, _IONBF, 0) != 0 ||
        pthread_setspecific(g_routeKey, pstRoute) != 0) {
        if (pstRoute->pFile)
            fclose(pstRoute->pFile);
        free(pstRoute);
        return nullptr;
    }
    t_pstRoute = pstRoute;
    return pstRoute;
}

} // namespace

// The default path is the first test. Within the sink a line goes straight to its stream.
FILE *vy::logStream(uint32_t bit)
{
    FILE *pStream = bit == VY_LEVEL_ERROR ? stderr : stdout;
    if (__builtin_expect(__atomic_load_n(&g_logRouted, __ATOMIC_RELAXED) == 0, 1))
        return pStream;
    RouteStream *pstRoute = t_bInSink ? nullptr : routeStream();
    if (!pstRoute)
        return pStream;
    pstRoute->len = 0; // what a failed write left
    pstRoute->bit = bit;
    return pstRoute->pFile;
}

extern "C" {

VY_API int32_t VerIdAzav_Debug_setSink(DebugSinkFuncPtr fn, void *pArg)
{
    if (t_bInSink)
        return -1; // it holds the read lock
    pthread_rwlock_wrlock(&g_sinkLock);
    g_pSinkFuncPtr = fn;
    g_pSinkArg = fn ? pArg : nullptr;
    if (fn)
        __atomic_fetch_or(&g_logRouted, kRouteSink, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&g_logRouted, ~kRouteSink, __ATOMIC_RELAXED);
    pthread_rwlock_unlock(&g_sinkLock);
    return 0;
}

VY_API void VerIdAzav_Debug_syslogSink(void *pArg, uint32_t level, const char *pModule,
                                       int32_t line, const char *pFunc, const char *pText)
{
    (void)pArg;
    if (!pText)
        return;
    size_t n = strlen(pText);
    while (n > 0 && (pText[n - 1] == '\n' || pText[n - 1] == '\r' || pText[n - 1] == ' ' ||
                     pText[n - 1] == '\t'))
        --n;
    if (n == 0)
        return;
    int priority;
    switch (level) {
    case VY_LEVEL_ERROR:
        priority = LOG_ERR;
        break;
    case VY_LEVEL_WARN:
        priority = LOG_WARNING;
        break;
    case VY_LEVEL_DEBUG:
    case VY_LEVEL_CONTENT:
    case VY_LEVEL_PING:
        priority = LOG_DEBUG;
        break;
    default: // info and the version record
        priority = LOG_INFO;
        break;
    }
    const int textLen = static_cast<int>(n);
    if (level & (VY_LEVEL_ERROR | VY_LEVEL_WARN | VY_LEVEL_INFO | VY_LEVEL_DEBUG))
        syslog(priority, "%s(%d) [%s]: %.*s", pModule ? pModule : "", static_cast<int>(line),
               pFunc ? pFunc : "", textLen, pText);
    else
        syslog(priority, "%.*s", textLen, pText);
}

VY_API int32_t VerIdAzav_Debug_setSyslogSink(const char *pIdent, int32_t facility)
{
    if (t_bInSink)
        return -1;
    {
        pthread_mutex_lock(&g_syslogMutex);
        // Closed first: no syslog() call reads the identity while it is rewritten.
        closelog();
        if (pIdent)
            vy::copyTruncated(g_aSyslogIdent, sizeof g_aSyslogIdent, pIdent);
        openlog(pIdent ? g_aSyslogIdent : nullptr, LOG_PID, facility);
        pthread_mutex_unlock(&g_syslogMutex);
    }
    return VerIdAzav_Debug_setSink(VerIdAzav_Debug_syslogSink, nullptr);
}

} // extern "C"
