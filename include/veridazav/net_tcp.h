/* SPDX-License-Identifier: MIT */
/**
 * @file net_tcp.h
 * @brief The packet channel: a threaded request/reply server and a queuing client over TCP or
 * local abstract-namespace stream sockets, and the socket primitives beneath them.
 *
 * A service calls VerIdAzav_NetTcp_startServer(), which keeps its thread in the accept loop and
 * serves each connection on its own detached thread ("TcpServer_task") through a receive
 * callback. A client calls VerIdAzav_NetTcp_startClient(), which connects and starts one worker
 * ("TcpClient_task"); VerIdAzav_NetTcp_enqueueClientCmd() queues requests, the worker sends one at
 * a time with the next value of the process-wide sequence counter and calls each command's result
 * callback exactly once: with the reply whose sequence matches, or with a zeroed result after an
 * error or time-out. VerIdAzav_NetTcp_stopClient() ends it.
 *
 * Command handles: the node that enqueue returns names the queued copy of a command. It is valid
 * for VerIdAzav_NetTcp_dequeueClientCmd() until the worker takes the command (its result callback
 * then runs once) or a dequeue removes it; never read or write through it. A handle no longer
 * queued removes nothing (dequeue returns 0): a client holds the memory of its last 32 finished
 * or removed commands back before it uses it for new ones, so a late handle cannot name one of
 * that client's next 31 commands. Kept across more commands of its client, or passed to another
 * client, a stale handle may name a newer command and must not be used; all handles end with
 * their client.
 *
 * Local socket names: the first character of aUnixPath is a placeholder that becomes the zero
 * byte of an abstract-namespace name ("@veridazav-demo" names "veridazav-demo").
 *
 * Thread stacks: the connection threads and the client workers run on stacks of 256 KiB (1 MiB in
 * sanitizer builds), not the system's default of several MiB, so that a process can hold a
 * thousand clients and connections even on a 32-bit target. The receive and result callbacks run
 * on these stacks; the library's own frames beneath them take less than 32 KiB, the rest is the
 * callback's. A process whose callbacks need more (large local arrays, deep recursion) sets the
 * environment variable VYCOMM_THREAD_STACK_KB to the size in KiB (decimal, at least the system's
 * minimum; multiplied by 4 in sanitizer builds). It is read once, when the library is loaded.
 * The server listens with the system's largest backlog (SOMAXCONN), so that a burst of connects is
 * queued, not dropped.
 *
 * @code
 * NetTcpClientAttr stAttr = {0};
 * stAttr.bUnixSocket = 1;
 * strcpy(stAttr.aUnixPath, "@veridazav-demo");
 * int32_t fd = VerIdAzav_NetTcp_startClient(&stAttr);
 * Packet stReq = {0};
 * VerIdAzav_Packet_makeWithKeyValue("echo", "0005hello", 0, &stReq);
 * ClientCmdNode stCmd = {stReq, 3, onResult, NULL};   // onResult runs on the worker
 * VerIdAzav_NetTcp_enqueueClientCmd(fd, &stCmd);     // the queue holds its own copy
 * VerIdAzav_Packet_free(&stReq);
 * ...
 * VerIdAzav_NetTcp_stopClient(fd);
 * @endcode
 *
 * Access (extensions beyond the fixed interface): without them every process that can reach a
 * server may call it, and a client talks to whoever holds the name or port. A server may be given
 * a policy before it starts (VerIdAzav_NetTcp_setServerPolicy(), for its local name or its port):
 * a local server then accepts only the users and groups it names, a TCP server binds only the
 * address it names and accepts only peers of the networks it names. A refused connection is
 * closed right after the accept, before any byte of it is read, with a warning line naming the
 * peer and the reason, and counted (VerIdAzav_NetTcp_getRefusedCount()); the server serves the
 * others. VerIdAzav_NetTcp_getPeerId() tells a callback who is at the other end, and
 * VerIdAzav_NetTcp_startClientEx() a client that the local server runs as the user it expects.
 * There is no encryption and no authentication over TCP: a network policy only filters peer
 * addresses, which a host on the path can forge; callers between hosts use a tunnel.
 *
 * @code
 * static const uint32_t aGids[] = {200};            // the front end's group
 * NetTcpServerPolicy stPolicy = {0};
 * stPolicy.stAllow.flags = VY_NET_ACCESS_ROOT;       // root's own tools too
 * stPolicy.stAllow.pGids = aGids;
 * stPolicy.stAllow.nGids = 1;
 * VerIdAzav_NetTcp_setServerPolicy("@veridazav-demo", 0, &stPolicy);
 * NetTcpServerPolicy stLoopback = {0};               // a TCP server on loopback only
 * stLoopback.pBindIp = "127.0.0.1";
 * VerIdAzav_NetTcp_setServerPolicy(NULL, 5000, &stLoopback);
 * ...                                                // then VerIdAzav_NetTcp_startServer()
 * @endcode
 */
