// SPDX-License-Identifier: MIT
// Who is at the other end of a channel connection and whom a policy lets in: the peer's
// credentials, the server policies attached to local names and TCP ports (a process-wide table),
// the copy a server takes of its policy when it starts, and the user/group test that the server
// and the table service share. Lines print the channel's module name (vycomm_net_tcp.cpp).
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include <atomic>

#include "veridazav/net_tcp.h"

namespace vy::nettcp
{

// Supplementary groups of a peer looked at; a peer in more is judged by its first ones.
constexpr uint32_t kMaxPeerGroups = 64;

// The peer of a connection: a local peer's credentials and groups, or a TCP peer's address.
struct PeerCred {
    NetPeerId stId;
    uint32_t nGroups; // supplementary groups known (SO_PEERGROUPS; 0 where it is unsupported)
    uint32_t aGroups[kMaxPeerGroups];
    in_addr_t addr; // a TCP peer's address, network order
};

// Reads the peer of a connected socket; false with errno set (and the failing call's name in
// *ppCall) when it cannot be had.
bool readPeer(int fd, PeerCred *pstPeer, const char **ppCall);

// Whether the ids let the peer in (see NetAccessIds). A TCP peer has no user: never.
bool idsAllow(const NetAccessIds &stIds, const PeerCred &stPeer);

// A server's copy of its policy, taken when it starts.
struct ServerPolicy {
    bool bActive; // false: no policy, nothing is checked
    bool bUnix;
    char aWhere[128]; // "@name" or "port N", for the refusal line
    uint32_t flags;
    uint32_t nUids;
    uint32_t aUids[VY_NET_ACCESS_MAX_IDS];
    uint32_t nGids;
    uint32_t aGids[VY_NET_ACCESS_MAX_IDS];
    in_addr_t bindAddr; // network order; INADDR_ANY without a policy
    uint32_t nNets;
    in_addr_t aNet[VY_NET_ACCESS_MAX_NETS]; // network order, masked
    in_addr_t aMask[VY_NET_ACCESS_MAX_NETS];
    std::atomic<uint32_t> *pRefused; // the name's or port's count
};

// The policy of the server described by the attributes (bActive false when it has none).
void takeServerPolicy(const NetTcpServerAttr &stAttr, ServerPolicy *pstPolicy);

// Checks an accepted connection against the server's policy: true to serve it; false after the
// refusal's warning line (printed as pFunc) and count. The connection is not read.
bool admitConnection(const ServerPolicy &stPolicy, int connFd, const char *pFunc);

} // namespace vy::nettcp
