// SPDX-License-Identifier: MIT
// Access to the channel: a connection's peer (SO_PEERCRED and SO_PEERGROUPS for local sockets,
// the address for TCP), the server policies attached to local names and TCP ports, and the
// checks of the accept loop and of the table service. The policies live in a process-wide table
// of kMaxPolicies slots under g_policyMutex (a leaf); a slot keeps its key once used, so that the
// refusal count a running server holds a pointer to stays its own. A server copies its policy
// when it starts (takeServerPolicy). Lines print the channel's module name.
#define VY_LOG_MODULE "vycomm_net_tcp.cpp"

#include "channel/vycomm_net_access.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "internal/text.hpp"
#include "veridazav/net_tcp.h"

namespace
{

using vy::nettcp::PeerCred;
using vy::nettcp::ServerPolicy;

// Counts distinct keys over the life of the process: removing a policy frees no slot, so a 33rd
// key is refused even when earlier policies were removed.
constexpr uint32_t kMaxPolicies = 32;
// Stands in for the user and group of a TCP peer, which has neither.
constexpr uint32_t kNoId = 0xFFFFFFFFu;
// A local name's key: the bytes after the placeholder, at most 106 (as the address takes them).
constexpr size_t kMaxKeyLen = sizeof(sockaddr_un::sun_path) - 2;

struct PolicySlot {
    // Set when a key takes the slot and not cleared afterwards.
    bool bUsed;
    bool bUnix;
    uint16_t port;
    size_t keyLen;
    char aKey[kMaxKeyLen + 1];
    ServerPolicy stPolicy; // bActive false once removed
    // Kept outside stPolicy so that replacing or removing the policy does not reset the count.
    std::atomic<uint32_t> refused;
};

pthread_mutex_t g_policyMutex = PTHREAD_MUTEX_INITIALIZER;
// Static storage starts zeroed, so every slot begins unused, with an inactive policy and a count
// of 0.
PolicySlot g_aSlots[kMaxPolicies];

// The key of a local name (the placeholder dropped), or of a port when pName is null.
struct Key {
    bool bUnix;
    uint16_t port;
    size_t len;
    // Borrowed from the caller's name and not necessarily terminated at len; valid only as long as
    // that name.
    const char *p;
};

// Setting, starting and counting all build their key here, so they agree on what names a server.
// "@cam" gives the three bytes "cam"; an empty name gives length 0 with a non-null pointer, which
// memcmp() can take.
Key makeKey(const char *pName, size_t nameCap, uint16_t port)
{
    if (!pName)
        return {false, port, 0, nullptr};
    // Reads at most 107 bytes, the placeholder and 106 key bytes, and never beyond nameCap, so a
    // full array without a terminator is fine. Longer names are cut and compare by those bytes.
    const size_t n = strnlen(pName, nameCap < kMaxKeyLen + 1 ? nameCap : kMaxKeyLen + 1);
    return {true, 0, n > 0 ? n - 1 : 0, n > 0 ? pName + 1 : pName};
}

bool slotMatches(const PolicySlot &stSlot, const Key &key)
{
    if (!stSlot.bUsed || stSlot.bUnix != key.bUnix)
        return false;
    if (!key.bUnix)
        return stSlot.port == key.port;
    // Lengths are compared first, so "cam" does not match "cam2" and memcmp() stays within both
    // keys.
    return stSlot.keyLen == key.len && memcmp(stSlot.aKey, key.p, key.len) == 0;
}

// The slot of a key, under g_policyMutex; with bCreate a free slot is taken for it. Null when
// there is none (or no room).
PolicySlot *findSlot_noLock(const Key &key, bool bCreate)
{
    PolicySlot *pstFree = nullptr;
    for (PolicySlot &stSlot : g_aSlots) {
        if (slotMatches(stSlot, key))
            return &stSlot;
        // The scan goes on after noting a free slot, so a key that already has a slot cannot get a
        // second one.
        if (!stSlot.bUsed && !pstFree)
            pstFree = &stSlot;
    }
    if (!bCreate || !pstFree)
        return nullptr;
    // The new slot's policy is still inactive here; the caller stores it under the same lock.
    pstFree->bUsed = true;
    pstFree->bUnix = key.bUnix;
    pstFree->port = key.port;
    pstFree->keyLen = key.len;
    if (key.len > 0)
        memcpy(pstFree->aKey, key.p, key.len);
    pstFree->aKey[key.len] = '\0';
    return pstFree;
}

// "a.b.c.d/len" or "a.b.c.d" into a masked network; false when it does not parse.
bool parseNet(const char *pText, in_addr_t *pNet, in_addr_t *pMask)
{
    char aAddr[INET_ADDRSTRLEN];
    const char *pSlash = strchr(pText, '/');
    const size_t addrLen = pSlash ? static_cast<size_t>(pSlash - pText) : strlen(pText);
    // At most 15 characters fit, the longest dotted IPv4 address.
    if (addrLen == 0 || addrLen >= sizeof aAddr)
        return false;
    memcpy(aAddr, pText, addrLen);
    aAddr[addrLen] = '\0';
    in_addr addr;
    if (inet_pton(AF_INET, aAddr, &addr) != 1)
        return false;
    unsigned long prefix = 32;
    if (pSlash) {
        char *pEnd = nullptr;
        // strtoul() would also accept leading blanks and a sign, so the first character must be a
        // digit.
        if (pSlash[1] < '0' || pSlash[1] > '9')
            return false;
        prefix = strtoul(pSlash + 1, &pEnd, 10);
        if (*pEnd || prefix > 32)
            return false;
    }
    const uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    *pMask = htonl(mask);
    *pNet = addr.s_addr & *pMask;
    return true;
}

// With a count of 0 the list is not read and may be null.
bool inList(uint32_t id, const uint32_t *pIds, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (pIds[i] == id)
            return true;
    return false;
}

// One match is enough: root by flag, a listed user, the primary group or a supplementary group.
// Without flags or entries nobody is allowed, and uid 0 gets no special treatment unless the root
// flag is set.
bool idsAllowPeer(uint32_t flags, const uint32_t *pUids, uint32_t nUids, const uint32_t *pGids,
                  uint32_t nGids, const PeerCred &stPeer)
{
    // Also keeps the placeholder ids of a TCP peer from matching a list entry.
    if (!stPeer.stId.bUnixSocket)
        return false;
    const uint32_t uid = stPeer.stId.uid;
    if ((uid == 0 && (flags & VY_NET_ACCESS_ROOT)) || inList(uid, pUids, nUids))
        return true;
    if (inList(stPeer.stId.gid, pGids, nGids))
        return true;
    for (uint32_t i = 0; i < stPeer.nGroups; ++i)
        if (inList(stPeer.aGroups[i], pGids, nGids))
            return true;
    return false;
}

// Validates and copies a caller's policy into a server's form; false after its error line.
bool copyPolicy(const Key &key, const NetTcpServerPolicy &stIn, ServerPolicy *pstOut,
                const char *pFunc)
{
    const NetAccessIds &stIds = stIn.stAllow;
    // An empty bind address counts as none given.
    const bool bBind = stIn.pBindIp && *stIn.pBindIp;
    if (stIn.flags) {
        VY_LOG_ERR_AT(pFunc, "if (pstPolicy->flags)\n");
        return false;
    }
    if (key.bUnix && (bBind || stIn.nPeerNets)) {
        VY_LOG_ERR_AT(pFunc, "if (pUnixPath && (pstPolicy->pBindIp || pstPolicy->nPeerNets))\n");
        return false;
    }
    if (!key.bUnix && (stIds.flags || stIds.nUids || stIds.nGids)) {
        VY_LOG_ERR_AT(pFunc, "if (!pUnixPath && pstPolicy->stAllow: TCP peers have no user)\n");
        return false;
    }
    // Must come before the copies below, which write into fixed arrays of these sizes.
    if (stIds.nUids > VY_NET_ACCESS_MAX_IDS || stIds.nGids > VY_NET_ACCESS_MAX_IDS ||
        stIn.nPeerNets > VY_NET_ACCESS_MAX_NETS) {
        VY_LOG_ERR_AT(pFunc, "Too many entries: nUids %u, nGids %u, nPeerNets %u!\n", stIds.nUids,
                      stIds.nGids, stIn.nPeerNets);
        return false;
    }
    if ((!stIds.pUids && stIds.nUids) || (!stIds.pGids && stIds.nGids) ||
        (!stIn.ppPeerNets && stIn.nPeerNets)) {
        VY_LOG_ERR_AT(pFunc, "A list without entries has a count!\n");
        return false;
    }
    // Also leaves pRefused null; takeServerPolicy() sets it in the server's copy.
    memset(pstOut, 0, sizeof *pstOut);
    pstOut->bActive = true;
    pstOut->bUnix = key.bUnix;
    // The key is not terminated by its own length, so the precision limits what is printed.
    if (key.bUnix)
        snprintf(pstOut->aWhere, sizeof pstOut->aWhere, "@%.*s", static_cast<int>(key.len), key.p);
    else
        snprintf(pstOut->aWhere, sizeof pstOut->aWhere, "port %u", key.port);
    pstOut->flags = stIds.flags;
    pstOut->nUids = stIds.nUids;
    if (stIds.nUids)
        memcpy(pstOut->aUids, stIds.pUids, stIds.nUids * sizeof(uint32_t));
    pstOut->nGids = stIds.nGids;
    if (stIds.nGids)
        memcpy(pstOut->aGids, stIds.pGids, stIds.nGids * sizeof(uint32_t));
    pstOut->bindAddr = htonl(INADDR_ANY);
    in_addr addr;
    if (bBind) {
        if (inet_pton(AF_INET, stIn.pBindIp, &addr) != 1) {
            VY_LOG_ERR_AT(pFunc, "Invalid bind address: %.64s!\n", stIn.pBindIp);
            return false;
        }
        pstOut->bindAddr = addr.s_addr;
    }
    // A bad entry fails the whole policy, with pstOut already partly filled; the caller must then
    // discard it.
    for (uint32_t i = 0; i < stIn.nPeerNets; ++i) {
        const char *pNet = stIn.ppPeerNets[i];
        if (!pNet || !parseNet(pNet, &pstOut->aNet[i], &pstOut->aMask[i])) {
            VY_LOG_ERR_AT(pFunc, "Invalid peer network: %.64s!\n", pNet ? pNet : "(null)");
            return false;
        }
    }
    pstOut->nNets = stIn.nPeerNets;
    return true;
}

} // namespace

