/*
 * Stream socket helpers for IPv4: send a whole buffer, receive up to a limit, a marker or a full
 * buffer, listen, accept and connect. The timed calls turn their limit into an absolute time on
 * the monotonic clock and wait in waitFd, so a loop that retries after a signal uses up the same
 * limit instead of starting it again. Nothing is kept between calls; a descriptor that is returned
 * belongs to the caller, and on failure it is closed here.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "internal/log.hpp"
#include "veridazav/net.h"
#include "veridazav/net_tcp.h"

namespace
{

constexpr int64_t kNsPerSec = 1000000000LL;

int64_t monoNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * kNsPerSec + ts.tv_nsec;
}

// Waits for events on one descriptor until an absolute monotonic deadline (ns; < 0 = forever).
// Returns poll's result: > 0 ready (revents filled), 0 time out, < 0 failure with errno.
int waitFd(int fd, short events, int64_t deadlineNs, short *pRevents)
{
    // A pollfd instead of an fd_set, so the descriptor number may be 1024 or higher.
    pollfd pfd = {fd, events, 0};
    int rc;
    if (deadlineNs < 0) {
        rc = ppoll(&pfd, 1, nullptr, nullptr);
    } else {
        int64_t left = deadlineNs - monoNs();
        // A deadline already past becomes a wait of zero: ppoll still reports a descriptor that is
        // ready, while a negative time would fail with EINVAL.
        if (left < 0)
            left = 0;
        // 1500000000 ns left gives 1 s and 500000000 ns; ppoll wants tv_nsec below one second.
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

bool isRetryErrno(int err)
{
    return err == EINTR || err == EAGAIN;
}

} // namespace

extern "C" {

VY_API uint32_t VerIdAzav_NetTcp_send(int32_t socketFd, const void *pData, uint32_t count)
{
    if (!pData || count == 0)
        return 0;
    const char *p = static_cast<const char *>(pData);
    uint32_t sent = 0;
    while (sent < count) {
        // No SIGPIPE: a peer that went away is an error result, not the end of the process.
        ssize_t n = ::send(socketFd, p + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        // Copied at once, because the wait and the log call below may change errno.
        int err = errno;
        if (n < 0 && err == EAGAIN) {
            // Non-blocking socket with a full send queue: retry as soon as there is room.
            waitFd(socketFd, POLLOUT, -1, nullptr);
            continue;
        }
        if (n < 0 && err == EINTR)
            continue;
        VY_LOG_ERR("send Failed, Error: %s\n", vy::errText(err));
        break;
    }
    return sent;
}

// Once bytes have arrived their number is the result, whatever ended the loop; only without them
// does stop tell the reason: 0 the peer closed, -2 time out, -1 error. So "abc" followed by a
// close gives 3. No zero byte is added to the buffer.
VY_API int32_t VerIdAzav_NetTcp_recvTimeoutOrEndStr(int32_t socketFd, void *pBuf, int32_t bufSize,
                                                    uint32_t sec, uint32_t usec,
                                                    const char *pEndStr)
{
    if (!pBuf || bufSize <= 0)
        return -1;
    char *pDst = static_cast<char *>(pBuf);
    // Widened before the multiplication, as 5 s is already 5000000000 ns and does not fit in 32
    // bits.
    const int64_t deadline =
        monoNs() + static_cast<int64_t>(sec) * kNsPerSec + static_cast<int64_t>(usec) * 1000;
    const size_t endLen = pEndStr ? strlen(pEndStr) : 0;
    int32_t got = 0;
    int32_t stop = -1;
    while (got < bufSize) {
        int rc = waitFd(socketFd, POLLIN, deadline, nullptr);
        if (rc < 0) {
            if (isRetryErrno(errno)) {
                VY_LOG_DBG("if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", errno);
                continue;
            }
            VY_LOG_ERR("select Failed:%s\n", vy::errText(errno));
            stop = -1;
            break;
        }
        if (rc == 0) {
            VY_LOG_DBG("timeout\n");
            stop = -2;
            break;
        }
        ssize_t n = recv(socketFd, pDst + got, static_cast<size_t>(bufSize - got), 0);
        if (n > 0) {
            got += static_cast<int32_t>(n);
            // Searches everything received so far, since the marker may be split over two reads.
            // Bytes that came after it in the same read stay in the buffer and count in the
            // result.
            if (pEndStr && memmem(pDst, static_cast<size_t>(got), pEndStr, endLen))
                break;
            continue;
        }
        if (n == 0) {
            VY_LOG_INFO("Remote Closed, socketFd: %d!\n", socketFd);
            stop = 0;
            break;
        }
        int err = errno;
        if (isRetryErrno(err)) {
            VY_LOG_INFO("recv() if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", err);
            continue;
        }
        VY_LOG_ERR("recv() Error: %s(%d)!\n", vy::errText(err), err);
        stop = -1;
        break;
    }
    return got > 0 ? got : stop;
}

VY_API int32_t VerIdAzav_NetTcp_recvTimeout(int32_t socketFd, void *pBuf, int32_t bufSize,
                                            uint32_t sec, uint32_t usec)
{
    return VerIdAzav_NetTcp_recvTimeoutOrEndStr(socketFd, pBuf, bufSize, sec, usec, nullptr);
}

// Port 0 lets the kernel choose a free port, which getsockname then tells.
VY_API int32_t VerIdAzav_NetTcp_startListen(uint16_t port, int32_t backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket failed!\n");
        return -1;
    }
    // Prints before shutdown and close can change errno.
    auto fail = [fd](const char *pText) {
        perror(pText);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return -1;
    };
    // Has to come before bind: it lets the port be taken while old connections on it are still in
    // TIME_WAIT.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        return fail("setsockopt failed!\n");
    linger lg = {1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
        perror("setsockopt failed!\n");
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return fail("bind socket failed!");
    if (listen(fd, backlog) < 0)
        return fail("listen failed!");
    return fd;
}

// Gives the new descriptor, -2 when there is none to hand over (time out, interrupted wait, failed
// accept4) or -1 when the wait itself fails. With seconds <= 0 it looks once without waiting.
VY_API int32_t VerIdAzav_NetTcp_accept(int32_t listenFd, int32_t seconds, int32_t bNonBlock)
{
    int64_t waitNs = seconds > 0 ? static_cast<int64_t>(seconds) * kNsPerSec : 0;
    int rc = waitFd(listenFd, POLLIN, monoNs() + waitNs, nullptr);
    if (rc < 0) {
        if (isRetryErrno(errno)) {
            VY_LOG_INFO("if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", errno);
            return -2;
        }
        VY_LOG_ERR("select Failed:%s\n", vy::errText(errno));
        return -1;
    }
    if (rc == 0) {
        VY_LOG_DBG("@DebugThrd: time out!\n");
        return -2;
    }
    sockaddr_storage peer;
    socklen_t peerLen = sizeof peer;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd < 0)
        return -2;
    // Stays empty, with port 0, for a peer that is not IPv4.
    char aPeer[INET_ADDRSTRLEN] = "";
    int peerPort = 0;
    if (peer.ss_family == AF_INET) {
        const sockaddr_in *pIn = reinterpret_cast<const sockaddr_in *>(&peer);
        inet_ntop(AF_INET, &pIn->sin_addr, aPeer, sizeof aPeer);
        peerPort = ntohs(pIn->sin_port);
    }
    VY_LOG_DBG("Connection with %s:%d <001>.\n", aPeer, peerPort);
    // On with a time of 0: close drops unsent data and resets the connection instead of leaving it
    // in TIME_WAIT.
    linger lg = {1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
        VY_LOG_ERR("setsockopt <SO_LINGER> Failed, Err: %s (%d)!\n", vy::errText(errno), errno);
    if (bNonBlock)
        VerIdAzav_Net_setNonBlock(fd);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return fd;
}

// With seconds <= 0 the connect blocks. With a limit the socket is made non-blocking and is still
// so when it is returned.
VY_API int32_t VerIdAzav_NetTcp_connect(const char *pLocalIp, const char *pServerIp, uint32_t port,
                                        int32_t seconds)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VY_LOG_ERR("opening socket error:%s\n", vy::errText(errno));
        return -1;
    }
    if (pLocalIp)
        VY_LOG_INFO("eth0 %s\n", pLocalIp);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        VY_LOG_ERR("setsockopt Failed, Error: %s\n", vy::errText(errno));
        close(fd);
        return -1;
    }
    if (pLocalIp) {
        sockaddr_in local;
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(pLocalIp);
        if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
            VY_LOG_ERR("bind Failed, Error: %s\n", vy::errText(errno));
            close(fd);
            return -1;
        }
    }
    if (seconds > 0)
        VerIdAzav_Net_setNonBlock(fd);
    VY_LOG_INFO("Waiting for socket to be connected...\n");
    sockaddr_in server;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = pServerIp ? inet_addr(pServerIp) : htonl(INADDR_NONE);
    // Only the low 16 bits count: 0x10000 | 80 means port 80.
    server.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0)
        return fd;
    int err = errno;
    VY_LOG_INFO("connect error:%s\n", vy::errText(err));
    if (seconds <= 0) {
        close(fd);
        VY_LOG_INFO("connect Failed: %d, %s\n", err, vy::errText(err));
        return -1;
    }
    if (err != EINPROGRESS) {
        close(fd);
        VY_LOG_ERR("connect error:%s\n", vy::errText(err));
        return -1;
    }
    const int64_t deadline = monoNs() + static_cast<int64_t>(seconds) * kNsPerSec;
    short revents = 0;
    int rc;
    do {
        rc = waitFd(fd, POLLIN | POLLOUT, deadline, &revents);
    } while (rc < 0 && errno == EINTR);
    // Count ready conditions as the readable and writable sets would.
    bool bReadable = revents & (POLLIN | POLLHUP | POLLERR);
    bool bWritable = revents & (POLLOUT | POLLERR);
    // An open connection gives just POLLOUT: 0 + 1 = 1. A refused one also gives POLLERR, which
    // sets both: 1 + 1 = 2. An open one with data already waiting gives 2 as well, so 2 leaves the
    // decision to SO_ERROR below.
    int nReady = rc > 0 ? (bReadable ? 1 : 0) + (bWritable ? 1 : 0) : rc;
    VY_LOG_DBG("rc is: %d\n", nReady);
    if (rc < 0) {
        VY_LOG_ERR("connect error:%s\n", vy::errText(errno));
        close(fd);
        return -1;
    }
    if (rc == 0) {
        VY_LOG_ERR("Connect timeout.\n");
        close(fd);
        return -1;
    }
    if (nReady == 1 && bWritable) {
        fputs("Connect success\n", stdout);
        return fd;
    }
    // SO_ERROR holds the outcome of the handshake: 0 when connected, else an errno value such as
    // ECONNREFUSED.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) {
        VY_LOG_ERR("getsockopt(SO_ERROR): %s\n", vy::errText(errno));
        close(fd);
        return -1;
    }
    if (soErr == 0)
        return fd;
    VY_LOG_ERR("connect error:%s\n", vy::errText(soErr));
    close(fd);
    return -1;
}

} // extern "C"
