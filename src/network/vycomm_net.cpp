// SPDX-License-Identifier: MIT
// The Net family: conversions, interfaces, addresses, link flags, PHY registers, IPv4 routes and
// IPv6, each call on a throw-away socket; no state (the ICMP probe is vycomm_net_icmp.cpp).
// Printed names: Net_getIpNetmaskBroadcastAddr, Net_getMacStrOrArray, Net_setIpOrNetmask,
// Net_setEthXUpOrDown, Net_isDevUpOrRunning, Net_addHostRoute, Net_deleteHostRoute,
// Net_addGatewayAndMetric, Net_inet6Resolve.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/mii.h>
#include <linux/sockios.h>

#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/file.h"
#include "veridazav/net.h"
#include "veridazav/string_util.h"

namespace
{

using vy::errText;
using vy::UniqueFd;
using vy::UniqueFile;

constexpr const char *kProcNetDev = "/proc/net/dev";
constexpr const char *kProcNetRoute = "/proc/net/route";
constexpr const char *kProcIfInet6 = "/proc/net/if_inet6";
constexpr const char *kProcIpv6Route = "/proc/net/ipv6_route";
constexpr uint16_t kRouteFlags = RTF_UP | RTF_MODIFIED;                 // 0x21
constexpr uint16_t kRouteFlagsGw = RTF_UP | RTF_GATEWAY | RTF_MODIFIED; // 0x23

// A name the kernel's 16-byte field cannot hold names no interface: false, with the error line
// of pFunc (the operation that was given the name).
bool nameFits(const char *pName, const char *pFunc)
{
    if (strnlen(pName, IFNAMSIZ) < IFNAMSIZ)
        return true;
    VY_LOG_ERR_AT(pFunc, "if (strlen(pEthName): %d >= IFNAMSIZ: %d)\n",
                  static_cast<int>(strnlen(pName, 4096)), IFNAMSIZ);
    return false;
}

// Zero-filled interface request carrying the name (already checked to fit).
ifreq makeIfreq(const char *pEthName)
{
    // Zero filling keeps stray stack bytes out of the fields a request does not set. An ioctl
    // writes its answer into the same record, and the name survives it, so callers reuse one ifreq
    // for a read followed by a write.
    ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    vy::copyTruncated(ifr.ifr_name, sizeof ifr.ifr_name, pEthName);
    return ifr;
}

// Dotted text of an IPv4 value (the inet_ntoa text, without its shared buffer).
void ipText(uint32_t ipValue, char (&aText)[INET_ADDRSTRLEN])
{
    // ipValue is in network byte order, as it stands in a sockaddr. INET_ADDRSTRLEN is 16: 15
    // characters for the longest text and the terminator.
    in_addr a;
    a.s_addr = ipValue;
    inet_ntop(AF_INET, &a, aText, sizeof aText);
}

// Copies the generic address into a sockaddr_in rather than casting the pointer, which keeps clear
// of the aliasing rules.
uint32_t sockaddrIp(const sockaddr &sa)
{
    sockaddr_in sin;
    memcpy(&sin, &sa, sizeof sin);
    return sin.sin_addr.s_addr;
}

// The AF_INET family has to be set along with the value, because the kernel checks it in address
// and route requests. ipValue is in network byte order.
void setSockaddrIp(sockaddr *pSa, uint32_t ipValue)
{
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = ipValue;
    memcpy(pSa, &sin, sizeof sin);
}

// Close-on-exec keeps the descriptor out of programs that the process starts while the socket is
// open.
int openSocket(int domain, int type)
{
    return socket(domain, type | SOCK_CLOEXEC, 0);
}

// Sets both marks by exact name. The secondary names are a subset of the supported ones: eth2 gets
// both marks, eth0 just bSupported, and a name in neither list gets 0 for both.
void classify(NetDevInfo *pstDev)
{
    static const char *const kSupported[] = {"eth0",  "eth1",    "bond0", "eth2",
                                             "wlan2", "bridge2", "eth3"};
    static const char *const kSecondary[] = {"eth2", "wlan2", "bridge2", "eth3"};
    pstDev->bSupported = 0;
    pstDev->bSecondary = 0;
    for (const char *p : kSupported)
        if (strcmp(pstDev->name, p) == 0)
            pstDev->bSupported = 1;
    for (const char *p : kSecondary)
        if (strcmp(pstDev->name, p) == 0)
            pstDev->bSecondary = 1;
}

// ---------------------------------------------------------------- addresses and flags

int32_t Net_getIpNetmaskBroadcastAddr(const char *pEthName, unsigned long request, char *pIpStr)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pIpStr, "if (!pIpStr)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR("socket Failed, Error: %s, pEthName: %s.\n", errText(errno), pEthName);
        return -1;
    }
    ifreq ifr = makeIfreq(pEthName);
    if (ioctl(fd.get(), request, &ifr) < 0) {
        VY_LOG_ERR("ioctl(%d) Failed, Error: %s, pEthName: %s.\n", static_cast<int>(request),
                   errText(errno), pEthName);
        return -1;
    }
    char aText[INET_ADDRSTRLEN];
    ipText(sockaddrIp(ifr.ifr_addr), aText);
    memcpy(pIpStr, aText, strlen(aText) + 1);
    return 0;
}

int32_t Net_getMacStrOrArray(const char *pEthName, char *pMacStr, uint8_t *pMac)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pMacStr && !pMac, "if (!pMacStr && !pMac)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    UniqueFd fd(openSocket(AF_INET, SOCK_STREAM));
    if (!fd.valid()) {
        VY_LOG_ERR("create socket Failed: %s, pEthName: %s!\n", errText(errno), pEthName);
        return -1;
    }
    ifreq ifr = makeIfreq(pEthName);
    if (ioctl(fd.get(), SIOCGIFHWADDR, &ifr) < 0) {
        VY_LOG_ERR("ioctl <SIOCGIFHWADDR> Failed: %s, EthName: %s!\n", errText(errno), pEthName);
        return -1;
    }
    uint8_t aMac[6];
    memcpy(aMac, ifr.ifr_hwaddr.sa_data, sizeof aMac);
    if (pMac)
        memcpy(pMac, aMac, sizeof aMac);
    else
        VerIdAzav_Net_macValue2Str(aMac, pMacStr);
    return 0;
}

