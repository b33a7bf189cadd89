/* SPDX-License-Identifier: MIT */
/**
 * @file net.h
 * @brief Network configuration: IPv4 and MAC text conversions, the device's interface names and
 * indices, the interfaces present in the kernel, an interface's addresses, MAC and link flags,
 * PHY registers through the MII ioctls, IPv4 routes, and IPv6 addresses and gateways.
 *
 * Every operation is one synchronous call on the caller's thread: it opens a throw-away socket,
 * issues one or a few interface or routing ioctls (or reads a listing under /proc/net) and
 * closes it again. No state is kept, so every operation may be called from any thread at once;
 * changes of one interface race in the kernel. IPv4 values are in network byte order, MAC values
 * are 6 bytes in transmission order, MAC texts have 17 characters. Interface names longer than
 * 15 characters (the kernel's limit) name no interface: operations that take one refuse them
 * with an error line "if (strlen(pEthName): <n> >= IFNAMSIZ: 16)" and their failure result.
 */
#ifndef VERIDAZAV_NET_H
#define VERIDAZAV_NET_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** One interface listed by VerIdAzav_Net_getNetDevices. */
typedef struct NetDevInfo {
    uint8_t bSupported;  /**< 1 for "eth0", "eth1", "bond0", "eth2", "wlan2", "bridge2", "eth3" */
    uint8_t bSecondary;  /**< 1 for "eth2", "wlan2", "bridge2", "eth3" */
    uint8_t reserved[6]; /**< always zero */
    char name[32];       /**< interface name, NUL-terminated, at most 31 characters */
} NetDevInfo;

/* ------------------------------------------------------------ text and value conversions */

/**
 * Formats a MAC address as 17 lower-case characters "xx:xx:xx:xx:xx:xx".
 * @param pMac 6 bytes; must not be null.
 * @param pMacStr output of at least 18 bytes; must not be null.
 * @return 0; -1 with the error line "if (!pMac || !pMacStr)" when a pointer is null.
 */
VY_API int32_t VerIdAzav_Net_macValue2Str(const uint8_t *pMac, char *pMacStr);

/**
 * Reads six ':'-separated hexadecimal numbers ("%X:%X:%X:%X:%X:%X"), keeping each one's low 8
 * bits; text after the sixth number is ignored.
 * @param pMacStr the text (may be null: refused).
 * @param pMac output of 6 bytes, written only on success (may be null: refused).
 * @return 0, or -1 with "Invalid pMacStr: %s" when fewer than six numbers convert, or
 *        "if (!pMacStr || !pMac)" for a null pointer.
 */
VY_API int32_t VerIdAzav_Net_macStr2Value(const char *pMacStr, uint8_t *pMac);

/**
 * Tests that a text is a valid unicast, non-zero MAC text of exactly 17 characters.
 * @param pMac the text; null gives VY_FALSE with "if (!pMac)".
 * @return VY_TRUE, or VY_FALSE with the error line of the first failed check (length,
 *        separators, hexadecimal digits, conversion, multicast bit, all zero).
 */
VY_API int32_t VerIdAzav_Net_isValidMac(const char *pMac);

/**
 * Tests that a text of at most 15 characters reads as four '.'-separated decimal numbers of at
 * most 255 ("%d%c%d%c%d%c%d"; text after the fourth number is ignored). Logs nothing.
 * @param pIp the text, may be null (VY_FALSE).
 * @return VY_TRUE or VY_FALSE.
 */
VY_API int32_t VerIdAzav_Net_isValidIp(const char *pIp);

/**
 * Writes the dotted text of an IPv4 value, cut to size - 1 characters; all size bytes are
 * zero-filled first, so the output is always terminated.
 * @param ipValue IPv4 address in network byte order.
 * @param pIpStr output buffer of size bytes.
 * @param size bytes of pIpStr.
 * @return 0; -1 with "if (!pIpStr || size <= 0)" when there is no room for the terminator.
 */
VY_API int32_t VerIdAzav_Net_ipValue2Str(uint32_t ipValue, char *pIpStr, int32_t size);

