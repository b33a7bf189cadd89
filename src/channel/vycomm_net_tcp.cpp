// SPDX-License-Identifier: MIT
// Socket primitives and the packet server: an accept loop and a detached thread per connection,
// each with a node in the "NetTcpServer" list (its own mutex; the accept mutex is a leaf). The
// packet client is vycomm_net_tcp_client.cpp; vycomm_net_tcp.hpp holds what the two share; a
// server's policy (its bind address, the check of each accepted connection) is
// vycomm_net_access.cpp's.
// Printed file-local names (fixed): NetTcpServer_process, TcpServer_task.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
#include "channel/vycomm_net_access.hpp"
#include "channel/vycomm_net_tcp.hpp"
#include "internal/text.hpp"
#include "veridazav/clock.h"
#include "veridazav/list.h"
#include "veridazav/net.h"
#include "veridazav/net_tcp.h"
#include "veridazav/packet.h"
#include "veridazav/ring_buffer.h"
#include "veridazav/system.h"
#include "veridazav/thread.h"

namespace
{

using vy::isRetryErrno;
using vy::kNsPerSec;
using vy::makeInetAddr;
using vy::makeUnixAddr;
using vy::monoNs;
using vy::sleepMs;
using vy::UniqueFd;
using vy::UniqueMem;
using vy::waitFd;
using vy::nettcp::CallerNames;
using vy::nettcp::createNodeList;
using vy::nettcp::ThrdArgs;

// Accepts without blocking: a connection that poll reported may have been taken by another
// thread in the meantime. A blocking listening socket is non-blocking for the call only; all
// such calls hold the mutex, so that none sees another's passing flag (and then blocks once it
// is restored).
pthread_mutex_t g_acceptMutex = PTHREAD_MUTEX_INITIALIZER;

int acceptNow(int listenFd, sockaddr_storage *pPeer, socklen_t *pPeerLen)
{
    vy::ScopedLock lock(g_acceptMutex);
    const int flags = fcntl(listenFd, F_GETFL);
    const bool bToggle = flags >= 0 && !(flags & O_NONBLOCK);
    if (bToggle)
        fcntl(listenFd, F_SETFL, flags | O_NONBLOCK);
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(pPeer), pPeerLen, SOCK_CLOEXEC);
    const int err = errno;
    if (bToggle)
        fcntl(listenFd, F_SETFL, flags);
    errno = err;
    return fd;
}

// ---------------------------------------------------------------- server state

struct ServerThrdNode {
    uint32_t bStopped;
    int32_t socketFd;
};

ListMgr g_stServerList;
pthread_once_t g_serverListOnce = PTHREAD_ONCE_INIT;

int32_t serverNodePrint(void *pNode)
{
    const ServerThrdNode *pstNode = static_cast<const ServerThrdNode *>(pNode);
    VY_LOG_CONTENT("socketFd: %d, bStopped: %d.\n", pstNode->socketFd, pstNode->bStopped);
    return 0;
}

int32_t serverNodeFree(void *pNode)
{
    free(pNode);
    return 0;
}

void createServerList()
{
    createNodeList(&g_stServerList, "NetTcpServer", 0, serverNodeFree, serverNodePrint);
}

// An accept failure that the next attempt will meet again (no descriptor or memory left, a
// listening socket gone bad), as opposed to one that only concerns the connection at hand.
bool acceptFailurePersists(int err)
{
    switch (err) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
        return false;
    default:
        return true;
    }
}

