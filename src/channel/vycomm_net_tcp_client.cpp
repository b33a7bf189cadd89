// SPDX-License-Identifier: MIT
// The packet client: a ClientThrdNode record per connection, its worker thread (one command at a
// time, replies matched by sequence) and its command queue. Its lines print the channel's module
// name (vycomm_net_tcp.cpp), as the server's do.
//
// Life cycle of a record (nRefs counts its references):
//   created  clientNodeCreate: one reference, the creator's (startClient).
//   listed   appended to the "NetTcpClient" list, which takes over the creator's reference.
//   worker running  startClient adds the worker's reference before it starts TcpClient_task; the
//            worker sets workerTid and serves commands. A lookup by socket (ClientRef: enqueue,
//            dequeue, stop) adds a reference under the list's mutex and drops it when done.
//   stopping stopClient sets bStopped; the worker finishes the command in progress and leaves.
//   gone     the worker deletes the list entry (the list's reference goes, so no lookup finds it
//            any more), closes the socket, sets bGone and drops its own reference. The last
//            reference (the worker's or a lookup's) frees the record.
// Flags: bStopped is set by stopClient only; bWake by enqueue and stop (clientWake), cleared by
// the worker; bGone by the worker only, last; nDequeuers by dequeue; workerTid by the worker.
// Mutexes, in this order: the client's mutex (the worker, for one command; dequeue, to wait for
// it), the "NetTcpClient" list's, the "ClientCmd" list's, freedMutex; wakeMutex is a leaf taken
// under none but the client's mutex. A result callback runs under the client's mutex.
// A client started with VY_NETTCP_CLIENT_EXPECT_UID reads its server's credentials before the
// record exists (vycomm_net_access.cpp); the worker never connects again.
// Printed file-local names (fixed): TcpClient_task, NetTcpClient_process,
// NetTcpClient_processOneNode, NetTcpClient_processOneNodeResult, NetTcpClient_createRingBuffer,
// NetTcp_parseRecvPacket.
#define VY_LOG_MODULE "vycomm_net_tcp.cpp"

#include <errno.h>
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

#include "channel/vycomm_net_access.hpp"
#include "channel/vycomm_net_tcp.hpp"
#include "internal/check.hpp"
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

// Freed command nodes a client holds back before their memory is used again, so that a stale
// handle cannot name one of that client's next commands (see the header).
constexpr uint32_t kCmdQuarantine = 32;

// How long a worker watches its queue after a command before it sleeps.
constexpr int64_t kWorkerSpinNs = 50 * vy::kNsPerMs / 1000;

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