/**
 * Converts a valid IPv4 text (VerIdAzav_Net_isValidIp) with inet_addr, so a number with a
 * leading 0 is read as octal ("010.0.0.1" gives 8.0.0.1).
 * @param pIpStr the text; null logs "if (!pIpStr)".
 * @param pIpValue output in network byte order, set to 0 before the checks; null logs
 *       "if (!pIpValue)".
 * @return 0, or -1 (also "Invalid pIpStr: %s" for a text that is not valid).
 */
VY_API int32_t VerIdAzav_Net_ipStr2Value(const char *pIpStr, uint32_t *pIpValue);

/**
 * Index of a known interface name: "eth0" and "lo" 0, "eth1" 1, "eth2" 2, "eth3" 3, "wlan2" 4,
 * "bond0" 5, "bridge<N>" 8 + N (atoi); compared case-sensitively.
 * @param pEthName the name; null gives -1 without a message.
 * @return the index, or -1 with "Not Support Device %s" for any other name.
 */
VY_API int32_t VerIdAzav_Net_getEthNameIndex(const char *pEthName);

/* ------------------------------------------------------------ interfaces in the kernel */

/**
 * Lists the interfaces of /proc/net/dev into a caller-owned array (zero-filled first) and
 * classifies each name. When the file cannot be read ("Open() Failed: %s!") the list is the one
 * record "eth0".
 * @param pstDevs array of count records; may be null (result 0).
 * @param count records in the array; 0 or less gives 0.
 * @return the number of records filled.
 */
VY_API int32_t VerIdAzav_Net_getNetDevices(NetDevInfo *pstDevs, int32_t count);

/**
 * Tests whether /proc/net/dev lists an interface.
 * @param pEthName the name; null logs "if (!pEthName)".
 * @return VY_TRUE or VY_FALSE (also "Open() Failed: %s, pEthName: %s!" when unreadable).
 */
VY_API int32_t VerIdAzav_Net_isDevExist(const char *pEthName);

/** VY_TRUE when /proc/net/bonding/bond0 can be opened for reading; logs nothing. */
VY_API int32_t VerIdAzav_Net_isBondLink(void);

/* ------------------------------------------------------------ addresses of an interface */

/**
 * Reads an interface's IPv4 address (SIOCGIFADDR) as dotted text.
 * @param pEthName interface name; null gives -1 without a message.
 * @param pIpStr output of at least 16 bytes, written only on success; null logs "if (!pIpStr)".
 * @return 0, or -1 with "socket Failed, Error: %s, pEthName: %s." or
 *        "ioctl(%d) Failed, Error: %s, pEthName: %s." (request number in decimal).
 */
VY_API int32_t VerIdAzav_Net_getIpAddr(const char *pEthName, char *pIpStr);

/** As VerIdAzav_Net_getIpAddr for the netmask (SIOCGIFNETMASK). */
VY_API int32_t VerIdAzav_Net_getNetmask(const char *pEthName, char *pIpStr);

/** As VerIdAzav_Net_getIpAddr for the broadcast address (SIOCGIFBRDADDR). */
VY_API int32_t VerIdAzav_Net_getBroadcastAddr(const char *pEthName, char *pIpStr);

/**
 * Reads an interface's hardware address (SIOCGIFHWADDR) as lower-case MAC text.
 * @param pEthName interface name; null gives -1 without a message.
 * @param pMacStr output of at least 18 bytes, written only on success; null is refused.
 * @return 0, or -1 with "create socket Failed: %s, pEthName: %s!" or
 *        "ioctl <SIOCGIFHWADDR> Failed: %s, EthName: %s!".
 */
VY_API int32_t VerIdAzav_Net_getMacStr(const char *pEthName, char *pMacStr);

/** As VerIdAzav_Net_getMacStr, writing the 6 bytes to pMac. */
VY_API int32_t VerIdAzav_Net_getMacArray(const char *pEthName, uint8_t *pMac);

/**
 * Sets an interface's IPv4 address (SIOCSIFADDR), then sets it up and running (IFF_UP and
 * IFF_RUNNING). The text 255.255.255.255 and texts that are not addresses are refused before
 * the interface is touched.
 * @param pEthName interface name; null gives -1 without a message.
 * @param pIpStr dotted text; null logs "if (!pIpStr)".
 * @return 0 with the info line "pEthName: %s, Set Ip Successful", or -1 with the message of the
 *        failed step.
 */
