// What the packet server (vycomm_net_tcp.cpp) and the packet client (vycomm_net_tcp_client.cpp)
// share: the record handed to their threads, the caller identity of their failure lines, their
// node lists and the timed send. Both print the module name vycomm_net_tcp.cpp.
#pragma once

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

} // namespace vy::nettcp
