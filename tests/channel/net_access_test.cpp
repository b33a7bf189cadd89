// SPDX-License-Identifier: MIT
// Who may call the channel: peer identity, the servers' policies (local users and groups, TCP
// bind address and peer networks), per-command policies of a service and the client that checks
// whom it talks to. Peers of other users are forked children that switched user; TCP peers of
// other hosts live in network namespaces.
#include "support/common.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.hpp"
#include "support/emulation.hpp"
#include "support/netns.hpp"
#include "support/tcp_peer.hpp"

namespace net_access_test
{

const ModuleLines kLog("vycomm_net_tcp.cpp");
const ModuleLines kServiceLog("vycomm_net_service.cpp");

constexpr uint32_t kNobody = 65534;
constexpr uint32_t kGroup = 4242; // a group no one has on this machine

// Whether a child can become uid 65534 with group 4242 (root, and in a user namespace only with
// those ids mapped). Probed once.
bool canSwitchUsers()
{
    static const bool s_bCan =
        geteuid() == 0 && runInChild([] {
                              const gid_t group = kGroup;
                              return setgroups(1, &group) == 0 &&
                                             setresgid(kGroup, kGroup, kGroup) == 0 &&
                                             setresuid(kNobody, kNobody, kNobody) == 0
                                         ? 0
                                         : 1;
                          }).status == 0;
    return s_bCan;
}

#define SKIP_UNLESS_ROOT()                                                                         \
    if (!canSwitchUsers())                                                                         \
    GTEST_SKIP() << "needs root that may become uid 65534 and gid 4242 to run peers as other "     \
                    "users"

// ---------------------------------------------------------------- servers and peers

// What a server's connections received, and who they saw.
struct Served {
    std::mutex mutex;
    std::string bytes;
    std::vector<uint32_t> uids; // NetPeerId::uid of each connection's first chunk
};

// A record for a server that never stops: it lives (unfreed, reachable from here) for the rest of
// the process, which its connection threads may outlast.
Served *g_apServed[32];
std::atomic<int> g_nServed{0};

Served &lastingServed()
{
    Served *pstServed = new Served;
    g_apServed[g_nServed++ % 32] = pstServed;
    return *pstServed;
}

// Echoes each chunk and records it.
int32_t onEcho(ServerConn *pstConn, uint8_t *pData, int32_t count)
{
    if (pstConn->bExit)
        return 0;
    Served *pstServed = static_cast<Served *>(pstConn->pArg);
    NetPeerId stPeer;
    const bool bPeer = VerIdAzav_NetTcp_getPeerId(pstConn->socketFd, &stPeer) == 0;
    {
        std::lock_guard<std::mutex> lock(pstServed->mutex);
        pstServed->bytes.append(reinterpret_cast<char *>(pData), static_cast<size_t>(count));
        pstServed->uids.push_back(bPeer ? stPeer.uid : 0xDEADu);
    }
    return VerIdAzav_NetTcp_send(pstConn->socketFd, pData, static_cast<uint32_t>(count)) ==
                   static_cast<uint32_t>(count)
               ? 0
               : -1;
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a local name or TCP port is listening, from /proc (a probing connect would meet the
// policy under test).
bool listening(const std::string &name)
{
    return fileText("/proc/net/unix").find(" @" + name.substr(1) + "\n") != std::string::npos;
}

bool listening(uint16_t port)
{
    char aPort[8];
    snprintf(aPort, sizeof aPort, ":%04X ", port);
    std::istringstream lines(fileText("/proc/net/tcp"));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(aPort);
        if (at != std::string::npos && at < 30 && line.find(" 0A ") != std::string::npos)
            return true;
    }
    return false;
}

// Starts a callback server on its own thread (it never returns; pstServed lives for the
// process) and waits until it listens.
void startServer(const std::string &name, uint16_t port, Served *pstServed)
{
    NetTcpServerAttr attr = {};
    attr.bUnixSocket = name.empty() ? 0 : 1;
    attr.port = port;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", name.c_str());
    attr.pProcRecvDataFuncPtr = onEcho;
    attr.pArg = pstServed;
    std::thread([attr]() mutable { VerIdAzav_NetTcp_startServer(&attr); }).detach();
    EXPECT_TRUE(waitFor([&] { return name.empty() ? listening(port) : listening(name); }, 3000));
}

int32_t setLocalPolicy(const std::string &name, uint32_t flags, const std::vector<uint32_t> &uids,
                       const std::vector<uint32_t> &gids)
{
    NetTcpServerPolicy policy = {};
    policy.stAllow = {flags, uids.data(), static_cast<uint32_t>(uids.size()), gids.data(),
                      static_cast<uint32_t>(gids.size())};
    return VerIdAzav_NetTcp_setServerPolicy(name.c_str(), 0, &policy);
}

// Sends text and reads as much back (or less, once the peer closes); "" after a refusal.
std::string echo(int fd, const std::string &text)
{
    if (fd < 0 ||
        send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return "";
    std::string got;
    char aBuf[256];
    while (got.size() < text.size()) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 3000) != 1)
            break;
        const ssize_t n = recv(fd, aBuf, sizeof aBuf, 0);
        if (n <= 0)
            break;
        got.append(aBuf, static_cast<size_t>(n));
    }
    return got;
}