int32_t NetTcpServer_process(ThrdArgs *pstThrdArgs)
{
    ServerThrdNode *pstNode = static_cast<ServerThrdNode *>(pstThrdArgs->pstThrdNode);
    const int32_t socketFd = pstThrdArgs->socketFd;
    ServerConn stConn = {pstThrdArgs->pArg, socketFd, 0};
    VerIdAzav_Net_setNonBlock(socketFd);
    uint8_t aBuf[1024];
    int32_t result = 0;
    int32_t lastRecv = 0;
    // After a full chunk more bytes are likely there: receive first, and wait only when none.
    bool bTryFirst = false;
    for (;;) {
        if (__atomic_load_n(&pstNode->bStopped, __ATOMIC_ACQUIRE))
            break;
        int rc = bTryFirst ? 1 : waitFd(socketFd, POLLIN, monoNs() + kNsPerSec, nullptr);
        if (rc < 0) {
            if (isRetryErrno(errno)) {
                VY_LOG_INFO("if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", errno);
                continue;
            }
            VY_LOG_ERR("select Failed, socketFd: %d", socketFd);
            result = -1;
            break;
        }
        result = rc;
        if (rc == 0)
            continue;
        ssize_t n = recv(socketFd, aBuf, sizeof aBuf, MSG_DONTWAIT);
        const bool bTried = bTryFirst;
        bTryFirst = n == static_cast<ssize_t>(sizeof aBuf);
        if (n < 0) {
            if (bTried && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (isRetryErrno(errno)) {
                VY_LOG_INFO("recv() if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", errno);
                continue;
            }
            VY_LOG_ERR("recv() Error!\n");
            lastRecv = -1;
            result = -1;
            break;
        }
        lastRecv = static_cast<int32_t>(n);
        if (n == 0) {
            VY_LOG_INFO("Remote Closed, socketFd: %d!\n", socketFd);
            result = -1;
            break;
        }
        if (pstThrdArgs->pProcRecvDataFuncPtr(&stConn, aBuf, lastRecv) < 0) {
            VY_LOG_ERR("pProcRecvDataFuncPtr() Failed!\n");
            result = -1;
            break;
        }
    }
    stConn.bExit = 1;
    pstThrdArgs->pProcRecvDataFuncPtr(&stConn, aBuf, lastRecv);
    close(socketFd);
    return result;
}

void *TcpServer_task(void *pArg)
{
    prctl(PR_SET_NAME, "TcpServer_task", 0, 0, 0);
    ThrdArgs *pstThrdArgs = static_cast<ThrdArgs *>(pArg);
    if (NetTcpServer_process(pstThrdArgs) != 0) {
        CallerNames names;
        VY_LOG_INFO("NetTcpServer_process() Failed, ProcName:%s(%d), ThrdName:%s(%d)!\n",
                    names.aProcName, names.pid, names.aThrdName, names.tid);
    }
    VerIdAzav_ListMgr_deleteNode(&g_stServerList, pstThrdArgs->pstThrdNode);
    free(pstThrdArgs);
    return nullptr;
}

// Connections the accept loop takes before it sets them up.
constexpr int32_t kAcceptBatch = 64;

// acceptOne: no connection waiting.
constexpr int kNoneWaiting = -2;

// One accept on the server's non-blocking listening socket, with the accept loop's lines (as
// pFunc; "listening" once per connection taken or failure): the connection, -1 after a failure
// (logged; a lasting one after a pause), or kNoneWaiting when none waits and !bWait. With bWait
// it waits for a connection.
int acceptOne(int listenFd, bool *pbAnnounced, bool bWait, const char *pFunc)
{
    for (;;) {
        if (!*pbAnnounced) {
            VY_LOG_INFO_AT(pFunc, "listening socketFd: %d <<<>>>>>>>\n", listenFd);
            *pbAnnounced = true;
        }
        const int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) {
            *pbAnnounced = false;
            VY_LOG_INFO_AT(pFunc, "accepted tmpSock: %d <<<>>>>>>>\n", conn);
            return conn;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (!bWait)
                return kNoneWaiting;
            waitFd(listenFd, POLLIN, -1, nullptr);
            continue;
        }
        *pbAnnounced = false;
        if (isRetryErrno(err)) {
            VY_LOG_ERR_AT(pFunc, "if(errno == %d)<EAGAIN(11)or EINTR(4)>!\n", err);
        } else {
            VY_LOG_ERR_AT(pFunc, "accept Failed: %s", vy::errText(err));
            if (acceptFailurePersists(err))
                sleepMs(100);
        }
        return -1;
    }
}