int32_t Net_setIpOrNetmask(const char *pEthName, const char *pIpStr, bool bNetmask)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pIpStr, "if (!pIpStr)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR("Socket Failed, pEthName: %s\n", pEthName);
        return -1;
    }
    sockaddr_in sai;
    memset(&sai, 0, sizeof sai);
    sai.sin_addr.s_addr = inet_addr(pIpStr);
    if (sai.sin_addr.s_addr == INADDR_NONE) {
        VY_LOG_ERR("if (-1 == sai.sin_addr.s_addr), pEthName: %s\n", pEthName);
        return -1;
    }
    ifreq ifr = makeIfreq(pEthName);
    setSockaddrIp(&ifr.ifr_addr, sai.sin_addr.s_addr);
    if (ioctl(fd.get(), bNetmask ? SIOCSIFNETMASK : SIOCSIFADDR, &ifr) < 0) {
        VY_LOG_ERR("ioctl Failed, cmd:%s, value:%s, pEthName: %s\n",
                   bNetmask ? "SIOCSIFNETMASK" : "SIOCSIFADDR", pIpStr, pEthName);
        return -1;
    }
    if (ioctl(fd.get(), SIOCGIFFLAGS, &ifr) < 0) {
        VY_LOG_ERR("SIOCGIFFLAGS Failed, pEthName: %s!\n", pEthName);
        return -1;
    }
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(fd.get(), SIOCSIFFLAGS, &ifr) < 0) {
        VY_LOG_ERR("SIOCSIFFLAGS Failed, pEthName: %s\n", pEthName);
        return -1;
    }
    VY_LOG_INFO("pEthName: %s, Set %s Successful\n", pEthName, bNetmask ? "Netmask" : "Ip");
    return 0;
}

// mode 0 up, 1 down, 2 up and running, 3 not running.
int32_t Net_setEthXUpOrDown(const char *pEthName, int mode)
{
    if (!pEthName)
        return -1;
    if (!nameFits(pEthName, __func__))
        return -1;
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR("Socket Failed, pEthName: %s\n", pEthName);
        return -1;
    }
    ifreq ifr = makeIfreq(pEthName);
    if (ioctl(fd.get(), SIOCGIFFLAGS, &ifr) < 0) {
        VY_LOG_ERR("SIOCGIFFLAGS Failed, pEthName: %s\n", pEthName);
        return -1;
    }
    int flags = ifr.ifr_flags;
    switch (mode) {
    case 0:
        flags |= IFF_UP;
        break;
    case 1:
        flags &= ~IFF_UP;
        break;
    case 2:
        flags |= IFF_UP | IFF_RUNNING;
        break;
    default:
        flags &= ~IFF_RUNNING;
        break;
    }
    ifr.ifr_flags = static_cast<short>(flags);
    if (ioctl(fd.get(), SIOCSIFFLAGS, &ifr) < 0) {
        VY_LOG_ERR("SIOCSIFFLAGS Failed, pEthName: %s\n", pEthName);
        return -1;
    }
    return 0;
}

int32_t Net_isDevUpOrRunning(const char *pEthName, int mask)
{
    if (!pEthName)
        return VY_FALSE;
    if (!nameFits(pEthName, __func__))
        return VY_FALSE;
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR("Socket Failed, pEthName: %s\n", pEthName);
        return VY_FALSE;
    }
    ifreq ifr = makeIfreq(pEthName);
    if (ioctl(fd.get(), SIOCGIFFLAGS, &ifr) < 0) {
        VY_LOG_ERR("SIOCGIFFLAGS Failed, pEthName: %s\n", pEthName);
        return VY_FALSE;
    }
    return (ifr.ifr_flags & mask) == mask ? VY_TRUE : VY_FALSE;
}

bool isMacAllZero(const uint8_t *aMac)
{
    for (int i = 0; i < 6; ++i)
        if (aMac[i])
            return false;
    return true;
}

// The PHY register exchange of the MII ioctls: the mii_ioctl_data record after the name.
mii_ioctl_data miiData(const ifreq &ifr)
{
    // The MII requests lay their record over the start of the ifreq union, for which the union has
    // no member of this type; hence the copy out here and back in setMiiData.
    mii_ioctl_data mii;
    memcpy(&mii, &ifr.ifr_ifru, sizeof mii);
    return mii;
}

void setMiiData(ifreq *pIfr, const mii_ioctl_data &mii)
{
    memcpy(&pIfr->ifr_ifru, &mii, sizeof mii);
}