#ifndef VERIDAZAV_NET_TCP_H
#define VERIDAZAV_NET_TCP_H

#include "common.h"
#include "packet.h"
#include "ring_buffer.h"

VY_EXTERN_C_BEGIN

/** One accepted connection as the server's receive callback sees it. */
typedef struct ServerConn {
    void *pArg;       /**< the server's pArg */
    int32_t socketFd; /**< the connection; answer by sending on it */
    int32_t bExit;    /**< 1 in the last call, made after the connection ended */
} ServerConn;

/**
 * Handles one received chunk (at most 1024 bytes) on the connection's thread; a negative result
 * ends the connection. Called once more with bExit 1 (and no data) after the connection ended.
 */
typedef int32_t (*NetTcpRecvDataFuncPtr)(ServerConn *pstServerConn, uint8_t *pData, int32_t count);

/** Settings of a server. */
typedef struct NetTcpServerAttr {
    uint32_t bUnixSocket; /**< non-zero: local socket named by aUnixPath; 0: TCP on all addresses */
    uint16_t port;        /**< TCP port, host order */
    char aUnixPath[108];  /**< local name; its first character is a placeholder */
    NetTcpRecvDataFuncPtr pProcRecvDataFuncPtr; /**< receive callback of every connection */
    void *pArg;                                 /**< handed to every connection in ServerConn */
} NetTcpServerAttr;

/** Settings of a client. */
typedef struct NetTcpClientAttr {
    uint32_t bUnixSocket; /**< non-zero: local socket named by aUnixPath; 0: TCP */
    char aServerIp[16];   /**< dotted IPv4 text */
    uint16_t port;        /**< TCP port, host order */
    char aUnixPath[108];  /**< local name; its first character is a placeholder */
    int32_t nCmdCountMax; /**< most queued commands; 0 or less: no limit */
} NetTcpClientAttr;

/**
 * Receives the outcome of one command on the client's worker: the reply, or a zeroed result on
 * failure or time-out (VerIdAzav_NetTcp_getCmdOutcome() tells which). The data block is valid only
 * during the call. It may stop its own client
 * (VerIdAzav_NetTcp_stopClient() then returns 0 at once) or dequeue another of its client's
 * commands (the dequeue does not wait then).
 */
typedef int32_t (*NetTcpClientCmdResultFuncPtr)(void *pArg, ResultPacket *pstResultPacket);

/** One command: the template passed to enqueue, and the queued copy it returns. */
typedef struct ClientCmdNode {
    Packet stCmdPacket;  /**< the packet to send; its sequence byte is set when it is sent */
    int32_t timeOutSecs; /**< reply wait in seconds; 0 or less: 12 */
    NetTcpClientCmdResultFuncPtr pProcClientCmdResultFuncPtr; /**< may be null */
    void *pArg;                                               /**< passed to the callback */
} ClientCmdNode;

