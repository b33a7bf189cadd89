// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "network/vycomm_net_icmp.hpp"
#include "support/mount_ns.hpp"
#include "support/netns.hpp"

namespace net_ping_test
{

const ModuleLines kLog("vycomm_net.cpp");
const char *const kLocalCidr = "192.0.2.1/24";
const char *const kPeerCidr = "192.0.2.2/24";
const char *const kPeerIp = "192.0.2.2";
const char *const kUnusedIp = "192.0.2.3";

// Monotonic milliseconds; the limits below measure intervals, which a wall clock change would
// distort.
int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// RFC 1071 over 16-bit words in memory order.
uint16_t checksum(const uint8_t *p, size_t len)
{
    uint32_t sum = 0;
    // Takes whole words only, so a last odd byte would be left out; the callers pass 64 bytes.
    for (size_t i = 0; i + 1 < len; i += 2) {
        uint16_t w;
        // Copying avoids an unaligned read. The words keep the machine's byte order, so the result
        // can be copied into a packet without swapping.
        memcpy(&w, p + i, 2);
        sum += w;
    }
    // Folds the carries back in, twice because the first fold can carry again: 0x2FFFE becomes
    // 0x10000, then 0x10001, whose low half 0x0001 is inverted to 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// An 84-byte IPv4 datagram carrying an echo message in the library's form.
std::vector<uint8_t> echoDatagram(uint16_t id, uint16_t seq, uint8_t type = 0, bool bGoodSum = true)
{
    // 20 bytes of IP header, then 64 of ICMP: 8 of header, 32 of marker, 8 of send time and 16
    // that stay zero. The IP checksum and the destination stay zero too.
    std::vector<uint8_t> d(84, 0);
    // Version 4 and a header of 5 words, that is 20 bytes; the ICMP part therefore starts at index
    // 20.
    d[0] = 0x45;
    uint16_t tot = htons(84);
    memcpy(&d[2], &tot, 2);
    d[8] = 64;
    d[9] = 1;
    uint32_t src = inet_addr(kPeerIp);
    memcpy(&d[12], &src, 4);
    uint8_t *pIcmp = &d[20];
    pIcmp[0] = type;
    // Identifier and sequence are stored without htons, the same form in which the kernel test
    // below reads them from a real request.
    memcpy(pIcmp + 4, &id, 2);
    memcpy(pIcmp + 6, &seq, 2);
    memcpy(pIcmp + 8, vy::icmp::kMarker, 32);
    uint64_t t = VerIdAzav_Time_getUsSinceBoot();
    memcpy(pIcmp + 40, &t, 8);
    // Computed while the checksum field is still zero and after the other ICMP fields are set; a
    // later change to the message would make the sum wrong.
    uint16_t sum = checksum(pIcmp, 64);
    // The XOR flips four bits, so the stored sum is certain to differ from the right one.
    if (!bGoodSum)
        sum = static_cast<uint16_t>(sum ^ 0x1111);
    memcpy(pIcmp + 2, &sum, 2);
    return d;
}

// A datagram socket pair whose second end feeds crafted datagrams to the receive path.
struct Feed {
    // The library reads from fds[0] and the test writes to fds[1]. The destructor closes both, so
    // a Feed must not be copied.
    int fds[2] = {-1, -1};
    // SOCK_DGRAM keeps message boundaries, so each send arrives as one packet, as on a raw socket.
    // A constructor cannot use the ASSERT macros, which return from the function.
    Feed() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~Feed()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void send(const std::vector<uint8_t> &d) const
    {
        // The leading :: selects the C library's send; a plain name would find this member.
        EXPECT_EQ(::send(fds[1], d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    }
    int fd() const { return fds[0]; }
};

PingCtx makeCtx(uint32_t pid, uint64_t timeoutMs, int8_t bVerbose = 0, int8_t bRecvOnly = 0)
{
    PingCtx c;
    // Zeroes sequence and callback as well, so a test sets only the fields that it needs. With a
    // single attempt, timeoutMs bounds the wait.
    memset(&c, 0, sizeof c);
    c.pid = pid;
    c.count = 1;
    c.timeoutMs = timeoutMs;
    c.bVerbose = bVerbose;
    c.bRecvOnly = bRecvOnly;
    return c;
}

// ---------------------------------------------------------------- parse through the receive path

TEST(NetPingParse, OwnReplyCountsEvenWithABadChecksum)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    Feed feed;
    // Identifier 321 equals the pid in the context below, which is what makes this reply the
    // probe's own.
    feed.send(echoDatagram(321, 1, 0, false));
    PingCtx ctx = makeCtx(321, 2000, 1);
    int64_t t0 = nowMs();
    auto cap =
        capture([&] { EXPECT_EQ(VerIdAzav_Net_Ping_recvOnly(feed.fd(), nullptr, &ctx), 0); });
    EXPECT_LT(nowMs() - t0, 1000); // ended at the reply, not at the time-out
    std::string fd = std::to_string(feed.fd());
    EXPECT_NE(normalize(cap.out).find(
                  kLog.info("Net_parseIcmpPacket", "ping OK, sockFd: " + fd + ", IFace: Any!\n")),
              std::string::npos)
        << cap.out;
    EXPECT_NE(normalize(cap.out).find(kLog.info(
                  "Net_recvIcmpPacket", "IFace: Any, socketFd: " + fd + ", recvfrom: 84,!\n")),
              std::string::npos);
    EXPECT_NE(cap.out.find("64 bytes from 192.0.2.2: icmp_seq=1 ttl=64 time="), std::string::npos);
    // The wrong checksum is only reported; the reply has already been counted as a success above.
    EXPECT_NE(normalize(cap.err).find("[Net_parseIcmpPacket]: if (checkSum: 0x"), std::string::npos)
        << cap.err;
}

TEST(NetPingParse, CraftedBuffers)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    const std::string f = "Net_parseIcmpPacket";
    // The marker 20 bytes into an 84-byte datagram: no room for the headers, 52 bytes consumed.
    {
        Feed feed;
        std::vector<uint8_t> d(84, 0);
        d[0] = 0x45;
        // The marker normally sits behind 20 + 8 = 28 bytes of headers. Here it is found at 20,
        // and skipping past it consumes 20 + 32 = 52 of the 84 bytes.
        memcpy(&d[20], vy::icmp::kMarker, 32);
        feed.send(d);
        PingCtx ctx = makeCtx(5, 30);
        auto cap = capture([&] { VerIdAzav_Net_Ping_recvOnly(feed.fd(), "vyveth0", &ctx); });
        EXPECT_EQ(normalize(cap.err),
                  kLog.err(f, "ICMP Head Not Enough, i: 20 < 28, pIFace: vyveth0.\n"));
        EXPECT_EQ(normalize(cap.out),
                  kLog.info("Net_recvIcmpPacket", "res: 52 < recvBufOff: 84, sockFd: " +
                                                      std::to_string(feed.fd()) + "\n"));
    }
    // A header length field larger than the data: reported, and not read as a reply.
    {
        Feed feed;
        std::vector<uint8_t> reply = echoDatagram(6, 0);
        reply[0] = 0x4F; // 60-byte header claimed
        // The four extra bytes move the marker to index 32. Counting back 28 gives index 4, where
        // 0x4F stands: 15 words of 4 bytes make the 60 in the message.
        std::vector<uint8_t> d(4 + reply.size());
        d[0] = 0x45; // the 0x45 the search stops at
        memcpy(d.data() + 4, reply.data(), reply.size());
        feed.send(d);
        PingCtx ctx = makeCtx(6, 30, 1);
        auto cap = capture([&] { VerIdAzav_Net_Ping_recvOnly(feed.fd(), nullptr, &ctx); });
        EXPECT_NE(normalize(cap.err).find(
                      kLog.err(f, "if (ipHdrLen: 60 != ICMP_IP_HEAD_LEN: 20), pIFace: Any.\n")),
                  std::string::npos)
            << cap.err;
        EXPECT_EQ(cap.out.find("ping OK"), std::string::npos);
    }
    // No marker: all but the last 32 bytes consumed; an echo request is no reply.
    {
        Feed feed;
        feed.send(std::vector<uint8_t>(100, 0x45));
        // The identifier matches the context, so the type alone makes this packet invalid. It is
        // still found although 32 bytes of the previous datagram remain in front of it.
        feed.send(echoDatagram(7, 0, 8));
        PingCtx ctx = makeCtx(7, 30);
        auto cap = capture([&] { VerIdAzav_Net_Ping_recvOnly(feed.fd(), nullptr, &ctx); });
        EXPECT_NE(normalize(cap.err).find(kLog.err(f, "Not Find PING_FLAG_DATA, pIFace: Any.\n")),
                  std::string::npos);
        EXPECT_NE(
            cap.out.find("Invalid ICMP packets icmp_type: 8 != ICMP_ECHOREPLY: 0, icmp_id: 7, "
                         "pid: 7, pIFace: Any"),
            std::string::npos)
            << cap.out;
    }
}

TEST(NetPingParse, TruncatedDatagramsOfEveryLength)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    const std::vector<uint8_t> full = echoDatagram(9, 3);
    // Covers 85 lengths from 0 to 84, and only the full one may succeed. A fresh Feed per length
    // keeps leftovers out of the next round, and the 1 ms time-out keeps the loop short.
    for (size_t len = 0; len <= full.size(); ++len) {
        Feed feed;
        feed.send(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(len)));
        PingCtx ctx = makeCtx(9, 1, 1);
        auto cap = capture([&] { VerIdAzav_Net_Ping_recvOnly(feed.fd(), nullptr, &ctx); });
        bool bOk = cap.out.find("ping OK") != std::string::npos;
        EXPECT_EQ(bOk, len == full.size()) << len;
        // An empty datagram makes the read return 0, which the receive path reports as a closed
        // remote.
        if (len == 0) {
            EXPECT_NE(cap.out.find("Remote Closed, socketFd: "), std::string::npos);
        } else if (len < full.size()) {
            EXPECT_NE(cap.err.find("ICMP packets length is less than ICMP_LEN: 84\n"),
                      std::string::npos)
                << len;
        }
    }
}

