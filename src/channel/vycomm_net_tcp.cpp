// Socket primitives, the packet server (a thread per connection) and the packet client (a worker
// per client, one command at a time; a client record lives while its list entry or a lookup
// holds a reference). Lock order: a client's mutex before its command list's mutex.
// Printed file-local names (fixed): NetTcpServer_process, TcpServer_task, TcpClient_task,
// NetTcpClient_process, NetTcpClient_processOneNode, NetTcpClient_processOneNodeResult,
// NetTcpClient_createRingBuffer, NetTcp_parseRecvPacket, the timed VerIdAzav_NetTcp_send.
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
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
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

// Freed command nodes a client holds back before their memory is used again, so that a stale
// handle cannot name one of that client's next commands (see the header).
constexpr uint32_t kCmdQuarantine = 32;

// How long a worker watches its queue after a command before it sleeps.
constexpr int64_t kWorkerSpinNs = 50 * vy::kNsPerMs / 1000;

// Caller identity for failure lines.
struct CallerNames {
    char aProcName[64];
    char aThrdName[32];
    int32_t pid;
    int32_t tid;
    CallerNames()
    {
        memset(aProcName, 0, sizeof aProcName);
        VerIdAzav_Thread_getProcName(aProcName, sizeof aProcName);
        VerIdAzav_Thread_getThreadName(aThrdName, sizeof aThrdName);
        pid = VerIdAzav_Thread_getPid();
        tid = VerIdAzav_Thread_getTid();
    }
};

// Heap record handed to a connection or client thread.
struct ThrdArgs {
    int32_t socketFd;
    NetTcpRecvDataFuncPtr pProcRecvDataFuncPtr;
    void *pArg;
    void *pstThrdNode; // ServerThrdNode or ClientThrdNode
};

// A list whose nodes are freed and printed by these callbacks; nodeCountMax 0 is no limit.
void createNodeList(ListMgr *pstList, const char *pName, int32_t nodeCountMax,
                    ListMgrDataFuncPtr freeNode, ListMgrDataFuncPtr printNode)
{
    ListMgrAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.nodeCountMax = nodeCountMax;
    stAttr.freeNode = freeNode;
    stAttr.printNode = printNode;
    VerIdAzav_ListMgr_create(pstList, pName, &stAttr);
}

