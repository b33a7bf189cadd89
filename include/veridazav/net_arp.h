/* SPDX-License-Identifier: MIT */
/**
 * @file net_arp.h
 * @brief ARP announcement and address-conflict detection on an Ethernet interface, with frames
 * the library builds itself (IPv4 over Ethernet).
 *
 * Both operations open and close their own packet socket, need the privilege Linux requires for
 * packet sockets, keep no state and may run in several threads at once.
 */
#ifndef VERIDAZAV_NET_ARP_H
#define VERIDAZAV_NET_ARP_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * Broadcasts one 60-byte ARP reply announcing that ipValue belongs to pMac (target address
 * 255.255.255.255) on an interface. Does not block beyond the send.
 * @param pEthName interface name; null gives -1 without a message; a name of 14 or more
 *       characters (more than the link address holds) is refused with an error line.
 * @param ipValue IPv4 address in network byte order.
 * @param pMac 6 bytes, the sender's MAC address; null logs "if (!pMac)".
 * @return 0, or -1 with "SOCK_PACKET", "setsockopt" or "sendto arp wrong".
 */
VY_API int32_t VerIdAzav_NetArp_sendArp(const char *pEthName, uint32_t ipValue,
                                        const uint8_t *pMac);

/**
 * Asks the interface's network whether another station answers for an IPv4 address: two
 * attempts, each one 42-byte ARP probe (sender address 0.0.0.0) and a wait of 2 seconds for the
 * first ARP frame from the network; blocks for about 4 seconds when nobody answers. The
 * interface's own outgoing frames are not taken for answers.
 * @param pEthName interface name; null gives 0 without a message.
 * @param pIp dotted text read as "%hhu.%hhu.%hhu.%hhu" (missing fields 0, each number's low 8
 *       bits); null logs "ip can't be null".
 * @return 1 with "IP address is common~" and "Get packet from peer and IP conflicts!" when a
 *        station answered; 0 when none did (also after socket, index, MAC, send or receive
 *        failures, which are logged); -1 for a null address text.
 */
VY_API int32_t VerIdAzav_NetArp_isIpConflict(const char *pEthName, const char *pIp);

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_ARP_H */