VY_API int32_t VerIdAzav_Net_setIp(const char *pEthName, const char *pIpStr);

/** As VerIdAzav_Net_setIp for the netmask (SIOCSIFNETMASK; info "... Set Netmask Successful"). */
VY_API int32_t VerIdAzav_Net_setNetmask(const char *pEthName, const char *pIpStr);

/**
 * Sets an interface's hardware address (SIOCSIFHWADDR). Bit 0 of pMac[0] (multicast) is
 * cleared in the caller's array before anything can fail; the flags are not touched.
 * @param pEthName interface name; null gives -1.
 * @param pMac 6 bytes, in/out; null logs "if (!pMac)".
 * @return 0 with an info line of the name and address, or -1 with
 *        "ioctl SIOCSIFHWADDR Failed, Eth:%s, Err:%s.".
 */
VY_API int32_t VerIdAzav_Net_setMacArray(const char *pEthName, uint8_t *pMac);

/**
 * Parses a MAC text (VerIdAzav_Net_macStr2Value) and sets it as VerIdAzav_Net_setMacArray.
 * @param pEthName interface name; null gives -1.
 * @param pMacStr the text; null logs "if (!pMacStr)".
 * @return 0, or -1 ("VerIdAzav_Net_macStr2Value Failed, pMac: %s, pEthName: %s." for a bad text).
 */
VY_API int32_t VerIdAzav_Net_setMAC(const char *pEthName, const char *pMacStr);

/* ------------------------------------------------------------ link flags, socket mode, PHY */

/**
 * Sets IFF_UP of an interface (read, change, write the flag word).
 * @param pEthName interface name; null gives -1 without a message.
 * @return 0, or -1 with "Socket Failed, pEthName: %s", "SIOCGIFFLAGS Failed, pEthName: %s" or
 *        "SIOCSIFFLAGS Failed, pEthName: %s".
 */
VY_API int32_t VerIdAzav_Net_setEthXUp(const char *pEthName);

/** As VerIdAzav_Net_setEthXUp, clearing IFF_UP only. */
VY_API int32_t VerIdAzav_Net_setEthXDown(const char *pEthName);

/** As VerIdAzav_Net_setEthXUp, setting IFF_UP and IFF_RUNNING. */
VY_API int32_t VerIdAzav_Net_setEthXRun(const char *pEthName);

/** As VerIdAzav_Net_setEthXUp, clearing IFF_RUNNING only (IFF_UP stays as it was). */
VY_API int32_t VerIdAzav_Net_setEthXStop(const char *pEthName);

/**
 * Tests IFF_UP of an interface.
 * @param pEthName interface name; null gives VY_FALSE.
 * @return VY_TRUE or VY_FALSE (also on failure, with "Socket Failed, pEthName: %s" or
 *        "SIOCGIFFLAGS Failed, pEthName: %s").
 */
VY_API int32_t VerIdAzav_Net_isDevUp(const char *pEthName);

/** As VerIdAzav_Net_isDevUp: VY_TRUE when both IFF_UP and IFF_RUNNING are set. */
VY_API int32_t VerIdAzav_Net_isDevRunning(const char *pEthName);

/** The same operation as VerIdAzav_File_setNonBlock: sets O_NONBLOCK on fd. */
VY_API int32_t VerIdAzav_Net_setNonBlock(int32_t fd);

/** The same operation as VerIdAzav_File_setBlock: clears O_NONBLOCK on fd. */
VY_API int32_t VerIdAzav_Net_setBlock(int32_t fd);

/**
 * Writes one register of the interface's PHY: SIOCGMIIPHY for the PHY address the kernel reports,
 * then SIOCSMIIREG with the low 16 bits of regAddr and regVal.
 * @param pEthName interface name; null gives -1 without a message.
 * @return 0, or -1 with "socket() Failed, pEthName: %s, Err: %s!",
 *        "ioctl() <SIOCGMIIPHY> Failed, pEthName: %s, Err: %s!" or
 *        "ioctl() <SIOCSMIIREG> Failed, pEthName: %s, regAddr: 0x%X, regVal: 0x%X, Err: %s!".
 */