// Carries the exported name because its failure line prints it: the worker's sends log as the
// exported send does. Sends until everything is out, an error, or the monotonic deadline (ns;
// < 0: none) passes while the peer takes nothing (logged as a time-out error); the bytes sent.
uint32_t VerIdAzav_NetTcp_send(int32_t socketFd, const void *pData, uint32_t count,
                               int64_t deadlineNs)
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
        int err = errno;
        if (n < 0 && err == EAGAIN) {
            // Non-blocking socket with a full send queue: go on as soon as there is room.
            if (waitFd(socketFd, POLLOUT, deadlineNs, nullptr) != 0 || deadlineNs < 0)
                continue;
            err = ETIMEDOUT;
        } else if (n < 0 && err == EINTR) {
            continue;
        }
        VY_LOG_ERR("send Failed, Error: %s\n", vy::errText(err));
        break;
    }
    return sent;
}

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
    for (;;) {
        if (__atomic_load_n(&pstNode->bStopped, __ATOMIC_ACQUIRE))
            break;
        int rc = waitFd(socketFd, POLLIN, monoNs() + kNsPerSec, nullptr);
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
        ssize_t n = recv(socketFd, aBuf, sizeof aBuf, 0);
        if (n < 0) {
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

// ---------------------------------------------------------------- client state

struct ClientThrdNode {
    uint32_t bStopped;
    int32_t socketFd;
    ListMgr stCmdList;
    pthread_mutex_t mutex; // held by the worker while it processes one command
    // Wake-up of the worker: new work or a stop (bWake), or the last waiting dequeue done.
    pthread_mutex_t wakeMutex;
    pthread_cond_t wakeCond;
    uint32_t bWake;
    // Set under wakeMutex once the worker has unlinked the record and closed its socket.
    pthread_cond_t goneCond;
    uint32_t bGone;
    int32_t nDequeuers; // dequeues waiting for the mutex; the worker lets them have it first
    // Freed command nodes, oldest first from freedHead, under freedMutex.
    pthread_mutex_t freedMutex;
    ClientCmdNode *apFreed[kCmdQuarantine];
    uint32_t freedHead;
    uint32_t freedCount;
    // Lookups hold a reference so that a client's record outlives its worker while in use;
    // the "NetTcpClient" list holds one until the worker deletes the node, the worker one until
    // it ends.
    std::atomic<int32_t> nRefs;
    std::atomic<int32_t> workerTid; // kernel thread id of the worker, 0 before it runs
};

ListMgr g_stClientList;
pthread_once_t g_clientListOnce = PTHREAD_ONCE_INIT;
std::atomic<uint32_t> g_sendSeq{0};

bool isStopped(ClientThrdNode *pstNode)
{
    return __atomic_load_n(&pstNode->bStopped, __ATOMIC_ACQUIRE) != 0;
}

bool isOwnWorker(ClientThrdNode *pstNode)
{
    return pstNode->workerTid.load(std::memory_order_relaxed) == VerIdAzav_Thread_getTid();
}

int32_t cmdNodePrint(void *pNode)
{
    VY_LOG_CONTENT("packLen: %d.\n", static_cast<ClientCmdNode *>(pNode)->stCmdPacket.packLen);
    return 0;
}

int32_t cmdNodeFree(void *pNode)
{
    ClientCmdNode *pstCmd = static_cast<ClientCmdNode *>(pNode);
    free(pstCmd->stCmdPacket.pPackData);
    free(pstCmd);
    return 0;
}

// A node for a new command: the oldest quarantined one once the quarantine is full, else new.
ClientCmdNode *cmdNodeAlloc(ClientThrdNode *pstNode)
{
    {
        vy::ScopedLock lock(pstNode->freedMutex);
        if (pstNode->freedCount == kCmdQuarantine) {
            ClientCmdNode *pstCmd = pstNode->apFreed[pstNode->freedHead];
            pstNode->freedHead = (pstNode->freedHead + 1) % kCmdQuarantine;
            pstNode->freedCount--;
            return pstCmd;
        }
    }
    return static_cast<ClientCmdNode *>(malloc(sizeof(ClientCmdNode)));
}

// Frees a finished or removed command's packet and quarantines its node.
void cmdNodeRetire(ClientThrdNode *pstNode, ClientCmdNode *pstCmd)
{
    free(pstCmd->stCmdPacket.pPackData);
    pstCmd->stCmdPacket.pPackData = nullptr;
    ClientCmdNode *pstEvicted = nullptr;
    {
        vy::ScopedLock lock(pstNode->freedMutex);
        if (pstNode->freedCount == kCmdQuarantine) {
            pstEvicted = pstNode->apFreed[pstNode->freedHead];
            pstNode->freedHead = (pstNode->freedHead + 1) % kCmdQuarantine;
            pstNode->freedCount--;
        }
        pstNode->apFreed[(pstNode->freedHead + pstNode->freedCount) % kCmdQuarantine] = pstCmd;
        pstNode->freedCount++;
    }
    free(pstEvicted);
}

ClientThrdNode *clientNodeCreate(int32_t socketFd, int32_t nCmdCountMax)
{
    ClientThrdNode *pstNode = static_cast<ClientThrdNode *>(calloc(1, sizeof(ClientThrdNode)));
    if (!pstNode)
        return nullptr;
    pthread_mutex_init(&pstNode->mutex, nullptr);
    pthread_mutex_init(&pstNode->wakeMutex, nullptr);
    pthread_mutex_init(&pstNode->freedMutex, nullptr);
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&pstNode->wakeCond, &condAttr);
    pthread_cond_init(&pstNode->goneCond, &condAttr);
    pthread_condattr_destroy(&condAttr);
    pstNode->nRefs.store(1, std::memory_order_relaxed);
    createNodeList(&pstNode->stCmdList, "ClientCmd", nCmdCountMax, cmdNodeFree, cmdNodePrint);
    pstNode->socketFd = socketFd;
    return pstNode;
}

void clientNodeDestroy(ClientThrdNode *pstNode)
{
    // Commands still queued are freed; their callbacks are not called.
    VerIdAzav_ListMgr_destroy(&pstNode->stCmdList);
    for (uint32_t i = 0; i < pstNode->freedCount; ++i)
        free(pstNode->apFreed[(pstNode->freedHead + i) % kCmdQuarantine]);
    pthread_cond_destroy(&pstNode->goneCond);
    pthread_cond_destroy(&pstNode->wakeCond);
    pthread_mutex_destroy(&pstNode->freedMutex);
    pthread_mutex_destroy(&pstNode->wakeMutex);
    pthread_mutex_destroy(&pstNode->mutex);
    free(pstNode);
}

void clientNodeRelease(ClientThrdNode *pstNode)
{
    if (pstNode->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        clientNodeDestroy(pstNode);
}

int32_t clientNodePrint(void *pNode)
{
    ClientThrdNode *pstNode = static_cast<ClientThrdNode *>(pNode);
    VY_LOG_CONTENT("socketFd: %d, bStopped: %d.\n", pstNode->socketFd,
                   __atomic_load_n(&pstNode->bStopped, __ATOMIC_RELAXED));
    return 0;
}

int32_t clientNodeFree(void *pNode)
{
    clientNodeRelease(static_cast<ClientThrdNode *>(pNode));
    return 0;
}

void createClientList()
{
    createNodeList(&g_stClientList, "NetTcpClient", 0, clientNodeFree, clientNodePrint);
}

int32_t matchClientAndRef(void *pMatchArg, void *pNode)
{
    ClientThrdNode *pstNode = static_cast<ClientThrdNode *>(pNode);
    if (pstNode->socketFd != *static_cast<int32_t *>(pMatchArg))
        return 0;
    pstNode->nRefs.fetch_add(1, std::memory_order_relaxed); // under the list's lock
    return 1;
}

// One reference to a client record, released on every path: a lookup by socket (null when the
// client is unknown) or a record adopted from its creator.
class ClientRef
{
  public:
    explicit ClientRef(int32_t socketFd)
    {
        pthread_once(&g_clientListOnce, createClientList);
        void *pNode = nullptr;
        if (VerIdAzav_ListMgr_getMatchedNode(&g_stClientList, matchClientAndRef, &socketFd,
                                             &pNode) == 0)
            p_ = static_cast<ClientThrdNode *>(pNode);
    }
    explicit ClientRef(ClientThrdNode *pAdopted) : p_(pAdopted) {}
    ~ClientRef()
    {
        if (p_)
            clientNodeRelease(p_);
    }
    ClientRef(const ClientRef &) = delete;
    ClientRef &operator=(const ClientRef &) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    ClientThrdNode *get() const { return p_; }
    ClientThrdNode *operator->() const { return p_; }
    // The reference passes on (to the client list).
    ClientThrdNode *release()
    {
        ClientThrdNode *p = p_;
        p_ = nullptr;
        return p;
    }

  private:
    ClientThrdNode *p_ = nullptr;
};

void clientWake(ClientThrdNode *pstNode)
{
    vy::ScopedLock lock(pstNode->wakeMutex);
    __atomic_store_n(&pstNode->bWake, 1, __ATOMIC_RELEASE);
    pthread_cond_signal(&pstNode->wakeCond);
}

bool hasWake(ClientThrdNode *pstNode)
{
    return __atomic_load_n(&pstNode->bWake, __ATOMIC_ACQUIRE) != 0 || isStopped(pstNode);
}

// Idle wait of the worker, without a time limit: until enqueue or stop signal it. Right after a
// command (bJustBusy) it first watches for new work for a few microseconds: a caller that
// queues its next command on the result is then served without a sleep and wake-up.
void clientWaitForWork(ClientThrdNode *pstNode, bool bJustBusy)
{
    if (bJustBusy && vy::spin_detail::lockSpins() > 0) {
        const int64_t spinEnd = monoNs() + kWorkerSpinNs;
        while (!hasWake(pstNode) && monoNs() < spinEnd)
            vy::spin_detail::cpuRelax();
    }
    vy::ScopedLock lock(pstNode->wakeMutex);
    while (!hasWake(pstNode))
        pthread_cond_wait(&pstNode->wakeCond, &pstNode->wakeMutex);
    __atomic_store_n(&pstNode->bWake, 0, __ATOMIC_RELAXED);
}

// The worker's last act on its record: a stop waiting for it may return.
void clientMarkGone(ClientThrdNode *pstNode)
{
    vy::ScopedLock lock(pstNode->wakeMutex);
    pstNode->bGone = 1;
    pthread_cond_broadcast(&pstNode->goneCond);
}

// Waits until the worker is gone or the monotonic deadline (ns) passes; true when it is gone.
bool clientWaitGone(ClientThrdNode *pstNode, int64_t deadlineNs)
{
    const timespec ts = {static_cast<time_t>(deadlineNs / kNsPerSec),
                         static_cast<long>(deadlineNs % kNsPerSec)};
    vy::ScopedLock lock(pstNode->wakeMutex);
    while (!pstNode->bGone)
        if (pthread_cond_timedwait(&pstNode->goneCond, &pstNode->wakeMutex, &ts) == ETIMEDOUT)
            break;
    return pstNode->bGone != 0;
}

// Before it takes the mutex for the next command the worker lets waiting dequeues have it, so
// that a dequeue waiting for the command in progress is not overtaken by the next one.
void clientYieldToDequeuers(ClientThrdNode *pstNode)
{
    if (__atomic_load_n(&pstNode->nDequeuers, __ATOMIC_ACQUIRE) == 0)
        return;
    vy::ScopedLock lock(pstNode->wakeMutex);
    while (__atomic_load_n(&pstNode->nDequeuers, __ATOMIC_ACQUIRE) > 0 && !isStopped(pstNode))
        pthread_cond_wait(&pstNode->wakeCond, &pstNode->wakeMutex);
}

struct CmdMatch {
    const ClientCmdNode *pstCmd;
    bool bFound;
};

int32_t matchCmd(void *pMatchArg, void *pNode)
{
    CmdMatch *pstMatch = static_cast<CmdMatch *>(pMatchArg);
    if (pNode != pstMatch->pstCmd)
        return 0;
    pstMatch->bFound = true;
    return 1;
}

// ---------------------------------------------------------------- client worker

int32_t NetTcpClient_createRingBuffer(RingBuffer **ppstRingBuf, int32_t socketFd)
{
    RingBufferAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.bufSize = 4096;
    snprintf(stAttr.aName, sizeof stAttr.aName, "NetClient%d", socketFd);
    if (VerIdAzav_RingBuffer_create(ppstRingBuf, &stAttr) != 0) {
        VY_LOG_ERR("VerIdAzav_RingBuffer_create() Failed!\n");
        return -1;
    }
    return 0;
}

void NetTcpClient_processOneNodeResult(ClientThrdNode *pstNode, ClientCmdNode *pstCmd,
                                       ResultPacket *pstResult)
{
    if (pstCmd->pProcClientCmdResultFuncPtr) {
        if (pstCmd->pProcClientCmdResultFuncPtr(pstCmd->pArg, pstResult) < 0)
            VY_LOG_ERR("pProcClientCmdResultFuncPtr() Failed!\n");
    } else {
        VY_LOG_ERR("pstClientCmdNode->pProcClientCmdResultFuncPtr == NULL!\n");
    }
    cmdNodeRetire(pstNode, pstCmd);
}

// The reply's key as the result and its value as the result data.
int32_t NetTcp_parseRecvPacket(RawPacket *pstRawPacket, ResultPacket *pstResult, uint32_t *pSeq)
{
    KeyValue stKeyValue;
    memset(&stKeyValue, 0, sizeof stKeyValue);
    int32_t rc =
        VerIdAzav_Packet_parse(reinterpret_cast<Packet *>(pstRawPacket), &stKeyValue, pSeq);
    VerIdAzav_Packet_free(reinterpret_cast<Packet *>(pstRawPacket));
    if (rc < 0) {
        VY_LOG_ERR("VerIdAzav_Packet_parse() Failed!\n");
        VerIdAzav_Packet_freeKeyValue(&stKeyValue);
        return -1;
    }
    if (VerIdAzav_System_isDigitalName(stKeyValue.pKey) != VY_TRUE)
        VY_LOG_ERR("Invalid stKeyValue.pKey: %s <Must Be Digital>!\n", stKeyValue.pKey);
    // The key's leading decimal number (0 when there is none), held to the 32-bit range.
    long long value = stKeyValue.pKey ? strtoll(stKeyValue.pKey, nullptr, 10) : 0;
    if (value > INT32_MAX)
        value = INT32_MAX;
    else if (value < INT32_MIN)
        value = INT32_MIN;
    pstResult->result = static_cast<int32_t>(value);
    free(stKeyValue.pKey);
    pstResult->stResData.packLen = stKeyValue.valueLen;
    pstResult->stResData.pPackData = reinterpret_cast<uint8_t *>(stKeyValue.pValue);
    return 0;
}

int32_t NetTcpClient_processOneNode(ClientThrdNode *pstNode, RingBuffer *pstRingBuf,
                                    ClientCmdNode *pstCmd)
{
    ResultPacket stResult;
    memset(&stResult, 0, sizeof stResult);
    if (!pstCmd->stCmdPacket.pPackData || pstCmd->stCmdPacket.packLen <= 0) {
        VY_LOG_ERR("if (!pstClientCmdNode->stCmdPacket.pPackData || "
                   "pstClientCmdNode->stCmdPacket.packLen: %d <= 0)\n",
                   pstCmd->stCmdPacket.packLen);
        NetTcpClient_processOneNodeResult(pstNode, pstCmd, &stResult);
        return -1;
    }
    const int32_t socketFd = pstNode->socketFd;
    // The command's time limit covers the whole exchange: the send, and the reply however many
    // stale replies come first, so that no peer can hold the worker (and its mutex) longer.
    const int32_t limitSecs = pstCmd->timeOutSecs > 0 ? pstCmd->timeOutSecs : 12;
    const int64_t deadlineNs = monoNs() + limitSecs * kNsPerSec;
    const uint32_t curSendSeq = g_sendSeq.fetch_add(1, std::memory_order_relaxed) & 0xFF;
    VerIdAzav_Packet_modifySeq(&pstCmd->stCmdPacket, static_cast<uint8_t>(curSendSeq));
    // A packet only partly sent can have no reply: it fails like one not sent at all.
    if (VerIdAzav_NetTcp_send(socketFd, pstCmd->stCmdPacket.pPackData, pstCmd->stCmdPacket.packLen,
                              deadlineNs) != pstCmd->stCmdPacket.packLen) {
        VY_LOG_ERR("VerIdAzav_Net_send() Failed!\n");
        VerIdAzav_RingBuffer_reset(pstRingBuf);
        NetTcpClient_processOneNodeResult(pstNode, pstCmd, &stResult);
        return -1;
    }
    for (;;) {
        RawPacket stRaw;
        memset(&stRaw, 0, sizeof stRaw);
        uint32_t recvSeq = 0;
        const int64_t leftNs = deadlineNs - monoNs();
        if (leftNs <= 0) {
            VY_LOG_ERR("No reply with curSendSeq: %d within %d s!\n", curSendSeq, limitSecs);
            NetTcpClient_processOneNodeResult(pstNode, pstCmd, &stResult);
            return -1;
        }
        const int32_t waitSecs = static_cast<int32_t>((leftNs + kNsPerSec - 1) / kNsPerSec);
        if (VerIdAzav_NetTcp_recvPacket(socketFd, pstRingBuf, waitSecs, &stRaw) != 0) {
            CallerNames names;
            VY_LOG_ERR("VerIdAzav_NetTcp_recvPacket() Failed, ProcName:%s(%d), ThrdName:%s(%d)!\n",
                       names.aProcName, names.pid, names.aThrdName, names.tid);
            VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&stRaw));
            // Whatever is left of an unusable reply must not block the replies to come.
            VerIdAzav_RingBuffer_reset(pstRingBuf);
            NetTcpClient_processOneNodeResult(pstNode, pstCmd, &stResult);
            return -1;
        }
        if (NetTcp_parseRecvPacket(&stRaw, &stResult, &recvSeq) != 0) {
            CallerNames names;
            VY_LOG_ERR("NetTcp_parseRecvPacket() Failed, ProcName:%s(%d), ThrdName:%s(%d)!\n",
                       names.aProcName, names.pid, names.aThrdName, names.tid);
            VerIdAzav_RingBuffer_reset(pstRingBuf);
            memset(&stResult, 0, sizeof stResult);
            NetTcpClient_processOneNodeResult(pstNode, pstCmd, &stResult);
            return -1;
        }
        if ((recvSeq & 0xFF) == curSendSeq) {
            NetTcpClient_processOneNodeResult(pstNode, pstCmd, &stResult);
            VerIdAzav_Packet_freeResultPacket(&stResult);
            return 0;
        }
        VY_LOG_ERR("if (recvSeq: %d != curSendSeq: %d)!\n", recvSeq, curSendSeq);
        VerIdAzav_Packet_freeResultPacket(&stResult);
    }
}

