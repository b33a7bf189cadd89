// SPDX-License-Identifier: MIT
// A service in a table: the packet server's receive callback that cuts requests out of each
// connection's stream (its ring), calls the handler the table names for the command and sends
// the result items back. Connection state is per thread (one connection per server thread) and
// ends with the connection's last call. A reply's text: 0 <= len < cap, zero-terminated.
// Printed names: NetService_answer and NetService_recv (the callback, declared for the fuzz
// target in vycomm_net_service.hpp).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "channel/vycomm_net_access.hpp"
#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "channel/vycomm_net_service.hpp"
#include "internal/wire.hpp"
#include "veridazav/net_service.h"
#include "veridazav/net_tcp.h"
#include "veridazav/packet.h"
#include "veridazav/ring_buffer.h"

// Result items of one request; kept by the connection for its next requests.
struct NetServiceReply {
    char *pText;
    uint32_t len; // bytes of items, without the terminator
    uint32_t cap;
};

namespace
{

using vy::wire::kItemLenDigits;
using vy::wire::kLenHeadLen;
using vy::wire::kOffLen;
using vy::wire::kSyncLen;
using vy::wire::kSyncWord;

// A whole packet of the largest size and one more read.
constexpr uint32_t kRingSize = 65536 + 1024;
// Items of a reply: a packet of at most 65535 bytes with a key of at most 11 digits and its
// terminator, and the value's own terminator.
constexpr uint32_t kMaxItemsLen = VY_PACKET_MAX_LEN - VY_PACKET_MIN_LEN - 12 - 1;
// Bytes of a command quoted in a reply or a log line.
constexpr int kCmdQuoteMax = 32;

using Service = vy::NetServiceRecord;

struct Conn {
    RingBuffer *pstRing;
    NetServiceReply stReply;
    bool bPeerKnown; // stPeer was read (at the connection's first bytes)
    vy::nettcp::PeerCred stPeer;
};

thread_local Conn *t_pstConn = nullptr;

Conn *connCreate(int32_t socketFd)
{
    vy::UniqueMem<Conn> conn(static_cast<Conn *>(calloc(1, sizeof(Conn))));
    if (!conn.get())
        return nullptr;
    RingBufferAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.bufSize = kRingSize;
    snprintf(stAttr.aName, sizeof stAttr.aName, "NetService%d", socketFd);
    if (VerIdAzav_RingBuffer_create(&conn.get()->pstRing, &stAttr) != 0)
        return nullptr;
    const char *pCall = "";
    conn.get()->bPeerKnown = vy::nettcp::readPeer(socketFd, &conn.get()->stPeer, &pCall);
    return conn.release();
}

void connDestroy(Conn *pstConn)
{
    VerIdAzav_RingBuffer_destroy(&pstConn->pstRing);
    free(pstConn->stReply.pText);
    free(pstConn);
}

// Room for n more bytes of items and the terminator; false when it cannot be had.
bool replyReserve(NetServiceReply *pstReply, uint32_t n)
{
    if (n > kMaxItemsLen - pstReply->len)
        return false;
    const uint32_t need = pstReply->len + n + 1;
    if (need <= pstReply->cap)
        return true;
    uint32_t cap = pstReply->cap ? pstReply->cap : 256;
    while (cap < need)
        cap *= 2;
    char *p = static_cast<char *>(realloc(pstReply->pText, cap));
    if (!p)
        return false;
    pstReply->pText = p;
    pstReply->cap = cap;
    return true;
}

// Adds one formatted item; its failure line names pFunc.
int32_t addItemV(NetServiceReply *pstReply, const char *pFunc, const char *pFormat, va_list ap)
{
    va_list apAgain;
    va_copy(apAgain, ap);
    const int n = vsnprintf(nullptr, 0, pFormat, ap);
    int32_t rc = -1;
    if (n >= 0 && replyReserve(pstReply, static_cast<uint32_t>(n) + kItemLenDigits)) {
        char *p = pstReply->pText + pstReply->len;
        vsnprintf(p + kItemLenDigits, static_cast<size_t>(n) + 1, pFormat, apAgain);
        vy::wire::putHex4(p, static_cast<uint32_t>(n));
        pstReply->len += kItemLenDigits + static_cast<uint32_t>(n);
        rc = 0;
    } else {
        VY_LOG_ERR_AT(pFunc, "No room for an item of %d bytes, itemsLen: %u!\n", n, pstReply->len);
    }
    va_end(apAgain);
    return rc;
}

// The first entry that names the command, else the first without a command; null for none.
const NetServiceCmd *findCmd(const NetServiceAttr &stAttr, const char *pCmd)
{
    const NetServiceCmd *pstAny = nullptr;
    for (uint32_t i = 0; i < stAttr.nCmdCount; ++i) {
        const NetServiceCmd *pstCmd = &stAttr.pstCmds[i];
        if (!pstCmd->pCmd) {
            if (!pstAny)
                pstAny = pstCmd;
        } else if (strcmp(pstCmd->pCmd, pCmd) == 0) {
            return pstCmd;
        }
    }
    return pstAny;
}

// The command for a log line: at most 32 bytes, control bytes and the rest above 0x7E as \xHH.
void quoteCmd(const char *pCmd, char (&aOut)[4 * kCmdQuoteMax + 1])
{
    char *q = aOut;
    for (int i = 0; i < kCmdQuoteMax && pCmd[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(pCmd[i]);
        if (c < 0x20 || c > 0x7E || c == '\\')
            q += snprintf(q, 5, "\\x%02X", c);
        else
            *q++ = static_cast<char>(c);
    }
    *q = '\0';
}

// Sends the reply: the result as decimal key, the items (if any) and their terminator as value.
int32_t sendReply(int32_t socketFd, uint32_t seq, int32_t result, const NetServiceReply &stReply)
{
    char aKey[12];
    snprintf(aKey, sizeof aKey, "%d", static_cast<int>(result));
    KeyValue stKeyValue = {static_cast<uint16_t>(strlen(aKey) + 1), aKey, 0, nullptr};
    if (stReply.len > 0) {
        stKeyValue.valueLen = static_cast<uint16_t>(stReply.len + 1);
        stKeyValue.pValue = stReply.pText;
    }
    Packet stPacket = {0, nullptr};
    if (VerIdAzav_Packet_make(&stKeyValue, seq, &stPacket) != 0)
        return -1;
    const uint32_t sent = VerIdAzav_NetTcp_send(socketFd, stPacket.pPackData, stPacket.packLen);
    const int32_t rc = sent == stPacket.packLen ? 0 : -1;
    VerIdAzav_Packet_free(&stPacket);
    return rc;
}

// Whether the connection's peer may call the entry's command.
bool mayCall(const NetServiceAttr &stAttr, const NetServiceCmd *pstCmd, const Conn &stConn)
{
    if (!stAttr.ppCmdAccess)
        return true;
    const NetAccessIds *pstIds = stAttr.ppCmdAccess[pstCmd - stAttr.pstCmds];
    return !pstIds || (stConn.bPeerKnown && vy::nettcp::idsAllow(*pstIds, stConn.stPeer));
}

// Works out one request and answers it; -1 when the reply could not be sent.
int32_t NetService_answer(const Service &svc, Conn *pstConn, int32_t socketFd, RawPacket *pstRaw)
{
    KeyValue stKeyValue;
    memset(&stKeyValue, 0, sizeof stKeyValue);
    uint32_t seq = 0;
    const int32_t parsed =
        VerIdAzav_Packet_parse(reinterpret_cast<Packet *>(pstRaw), &stKeyValue, &seq);
    VerIdAzav_Packet_free(reinterpret_cast<Packet *>(pstRaw));
    if (parsed < 0)
        return 0; // no request: nothing to answer
    ArgsMgr stArgs;
    memset(&stArgs, 0, sizeof stArgs);
    if (stKeyValue.pValue)
        VerIdAzav_Packet_parseArgs(stKeyValue.pValue, &stArgs);
    NetServiceReply *pstReply = &pstConn->stReply;
    pstReply->len = 0;
    const NetServiceCmd *pstCmd = findCmd(svc.stAttr, stKeyValue.pKey);
    int32_t result;
    if (!pstCmd) {
        result = VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_UNKNOWN,
                                           "unknown command '%.32s'", stKeyValue.pKey);
    } else if (!mayCall(svc.stAttr, pstCmd, *pstConn)) {
        char aCmd[4 * kCmdQuoteMax + 1];
        quoteCmd(stKeyValue.pKey, aCmd);
        const NetPeerId &stId = pstConn->stPeer.stId;
        if (!pstConn->bPeerKnown)
            VY_LOG_WARN("Refused '%s' on socketFd %d: the peer is unknown\n", aCmd,
                        static_cast<int>(socketFd));
        else if (!stId.bUnixSocket)
            VY_LOG_WARN("Refused '%s' to %s:%u: TCP peers have no user\n", aCmd, stId.aIp,
                        stId.port);
        else
            VY_LOG_WARN("Refused '%s' to uid %u gid %u pid %d: not an allowed user or group\n",
                        aCmd, stId.uid, stId.gid, static_cast<int>(stId.pid));
        result = VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_DENIED,
                                           "'%.32s' is not allowed for uid %d", stKeyValue.pKey,
                                           stId.bUnixSocket ? static_cast<int>(stId.uid) : -1);
    } else {
        const NetServiceCtx stCtx = {socketFd,
                                     stKeyValue.pKey,
                                     seq,
                                     pstCmd->pArg,
                                     svc.stAttr.pArg,
                                     0,
                                     pstConn->bPeerKnown ? &pstConn->stPeer.stId : nullptr};
        result = pstCmd->pFuncPtr(&stCtx, &stArgs, pstReply);
        if (result < 0) {
            char aCmd[4 * kCmdQuoteMax + 1];
            quoteCmd(stKeyValue.pKey, aCmd);
            VY_LOG_ERR("pFuncPtr() Failed: %d, pCmd: %s!\n", static_cast<int>(result), aCmd);
            result = VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_FAILED, "%.32s failed",
                                               stKeyValue.pKey);
        }
    }
    if (g_bVyCommDebugOn) {
        char aCmd[4 * kCmdQuoteMax + 1];
        quoteCmd(stKeyValue.pKey, aCmd);
        VY_LOG_DBG("pCmd: %s, count: %d, result: %d, itemsLen: %u.\n", aCmd,
                   static_cast<int>(stArgs.count), static_cast<int>(result), pstReply->len);
    }
    VerIdAzav_Packet_freeKeyValue(&stKeyValue);
    return sendReply(socketFd, seq, result, *pstReply);
}

