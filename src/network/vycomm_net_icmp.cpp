// SPDX-License-Identifier: MIT
// The ICMP probe (Net_Ping, Net_isPingOk): echo requests on raw sockets and the reply parser.
// Its only state is the table of probes in flight, IcmpStateMgr (one mutex, created once, held
// only for a table scan). Its lines print the Net family's module name. Printed names:
// Net_bindToDevice, Net_sendIcmpPacket, Net_recvIcmpPacket, Net_parseIcmpPacket, Net_isPingOk
// and IcmpStateMgr_add, _delete, _set, _get.
#define VY_LOG_MODULE "vycomm_net.cpp"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "network/vycomm_net_icmp.hpp"
#include "veridazav/clock.h"
#include "veridazav/net_ping.h"
#include "veridazav/print_buffer.h"
#include "veridazav/thread.h"

namespace
{

using vy::errText;
using vy::UniqueFd;

// Dotted text of an IPv4 value (the inet_ntoa text, without its shared buffer).
void ipText(uint32_t ipValue, char (&aText)[INET_ADDRSTRLEN])
{
    in_addr a;
    a.s_addr = ipValue;
    inet_ntop(AF_INET, &a, aText, sizeof aText);
}

using vy::icmp::kEchoLen;
using vy::icmp::kIcmpLen;
using vy::icmp::kIpHeadLen;
using vy::icmp::kMarker;
using vy::icmp::kMarkerLen;
using vy::icmp::kMarkerOffset;
using vy::icmp::kParseNeedMore;
using vy::icmp::kSendTimeOffset;

constexpr int kRecvBufSize = 1024;
constexpr int kIcmpStateMax = 16;
constexpr uint8_t kStateConnect = 1;

const char *ifaceText(const char *pIFace)
{
    return pIFace ? pIFace : "Any";
}

// The probes in flight. bUsed marks an entry, so that the identifier 0 is a probe like any other.
struct IcmpState {
    uint32_t icmpId;
    uint8_t state;
    bool bUsed;
};

struct IcmpStateMgr {
    pthread_mutex_t mutex;
    uint32_t count;
    IcmpState astEntries[kIcmpStateMax];
};

IcmpStateMgr g_stIcmpStateMgr;
pthread_once_t g_icmpStateOnce = PTHREAD_ONCE_INIT;

void createIcmpStateMgr()
{
    memset(&g_stIcmpStateMgr, 0, sizeof g_stIcmpStateMgr);
    pthread_mutex_init(&g_stIcmpStateMgr.mutex, nullptr);
}

IcmpStateMgr &icmpStateMgr()
{
    pthread_once(&g_icmpStateOnce, createIcmpStateMgr);
    return g_stIcmpStateMgr;
}

IcmpState *findIcmpState_noLock(IcmpStateMgr &mgr, uint16_t id)
{
    for (auto &e : mgr.astEntries)
        if (e.bUsed && e.icmpId == id)
            return &e;
    return nullptr;
}

void IcmpStateMgr_add(uint16_t id, const char *pIFace)
{
    IcmpStateMgr &mgr = icmpStateMgr();
    vy::ScopedLock lock(mgr.mutex);
    if (IcmpState *p = findIcmpState_noLock(mgr, id)) {
        p->state = 0;
        return;
    }
    for (auto &e : mgr.astEntries) {
        if (!e.bUsed) {
            e = {id, 0, true};
            ++mgr.count;
            VY_LOG_DBG("pIFace: %s, icmpId: %d\n", ifaceText(pIFace), id);
            return;
        }
    }
    VY_LOG_ERR("<Fatal No Space>: pIFace: %s, icmpId: %d\n", ifaceText(pIFace), id);
}

void IcmpStateMgr_delete(uint16_t id, const char *pIFace)
{
    IcmpStateMgr &mgr = icmpStateMgr();
    vy::ScopedLock lock(mgr.mutex);
    if (IcmpState *p = findIcmpState_noLock(mgr, id)) {
        *p = {0, 0, false};
        --mgr.count;
        VY_LOG_DBG("pIFace: %s, icmpId: %d\n", ifaceText(pIFace), id);
    }
}

void IcmpStateMgr_set(uint16_t id, const char *pIFace)
{
    IcmpStateMgr &mgr = icmpStateMgr();
    vy::ScopedLock lock(mgr.mutex);
    if (IcmpState *p = findIcmpState_noLock(mgr, id)) {
        p->state = kStateConnect;
        VY_LOG_DBG("pIFace: %s, icmpId: %d <set CONNECT>\n", ifaceText(pIFace), id);
    }
}

uint8_t IcmpStateMgr_get(uint16_t id, const char *pIFace)
{
    IcmpStateMgr &mgr = icmpStateMgr();
    vy::ScopedLock lock(mgr.mutex);
    IcmpState *p = findIcmpState_noLock(mgr, id);
    if (!p)
        return 0;
    VY_LOG_DBG("pIFace: %s, icmpId: %d, state: %d\n", ifaceText(pIFace), id, p->state);
    return p->state;
}

// RFC 1071 over 16-bit words in memory order.
uint16_t icmpChecksum(const uint8_t *pData, int32_t len)
{
    uint32_t sum = 0;
    for (int32_t i = 0; i + 1 < len; i += 2) {
        uint16_t w;
        memcpy(&w, pData + i, 2);
        sum += w;
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

int32_t Net_bindToDevice(int sockFd, const char *pIFace)
{
    if (strnlen(pIFace, IFNAMSIZ) >= IFNAMSIZ) {
        VY_LOG_ERR("can't bind to interface %s", pIFace);
        return -1;
    }
    char aReq[40];
    memset(aReq, 0, sizeof aReq);
    vy::copyTruncated(aReq, IFNAMSIZ, pIFace);
    if (setsockopt(sockFd, SOL_SOCKET, SO_BINDTODEVICE, aReq, sizeof aReq) < 0) {
        VY_LOG_ERR("can't bind to interface %s", pIFace);
        return -1;
    }
    return 0;
}

int32_t Net_sendIcmpPacket(int sockFd, const char *pIFace, const char *pIpAddr,
                           const sockaddr_in &stDst, uint16_t id, const PingCtx *pstCtx)
{
    uint8_t aPacket[kEchoLen];
    memset(aPacket, 0, sizeof aPacket);
    uint16_t seq = static_cast<uint16_t>(pstCtx->seq & 0xFFFF);
    uint64_t sendTimeUs = VerIdAzav_Time_getUsSinceBoot();
    aPacket[0] = 8; // echo request
    memcpy(aPacket + 4, &id, 2);
    memcpy(aPacket + 6, &seq, 2);
    memcpy(aPacket + kMarkerOffset, kMarker, kMarkerLen);
    memcpy(aPacket + kSendTimeOffset, &sendTimeUs, 8);
    uint16_t sum = icmpChecksum(aPacket, kEchoLen);
    memcpy(aPacket + 2, &sum, 2);
    if (pstCtx->bVerbose) {
        char aDst[INET_ADDRSTRLEN];
        ipText(stDst.sin_addr.s_addr, aDst);
        VY_LOG_PING("Ping %s(%s): send %d bytes data, IFace: <%s>, icmp_id: %d, icmp_seq: %d, "
                    "sockFd: %d, sendTimeUs: %lld.\n",
                    pIpAddr, aDst, kEchoLen, ifaceText(pIFace), id, seq, sockFd,
                    static_cast<long long>(sendTimeUs));
    }
    if (sendto(sockFd, aPacket, sizeof aPacket, 0, reinterpret_cast<const sockaddr *>(&stDst),
               sizeof stDst) < 0) {
        VY_LOG_ERR("sendto Failed: %s\n", errText(errno));
        return -1;
    }
    return 0;
}

// Waits until the socket is readable or the monotonic deadline passes, retrying an interrupted
// wait; 1 readable, 0 time out, -1 failure. The lines are the calling operation's (pFunc).
int waitReadable(int sockFd, int64_t deadline, const char *pIf, const char *pFunc)
{
    for (;;) {
        const int rc = vy::waitFd(sockFd, POLLIN, deadline, nullptr);
        if (rc > 0)
            return 1;
        if (rc == 0) {
            VY_LOG_DBG_AT(pFunc, "timeout\n");
            return 0;
        }
        const int err = errno;
        if (!vy::isRetryErrno(err)) {
            VY_LOG_ERR_AT(pFunc, "IFace: %s, select Failed: %s\n", pIf, errText(err));
            return -1;
        }
        VY_LOG_DBG_AT(pFunc, "if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", err);
    }
}

// One wait: 0 answered, -2 time out, -1 failure.
int32_t Net_recvIcmpPacket(uint16_t id, int sockFd, const PingCtx *pstCtx, const char *pIFace)
{
    const char *pIf = ifaceText(pIFace);
    int64_t deadline = vy::deadlineAfterMs(
        pstCtx->timeoutMs
            ? static_cast<int64_t>(pstCtx->timeoutMs > INT32_MAX ? INT32_MAX : pstCtx->timeoutMs)
            : 2000);
    uint8_t aRecvPacket[kRecvBufSize];
    int32_t recvBufOff = 0;
    for (;;) {
        if (!pstCtx->bRecvOnly && IcmpStateMgr_get(id, pIFace) == kStateConnect)
            return 0;
        const int rc = waitReadable(sockFd, deadline, pIf, __func__);
        if (rc <= 0)
            return rc < 0 ? -1 : -2;
        if (recvBufOff >= kRecvBufSize) {
            VY_LOG_ERR("IFace: %s, if (recvBufOff: %d >= sizeof(aRecvPacket): %d)\n", pIf,
                       recvBufOff, kRecvBufSize);
            recvBufOff = 0;
        }
        ssize_t got = recvfrom(sockFd, aRecvPacket + recvBufOff,
                               static_cast<size_t>(kRecvBufSize - recvBufOff), MSG_DONTWAIT,
                               nullptr, nullptr);
        if (got < 0) {
            int err = errno;
            if (vy::isRetryErrno(err)) {
                VY_LOG_INFO("recv() if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", err);
                continue;
            }
            VY_LOG_ERR("IFace: %s, recv() Error: %s(%d)!\n", pIf, errText(err), err);
            return -1;
        }
        if (got == 0) {
            VY_LOG_INFO("Remote Closed, socketFd: %d!\n", sockFd);
            return -1;
        }
        if (pstCtx->bVerbose)
            VY_LOG_INFO("IFace: %s, socketFd: %d, recvfrom: %d,!\n", pIf, sockFd,
                        static_cast<int>(got));
        recvBufOff += static_cast<int32_t>(got);
        int32_t res = Net_parseIcmpPacket(aRecvPacket, recvBufOff, id, sockFd, pstCtx, pIFace);
        if (res == 0)
            return 0;
        if (res == kParseNeedMore)
            continue;
        if (res < recvBufOff) {
            VY_LOG_INFO("res: %d < recvBufOff: %d, sockFd: %d\n", res, recvBufOff, sockFd);
            memmove(aRecvPacket, aRecvPacket + res, static_cast<size_t>(recvBufOff - res));
            recvBufOff -= res;
        } else {
            recvBufOff = 0;
        }
    }
}

// Destination of a probe: the dotted address, else the first address the name resolves to.
bool resolveHost(const char *pIpAddr, sockaddr_in *pstDst)
{
    memset(pstDst, 0, sizeof *pstDst);
    pstDst->sin_family = AF_INET;
    pstDst->sin_addr.s_addr = inet_addr(pIpAddr);
    if (pstDst->sin_addr.s_addr != INADDR_NONE)
        return true;
    hostent stHost;
    hostent *pHost = nullptr;
    char aBuf[2048];
    int herr = 0;
    if (gethostbyname_r(pIpAddr, &stHost, aBuf, sizeof aBuf, &pHost, &herr) != 0 || !pHost ||
        pHost->h_addrtype != AF_INET || !pHost->h_addr_list[0])
        return false;
    memcpy(&pstDst->sin_addr, pHost->h_addr_list[0], sizeof pstDst->sin_addr);
    return true;
}

int32_t Net_isPingOk(const char *pIpAddr, const char *pIFace, PingCtx *pstCtx)
{
    VY_GUARD(!pIpAddr, "if(!pIpAddr)\n", 0);
    VY_LOG_DBG("pIpAddr: %s, pIFace: %s\n", pIpAddr, ifaceText(pIFace));
    int32_t fd = VerIdAzav_Net_Ping_init(pIFace, 0);
    VY_GUARD(fd < 0, "VerIdAzav_Net_Ping_init Failed\n", 0);
    pstCtx->pid = static_cast<uint32_t>(VerIdAzav_Thread_getTid());
    int32_t rc = VerIdAzav_Net_Ping_process(fd, pIFace, pIpAddr, pstCtx);
    VerIdAzav_Net_Ping_destroy(fd);
    return rc;
}

// What the locate step found in a wait's buffer.
enum class EchoSpot : uint8_t {
    kNoIpStart,  // no byte 0x45
    kShort,      // fewer than ICMP_LEN bytes from the 0x45 byte on
    kNoMarker,   // no marker
    kHeadShort,  // marker too close to the start for the headers before it
    kIncomplete, // the echo message after the marker not all there
    kFound,
};

struct EchoLocation {
    EchoSpot spot;
    int32_t start; // the first byte 0x45
    int32_t n;     // bytes from start on
    int32_t i;     // the marker, counted from start
};

constexpr int32_t kHeads = kIpHeadLen + kMarkerOffset; // 28 bytes before the marker

// Locate step: the first IPv4 header start, then the marker behind it.
EchoLocation locateEcho(const uint8_t *pBuf, int32_t len)
{
    EchoLocation loc = {EchoSpot::kNoIpStart, 0, 0, 0};
    while (loc.start < len && pBuf[loc.start] != 0x45)
        ++loc.start;
    if (loc.start >= len)
        return loc;
    const uint8_t *p = pBuf + loc.start;
    loc.n = len - loc.start;
    if (loc.n < kIcmpLen) {
        loc.spot = EchoSpot::kShort;
        return loc;
    }
    while (loc.i < loc.n - kMarkerLen && memcmp(p + loc.i, kMarker, kMarkerLen) != 0)
        ++loc.i;
    if (loc.i >= loc.n - kMarkerLen)
        loc.spot = EchoSpot::kNoMarker;
    else if (loc.i < kHeads)
        loc.spot = EchoSpot::kHeadShort;
    else if (loc.n < loc.i + kEchoLen - kMarkerOffset)
        loc.spot = EchoSpot::kIncomplete;
    else
        loc.spot = EchoSpot::kFound;
    return loc;
}

// Checksum step: the checksum of the 64-byte echo message with its checksum field taken as 0.
bool echoChecksumOk(const uint8_t *pIcmp, uint16_t *pComputed, uint16_t *pReceived)
{
    uint8_t aCopy[kEchoLen];
    memcpy(aCopy, pIcmp, sizeof aCopy);
    memcpy(pReceived, aCopy + 2, 2);
    aCopy[2] = aCopy[3] = 0;
    *pComputed = icmpChecksum(aCopy, kEchoLen);
    return *pComputed == *pReceived;
}

// An echo reply carrying the probe's identifier: its time, the verbose lines, then 0 (answered)
// or, in receive-only mode, the bytes consumed. Logs as pFunc.
int32_t takeOwnReply(const uint8_t *pIp, int32_t ipHdrLen, int32_t consumed, uint64_t recvTimeUs,
                     uint16_t id, int32_t sockFd, const PingCtx *pstCtx, const char *pIf,
                     const char *pFunc)
{
    const uint8_t *pIcmp = pIp + ipHdrLen;
    uint16_t icmpId, icmpSeq;
    memcpy(&icmpId, pIcmp + 4, 2);
    memcpy(&icmpSeq, pIcmp + 6, 2);
    uint64_t sendTimeUs;
    memcpy(&sendTimeUs, pIcmp + kSendTimeOffset, 8);
    double timeMs = static_cast<double>(static_cast<int64_t>(recvTimeUs - sendTimeUs)) / 1000.0;
    if (timeMs > 4000.0) {
        VerIdAzav_PrintBuffer_asHex("Net_parseIcmpPacket", pIcmp + kMarkerOffset, 16);
        VY_LOG_ERR_AT(pFunc,
                      "sendTimeUs: %lld, recvTimeUs: %lld, icmp_id: %d, pid: %d, icmp_seq: %u, "
                      "time: %.1f ms, pIFace=%s.\n",
                      static_cast<long long>(sendTimeUs), static_cast<long long>(recvTimeUs),
                      icmpId, id, icmpSeq, timeMs, pIf);
    }
    if (pstCtx->bVerbose) {
        uint16_t totLen;
        memcpy(&totLen, pIp + 2, 2);
        uint32_t srcIp;
        memcpy(&srcIp, pIp + 12, 4);
        char aSrc[INET_ADDRSTRLEN];
        ipText(srcIp, aSrc);
        VY_LOG_PING("%u bytes from %s: icmp_seq=%u ttl=%u time=%.1f ms pIFace=%s\n",
                    static_cast<unsigned>(ntohs(totLen)) - static_cast<unsigned>(ipHdrLen), aSrc,
                    icmpSeq, pIp[8], timeMs, pIf);
    }
    if (pstCtx->bRecvOnly)
        return consumed;
    if (pstCtx->bVerbose)
        VY_LOG_INFO_AT(pFunc, "ping OK, sockFd: %d, IFace: %s!\n", sockFd, pIf);
    return 0;
}

} // namespace

// The reply parser has external linkage for the fuzz target (vycomm_net_icmp.hpp): the locate
// step, the IP header and checksum steps (reported, a reply still counts), then the message.
int32_t Net_parseIcmpPacket(const uint8_t *pBuf, int32_t len, uint16_t id, int32_t sockFd,
                            const PingCtx *pstCtx, const char *pIFace)
{
    const char *pIf = ifaceText(pIFace);
    const EchoLocation loc = locateEcho(pBuf, len);
    switch (loc.spot) {
    case EchoSpot::kNoIpStart:
        return len; // no IPv4 header start: all consumed
    case EchoSpot::kShort:
        VY_LOG_ERR("ICMP packets length is less than ICMP_LEN: %d\n", kIcmpLen);
        return kParseNeedMore;
    case EchoSpot::kNoMarker:
        VY_LOG_ERR("Not Find PING_FLAG_DATA, pIFace: %s.\n", pIf);
        return loc.start + loc.n - kMarkerLen;
    case EchoSpot::kHeadShort:
        VY_LOG_ERR("ICMP Head Not Enough, i: %d < %d, pIFace: %s.\n", loc.i, kHeads, pIf);
        return loc.start + loc.i + kMarkerLen;
    case EchoSpot::kIncomplete:
        VY_LOG_ERR("Not Enough, if ((i + ICMP_LEN): %d > nRecvLen: %d), pIFace: %s.\n",
                   loc.i + kEchoLen - kMarkerOffset, loc.n, pIf);
        return kParseNeedMore;
    case EchoSpot::kFound:
        break;
    }
    const uint8_t *pIp = pBuf + loc.start + loc.i - kHeads; // 28 bytes before the marker
    const int32_t avail = loc.n - (loc.i - kHeads);         // from the packet start, >= 84
    const uint64_t recvTimeUs = VerIdAzav_Time_getUsSinceBoot();
    const int32_t ipHdrLen = 4 * (pIp[0] & 0x0F);
    if (ipHdrLen != kIpHeadLen) {
        int32_t dump = loc.n - ipHdrLen < avail ? loc.n - ipHdrLen : avail;
        VerIdAzav_PrintBuffer_asHex("Net_parseIcmpPacket<Invalid ipHdrLen>", pIp, dump);
        VY_LOG_ERR("if (ipHdrLen: %d != ICMP_IP_HEAD_LEN: %d), pIFace: %s.\n", ipHdrLen, kIpHeadLen,
                   pIf);
        // A header length that puts the echo message beyond the bytes received: not a reply.
        if (ipHdrLen + kEchoLen > avail)
            return loc.start + loc.i + kMarkerLen;
    }
    const uint8_t *pIcmp = pIp + ipHdrLen;
    const int32_t consumed = static_cast<int32_t>(pIcmp - pBuf) + kEchoLen;
    uint16_t checkSum, rxSum;
    if (!echoChecksumOk(pIcmp, &checkSum, &rxSum)) {
        VerIdAzav_PrintBuffer_asHex("Net_parseIcmpPacket<CheckSum Error>", pIcmp, kEchoLen);
        VY_LOG_ERR("if (checkSum: 0x%X != pstIcmp->icmp_cksum: 0x%X), pIFace: %s.\n", checkSum,
                   rxSum, pIf);
    }
    uint16_t icmpId;
    memcpy(&icmpId, pIcmp + 4, 2);
    if (pIcmp[0] != 0) {
        VY_LOG_CONTENT("Invalid ICMP packets icmp_type: %d != ICMP_ECHOREPLY: %d, icmp_id: %d, "
                       "pid: %d, pIFace: %s\n",
                       pIcmp[0], 0, icmpId, id, pIf);
        return consumed;
    }
    if (icmpId == id)
        return takeOwnReply(pIp, ipHdrLen, consumed, recvTimeUs, id, sockFd, pstCtx, pIf, __func__);
    if (pstCtx->pfnOtherReply) {
        uint32_t other = icmpId;
        pstCtx->pfnOtherReply(&other);
    }
    IcmpStateMgr_set(icmpId, pIFace);
    return consumed;
}

extern "C" {

// ---------------------------------------------------------------- ICMP reachability probe

VY_API int32_t VerIdAzav_Net_Ping_init(const char *pIFace, uint32_t bindIp)
{
    protoent stProto;
    protoent *pProto = nullptr;
    char aBuf[1024];
    int rc = getprotobyname_r("icmp", &stProto, aBuf, sizeof aBuf, &pProto);
    if (rc != 0 || !pProto) {
        VY_LOG_ERR("getprotobyname() Failed: %s, pIFace: %s\n", errText(rc ? rc : errno),
                   ifaceText(pIFace));
        return -1;
    }
    UniqueFd fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, pProto->p_proto));
    if (!fd.valid()) {
        VY_LOG_ERR("socket() Failed: %s.\n", errText(errno));
        return -1;
    }
    if (pIFace) {
        VY_LOG_DBG("Net_bindToDevice() pIFace: %s, sockFd: %d.\n", pIFace, fd.get());
        Net_bindToDevice(fd.get(), pIFace);
    }
    if (bindIp) {
        VY_LOG_ERR("bind IP, pIFace: %s, sockFd: %d, ip: 0x%X, inet_addr: 0x%X.\n",
                   ifaceText(pIFace), fd.get(), bindIp, inet_addr("192.168.1.200"));
        sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = bindIp;
        if (bind(fd.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0)
            perror("bind failed");
    }
    int size = 8192;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0) {
        VY_LOG_ERR("setsockopt<SO_RCVBUF> Failed: %s\n", errText(errno));
        return -1;
    }
    return fd.release();
}

VY_API int32_t VerIdAzav_Net_Ping_process(int32_t sockFd, const char *pIFace, const char *pIpAddr,
                                          PingCtx *pstCtx)
{
    VY_GUARD(!pIpAddr || !pstCtx, "if (!pIpAddr || !pstCtx)\n", 0);
    VY_LOG_DBG("pIpAddr: %s, pIFace: %s, pid: %d\n", pIpAddr, ifaceText(pIFace),
               static_cast<int>(pstCtx->pid));
    sockaddr_in stDst;
    if (!resolveHost(pIpAddr, &stDst)) {
        VY_LOG_ERR("gethostbyname() Failed: %s, pIFace: %s\n", pIpAddr, ifaceText(pIFace));
        return 0;
    }
    uint16_t id = static_cast<uint16_t>(pstCtx->pid & 0xFFFF);
    IcmpStateMgr_add(id, pIFace);
    int32_t result = 0;
    for (int32_t attempt = 0; attempt < pstCtx->count; ++attempt) {
        if (Net_sendIcmpPacket(sockFd, pIFace, pIpAddr, stDst, id, pstCtx) != 0)
            continue;
        if (Net_recvIcmpPacket(id, sockFd, pstCtx, pIFace) == 0) {
            ++pstCtx->seq;
            result = 1;
            break;
        }
    }
    IcmpStateMgr_delete(id, pIFace);
    return result;
}

VY_API int32_t VerIdAzav_Net_Ping_recvOnly(int32_t sockFd, const char *pIFace, PingCtx *pstCtx)
{
    if (!pstCtx)
        return 0;
    Net_recvIcmpPacket(static_cast<uint16_t>(pstCtx->pid & 0xFFFF), sockFd, pstCtx, pIFace);
    return 0;
}

VY_API int32_t VerIdAzav_Net_Ping_emptyRecvBuf(int32_t sockFd, const char *pIFace)
{
    if (sockFd < 0)
        return -1;
    const char *pIf = ifaceText(pIFace);
    uint8_t aBuf[kRecvBufSize];
    for (;;) {
        if (waitReadable(sockFd, vy::monoNs(), pIf, __func__) <= 0)
            break;
        ssize_t got = recvfrom(sockFd, aBuf, sizeof aBuf, MSG_DONTWAIT, nullptr, nullptr);
        if (got < 0) {
            int err = errno;
            if (vy::isRetryErrno(err)) {
                VY_LOG_INFO("recv() if(errno == %d) <EAGAIN(11)or EINTR(4)>!\n", err);
                continue;
            }
            VY_LOG_ERR("IFace: %s, recv() Error: %s(%d)!\n", pIf, errText(err), err);
            break;
        }
        if (got == 0) {
            VY_LOG_INFO("Remote Closed, socketFd: %d!\n", sockFd);
            break;
        }
        VY_LOG_INFO("IFace: %s, socketFd: %d, nRecvLen: %d!\n", pIf, sockFd, static_cast<int>(got));
    }
    return 0;
}

VY_API int32_t VerIdAzav_Net_Ping_destroy(int32_t sockFd)
{
    if (sockFd >= 0)
        close(sockFd);
    return 0;
}

VY_API int32_t VerIdAzav_Net_isPingOk(const char *pIpAddr, int32_t count)
{
    PingCtx stCtx;
    memset(&stCtx, 0, sizeof stCtx);
    stCtx.count = count;
    return Net_isPingOk(pIpAddr, nullptr, &stCtx);
}

VY_API int32_t VerIdAzav_Net_isPingOk_toIFace(const char *pIpAddr, const char *pIFace,
                                              PingCtx *pstCtx)
{
    VY_GUARD(!pstCtx, "if (!pstCtx)\n", 0);
    return Net_isPingOk(pIpAddr, pIFace, pstCtx);
}

} // extern "C"
