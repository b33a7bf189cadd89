// SPDX-License-Identifier: MIT
// Operating-system helpers shared by the modules: the monotonic clock, deadline waits with poll,
// millisecond sleeps, the retry test and socket-address builders. They print nothing.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <time.h>

namespace vy
{

constexpr int64_t kNsPerSec = 1000000000LL;
constexpr int64_t kNsPerMs = 1000000LL;

// Nanoseconds on the monotonic clock.
int64_t monoNs();

// Absolute monotonic deadline ms from now; ms < 0 gives -1 (no deadline).
int64_t deadlineAfterMs(int64_t ms);

// Waits for events on one descriptor until an absolute monotonic deadline (ns; < 0 = forever).
// Returns poll's result: > 0 ready (revents filled), 0 time out, < 0 failure with errno (EBADF
// for a descriptor that is not open). Interrupted waits are not retried here.
int waitFd(int fd, short events, int64_t deadlineNs, short *pRevents);

// EINTR and EAGAIN: the failures an I/O loop retries at once.
inline bool isRetryErrno(int err)
{
    return err == EINTR || err == EAGAIN;
}

// Sleeps ms milliseconds, resuming after signals.
void sleepMs(long ms);

// Local socket names live in the abstract namespace: the first character of the configured name
// is a placeholder that the zero byte replaces. Returns the address length.
socklen_t makeUnixAddr(const char *pName, sockaddr_un *pAddr);

// IPv4 address of a dotted text (null: any address) and a port. Returns the address length.
socklen_t makeInetAddr(const char *pIp, uint16_t port, sockaddr_in *pAddr);

} // namespace vy