TEST(NetPingParse, DrainAndArguments)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    Feed feed;
    int64_t t0 = nowMs();
    EXPECT_EQ(VerIdAzav_Net_Ping_emptyRecvBuf(feed.fd(), nullptr), 0); // idle: at once
    EXPECT_LT(nowMs() - t0, 500);
    EXPECT_EQ(VerIdAzav_Net_Ping_emptyRecvBuf(-1, nullptr), -1);
    feed.send(echoDatagram(1, 1));
    feed.send(echoDatagram(1, 2));
    auto cap =
        capture([&] { EXPECT_EQ(VerIdAzav_Net_Ping_emptyRecvBuf(feed.fd(), "vyveth0"), 0); });
    std::string line =
        kLog.info("VerIdAzav_Net_Ping_emptyRecvBuf",
                  "IFace: vyveth0, socketFd: " + std::to_string(feed.fd()) + ", nRecvLen: 84!\n");
    // Two datagrams were queued, so the same line appears twice, once per read.
    EXPECT_EQ(normalize(cap.out), line + line);
    // A time-out of 0 asks only about what is already queued and never waits.
    pollfd pfd = {feed.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 0); // drained

    // A valid context, so that each call below fails through its one null argument.
    PingCtx ctx = makeCtx(1, 10);
    cap = capture([&] {
        EXPECT_EQ(VerIdAzav_Net_isPingOk(nullptr, 1), 0);
        EXPECT_EQ(VerIdAzav_Net_Ping_process(feed.fd(), nullptr, nullptr, &ctx), 0);
        EXPECT_EQ(VerIdAzav_Net_Ping_process(feed.fd(), nullptr, kPeerIp, nullptr), 0);
        EXPECT_EQ(VerIdAzav_Net_isPingOk_toIFace(kPeerIp, nullptr, nullptr), 0);
        EXPECT_EQ(VerIdAzav_Net_Ping_recvOnly(feed.fd(), nullptr, nullptr), 0);
    });
    // Five calls leave four lines: recvOnly returns 0 for a null context without logging.
    EXPECT_EQ(normalize(cap.err),
              kLog.err("Net_isPingOk", "if(!pIpAddr)\n") +
                  kLog.err("VerIdAzav_Net_Ping_process", "if (!pIpAddr || !pstCtx)\n") +
                  kLog.err("VerIdAzav_Net_Ping_process", "if (!pIpAddr || !pstCtx)\n") +
                  kLog.err("VerIdAzav_Net_isPingOk_toIFace", "if (!pstCtx)\n"));
    // A descriptor that is not open: the wait reports it and the probe fails.
    ctx.count = 1;
    cap = capture([&] { VerIdAzav_Net_Ping_recvOnly(100000, nullptr, &ctx); });
    EXPECT_EQ(normalize(cap.err),
              kLog.err("Net_recvIcmpPacket",
                       "IFace: Any, select Failed: " + std::string(strerror(EBADF)) + "\n"));
}

