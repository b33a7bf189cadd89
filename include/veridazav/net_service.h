/* SPDX-License-Identifier: MIT */
/**
 * @file net_service.h
 * @brief A service in a table (an extension beyond the fixed interface): a packet server that
 * answers each request through the handler its table names for the command.
 *
 * VerIdAzav_NetService_start() runs a server as VerIdAzav_NetTcp_startServer() does (a thread
 * per connection, the calling thread in the accept loop for good). Each connection collects its
 * bytes in its own ring and cuts the requests out of the stream, however they are split across
 * or joined within the reads; for each request it splits the value into its "%04X" items, calls
 * the handler of the table's entry for the command (the key), and answers with the reply that
 * clients of VerIdAzav_NetTcp_startClient() and vyctl read: the request's sequence byte, the
 * handler's result as decimal key and the items the handler added as value (none: no value).
 *
 * - A command no entry names gets the result VY_NET_SERVICE_UNKNOWN with the one item
 *   "unknown command '<command>'" (at most 32 bytes of it), unless an entry without a command
 *   takes every such command.
 * - A handler answers with an error text through VerIdAzav_NetService_fail(): the reply then
 *   carries the result it gives (VY_NET_SERVICE_REFUSED by convention) and the text as its only
 *   item, so a client shows the result and the text.
 * - A handler that returns a negative value has failed: its items are dropped and the reply is
 *   VY_NET_SERVICE_FAILED with the item "<command> failed" (error line).
 * - Bytes that are no packet, or a packet that does not parse, get no reply (their error lines
 *   are the packet codec's).
 * - Who may connect is the server's policy (VerIdAzav_NetTcp_setServerPolicy() on the service's
 *   name or port, before it starts); who may call which command, NetServiceAttr::ppCmdAccess
 *   (extensions; see the second example).
 *
 * @code
 * #include <stdio.h>
 * #include <stdlib.h>
 * #include <veridazav.h>
 *
 * int32_t onEcho(const NetServiceCtx *pstCtx, const ArgsMgr *pstArgs, NetServiceReply *pstReply)
 * {
 *     (void)pstCtx;
 *     for (int i = 0; i < pstArgs->count; ++i) // "VYNULL" arrives as a null argument
 *         VerIdAzav_NetService_addItem(pstReply, pstArgs->apArgs[i] ? pstArgs->apArgs[i] : "");
 *     return VY_NET_SERVICE_DONE;
 * }
 *
 * int32_t onAdd(const NetServiceCtx *pstCtx, const ArgsMgr *pstArgs, NetServiceReply *pstReply)
 * {
 *     (void)pstCtx;
 *     if (pstArgs->count != 2 || !pstArgs->apArgs[0] || !pstArgs->apArgs[1])
 *         return VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_REFUSED, "add needs two");
 *     return VerIdAzav_NetService_addItemf(pstReply, "%ld", // -1 (failed) without memory
 *                                          atol(pstArgs->apArgs[0]) + atol(pstArgs->apArgs[1]));
 * }
 *
 * int main(int argc, char **argv)
 * {
 *     static const NetServiceCmd aCmds[] = {{"echo", onEcho, NULL}, {"add", onAdd, NULL}};
 *     NetServiceAttr stAttr = {1, 0, "@my-service", aCmds, 2, NULL, 0, NULL};
 *     if (argc > 1) // another local name
 *         snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", argv[1]);
 *     return VerIdAzav_NetService_start(&stAttr); // returns only when it cannot start
 * }
 * @endcode
 *
 * A root daemon's service that lets its front end's group (200) connect and keeps "reboot" to
 * root (extension):
 *
 * @code
 * static const uint32_t aFrontEnd[] = {200};
 * static const NetAccessIds stRootOnly = {VY_NET_ACCESS_ROOT, NULL, 0, NULL, 0};
 * static const NetAccessIds *const apAccess[] = {NULL, &stRootOnly}; // "echo", "reboot"
 * NetTcpServerPolicy stPolicy = {{VY_NET_ACCESS_ROOT, NULL, 0, aFrontEnd, 1}, NULL, NULL, 0, 0};
 * VerIdAzav_NetTcp_setServerPolicy(stAttr.aUnixPath, 0, &stPolicy); // before the start
 * stAttr.ppCmdAccess = apAccess;
 * return VerIdAzav_NetService_start(&stAttr);
 * @endcode
 */
#ifndef VERIDAZAV_NET_SERVICE_H
#define VERIDAZAV_NET_SERVICE_H

#include "common.h"
#include "net_tcp.h"
#include "packet.h"

VY_EXTERN_C_BEGIN

/** Result of a request that was carried out. */
#define VY_NET_SERVICE_DONE 0
/** Result of a request that was refused (bad arguments, not possible now): the convention. */
#define VY_NET_SERVICE_REFUSED 1
/**
 * Result of a request whose command the caller may not call (extension): the entry's policy in
 * NetServiceAttr::ppCmdAccess does not name the peer's user or groups. The handler does not run;
 * the reply's one item is "'<command>' is not allowed for uid <uid>" (-1 for a TCP peer).
 */
#define VY_NET_SERVICE_DENIED 125
/** Result of a handler that failed (returned a negative value). */
#define VY_NET_SERVICE_FAILED 126
/** Result of a command that no entry of the table names. */
#define VY_NET_SERVICE_UNKNOWN 127