// On failure ppCall names the step that failed and errno holds its reason, so callers must print
// errno before anything changes it.
bool vy::nettcp::readPeer(int fd, PeerCred *pstPeer, const char **ppCall)
{
    // Fields that do not apply stay zero: address text and port for a local peer, pid and groups
    // for a TCP peer.
    memset(pstPeer, 0, sizeof *pstPeer);
    sockaddr_storage addr;
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        *ppCall = "getsockname()";
        return false;
    }
    NetPeerId &stId = pstPeer->stId;
    if (addr.ss_family == AF_UNIX) {
        ucred cred;
        socklen_t credLen = sizeof cred;
        // The kernel recorded these credentials when the connection was made; they do not follow
        // later changes in the peer.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
            *ppCall = "getsockopt(SO_PEERCRED)";
            return false;
        }
        stId.bUnixSocket = 1;
        stId.uid = cred.uid;
        stId.gid = cred.gid;
        stId.pid = cred.pid;
        // Older kernels and emulators know no SO_PEERGROUPS: the primary group is all there is.
        gid_t aGroups[kMaxPeerGroups];
        socklen_t groupsLen = sizeof aGroups;
        // The call also fails when the peer has more groups than the array holds. nGroups then
        // stays 0 and only the primary group counts.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, aGroups, &groupsLen) == 0) {
            // The kernel returns bytes: 12 bytes are three groups.
            pstPeer->nGroups = static_cast<uint32_t>(groupsLen / sizeof(gid_t));
            for (uint32_t i = 0; i < pstPeer->nGroups; ++i)
                pstPeer->aGroups[i] = aGroups[i];
        }
        return true;
    }
    if (addr.ss_family != AF_INET) {
        // getsockname() succeeded, so errno is set by hand for the caller's message.
        errno = EAFNOSUPPORT;
        *ppCall = "getsockname()";
        return false;
    }
    sockaddr_in peer;
    socklen_t peerLen = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0) {
        *ppCall = "getpeername()";
        return false;
    }
    stId.uid = kNoId;
    stId.gid = kNoId;
    inet_ntop(AF_INET, &peer.sin_addr, stId.aIp, sizeof stId.aIp);
    stId.port = ntohs(peer.sin_port);
    // Kept in network byte order, as the policy's networks and masks are.
    pstPeer->addr = peer.sin_addr.s_addr;
    return true;
}