/**
 * @brief Sends all bytes, retrying on EINTR and, once there is room, on EAGAIN (no time limit).
 * @return The number of bytes sent: count when all went out, fewer after an error (error line);
 *         0 for null data or a count of 0.
 */
VY_API uint32_t VerIdAzav_NetTcp_send(int32_t socketFd, const void *pData, uint32_t count);
/**
 * @brief Receives what arrives within the time; as VerIdAzav_NetTcp_recvTimeoutOrEndStr()
 * without an end marker.
 */
VY_API int32_t VerIdAzav_NetTcp_recvTimeout(int32_t socketFd, void *pBuf, int32_t bufSize,
                                            uint32_t sec, uint32_t usec);
/**
 * @brief Receives bytes until the buffer is full, the end marker arrived or the time ran out.
 * @param socketFd Connected socket.
 * @param pBuf Destination.
 * @param bufSize Its capacity.
 * @param sec Seconds of the time limit (one limit for the whole call).
 * @param usec Microseconds of the time limit.
 * @param pEndStr End marker text; may be null.
 * @return The bytes received when at least one arrived; else -2 (time out), 0 (peer closed) or -1
 *         (error).
 */
VY_API int32_t VerIdAzav_NetTcp_recvTimeoutOrEndStr(int32_t socketFd, void *pBuf, int32_t bufSize,
                                                    uint32_t sec, uint32_t usec,
                                                    const char *pEndStr);
/**
 * @brief Opens a listening TCP socket on all IPv4 addresses.
 * @return The socket, or -1 (error line naming the failed call).
 */
VY_API int32_t VerIdAzav_NetTcp_startListen(uint16_t port, int32_t backlog);
/**
 * @brief Waits up to seconds for a connection and accepts it.
 *
 * The seconds hold even when another thread takes the connection first: the accept never
 * blocks. A blocking listening socket is made non-blocking for the moment of the accept, under a
 * process-wide lock, so concurrent callers of this function never see the passing flag; a plain
 * blocking accept() on the same socket in another thread may then fail with EAGAIN.
 * @param bNonBlock Non-zero: the new socket is made non-blocking.
 * @return The new socket; -2 when none was accepted in time (or the wait was interrupted, or the
 *         accept failed); -1 when the wait failed.
 */
VY_API int32_t VerIdAzav_NetTcp_accept(int32_t listenFd, int32_t seconds, int32_t bNonBlock);
/**
 * @brief Connects to a TCP server within the seconds.
 * @param pLocalIp Local address to bind first; may be null.
 * @param pServerIp Server's dotted IPv4 text.
 * @param port Port (low 16 bits used).
 * @return The connected socket, or -1.
 */
VY_API int32_t VerIdAzav_NetTcp_connect(const char *pLocalIp, const char *pServerIp, uint32_t port,
                                        int32_t seconds);
/**
 * @brief Receives into a connection's ring until one whole packet can be cut out or the time
 * runs out.
 * @param pstRawPacket Receives the packet (heap block; the caller frees it with
 *        VerIdAzav_Packet_free()).
 * @return 0 when a packet was delivered; non-zero otherwise.
 */
VY_API int32_t VerIdAzav_NetTcp_recvPacket(int32_t socketFd, RingBuffer *pstRingBuf,
                                           int32_t timeOutSecs, RawPacket *pstRawPacket);

/**
 * @brief Runs a server: listens and serves each connection on its own detached thread.
 *
 * Does not return while the server runs (the calling thread stays in the accept loop). A policy
 * attached to its local name or port (VerIdAzav_NetTcp_setServerPolicy(), extension) is taken
 * when it starts; without one it binds all IPv4 addresses and serves every peer.
 * @return -1 when the server could not be set up.
 */
VY_API int32_t VerIdAzav_NetTcp_startServer(NetTcpServerAttr *pstNetTcpServerAttr);