// One PHY register of the interface's PHY: read into *pRegVal (bRead) or written from it, on a
// local datagram socket; logs as pFunc.
int32_t phyRegister(const char *pEthName, uint32_t regAddr, uint32_t *pRegVal, bool bRead,
                    const char *pFunc)
{
    ifreq ifr = makeIfreq(pEthName);
    UniqueFd fd(openSocket(AF_UNIX, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR_AT(pFunc, "socket() Failed, pEthName: %s, Err: %s!\n", pEthName, errText(errno));
        return -1;
    }
    if (ioctl(fd.get(), SIOCGMIIPHY, &ifr) < 0) {
        VY_LOG_ERR_AT(pFunc, "ioctl() <SIOCGMIIPHY> Failed, pEthName: %s, Err: %s!\n", pEthName,
                      errText(errno));
        return -1;
    }
    mii_ioctl_data mii = miiData(ifr);
    mii.reg_num = static_cast<uint16_t>(regAddr & 0xFFFF);
    if (!bRead)
        mii.val_in = static_cast<uint16_t>(*pRegVal & 0xFFFF);
    setMiiData(&ifr, mii);
    if (ioctl(fd.get(), bRead ? SIOCGMIIREG : SIOCSMIIREG, &ifr) < 0) {
        if (bRead)
            VY_LOG_ERR_AT(pFunc,
                          "ioctl() <SIOCGMIIREG> Failed, pEthName: %s, regAddr: 0x%X, Err: %s!\n",
                          pEthName, regAddr, errText(errno));
        else
            VY_LOG_ERR_AT(pFunc,
                          "ioctl() <SIOCSMIIREG> Failed, pEthName: %s, regAddr: 0x%X, regVal: "
                          "0x%X, Err: %s!\n",
                          pEthName, regAddr, *pRegVal, errText(errno));
        return -1;
    }
    if (bRead)
        *pRegVal = miiData(ifr).val_out;
    return 0;
}

// ---------------------------------------------------------------- IPv4 routes

rtentry makeRoute(const char *pEthName, uint16_t flags, int16_t metric)
{
    // rt_dev borrows the caller's text, so pEthName must live until the ioctl is done. The
    // const_cast is there because the field is a plain char pointer. Destination, gateway and mask
    // stay zero until the caller fills them.
    rtentry rt;
    memset(&rt, 0, sizeof rt);
    rt.rt_flags = flags;
    rt.rt_metric = metric;
    rt.rt_dev = const_cast<char *>(pEthName);
    return rt;
}

int32_t Net_addHostRoute(const char *pEthName, const char *pHostIp, const char *pNetmask,
                         uint32_t metric)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pHostIp || !pNetmask, "if (!pHostIp || !pNetmask)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    VY_LOG_DBG("Eth:%s, HostIp: %s, Netmask: %s, metric: %d.\n", pEthName, pHostIp, pNetmask,
               static_cast<int>(metric));
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR("Socket Failed, pEthName: %s.\n", pEthName);
        return -1;
    }
    uint32_t mask = inet_addr(pNetmask);
    rtentry rt = makeRoute(pEthName, kRouteFlags, static_cast<int16_t>(metric & 0xFFFF));
    setSockaddrIp(&rt.rt_dst, inet_addr(pHostIp) & mask);
    setSockaddrIp(&rt.rt_genmask, mask);
    if (ioctl(fd.get(), SIOCADDRT, &rt) < 0 && errno != EEXIST) {
        VY_LOG_ERR("SIOCADDRT Failed, Eth:%s, HostIp:%s, Netmask:%s, errno:%s\n", pEthName, pHostIp,
                   pNetmask, errText(errno));
        return -1;
    }
    return 0;
}

int32_t Net_deleteHostRoute(const char *pEthName, uint32_t hostIp, uint32_t netmask)
{
    if (!pEthName)
        return -1;
    if (!nameFits(pEthName, __func__))
        return -1;
    VY_LOG_DBG("Eth:%s, HostIp: 0x%X, Netmask: 0x%X.\n", pEthName, hostIp, netmask);
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR("Socket Failed, pEthName: %s.\n", pEthName);
        return -1;
    }
    rtentry rt = makeRoute(pEthName, kRouteFlags, 0);
    setSockaddrIp(&rt.rt_dst, hostIp);
    setSockaddrIp(&rt.rt_genmask, netmask);
    if (ioctl(fd.get(), SIOCDELRT, &rt) < 0) {
        VY_LOG_ERR("SIOCDELRT Failed, Eth:%s, HostIp: 0x%X, Netmask: 0x%X.\n", pEthName, hostIp,
                   netmask);
        return -1;
    }
    return 0;
}