TEST(NetPingSetup, WithoutTheProtocolTableNoSocketIsOpened)
{
    // An empty /etc: the protocol lookup fails before any socket exists.
    vy::test::expectInMountNamespace({"/etc"}, [] {
        LogLevelGuard g(0xFFFFFFFFu, 0);
        // Starts at 0, a possible descriptor, so the -1 below must come from the call.
        int32_t fd = 0;
        auto cap = capture([&] { fd = VerIdAzav_Net_Ping_init("vyveth0", 0); });
        EXPECT_EQ(fd, -1);
        std::string err = normalize(cap.err);
        // getprotobyname reads /etc/protocols, which the empty /etc no longer holds; that explains
        // ENOENT.
        EXPECT_EQ(err, kLog.err("VerIdAzav_Net_Ping_init",
                                "getprotobyname() Failed: " + std::string(strerror(ENOENT)) +
                                    ", pIFace: vyveth0\n"));
    });
}

// ---------------------------------------------------------------- against peer kernels

// Reads IPv4 packets arriving at the peer's end of the veth (packet socket, no link header).
struct Capture {
    int fd = -1;
    // The socket starts collecting here, so a Capture has to exist before the probe whose request
    // it should show.
    explicit Capture(const PeerNs &peer) : fd(peer.capture(SOCK_DGRAM, ETH_P_IP)) {}
    ~Capture() { close(fd); }
    // The ICMP echo requests received within ms.
    std::vector<std::vector<uint8_t>> requests(int ms) const
    {
        std::vector<std::vector<uint8_t>> out;
        // A fixed end time: packets that arrive meanwhile shorten the next poll instead of
        // restarting the full wait. What is read here is gone from the socket, so a later call
        // shows newer packets only.
        int64_t end = nowMs() + ms;
        for (int64_t left; (left = end - nowMs()) > 0;) {
            pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
                break;
            uint8_t buf[2048];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Byte 9 is the protocol, 1 for ICMP. The low nibble of byte 0 counts header words, so
            // 5 puts the ICMP type at index 20; the length is checked before that byte is read.
            if (n >= 20 && buf[9] == 1 && n > 4 * (buf[0] & 0xF) && buf[4 * (buf[0] & 0xF)] == 8)
                out.emplace_back(buf, buf + n);
        }
        return out;
    }
};