/**
 * @brief Connects to a server and starts the client's worker thread.
 *
 * Error lines: "if (!pstNetTcpClientAttr)" for a null argument, "socket() Failed: %s" when no
 * socket can be made, "Can Not Connect Server, socketFd:%d" when the connection fails, and a
 * line naming the failed call when memory or the worker thread cannot be had. The connect blocks
 * for as long as the kernel's own connection time-out (VerIdAzav_NetTcp_tryConnectServer() is the
 * bounded probe). Clients may be started from any threads at once, each with its own worker.
 * @return The connected socket, which identifies the client from then on; -1 on failure.
 */
VY_API int32_t VerIdAzav_NetTcp_startClient(NetTcpClientAttr *pstNetTcpClientAttr);
/**
 * @brief Queues a copy of the command (and of its packet bytes) for the client's worker.
 *
 * The caller keeps its own packet and template. The returned node is the caller's handle for
 * VerIdAzav_NetTcp_dequeueClientCmd() (see Command handles above).
 * @param socketFd Client, as returned by VerIdAzav_NetTcp_startClient().
 * @param pstClientCmdNode Template of the command.
 * @return The queued node, or null for an unknown client, a full queue or no memory.
 */
VY_API ClientCmdNode *VerIdAzav_NetTcp_enqueueClientCmd(int32_t socketFd,
                                                        const ClientCmdNode *pstClientCmdNode);
/**
 * @brief Removes and frees a command that is still waiting; its callback is then never called.
 *
 * A waiting command is removed at once, so the worker cannot take it any more. A command in
 * progress is not freed: the call then waits for it to end (at most that command's time limit,
 * which covers its send too); the worker lets the dequeue go before it takes its next command.
 * From the client's own result callback it does not wait.
 * @return 0, also when the command was no longer queued; -1 for an unknown client.
 */
VY_API int32_t VerIdAzav_NetTcp_dequeueClientCmd(int32_t socketFd, ClientCmdNode *pstClientCmdNode);
/**
 * @brief Stops the client's worker and waits for it.
 *
 * The worker finishes the command in progress first, within that command's time limit (which
 * covers its send too). Commands still queued are freed without their callbacks. The call waits
 * for the client it found: once that worker has closed the socket, a client started meanwhile
 * may get the same socket number, and is not stopped with it.
 * @return -1 once the client is gone (or was unknown); 0 when it is still there after 10 seconds,
 *         and 0 at once when called from the client's own result callback (the worker ends after
 *         the callback returns).
 */
VY_API int32_t VerIdAzav_NetTcp_stopClient(int32_t socketFd);
/**
 * @brief Probes whether a connection to the server can be made within the seconds (at least 2).
 *
 * The probe connection is closed in both cases.
 * @return 0 when a connection could be made, else -1.
 */
VY_API int32_t VerIdAzav_NetTcp_tryConnectServer(NetTcpClientAttr *pstNetTcpClientAttr,
                                                 uint32_t seconds);

/** Outcomes of VerIdAzav_NetTcp_getCmdOutcome(). */
#define VY_NETTCP_CMD_REPLIED    0    /**< the result is the service's reply */
#define VY_NETTCP_CMD_FAILED     (-1) /**< the command failed; the result is the zeroed one */
#define VY_NETTCP_CMD_NO_COMMAND (-2) /**< not called from within a result callback */

/**
 * @brief Extension beyond the fixed interface: the outcome of the command whose result callback
 *        is running on the calling thread.
 *
 * A failed command (no packet, a send that did not complete, no reply within the time limit, a
 * closed connection, a reply that does not parse) reaches its callback as a zeroed result, which
 * looks like a reply "0" without data; this call tells the two apart. Call it from the result
 * callback (it reads a value of the calling thread: no lock, never blocks, logs nothing).
 * @return VY_NETTCP_CMD_REPLIED when the callback was given the service's reply,
 *         VY_NETTCP_CMD_FAILED when it was given the zeroed result of a failure,
 *         VY_NETTCP_CMD_NO_COMMAND outside a result callback.
 */
