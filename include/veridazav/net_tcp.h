/* TCP and local-socket packet channel. */
#ifndef VERIDAZAV_NET_TCP_H
#define VERIDAZAV_NET_TCP_H

#include "common.h"
#include "packet.h"
#include "ring_buffer.h"

VY_EXTERN_C_BEGIN

/* One accepted connection as the server's receive callback sees it. */
typedef struct ServerConn {
    void *pArg;       /* the server's pArg */
    int32_t socketFd; /* the connection; answer by sending on it */
    int32_t bExit;    /* 1 in the last call, made after the connection ended */
} ServerConn;

/* Handles one received chunk (at most 1024 bytes); a negative result ends the connection. */
typedef int32_t (*NetTcpRecvDataFuncPtr)(ServerConn *pstServerConn, uint8_t *pData, int32_t count);

typedef struct NetTcpServerAttr {
    uint32_t bUnixSocket; /* non-zero: local socket named by aUnixPath; 0: TCP on all addresses */
    uint16_t port;        /* TCP port, host order */
    char aUnixPath[108];  /* local name; its first character is a placeholder */
    NetTcpRecvDataFuncPtr pProcRecvDataFuncPtr;
    void *pArg;
} NetTcpServerAttr;

typedef struct NetTcpClientAttr {
    uint32_t bUnixSocket; /* non-zero: local socket named by aUnixPath; 0: TCP */
    char aServerIp[16];   /* dotted IPv4 text */
    uint16_t port;        /* TCP port, host order */
    char aUnixPath[108];  /* local name; its first character is a placeholder */
    int32_t nCmdCountMax; /* most queued commands; 0 or less: no limit */
} NetTcpClientAttr;

/* Receives the outcome of one command: the reply, or a zeroed result on failure or time-out.
 * The data block is valid only during the call. */
typedef int32_t (*NetTcpClientCmdResultFuncPtr)(void *pArg, ResultPacket *pstResultPacket);

typedef struct ClientCmdNode {
    Packet stCmdPacket;  /* the packet to send; its sequence byte is set when it is sent */
    int32_t timeOutSecs; /* reply wait in seconds; 0 or less: 12 */
    NetTcpClientCmdResultFuncPtr pProcClientCmdResultFuncPtr; /* may be null */
    void *pArg;
} ClientCmdNode;

/* Socket primitives. */
VY_API uint32_t VerIdAzav_NetTcp_send(int32_t socketFd, const void *pData, uint32_t count);
VY_API int32_t VerIdAzav_NetTcp_recvTimeout(int32_t socketFd, void *pBuf, int32_t bufSize,
                                            uint32_t sec, uint32_t usec);
VY_API int32_t VerIdAzav_NetTcp_recvTimeoutOrEndStr(int32_t socketFd, void *pBuf, int32_t bufSize,
                                                    uint32_t sec, uint32_t usec,
                                                    const char *pEndStr);
VY_API int32_t VerIdAzav_NetTcp_startListen(uint16_t port, int32_t backlog);
VY_API int32_t VerIdAzav_NetTcp_accept(int32_t listenFd, int32_t seconds, int32_t bNonBlock);
VY_API int32_t VerIdAzav_NetTcp_connect(const char *pLocalIp, const char *pServerIp, uint32_t port,
                                        int32_t seconds);
/* 0 when a whole packet was cut out of the connection's ring into pstRawPacket (heap block, the
 * caller frees it with VerIdAzav_Packet_free); non-zero otherwise. */
VY_API int32_t VerIdAzav_NetTcp_recvPacket(int32_t socketFd, RingBuffer *pstRingBuf,
                                           int32_t timeOutSecs, RawPacket *pstRawPacket);

/* Server: does not return while it runs; -1 when it could not be set up. */
VY_API int32_t VerIdAzav_NetTcp_startServer(NetTcpServerAttr *pstNetTcpServerAttr);

/* Client: the connected socket identifies the client; -1 on failure. */
VY_API int32_t VerIdAzav_NetTcp_startClient(NetTcpClientAttr *pstNetTcpClientAttr);
/* Queues a copy of the command (and of its packet bytes); the queued node, or null. */
VY_API ClientCmdNode *VerIdAzav_NetTcp_enqueueClientCmd(int32_t socketFd,
                                                        const ClientCmdNode *pstClientCmdNode);
/* Removes and frees a command that is still waiting; -1 for an unknown client. */
VY_API int32_t VerIdAzav_NetTcp_dequeueClientCmd(int32_t socketFd, ClientCmdNode *pstClientCmdNode);
/* Stops the worker and waits for it: -1 once the client is gone (or was unknown), 0 when it is
 * still there after 10 seconds. Commands still queued are freed without their callbacks. */
VY_API int32_t VerIdAzav_NetTcp_stopClient(int32_t socketFd);
/* 0 when a connection could be made within the seconds (at least 2), else -1. */
VY_API int32_t VerIdAzav_NetTcp_tryConnectServer(NetTcpClientAttr *pstNetTcpClientAttr,
                                                 uint32_t seconds);

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_TCP_H */
