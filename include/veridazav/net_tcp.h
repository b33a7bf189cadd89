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

/** Receives the outcome of one command: the reply, or a zeroed result on failure or time-out.
 * The data block is valid only during the call. Runs on the client's worker thread, one call at
 * a time per client; it may stop its own client (stopClient then returns 0 at once) or dequeue
 * another of its commands (the dequeue does not wait then). */
typedef int32_t (*NetTcpClientCmdResultFuncPtr)(void *pArg, ResultPacket *pstResultPacket);

typedef struct ClientCmdNode {
    Packet stCmdPacket;  /* the packet to send; its sequence byte is set when it is sent */
    int32_t timeOutSecs; /* reply wait in seconds; 0 or less: 12 */
    NetTcpClientCmdResultFuncPtr pProcClientCmdResultFuncPtr; /* may be null */
    void *pArg;
} ClientCmdNode;

/** @name Socket primitives
 * They keep no state and may be called from any thread. @{ */

/** Sends all count bytes, waiting for room on a full non-blocking socket without a time limit.
 * Returns the number of bytes sent: count, or fewer after an error, which logs
 * "send Failed, Error: %s". A count of 0 or null data sends nothing and returns 0. */
VY_API uint32_t VerIdAzav_NetTcp_send(int32_t socketFd, const void *pData, uint32_t count);
/** As VerIdAzav_NetTcp_recvTimeoutOrEndStr without an end marker. */
VY_API int32_t VerIdAzav_NetTcp_recvTimeout(int32_t socketFd, void *pBuf, int32_t bufSize,
                                            uint32_t sec, uint32_t usec);
/** Receives into pBuf until bufSize bytes, the end marker (null: none) in what has arrived, the
 * peer's close or the time limit (sec, usec) for the whole call. The bytes received when any
 * arrived; else -2 (time out), 0 (peer closed) or -1 (error, or bufSize 0 or less). */
VY_API int32_t VerIdAzav_NetTcp_recvTimeoutOrEndStr(int32_t socketFd, void *pBuf, int32_t bufSize,
                                                    uint32_t sec, uint32_t usec,
                                                    const char *pEndStr);
/** A TCP socket listening on all IPv4 addresses with SO_REUSEADDR and SO_LINGER 0; -1 on
 * failure. */
VY_API int32_t VerIdAzav_NetTcp_startListen(uint16_t port, int32_t backlog);
/** Waits up to seconds for a connection on listenFd and accepts it (non-blocking when bNonBlock,
 * with SO_LINGER 0 and SO_KEEPALIVE). Returns the socket; -2 when none was accepted in time (or
 * the wait was interrupted, or accept failed); -1 when the wait failed. The seconds hold even when
 * another thread takes the connection first: a blocking listenFd is made non-blocking for the
 * moment of the accept (under a process-wide lock, so callers of this function never see the
 * flag; a plain blocking accept() on the same socket in another thread may then fail with
 * EAGAIN). */
VY_API int32_t VerIdAzav_NetTcp_accept(int32_t listenFd, int32_t seconds, int32_t bNonBlock);
/** Connects to pServerIp:port (low 16 bits) from pLocalIp (null: any). With seconds above 0 the
 * socket is non-blocking and stays so, and the connect waits at most seconds. The socket, or -1. */
VY_API int32_t VerIdAzav_NetTcp_connect(const char *pLocalIp, const char *pServerIp, uint32_t port,
                                        int32_t seconds);
/** 0 when a whole packet was cut out of the connection's ring into pstRawPacket (heap block, the
 * caller frees it with VerIdAzav_Packet_free); non-zero otherwise. Bytes after the packet stay in
 * the ring for the next call. timeOutSecs 0 or less means 12. */
VY_API int32_t VerIdAzav_NetTcp_recvPacket(int32_t socketFd, RingBuffer *pstRingBuf,
                                           int32_t timeOutSecs, RawPacket *pstRawPacket);
/** @} */

/** Runs a packet server: does not return while it runs (there is no stop); -1 when it could not
 * be set up. Each accepted connection is served on its own detached thread, which calls the
 * receive callback once per received chunk. */
VY_API int32_t VerIdAzav_NetTcp_startServer(NetTcpServerAttr *pstNetTcpServerAttr);

/** @name Packet client
 * A client is named by its socket from start until its worker has ended after a stop.
 *
 * Command handles: the node that enqueue returns names the queued copy of the command. It is
 * valid for dequeue until the command is taken by the worker (its result callback then runs once)
 * or removed by dequeue; never read or write through it. A handle that is no longer queued
 * removes nothing (dequeue returns 0): the client holds the memory of its last 32 finished or
 * removed commands back before using it for new ones, so a late handle cannot name one of that
 * client's next 31 commands. Beyond that (a handle kept across more commands of its client), or
 * on another client, a stale handle may name a newer command, and it must not be used; all handles
 * die with their client. @{ */

/** Connects to the server and starts the client's worker: the connected socket, which names the
 * client from then on; -1 on failure. */
VY_API int32_t VerIdAzav_NetTcp_startClient(NetTcpClientAttr *pstNetTcpClientAttr);
/** Queues a copy of the command (and of its packet bytes) behind the ones waiting. Returns the
 * command's handle (see above), or null: unknown client, no memory or a full queue. */
VY_API ClientCmdNode *VerIdAzav_NetTcp_enqueueClientCmd(int32_t socketFd,
                                                        const ClientCmdNode *pstClientCmdNode);
/** Removes and frees a command that is still waiting; its callback is never called. Then waits
 * for the command in progress, if any, to end (at most that command's time limit; the worker
 * lets the dequeue go before it takes its next command). Returns the list manager's result (0
 * also for a handle no longer queued), or -1 for an unknown client. From the client's own result
 * callback it does not wait. */
VY_API int32_t VerIdAzav_NetTcp_dequeueClientCmd(int32_t socketFd, ClientCmdNode *pstClientCmdNode);
/** Stops the worker and waits for it: -1 once the client is gone (or was unknown), 0 when it is
 * still there after 10 seconds, and 0 at once when called from the client's own result callback
 * (the worker ends after the callback returns). The worker finishes the command in progress first,
 * within that command's time limit, which covers its send as well. Commands still queued are freed
 * without their callbacks. */
VY_API int32_t VerIdAzav_NetTcp_stopClient(int32_t socketFd);
/** 0 when a connection could be made within the seconds (at least 2), else -1; the probe
 * connection is closed either way. */
VY_API int32_t VerIdAzav_NetTcp_tryConnectServer(NetTcpClientAttr *pstNetTcpClientAttr,
                                                 uint32_t seconds);
/** @} */

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_TCP_H */