int32_t Net_addGatewayAndMetric(const char *pEthName, const char *pGateWay, uint32_t metric)
{
    if (!pEthName)
        return -1;
    if (!nameFits(pEthName, __func__))
        return -1;
    VY_LOG_DBG("pEthName: %s, pGateWay: %s, metric: %d.\n", pEthName, pGateWay ? pGateWay : "NULL",
               static_cast<int>(metric));
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR("Socket Failed, pEthName: %s.\n", pEthName);
        return -1;
    }
    rtentry rt = makeRoute(pEthName, kRouteFlags, static_cast<int16_t>(metric & 0xFFFF));
    setSockaddrIp(&rt.rt_dst, 0);
    if (pGateWay && *pGateWay) {
        setSockaddrIp(&rt.rt_gateway, inet_addr(pGateWay));
        rt.rt_flags = kRouteFlagsGw;
    }
    if (ioctl(fd.get(), SIOCADDRT, &rt) < 0) {
        VY_LOG_ERR("SetGateWay SIOCADDRT Failed, Err:%s, pEthName: %s\n", errText(errno), pEthName);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- IPv6

// Linux struct in6_ifreq (linux/ipv6.h clashes with the C library's netinet/in.h).
struct In6Ifreq {
    // The record goes to the kernel as raw bytes, so the order and width of these fields must stay
    // as they are.
    in6_addr ifr6_addr;
    uint32_t ifr6_prefixlen;
    int32_t ifr6_ifindex;
};

// Prefix-length text: 1 to 3 characters read from the right with the weights 1, 10, 100, a
// non-digit counting 0; any other length reads -1.
int32_t readPrefixLen(const char *pText)
{
    // Looking at no more than 4 characters is enough to tell a text that is too long. "64" gives 4
    // * 1 + 6 * 10 = 64, and "6x" gives 0 * 1 + 6 * 10 = 60.
    size_t len = strnlen(pText, 4);
    if (len == 0 || len > 3)
        return -1;
    int32_t value = 0;
    int32_t weight = 1;
    for (size_t i = len; i-- > 0; weight *= 10) {
        char c = pText[i];
        value += (c >= '0' && c <= '9' ? c - '0' : 0) * weight;
    }
    return value;
}

// Brings a length into the IPv6 range of 0 to 128. The -1 that readPrefixLen gives for an unusable
// text becomes 0, and 200 becomes 128.
int32_t clampPrefixLen(int32_t len)
{
    return len < 0 ? 0 : (len > 128 ? 128 : len);
}

// Resolves a name or numeric text and copies the first result. Asking for AF_INET6 alone makes the
// result a sockaddr_in6, so the fixed-size copy fits. pstAddr is untouched on failure.
int32_t Net_inet6Resolve(const char *pName, sockaddr_in6 *pstAddr)
{
    if (!pName)
        return -1;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET6;
    addrinfo *pRes = nullptr;
    int rc = getaddrinfo(pName, nullptr, &hints, &pRes);
    if (rc != 0 || !pRes) {
        VY_LOG_ERR("pName: %s, getaddrinfo Err: %d(%s)\n", pName, rc, errText(errno));
        return -1;
    }
    memcpy(pstAddr, pRes->ai_addr, sizeof *pstAddr);
    freeaddrinfo(pRes);
    return 0;
}

// Gateway address of a route request; false (and ::) when the name does not resolve.
bool resolveGateway(const char *pGateWay, in6_addr *pAddr)
{
    sockaddr_in6 sa;
    memset(&sa, 0, sizeof sa);
    memset(pAddr, 0, sizeof *pAddr);
    if (Net_inet6Resolve(pGateWay, &sa) != 0)
        return false;
    *pAddr = sa.sin6_addr;
    return true;
}

// Base of the IPv6 route requests: zeroed, so the destination is ::, which together with dstLen 0
// means the default route. Callers add the gateway.
in6_rtmsg makeRoute6(uint16_t dstLen, uint32_t flags)
{
    in6_rtmsg rt;
    memset(&rt, 0, sizeof rt);
    rt.rtmsg_dst_len = dstLen;
    rt.rtmsg_metric = 1;
    rt.rtmsg_flags = flags;
    rt.rtmsg_ifindex = 0;
    return rt;
}

// Adds or removes an address; 0, or the errno of the refused request. Logs as pFunc.
int changeHostIPv6(const char *pEthName, const char *pPrefixLen, const char *pIp, bool bAdd,
                   const char *pFunc)
{
    In6Ifreq ifr6;
    memset(&ifr6, 0, sizeof ifr6);
    ifr6.ifr6_prefixlen = static_cast<uint32_t>(clampPrefixLen(readPrefixLen(pPrefixLen)));
    if (inet_pton(AF_INET6, pIp, &ifr6.ifr6_addr) == 1)
        VY_LOG_DBG_AT(pFunc, "inet_pton successful, pEthName: %s!\n", pEthName);
    else
        memset(&ifr6.ifr6_addr, 0, sizeof ifr6.ifr6_addr);
    UniqueFd fd(openSocket(AF_INET6, SOCK_DGRAM));
    ifreq ifr = makeIfreq(pEthName);
    if (ioctl(fd.get(), SIOCGIFINDEX, &ifr) == 0)
        ifr6.ifr6_ifindex = ifr.ifr_ifindex;
    if (ioctl(fd.get(), bAdd ? SIOCSIFADDR : SIOCDIFADDR, &ifr6) < 0)
        return errno;
    return 0;
}

// IPv6 text of eight 4-digit groups in its compressed form; false when it is no address or the
// text does not fit into size bytes.
bool compressIPv6(const char *pText, char *pOut, int32_t size)
{
    // Goes through the binary form, which drops leading zeros and joins zero groups: seven groups
    // 0000 and a last 0001 come out as "::1". That is 3 characters, so size must be at least 4.
    in6_addr addr;
    char aText[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, pText, &addr) != 1 || !inet_ntop(AF_INET6, &addr, aText, sizeof aText))
        return false;
    size_t n = strlen(aText);
    if (n >= static_cast<size_t>(size))
        return false;
    memcpy(pOut, aText, n + 1);
    return true;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- conversions

VY_API int32_t VerIdAzav_Net_macValue2Str(const uint8_t *pMac, char *pMacStr)
{
    VY_GUARD(!pMac || !pMacStr, "if (!pMac || !pMacStr)\n", -1);
    // 18 bytes are 6 pairs of digits, 5 colons and the terminator; pMacStr must have that much
    // room.
    snprintf(pMacStr, 18, "%02x:%02x:%02x:%02x:%02x:%02x", pMac[0], pMac[1], pMac[2], pMac[3],
             pMac[4], pMac[5]);
    return 0;
}

VY_API int32_t VerIdAzav_Net_macStr2Value(const char *pMacStr, uint8_t *pMac)
{
    VY_GUARD(!pMacStr || !pMac, "if (!pMacStr || !pMac)\n", -1);
    unsigned int a[6];
    // All six numbers must be read before anything is stored, so pMac is unchanged on failure.
    // Just the low byte of a number is kept: "1FF" is stored as FF.
    if (sscanf(pMacStr, "%X:%X:%X:%X:%X:%X", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6) {
        VY_LOG_ERR("Invalid pMacStr: %s\n", pMacStr);
        return -1;
    }
    for (int i = 0; i < 6; ++i)
        pMac[i] = static_cast<uint8_t>(a[i] & 0xFF);
    return 0;
}

VY_API int32_t VerIdAzav_Net_isValidMac(const char *pMac)
{
    VY_GUARD(!pMac, "if (!pMac)\n", VY_FALSE);
    size_t len = strlen(pMac);
    if (len != 17) {
        VY_LOG_ERR("if (strlen(pMac): %d != 17)\n", static_cast<int>(len));
        return VY_FALSE;
    }
    // Checks the colons at 2, 5, 8 and 11. The one at 14 is left to the parse below: with another
    // character there sscanf stops after five numbers and the text is refused.
    for (int j = 1; j <= 4; ++j) {
        int pos = 3 * j - 1;
        if (pMac[pos] != ':') {
            VY_LOG_ERR("pMac[%d]: %c != ':', j: %d\n", pos, pMac[pos], j);
            return VY_FALSE;
        }
    }
    for (int i = 0; i < 17; ++i) {
        if (i % 3 == 2)
            continue;
        if (!isxdigit(static_cast<unsigned char>(pMac[i]))) {
            VY_LOG_ERR("if (!isxdigit(pMac[%d])): %c \n", i, pMac[i]);
            return VY_FALSE;
        }
    }
    uint8_t aMac[6];
    if (VerIdAzav_Net_macStr2Value(pMac, aMac) != 0) {
        VY_LOG_ERR("VerIdAzav_Net_macStr2Value Failed, pMac: %s.\n", pMac);
        return VY_FALSE;
    }
    // The lowest bit of the first byte marks a multicast address, which cannot belong to a single
    // interface: 01 is refused, 02 passes.
    if ((aMac[0] & 0x1) != 0x0) {
        VY_LOG_ERR("if ((aMac[0] & 0x1) != 0x0): %X \n", aMac[0]);
        return VY_FALSE;
    }
    VY_GUARD(isMacAllZero(aMac), "if (Net_isMacAllZero(aMac))\n", VY_FALSE);
    return VY_TRUE;
}

VY_API int32_t VerIdAzav_Net_isValidIp(const char *pIp)
{
    // The longest dotted address has 15 characters. strnlen looks at no more than 16, so a very
    // long text costs nothing.
    if (!pIp || !*pIp || strnlen(pIp, 16) > 15)
        return VY_FALSE;
    int n[4];
    char c[3];
    if (sscanf(pIp, "%d%c%d%c%d%c%d", &n[0], &c[0], &n[1], &c[1], &n[2], &c[2], &n[3]) != 7)
        return VY_FALSE;
    for (char sep : c)
        if (sep != '.')
            return VY_FALSE;
    // The unsigned cast tests both ends at once: -1 turns into 4294967295 and fails just as 256
    // does.
    for (int v : n)
        if (static_cast<uint32_t>(v) > 255)
            return VY_FALSE;
    return VY_TRUE;
}

// ipValue is in network byte order. A text that does not fit is cut to size - 1 characters and
// still returns 0; the memset beforehand supplies the terminator.
VY_API int32_t VerIdAzav_Net_ipValue2Str(uint32_t ipValue, char *pIpStr, int32_t size)
{
    VY_GUARD(!pIpStr || size <= 0, "if (!pIpStr || size <= 0)\n", -1);
    memset(pIpStr, 0, static_cast<size_t>(size));
    char aText[INET_ADDRSTRLEN];
    ipText(ipValue, aText);
    size_t n = strlen(aText);
    if (n > static_cast<size_t>(size) - 1)
        n = static_cast<size_t>(size) - 1;
    memcpy(pIpStr, aText, n);
    return 0;
}

VY_API int32_t VerIdAzav_Net_ipStr2Value(const char *pIpStr, uint32_t *pIpValue)
{
    VY_GUARD(!pIpValue, "if (!pIpValue)\n", -1);
    *pIpValue = 0;
    VY_GUARD(!pIpStr, "if (!pIpStr)\n", -1);
    // inet_aton reads as inet_addr does, but tells a text it cannot read ("1.2.3.4abc", "08.0.0.1",
    // which the validation lets pass) from "255.255.255.255".
    in_addr addr;
    if (!VerIdAzav_Net_isValidIp(pIpStr) || inet_aton(pIpStr, &addr) == 0) {
        VY_LOG_ERR("Invalid pIpStr: %s\n", pIpStr);
        return -1;
    }
    *pIpValue = addr.s_addr;
    return 0;
}

// Maps an interface name to a number. eth0 and lo share 0, and bridge names start at 8, behind the
// fixed ones: "bridge2" gives 10, and "bridge" without a number gives 8. Other names give -1.
VY_API int32_t VerIdAzav_Net_getEthNameIndex(const char *pEthName)
{
    if (!pEthName)
        return -1;
    static const struct {
        const char *pName;
        int32_t index;
    } kNames[] = {{"eth0", 0}, {"lo", 0},    {"eth1", 1}, {"eth2", 2},
                  {"eth3", 3}, {"wlan2", 4}, {"bond0", 5}};
    for (const auto &e : kNames)
        if (strcmp(pEthName, e.pName) == 0)
            return e.index;
    if (strncmp(pEthName, "bridge", 6) == 0) {
        // atoi's reading, without its undefined overflow.
        long n = strtol(pEthName + 6, nullptr, 10);
        // Limits n so that adding 8 stays inside int32_t: "bridge3000000000" is cut to 2147483639
        // and returns 2147483647.
        if (n > INT32_MAX - 8)
            n = INT32_MAX - 8;
        if (n < INT32_MIN + 8)
            n = INT32_MIN + 8;
        return static_cast<int32_t>(8 + n);
    }
    VY_LOG_ERR("Not Support Device %s\n", pEthName);
    return -1;
}

// ---------------------------------------------------------------- interfaces in the kernel

VY_API int32_t VerIdAzav_Net_getNetDevices(NetDevInfo *pstDevs, int32_t count)
{
    if (!pstDevs || count <= 0)
        return 0;
    memset(pstDevs, 0, sizeof *pstDevs * static_cast<size_t>(count));
    UniqueFile file(fopen(kProcNetDev, "re"));
    if (!file) {
        // Without the kernel's list the function reports a single eth0, so the caller gets one
        // entry and not an empty list.
        VY_LOG_ERR("Open() Failed: %s!\n", kProcNetDev);
        strcpy(pstDevs[0].name, "eth0");
        classify(&pstDevs[0]);
        return 1;
    }
    int32_t filled = 0;
    char aLine[256];
    while (filled < count && fgets(aLine, sizeof aLine, file.get())) {
        // The two heading lines of /proc/net/dev contain no colon and are skipped by this. In the
        // other lines the name ends at the colon, which is replaced by a terminator.
        char *pColon = strchr(aLine, ':');
        if (!pColon)
            continue;
        *pColon = '\0';
        const char *pName = VerIdAzav_String_trimLeftSpace(aLine);
        NetDevInfo *pstDev = &pstDevs[filled++];
        vy::copyTruncated(pstDev->name, sizeof pstDev->name, pName);
        classify(pstDev);
    }
    return filled;
}

VY_API int32_t VerIdAzav_Net_isDevExist(const char *pEthName)
{
    VY_GUARD(!pEthName, "if (!pEthName)\n", VY_FALSE);
    if (!nameFits(pEthName, __func__))
        return VY_FALSE;
    char aSearch[32];
    snprintf(aSearch, sizeof aSearch, "%s:", pEthName);
    size_t searchLen = strlen(aSearch);
    UniqueFile file(fopen(kProcNetDev, "re"));
    if (!file) {
        VY_LOG_ERR("Open() Failed: %s, pEthName: %s!\n", kProcNetDev, pEthName);
        return VY_FALSE;
    }
    char aLine[256];
    while (fgets(aLine, sizeof aLine, file.get())) {
        const char *p = VerIdAzav_String_trimLeftNonAlphaNumeric(aLine);
        if (*p && strncmp(p, aSearch, searchLen) == 0)
            return VY_TRUE;
    }
    return VY_FALSE;
}

// The bonding driver keeps this file as long as bond0 exists. The answer is about the bond's
// presence, not about the state of its links.
VY_API int32_t VerIdAzav_Net_isBondLink(void)
{
    UniqueFile file(fopen("/proc/net/bonding/bond0", "re"));
    return file ? VY_TRUE : VY_FALSE;
}

// ---------------------------------------------------------------- addresses of an interface

VY_API int32_t VerIdAzav_Net_getIpAddr(const char *pEthName, char *pIpStr)
{
    return Net_getIpNetmaskBroadcastAddr(pEthName, SIOCGIFADDR, pIpStr);
}

VY_API int32_t VerIdAzav_Net_getNetmask(const char *pEthName, char *pIpStr)
{
    return Net_getIpNetmaskBroadcastAddr(pEthName, SIOCGIFNETMASK, pIpStr);
}

VY_API int32_t VerIdAzav_Net_getBroadcastAddr(const char *pEthName, char *pIpStr)
{
    return Net_getIpNetmaskBroadcastAddr(pEthName, SIOCGIFBRDADDR, pIpStr);
}

VY_API int32_t VerIdAzav_Net_getMacStr(const char *pEthName, char *pMacStr)
{
    return Net_getMacStrOrArray(pEthName, pMacStr, nullptr);
}

VY_API int32_t VerIdAzav_Net_getMacArray(const char *pEthName, uint8_t *pMac)
{
    return Net_getMacStrOrArray(pEthName, nullptr, pMac);
}

// Besides setting the address this brings the interface up and running, as
// VerIdAzav_Net_setNetmask does too.
VY_API int32_t VerIdAzav_Net_setIp(const char *pEthName, const char *pIpStr)
{
    return Net_setIpOrNetmask(pEthName, pIpStr, false);
}

VY_API int32_t VerIdAzav_Net_setNetmask(const char *pEthName, const char *pIpStr)
{
    return Net_setIpOrNetmask(pEthName, pIpStr, true);
}

VY_API int32_t VerIdAzav_Net_setMacArray(const char *pEthName, uint8_t *pMac)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pMac, "if (!pMac)\n", -1);
    pMac[0] = static_cast<uint8_t>(pMac[0] & ~0x1u);
    if (!nameFits(pEthName, __func__))
        return -1;
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid())
        return -1;
    ifreq ifr = makeIfreq(pEthName);
    ifr.ifr_hwaddr.sa_family = 1; // ARPHRD_ETHER
    memcpy(ifr.ifr_hwaddr.sa_data, pMac, 6);
    if (ioctl(fd.get(), SIOCSIFHWADDR, &ifr) < 0) {
        VY_LOG_ERR("ioctl SIOCSIFHWADDR Failed, Eth:%s, Err:%s.\n", pEthName, errText(errno));
        return -1;
    }
    VY_LOG_INFO("pEthName: %s, %02x:%02x:%02x:%02x:%02x:%02x.\n", pEthName, pMac[0], pMac[1],
                pMac[2], pMac[3], pMac[4], pMac[5]);
    return 0;
}

