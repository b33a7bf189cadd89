#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <veridazav.h>

#include "support/capture.hpp"

namespace net_tcp_test
{

using vy::test::capture;
using vy::test::dbgLine;
using vy::test::errLine;
using vy::test::infoLine;
using vy::test::LogLevelGuard;
using vy::test::normalize;

constexpr const char *kMod = "vycomm_net_tcp.cpp";

long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

uint16_t localPort(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A connected local stream pair.
struct Pair {
    int a = -1, b = -1;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~Pair()
    {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
};

// A listening TCP socket on a free loopback port.
struct Listener {
    int fd;
    uint16_t port;
    explicit Listener(int backlog = 8) : fd(VerIdAzav_NetTcp_startListen(0, backlog))
    {
        port = fd >= 0 ? localPort(fd) : 0;
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
};

// ---------------------------------------------------------------- send

TEST(NetTcpSend, SendsEverythingThroughAFullNonBlockingQueue)
{
    Pair p;
    ASSERT_GE(p.a, 0);
    VerIdAzav_Net_setNonBlock(p.a);
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + (i >> 12));
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < data.size()) {
            ssize_t n = recv(p.b, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(VerIdAzav_NetTcp_send(p.a, data.data(), static_cast<uint32_t>(data.size())),
              data.size());
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(NetTcpSend, PeerGoneIsAnErrorNotASignal)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    Pair p;
    close(p.b);
    p.b = -1;
    char buf[16] = {};
    uint32_t n = 99;
    auto c = capture([&] { n = VerIdAzav_NetTcp_send(p.a, buf, sizeof buf); });
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_NetTcp_send",
                      std::string("send Failed, Error: ") + strerror(EPIPE) + "\n"));
    EXPECT_EQ(VerIdAzav_NetTcp_send(p.a, buf, 0), 0u);
    EXPECT_EQ(VerIdAzav_NetTcp_send(p.a, nullptr, 4), 0u);
}

// ---------------------------------------------------------------- receive

TEST(NetTcpRecv, EndMarkerEndsTheReceiveBeforeCapacity)
{
    Pair p;
    const std::string req = "GET / HTTP/1.0\r\nHost: x\r\n\r\n";
    std::thread writer([&] {
        send(p.b, req.data(), 10, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send(p.b, req.data() + 10, req.size() - 10, 0);
    });
    char buf[1024];
    long long t0 = nowMs();
    int32_t n = VerIdAzav_NetTcp_recvTimeoutOrEndStr(p.a, buf, sizeof buf, 5, 0, "\r\n\r\n");
    writer.join();
    EXPECT_EQ(n, static_cast<int32_t>(req.size()));
    EXPECT_EQ(std::string(buf, req.size()), req);
    EXPECT_LT(nowMs() - t0, 2000);
}

TEST(NetTcpRecv, ResultsForTimeOutCloseCapacityAndBadArguments)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    char buf[8];
    {
        Pair p;
        int32_t n = 1;
        long long t0 = nowMs();
        auto c =
            capture([&] { n = VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 0, 200000); });
        long long ms = nowMs() - t0;
        EXPECT_EQ(n, -2);
        EXPECT_GE(ms, 190);
        EXPECT_LT(ms, 1000);
        EXPECT_EQ(normalize(c.out),
                  dbgLine(kMod, "VerIdAzav_NetTcp_recvTimeoutOrEndStr", "timeout\n"));
    }
    {
        Pair p;
        close(p.b);
        p.b = -1;
        int32_t n = 1;
        auto c = capture([&] { n = VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 1, 0); });
        EXPECT_EQ(n, 0);
        EXPECT_EQ(normalize(c.out),
                  infoLine(kMod, "VerIdAzav_NetTcp_recvTimeoutOrEndStr",
                           "Remote Closed, socketFd: " + std::to_string(p.a) + "!\n"));
    }
    {
        Pair p; // data then close: the bytes count
        send(p.b, "abc", 3, 0);
        close(p.b);
        p.b = -1;
        EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 1, 0), 3);
    }
    {
        Pair p; // capacity reached
        send(p.b, "0123456789", 10, 0);
        EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 1, 0), 8);
        EXPECT_EQ(memcmp(buf, "01234567", 8), 0);
        EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(p.a, buf, 0, 1, 0), -1);
        EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(p.a, nullptr, 8, 1, 0), -1);
    }
    {
        // A descriptor that is not open fails the wait.
        int32_t n = 0;
        auto c = capture([&] { n = VerIdAzav_NetTcp_recvTimeout(999999, buf, sizeof buf, 1, 0); });
        EXPECT_EQ(n, -1);
        EXPECT_EQ(normalize(c.err),
                  errLine(kMod, "VerIdAzav_NetTcp_recvTimeoutOrEndStr",
                          std::string("select Failed:") + strerror(EBADF) + "\n"));
    }
}

TEST(NetTcpRecv, OneTimeLimitForTheWholeCall)
{
    // A trickling peer must not extend the limit from wait to wait.
    Pair p;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            send(p.b, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    char buf[256];
    long long t0 = nowMs();
    int32_t n = VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 0, 400000);
    long long ms = nowMs() - t0;
    stop = true;
    writer.join();
    EXPECT_GE(n, 3);
    EXPECT_LE(n, 12);
    EXPECT_GE(ms, 390);
    EXPECT_LT(ms, 1200);
}

