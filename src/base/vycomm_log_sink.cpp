// Log routing: the host's sink (under a writer-preferring rwlock, so that installing one waits
// only for the lines still handed to the previous sink), NO_COLOR read at load, and the routed
// path of the log macros (vy::logRouted). Bottom layer: it calls the C library only and prints
// nothing of its own. A thread inside its sink never takes the lock again (t_bInSink).
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "internal/log.hpp"
#include "internal/text.hpp"
#include "veridazav/log_sink.h"

namespace vy
{

uint32_t g_logRouted = 0;

} // namespace vy

namespace
{

constexpr uint32_t kRouteSink = 0x1;     // a sink is installed
constexpr uint32_t kRouteNoColour = 0x2; // NO_COLOR was set at load

// Lines that fit are formatted on the stack; longer ones in one heap block.
constexpr size_t kLineBufSize = 1024;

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
        __atomic_fetch_or(&vy::g_logRouted, kRouteNoColour, __ATOMIC_RELAXED);
}

// The line's default output colour (the level table of logging.h).
const char *colourOf(uint32_t bit)
{
    switch (bit) {
    case VY_LEVEL_ERROR:
        return "31";
    case VY_LEVEL_WARN:
    case VY_LEVEL_DATE_COMPILED:
        return "33";
    case VY_LEVEL_INFO:
    case VY_LEVEL_CONTENT:
        return "34";
    default: // debug, ping, owner
        return "35";
    }
}

// Hands the text to the installed sink; false when there is none (or this thread runs it).
bool toSink(uint32_t bit, const char *pModule, int line, const char *pFunc, const char *pText)
{
    if (t_bInSink || !(__atomic_load_n(&vy::g_logRouted, __ATOMIC_RELAXED) & kRouteSink))
        return false;
    pthread_rwlock_rdlock(&g_sinkLock);
    const DebugSinkFuncPtr fn = g_pSinkFuncPtr;
    if (fn) {
        t_bInSink = true;
        fn(g_pSinkArg, bit, pModule, line, pFunc, pText);
        t_bInSink = false;
    }
    pthread_rwlock_unlock(&g_sinkLock);
    return fn != nullptr;
}

} // namespace

void vy::logRouted(FILE *pStream, uint32_t bit, bool bPrefix, const char *pModule, int line,
                   const char *pFunc, const char *pFormat, ...)
{
    const int savedErrno = errno;
    char aBuf[kLineBufSize];
    int prefixLen =
        bPrefix ? snprintf(aBuf, sizeof aBuf, "%s(%d) [%s]: ", pModule, line, pFunc) : 0;
    if (prefixLen < 0)
        prefixLen = 0;
    if (static_cast<size_t>(prefixLen) >= sizeof aBuf / 2)
        prefixLen = sizeof aBuf / 2; // names longer than that are cut
    const size_t room = sizeof aBuf - static_cast<size_t>(prefixLen);
    va_list ap;
    va_start(ap, pFormat);
    va_list apAgain;
    va_copy(apAgain, ap);
    int textLen = vsnprintf(aBuf + prefixLen, room, pFormat, ap);
    va_end(ap);
    char *pLine = aBuf;
    char *pHeap = nullptr;
    if (textLen < 0) {
        textLen = 0;
        aBuf[prefixLen] = '\0';
    } else if (static_cast<size_t>(textLen) >= room) {
        pHeap = static_cast<char *>(malloc(static_cast<size_t>(prefixLen) + textLen + 1));
        if (pHeap) {
            memcpy(pHeap, aBuf, static_cast<size_t>(prefixLen));
            vsnprintf(pHeap + prefixLen, static_cast<size_t>(textLen) + 1, pFormat, apAgain);
            pLine = pHeap;
        } else {
            textLen = static_cast<int>(room - 1); // cut to what the stack holds
        }
    }
    va_end(apAgain);
    if (!toSink(bit, pModule, line, pFunc, pLine + prefixLen)) {
        const size_t len = static_cast<size_t>(prefixLen) + static_cast<size_t>(textLen);
        if (__atomic_load_n(&vy::g_logRouted, __ATOMIC_RELAXED) & kRouteNoColour)
            fwrite(pLine, 1, len, pStream);
        else // a line of this thread's sink: the default output
            fprintf(pStream, "\033[%sm%.*s\033[0m", colourOf(bit), static_cast<int>(len), pLine);
    }
    free(pHeap);
    errno = savedErrno;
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
        __atomic_fetch_or(&vy::g_logRouted, kRouteSink, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&vy::g_logRouted, ~kRouteSink, __ATOMIC_RELAXED);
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