// Sets up an accepted connection (owned): its node in the server list and its thread. Logs as
// pFunc; a failure closes the connection.
void startConnection(int connFd, const NetTcpServerAttr &stAttr, const char *pFunc)
{
    UniqueFd conn(connFd);
    UniqueMem<ThrdArgs> args(static_cast<ThrdArgs *>(malloc(sizeof(ThrdArgs))));
    if (!args.get()) {
        VY_LOG_ERR_AT(pFunc, "malloc() pstThrdArgs Failed!\n");
        return;
    }
    UniqueMem<ServerThrdNode> node(
        static_cast<ServerThrdNode *>(calloc(1, sizeof(ServerThrdNode))));
    if (!node.get()) {
        VY_LOG_ERR_AT(pFunc, "calloc() pstServerThrdNode Failed!\n");
        return;
    }
    node.get()->socketFd = conn.get();
    if (VerIdAzav_ListMgr_addNodeTail(&g_stServerList, node.get()) != 0) {
        VY_LOG_ERR_AT(pFunc, "VerIdAzav_ListMgr_addNodeTail() Failed!\n");
        return;
    }
    *args.get() = {conn.get(), stAttr.pProcRecvDataFuncPtr, stAttr.pArg, node.get()};
    if (vy::nettcp::startThread(TcpServer_task, args.get(), "TcpServer_task") != 0) {
        VerIdAzav_ListMgr_removeNode(&g_stServerList, node.get());
        return;
    }
    // The connection thread owns them now.
    args.release();
    node.release();
    conn.release();
}

// The wait of a connect under way on the non-blocking socket fd (owned): the socket once it is
// connected within the seconds, else -1 (closed). Logs as pFunc.
int32_t waitConnected(int fd0, int32_t seconds, const char *pFunc)
{
    UniqueFd fd(fd0);
    const int64_t deadline = monoNs() + static_cast<int64_t>(seconds) * kNsPerSec;
    short revents = 0;
    int rc;
    do {
        rc = waitFd(fd.get(), POLLIN | POLLOUT, deadline, &revents);
    } while (rc < 0 && errno == EINTR);
    // Count ready conditions as the readable and writable sets would.
    bool bReadable = revents & (POLLIN | POLLHUP | POLLERR);
    bool bWritable = revents & (POLLOUT | POLLERR);
    int nReady = rc > 0 ? (bReadable ? 1 : 0) + (bWritable ? 1 : 0) : rc;
    VY_LOG_DBG_AT(pFunc, "rc is: %d\n", nReady);
    if (rc < 0) {
        VY_LOG_ERR_AT(pFunc, "connect error:%s\n", vy::errText(errno));
        return -1;
    }
    if (rc == 0) {
        VY_LOG_ERR_AT(pFunc, "Connect timeout.\n");
        return -1;
    }
    if (nReady == 1 && bWritable) {
        fputs("Connect success\n", stdout);
        return fd.release();
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) {
        VY_LOG_ERR_AT(pFunc, "getsockopt(SO_ERROR): %s\n", vy::errText(errno));
        return -1;
    }
    if (soErr == 0)
        return fd.release();
    VY_LOG_ERR_AT(pFunc, "connect error:%s\n", vy::errText(soErr));
    return -1;
}

} // namespace