VY_API int32_t VerIdAzav_Net_writePhyReg(const char *pEthName, uint32_t regAddr, uint32_t regVal);

/**
 * Reads one register of the interface's PHY (SIOCGMIIPHY, then SIOCGMIIREG).
 * @param pEthName interface name; null gives -1 without a message.
 * @param regAddr register number (low 16 bits used).
 * @param pRegVal output, the 16-bit value zero-extended; null logs "if (!pRegVal)".
 * @return 0, or -1 with the socket or SIOCGMIIPHY message or
 *        "ioctl() <SIOCGMIIREG> Failed, pEthName: %s, regAddr: 0x%X, Err: %s!".
 */
VY_API int32_t VerIdAzav_Net_readPhyReg(const char *pEthName, uint32_t regAddr, uint32_t *pRegVal);

/* ------------------------------------------------------------ IPv4 routes */

/**
 * Adds the network route (pHostIp & pNetmask)/pNetmask on an interface (flags RTF_UP and
 * RTF_MODIFIED, metric 0). A route that is already there counts as added.
 * @param pEthName interface name; null gives -1 without a message.
 * @param pHostIp, pNetmask dotted texts (inet_addr, not validated); null logs
 *       "if (!pHostIp || !pNetmask)".
 * @return 0, or -1 with "Socket Failed, pEthName: %s." or
 *        "SIOCADDRT Failed, Eth:%s, HostIp:%s, Netmask:%s, errno:%s".
 */
VY_API int32_t VerIdAzav_Net_addHostRoute(const char *pEthName, const char *pHostIp,
                                          const char *pNetmask);

/** As VerIdAzav_Net_addHostRoute with a metric (its low 16 bits). */
VY_API int32_t VerIdAzav_Net_addHostRouteWithMetric(const char *pEthName, const char *pHostIp,
                                                    const char *pNetmask, uint32_t metric);

/**
 * Deletes the network route formed as by VerIdAzav_Net_addHostRoute.
 * @return 0, or -1 with "SIOCDELRT Failed, Eth:%s, HostIp: 0x%X, Netmask: 0x%X." (null texts
 *        log "if (!pHostIp || !pNetmask)").
 */
VY_API int32_t VerIdAzav_Net_deleteHostRoute(const char *pEthName, const char *pHostIp,
                                             const char *pNetmask);

/** Deletes the route hostIp/netmask (values in network byte order; hostIp is not masked). */
VY_API int32_t VerIdAzav_Net_deleteHostRouteU32(const char *pEthName, uint32_t hostIp,
                                                uint32_t netmask);

/**
 * Adds the default route 0.0.0.0/0 on an interface, through pGateWay when it is neither null
 * nor empty (flags 0x23, else 0x21), metric 0. An existing route makes it fail.
 * @return 0, or -1 with "SetGateWay SIOCADDRT Failed, Err:%s, pEthName: %s".
 */
VY_API int32_t VerIdAzav_Net_addGateway(const char *pEthName, const char *pGateWay);

/** As VerIdAzav_Net_addGateway with a metric (its low 16 bits). */
VY_API int32_t VerIdAzav_Net_addDefaultRoute(const char *pEthName, const char *pGateWay,
                                             uint32_t metric);

/**
 * Deletes one default route of an interface.
 * @return 0; -1 without a message when there is none; -1 with
 *        "SIOCDELRT Failed, Eth:%s, errno:%s(%d)." for any other failure.
 */
VY_API int32_t VerIdAzav_Net_deleteDefaultRoute(const char *pEthName);

/**
 * Deletes one default route on each of the first 10 interfaces that VerIdAzav_Net_getNetDevices
 * lists, ignoring the results.
 * @return 0, or -1 with "VerIdAzav_Net_getNetDevices Failed" for an empty list.
 */
VY_API int32_t VerIdAzav_Net_deleteAllDefaultRoutes(void);

/**
 * Tests whether a text occurs in a line of more than 8 characters of /proc/net/route (the
 * header line included).
 * @param pEthName any text; null gives VY_FALSE.
 * @return VY_TRUE or VY_FALSE.
 */