int32_t NetTcpClient_process(ThrdArgs *pstThrdArgs)
{
    ClientThrdNode *pstNode = static_cast<ClientThrdNode *>(pstThrdArgs->pstThrdNode);
    const int32_t socketFd = pstThrdArgs->socketFd;
    RingBuffer *pstRingBuf = nullptr;
    bool bLastOk = false;
    bool bBusy = false;
    if (NetTcpClient_createRingBuffer(&pstRingBuf, socketFd) != 0) {
        VY_LOG_ERR("NetTcpClient_createRingBuffer() Failed!\n");
        return -1;
    }
    VerIdAzav_Net_setNonBlock(socketFd);
    while (!isStopped(pstNode)) {
        clientYieldToDequeuers(pstNode);
        void *pCmd = nullptr;
        {
            vy::ScopedLock lock(pstNode->mutex);
            if (VerIdAzav_ListMgr_getFirstNodeAndRemoved(&pstNode->stCmdList, &pCmd) != 0)
                pCmd = nullptr;
            if (pCmd)
                bLastOk = NetTcpClient_processOneNode(pstNode, pstRingBuf,
                                                      static_cast<ClientCmdNode *>(pCmd)) == 0;
        }
        const bool bWasBusy = bBusy;
        bBusy = pCmd != nullptr;
        if (!pCmd) {
            bLastOk = false;
            clientWaitForWork(pstNode, bWasBusy);
        } else if (!bLastOk) {
            sleepMs(1);
        }
    }
    VerIdAzav_RingBuffer_destroy(&pstRingBuf);
    return bLastOk ? 0 : -1;
}