// Parses into a local array, so the cleared multicast bit does not reach the caller's text.
VY_API int32_t VerIdAzav_Net_setMAC(const char *pEthName, const char *pMacStr)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pMacStr, "if (!pMacStr)\n", -1);
    uint8_t aMac[6];
    if (VerIdAzav_Net_macStr2Value(pMacStr, aMac) != 0) {
        VY_LOG_ERR("VerIdAzav_Net_macStr2Value Failed, pMac: %s, pEthName: %s.\n", pMacStr,
                   pEthName);
        return -1;
    }
    return VerIdAzav_Net_setMacArray(pEthName, aMac);
}

// ---------------------------------------------------------------- link flags and PHY

VY_API int32_t VerIdAzav_Net_setEthXUp(const char *pEthName)
{
    return Net_setEthXUpOrDown(pEthName, 0);
}

VY_API int32_t VerIdAzav_Net_setEthXDown(const char *pEthName)
{
    return Net_setEthXUpOrDown(pEthName, 1);
}

VY_API int32_t VerIdAzav_Net_setEthXRun(const char *pEthName)
{
    return Net_setEthXUpOrDown(pEthName, 2);
}

VY_API int32_t VerIdAzav_Net_setEthXStop(const char *pEthName)
{
    return Net_setEthXUpOrDown(pEthName, 3);
}