uint32_t vy::nettcp::sendAll(int32_t socketFd, const void *pData, uint32_t count,
                             int64_t deadlineNs, const char *pFunc)
{
    if (!pData || count == 0)
        return 0;
    const char *p = static_cast<const char *>(pData);
    uint32_t sent = 0;
    while (sent < count) {
        // No SIGPIPE: a peer that went away is an error result, not the end of the process. No
        // wait in send: a full queue is waited for in poll, within the deadline.
        ssize_t n = ::send(socketFd, p + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        int err = errno;
        if (n < 0 && err == EAGAIN) {
            // Non-blocking socket with a full send queue: go on as soon as there is room.
            if (vy::waitFd(socketFd, POLLOUT, deadlineNs, nullptr) != 0 || deadlineNs < 0)
                continue;
            err = ETIMEDOUT;
        } else if (n < 0 && err == EINTR) {
            continue;
        }
        VY_LOG_ERR_AT(pFunc, "send Failed, Error: %s\n", vy::errText(err));
        break;
    }
    return sent;
}

bool vy::nettcp::setRecvSlice(int32_t socketFd, int64_t sliceNs)
{
    timeval tv = {static_cast<time_t>(sliceNs / kNsPerSec),
                  static_cast<suseconds_t>(sliceNs % kNsPerSec / 1000)};
    if (tv.tv_sec == 0 && tv.tv_usec == 0)
        tv.tv_usec = 1; // zero would wait for ever
    return setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

int32_t vy::nettcp::recvPacket(int32_t socketFd, RingBuffer *pstRingBuf, int32_t timeOutSecs,
                               RawPacket *pstRawPacket, bool bBlocking, const char *pFunc)
{
    if (!pstRingBuf || !pstRawPacket)
        return -1;
    const int64_t start = monoNs();
    const int64_t limitNs = static_cast<int64_t>(timeOutSecs > 0 ? timeOutSecs : 12) * kNsPerSec;
    const int64_t deadline = start + limitNs;
    VerIdAzav_Packet_init(pstRawPacket);
    if (VerIdAzav_RingBuffer_readOnePacketAndFree(pstRingBuf, pstRawPacket) == 0) {
        VY_LOG_DBG_AT(pFunc, "VerIdAzav_RingBuffer_readOnePacketAndFree() OK <001>!\n");
        return 0;
    }
    // A blocking socket waits in recv, each wait a slice of at most a second; a slice cut short
    // by the deadline is restored to the second before the call returns.
    bool bShortSlice = false;
    auto finish = [&](int32_t rc) {
        if (bShortSlice)
            setRecvSlice(socketFd, kNsPerSec);
        return rc;
    };
    uint8_t aBuf[1024];
    while (monoNs() < deadline) {
        const int64_t now = monoNs();
        const int64_t waitEnd = now + kNsPerSec < deadline ? now + kNsPerSec : deadline;
        // Take no more than the ring can store, so that no received byte is ever dropped.
        const uint32_t room = VerIdAzav_RingBuffer_writeAvailable(pstRingBuf);
        const size_t want = room < sizeof aBuf ? room : sizeof aBuf;
        if (!bBlocking || want == 0) {
            int rc = waitFd(socketFd, POLLIN, waitEnd, nullptr);
            if (rc < 0) {
                if (isRetryErrno(errno)) {
                    VY_LOG_INFO_AT(pFunc, "if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", errno);
                    continue;
                }
                VY_LOG_ERR_AT(pFunc, "select, socketFd: %d, Error: %s.\n", socketFd,
                              vy::errText(errno));
                return finish(-1);
            }
            if (rc == 0) {
                VY_LOG_ERR_AT(pFunc, "timeout, socketFd: %d.\n", socketFd);
                continue;
            }
            if (want == 0) {
                VY_LOG_DBG_AT(pFunc, "VerIdAzav_RingBuffer_write() Failed!\n");
                return finish(-1);
            }
        } else if (waitEnd - now < kNsPerSec || bShortSlice) {
            bShortSlice = setRecvSlice(socketFd, waitEnd - now);
        }
        ssize_t n = recv(socketFd, aBuf, want, 0);
        if (n == 0) {
            VY_LOG_ERR_AT(pFunc, "Remote Closed!\n");
            return finish(-1);
        }
        if (n < 0) {
            if (bBlocking && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                VY_LOG_ERR_AT(pFunc, "timeout, socketFd: %d.\n", socketFd);
                continue;
            }
            if (isRetryErrno(errno)) {
                VY_LOG_INFO_AT(pFunc, "recv() if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", errno);
                continue;
            }
            VY_LOG_ERR_AT(pFunc, "recv() Error!\n");
            return finish(-1);
        }
        if (VerIdAzav_RingBuffer_write(pstRingBuf, aBuf, static_cast<uint32_t>(n)) <= 0) {
            VY_LOG_DBG_AT(pFunc, "VerIdAzav_RingBuffer_write() Failed!\n");
            return finish(-1);
        }
        VerIdAzav_Packet_init(pstRawPacket);
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(pstRingBuf, pstRawPacket) == 0) {
            VY_LOG_DBG_AT(pFunc, "VerIdAzav_RingBuffer_readOnePacketAndFree() OK!\n");
            return finish(0);
        }
    }
    return finish(-1);
}

extern "C" {

VY_API uint32_t VerIdAzav_NetTcp_send(int32_t socketFd, const void *pData, uint32_t count)
{
    return vy::nettcp::sendAll(socketFd, pData, count, -1, __func__);
}

VY_API int32_t VerIdAzav_NetTcp_recvTimeoutOrEndStr(int32_t socketFd, void *pBuf, int32_t bufSize,
                                                    uint32_t sec, uint32_t usec,
                                                    const char *pEndStr)
{
    if (!pBuf || bufSize <= 0)
        return -1;
    char *pDst = static_cast<char *>(pBuf);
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

VY_API int32_t VerIdAzav_NetTcp_startListen(uint16_t port, int32_t backlog)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        perror("socket failed!\n");
        return -1;
    }
    auto fail = [&fd](const char *pText) {
        perror(pText);
        shutdown(fd.get(), SHUT_RDWR);
        return -1;
    };
    int on = 1;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        return fail("setsockopt failed!\n");
    linger lg = {1, 0};
    if (setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
        perror("setsockopt failed!\n");
    sockaddr_in addr;
    makeInetAddr(nullptr, port, &addr);
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return fail("bind socket failed!");
    if (listen(fd.get(), backlog) < 0)
        return fail("listen failed!");
    return fd.release();
}

VY_API int32_t VerIdAzav_NetTcp_accept(int32_t listenFd, int32_t seconds, int32_t bNonBlock)
{
    const int64_t waitNs = seconds > 0 ? static_cast<int64_t>(seconds) * kNsPerSec : 0;
    const int64_t deadline = monoNs() + waitNs;
    sockaddr_storage peer;
    socklen_t peerLen;
    int fd;
    for (;;) {
        int rc = waitFd(listenFd, POLLIN, deadline, nullptr);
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
        peerLen = sizeof peer;
        fd = acceptNow(listenFd, &peer, &peerLen);
        if (fd >= 0)
            break;
        // Taken by another thread since the wait: wait again, within the same seconds.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -2;
    }
    char aPeer[INET_ADDRSTRLEN] = "";
    int peerPort = 0;
    if (peer.ss_family == AF_INET) {
        const sockaddr_in *pIn = reinterpret_cast<const sockaddr_in *>(&peer);
        inet_ntop(AF_INET, &pIn->sin_addr, aPeer, sizeof aPeer);
        peerPort = ntohs(pIn->sin_port);
    }
    VY_LOG_DBG("Connection with %s:%d <001>.\n", aPeer, peerPort);
    linger lg = {1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
        VY_LOG_ERR("setsockopt <SO_LINGER> Failed, Err: %s (%d)!\n", vy::errText(errno), errno);
    if (bNonBlock)
        VerIdAzav_Net_setNonBlock(fd);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return fd;
}

VY_API int32_t VerIdAzav_NetTcp_connect(const char *pLocalIp, const char *pServerIp, uint32_t port,
                                        int32_t seconds)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        VY_LOG_ERR("opening socket error:%s\n", vy::errText(errno));
        return -1;
    }
    if (pLocalIp)
        VY_LOG_INFO("eth0 %s\n", pLocalIp);
    int on = 1;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        VY_LOG_ERR("setsockopt Failed, Error: %s\n", vy::errText(errno));
        return -1;
    }
    if (pLocalIp) {
        sockaddr_in local;
        makeInetAddr(pLocalIp, 0, &local);
        if (bind(fd.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
            VY_LOG_ERR("bind Failed, Error: %s\n", vy::errText(errno));
            return -1;
        }
    }
    if (seconds > 0)
        VerIdAzav_Net_setNonBlock(fd.get());
    VY_LOG_INFO("Waiting for socket to be connected...\n");
    sockaddr_in server;
    makeInetAddr(nullptr, static_cast<uint16_t>(port & 0xFFFF), &server);
    server.sin_addr.s_addr = pServerIp ? inet_addr(pServerIp) : htonl(INADDR_NONE);
    if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&server), sizeof server) == 0)
        return fd.release();
    int err = errno;
    VY_LOG_INFO("connect error:%s\n", vy::errText(err));
    if (seconds <= 0) {
        fd.reset();
        VY_LOG_INFO("connect Failed: %d, %s\n", err, vy::errText(err));
        return -1;
    }
    if (err != EINPROGRESS) {
        fd.reset();
        VY_LOG_ERR("connect error:%s\n", vy::errText(err));
        return -1;
    }
    return waitConnected(fd.release(), seconds, __func__);
}