void *TcpClient_task(void *pArg)
{
    prctl(PR_SET_NAME, "TcpClient_task", 0, 0, 0);
    ThrdArgs *pstThrdArgs = static_cast<ThrdArgs *>(pArg);
    ClientThrdNode *pstNode = static_cast<ClientThrdNode *>(pstThrdArgs->pstThrdNode);
    pstNode->workerTid.store(VerIdAzav_Thread_getTid(), std::memory_order_relaxed);
    if (NetTcpClient_process(pstThrdArgs) != 0) {
        CallerNames names;
        VY_LOG_INFO("NetTcpClient_process() Failed, ProcName:%s(%d), ThrdName:%s(%d)!\n",
                    names.aProcName, names.pid, names.aThrdName, names.tid);
    }
    // Unlinked before the socket is closed, so that a new client that gets the same socket
    // number is never taken for this one.
    VerIdAzav_ListMgr_deleteNode(&g_stClientList, pstNode);
    close(pstThrdArgs->socketFd);
    free(pstThrdArgs);
    clientMarkGone(pstNode);
    clientNodeRelease(pstNode);
    return nullptr;
}

// Socket and address of a client's server.
int openClientSocket(const NetTcpClientAttr *pstAttr, sockaddr_storage *pAddr, socklen_t *pLen)
{
    int fd = socket(pstAttr->bUnixSocket ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VY_LOG_ERR("socket() Failed: %s\n", vy::errText(errno));
        return -1;
    }
    if (pstAttr->bUnixSocket) {
        *pLen = makeUnixAddr(pstAttr->aUnixPath, reinterpret_cast<sockaddr_un *>(pAddr));
    } else {
        char aIp[sizeof pstAttr->aServerIp + 1]; // the field need not be terminated
        vy::copyTruncated(aIp, sizeof aIp, pstAttr->aServerIp);
        *pLen = makeInetAddr(aIp, pstAttr->port, reinterpret_cast<sockaddr_in *>(pAddr));
    }
    return fd;
}

} // namespace