VY_API int32_t VerIdAzav_Net_isDevUp(const char *pEthName)
{
    return Net_isDevUpOrRunning(pEthName, IFF_UP);
}

// Asks for both flags: an interface that is up but has no running link answers false.
VY_API int32_t VerIdAzav_Net_isDevRunning(const char *pEthName)
{
    return Net_isDevUpOrRunning(pEthName, IFF_UP | IFF_RUNNING);
}

// Socket mode switches: the descriptor operations of the file family, messages included.
VY_API int32_t VerIdAzav_Net_setNonBlock(int32_t fd)
{
    return VerIdAzav_File_setNonBlock(fd);
}

VY_API int32_t VerIdAzav_Net_setBlock(int32_t fd)
{
    return VerIdAzav_File_setBlock(fd);
}

VY_API int32_t VerIdAzav_Net_writePhyReg(const char *pEthName, uint32_t regAddr, uint32_t regVal)
{
    if (!pEthName || !nameFits(pEthName, __func__))
        return -1;
    return phyRegister(pEthName, regAddr, &regVal, false, __func__);
}

VY_API int32_t VerIdAzav_Net_readPhyReg(const char *pEthName, uint32_t regAddr, uint32_t *pRegVal)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pRegVal, "if (!pRegVal)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    return phyRegister(pEthName, regAddr, pRegVal, true, __func__);
}