// False while the bytes at the read position are the head of a packet that has not all arrived
// (an exact length complement): extraction would only report it. Anything else is for the
// extraction to judge, which also skips bytes that are no packet.
bool worthExtracting(RingBuffer *pstRing)
{
    const uint32_t avail = VerIdAzav_RingBuffer_readAvailable(pstRing);
    uint8_t aHead[kLenHeadLen];
    Packet stPeek = {kLenHeadLen, aHead};
    if (avail < kLenHeadLen)
        return avail >= kSyncLen && VerIdAzav_RingBuffer_tryRead(pstRing, &stPeek) >= 0 &&
               memcmp(aHead, kSyncWord, kSyncLen) != 0;
    if (VerIdAzav_RingBuffer_tryRead(pstRing, &stPeek) != static_cast<int32_t>(kLenHeadLen) ||
        memcmp(aHead, kSyncWord, kSyncLen) != 0)
        return true;
    const uint16_t len = vy::wire::load16le(aHead + kOffLen);
    const uint16_t comp = vy::wire::load16le(aHead + kOffLen + 2);
    return static_cast<uint16_t>(len ^ comp) != 0xFFFFu || len <= avail;
}

} // namespace

// The server's receive callback for every connection of a service.
int32_t vy::NetService_recv(ServerConn *pstServerConn, uint8_t *pData, int32_t count)
{
    if (pstServerConn->bExit) {
        if (t_pstConn)
            connDestroy(t_pstConn);
        t_pstConn = nullptr;
        return 0;
    }
    const Service &svc = *static_cast<const Service *>(pstServerConn->pArg);
    if (!t_pstConn) {
        t_pstConn = connCreate(pstServerConn->socketFd);
        VY_GUARD(!t_pstConn, "connCreate() Failed!\n", -1);
    }
    Conn *pstConn = t_pstConn;
    if (VerIdAzav_RingBuffer_write(pstConn->pstRing, pData, static_cast<uint32_t>(count)) != count)
        return -1; // more than a packet can be: not a client of ours
    // Until no whole packet is left and the extraction makes no more progress.
    while (worthExtracting(pstConn->pstRing)) {
        const uint32_t before = VerIdAzav_RingBuffer_readAvailable(pstConn->pstRing);
        RawPacket stRaw;
        VerIdAzav_Packet_init(&stRaw);
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(pstConn->pstRing, &stRaw) == 0) {
            if (NetService_answer(svc, pstConn, pstServerConn->socketFd, &stRaw) != 0)
                return -1;
        } else if (VerIdAzav_RingBuffer_readAvailable(pstConn->pstRing) == before) {
            break;
        }
    }
    return 0;
}