bool vy::nettcp::idsAllow(const NetAccessIds &stIds, const PeerCred &stPeer)
{
    return idsAllowPeer(stIds.flags, stIds.pUids, stIds.nUids, stIds.pGids, stIds.nGids, stPeer);
}

// The copy is a snapshot: a policy set later does not reach a server that already took its own.
void vy::nettcp::takeServerPolicy(const NetTcpServerAttr &stAttr, ServerPolicy *pstPolicy)
{
    const Key key = stAttr.bUnixSocket ? makeKey(stAttr.aUnixPath, sizeof stAttr.aUnixPath, 0)
                                       : makeKey(nullptr, 0, stAttr.port);
    vy::ScopedLock lock(g_policyMutex);
    // Looking up without creating keeps servers that have no policy from using up slots.
    PolicySlot *pstSlot = findSlot_noLock(key, false);
    if (pstSlot && pstSlot->stPolicy.bActive) {
        *pstPolicy = pstSlot->stPolicy;
        // The pointer outlives the lock because the table is static and the slot keeps its key.
        pstPolicy->pRefused = &pstSlot->refused;
    } else {
        // No policy, or a removed one: bActive is false, so admitConnection() accepts everyone,
        // and the server binds to all interfaces.
        memset(pstPolicy, 0, sizeof *pstPolicy);
        pstPolicy->bindAddr = htonl(INADDR_ANY);
    }
}