// A peer of another user: who it runs as.
struct User {
    uint32_t uid;
    uint32_t gid;
    std::vector<gid_t> groups; // supplementary
};

const User kNobodyUser = {kNobody, kNobody, {}};

// Runs fn in a forked child as the user; its output is what fn printed, its status fn's result
// (100 when the user could not be taken on).
ChildResult runAs(const User &user, const std::function<int()> &fn)
{
    return runInChild([&] {
        if (setgroups(user.groups.size(), user.groups.data()) != 0 ||
            setresgid(user.gid, user.gid, user.gid) != 0 ||
            setresuid(user.uid, user.uid, user.uid) != 0)
            return 100;
        return fn();
    });
}

// A child's echo through a local name: prints its pid and what came back; 0 when served.
int childEcho(const std::string &name, const std::string &text)
{
    const int fd = connectLocal(name);
    const std::string got = echo(fd, text);
    printf("%d %s", static_cast<int>(getpid()), got.c_str());
    return got == text ? 0 : 1;
}

// ---------------------------------------------------------------- peer identity

TEST(NetTcpPeerId, LocalAndTcpPeersAndBadSockets)
{
    SocketPair pair;
    NetPeerId peer;
    memset(&peer, 0x5A, sizeof peer);
    ASSERT_EQ(VerIdAzav_NetTcp_getPeerId(pair.a, &peer), 0);
    EXPECT_EQ(peer.bUnixSocket, 1u);
    EXPECT_EQ(peer.uid, geteuid());
    EXPECT_EQ(peer.gid, getegid());
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_STREQ(peer.aIp, "");
    EXPECT_EQ(peer.port, 0);

    TcpListener listener;
    const int client = connectTcp(listener.port);
    ASSERT_GE(client, 0);
    const int server = accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(server, 0);
    ASSERT_EQ(VerIdAzav_NetTcp_getPeerId(server, &peer), 0);
    EXPECT_EQ(peer.bUnixSocket, 0u);
    EXPECT_EQ(peer.uid, 0xFFFFFFFFu); // never taken for root
    EXPECT_EQ(peer.gid, 0xFFFFFFFFu);
    EXPECT_EQ(peer.pid, 0);
    EXPECT_STREQ(peer.aIp, "127.0.0.1");
    EXPECT_EQ(peer.port, localPort(client));
    close(server);
    close(client);

    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    Captured c = capture([&] { EXPECT_EQ(VerIdAzav_NetTcp_getPeerId(aPipe[0], &peer), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetTcp_getPeerId",
                       "getsockname() Failed, socketFd: " + std::to_string(aPipe[0]) +
                           ", Error: " + strerror(ENOTSOCK) + "!\n"));
    close(aPipe[0]);
    close(aPipe[1]);
    c = capture([&] { EXPECT_EQ(VerIdAzav_NetTcp_getPeerId(pair.a, nullptr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_NetTcp_getPeerId", "if (!pstPeer)\n"));
}

// ---------------------------------------------------------------- server policies

TEST(NetTcpPolicy, SetRefusesPoliciesThatCannotHold)
{
    const uint32_t aIds[VY_NET_ACCESS_MAX_IDS + 1] = {};
    const char *aNets[] = {"192.0.2.0/24", "192.0.2.0/33", "192.0.2/24", "x", "10.0.0.1/"};
    struct Case {
        const char *name;
        const char *pUnixPath;
        std::function<void(NetTcpServerPolicy &)> set;
        std::string err;
    };
    const std::string kFunc = "VerIdAzav_NetTcp_setServerPolicy";
    const std::string kLocalMix =
        "if (pUnixPath && (pstPolicy->pBindIp || pstPolicy->nPeerNets))\n";
    const std::string kTcpMix = "if (!pUnixPath && pstPolicy->stAllow: TCP peers have no user)\n";
    auto nets = [&](int i) {
        return [&aNets, i](NetTcpServerPolicy &p) {
            p.ppPeerNets = aNets + i;
            p.nPeerNets = 1;
        };
    };
    const Case kCases[] = {
        {"LocalWithNets", "@x", nets(0), kLocalMix},
        {"LocalWithBind", "@x", [](NetTcpServerPolicy &p) { p.pBindIp = "127.0.0.1"; }, kLocalMix},
        {"TcpWithUsers", nullptr,
         [&](NetTcpServerPolicy &p) {
             p.stAllow.pUids = aIds;
             p.stAllow.nUids = 1;
         },
         kTcpMix},
        {"TcpWithRootFlag", nullptr,
         [](NetTcpServerPolicy &p) { p.stAllow.flags = VY_NET_ACCESS_ROOT; }, kTcpMix},
        {"TooManyUsers", "@x",
         [&](NetTcpServerPolicy &p) {
             p.stAllow.pUids = aIds;
             p.stAllow.nUids = VY_NET_ACCESS_MAX_IDS + 1;
         },
         "Too many entries: nUids 33, nGids 0, nPeerNets 0!\n"},
        {"CountWithoutList", "@x", [](NetTcpServerPolicy &p) { p.stAllow.nGids = 1; },
         "A list without entries has a count!\n"},
        {"Reserved", "@x", [](NetTcpServerPolicy &p) { p.flags = 1; }, "if (pstPolicy->flags)\n"},
        {"BadBind", nullptr, [](NetTcpServerPolicy &p) { p.pBindIp = "127.0.0.256"; },
         "Invalid bind address: 127.0.0.256!\n"},
        {"PrefixTooLong", nullptr, nets(1), "Invalid peer network: 192.0.2.0/33!\n"},
        {"ShortAddress", nullptr, nets(2), "Invalid peer network: 192.0.2/24!\n"},
        {"NoAddress", nullptr, nets(3), "Invalid peer network: x!\n"},
        {"EmptyPrefix", nullptr, nets(4), "Invalid peer network: 10.0.0.1/!\n"},
    };
    for (const Case &k : kCases) {
        NetTcpServerPolicy policy = {};
        k.set(policy);
        Captured c = capture(
            [&] { EXPECT_EQ(VerIdAzav_NetTcp_setServerPolicy(k.pUnixPath, 1, &policy), -1); });
        EXPECT_EQ(normalize(c.err), kLog.err(kFunc, k.err)) << k.name;
    }
    // Nothing was attached; removing what is not there is no failure.
    EXPECT_EQ(VerIdAzav_NetTcp_getRefusedCount("@x", 0), 0u);
    EXPECT_EQ(VerIdAzav_NetTcp_setServerPolicy("@x", 0, nullptr), 0);
}

TEST(NetTcpPolicy, LocalServerRefusesUnlistedUsersUnreadAndServesTheOthers)
{
    SKIP_UNLESS_ROOT();
    Served &served = lastingServed();
    const std::string name = uniqueLocalName("policy");
    ASSERT_EQ(setLocalPolicy(name, VY_NET_ACCESS_ROOT, {}, {kGroup}), 0);
    startServer(name, 0, &served);
    LogLevelGuard level(VY_LEVEL_ERROR | VY_LEVEL_WARN, 0);

    // A connection of root's, open across the refusal.
    const int fd = connectLocal(name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(echo(fd, "first"), "first");

    ChildResult r;
    Captured c = capture([&] {
        r = runAs(kNobodyUser, [&] { return childEcho(name, "secret"); });
        waitFor([&] { return VerIdAzav_NetTcp_getRefusedCount(name.c_str(), 0) == 1; }, 3000);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string pid = r.out.substr(0, r.out.find(' '));
    EXPECT_EQ(r.out, pid + " "); // closed without an answer
    EXPECT_EQ(VerIdAzav_NetTcp_getRefusedCount(name.c_str(), 0), 1u);
    EXPECT_EQ(normalize(c.out), kLog.warn("VerIdAzav_NetTcp_startServer",
                                          "Refused uid 65534 gid 65534 pid " + pid + " on " + name +
                                              ": not an allowed user or group\n"));
    EXPECT_EQ(c.err, "");

    // Served meanwhile and after: root's open connection, a member of the group.
    EXPECT_EQ(echo(fd, "second"), "second");
    close(fd);
    r = runAs({kNobody, kGroup, {}}, [&] { return childEcho(name, "grouped"); });
    EXPECT_EQ(r.status, 0) << r.out;
    {
        std::lock_guard<std::mutex> lock(served.mutex);
        EXPECT_EQ(served.bytes, "firstsecondgrouped"); // nothing of the refused peer's
        EXPECT_EQ(served.uids, (std::vector<uint32_t>{0, 0, kNobody}));
    }
    EXPECT_EQ(VerIdAzav_NetTcp_getRefusedCount(name.c_str(), 0), 1u);
    // '#' names the same server as '@'.
    EXPECT_EQ(VerIdAzav_NetTcp_getRefusedCount(("#" + name.substr(1)).c_str(), 0), 1u);
}

TEST(NetTcpPolicy, LocalUsersGroupsAndRoot)
{
    SKIP_UNLESS_ROOT();
    const User kRoot = {0, 0, {}};
    struct Case {
        const char *name = "";
        bool bPolicy = true;
        uint32_t flags = 0;
        std::vector<uint32_t> uids = {};
        std::vector<uint32_t> gids = {};
        User peer = {0, 0, {}};
        bool served = false;
        bool bGroups = false; // judged by a supplementary group (SO_PEERGROUPS)
    };
    const Case kCases[] = {
        {.name = "NoPolicyServesAnyone", .bPolicy = false, .peer = kNobodyUser, .served = true},
        {.name = "NamedUser", .uids = {kNobody}, .peer = kNobodyUser, .served = true},
        {.name = "OtherUser", .uids = {1000}, .peer = kNobodyUser},
        {.name = "PrimaryGroup", .gids = {kGroup}, .peer = {kNobody, kGroup, {}}, .served = true},
        {.name = "SupplementaryGroup",
         .gids = {kGroup},
         .peer = {kNobody, kNobody, {kGroup}},
         .served = true,
         .bGroups = true},
        {.name = "RootNotNamed", .uids = {1000}, .peer = kRoot},
        {.name = "RootNamed", .uids = {0}, .peer = kRoot, .served = true},
        {.name = "RootByFlag", .flags = VY_NET_ACCESS_ROOT, .peer = kRoot, .served = true},
        {.name = "RootFlagIsNotAnyone", .flags = VY_NET_ACCESS_ROOT, .peer = kNobodyUser},
        {.name = "EmptyPolicyAllowsNoOne", .peer = kRoot},
    };
    LogLevelGuard level(VY_LEVEL_ERROR, 0);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case &k = kCases[i];
        if (k.bGroups && underEmulation())
            continue; // qemu-user may not pass SO_PEERGROUPS on
        const std::string name = uniqueLocalName(k.name);
        if (k.bPolicy) {
            ASSERT_EQ(setLocalPolicy(name, k.flags, k.uids, k.gids), 0) << k.name;
        }
        startServer(name, 0, &lastingServed());
        const ChildResult r = runAs(k.peer, [&] { return childEcho(name, "hi"); });
        EXPECT_EQ(r.status, k.served ? 0 : 1) << k.name << ": " << r.out;
        EXPECT_EQ(VerIdAzav_NetTcp_getRefusedCount(name.c_str(), 0), k.served ? 0u : 1u) << k.name;
    }
}

// A TCP connect to addr:port from the calling thread's namespace; the socket or -1.
int connectTo(const char *pAddr, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, pAddr, &a.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

TEST(NetTcpPolicy, TcpServerBoundToLoopbackIsNotReachableFromAnotherHost)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create("192.0.2.1/24", "192.0.2.2/24"));
        Served &boundServed = lastingServed(), &openServed = lastingServed();
        const uint16_t bound = freeTcpPort();
        const uint16_t open = static_cast<uint16_t>(bound == 65535 ? 1024 : bound + 1);
        NetTcpServerPolicy policy = {};
        policy.pBindIp = "127.0.0.1";
        ASSERT_EQ(VerIdAzav_NetTcp_setServerPolicy(nullptr, bound, &policy), 0);
        LogLevelGuard level(VY_LEVEL_ERROR, 0);
        startServer("", bound, &boundServed);
        startServer("", open, &openServed); // no policy: every address, as before
        int fdBound = -2, fdOpen = -2;
        peer.run([&] {
            fdBound = connectTo("192.0.2.1", bound);
            fdOpen = connectTo("192.0.2.1", open);
        });
        EXPECT_EQ(fdBound, -1);
        EXPECT_EQ(echo(fdOpen, "via veth"), "via veth");
        const int fdLoop = connectTo("127.0.0.1", bound);
        EXPECT_EQ(echo(fdLoop, "on loopback"), "on loopback");
        for (int fd : {fdOpen, fdLoop})
            if (fd >= 0)
                close(fd);
    });
}

TEST(NetTcpPolicy, TcpPeerNetworksAllowOneHostAndRefuseAnother)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs a, b;
        ASSERT_TRUE(a.create("192.0.2.1/24", "192.0.2.2/24", "vyveth0", "vyveth1"));
        ASSERT_TRUE(b.create("198.51.100.1/24", "198.51.100.2/24", "vyveth2", "vyveth3"));
        Served &served = lastingServed();
        const uint16_t port = freeTcpPort();
        const char *aNets[] = {"192.0.2.0/24", "203.0.113.7"};
        NetTcpServerPolicy policy = {};
        policy.ppPeerNets = aNets;
        policy.nPeerNets = 2;
        ASSERT_EQ(VerIdAzav_NetTcp_setServerPolicy(nullptr, port, &policy), 0);
        LogLevelGuard level(VY_LEVEL_ERROR | VY_LEVEL_WARN, 0);
        startServer("", port, &served);
        std::string gotA, gotB;
        uint16_t portB = 0;
        Captured c = capture([&] {
            a.run([&] {
                const int fd = connectTo("192.0.2.1", port);
                gotA = echo(fd, "from a");
                if (fd >= 0)
                    close(fd);
            });
            b.run([&] {
                const int fd = connectTo("198.51.100.1", port);
                portB = fd >= 0 ? localPort(fd) : 0;
                gotB = echo(fd, "from b");
                if (fd >= 0)
                    close(fd);
            });
            waitFor([&] { return VerIdAzav_NetTcp_getRefusedCount(nullptr, port) == 1; }, 3000);
        });
        EXPECT_EQ(gotA, "from a");
        EXPECT_EQ(gotB, "");
        EXPECT_EQ(VerIdAzav_NetTcp_getRefusedCount(nullptr, port), 1u);
        EXPECT_EQ(normalize(c.out),
                  kLog.warn("VerIdAzav_NetTcp_startServer",
                            "Refused 198.51.100.2:" + std::to_string(portB) + " on port " +
                                std::to_string(port) + ": not in an allowed network\n"));
        std::lock_guard<std::mutex> lock(served.mutex);
        EXPECT_EQ(served.bytes, "from a");
    });
}

// ---------------------------------------------------------------- per-command policies

std::atomic<int> g_handlerRuns{0};

int32_t onCount(const NetServiceCtx *pstCtx, const ArgsMgr *, NetServiceReply *pstReply)
{
    g_handlerRuns++;
    return VerIdAzav_NetService_addItemf(pstReply, "%s by %d", pstCtx->pCmd,
                                         pstCtx->pstPeer && pstCtx->pstPeer->bUnixSocket
                                             ? static_cast<int>(pstCtx->pstPeer->uid)
                                             : -1);
}

const uint32_t kAdmins[] = {kGroup};
const NetAccessIds kAdminIds = {VY_NET_ACCESS_ROOT, nullptr, 0, kAdmins, 1};
const NetServiceCmd kCmds[] = {{"open", onCount, nullptr}, {"admin", onCount, nullptr}};
const NetAccessIds *const kAccess[] = {nullptr, &kAdminIds};

// Starts the service on a local name or (name "") a TCP port, and waits until it listens.
void startService(const std::string &name, uint16_t port)
{
    NetServiceAttr attr = {};
    attr.bUnixSocket = name.empty() ? 0 : 1;
    attr.port = port;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", name.c_str());
    attr.pstCmds = kCmds;
    attr.nCmdCount = 2;
    attr.ppCmdAccess = kAccess;
    std::thread([attr] { VerIdAzav_NetService_start(&attr); }).detach();
    EXPECT_TRUE(waitFor([&] { return name.empty() ? listening(port) : listening(name); }, 3000));
}

// One request on fd: "<result> <first item>", or "" when no reply came.
std::string call(int fd, const char *pCmd)
{
    Packet stReq = {};
    if (fd < 0 || VerIdAzav_Packet_makeWithKeyValue(pCmd, nullptr, 1, &stReq) != 0)
        return "";
    const std::string bytes(reinterpret_cast<char *>(stReq.pPackData), stReq.packLen);
    VerIdAzav_Packet_free(&stReq);
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        return "";
    RingBufferAttr ringAttr = {};
    ringAttr.bufSize = 4096;
    snprintf(ringAttr.aName, sizeof ringAttr.aName, "call");
    RingBuffer *pstRing = nullptr;
    if (VerIdAzav_RingBuffer_create(&pstRing, &ringAttr) != 0)
        return "";
    RawPacket stRaw;
    VerIdAzav_Packet_init(&stRaw);
    std::string out;
    if (VerIdAzav_NetTcp_recvPacket(fd, pstRing, 3, &stRaw) == 0) {
        KeyValue kv = {};
        uint32_t seq = 0;
        if (VerIdAzav_Packet_parse(reinterpret_cast<Packet *>(&stRaw), &kv, &seq) >= 0) {
            ArgsMgr args = {};
            if (kv.pValue)
                VerIdAzav_Packet_parseArgs(kv.pValue, &args);
            out = std::string(kv.pKey) + " " + (args.count > 0 ? args.apArgs[0] : "");
            VerIdAzav_Packet_freeKeyValue(&kv);
        }
        VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&stRaw));
    }
    VerIdAzav_RingBuffer_destroy(&pstRing);
    return out;
}