extern "C" {

VY_API uint32_t VerIdAzav_NetTcp_send(int32_t socketFd, const void *pData, uint32_t count)
{
    return VerIdAzav_NetTcp_send(socketFd, pData, count, -1);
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
    VY_LOG_DBG("rc is: %d\n", nReady);
    if (rc < 0) {
        VY_LOG_ERR("connect error:%s\n", vy::errText(errno));
        return -1;
    }
    if (rc == 0) {
        VY_LOG_ERR("Connect timeout.\n");
        return -1;
    }
    if (nReady == 1 && bWritable) {
        fputs("Connect success\n", stdout);
        return fd.release();
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) {
        VY_LOG_ERR("getsockopt(SO_ERROR): %s\n", vy::errText(errno));
        return -1;
    }
    if (soErr == 0)
        return fd.release();
    VY_LOG_ERR("connect error:%s\n", vy::errText(soErr));
    return -1;
}

VY_API int32_t VerIdAzav_NetTcp_recvPacket(int32_t socketFd, RingBuffer *pstRingBuf,
                                           int32_t timeOutSecs, RawPacket *pstRawPacket)
{
    if (!pstRingBuf || !pstRawPacket)
        return -1;
    const int64_t start = monoNs();
    const int64_t limitNs = static_cast<int64_t>(timeOutSecs > 0 ? timeOutSecs : 12) * kNsPerSec;
    const int64_t deadline = start + limitNs;
    VerIdAzav_Packet_init(pstRawPacket);
    if (VerIdAzav_RingBuffer_readOnePacketAndFree(pstRingBuf, pstRawPacket) == 0) {
        VY_LOG_DBG("VerIdAzav_RingBuffer_readOnePacketAndFree() OK <001>!\n");
        return 0;
    }
    uint8_t aBuf[1024];
    while (monoNs() < deadline) {
        int64_t waitEnd = monoNs() + kNsPerSec;
        int rc = waitFd(socketFd, POLLIN, waitEnd < deadline ? waitEnd : deadline, nullptr);
        if (rc < 0) {
            if (isRetryErrno(errno)) {
                VY_LOG_INFO("if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", errno);
                continue;
            }
            VY_LOG_ERR("select, socketFd: %d, Error: %s.\n", socketFd, vy::errText(errno));
            return -1;
        }
        if (rc == 0) {
            VY_LOG_ERR("timeout, socketFd: %d.\n", socketFd);
            continue;
        }
        // Take no more than the ring can store, so that no received byte is ever dropped.
        uint32_t room = VerIdAzav_RingBuffer_writeAvailable(pstRingBuf);
        size_t want = room < sizeof aBuf ? room : sizeof aBuf;
        ssize_t n = want ? recv(socketFd, aBuf, want, 0) : 0;
        if (want == 0) {
            VY_LOG_DBG("VerIdAzav_RingBuffer_write() Failed!\n");
            return -1;
        }
        if (n == 0) {
            VY_LOG_ERR("Remote Closed!\n");
            return -1;
        }
        if (n < 0) {
            if (isRetryErrno(errno)) {
                VY_LOG_INFO("recv() if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", errno);
                continue;
            }
            VY_LOG_ERR("recv() Error!\n");
            return -1;
        }
        if (VerIdAzav_RingBuffer_write(pstRingBuf, aBuf, static_cast<uint32_t>(n)) <= 0) {
            VY_LOG_DBG("VerIdAzav_RingBuffer_write() Failed!\n");
            return -1;
        }
        VerIdAzav_Packet_init(pstRawPacket);
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(pstRingBuf, pstRawPacket) == 0) {
            VY_LOG_DBG("VerIdAzav_RingBuffer_readOnePacketAndFree() OK!\n");
            return 0;
        }
    }
    return -1;
}

