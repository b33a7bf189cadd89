// SPDX-License-Identifier: MIT
// What the packet server (vycomm_net_tcp.cpp) and the packet client (vycomm_net_tcp_client.cpp)
// share: the record handed to their threads, the caller identity of their failure lines, their
// node lists and the timed send. Both print the module name vycomm_net_tcp.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "veridazav/list.h"
#include "veridazav/net_tcp.h"
#include "veridazav/packet.h"
#include "veridazav/ring_buffer.h"
#include "veridazav/thread.h"

namespace vy::nettcp
{

// The exported send's name: the client worker's sends print their failure line under it.
constexpr const char *kSendName = "VerIdAzav_NetTcp_send";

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
inline void createNodeList(ListMgr *pstList, const char *pName, int32_t nodeCountMax,
                           ListMgrDataFuncPtr freeNode, ListMgrDataFuncPtr printNode)
{
    ListMgrAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.nodeCountMax = nodeCountMax;
    stAttr.freeNode = freeNode;
    stAttr.printNode = printNode;
    VerIdAzav_ListMgr_create(pstList, pName, &stAttr);
}

// Sends until everything is out, an error, or the monotonic deadline (ns; < 0: none) passes
// while the peer takes nothing (a time-out error); the bytes sent. Failure lines print pFunc.
uint32_t sendAll(int32_t socketFd, const void *pData, uint32_t count, int64_t deadlineNs,
                 const char *pFunc);

// The receive of one whole packet behind VerIdAzav_NetTcp_recvPacket, its lines printed as pFunc.
// bBlocking: the socket is blocking with a receive time-out (setRecvSlice) of a second, and the
// call waits in recv (one system call per read) instead of poll and recv.
int32_t recvPacket(int32_t socketFd, RingBuffer *pstRingBuf, int32_t timeOutSecs,
                   RawPacket *pstRawPacket, bool bBlocking, const char *pFunc);

// Sets the socket's receive time-out (SO_RCVTIMEO) to sliceNs (at least a microsecond).
bool setRecvSlice(int32_t socketFd, int64_t sliceNs);

// Stack of the channel's threads without VYCOMM_THREAD_STACK_KB (KiB; 4 times that in the
// sanitizer builds). The deepest path of the library's own code on them, a worker's receive and
// result step with a log line, takes well under 32 KiB even under the sanitizers; the rest is the
// callbacks' (see net_tcp.h).
constexpr size_t kDefaultStackKiB = 256;

// The stack size the channel's threads get (read once at load).
size_t threadStackSize();

// Starts a detached thread running pFn(pArg) with that stack, logging as
// VerIdAzav_Thread_createDetached does (module vycomm_thread.cpp): 0, or -1.
int32_t startThread(void *(*pFn)(void *), void *pArg, const char *pOwner);

} // namespace vy::nettcp
