// SPDX-License-Identifier: MIT
// The NetArp family: ARP announcement and address-conflict detection on packet sockets of their
// own, each bound to (or sending through) the interface it was given; no state. Printed names:
// NetArp_openRawSocket, NetArp_sendRequest, NetArp_recvReply.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/net.h"
#include "veridazav/net_arp.h"

namespace
{

using vy::errText;
using vy::UniqueFd;

constexpr uint16_t kEthPArp = 0x0806;
// Minimum Ethernet frame length without the checksum: 42 bytes of header and ARP fields, then 18
// that stay zero.
constexpr size_t kAnnounceLen = 60;
// 14 bytes of Ethernet header plus 28 of ARP. It sizes the request and each read, and is the
// shortest frame isConflictAnswer accepts.
constexpr size_t kProbeLen = 42;
constexpr int kAttempts = 2;
// Budget of one attempt; with kAttempts at 2, isIpConflict can block for about 4 seconds when
// nothing answers.
constexpr int kWaitMs = 2000;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Ethernet II header and the fixed ARP fields for IPv4 over Ethernet, operation op.
void fillArpHead(uint8_t *pFrame, const uint8_t *pSrcMac, uint16_t op)
{
    // Broadcast destination. Only bytes 0 to 27 are written here, so callers zero the frame first,
    // then set sender IP at 28, target MAC at 32 and target IP at 38 as their operation needs.
    memset(pFrame, 0xFF, 6);
    memcpy(pFrame + 6, pSrcMac, 6);
    put16(pFrame + 12, kEthPArp);
    put16(pFrame + 14, 1);
    put16(pFrame + 16, 0x0800);
    pFrame[18] = 6;
    pFrame[19] = 4;
    put16(pFrame + 20, op);
    memcpy(pFrame + 22, pSrcMac, 6);
}

int NetArp_openRawSocket()
{
    // This socket type takes its interface by name from the destination's sa_data, not by index,
    // which is why sendArp copies the name there.
    UniqueFd fd(socket(AF_INET, SOCK_PACKET | SOCK_CLOEXEC, htons(kEthPArp)));
    VY_GUARD(!fd.valid(), "SOCK_PACKET\n", -1);
    int on = 1;
    VY_GUARD(setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0, "setsockopt\n",
             -1);
    return fd.release();
}

// Broadcasts a request for pIp with the sender IP (bytes 28 to 31) left zero, so that asking does
// not itself enter a claim to the address in neighbours' ARP caches.
int32_t NetArp_sendRequest(int fd, const char *pEthName, const sockaddr_ll &stAddr,
                           const uint8_t *pIp)
{
    uint8_t aMac[6];
    VY_GUARD(VerIdAzav_Net_getMacArray(pEthName, aMac) != 0, "Get HwAddr failed\n", -1);
    uint8_t aFrame[kProbeLen];
    memset(aFrame, 0, sizeof aFrame);
    fillArpHead(aFrame, aMac, 1);
    memset(aFrame + 32, 0xFF, 6);
    memcpy(aFrame + 38, pIp, 4);
    if (sendto(fd, aFrame, sizeof aFrame, 0, reinterpret_cast<const sockaddr *>(&stAddr),
               sizeof stAddr) < 0) {
        VY_LOG_ERR("send arp\n");
        return -1;
    }
    return 0;
}

// Reads the first frame from the network within the wait (the interface's own outgoing copies
// are skipped, each further read waiting only for what is left). Returns the bytes read, or -1
// and 0 with "recvfrom Failed!" (errno kept for the caller's line).
ssize_t NetArp_recvReply(int fd, uint8_t *pBuf)
{
    // A fixed end point keeps a run of skipped frames from stretching the wait.
    int64_t deadline = vy::deadlineAfterMs(kWaitMs);
    for (int64_t leftNs = kWaitMs * 1000000LL; leftNs > 0; leftNs = deadline - vy::monoNs()) {
        // 1500000000 ns becomes 1 s and 500000 us; anything under 1000 ns rounds down to zero,
        // which the next check catches.
        timeval tv = {static_cast<time_t>(leftNs / 1000000000),
                      static_cast<suseconds_t>(leftNs % 1000000000 / 1000)};
        if (tv.tv_sec == 0 && tv.tv_usec == 0)
            tv.tv_usec = 1; // zero would wait for ever
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        memset(pBuf, 0, kProbeLen);
        sockaddr_ll from;
        socklen_t fromLen = sizeof from;
        memset(&from, 0, sizeof from);
        // A longer frame is cut to kProbeLen, so a reply padded to 60 bytes returns 42 and still
        // passes the length test.
        ssize_t got =
            recvfrom(fd, pBuf, kProbeLen, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got > 0 && from.sll_pkttype != PACKET_OUTGOING)
            return got;
        if (got <= 0) {
            int err = errno;
            VY_LOG_ERR("recvfrom Failed!\n");
            errno = err;
            return got;
        }
    }
    VY_LOG_ERR("recvfrom Failed!\n");
    // Skipped frames used up the wait; this is the code a receive timeout gives too.
    errno = EAGAIN;
    return -1;
}

bool isConflictAnswer(const uint8_t *pFrame, ssize_t len, const uint8_t *pIp)
{
    return len >= static_cast<ssize_t>(kProbeLen) && get16(pFrame + 20) == 2 &&
           memcmp(pFrame + 28, pIp, 4) == 0;
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_NetArp_sendArp(const char *pEthName, uint32_t ipValue, const uint8_t *pMac)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pMac, "if (!pMac)\n", -1);
    sockaddr stTo;
    memset(&stTo, 0, sizeof stTo);
    // sa_data holds 14 bytes, so names of up to 13 characters pass and the zeroed stTo supplies
    // the terminator. This is tighter than the IFNAMSIZ limit in isIpConflict.
    size_t nameLen = strnlen(pEthName, sizeof stTo.sa_data);
    if (nameLen >= sizeof stTo.sa_data) {
        VY_LOG_ERR("if (strlen(pEthName): %d >= sizeof(sa_data): %d)\n",
                   static_cast<int>(strlen(pEthName)), static_cast<int>(sizeof stTo.sa_data));
        return -1;
    }
    UniqueFd fd(NetArp_openRawSocket());
    if (!fd.valid())
        return -1;
    memcpy(stTo.sa_data, pEthName, nameLen);
    uint8_t aFrame[kAnnounceLen];
    memset(aFrame, 0, sizeof aFrame);
    fillArpHead(aFrame, pMac, 2);
    memcpy(aFrame + 28, &ipValue, 4); // network byte order as given
    memset(aFrame + 38, 0xFF, 4);
    VY_GUARD(sendto(fd.get(), aFrame, sizeof aFrame, 0, &stTo, sizeof stTo) < 0,
             "sendto arp wrong\n", -1);
    return 0;
}