VY_API int32_t VerIdAzav_NetTcp_startServer(NetTcpServerAttr *pstNetTcpServerAttr)
{
    VY_GUARD(!pstNetTcpServerAttr || !pstNetTcpServerAttr->pProcRecvDataFuncPtr,
             "if (!pstNetTcpServerAttr || !pstNetTcpServerAttr->pProcRecvDataFuncPtr)\n", -1);
    const NetTcpServerAttr stAttr = *pstNetTcpServerAttr;
    UniqueFd listenFd(
        socket(stAttr.bUnixSocket ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
    sockaddr_storage addr;
    socklen_t addrLen;
    if (stAttr.bUnixSocket)
        addrLen = makeUnixAddr(stAttr.aUnixPath, reinterpret_cast<sockaddr_un *>(&addr));
    else
        addrLen = makeInetAddr(nullptr, stAttr.port, reinterpret_cast<sockaddr_in *>(&addr));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), addrLen) < 0) {
        VY_LOG_ERR("bind() Failed: %s!\n", vy::errText(errno));
        return -1;
    }
    if (listen(fd, 5) < 0) {
        VY_LOG_ERR("listen() Failed: %s!\n", vy::errText(errno));
        return -1;
    }
    pthread_once(&g_serverListOnce, createServerList);
    for (;;) {
        VY_LOG_INFO("listening socketFd: %d <<<>>>>>>>\n", fd);
        UniqueFd conn(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.valid()) {
            const int err = errno;
            if (isRetryErrno(err)) {
                VY_LOG_ERR("if(errno == %d)<EAGAIN(11)or EINTR(4)>!\n", err);
            } else {
                VY_LOG_ERR("accept Failed: %s", vy::errText(err));
                if (acceptFailurePersists(err))
                    sleepMs(100);
            }
            continue;
        }
        VY_LOG_INFO("accepted tmpSock: %d <<<>>>>>>>\n", conn.get());
        UniqueMem<ThrdArgs> args(static_cast<ThrdArgs *>(malloc(sizeof(ThrdArgs))));
        if (!args.get()) {
            VY_LOG_ERR("malloc() pstThrdArgs Failed!\n");
            continue;
        }
        UniqueMem<ServerThrdNode> node(
            static_cast<ServerThrdNode *>(calloc(1, sizeof(ServerThrdNode))));
        if (!node.get()) {
            VY_LOG_ERR("calloc() pstServerThrdNode Failed!\n");
            continue;
        }
        node.get()->socketFd = conn.get();
        if (VerIdAzav_ListMgr_addNodeTail(&g_stServerList, node.get()) != 0) {
            VY_LOG_ERR("VerIdAzav_ListMgr_addNodeTail() Failed!\n");
            continue;
        }
        *args.get() = {conn.get(), stAttr.pProcRecvDataFuncPtr, stAttr.pArg, node.get()};
        if (VerIdAzav_Thread_createDetached(TcpServer_task, args.get(), "TcpServer_task") != 0) {
            VerIdAzav_ListMgr_removeNode(&g_stServerList, node.get());
            continue;
        }
        // The connection thread owns them now.
        args.release();
        node.release();
        conn.release();
    }
}