TEST(NetPingKernel, ProbesThePeerAndItsSubnet)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create(kLocalCidr, kPeerCidr));
        Capture cap0(peer);
        int fd = VerIdAzav_Net_Ping_init(peer.localIf(), 0);
        ASSERT_GE(fd, 0);
        // Identifier and sequence are wider than their 16-bit packet fields on purpose: 0x12345
        // must go out as 0x2345, and 0x10007 as 0x0007.
        PingCtx ctx = makeCtx(0x12345, 1000);
        ctx.seq = 0x10007;
        ctx.count = 3;
        uint64_t before = VerIdAzav_Time_getUsSinceBoot();
        EXPECT_EQ(VerIdAzav_Net_Ping_process(fd, peer.localIf(), kPeerIp, &ctx), 1);
        uint64_t after = VerIdAzav_Time_getUsSinceBoot();
        // Raised by one for the answered attempt. Three attempts were allowed, but the first
        // answer ended the call, so one request is expected below.
        EXPECT_EQ(ctx.seq, 0x10008u);

        // The request as the peer received it.
        auto reqs = cap0.requests(200);
        ASSERT_EQ(reqs.size(), 1u);
        const std::vector<uint8_t> &r = reqs[0];
        ASSERT_EQ(r.size(), 84u);
        const uint8_t *pIcmp = r.data() + 20;
        EXPECT_EQ(pIcmp[0], 8);
        EXPECT_EQ(pIcmp[1], 0);
        // Summing over the stored checksum as well gives 0xFFFF, which inverts to 0.
        EXPECT_EQ(checksum(pIcmp, 64), 0); // a correct checksum sums to all ones
        uint16_t id, seq;
        memcpy(&id, pIcmp + 4, 2);
        memcpy(&seq, pIcmp + 6, 2);
        EXPECT_EQ(id, 0x2345);
        EXPECT_EQ(seq, 0x0007);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(pIcmp + 8), 32), vy::icmp::kMarker);
        // The send time uses the same clock as before and after, so it must lie between the two.
        uint64_t sendTime;
        memcpy(&sendTime, pIcmp + 40, 8);
        EXPECT_GE(sendTime, before);
        EXPECT_LE(sendTime, after);
        for (int i = 48; i < 64; ++i)
            EXPECT_EQ(pIcmp[i], 0);

        // An unused address: every attempt times out; the time budget holds.
        ctx.count = 3;
        ctx.timeoutMs = 200;
        int64_t t0 = nowMs();
        EXPECT_EQ(VerIdAzav_Net_Ping_process(fd, peer.localIf(), kUnusedIp, &ctx), 0);
        int64_t took = nowMs() - t0;
        EXPECT_EQ(ctx.seq, 0x10008u);
        // Three waits of 200 ms make 600; 10 ms are allowed for rounding. The sequence stayed as
        // it was, since nothing answered.
        EXPECT_GE(took, 590);
        EXPECT_LT(took, 1500);
        printf("time budget: 3 attempts of 200 ms took %lld ms\n", static_cast<long long>(took));
        ::testing::Test::RecordProperty("budget_ms", std::to_string(took));
        EXPECT_EQ(cap0.requests(100).size(), 0u); // nothing but ARP left the local end

        // count 0 sends nothing, but passes through the table.
        LogLevelGuard g(0xFFFFFFFFu, 1);
        ctx.count = 0;
        auto cap =
            capture([&] { EXPECT_EQ(VerIdAzav_Net_Ping_process(fd, nullptr, kPeerIp, &ctx), 0); });
        // The log shows pid 0x12345 in full as 74565, but the table is keyed by the low 16 bits,
        // 0x2345 or 9029. The entry is added and deleted even though no attempt is made.
        EXPECT_EQ(normalize(cap.out),
                  kLog.dbg("VerIdAzav_Net_Ping_process",
                           "pIpAddr: 192.0.2.2, pIFace: Any, pid: 74565\n") +
                      kLog.dbg("IcmpStateMgr_add", "pIFace: Any, icmpId: 9029\n") +
                      kLog.dbg("IcmpStateMgr_delete", "pIFace: Any, icmpId: 9029\n"));
        EXPECT_EQ(cap0.requests(100).size(), 0u);

        // A host text that is neither dotted nor resolvable sends nothing.
        LogLevelGuard g2(0xFFFFFFFFu, 0);
        ctx.count = 1;
        cap = capture([&] {
            EXPECT_EQ(VerIdAzav_Net_Ping_process(fd, nullptr, "no-such-host.invalid", &ctx), 0);
        });
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("VerIdAzav_Net_Ping_process",
                           "gethostbyname() Failed: no-such-host.invalid, pIFace: Any\n"));
        EXPECT_EQ(VerIdAzav_Net_Ping_destroy(fd), 0);

        // The one-call checks, and a bound local address.
        EXPECT_EQ(VerIdAzav_Net_isPingOk(kPeerIp, 1), 1);
        // A pid of 0 is replaced by the calling thread's id, as the check after the call shows;
        // the sequence rises from 0 to 1.
        PingCtx c2 = makeCtx(0, 300);
        EXPECT_EQ(VerIdAzav_Net_isPingOk_toIFace(kPeerIp, peer.localIf(), &c2), 1);
        EXPECT_EQ(c2.pid, static_cast<uint32_t>(VerIdAzav_Thread_getTid()));
        EXPECT_EQ(c2.seq, 1u);
        cap = capture([&] {
            // Neither bind failure nor overlong name makes the set-up fail: the device bind is
            // only reported, the local address is bound next, and the descriptor can be used.
            fd = VerIdAzav_Net_Ping_init(std::string(40, 'v').c_str(), inet_addr("192.0.2.1"));
        });
        ASSERT_GE(fd, 0);
        EXPECT_NE(cap.err.find("[Net_bindToDevice]: can't bind to interface " +
                               std::string(40, 'v') + "\033[0m"),
                  std::string::npos);
        EXPECT_NE(cap.err.find("bind IP, pIFace: " + std::string(40, 'v')), std::string::npos);
        PingCtx c3 = makeCtx(77, 500);
        EXPECT_EQ(VerIdAzav_Net_Ping_process(fd, nullptr, kPeerIp, &c3), 1);
        VerIdAzav_Net_Ping_destroy(fd);
    });
}

