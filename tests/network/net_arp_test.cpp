// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/netns.hpp"

namespace net_arp_test
{

const ModuleLines kLog("vycomm_net_arp.cpp");

// The monotonic clock keeps the time limits below independent of wall clock changes. 2 s and
// 5,000,000 ns give 2005.
int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

TEST(NetArp, ArgumentsAreCheckedFirst)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    int32_t rc = 5;
    auto cap = capture([&] { rc = VerIdAzav_NetArp_isIpConflict(nullptr, "192.0.2.10"); });
    // A null interface gives 0 in silence, while a null address gives -1 and a log line, so 0
    // alone does not prove that a probe ran.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(cap.err + cap.out, "");
    cap = capture([&] { rc = VerIdAzav_NetArp_isIpConflict("eth0", nullptr); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(cap.err), kLog.err("VerIdAzav_NetArp_isIpConflict", "ip can't be null"));
    const uint8_t aMac[6] = {2, 0, 0, 0, 0, 1};
    cap = capture([&] {
        EXPECT_EQ(VerIdAzav_NetArp_sendArp(nullptr, 0, aMac), -1);
        EXPECT_EQ(VerIdAzav_NetArp_sendArp("eth0", 0, nullptr), -1);
        // The two limits differ: sendArp compares with the 14 bytes of sa_data, isIpConflict with
        // the 16 of IFNAMSIZ. The conflict check answers an overlong name with 0, not -1. Four
        // calls leave three log lines, because the null name is refused silently.
        EXPECT_EQ(VerIdAzav_NetArp_sendArp(std::string(40, 'e').c_str(), 0, aMac), -1);
        EXPECT_EQ(VerIdAzav_NetArp_isIpConflict(std::string(40, 'e').c_str(), "192.0.2.1"), 0);
    });
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_NetArp_sendArp", "if (!pMac)\n") +
                  kLog.err("VerIdAzav_NetArp_sendArp",
                           "if (strlen(pEthName): 40 >= sizeof(sa_data): 14)\n") +
                  kLog.err("VerIdAzav_NetArp_isIpConflict",
                           "if (strlen(pEthName): 40 >= IFNAMSIZ: 16)\n"));
}

TEST(NetArpKernel, AnnouncementFrameAsThePeerReceivesIt)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create("192.0.2.1/24", "192.0.2.2/24"));
        // Opened before the announcement is sent, since a packet socket sees only frames that
        // arrive after it exists.
        int fd = peer.capture(SOCK_RAW, ETH_P_ARP);
        const uint8_t aMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        uint32_t ip = inet_addr("192.0.2.77");
        EXPECT_EQ(VerIdAzav_NetArp_sendArp(peer.localIf(), ip, aMac), 0);
        std::vector<std::vector<uint8_t>> frames;
        // Reads on until 300 ms have passed instead of stopping at the first frame, so a second
        // announcement would break the count of one.
        for (int64_t end = nowMs() + 300, left; (left = end - nowMs()) > 0;) {
            pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
                break;
            uint8_t buf[256];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                frames.emplace_back(buf, buf + n);
        }
        close(fd);
        ASSERT_EQ(frames.size(), 1u);
        const std::vector<uint8_t> &f = frames[0];
        ASSERT_EQ(f.size(), 60u);
        std::vector<uint8_t> want(60, 0);
        const uint8_t head[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44,
                                0x55, 0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02,
                                0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 192,  0,    2,    77,   0,
                                0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
        memcpy(want.data(), head, sizeof head);
        EXPECT_EQ(f, want);
    });
}

struct ConflictArgs {
    const char *pIf;
    const char *pIp;
    // Preset to -1, which is neither verdict, so a probe that never stored its result fails the
    // check.
    int32_t result;
    int64_t took;
};

void runConflictTest(ConflictArgs *pArgs)
{
    int64_t t0 = nowMs();
    pArgs->result = VerIdAzav_NetArp_isIpConflict(pArgs->pIf, pArgs->pIp);
    pArgs->took = nowMs() - t0;
}