VY_API int32_t VerIdAzav_NetTcp_startClient(NetTcpClientAttr *pstNetTcpClientAttr)
{
    VY_GUARD(!pstNetTcpClientAttr, "if (!pstNetTcpClientAttr)\n", -1);
    sockaddr_storage addr;
    socklen_t addrLen = 0;
    UniqueFd fd(openClientSocket(pstNetTcpClientAttr, &addr, &addrLen));
    if (!fd.valid())
        return -1;
    int rc = ::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), addrLen);
    // Interrupted: asking again waits for a TCP handshake already under way (EISCONN when it
    // has completed) and starts a local connect afresh.
    while (rc < 0 && errno == EINTR)
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), addrLen);
    if (rc < 0 && errno == EISCONN)
        rc = 0;
    if (rc < 0) {
        VY_LOG_ERR("Can Not Connect Server, socketFd:%d", fd.get());
        return -1;
    }
    pthread_once(&g_clientListOnce, createClientList);
    UniqueMem<ThrdArgs> args(static_cast<ThrdArgs *>(malloc(sizeof(ThrdArgs))));
    VY_GUARD(!args.get(), "malloc() pstThrdArgs Failed!\n", -1);
    ClientRef node(clientNodeCreate(fd.get(), pstNetTcpClientAttr->nCmdCountMax));
    VY_GUARD(!node, "calloc() pstClientThrdNode Failed!\n", -1);
    VY_GUARD(VerIdAzav_ListMgr_addNodeTail(&g_stClientList, node.get()) != 0,
             "VerIdAzav_ListMgr_addNodeTail() Failed!\n", -1);
    *args.get() = {fd.get(), nullptr, nullptr, node.get()};
    node->nRefs.fetch_add(1, std::memory_order_relaxed); // the worker's
    if (VerIdAzav_Thread_createDetached(TcpClient_task, args.get(), "TcpClient_task") != 0) {
        // A lookup may hold the record already: only the worker's and the list's references
        // go (the latter with node).
        clientNodeRelease(node.get());
        VerIdAzav_ListMgr_removeNode(&g_stClientList, node.get());
        return -1;
    }
    // The list holds the record's reference now, the worker the rest.
    node.release();
    args.release();
    return fd.release();
}

// Callers may run on any thread; the command list's own mutex orders enqueue with the worker.
VY_API ClientCmdNode *VerIdAzav_NetTcp_enqueueClientCmd(int32_t socketFd,
                                                        const ClientCmdNode *pstClientCmdNode)
{
    VY_GUARD(!pstClientCmdNode, "if (!pstClientCmdNode)\n", nullptr);
    ClientRef client(socketFd);
    if (!client) {
        VY_LOG_ERR("Not find Matched Node:%d\n", socketFd);
        return nullptr;
    }
    ClientCmdNode *pstCmd = cmdNodeAlloc(client.get());
    VY_GUARD(!pstCmd, "malloc pstClientCmdNodeTmp Failed!\n", nullptr);
    *pstCmd = *pstClientCmdNode;
    pstCmd->stCmdPacket.pPackData = nullptr;
    if (pstClientCmdNode->stCmdPacket.packLen && pstClientCmdNode->stCmdPacket.pPackData) {
        pstCmd->stCmdPacket.pPackData =
            static_cast<uint8_t *>(malloc(pstClientCmdNode->stCmdPacket.packLen));
        if (!pstCmd->stCmdPacket.pPackData) {
            VY_LOG_ERR("malloc pstClientCmdNodeTmp->stCmdPacket.pPackData Failed!\n");
            cmdNodeRetire(client.get(), pstCmd);
            return nullptr;
        }
        memcpy(pstCmd->stCmdPacket.pPackData, pstClientCmdNode->stCmdPacket.pPackData,
               pstClientCmdNode->stCmdPacket.packLen);
    }
    if (VerIdAzav_ListMgr_addNodeTail(&client->stCmdList, pstCmd) != 0) {
        VY_LOG_ERR("VerIdAzav_ListMgr_addNodeTail() Failed:%d\n", socketFd);
        cmdNodeRetire(client.get(), pstCmd);
        return nullptr;
    }
    clientWake(client.get());
    return pstCmd;
}

