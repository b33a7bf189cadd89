// SPDX-License-Identifier: MIT
// Network namespaces for tests that change kernel network state or send packets.
//
// A test body runs in a forked child that has its own network namespace (unshare(CLONE_NEWNET));
// the namespace dies with the child, so the host's interfaces and routes never change. Where two
// hosts are needed, PeerNs adds a second namespace joined to the first by a veth pair. Inside a
// body, gtest assertions work as usual: the child's failures and output come back to the parent.
//
//     TEST(NetRoute, AddsAndDeletes)
//     {
//         VY_SKIP_WITHOUT_NETNS();
//         VY_IN_NETNS([] {
//             vy::test::PeerNs peer;
//             ASSERT_TRUE(peer.create());
//             EXPECT_EQ(vy::test::ip({"route", "add", "198.51.100.0/24", "dev", peer.localIf()}),
//             0);
//         });
//     }
//
// Only documentation and benchmark ranges are used inside (192.0.2.0/24, 198.51.100.0/24,
// 198.18.0.0/15, 2001:db8::/32).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace vy::test
{

// Why namespace tests cannot run here (not root, under emulation, no unshare, no veth, no
// interface ioctls, no ip program), or empty when they can. Probed once, in a child.
const std::string &netnsUnavailable();

// Runs body in a forked child inside a fresh network namespace whose loopback is up. The child
// exits 0 when body added no gtest failure. Waits at most timeoutMs.
ChildResult runInNetns(const std::function<void()> &body, int timeoutMs = 60000);

// True in a process (thread) whose network namespace is not the one the tests started in.
bool inPrivateNetns();

// Runs "ip args..." (the iproute2 program) in the current namespace, or in the namespace nsFd
// refers to; refuses (-1) in the test host's own namespace. Returns the exit code; pOut receives
// standard output.
int ip(const std::vector<std::string> &args, std::string *pOut = nullptr, int nsFd = -1);

// A second namespace joined to the caller's by a veth pair: localIf() in the caller's namespace,
// peerIf() in the peer's. Both ends are up; create() gives them addresses when given. The namespace
// lives until the object (or the child process) goes.
class PeerNs
{
  public:
    PeerNs() = default;
    ~PeerNs();
    PeerNs(const PeerNs &) = delete;
    PeerNs &operator=(const PeerNs &) = delete;

    // localCidr/peerCidr like "192.0.2.1/24"; empty: no address.
    bool create(const std::string &localCidr = "", const std::string &peerCidr = "",
                const char *pLocalIf = "vyveth0", const char *pPeerIf = "vyveth1");

    const char *localIf() const { return localIf_.c_str(); }
    const char *peerIf() const { return peerIf_.c_str(); }
    int fd() const { return nsFd_; }

    // Runs "ip args..." in the peer namespace.
    int ip(const std::vector<std::string> &args, std::string *pOut = nullptr) const;

    // Runs fn with the calling thread inside the peer namespace: sockets it opens stay there.
    void run(const std::function<void()> &fn) const;

    // A packet socket (type SOCK_RAW or SOCK_DGRAM) in the peer namespace bound to the peer
    // interface for ethProto (host order, e.g. ETH_P_ARP): what reaches the peer, or -1.
    int capture(int type, uint16_t ethProto) const;

  private:
    int nsFd_ = -1;
    std::string localIf_;
    std::string peerIf_;
};

// The objects of an "ip -j ..." array, each as its JSON text, and one member's value (strings
// without quotes, other values as written; empty when absent).
std::vector<std::string> jsonObjects(const std::string &array);
std::string jsonMember(const std::string &object, const std::string &key);

} // namespace vy::test

#define VY_SKIP_WITHOUT_NETNS()                                                                    \
    do {                                                                                           \
        const std::string &why_ = ::vy::test::netnsUnavailable();                                  \
        if (!why_.empty())                                                                         \
            GTEST_SKIP() << why_;                                                                  \
    } while (0)

// Runs the lambda body in a namespace child and checks that it passed.
#define VY_IN_NETNS(...)                                                                           \
    do {                                                                                           \
        ::vy::test::ChildResult r_ = ::vy::test::runInNetns(__VA_ARGS__);                          \
        EXPECT_EQ(r_.status, 0) << "namespace child output:\n" << r_.out << r_.err;                \
    } while (0)