/**
 * The reply a handler fills: result items, added in order. Opaque; valid during the handler's
 * call only.
 */
typedef struct NetServiceReply NetServiceReply;

/** What a handler knows about the request it answers; valid during the call only. */
typedef struct NetServiceCtx {
    int32_t socketFd;         /**< the connection the request came on */
    const char *pCmd;         /**< the command (the request's key) */
    uint32_t seq;             /**< the request's sequence byte, which the reply carries */
    void *pArg;               /**< the argument of the table entry */
    void *pServiceArg;        /**< the pArg of the service's NetServiceAttr */
    uint32_t flags;           /**< reserved: 0 */
    const NetPeerId *pstPeer; /**< who sent the request (extension), read once per connection;
                                   null when it could not be read */
} NetServiceCtx;

/**
 * Answers one request on its connection's thread (handlers of different connections run at the
 * same time; one connection's requests one after the other, in order).
 * @param pstCtx The request's connection and command.
 * @param pstArgs Its arguments, split and trimmed as VerIdAzav_Packet_parseArgs() does (at most
 *        9; an argument "VYNULL" is a null entry); count 0 for a request without a value.
 * @param pstReply Where the result items go (VerIdAzav_NetService_addItem()).
 * @return The result for the reply's key (0 or more); negative: the handler failed.
 */
typedef int32_t (*NetServiceFuncPtr)(const NetServiceCtx *pstCtx, const ArgsMgr *pstArgs,
                                     NetServiceReply *pstReply);

/** One entry of a service's table. */
typedef struct NetServiceCmd {
    const char *pCmd;           /**< the command; null: every command no other entry names */
    NetServiceFuncPtr pFuncPtr; /**< its handler, not null */
    void *pArg;                 /**< handed to the handler in NetServiceCtx::pArg */
} NetServiceCmd;

/** Settings of a service. */
typedef struct NetServiceAttr {
    uint32_t bUnixSocket; /**< non-zero: local socket named by aUnixPath; 0: TCP on all addresses */
    uint16_t port;        /**< TCP port, host order */
    char aUnixPath[108];  /**< local name; its first character is a placeholder */
    const NetServiceCmd *pstCmds; /**< the table; the first entry naming a command answers it */
    uint32_t nCmdCount;           /**< entries in the table */
    void *pArg;                   /**< handed to every handler in NetServiceCtx::pServiceArg */
    uint32_t flags;               /**< reserved: 0 */
    /**
     * Who may call each command (extension): null (every peer that may connect may call every
     * command), or nCmdCount entries, one for each entry of the table, in its order: null for a
     * command every peer may call, else the users and groups that may (NetAccessIds). A refused
     * request gets VY_NET_SERVICE_DENIED and a warning line; its handler does not run. A TCP
     * peer has no user: it may call only commands without a policy. Used in place, as the table.
     */
    const NetAccessIds *const *ppCmdAccess;
} NetServiceAttr;

/**
 * @brief Runs a service: listens and answers each request through its table.
 *
 * Extension beyond the fixed interface. Does not return while the service runs (the calling
 * thread stays in the accept loop, as with VerIdAzav_NetTcp_startServer(), whose lines it
 * logs). The table and the texts it points to are used in place: they must stay valid while
 * the service runs (which they do when they live in the caller's frame). Each connection holds
 * a ring of 66560 bytes, room for a whole packet of the largest size and one read.
 * @param pstAttr Address, table and argument; not null.
 * @return -1 for a null attribute, a null table with entries or an entry without a handler, a
 *         non-zero flags field (error line each), or when the server could not be set up.
 */
VY_API int32_t VerIdAzav_NetService_start(const NetServiceAttr *pstAttr);

/**
 * @brief Adds one result item: the text's length as "%04X", then the text.
 *
 * Extension beyond the fixed interface. A reply holds at most 65502 bytes of items (a packet of
 * at most 65535 bytes); the reply's value ends with a zero byte after the last item.
 * @param pstReply The handler's reply.
 * @param pText The item; may be empty (an empty item), not null.
 * @return 0; -1 for a null argument, a reply that would grow too long or no memory (error line;
 *         the reply is then as before the call).
 */
VY_API int32_t VerIdAzav_NetService_addItem(NetServiceReply *pstReply, const char *pText);

/**
 * @brief Adds one result item formatted as printf() does; as VerIdAzav_NetService_addItem().
 */
VY_API int32_t VerIdAzav_NetService_addItemf(NetServiceReply *pstReply, const char *pFormat, ...)
    __attribute__((format(printf, 2, 3)));

/**
 * @brief Makes the reply an error text: drops the items added so far and adds the text, formatted
 * as printf() does, as the only item.
 *
 * Extension beyond the fixed interface. On the wire the reply is then the result as key and the
 * one item as value, the form clients already read for a refusal ("1", then the text).
 * @param pstReply The handler's reply.
 * @param result What the handler answers; returned unchanged, so that a handler ends with
 *        `return VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_REFUSED, "...");`.
 * @param pFormat The text's format.
 * @return result (also when the text could not be added: the reply then has no items).
 */
VY_API int32_t VerIdAzav_NetService_fail(NetServiceReply *pstReply, int32_t result,
                                         const char *pFormat, ...)
    __attribute__((format(printf, 3, 4)));

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_SERVICE_H */