TEST(NetArpConcurrent, ConflictForThePeerAddressOnly)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create("192.0.2.1/24", "192.0.2.2/24"));
        LogLevelGuard g(0xFFFFFFFFu, 0);
        // The peer answers for its own address within the first attempt.
        ConflictArgs used = {peer.localIf(), "192.0.2.2", -1, 0};
        auto cap = capture([&] { runConflictTest(&used); });
        EXPECT_EQ(used.result, 1);
        EXPECT_LT(used.took, 1900);
        const std::string f = "VerIdAzav_NetArp_isIpConflict";
        EXPECT_EQ(normalize(cap.err), kLog.err(f, "IP address is common~\n") +
                                          kLog.err(f, "Get packet from peer and IP conflicts!\n"))
            << cap.err;
        std::string peerMac;
        std::string link;
        ASSERT_EQ(peer.ip({"-j", "link", "show", "dev", peer.peerIf()}, &link), 0);
        peerMac = vy::test::jsonMember(vy::test::jsonObjects(link).at(0), "address");
        std::string printed; // "%x " per byte of the answering station's address
        for (size_t i = 0; i < peerMac.size(); i += 3) {
            char a[8];
            snprintf(a, sizeof a, "%x ",
                     static_cast<unsigned>(std::stoul(peerMac.substr(i, 2), nullptr, 16)));
            printed += vy::test::contentLine("34", a);
        }
        EXPECT_EQ(normalize(cap.out),
                  kLog.info(f, "192 0 2 2\n") + printed + vy::test::contentLine("34", "\n"));

        // No station for an unused address: two attempts, about 4 seconds; at the same time
        // the address readings of short and oversized texts.
        ConflictArgs args[] = {{peer.localIf(), "192.0.2.99", -1, 0},
                               {peer.localIf(), "10.1", -1, 0},
                               {peer.localIf(), "300.1.1.1", -1, 0}};
        cap = capture([&] {
            Workers w;
            for (auto &a : args)
                w.start(runConflictTest, &a);
            w.join();
        });
        for (const auto &a : args) {
            EXPECT_EQ(a.result, 0) << a.pIp;
            EXPECT_GE(a.took, 3900) << a.pIp;
            EXPECT_LT(a.took, 6000) << a.pIp;
        }
        std::string out = normalize(cap.out);
        EXPECT_NE(out.find(kLog.info(f, "10 1 0 0\n")), std::string::npos) << out;
        EXPECT_NE(out.find(kLog.info(f, "44 1 1 1\n")), std::string::npos) << out;
        std::string err = normalize(cap.err);
        EXPECT_NE(err.find(kLog.err("NetArp_recvReply", "recvfrom Failed!\n")), std::string::npos);
        EXPECT_NE(err.find("]: Recv arp IP not conflicts: "), std::string::npos);
        EXPECT_EQ(err.find("IP address is common~"), std::string::npos);
    });
}

// An interface that does not exist has no index: the test ends at once with 0, and never takes
// the answer that another interface hears for the address.
TEST(NetArpConcurrent, MissingInterfaceHearsNoOtherInterface)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create("192.0.2.1/24", "192.0.2.2/24"));
        LogLevelGuard g(0xFFFFFFFFu, 0);
        std::atomic<bool> stop{false};
        Workers w([&] { stop = true; });
        // The peer announces the address over and over: any socket bound to every interface
        // reads that as a conflict.
        w.start([&] {
            peer.run([&] {
                const uint8_t aMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
                const uint32_t ip = inet_addr("192.0.2.2");
                while (!stop) {
                    VerIdAzav_NetArp_sendArp(peer.peerIf(), ip, aMac);
                    usleep(20000);
                }
            });
        });
        ConflictArgs missing = {"vynone0", "192.0.2.2", -1, 0};
        auto cap = capture([&] { runConflictTest(&missing); });
        EXPECT_EQ(missing.result, 0);
        EXPECT_LT(missing.took, 1000);
        EXPECT_EQ(cap.err, std::string("ioctl(): ") + strerror(ENODEV) + "\n");
        // The announcements do reach the local interface.
        ConflictArgs present = {peer.localIf(), "192.0.2.2", -1, 0};
        capture([&] { runConflictTest(&present); });
        EXPECT_EQ(present.result, 1);
    });
}

} // namespace net_arp_test