TEST(NetPingKernel, RawSocketNumberedAbove1024)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create(kLocalCidr, kPeerCidr));
        rlimit lim;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
        // Descriptor 1500 needs an open-file limit above it. Raising the hard limit takes
        // privilege, and a refusal ends the test at the ASSERT.
        if (lim.rlim_cur < 2048) {
            lim.rlim_cur = 2048;
            if (lim.rlim_max < 2048)
                lim.rlim_max = 2048;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
        }
        int fd = VerIdAzav_Net_Ping_init(peer.localIf(), 0);
        ASSERT_GE(fd, 0);
        // Returns the lowest free number from 1500 up, beyond the 1024 bits of an fd_set. After
        // the original is closed, this is the only descriptor of the socket.
        int high = fcntl(fd, F_DUPFD_CLOEXEC, 1500);
        close(fd);
        ASSERT_GE(high, 1500);
        PingCtx ctx = makeCtx(0x4321, 1000);
        ctx.count = 2;
        EXPECT_EQ(VerIdAzav_Net_Ping_process(high, peer.localIf(), kPeerIp, &ctx), 1);
        // One of the two allowed attempts was enough, so the sequence rose only once.
        EXPECT_EQ(ctx.seq, 1u);
        ctx.count = 1;
        ctx.timeoutMs = 100;
        EXPECT_EQ(VerIdAzav_Net_Ping_process(high, peer.localIf(), kUnusedIp, &ctx), 0);
        EXPECT_EQ(VerIdAzav_Net_Ping_emptyRecvBuf(high, peer.localIf()), 0);
        EXPECT_EQ(VerIdAzav_Net_Ping_destroy(high), 0);
        EXPECT_EQ(fcntl(high, F_GETFD), -1); // closed
    });
}