extern "C" {

// The table is used in place: the caller's frame outlives the service.
VY_API int32_t VerIdAzav_NetService_start(const NetServiceAttr *pstAttr)
{
    VY_GUARD(!pstAttr, "if (!pstAttr)\n", -1);
    VY_GUARD(!pstAttr->pstCmds && pstAttr->nCmdCount,
             "if (!pstAttr->pstCmds && pstAttr->nCmdCount)\n", -1);
    VY_GUARD(pstAttr->flags, "if (pstAttr->flags)\n", -1);
    for (uint32_t i = 0; i < pstAttr->nCmdCount; ++i) {
        if (!pstAttr->pstCmds[i].pFuncPtr) {
            VY_LOG_ERR("if (!pstAttr->pstCmds[%u].pFuncPtr)\n", i);
            return -1;
        }
    }
    Service svc;
    svc.stAttr = *pstAttr;
    NetTcpServerAttr stServerAttr;
    memset(&stServerAttr, 0, sizeof stServerAttr);
    stServerAttr.bUnixSocket = pstAttr->bUnixSocket;
    stServerAttr.port = pstAttr->port;
    memcpy(stServerAttr.aUnixPath, pstAttr->aUnixPath, sizeof stServerAttr.aUnixPath);
    stServerAttr.pProcRecvDataFuncPtr = vy::NetService_recv;
    stServerAttr.pArg = &svc;
    return VerIdAzav_NetTcp_startServer(&stServerAttr);
}

VY_API int32_t VerIdAzav_NetService_addItem(NetServiceReply *pstReply, const char *pText)
{
    VY_GUARD(!pstReply || !pText, "if (!pstReply || !pText)\n", -1);
    const size_t len = strlen(pText);
    if (len > kMaxItemsLen ||
        !replyReserve(pstReply, static_cast<uint32_t>(len) + kItemLenDigits)) {
        VY_LOG_ERR("No room for an item of %zu bytes, itemsLen: %u!\n", len, pstReply->len);
        return -1;
    }
    char *pEnd = vy::wire::putItem(pstReply->pText + pstReply->len, pText, len);
    *pEnd = '\0';
    pstReply->len = static_cast<uint32_t>(pEnd - pstReply->pText);
    return 0;
}

VY_API int32_t VerIdAzav_NetService_addItemf(NetServiceReply *pstReply, const char *pFormat, ...)
{
    VY_GUARD(!pstReply || !pFormat, "if (!pstReply || !pFormat)\n", -1);
    va_list ap;
    va_start(ap, pFormat);
    const int32_t rc = addItemV(pstReply, __func__, pFormat, ap);
    va_end(ap);
    return rc;
}

VY_API int32_t VerIdAzav_NetService_fail(NetServiceReply *pstReply, int32_t result,
                                         const char *pFormat, ...)
{
    VY_GUARD(!pstReply || !pFormat, "if (!pstReply || !pFormat)\n", result);
    pstReply->len = 0;
    va_list ap;
    va_start(ap, pFormat);
    addItemV(pstReply, __func__, pFormat, ap);
    va_end(ap);
    return result;
}

} // extern "C"
