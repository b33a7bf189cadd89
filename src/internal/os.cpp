// SPDX-License-Identifier: MIT
// The shared waits, clocks and socket-address builders of internal/os.hpp. Prints nothing.
#include "internal/os.hpp"

#include <arpa/inet.h>
#include <string.h>

namespace vy
{

// The monotonic clock does not jump when the wall clock is set, so deadlines built on it stay
// valid.
int64_t monoNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * kNsPerSec + ts.tv_nsec;
}

// ms = 0 gives the present moment, with which waitFd looks once without blocking.
int64_t deadlineAfterMs(int64_t ms)
{
    return ms < 0 ? -1 : monoNs() + ms * kNsPerMs;
}

int waitFd(int fd, short events, int64_t deadlineNs, short *pRevents)
{
    pollfd pfd = {fd, events, 0};
    int rc;
    if (deadlineNs < 0) {
        rc = ppoll(&pfd, 1, nullptr, nullptr);
    } else {
        // The time left is worked out per call, so a caller that retries with the same deadline
        // does not extend its wait. A deadline in the past becomes 0, because ppoll refuses a
        // negative time. 2.5 s left becomes 2 s and 500000000 ns.
        int64_t left = deadlineNs - monoNs();
        if (left < 0)
            left = 0;
        timespec ts = {static_cast<time_t>(left / kNsPerSec), static_cast<long>(left % kNsPerSec)};
        rc = ppoll(&pfd, 1, &ts, nullptr);
    }
    if (rc > 0 && (pfd.revents & POLLNVAL)) {
        // Not an open descriptor: report it as a failed wait, as select does.
        errno = EBADF;
        rc = -1;
    }
    if (pRevents)
        *pRevents = rc > 0 ? pfd.revents : 0;
    return rc;
}

void sleepMs(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the time left into ts when a signal interrupts it, so the next turn sleeps
    // just the remainder. Any other failure ends the loop.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

socklen_t makeUnixAddr(const char *pName, sockaddr_un *pAddr)
{
    memset(pAddr, 0, sizeof *pAddr);
    pAddr->sun_family = AF_UNIX;
    // One byte stays free, so a longer name is cut.
    size_t n = strnlen(pName, sizeof pAddr->sun_path - 1);
    memcpy(pAddr->sun_path, pName, n);
    pAddr->sun_path[0] = '\0';
    // The length counts the 2 bytes of the family plus the name, without a terminator, since every
    // counted byte belongs to an abstract name. "xabc" gives 6.
    return static_cast<socklen_t>(n + 2);
}

socklen_t makeInetAddr(const char *pIp, uint16_t port, sockaddr_in *pAddr)
{
    memset(pAddr, 0, sizeof *pAddr);
    pAddr->sin_family = AF_INET;
    pAddr->sin_port = htons(port);
    pAddr->sin_addr.s_addr = pIp ? inet_addr(pIp) : htonl(INADDR_ANY);
    return sizeof *pAddr;
}

} // namespace vy