// ---------------------------------------------------------------- threads

struct ProbeArgs {
    // Borrowed; the PeerNs must outlive the threads that use it.
    PeerNs *pPeer;
    const char *pIp;
    PingCtx ctx;
    int32_t result;
};

// Starts n probes at once and returns how many succeeded; between runs the peer may answer late.
int probeAtOnce(PeerNs &peer, int n, int count, uint64_t timeoutMs, int unblockAfterMs = -1)
{
    // Sized before the first thread starts and never resized, so the references held by the
    // threads stay valid.
    std::vector<ProbeArgs> args(static_cast<size_t>(n));
    Workers w;
    for (auto &a : args) {
        // With pid 0 each probe takes its own thread's id, which keeps the identifiers of
        // simultaneous probes apart.
        a = {&peer, kPeerIp, makeCtx(0, timeoutMs), -1};
        a.ctx.count = count;
        w.start(
            [&a] { a.result = VerIdAzav_Net_isPingOk_toIFace(a.pIp, a.pPeer->localIf(), &a.ctx); });
    }
    // A negative value means the peer is answering from the start. Otherwise its address is added
    // only after the probes have been waiting that long.
    if (unblockAfterMs >= 0) {
        usleep(static_cast<useconds_t>(unblockAfterMs) * 1000);
        EXPECT_EQ(peer.ip({"addr", "add", kPeerCidr, "dev", peer.peerIf()}), 0);
    }
    // The results may be read only after the join, since the threads write them.
    w.join();
    int ok = 0;
    for (const auto &a : args)
        ok += a.result == 1;
    return ok;
}

