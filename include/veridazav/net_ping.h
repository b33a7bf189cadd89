/* SPDX-License-Identifier: MIT */
/**
 * @file net_ping.h
 * @brief ICMP reachability probe: 64-byte echo requests carrying the library's fixed
 * 32-character marker on a raw socket, a bounded wait per attempt for an echo reply with the
 * probe's own identifier and marker, and a process-wide table of the probes in flight (16
 * entries under one mutex), so that a thread that reads another thread's reply marks that probe
 * answered.
 *
 * The low-level set (VerIdAzav_Net_Ping_init, _process, _recvOnly, _emptyRecvBuf, _destroy)
 * works on a socket the caller keeps; the one-call checks VerIdAzav_Net_isPingOk and
 * VerIdAzav_Net_isPingOk_toIFace open, use and close their own. Raw sockets need the privilege
 * Linux requires for them. Waits use poll with the remaining time on the monotonic clock, so any
 * descriptor number works. Messages print a null interface as "Any".
 */
#ifndef VERIDAZAV_NET_PING_H
#define VERIDAZAV_NET_PING_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** Called with a pointer to the 16-bit identifier of a valid echo reply that belongs to another
    probe; runs on the waiting thread, outside the table's mutex; its result is ignored. */
typedef int32_t (*PingOtherReplyFuncPtr)(uint32_t *pIcmpId);

/** Probe parameters and running state, owned by the caller. */
typedef struct PingCtx {
    uint32_t seq;       /**< sequence of the next request (low 16 bits); +1 on each success */
    int32_t count;      /**< attempts one probe call may make; 0 or less makes none */
    uint64_t timeoutMs; /**< wait per attempt in milliseconds; 0 means 2 seconds */
    uint32_t pid;       /**< echo identifier (low 16 bits); the one-call checks set the tid */
    PingOtherReplyFuncPtr pfnOtherReply; /**< may be null */
    int8_t bVerbose;  /**< per-packet lines (level bit 0x10000) and the verbose info lines */
    int8_t bRecvOnly; /**< the wait runs its full time, never ends at its own reply */
} PingCtx;

/**
 * Opens a raw ICMP socket with an 8192-byte receive buffer, optionally bound to an interface
 * (SO_BINDTODEVICE; a failure, or a name longer than 15 characters, only logs
 * "can't bind to interface %s") and to a local address (a failed bind is reported with perror).
 * @param pIFace interface name or null.
 * @param bindIp local IPv4 address in network byte order, 0 for none.
 * @return the descriptor, or -1 ("getprotobyname() Failed: %s, pIFace: %s",
 *        "socket() Failed: %s." or "setsockopt<SO_RCVBUF> Failed: %s"; the socket is closed).
 */
VY_API int32_t VerIdAzav_Net_Ping_init(const char *pIFace, uint32_t bindIp);

/**
 * Probes a host: up to pstCtx->count echo requests, each followed by a wait of
 * pstCtx->timeoutMs for the probe's reply (or for another thread marking it answered). Blocks
 * for at most count times the wait. Safe to call from many threads at once, each on its own
 * socket; a 17th probe in flight logs "<Fatal No Space>: pIFace: %s, icmpId: %d" and goes on.
 * @param sockFd socket from VerIdAzav_Net_Ping_init.
 * @param pIFace interface name, used in messages only (may be null).
 * @param pIpAddr dotted address or host name; null logs "if (!pIpAddr || !pstCtx)".
 * @param pstCtx probe context; null logs "if (!pIpAddr || !pstCtx)". seq grows on success.
 * @return 1 when the host answered, else 0 ("gethostbyname() Failed: %s, pIFace: %s" for a
 *        name that does not resolve, "sendto Failed: %s" per failed send).
 */
VY_API int32_t VerIdAzav_Net_Ping_process(int32_t sockFd, const char *pIFace, const char *pIpAddr,
                                          PingCtx *pstCtx);

/**
 * One wait of pstCtx->timeoutMs with pstCtx->pid as the own identifier; with bRecvOnly set it
 * lasts the full time and marks every foreign reply it reads in the probe table.
 * @param pstCtx probe context; null returns 0 at once.
 * @return 0.
 */
VY_API int32_t VerIdAzav_Net_Ping_recvOnly(int32_t sockFd, const char *pIFace, PingCtx *pstCtx);

/**
 * Reads and discards every datagram already queued on the socket; does not wait.
 * @return 0, or -1 when sockFd is negative.
 */
VY_API int32_t VerIdAzav_Net_Ping_emptyRecvBuf(int32_t sockFd, const char *pIFace);

/** Closes a socket from VerIdAzav_Net_Ping_init; returns 0. */
VY_API int32_t VerIdAzav_Net_Ping_destroy(int32_t sockFd);

/**
 * One-call check on its own socket: count attempts of 2 seconds, the calling thread's kernel
 * thread id as identifier, no interface.
 * @param pIpAddr dotted address or host name; null logs "if(!pIpAddr)".
 * @return 1 when the host answered, else 0.
 */
VY_API int32_t VerIdAzav_Net_isPingOk(const char *pIpAddr, int32_t count);

/**
 * One-call check with the caller's context and interface: its pid is replaced by the calling
 * thread's kernel thread id and its seq grows on success.
 * @param pstCtx probe context; null logs "if (!pstCtx)" and gives 0.
 * @return 1 when the host answered, else 0.
 */
VY_API int32_t VerIdAzav_Net_isPingOk_toIFace(const char *pIpAddr, const char *pIFace,
                                              PingCtx *pstCtx);

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_PING_H */