// ---------------------------------------------------------------- IPv4 routes

VY_API int32_t VerIdAzav_Net_addHostRoute(const char *pEthName, const char *pHostIp,
                                          const char *pNetmask)
{
    return Net_addHostRoute(pEthName, pHostIp, pNetmask, 0);
}

VY_API int32_t VerIdAzav_Net_addHostRouteWithMetric(const char *pEthName, const char *pHostIp,
                                                    const char *pNetmask, uint32_t metric)
{
    return Net_addHostRoute(pEthName, pHostIp, pNetmask, metric);
}

VY_API int32_t VerIdAzav_Net_deleteHostRoute(const char *pEthName, const char *pHostIp,
                                             const char *pNetmask)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pHostIp || !pNetmask, "if (!pHostIp || !pNetmask)\n", -1);
    // The host is masked here in the same way as when the route was added, so the same pair of
    // texts finds the same destination.
    uint32_t mask = inet_addr(pNetmask);
    return Net_deleteHostRoute(pEthName, inet_addr(pHostIp) & mask, mask);
}

VY_API int32_t VerIdAzav_Net_deleteHostRouteU32(const char *pEthName, uint32_t hostIp,
                                                uint32_t netmask)
{
    return Net_deleteHostRoute(pEthName, hostIp, netmask);
}

VY_API int32_t VerIdAzav_Net_addGateway(const char *pEthName, const char *pGateWay)
{
    return Net_addGatewayAndMetric(pEthName, pGateWay, 0);
}

VY_API int32_t VerIdAzav_Net_addDefaultRoute(const char *pEthName, const char *pGateWay,
                                             uint32_t metric)
{
    return Net_addGatewayAndMetric(pEthName, pGateWay, metric);
}