// A child's calls of both commands, printed one a line after its pid.
int childCalls(const std::string &name)
{
    const int fd = connectLocal(name);
    printf("%d\n%s\n%s\n", static_cast<int>(getpid()), call(fd, "admin").c_str(),
           call(fd, "open").c_str());
    return 0;
}

TEST(NetServiceAccess, CommandPolicyAnswersTheAllowedAndRefusesTheOthers)
{
    SKIP_UNLESS_ROOT();
    const std::string name = uniqueLocalName("cmds");
    startService(name, 0);
    const uint16_t port = freeTcpPort();
    startService("", port);
    LogLevelGuard level(VY_LEVEL_ERROR | VY_LEVEL_WARN, 0);

    const int fd = connectLocal(name);
    const int runs = g_handlerRuns;
    EXPECT_EQ(call(fd, "admin"), "0 admin by 0"); // root, by the flag
    EXPECT_EQ(g_handlerRuns, runs + 1);

    ChildResult r;
    Captured c = capture([&] { r = runAs(kNobodyUser, [&] { return childCalls(name); }); });
    const std::string pid = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(r.out, pid + "\n125 'admin' is not allowed for uid 65534\n0 open by 65534\n");
    EXPECT_EQ(g_handlerRuns, runs + 2); // "open" only
    EXPECT_EQ(normalize(c.out),
              kServiceLog.warn("NetService_answer", "Refused 'admin' to uid 65534 gid 65534 pid " +
                                                        pid + ": not an allowed user or group\n"));

    r = runAs({kNobody, kGroup, {}}, [&] { return childCalls(name); });
    const std::string pid2 = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(r.out, pid2 + "\n0 admin by 65534\n0 open by 65534\n");
    EXPECT_EQ(g_handlerRuns, runs + 4);

    // A TCP peer has no user: only commands without a policy.
    const int tcp = connectTcp(port);
    c = capture([&] {
        EXPECT_EQ(call(tcp, "admin"), "125 'admin' is not allowed for uid -1");
        EXPECT_EQ(call(tcp, "open"), "0 open by -1");
    });
    EXPECT_EQ(normalize(c.out),
              kServiceLog.warn("NetService_answer",
                               "Refused 'admin' to 127.0.0.1:" + std::to_string(localPort(tcp)) +
                                   ": TCP peers have no user\n"));
    EXPECT_EQ(g_handlerRuns, runs + 5);
    close(tcp);
    close(fd);
}