VY_API int32_t VerIdAzav_NetTcp_recvPacket(int32_t socketFd, RingBuffer *pstRingBuf,
                                           int32_t timeOutSecs, RawPacket *pstRawPacket)
{
    return vy::nettcp::recvPacket(socketFd, pstRingBuf, timeOutSecs, pstRawPacket, false, __func__);
}

VY_API int32_t VerIdAzav_NetTcp_startServer(NetTcpServerAttr *pstNetTcpServerAttr)
{
    VY_GUARD(!pstNetTcpServerAttr || !pstNetTcpServerAttr->pProcRecvDataFuncPtr,
             "if (!pstNetTcpServerAttr || !pstNetTcpServerAttr->pProcRecvDataFuncPtr)\n", -1);
    const NetTcpServerAttr stAttr = *pstNetTcpServerAttr;
    // Non-blocking: the accept loop takes what is waiting and waits in poll.
    UniqueFd listenFd(socket(stAttr.bUnixSocket ? AF_UNIX : AF_INET,
                             SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listenFd.valid()) {
        VY_LOG_ERR("socket() Failed: %s\n", vy::errText(errno));
        return -1;
    }
    const int fd = listenFd.get();
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        VY_LOG_ERR("setsockopt() Failed: %s!\n", vy::errText(errno));
        return -1;
    }
    // The policy of the name or port as it is now holds for the server's life.
    vy::nettcp::ServerPolicy stPolicy;
    vy::nettcp::takeServerPolicy(stAttr, &stPolicy);
    sockaddr_storage addr;
    socklen_t addrLen;
    if (stAttr.bUnixSocket) {
        addrLen = makeUnixAddr(stAttr.aUnixPath, reinterpret_cast<sockaddr_un *>(&addr));
    } else {
        addrLen = makeInetAddr(nullptr, stAttr.port, reinterpret_cast<sockaddr_in *>(&addr));
        reinterpret_cast<sockaddr_in *>(&addr)->sin_addr.s_addr = stPolicy.bindAddr;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), addrLen) < 0) {
        VY_LOG_ERR("bind() Failed: %s!\n", vy::errText(errno));
        return -1;
    }
    // The system's largest backlog: a burst of connects at boot is queued, not dropped (a dropped
    // handshake is retried only after a second).
    if (listen(fd, SOMAXCONN) < 0) {
        VY_LOG_ERR("listen() Failed: %s!\n", vy::errText(errno));
        return -1;
    }
    pthread_once(&g_serverListOnce, createServerList);
    bool bAnnounced = false;
    for (;;) {
        // A burst leaves the listen queue at the pace of accept: the connections are set up
        // (node, thread) once none are waiting any more, at most kAcceptBatch at a time.
        int aConns[kAcceptBatch];
        int32_t n = 0;
        while (n < kAcceptBatch) {
            const int conn = acceptOne(fd, &bAnnounced, n == 0, __func__);
            if (conn >= 0)
                aConns[n++] = conn;
            else if (conn == kNoneWaiting || n > 0)
                break;
        }
        // A refused connection is closed here, before any of its bytes is read.
        for (int32_t i = 0; i < n; ++i) {
            if (vy::nettcp::admitConnection(stPolicy, aConns[i], __func__))
                startConnection(aConns[i], stAttr, __func__);
            else
                close(aConns[i]);
        }
    }
}

} // extern "C"