// Only decides, logs and counts; the descriptor stays open either way, and closing it is left to
// the caller.
bool vy::nettcp::admitConnection(const ServerPolicy &stPolicy, int connFd, const char *pFunc)
{
    if (!stPolicy.bActive)
        return true;
    PeerCred stPeer;
    const char *pCall = "";
    const bool bKnown = readPeer(connFd, &stPeer, &pCall);
    const NetPeerId &stId = stPeer.stId;
    // A peer that cannot be identified is refused, not let through.
    if (!bKnown) {
        VY_LOG_WARN_AT(pFunc, "Refused a peer on %s: %s Failed: %s\n", stPolicy.aWhere, pCall,
                       vy::errText(errno));
    } else if (stPolicy.bUnix) {
        if (idsAllowPeer(stPolicy.flags, stPolicy.aUids, stPolicy.nUids, stPolicy.aGids,
                         stPolicy.nGids, stPeer))
            return true;
        VY_LOG_WARN_AT(pFunc, "Refused uid %u gid %u pid %d on %s: not an allowed user or group\n",
                       stId.uid, stId.gid, static_cast<int>(stId.pid), stPolicy.aWhere);
    } else {
        // An empty network list admits any TCP peer, whereas empty id lists admit no local one.
        if (stPolicy.nNets == 0)
            return true;
        for (uint32_t i = 0; i < stPolicy.nNets; ++i)
            if ((stPeer.addr & stPolicy.aMask[i]) == stPolicy.aNet[i])
                return true;
        VY_LOG_WARN_AT(pFunc, "Refused %s:%u on %s: not in an allowed network\n", stId.aIp,
                       stId.port, stPolicy.aWhere);
    }
    // Relaxed order is enough: the count guards no other data.
    if (stPolicy.pRefused)
        stPolicy.pRefused->fetch_add(1, std::memory_order_relaxed);
    return false;
}

extern "C" {

// A null policy removes the existing one; removing what was not set succeeds.
VY_API int32_t VerIdAzav_NetTcp_setServerPolicy(const char *pUnixPath, uint16_t port,
                                                const NetTcpServerPolicy *pstPolicy)
{
    const Key key = makeKey(pUnixPath, kMaxKeyLen + 1, port);
    ServerPolicy stCopy;
    // The zeroed copy has bActive false, so storing it is what removes a policy.
    memset(&stCopy, 0, sizeof stCopy);
    // Validated before the lock is taken, so a rejected policy leaves the one in force unchanged.
    if (pstPolicy && !copyPolicy(key, *pstPolicy, &stCopy, __func__))
        return -1;
    vy::ScopedLock lock(g_policyMutex);
    PolicySlot *pstSlot = findSlot_noLock(key, pstPolicy != nullptr);
    if (!pstSlot) {
        if (!pstPolicy)
            return 0; // nothing to remove
        VY_LOG_ERR("No room for the policy of %s: %u names and ports have one!\n", stCopy.aWhere,
                   kMaxPolicies);
        return -1;
    }
    pstSlot->stPolicy = stCopy;
    return 0;
}

// The count covers all policies this key has had and can still be read after removal; an unknown
// key gives 0.
VY_API uint32_t VerIdAzav_NetTcp_getRefusedCount(const char *pUnixPath, uint16_t port)
{
    const Key key = makeKey(pUnixPath, kMaxKeyLen + 1, port);
    vy::ScopedLock lock(g_policyMutex);
    const PolicySlot *pstSlot = findSlot_noLock(key, false);
    return pstSlot ? pstSlot->refused.load(std::memory_order_relaxed) : 0;
}

VY_API int32_t VerIdAzav_NetTcp_getPeerId(int32_t socketFd, NetPeerId *pstPeer)
{
    VY_GUARD(!pstPeer, "if (!pstPeer)\n", -1);
    // Read into a local record first, so the caller's is untouched on failure; the supplementary
    // groups are not handed out.
    PeerCred stPeer;
    const char *pCall = "";
    if (!vy::nettcp::readPeer(socketFd, &stPeer, &pCall)) {
        VY_LOG_ERR("%s Failed, socketFd: %d, Error: %s!\n", pCall, static_cast<int>(socketFd),
                   vy::errText(errno));
        return -1;
    }
    *pstPeer = stPeer.stId;
    return 0;
}

} // extern "C"