// ---------------------------------------------------------------- a client that checks

struct Answer {
    std::mutex mutex;
    std::string text;
    bool bDone = false;
};

int32_t onAnswer(void *pArg, ResultPacket *pstResult)
{
    Answer *pstAnswer = static_cast<Answer *>(pArg);
    std::lock_guard<std::mutex> lock(pstAnswer->mutex);
    pstAnswer->text = std::to_string(pstResult->result);
    if (pstResult->stResData.pPackData)
        pstAnswer->text +=
            " " + std::string(reinterpret_cast<char *>(pstResult->stResData.pPackData) + 4);
    pstAnswer->bDone = true;
    return 0;
}

TEST(NetTcpClientCheck, ClientExpectingRootRefusesANameSquatter)
{
    SKIP_UNLESS_ROOT();
    const std::string name = uniqueLocalName("squat");
    NetTcpClientAttr attr = {};
    attr.bUnixSocket = 1;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", name.c_str());
    const NetTcpClientOptions expectRoot = {VY_NETTCP_CLIENT_EXPECT_UID, 0};

    // The squatter: a process of nobody's that holds the name until its pipe closes.
    int aReady[2], aQuit[2];
    ASSERT_EQ(pipe(aReady), 0);
    ASSERT_EQ(pipe(aQuit), 0);
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        close(aQuit[1]);
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(100);
        LocalListener l(name);
        char c = l.fd >= 0 ? 'r' : 'f';
        (void)!write(aReady[1], &c, 1);
        (void)!read(aQuit[0], &c, 1); // until the test closes its end
        _exit(0);
    }
    close(aReady[1]);
    close(aQuit[0]);
    struct Reaper {
        pid_t pid;
        int quitFd;
        void end()
        {
            if (quitFd >= 0)
                close(quitFd);
            quitFd = -1;
            if (pid > 0)
                waitpid(pid, nullptr, 0);
            pid = -1;
        }
        ~Reaper() { end(); }
    } reaper{squatter, aQuit[1]};
    char ready = 0;
    ASSERT_EQ(read(aReady[0], &ready, 1), 1);
    close(aReady[0]);
    ASSERT_EQ(ready, 'r');

    LogLevelGuard level(VY_LEVEL_ERROR | VY_LEVEL_WARN, 0);
    // Without the option the client talks to whoever holds the name, as always.
    const int32_t plain = VerIdAzav_NetTcp_startClient(&attr);
    EXPECT_GE(plain, 0);
    if (plain >= 0)
        VerIdAzav_NetTcp_stopClient(plain);
    int32_t fd = 0;
    int err = 0;
    Captured c = capture([&] {
        fd = VerIdAzav_NetTcp_startClientEx(&attr, &expectRoot);
        err = errno;
    });
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(normalize(c.out),
              kLog.warn("VerIdAzav_NetTcp_startClientEx",
                        "Refused the server on " + name + ": uid 65534 gid 65534 pid " +
                            std::to_string(squatter) + ", expected uid 0\n"));

    // The squatter gone, the real service takes its name: the same client connects.
    reaper.end();
    ASSERT_TRUE(waitFor([&] { return !listening(name); }, 3000));
    startService(name, 0);
    fd = VerIdAzav_NetTcp_startClientEx(&attr, &expectRoot);
    ASSERT_GE(fd, 0);
    Answer answer;
    Packet stReq = {};
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("admin", nullptr, 0, &stReq), 0);
    ClientCmdNode cmd = {stReq, 3, onAnswer, &answer};
    EXPECT_NE(VerIdAzav_NetTcp_enqueueClientCmd(fd, &cmd), nullptr);
    VerIdAzav_Packet_free(&stReq);
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(answer.mutex);
            return answer.bDone;
        },
        5000));
    VerIdAzav_NetTcp_stopClient(fd);
    std::lock_guard<std::mutex> lock(answer.mutex);
    EXPECT_EQ(answer.text, "0 admin by 0");
}

TEST(NetTcpClientCheck, OptionsThatCannotHoldFail)
{
    NetTcpClientAttr attr = {};
    snprintf(attr.aServerIp, sizeof attr.aServerIp, "127.0.0.1");
    attr.port = 1;
    NetTcpClientOptions opts = {VY_NETTCP_CLIENT_EXPECT_UID, 0};
    Captured c = capture([&] { EXPECT_EQ(VerIdAzav_NetTcp_startClientEx(&attr, &opts), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetTcp_startClientEx",
                       "VY_NETTCP_CLIENT_EXPECT_UID on TCP: TCP peers have no user!\n"));
    opts.flags = 0x6;
    c = capture([&] { EXPECT_EQ(VerIdAzav_NetTcp_startClientEx(&attr, &opts), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetTcp_startClientEx",
                       "if (pstOptions->flags: 0x6 & ~VY_NETTCP_CLIENT_EXPECT_UID)\n"));
    c = capture([&] { EXPECT_EQ(VerIdAzav_NetTcp_startClientEx(nullptr, nullptr), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetTcp_startClientEx", "if (!pstNetTcpClientAttr)\n"));
}

} // namespace net_access_test