VY_API int32_t VerIdAzav_Net_isExistInRoute(const char *pEthName);

/* ------------------------------------------------------------ IPv6 addresses and gateways */

/**
 * Adds an IPv6 address with its prefix length to an interface (SIOCSIFADDR on an AF_INET6
 * socket). The prefix text of 1 to 3 characters is read digit by digit from the right (a
 * non-digit counts 0; an empty or longer text reads -1) and clamped to 0..128. A text that is
 * not IPv6 is sent as the address ::, so the kernel's refusal decides.
 * @param pEthName interface name; null gives -1 without a message.
 * @param pPrefixLen, pIp texts; null logs "if (!pPrefixLen || !pIp)".
 * @return 0, or -1 with "ioctl sockfd6 SIOCSIFADDR add ipv6 Err: %s, pEthName: %s!".
 */
VY_API int32_t VerIdAzav_Net_setHostIPv6(const char *pEthName, const char *pPrefixLen,
                                         const char *pIp);

/** As VerIdAzav_Net_setHostIPv6, removing the address (SIOCDIFADDR; "... del ipv6 ..."). */
VY_API int32_t VerIdAzav_Net_deleteHostIPv6(const char *pEthName, const char *pPrefixLen,
                                            const char *pIp);

/**
 * Adds the IPv6 default route ::/0 through a gateway (metric 1, no interface in the request;
 * the kernel picks it from the gateway). pEthName only names the call in messages.
 * @param pEthName interface name; null gives -1.
 * @param pUnused not used.
 * @param pGateWay IPv6 text or host name (getaddrinfo); null logs "if (!pGateWay)".
 * @return 0, or -1 with "ioctl SIOCADDRT error add GatewayIpv6 Err: %s, pEthName: %s!".
 */
VY_API int32_t VerIdAzav_Net_addGatewayIPv6(const char *pEthName, const char *pUnused,
                                            const char *pGateWay);

/**
 * Removes an IPv6 gateway: first the route of the given prefix length (RTF_HOST added above
 * 127) through the gateway, and when that fails the default route ::/0 through it.
 * @param pEthName interface name; null gives -1.
 * @param pPrefixLen, pGateWay texts; null logs "if (!pPrefixLen || !pGateWay)".
 * @return 0, or -1 with "ioctl SIOCADDRT error del GatewayIpv6 Err: %s, pEthName: %s!".
 */
VY_API int32_t VerIdAzav_Net_deleteGatewayIPv6(const char *pEthName, const char *pPrefixLen,
                                               const char *pGateWay);

/**
 * Reads an interface's first global IPv6 address from /proc/net/if_inet6.
 * @param pEthName interface name.
 * @param pPrefixLen output of at least 4 bytes: the prefix length in decimal.
 * @param pIp output of ipLen bytes (46 hold any address): the compressed text.
 * @param ipLen bytes of pIp.
 * @return 0, also when the interface has no global address (outputs then untouched); -1 with
 *        "Param Null" for a null pointer or ipLen <= 0, silently when the listing cannot be
 *        opened, and with "inet_ntop Failed: %s, pEthName: %s" when the text does not fit.
 */
VY_API int32_t VerIdAzav_Net_getHostIPv6(const char *pEthName, char *pPrefixLen, char *pIp,
                                         int32_t ipLen);

/**
 * Derives an interface's gateway from its first route in /proc/net/ipv6_route that is not a
 * default route, link-local (fe80) or multicast (ff..): the route's destination with its last
 * 16-bit group replaced by 1.
 * @param pEthName interface name.
 * @param pPrefixLen output of at least 4 bytes: the route's prefix length in decimal.
 * @param pGateWay output of gatewayLen bytes.
 * @param gatewayLen bytes of pGateWay.
 * @return 0; -1 when no route qualifies (no message), with "Param Null" for a null pointer or
 *        gatewayLen <= 0, with "fopen %s error, pEthName: %s" when the listing cannot be opened.
 */
VY_API int32_t VerIdAzav_Net_getGatewayIPv6(const char *pEthName, char *pPrefixLen, char *pGateWay,
                                            int32_t gatewayLen);

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_H */