VY_API int32_t VerIdAzav_Net_deleteDefaultRoute(const char *pEthName)
{
    if (!pEthName)
        return -1;
    if (!nameFits(pEthName, __func__))
        return -1;
    UniqueFd fd(openSocket(AF_INET, SOCK_DGRAM));
    if (!fd.valid()) {
        VY_LOG_ERR("Socket Failed, pEthName: %s.\n", pEthName);
        return -1;
    }
    rtentry rt = makeRoute(pEthName, kRouteFlagsGw, 0);
    setSockaddrIp(&rt.rt_dst, 0);
    if (ioctl(fd.get(), SIOCDELRT, &rt) < 0) {
        int err = errno;
        if (err != ESRCH)
            VY_LOG_ERR("SIOCDELRT Failed, Eth:%s, errno:%s(%d).\n", pEthName, errText(err), err);
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_Net_deleteAllDefaultRoutes(void)
{
    NetDevInfo astDevs[10];
    int32_t n = VerIdAzav_Net_getNetDevices(astDevs, 10);
    VY_GUARD(n <= 0, "VerIdAzav_Net_getNetDevices Failed\n", -1);
    // Sends one request per listed device, for at most ten devices. The results are ignored
    // because a device without a default route returns -1 as well.
    for (int32_t i = 0; i < n; ++i)
        VerIdAzav_Net_deleteDefaultRoute(astDevs[i].name);
    return 0;
}

VY_API int32_t VerIdAzav_Net_isExistInRoute(const char *pEthName)
{
    if (!pEthName)
        return VY_FALSE;
    UniqueFile file(fopen(kProcNetRoute, "re"));
    if (!file) {
        VY_LOG_ERR("fopen Failed: %s, Error: %s, pEthName: %s.", kProcNetRoute, errText(errno),
                   pEthName);
        return VY_FALSE;
    }
    char aLine[512];
    while (fgets(aLine, sizeof aLine, file.get())) {
        if (strlen(aLine) > 8 && strstr(aLine, pEthName))
            return VY_TRUE;
    }
    return VY_FALSE;
}

// ---------------------------------------------------------------- IPv6

VY_API int32_t VerIdAzav_Net_setHostIPv6(const char *pEthName, const char *pPrefixLen,
                                         const char *pIp)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pPrefixLen || !pIp, "if (!pPrefixLen || !pIp)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    VY_LOG_INFO("pEthName: %s, refixlen %s, ip %s\n", pEthName, pPrefixLen, pIp);
    if (int err = changeHostIPv6(pEthName, pPrefixLen, pIp, true, __func__)) {
        VY_LOG_ERR("ioctl sockfd6 SIOCSIFADDR add ipv6 Err: %s, pEthName: %s!\n", errText(err),
                   pEthName);
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_Net_deleteHostIPv6(const char *pEthName, const char *pPrefixLen,
                                            const char *pIp)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pPrefixLen || !pIp, "if (!pPrefixLen || !pIp)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    if (int err = changeHostIPv6(pEthName, pPrefixLen, pIp, false, __func__)) {
        VY_LOG_ERR("ioctl sockfd6 SIOCSIFADDR del ipv6 Err: %s, pEthName: %s!\n", errText(err),
                   pEthName);
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_Net_addGatewayIPv6(const char *pEthName, const char *pUnused,
                                            const char *pGateWay)
{
    (void)pUnused;
    if (!pEthName)
        return -1;
    VY_GUARD(!pGateWay, "if (!pGateWay)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    in6_rtmsg rt = makeRoute6(0, RTF_UP | RTF_GATEWAY);
    if (!resolveGateway(pGateWay, &rt.rtmsg_gateway))
        VY_LOG_ERR("Net_inet6Resolve %s, pEthName: %s", pGateWay, pEthName);
    UniqueFd fd(openSocket(AF_INET6, SOCK_DGRAM));
    if (ioctl(fd.get(), SIOCADDRT, &rt) < 0) {
        VY_LOG_ERR("ioctl SIOCADDRT error add GatewayIpv6 Err: %s, pEthName: %s!\n", errText(errno),
                   pEthName);
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_Net_deleteGatewayIPv6(const char *pEthName, const char *pPrefixLen,
                                               const char *pGateWay)
{
    if (!pEthName)
        return -1;
    VY_GUARD(!pPrefixLen || !pGateWay, "if (!pPrefixLen || !pGateWay)\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    int32_t len = readPrefixLen(pPrefixLen);
    uint32_t flags = RTF_UP | RTF_GATEWAY | (len > 127 ? RTF_HOST : 0);
    in6_rtmsg rt = makeRoute6(static_cast<uint16_t>(clampPrefixLen(len)), flags);
    if (!resolveGateway(pGateWay, &rt.rtmsg_gateway))
        VY_LOG_ERR("Net_inet6Resolve %s, pEthName: %s", pGateWay, pEthName);
    int firstRc;
    {
        UniqueFd fd(openSocket(AF_INET6, SOCK_DGRAM));
        firstRc = ioctl(fd.get(), SIOCDELRT, &rt);
    }
    in6_rtmsg rtDefault = makeRoute6(0, RTF_UP | RTF_GATEWAY);
    if (!resolveGateway(pGateWay, &rtDefault.rtmsg_gateway))
        VY_LOG_ERR("Net_inet6Resolve %s, pEthName: %s", pGateWay, pEthName);
    UniqueFd fd(openSocket(AF_INET6, SOCK_DGRAM));
    if (firstRc == 0)
        return 0; // the second request is built but not sent
    if (ioctl(fd.get(), SIOCDELRT, &rtDefault) < 0) {
        VY_LOG_ERR("ioctl SIOCADDRT error del GatewayIpv6 Err: %s, pEthName: %s!\n", errText(errno),
                   pEthName);
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_Net_getHostIPv6(const char *pEthName, char *pPrefixLen, char *pIp,
                                         int32_t ipLen)
{
    VY_GUARD(!pEthName || !pPrefixLen || !pIp || ipLen <= 0, "Param Null\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    UniqueFile file(fopen(kProcIfInet6, "rbe"));
    if (!file)
        return -1;
    int fd = fileno(file.get());
    (void)lockf(fd, F_LOCK, 0);
    int32_t rc = 0;
    char g[8][5];
    unsigned int index, prefixLen, scope, flags;
    char aName[21];
    while (fscanf(file.get(), "%4s%4s%4s%4s%4s%4s%4s%4s %08x %02x %02x %02x %20s\n", g[0], g[1],
                  g[2], g[3], g[4], g[5], g[6], g[7], &index, &prefixLen, &scope, &flags,
                  aName) == 13) {
        if (strcmp(aName, pEthName) != 0 || (scope & 0xF0))
            continue;
        char aAddr[48];
        snprintf(aAddr, sizeof aAddr, "%s:%s:%s:%s:%s:%s:%s:%s", g[0], g[1], g[2], g[3], g[4], g[5],
                 g[6], g[7]);
        if (!compressIPv6(aAddr, pIp, ipLen)) {
            VY_LOG_ERR("inet_ntop Failed: %s, pEthName: %s\n", aAddr, pEthName);
            rc = -1;
            break;
        }
        snprintf(pPrefixLen, 4, "%d", static_cast<int>(prefixLen & 0xFF));
        break;
    }
    (void)lockf(fd, F_ULOCK, 0);
    return rc;
}

VY_API int32_t VerIdAzav_Net_getGatewayIPv6(const char *pEthName, char *pPrefixLen, char *pGateWay,
                                            int32_t gatewayLen)
{
    VY_GUARD(!pEthName || !pPrefixLen || !pGateWay || gatewayLen <= 0, "Param Null\n", -1);
    if (!nameFits(pEthName, __func__))
        return -1;
    UniqueFile file(fopen(kProcIpv6Route, "re"));
    if (!file) {
        VY_LOG_ERR("fopen %s error, pEthName: %s\n", kProcIpv6Route, pEthName);
        return -1;
    }
    int fd = fileno(file.get());
    (void)lockf(fd, F_LOCK, 0);
    int32_t rc = -1;
    char g[8][5];
    char aLen[3];
    char f[7][64];
    char aName[21];
    while (fscanf(file.get(),
                  "%4s%4s%4s%4s%4s%4s%4s%4s %2s %63s %63s %63s %63s %63s %63s %63s %20s\n", g[0],
                  g[1], g[2], g[3], g[4], g[5], g[6], g[7], aLen, f[0], f[1], f[2], f[3], f[4],
                  f[5], f[6], aName) == 17) {
        if (strcmp(aName, pEthName) != 0 || atoi(aLen) == 0 || strncmp(g[0], "fe80", 4) == 0)
            continue;
        // The kernel's multicast routes (ff00::/8 on every IPv6 interface) name no gateway.
        if (g[0][0] == 'f' && g[0][1] == 'f')
            continue;
        char aAddr[48];
        snprintf(aAddr, sizeof aAddr, "%s:%s:%s:%s:%s:%s:%s:%d", g[0], g[1], g[2], g[3], g[4], g[5],
                 g[6], 1);
        if (!compressIPv6(aAddr, pGateWay, gatewayLen)) {
            VY_LOG_ERR("inet_ntop Failed: %s, pEthName: %s\n", aAddr, pEthName);
            break;
        }
        snprintf(pPrefixLen, 4, "%d", static_cast<int>(strtoul(aLen, nullptr, 16) & 0xFF));
        rc = 0;
        break;
    }
    (void)lockf(fd, F_ULOCK, 0);
    return rc;
}

} // extern "C"