// A waiting command is unlinked at once (so the worker cannot take it any more); the call then
// waits for the command in progress, ahead of the worker's next one.
VY_API int32_t VerIdAzav_NetTcp_dequeueClientCmd(int32_t socketFd, ClientCmdNode *pstClientCmdNode)
{
    ClientRef client(socketFd);
    if (!client) {
        VY_LOG_ERR("Not find Matched Node:%d\n", socketFd);
        return -1;
    }
    ClientThrdNode *pstNode = client.get();
    __atomic_add_fetch(&pstNode->nDequeuers, 1, __ATOMIC_ACQ_REL);
    CmdMatch stMatch = {pstClientCmdNode, false};
    const int32_t rc = VerIdAzav_ListMgr_removeMatchedNode(&pstNode->stCmdList, matchCmd, &stMatch);
    if (stMatch.bFound)
        cmdNodeRetire(pstNode, pstClientCmdNode);
    // Waits for the command in progress; from the worker's own result callback that command
    // is the caller's, so there is nothing to wait for.
    if (!isOwnWorker(pstNode)) {
        pthread_mutex_lock(&pstNode->mutex);
        pthread_mutex_unlock(&pstNode->mutex);
    }
    {
        vy::ScopedLock lock(pstNode->wakeMutex);
        if (__atomic_sub_fetch(&pstNode->nDequeuers, 1, __ATOMIC_ACQ_REL) == 0)
            pthread_cond_signal(&pstNode->wakeCond);
    }
    return rc;
}

// Waits for the record found first, not for the socket number: once its worker has closed the
// socket, a client started then may get the same number, and is not stopped in its place.
VY_API int32_t VerIdAzav_NetTcp_stopClient(int32_t socketFd)
{
    const int64_t deadline = monoNs() + 10 * kNsPerSec;
    ClientRef client(socketFd);
    if (!client) {
        VY_LOG_ERR("Not find Matched Node:%d\n", socketFd);
        return -1;
    }
    __atomic_store_n(&client->bStopped, 1, __ATOMIC_RELEASE);
    clientWake(client.get());
    // From the worker's own result callback: the worker ends only after the call returns,
    // so waiting for it cannot succeed. It is still there: 0.
    if (isOwnWorker(client.get()))
        return 0;
    if (!clientWaitGone(client.get(), deadline)) {
        VY_LOG_ERR("TimeOut!\n");
        VerIdAzav_ListMgr_print("VerIdAzav_Net_stopTcpClient()", &g_stClientList);
        return 0;
    }
    // Gone: the lookup that ends the wait finds it no more.
    VY_LOG_ERR("Not find Matched Node:%d\n", socketFd);
    return -1;
}

VY_API int32_t VerIdAzav_NetTcp_tryConnectServer(NetTcpClientAttr *pstNetTcpClientAttr,
                                                 uint32_t seconds)
{
    VY_GUARD(!pstNetTcpClientAttr, "if (!pstNetTcpClientAttr)\n", -1);
    sockaddr_storage addr;
    socklen_t addrLen = 0;
    UniqueFd owner(openClientSocket(pstNetTcpClientAttr, &addr, &addrLen));
    if (!owner.valid())
        return -1;
    const int fd = owner.get();
    const int32_t timeOutSecs =
        seconds < 2 ? 2 : static_cast<int32_t>(seconds > INT32_MAX ? INT32_MAX : seconds);
    // Non-blocking, so that no single attempt outlasts the limit: an attempt under way is
    // looked at again after each pause.
    VerIdAzav_Net_setNonBlock(fd);
    const long long lastTimeSecs = VerIdAzav_Time_getSecondsSinceBoot();
    long long curTimeSecs = lastTimeSecs;
    int lastErr = 0;
    bool bConnected = false;
    for (;;) {
        curTimeSecs = VerIdAzav_Time_getSecondsSinceBoot();
        if (curTimeSecs > lastTimeSecs + timeOutSecs)
            break;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), addrLen) == 0 || errno == EISCONN) {
            VY_LOG_INFO("Connect Server OK, socketFd:%d.\n", fd);
            bConnected = true;
            break;
        }
        lastErr = errno;
        if (lastErr == EINPROGRESS || lastErr == EALREADY) {
            // Still under way: pause until it is decided, at most the usual 40 ms.
            lastErr = ETIMEDOUT;
            waitFd(fd, POLLOUT, monoNs() + 40 * 1000000LL, nullptr);
        } else {
            sleepMs(40);
        }
    }
    if (!bConnected) {
        VY_LOG_ERR("curTimeSecs: %lld > lastTimeSecs: %lld + timeOutSecs: %d\n", curTimeSecs,
                   lastTimeSecs, timeOutSecs);
        VY_LOG_ERR("connect() Failed: %s\n", vy::errText(lastErr));
    }
    return bConnected ? 0 : -1;
}

} // extern "C"