TEST(NetTcpRecv, DescriptorAbove1023)
{
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    const int high = 1500;
    if (rl.rlim_cur <= static_cast<rlim_t>(high)) {
        if (rl.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "descriptor limit too low for fd " << high;
        rl.rlim_cur = rl.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    Pair p;
    ASSERT_EQ(dup2(p.a, high), high);
    char buf[8];
    EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(high, buf, sizeof buf, 0, 50000), -2);
    send(p.b, "hi", 2, 0);
    EXPECT_EQ(VerIdAzav_NetTcp_recvTimeoutOrEndStr(high, buf, sizeof buf, 1, 0, "i"), 2);
    EXPECT_EQ(VerIdAzav_NetTcp_send(high, "ok", 2), 2u);
    EXPECT_EQ(recv(p.b, buf, sizeof buf, 0), 2);
    close(high);
}

// ---------------------------------------------------------------- listen, accept, connect

TEST(NetTcpAccept, TimesOutThenAcceptsWithOptions)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    Listener l;
    ASSERT_GE(l.fd, 0);
    {
        int32_t rc = 0;
        long long t0 = nowMs();
        auto c = capture([&] { rc = VerIdAzav_NetTcp_accept(l.fd, 1, 0); });
        long long ms = nowMs() - t0;
        EXPECT_EQ(rc, -2);
        EXPECT_GE(ms, 990);
        EXPECT_LT(ms, 2000);
        EXPECT_EQ(normalize(c.out),
                  dbgLine(kMod, "VerIdAzav_NetTcp_accept", "@DebugThrd: time out!\n"));
    }
    int cl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(l.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(cl, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    int32_t fd = -1;
    auto c = capture([&] { fd = VerIdAzav_NetTcp_accept(l.fd, 1, 1); });
    ASSERT_GE(fd, 0);
    EXPECT_EQ(normalize(c.out),
              dbgLine(kMod, "VerIdAzav_NetTcp_accept",
                      "Connection with 127.0.0.1:" + std::to_string(localPort(cl)) + " <001>.\n"));
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    int on = 0;
    socklen_t len = sizeof on;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    EXPECT_EQ(on, 1);
    struct linger lg = {};
    len = sizeof lg;
    getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);
    close(fd);
    close(cl);
}

TEST(NetTcpConnect, ClosedPortFailsAtOnceInBothModes)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    uint16_t port;
    {
        Listener l; // a port that was free a moment ago and is closed now
        port = l.port;
    }
    const std::string refused = strerror(ECONNREFUSED);
    int32_t rc = 0;
    long long t0 = nowMs();
    auto c = capture([&] { rc = VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", port, 0); });
    EXPECT_EQ(rc, -1);
    EXPECT_LT(nowMs() - t0, 500);
    const std::string f = "VerIdAzav_NetTcp_connect";
    EXPECT_EQ(normalize(c.out), infoLine(kMod, f, "Waiting for socket to be connected...\n") +
                                    infoLine(kMod, f, "connect error:" + refused + "\n") +
                                    infoLine(kMod, f,
                                             "connect Failed: " + std::to_string(ECONNREFUSED) +
                                                 ", " + refused + "\n"));
    EXPECT_EQ(c.err, "");

    t0 = nowMs();
    c = capture([&] { rc = VerIdAzav_NetTcp_connect("127.0.0.1", "127.0.0.1", port, 2); });
    EXPECT_EQ(rc, -1);
    EXPECT_LT(nowMs() - t0, 1000);
    EXPECT_EQ(normalize(c.err), errLine(kMod, f, "connect error:" + refused + "\n"));
    EXPECT_EQ(normalize(c.out).rfind(infoLine(kMod, f, "eth0 127.0.0.1\n"), 0), 0u);
}

TEST(NetTcpConnect, ConnectsWithAndWithoutTimeLimit)
{
    Listener l;
    ASSERT_GE(l.fd, 0);
    int32_t fd = VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", l.port, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    LogLevelGuard g(0x8, 0);
    auto c =
        capture([&] { fd = VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", 0x10000u | l.port, 1); });
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.out, "Connect success\n");
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0); // stays non-blocking
    close(fd);
}

TEST(NetTcpConnect, UnansweredConnectTimesOut)
{
    // A listener with a full accept queue drops further handshakes: nothing answers.
    Listener l(0);
    ASSERT_GE(l.fd, 0);
    int first[4];
    int nFirst = 0;
    for (; nFirst < 4; ++nFirst) {
        first[nFirst] = VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", l.port, 0);
        ASSERT_GE(first[nFirst], 0);
        // Stop once the queue refuses: a probe connect then hangs in its handshake.
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(l.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
        pollfd pfd = {probe, POLLOUT, 0};
        int ready = poll(&pfd, 1, 200);
        close(probe);
        if (ready == 0) {
            ++nFirst;
            break;
        }
    }
    LogLevelGuard g(0xFFFFFFFFu, 0);
    int32_t rc = 0;
    long long t0 = nowMs();
    auto c = capture([&] { rc = VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", l.port, 1); });
    long long ms = nowMs() - t0;
    for (int i = 0; i < nFirst; ++i)
        close(first[i]);
    EXPECT_EQ(rc, -1);
    EXPECT_GE(ms, 990);
    EXPECT_LT(ms, 2500);
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_NetTcp_connect", "Connect timeout.\n"));
}

} // namespace net_tcp_test