VY_API int32_t VerIdAzav_NetTcp_getCmdOutcome(void);

/**
 * Extension beyond the fixed interface: uid 0 (root) may connect or call as well, though
 * NetAccessIds::pUids does not name it (NetAccessIds::flags).
 */
#define VY_NET_ACCESS_ROOT 0x1u

/** Most users, groups and networks one server policy holds (extension). */
#define VY_NET_ACCESS_MAX_IDS 32
/** Most peer networks one server policy holds (extension). */
#define VY_NET_ACCESS_MAX_NETS 16

/**
 * Extension beyond the fixed interface: who may, by numeric ids. A peer is allowed when its user
 * is one of pUids, when its group or one of its supplementary groups (as the kernel recorded them
 * at connect time) is one of pGids, or when it is root and flags hold VY_NET_ACCESS_ROOT. Root is
 * allowed only so, or by being named: a list that names neither lets no root process in. A list
 * without users, groups and flags allows no one.
 */
typedef struct NetAccessIds {
    uint32_t flags;        /**< VY_NET_ACCESS_ROOT, or 0 */
    const uint32_t *pUids; /**< users allowed, nUids of them; may be null when nUids is 0 */
    uint32_t nUids;        /**< entries in pUids */
    const uint32_t *pGids; /**< groups allowed, nGids of them; may be null when nGids is 0 */
    uint32_t nGids;        /**< entries in pGids */
} NetAccessIds;

/**
 * Extension beyond the fixed interface: the policy of one server. A local server uses stAllow
 * only, a TCP server pBindIp and the peer networks only (a policy that sets the other kind's
 * fields is refused).
 */
typedef struct NetTcpServerPolicy {
    NetAccessIds stAllow; /**< local server: who may connect (at most VY_NET_ACCESS_MAX_IDS users
                               and as many groups) */
    const char *pBindIp;  /**< TCP server: the dotted IPv4 address to bind; null or "": all */
    const char *const *ppPeerNets; /**< TCP server: networks whose peers may connect, each
                                        "a.b.c.d/len" or one address "a.b.c.d" */
    uint32_t nPeerNets; /**< entries in ppPeerNets (at most VY_NET_ACCESS_MAX_NETS); 0: any peer */
    uint32_t flags;     /**< reserved: 0 */
} NetTcpServerPolicy;

/**
 * @brief Extension beyond the fixed interface: attaches a policy to a local name or a TCP port,
 * for the servers started on it from then on.
 *
 * VerIdAzav_NetTcp_startServer() (and VerIdAzav_NetService_start()) takes the policy of its name
 * or port when it starts and keeps that copy for its life: a later call changes only servers
 * started after it. Without a policy nothing changes (a TCP server binds all addresses, every
 * peer is served). A refused connection is closed before any of its bytes is read, with the
 * warning line "Refused uid %u gid %u pid %d on %s: not an allowed user or group" (local) or
 * "Refused %s:%u on port %u: not in an allowed network" (TCP), and counted. The policy's texts
 * and lists are copied: they need not outlive the call. Safe from any thread; never blocks.
 * @param pUnixPath Non-null: the local name (its first character a placeholder, as aUnixPath);
 *        null: the TCP server on port.
 * @param port The TCP port (host order), when pUnixPath is null.
 * @param pstPolicy The policy; null removes the name's or port's policy.
 * @return 0; -1 (error line) for a local policy with networks or a bind address, a TCP policy
 *         with users or groups, more ids or networks than the limits, a network or address text
 *         that does not parse, non-zero reserved flags, or more than 32 names and ports with
 *         policies in the process.
 */
VY_API int32_t VerIdAzav_NetTcp_setServerPolicy(const char *pUnixPath, uint16_t port,
                                                const NetTcpServerPolicy *pstPolicy);