TEST(NetPingConcurrent, TwoAndSeventeenProbesAtOnce)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create(kLocalCidr, kPeerCidr));
        EXPECT_EQ(probeAtOnce(peer, 2, 3, 1000), 2);

        // While the peer lacks its address, all 17 probes are in flight together (a permanent
        // neighbour entry lets the requests go out); then it gets the address back and every
        // probe gets its answer. The one without a table entry says so.
        std::string link;
        ASSERT_EQ(peer.ip({"-j", "link", "show", "dev", peer.peerIf()}, &link), 0);
        std::string mac = vy::test::jsonMember(vy::test::jsonObjects(link).at(0), "address");
        // Without an address the peer answers no ARP request, so the requests would never leave. A
        // permanent entry with its MAC lets them go out unanswered.
        ASSERT_EQ(vy::test::ip({"neigh", "replace", kPeerIp, "lladdr", mac, "dev", peer.localIf(),
                                "nud", "permanent"}),
                  0);
        ASSERT_EQ(peer.ip({"addr", "del", kPeerCidr, "dev", peer.peerIf()}), 0);
        LogLevelGuard g(0xFFFFFFFFu, 0);
        int ok = 0;
        // 40 attempts of 100 ms give each probe about 4 seconds, and the address returns after 400
        // ms, so there is ample time for an answer.
        auto cap = capture([&] { ok = probeAtOnce(peer, 17, 40, 100, 400); });
        EXPECT_EQ(ok, 17);
        size_t fatal = 0;
        // Stepping one character past each match keeps the search from finding the same message
        // again.
        for (size_t pos = 0; (pos = cap.err.find("<Fatal No Space>: pIFace: vyveth0, icmpId: ",
                                                 pos)) != std::string::npos;
             ++pos)
            ++fatal;
        // One message from 17 simultaneous probes shows that 16 got a table entry. The count of 17
        // successes shows that the one without an entry still receives its reply.
        EXPECT_EQ(fatal, 1u) << cap.err;
    });
}

// Atomic because the callback writes it during the receive call while another thread is running.
std::atomic<uint32_t> g_otherReplyId{0};
int32_t onOtherReply(uint32_t *pId)
{
    g_otherReplyId = *pId;
    return 0;
}

struct PendingProbe {
    int fd;
    PingCtx ctx;
    int32_t result;
    int64_t took;
};

TEST(NetPingConcurrent, ReceiveOnlyModeMarksAnotherProbeAnswered)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create(kLocalCidr, kPeerCidr));
        // Probe B (identifier 200) waits for an address nobody answers for.
        PendingProbe b = {VerIdAzav_Net_Ping_init(nullptr, 0), makeCtx(200, 300), -1, 0};
        ASSERT_GE(b.fd, 0);
        // Ten attempts of 300 ms could last 3 seconds, the figure that the duration check below is
        // meant to stay far under.
        b.ctx.count = 10;
        Workers w;
        w.start([&b] {
            int64_t t0 = nowMs();
            b.result = VerIdAzav_Net_Ping_process(b.fd, nullptr, kUnusedIp, &b.ctx);
            b.took = nowMs() - t0;
        });
        // Gives B time to enter its identifier in the table; a reply that was read earlier would
        // find no probe to mark.
        usleep(100000);
        // Thread A (identifier 100), in receive-only mode, reads B's reply.
        Feed feed;
        feed.send(echoDatagram(100, 0)); // its own: read on, not ended
        feed.send(echoDatagram(200, 0));
        // The last argument turns on receive-only mode, in which the call waits out its 150 ms
        // even though its own reply comes first.
        PingCtx a = makeCtx(100, 150, 0, 1);
        a.pfnOtherReply = onOtherReply;
        int64_t t0 = nowMs();
        EXPECT_EQ(VerIdAzav_Net_Ping_recvOnly(feed.fd(), nullptr, &a), 0);
        EXPECT_GE(nowMs() - t0, 140); // the full wait
        // B's thread writes result, took and ctx and uses the descriptor, so the join must come
        // before the checks and the destroy.
        w.join();
        EXPECT_EQ(g_otherReplyId.load(), 200u);
        EXPECT_EQ(b.result, 1);
        // B gets no packet on its own socket; it learns of the answer from the mark, after its
        // current wait of 300 ms.
        EXPECT_LT(b.took, 1000); // at its next attempt, long before its ten were used up
        EXPECT_EQ(b.ctx.seq, 1u);
        VerIdAzav_Net_Ping_destroy(b.fd);
    });
}

} // namespace net_ping_test