VY_API int32_t VerIdAzav_NetArp_isIpConflict(const char *pEthName, const char *pIp)
{
    if (!pEthName)
        return 0;
    VY_GUARD(!pIp, "ip can't be null", -1);
    if (strnlen(pEthName, IFNAMSIZ) >= IFNAMSIZ) {
        VY_LOG_ERR("if (strlen(pEthName): %d >= IFNAMSIZ: %d)\n",
                   static_cast<int>(strlen(pEthName)), IFNAMSIZ);
        return 0;
    }
    uint8_t aIp[4] = {0, 0, 0, 0};
    sscanf(pIp, "%hhu.%hhu.%hhu.%hhu", &aIp[0], &aIp[1], &aIp[2], &aIp[3]);
    VY_LOG_INFO("%hhu %hhu %hhu %hhu\n", aIp[0], aIp[1], aIp[2], aIp[3]);

    UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEthPArp)));
    if (!fd.valid())
        VY_LOG_ERR("sock error");
    ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    vy::copyTruncated(ifr.ifr_name, sizeof ifr.ifr_name, pEthName);
    // Without the index the socket would hear every interface: no test then, no conflict.
    if (ioctl(fd.get(), SIOCGIFINDEX, &ifr) < 0) {
        perror("ioctl()");
        return 0;
    }
    sockaddr_ll stAddr;
    memset(&stAddr, 0, sizeof stAddr);
    stAddr.sll_family = AF_PACKET;
    stAddr.sll_protocol = htons(kEthPArp);
    stAddr.sll_ifindex = ifr.ifr_ifindex;
    (void)bind(fd.get(), reinterpret_cast<sockaddr *>(&stAddr), sizeof stAddr);

    uint8_t aFrame[kProbeLen];
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (NetArp_sendRequest(fd.get(), pEthName, stAddr, aIp) != 0)
            VY_LOG_ERR("send arp\n");
        ssize_t got = NetArp_recvReply(fd.get(), aFrame);
        if (got > 0 && isConflictAnswer(aFrame, got, aIp)) {
            VY_LOG_ERR("IP address is common~\n");
            for (int i = 0; i < 6; ++i)
                VY_LOG_CONTENT("%x ", aFrame[6 + i]);
            VY_LOG_CONTENT("\n");
            fd.reset();
            VY_LOG_ERR("Get packet from peer and IP conflicts!\n");
            return 1;
        }
        VY_LOG_ERR("Recv arp IP not conflicts: %s\n", errText(errno));
    }
    return 0;
}

} // extern "C"