/**
 * @brief Extension beyond the fixed interface: how many connections the servers on a local name
 * or a TCP port refused by their policy since the process started.
 *
 * Counts every server started on the name or port with a policy. Never blocks, logs nothing.
 * @param pUnixPath Non-null: the local name; null: the TCP server on port.
 * @param port The TCP port, when pUnixPath is null.
 * @return The count; 0 for a name or port that never had a policy.
 */
VY_API uint32_t VerIdAzav_NetTcp_getRefusedCount(const char *pUnixPath, uint16_t port);

/**
 * Extension beyond the fixed interface: the peer of a connection. For a local socket the user,
 * group and process the kernel recorded when the peer connected (or, seen from a client, when the
 * server started listening); for TCP the peer's address and port.
 */
typedef struct NetPeerId {
    uint32_t bUnixSocket; /**< non-zero: a local peer (uid, gid, pid); 0: a TCP peer (aIp, port) */
    uint32_t uid;         /**< the peer's user; 0xFFFFFFFF for a TCP peer */
    uint32_t gid;         /**< the peer's group; 0xFFFFFFFF for a TCP peer */
    int32_t pid;          /**< the peer's process; 0 for a TCP peer */
    char aIp[16];         /**< a TCP peer's dotted IPv4 address; "" for a local peer */
    uint16_t port;        /**< a TCP peer's port (host order); 0 for a local peer */
} NetPeerId;

/**
 * @brief Extension beyond the fixed interface: the identity of a connection's peer.
 *
 * Works on any connected stream socket of the channel: a receive callback's
 * ServerConn::socketFd, a service handler's NetServiceCtx::socketFd, a client's socket. One or two
 * system calls, no lock, never blocks.
 * @param socketFd The connected socket.
 * @param pstPeer Receives the identity; not null.
 * @return 0; -1 for a null argument, a descriptor that is no connected local or IPv4 stream
 *         socket (error line naming the failed call).
 */
VY_API int32_t VerIdAzav_NetTcp_getPeerId(int32_t socketFd, NetPeerId *pstPeer);

/**
 * Extension beyond the fixed interface: NetTcpClientOptions::serverUid holds, the local server
 * must run as that user.
 */
#define VY_NETTCP_CLIENT_EXPECT_UID 0x1u

/** Extension beyond the fixed interface: options of VerIdAzav_NetTcp_startClientEx(). */
typedef struct NetTcpClientOptions {
    uint32_t flags;     /**< VY_NETTCP_CLIENT_EXPECT_UID, or 0 */
    uint32_t serverUid; /**< with VY_NETTCP_CLIENT_EXPECT_UID: the user the server runs as */
} NetTcpClientOptions;

/**
 * @brief Extension beyond the fixed interface: VerIdAzav_NetTcp_startClient() with options.
 *
 * With VY_NETTCP_CLIENT_EXPECT_UID the client reads the credentials of the process that answered
 * on the local name (as the kernel recorded them when it started listening) before anything is
 * sent. Another user: the warning line "Refused the server on %s: uid %u gid %u pid %d, expected
 * uid %u", the connection is closed and the call fails as a failed connect does (-1, errno
 * EACCES; no client, so commands cannot be queued). This keeps a process that took a service's
 * name first (at boot, after a crash) from receiving its clients' commands. The worker never
 * connects again: a connection that ends fails every later command, as without options. Null
 * options or flags 0: exactly VerIdAzav_NetTcp_startClient().
 * @param pstNetTcpClientAttr The server to reach; not null.
 * @param pstOptions The options; may be null.
 * @return The connected socket, which identifies the client; -1 on failure, also for
 *         VY_NETTCP_CLIENT_EXPECT_UID with a TCP server (error line: TCP peers have no user) or
 *         unknown flags.
 */
VY_API int32_t VerIdAzav_NetTcp_startClientEx(NetTcpClientAttr *pstNetTcpClientAttr,
                                              const NetTcpClientOptions *pstOptions);

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_TCP_H */