bool isGone(ClientThrdNode *pstNode)
{
    return __atomic_load_n(&pstNode->bGone, __ATOMIC_ACQUIRE) != 0;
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
    VY_CHECK(pstNode->nRefs.load(std::memory_order_relaxed) == 0);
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
    const int32_t before = pstNode->nRefs.fetch_sub(1, std::memory_order_acq_rel);
    VY_CHECK(before >= 1);
    if (before == 1)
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
    // Listed: the worker, if it ran, has not gone yet, and the list holds a reference.
    VY_CHECK(!isGone(pstNode) && pstNode->nRefs.load(std::memory_order_relaxed) >= 1);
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

// Workers spinning for new work now, and how many may (set on first use; a benign race: every
// thread computes the same value).
std::atomic<int32_t> g_nSpinning{0};
std::atomic<int32_t> g_nMaxSpinning{0};

int32_t maxSpinning()
{
    int32_t n = g_nMaxSpinning.load(std::memory_order_relaxed);
    if (n == 0) {
        const long nCpus = sysconf(_SC_NPROCESSORS_ONLN);
        n = nCpus >= 8 ? static_cast<int32_t>(nCpus / 4) : 1;
        g_nMaxSpinning.store(n, std::memory_order_relaxed);
    }
    return n;
}

// Idle wait of the worker, without a time limit: until enqueue or stop signal it. Right after a
// command (bJustBusy) it first watches for new work for a few microseconds: a caller that
// queues its next command on the result is then served without a sleep and wake-up.
void clientWaitForWork(ClientThrdNode *pstNode, bool bJustBusy)
{
    // At most a quarter of the processors' worth of workers spin at a time: with many clients
    // busy at once, spinning would take the processors from the work itself.
    if (bJustBusy && vy::spin_detail::lockSpins() > 0) {
        if (g_nSpinning.fetch_add(1, std::memory_order_relaxed) < maxSpinning()) {
            const int64_t spinEnd = monoNs() + kWorkerSpinNs;
            while (!hasWake(pstNode) && monoNs() < spinEnd)
                vy::spin_detail::cpuRelax();
        }
        g_nSpinning.fetch_sub(1, std::memory_order_relaxed);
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
    VY_CHECK(!isGone(pstNode));
    __atomic_store_n(&pstNode->bGone, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&pstNode->goneCond);
}

// Waits until the worker is gone or the monotonic deadline (ns) passes; true when it is gone.
bool clientWaitGone(ClientThrdNode *pstNode, int64_t deadlineNs)
{
    const timespec ts = {static_cast<time_t>(deadlineNs / kNsPerSec),
                         static_cast<long>(deadlineNs % kNsPerSec)};
    vy::ScopedLock lock(pstNode->wakeMutex);
    while (!isGone(pstNode))
        if (pthread_cond_timedwait(&pstNode->goneCond, &pstNode->wakeMutex, &ts) == ETIMEDOUT)
            break;
    return isGone(pstNode);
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

// The outcome of the command whose callback runs on this thread (VerIdAzav_NetTcp_getCmdOutcome).
__thread int32_t t_cmdOutcome = VY_NETTCP_CMD_NO_COMMAND;

// bReplied: the result is the reply, else the zeroed result of a failure.
void NetTcpClient_processOneNodeResult(ClientThrdNode *pstNode, ClientCmdNode *pstCmd,
                                       ResultPacket *pstResult, bool bReplied = false)
{
    if (pstCmd->pProcClientCmdResultFuncPtr) {
        t_cmdOutcome = bReplied ? VY_NETTCP_CMD_REPLIED : VY_NETTCP_CMD_FAILED;
        const int32_t rc = pstCmd->pProcClientCmdResultFuncPtr(pstCmd->pArg, pstResult);
        t_cmdOutcome = VY_NETTCP_CMD_NO_COMMAND;
        if (rc < 0)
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
    if (vy::nettcp::sendAll(socketFd, pstCmd->stCmdPacket.pPackData, pstCmd->stCmdPacket.packLen,
                            deadlineNs, vy::nettcp::kSendName) != pstCmd->stCmdPacket.packLen) {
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
        if (vy::nettcp::recvPacket(socketFd, pstRingBuf, waitSecs, &stRaw, true,
                                   "VerIdAzav_NetTcp_recvPacket") != 0) {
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
            NetTcpClient_processOneNodeResult(pstNode, pstCmd, &stResult, true);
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
    // Blocking, each receive waiting at most a second: a reply is read in one system call. Sends
    // never wait in send (sendAll), so every time limit holds.
    vy::nettcp::setRecvSlice(socketFd, kNsPerSec);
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
    // Running: the list's (or still its creator's) reference and the worker's.
    VY_CHECK(!isGone(pstNode) && pstNode->nRefs.load(std::memory_order_relaxed) >= 2);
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

// Socket and address of a client's server; the failure line is pFunc's.
int openClientSocket(const NetTcpClientAttr *pstAttr, sockaddr_storage *pAddr, socklen_t *pLen,
                     const char *pFunc)
{
    int fd = socket(pstAttr->bUnixSocket ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VY_LOG_ERR_AT(pFunc, "socket() Failed: %s\n", vy::errText(errno));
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

// With VY_NETTCP_CLIENT_EXPECT_UID: whether the process that answered on fd runs as the user
// expected; false after the refusal's line (as pFunc), with errno EACCES.
bool isExpectedServer(int fd, const NetTcpClientAttr &stAttr, const NetTcpClientOptions &stOpts,
                      const char *pFunc)
{
    vy::nettcp::PeerCred stPeer;
    const char *pCall = "";
    if (!vy::nettcp::readPeer(fd, &stPeer, &pCall)) {
        VY_LOG_WARN_AT(pFunc, "Refused the server on @%.106s: %s Failed: %s\n",
                       stAttr.aUnixPath + 1, pCall, vy::errText(errno));
    } else if (stPeer.stId.uid == stOpts.serverUid) {
        return true;
    } else {
        VY_LOG_WARN_AT(pFunc,
                       "Refused the server on @%.106s: uid %u gid %u pid %d, expected uid %u\n",
                       stAttr.aUnixPath + 1, stPeer.stId.uid, stPeer.stId.gid,
                       static_cast<int>(stPeer.stId.pid), stOpts.serverUid);
    }
    errno = EACCES;
    return false;
}

// The start of a client, with its options (null: none); lines as pFunc.
int32_t startClient(NetTcpClientAttr *pstNetTcpClientAttr, const NetTcpClientOptions *pstOpts,
                    const char *pFunc)
{
    if (!pstNetTcpClientAttr) {
        VY_LOG_ERR_AT(pFunc, "if (!pstNetTcpClientAttr)\n");
        return -1;
    }
    const NetTcpClientOptions stOpts = pstOpts ? *pstOpts : NetTcpClientOptions{0, 0};
    const bool bExpectUid = (stOpts.flags & VY_NETTCP_CLIENT_EXPECT_UID) != 0;
    if (stOpts.flags & ~VY_NETTCP_CLIENT_EXPECT_UID) {
        VY_LOG_ERR_AT(pFunc, "if (pstOptions->flags: 0x%x & ~VY_NETTCP_CLIENT_EXPECT_UID)\n",
                      stOpts.flags);
        return -1;
    }
    if (bExpectUid && !pstNetTcpClientAttr->bUnixSocket) {
        VY_LOG_ERR_AT(pFunc, "VY_NETTCP_CLIENT_EXPECT_UID on TCP: TCP peers have no user!\n");
        return -1;
    }
    sockaddr_storage addr;
    socklen_t addrLen = 0;
    UniqueFd fd(openClientSocket(pstNetTcpClientAttr, &addr, &addrLen, pFunc));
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
        VY_LOG_ERR_AT(pFunc, "Can Not Connect Server, socketFd:%d", fd.get());
        return -1;
    }
    // Checked before anything is sent. The worker never connects again, so this connection is
    // the only one the check has to cover.
    if (bExpectUid && !isExpectedServer(fd.get(), *pstNetTcpClientAttr, stOpts, pFunc))
        return -1;
    pthread_once(&g_clientListOnce, createClientList);
    UniqueMem<ThrdArgs> args(static_cast<ThrdArgs *>(malloc(sizeof(ThrdArgs))));
    if (!args.get()) {
        VY_LOG_ERR_AT(pFunc, "malloc() pstThrdArgs Failed!\n");
        return -1;
    }
    ClientRef node(clientNodeCreate(fd.get(), pstNetTcpClientAttr->nCmdCountMax));
    if (!node) {
        VY_LOG_ERR_AT(pFunc, "calloc() pstClientThrdNode Failed!\n");
        return -1;
    }
    const int32_t listed = VerIdAzav_ListMgr_addNodeTail(&g_stClientList, node.get());
    if (listed != 0) {
        VY_LOG_ERR_AT(pFunc, "VerIdAzav_ListMgr_addNodeTail() Failed!\n");
        return -1;
    }
    *args.get() = {fd.get(), nullptr, nullptr, node.get()};
    node->nRefs.fetch_add(1, std::memory_order_relaxed); // the worker's
    if (vy::nettcp::startThread(TcpClient_task, args.get(), "TcpClient_task") != 0) {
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

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_NetTcp_getCmdOutcome(void)
{
    return t_cmdOutcome;
}

VY_API int32_t VerIdAzav_NetTcp_startClient(NetTcpClientAttr *pstNetTcpClientAttr)
{
    return startClient(pstNetTcpClientAttr, nullptr, __func__);
}

VY_API int32_t VerIdAzav_NetTcp_startClientEx(NetTcpClientAttr *pstNetTcpClientAttr,
                                              const NetTcpClientOptions *pstOptions)
{
    return startClient(pstNetTcpClientAttr, pstOptions, __func__);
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
    UniqueFd owner(openClientSocket(pstNetTcpClientAttr, &addr, &addrLen, __func__));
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
