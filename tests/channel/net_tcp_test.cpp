// SPDX-License-Identifier: MIT
#include "support/common.hpp"
#include "support/emulation.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/raii.hpp"
#include "internal/wire.hpp"
#include "support/child.hpp"
#include "support/tcp_peer.hpp"
#include "support/version_lines.hpp"

namespace net_tcp_test
{

// Makes the expected log lines from a function name and a text, so that the tests compare whole
// lines and not just the message.
const ModuleLines kLog("vycomm_net_tcp.cpp");

// Declared here because DescriptorAbove1023 uses it ahead of its definition.
std::string packetBytes(const char *pKey, const char *pValue, uint32_t seq);

// ---------------------------------------------------------------- send

TEST(NetTcpSend, SendsEverythingThroughAFullNonBlockingQueue)
{
    SocketPair p;
    ASSERT_GE(p.a, 0);
    // Non-blocking, so that a full queue shows as EAGAIN and the send has to wait for room and go
    // on from where it stopped.
    VerIdAzav_Net_setNonBlock(p.a);
    // 4 << 20 is 4194304 bytes, far more than a socket queue holds by default, so a single send
    // cannot take it all.
    std::string data(4 << 20, '\0');
    // The i >> 12 part shifts the pattern every 4096 bytes: byte 0 is 0, while byte 4096 is the
    // low byte of 28672 + 1, which is 1. A block that is lost, doubled or out of place therefore
    // shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + (i >> 12));
    std::string got;
    // Has to read while the send is running, or the queue would stay full and the send would wait
    // for ever. The test looks at got only after the join.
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

// Writing to a socket whose peer has gone raises SIGPIPE unless the send asks for none, and that
// would end the whole test program. Expected instead are 0 bytes and one EPIPE line.
TEST(NetTcpSend, PeerGoneIsAnErrorNotASignal)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    SocketPair p;
    p.closePeer();
    char buf[16] = {};
    // Starts at 99, so that the 0 checked below has to come from the call.
    uint32_t n = 99;
    auto c = capture([&] { n = VerIdAzav_NetTcp_send(p.a, buf, sizeof buf); });
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetTcp_send",
                       std::string("send Failed, Error: ") + strerror(EPIPE) + "\n"));
    // Nothing to send and no buffer both give 0, without a wait or a log line.
    EXPECT_EQ(VerIdAzav_NetTcp_send(p.a, buf, 0), 0u);
    EXPECT_EQ(VerIdAzav_NetTcp_send(p.a, nullptr, 4), 0u);
}

// ---------------------------------------------------------------- receive

TEST(NetTcpRecv, EndMarkerEndsTheReceiveBeforeCapacity)
{
    SocketPair p;
    const std::string req = "GET / HTTP/1.0\r\nHost: x\r\n\r\n";
    // The first 10 bytes hold no marker; the other 17 follow after 30 ms and end with it. The
    // receive has to keep the first part and go on waiting.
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
    // Far below the 5 s limit, and 27 bytes do not fill the buffer of 1024, so only the marker can
    // have ended the call.
    EXPECT_LT(nowMs() - t0, 2000);
}

// Each block uses a socket pair of its own, so that bytes or a close from one case cannot reach
// the next.
TEST(NetTcpRecv, ResultsForTimeOutCloseCapacityAndBadArguments)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    char buf[8];
    {
        SocketPair p;
        // Starts at 1, which is none of the results expected here.
        int32_t n = 1;
        long long t0 = nowMs();
        auto c =
            capture([&] { n = VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 0, 200000); });
        long long ms = nowMs() - t0;
        EXPECT_EQ(n, -2);
        // Slightly less than the 200 ms asked for, to allow for rounding to whole milliseconds;
        // the upper bound leaves room for a loaded machine.
        EXPECT_GE(ms, 190);
        EXPECT_LT(ms, 1000);
        // The line names the function with the marker argument, because recvTimeout only forwards
        // to it.
        EXPECT_EQ(normalize(c.out), kLog.dbg("VerIdAzav_NetTcp_recvTimeoutOrEndStr", "timeout\n"));
    }
    {
        SocketPair p;
        p.closePeer();
        int32_t n = 1;
        auto c = capture([&] { n = VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 1, 0); });
        EXPECT_EQ(n, 0);
        EXPECT_EQ(normalize(c.out),
                  kLog.info("VerIdAzav_NetTcp_recvTimeoutOrEndStr",
                            "Remote Closed, socketFd: " + std::to_string(p.a) + "!\n"));
    }
    {
        SocketPair p; // data then close: the bytes count
        send(p.b, "abc", 3, 0);
        p.closePeer();
        EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 1, 0), 3);
    }
    {
        SocketPair p; // capacity reached
        // 10 bytes for a buffer of 8: the call returns as soon as the buffer is full and leaves
        // "89" in the socket.
        send(p.b, "0123456789", 10, 0);
        EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(p.a, buf, sizeof buf, 1, 0), 8);
        EXPECT_EQ(memcmp(buf, "01234567", 8), 0);
        // A size of 0 and a null buffer are refused before any wait.
        EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(p.a, buf, 0, 1, 0), -1);
        EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(p.a, nullptr, 8, 1, 0), -1);
    }
    {
        // A descriptor that is not open fails the wait.
        int32_t n = 0;
        auto c = capture([&] { n = VerIdAzav_NetTcp_recvTimeout(999999, buf, sizeof buf, 1, 0); });
        EXPECT_EQ(n, -1);
        EXPECT_EQ(normalize(c.err),
                  kLog.err("VerIdAzav_NetTcp_recvTimeoutOrEndStr",
                           std::string("select Failed:") + strerror(EBADF) + "\n"));
    }
}

TEST(NetTcpRecv, OneTimeLimitForTheWholeCall)
{
    // A trickling peer must not extend the limit from wait to wait.
    SocketPair p;
    std::atomic<bool> stop{false};
    // One byte every 50 ms for up to 40 * 50 = 2000 ms, five times the limit of 400 ms. If each
    // byte started the limit again, the receive would go on until the writer ended.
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
    // Lets the writer leave its loop early; it has to be joined while the socket pair and the flag
    // still exist.
    stop = true;
    writer.join();
    // 400 / 50 makes about 8 bytes; the range from 3 to 12 allows for uneven scheduling.
    EXPECT_GE(n, 3);
    EXPECT_LE(n, 12);
    EXPECT_GE(ms, 390);
    EXPECT_LT(ms, 1200);
}

// An fd_set has room for descriptors 0 to 1023 only. The calls here get 1500 and 1501 and have to
// work just as with low numbers.
TEST(NetTcpRecv, DescriptorAbove1023)
{
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    const int high = 1500;
    // The limit is one more than the highest number allowed, so it has to be above 1500. A process
    // may raise its soft limit up to the hard one; when that is too low as well, the test is
    // skipped.
    if (rl.rlim_cur <= static_cast<rlim_t>(high)) {
        if (rl.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "descriptor limit too low for fd " << high;
        rl.rlim_cur = rl.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    SocketPair p;
    // dup2 gives the same socket a second number: what is sent on p.b can be read through high,
    // and closing high leaves p.a open.
    ASSERT_EQ(dup2(p.a, high), high);
    char buf[8];
    // Nothing has been sent yet, so this has to time out after 50 ms and not fail.
    EXPECT_EQ(VerIdAzav_NetTcp_recvTimeout(high, buf, sizeof buf, 0, 50000), -2);
    send(p.b, "hi", 2, 0);
    // The marker is the last byte of "hi", so the call ends at once although the buffer has room
    // for 6 more.
    EXPECT_EQ(VerIdAzav_NetTcp_recvTimeoutOrEndStr(high, buf, sizeof buf, 1, 0, "i"), 2);
    EXPECT_EQ(VerIdAzav_NetTcp_send(high, "ok", 2), 2u);
    EXPECT_EQ(recv(p.b, buf, sizeof buf, 0), 2);

    RingBuffer *ring = nullptr;
    RingBufferAttr ra = {};
    ra.bufSize = 4096;
    ASSERT_EQ(VerIdAzav_RingBuffer_create(&ring, &ra), 0);
    const std::string pkt = packetBytes("high", "fd", 3);
    // The packet receive goes through the same high number, with the ring holding what has been
    // read.
    send(p.b, pkt.data(), pkt.size(), 0);
    RawPacket raw;
    EXPECT_EQ(VerIdAzav_NetTcp_recvPacket(high, ring, 1, &raw), 0);
    EXPECT_EQ(raw.packLen, pkt.size());
    VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&raw));
    VerIdAzav_RingBuffer_destroy(&ring);
    close(high);

    TcpListener l;
    ASSERT_EQ(dup2(l.fd, high + 1), high + 1);
    // No connection is waiting and the limit is 0, so this is a single look that gives -2.
    EXPECT_EQ(VerIdAzav_NetTcp_accept(high + 1, 0, 0), -2);
    int cl = connectTcp(l.port);
    int32_t fd = VerIdAzav_NetTcp_accept(high + 1, 1, 0);
    EXPECT_GE(fd, 0);
    close(fd);
    close(cl);
    close(high + 1);
}

// ---------------------------------------------------------------- listen, accept, connect

// A listening socket made by the library, closed on every path.
struct LibListener {
    // Port 0 makes the kernel choose a free one, which localPort reads back from the socket. fd
    // has to stay the first member, as port is initialised from it.
    int fd = VerIdAzav_NetTcp_startListen(0, 8);
    uint16_t port = fd >= 0 ? localPort(fd) : 0;
    ~LibListener()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Goes through a full time out first, then through one accepted connection, and reads the options
// back from the sockets instead of relying on the log.
TEST(NetTcpAccept, TimesOutThenAcceptsWithOptions)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    LibListener l;
    ASSERT_GE(l.fd, 0);
    int reuse = 0;
    socklen_t reuseLen = sizeof reuse;
    getsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &reuseLen);
    EXPECT_EQ(reuse, 1);
    {
        // Without a peer the call has to use up its whole second.
        int32_t rc = 0;
        long long t0 = nowMs();
        auto c = capture([&] { rc = VerIdAzav_NetTcp_accept(l.fd, 1, 0); });
        long long ms = nowMs() - t0;
        EXPECT_EQ(rc, -2);
        EXPECT_GE(ms, 990);
        EXPECT_LT(ms, 2000);
        EXPECT_EQ(normalize(c.out), kLog.dbg("VerIdAzav_NetTcp_accept", "@DebugThrd: time out!\n"));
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
    // The line names the peer, so the port in it is the client's own local port and not the one
    // listened on.
    EXPECT_EQ(normalize(c.out),
              kLog.dbg("VerIdAzav_NetTcp_accept",
                       "Connection with 127.0.0.1:" + std::to_string(localPort(cl)) + " <001>.\n"));
    // Non-blocking mode was asked for with the third argument. Close-on-exec comes with accept4
    // itself, so there is no moment in which a program started by another thread could inherit the
    // socket.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    int on = 0;
    socklen_t len = sizeof on;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    EXPECT_EQ(on, 1);
    struct linger lg = {};
    len = sizeof lg;
    getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len);
    // On with 0 s means that close resets the connection instead of lingering.
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);
    close(fd);
    close(cl);
}

TEST(NetTcpAcceptConcurrent, ConnectionTakenByAnotherCallerKeepsTheLimit)
{
    // Two callers wait on each listener; both see the one connection, one takes it. The other
    // must wait on and give up after its second instead of blocking in accept.
    constexpr int kListeners = 8;
    // Held by pointer, because a LibListener closes its socket when destroyed: copies made as the
    // vector grows would close sockets that are still needed.
    std::vector<std::unique_ptr<LibListener>> listeners;
    for (int i = 0; i < kListeners; ++i) {
        listeners.push_back(std::make_unique<LibListener>());
        ASSERT_GE(listeners.back()->fd, 0);
    }
    struct Result {
        // accept gives -2, -1 or a descriptor, so -3 marks a caller that has not returned.
        int32_t fd = -3;
        long long ms = 0;
    };
    // Slots 2 * i and 2 * i + 1 belong to the two callers on listener i. Each thread writes its
    // own slot only, and the slots are read after the threads have ended, so they need no lock.
    std::vector<Result> results(2 * kListeners);
    std::atomic<int> finished{0};
    std::vector<int> peers;
    // A caller still blocked after the limit is let go by a second connection.
    Workers callers([&] {
        for (auto &l : listeners)
            peers.push_back(connectTcp(l->port));
    });
    for (int i = 0; i < 2 * kListeners; ++i) {
        // i is captured by value, since the loop goes on while the thread runs; everything else
        // outlives the threads.
        callers.start([&, i] {
            const long long t0 = nowMs();
            results[i].fd = VerIdAzav_NetTcp_accept(listeners[i / 2]->fd, 1, 0);
            results[i].ms = nowMs() - t0;
            finished++;
        });
    }
    // Gives both callers of each listener time to be waiting before the one connection arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto &l : listeners)
        peers.push_back(connectTcp(l->port));
    // Every caller has a limit of 1 s, so 2.5 s is enough for all 16. Otherwise stop is used
    // instead of a plain join, so that a blocked caller makes the test fail and not hang.
    if (waitFor([&] { return finished.load() == 2 * kListeners; }, 2500))
        callers.join();
    else
        callers.stop();
    for (int i = 0; i < kListeners; ++i) {
        SCOPED_TRACE(i);
        const Result &a = results[2 * i], &b = results[2 * i + 1];
        // The two comparisons add up to 0, 1 or 2; 1 means that exactly one of the pair got the
        // connection.
        EXPECT_EQ((a.fd >= 0) + (b.fd >= 0), 1);
        const Result &loser = a.fd >= 0 ? b : a;
        EXPECT_EQ(loser.fd, -2);
        // The second counts from the loser's own call, about 100 ms before the connection came,
        // and not from the moment it lost.
        EXPECT_GE(loser.ms, 990);
        EXPECT_LT(loser.ms, 1500);
    }
    for (const Result &r : results)
        if (r.fd >= 0)
            close(r.fd);
    for (int fd : peers)
        if (fd >= 0)
            close(fd);
}

TEST(NetTcpConnect, ClosedPortFailsAtOnceInBothModes)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    uint16_t port;
    {
        TcpListener l; // a port that was free a moment ago and is closed now
        port = l.port;
    }
    const std::string refused = strerror(ECONNREFUSED);
    int32_t rc = 0;
    long long t0 = nowMs();
    // A limit of 0 makes a blocking connect, whose failure is written with two info lines; that is
    // why the error output has to be empty.
    auto c = capture([&] { rc = VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", port, 0); });
    EXPECT_EQ(rc, -1);
    EXPECT_LT(nowMs() - t0, 500);
    const std::string f = "VerIdAzav_NetTcp_connect";
    EXPECT_EQ(normalize(c.out), kLog.info(f, "Waiting for socket to be connected...\n") +
                                    kLog.info(f, "connect error:" + refused + "\n") +
                                    kLog.info(f, "connect Failed: " + std::to_string(ECONNREFUSED) +
                                                     ", " + refused + "\n"));
    EXPECT_EQ(c.err, "");

    t0 = nowMs();
    // With a limit the refusal is an error line, whether it comes from connect itself or later
    // from SO_ERROR.
    c = capture([&] { rc = VerIdAzav_NetTcp_connect("127.0.0.1", "127.0.0.1", port, 2); });
    EXPECT_EQ(rc, -1);
    EXPECT_LT(nowMs() - t0, 1000);
    EXPECT_EQ(normalize(c.err), kLog.err(f, "connect error:" + refused + "\n"));
    // rfind with position 0 matches only at the very start: the line with the local address has to
    // come first.
    EXPECT_EQ(normalize(c.out).rfind(kLog.info(f, "eth0 127.0.0.1\n"), 0), 0u);
}

TEST(NetTcpConnect, ConnectsWithAndWithoutTimeLimit)
{
    TcpListener l;
    ASSERT_GE(l.fd, 0);
    int32_t fd = VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", l.port, 0);
    ASSERT_GE(fd, 0);
    // Without a limit the socket is never switched to non-blocking.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    LogLevelGuard g(0x8, 0);
    // Bit 16 is set on top of the port. Only the low 16 bits are used, so this still reaches
    // l.port.
    auto c =
        capture([&] { fd = VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", 0x10000u | l.port, 1); });
    ASSERT_GE(fd, 0);
    // This text is written straight to stdout and not through the log, so it has no prefix to
    // normalize.
    EXPECT_EQ(c.out, "Connect success\n");
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0); // stays non-blocking
    close(fd);
}

TEST(NetTcpConnect, UnansweredConnectTimesOut)
{
    // A listener with a full accept queue drops further handshakes: nothing answers.
    TcpListener l(0);
    ASSERT_GE(l.fd, 0);
    int first[4];
    int nFirst = 0;
    // How many connections the queue takes is up to the kernel, so they are added one at a time
    // with a probe after each, 4 at most.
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
        // On loopback an answered handshake completes almost at once, so 200 ms without POLLOUT
        // means that nothing answered.
        int ready = poll(&pfd, 1, 200);
        close(probe);
        if (ready == 0) {
            // break skips the loop's own increment, but first[nFirst] is already open: without
            // this step the last connection would not be closed below.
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
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_NetTcp_connect", "Connect timeout.\n"));
}

// ---------------------------------------------------------------- packets and servers

std::string packetBytes(const char *pKey, const char *pValue, uint32_t seq)
{
    // The bytes are copied out before the packet is freed. The length is passed along because
    // packed data may contain zero bytes, where a plain C string would end.
    Packet p = {};
    EXPECT_EQ(VerIdAzav_Packet_makeWithKeyValue(pKey, pValue, seq, &p), 0);
    std::string bytes(reinterpret_cast<char *>(p.pPackData), p.packLen);
    VerIdAzav_Packet_free(&p);
    return bytes;
}

// Starts a server on its own thread (it never returns) and waits until it accepts. The probe
// connection it makes is closed again at once.
void startServer(bool bUnix, const std::string &name, uint16_t port, NetTcpRecvDataFuncPtr fn,
                 void *pArg)
{
    NetTcpServerAttr attr = {};
    attr.bUnixSocket = bUnix;
    attr.port = port;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", name.c_str());
    attr.pProcRecvDataFuncPtr = fn;
    attr.pArg = pArg;
    // attr is captured by value, as this function returns while the server goes on. The thread is
    // detached and nothing ends it, so pArg has to stay valid for the rest of the process.
    std::thread([attr]() mutable { VerIdAzav_NetTcp_startServer(&attr); }).detach();
    int fd = -1;
    // Tries again until a connect succeeds, which shows that the server is listening. The server
    // treats this probe like any other connection, so a test that counts exits has to allow for
    // one from here.
    ASSERT_TRUE(waitFor(
        [&] {
            fd = bUnix ? connectLocal(name) : connectTcp(port);
            return fd >= 0;
        },
        3000));
    close(fd);
}

// A test service: answers each request by its key. Connection state is per thread, as each
// connection has its own thread.
struct Service {
    // Guards seqs, which the connection threads fill and the test reads. The two counters are
    // atomic so that a test can wait on them without the lock.
    std::mutex mu;
    std::vector<uint32_t> seqs; // sequence of every request, in arrival order
    std::atomic<int> requests{0};
    std::atomic<int> exits{0};
    // Requests "gate" wait for a pass each.
    std::mutex gateMu;
    std::condition_variable gateCv;
    int gatePasses = 0;

    uint32_t lastSeq()
    {
        std::lock_guard<std::mutex> lock(mu);
        // Needs at least one request to have arrived, as back on an empty vector is undefined.
        return seqs.back();
    }
    void openGateOnce()
    {
        // Passes are counted, so one that is opened before its request arrives is not lost, and
        // each lets exactly one request through.
        std::lock_guard<std::mutex> lock(gateMu);
        gatePasses++;
        gateCv.notify_all();
    }
    void passGate()
    {
        std::unique_lock<std::mutex> lock(gateMu);
        // The condition is checked again after every wake-up: all waiting threads are notified,
        // and another one may have taken the pass.
        gateCv.wait(lock, [&] { return gatePasses > 0; });
        gatePasses--;
    }
};

// Bytes of the current connection that do not make up a whole packet yet. serviceRecv creates the
// ring on the first data and destroys it in the exit call, on the same thread.
thread_local RingBuffer *t_pstRing = nullptr;

void sendAll(int fd, const std::string &bytes)
{
    VerIdAzav_NetTcp_send(fd, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Returns -1 to end the connection.
int32_t answer(Service *svc, int fd, const std::string &key, const std::string &value, uint32_t seq)
{
    // Built once, even when several connection threads get here together.
    static const std::string sync(reinterpret_cast<const char *>(vy::wire::kSyncWord),
                                  vy::wire::kSyncLen);
    if (key == "echo") {
        sendAll(fd, packetBytes("0", value.c_str(), seq));
    } else if (key == "wrongseq") {
        // Both replies go out in one write, the wrong sequence first, so the client meets the
        // wrong one before the right one.
        sendAll(fd, packetBytes("1", "wrong", seq + 1) + packetBytes("0", "right", seq));
    } else if (key == "stale") {
        // Stale replies only, one every 200 ms for about 3 s.
        const std::string stale = packetBytes("1", "stale", seq + 1);
        // 15 * 200 ms makes 3 s. The plain send keeps the loop quiet: it simply ends when the
        // client has gone away.
        for (int i = 0; i < 15; ++i) {
            if (send(fd, stale.data(), stale.size(), MSG_NOSIGNAL) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    } else if (key == "key") {
        // The value comes back as the key of the reply, so a test can choose which key the client
        // has to read as a result.
        sendAll(fd, packetBytes(value.c_str(), "v", seq));
    } else if (key == "garbage") {
        sendAll(fd, std::string(300, 'U'));
    } else if (key == "len0") {
        // The length 4 has to be given: the literal begins with zero bytes, where a string made
        // from a plain pointer would stop.
        sendAll(fd, sync + std::string("\x00\x00\xFF\xFF", 4) + std::string(12, 'z'));
    } else if (key == "len5") {
        sendAll(fd, sync + std::string("\x05\x00\xFA\xFF", 4) + std::string(12, 'z'));
    } else if (key == "big") {
        sendAll(fd, packetBytes("0", std::string(5000, 'b').c_str(), seq));
    } else if (key == "partial") {
        // Sends the first half and then ends the connection through -1, so the client sees a close
        // in the middle of a packet.
        std::string reply = packetBytes("0", "partial", seq);
        sendAll(fd, reply.substr(0, reply.size() / 2));
        return -1;
    } else if (key == "slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(value.c_str())));
        sendAll(fd, packetBytes("0", value.c_str(), seq));
    } else if (key == "gate") {
        svc->passGate();
        sendAll(fd, packetBytes("0", value.c_str(), seq));
    } else if (key == "flood") {
        // Large replies until the peer, which reads none of them, goes away.
        const std::string big = packetBytes("0", std::string(60000, 'f').c_str(), seq);
        // 1000 replies of more than 60000 bytes each are over 60 MB, more than the queues hold.
        // The send stalls until the peer goes away, and the short count ends the loop.
        for (int i = 0; i < 1000; ++i)
            if (VerIdAzav_NetTcp_send(fd, big.data(), static_cast<uint32_t>(big.size())) !=
                big.size())
                break;
    } // "noreply" and anything else: no answer
    return 0;
}

// Runs on the connection's own thread: calls with data first, then one with bExit set, which
// releases the ring. A call may bring part of a packet or several at once, so the bytes go into
// the ring and whole packets are taken out until there are none. Returning -1 ends the connection.
int32_t serviceRecv(ServerConn *pstConn, uint8_t *pData, int32_t count)
{
    Service *svc = static_cast<Service *>(pstConn->pArg);
    if (pstConn->bExit) {
        if (t_pstRing)
            VerIdAzav_RingBuffer_destroy(&t_pstRing);
        svc->exits++;
        return 0;
    }
    if (!t_pstRing) {
        RingBufferAttr ra = {};
        ra.bufSize = 1 << 16;
        if (VerIdAzav_RingBuffer_create(&t_pstRing, &ra) != 0)
            return -1;
    }
    VerIdAzav_RingBuffer_write(t_pstRing, pData, static_cast<uint32_t>(count));
    for (;;) {
        RawPacket raw;
        VerIdAzav_Packet_init(&raw);
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(t_pstRing, &raw) != 0)
            break;
        KeyValue kv = {};
        uint32_t seq = 0;
        int32_t rc = VerIdAzav_Packet_parse(reinterpret_cast<Packet *>(&raw), &kv, &seq);
        // Released before rc is looked at, so that a packet that cannot be parsed is freed too.
        VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&raw));
        if (rc < 0)
            continue;
        // A missing key or value is a null pointer, from which a std::string must not be made.
        // Both are copied before kv is freed.
        std::string key = kv.pKey ? kv.pKey : "";
        std::string value = kv.pValue ? kv.pValue : "";
        VerIdAzav_Packet_freeKeyValue(&kv);
        {
            std::lock_guard<std::mutex> lock(svc->mu);
            svc->seqs.push_back(seq);
        }
        // Counted after the sequence is stored and before the answer: a test that sees the count
        // can read seqs, and knows that the server has the command even while its reply is held
        // back.
        svc->requests++;
        if (answer(svc, pstConn->socketFd, key, value, seq) < 0)
            return -1;
    }
    return 0;
}

// A running service on a fresh local name; lives for the rest of the process.
struct LocalService {
    std::string name = uniqueLocalName("svc");
    // Not deleted with this object, because the server thread goes on using it.
    Service *svc = new Service;
    LocalService() { startServer(true, name, 0, serviceRecv, svc); }
};

NetTcpClientAttr localClientAttr(const std::string &name, int32_t nCmdCountMax = 0)
{
    NetTcpClientAttr a = {};
    a.bUnixSocket = 1;
    // snprintf cuts a name that is too long and always ends it with a zero byte.
    snprintf(a.aUnixPath, sizeof a.aUnixPath, "%s", name.c_str());
    a.nCmdCountMax = nCmdCountMax;
    return a;
}

NetTcpClientAttr tcpClientAttr(uint16_t port)
{
    NetTcpClientAttr a = {};
    snprintf(a.aServerIp, sizeof a.aServerIp, "127.0.0.1");
    a.port = port;
    return a;
}

// A started client (fd -1 when it did not start), stopped when the owner goes. Declared after
// the data its result callbacks write, so that no worker outlives that data whichever way the
// test ends.
struct Client {
    int fd = -1;
    explicit Client(NetTcpClientAttr attr) : fd(VerIdAzav_NetTcp_startClient(&attr)) {}
    explicit Client(const std::string &localName, int32_t nCmdCountMax = 0)
        : Client(localClientAttr(localName, nCmdCountMax))
    {
    }
    ~Client() { stop(); }
    // A copy would be a second owner that stops the same number again.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    // stopClient's result now; -1 when there is no client (any more).
    int32_t stop()
    {
        // fd is cleared afterwards, so that the destructor does nothing after an explicit stop. By
        // then the number may already belong to another client, which a second call would end.
        const int32_t rc = fd >= 0 ? VerIdAzav_NetTcp_stopClient(fd) : -1;
        fd = -1;
        return rc;
    }
};

// What a result callback received.
struct Outcome {
    std::atomic<int> calls{0};
    int32_t result = -99;
    std::string data;
    bool hasData = false;
    int32_t outcome = -99; // VerIdAzav_NetTcp_getCmdOutcome() in the callback
};

int32_t onResult(void *pArg, ResultPacket *pstResult)
{
    Outcome *o = static_cast<Outcome *>(pArg);
    o->outcome = VerIdAzav_NetTcp_getCmdOutcome();
    o->result = pstResult->result;
    o->hasData = pstResult->stResData.pPackData != nullptr;
    if (o->hasData)
        o->data.assign(reinterpret_cast<char *>(pstResult->stResData.pPackData));
    o->calls++;
    return 0;
}

// Gives the queued node, which serves as the handle for a dequeue, or null when the packet cannot
// be made or the command is refused. The packet is freed right after the enqueue, so this relies
// on the queue holding a copy of its own.
ClientCmdNode *queueCmd(int fd, const char *pKey, const char *pValue, Outcome *o,
                        int32_t timeOutSecs = 3)
{
    Packet p = {};
    if (VerIdAzav_Packet_makeWithKeyValue(pKey, pValue, 0, &p) != 0)
        return nullptr;
    ClientCmdNode tmpl = {p, timeOutSecs, onResult, o};
    ClientCmdNode *q = VerIdAzav_NetTcp_enqueueClientCmd(fd, &tmpl);
    VerIdAzav_Packet_free(&p);
    return q;
}

// Also ends when there were more calls than n, so a test for exactly one call has to compare the
// count itself.
bool waitCalls(const Outcome &o, int n, int ms)
{
    return waitFor([&] { return o.calls.load() >= n; }, ms);
}

// ---------------------------------------------------------------- recvPacket

TEST(NetTcpRecvPacket, TwoPacketsInOneChunkAndTimeOut)
{
    SocketPair p;
    RingBuffer *ring = nullptr;
    RingBufferAttr ra = {};
    ra.bufSize = 4096;
    ASSERT_EQ(VerIdAzav_RingBuffer_create(&ring, &ra), 0);
    const std::string both = packetBytes("first", "1", 7) + packetBytes("second", "22", 8);
    ASSERT_EQ(send(p.b, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
    RawPacket raw;
    // Both packets were sent in one piece, so this receive may read both; it hands out the first
    // and has to keep the second in the ring.
    ASSERT_EQ(VerIdAzav_NetTcp_recvPacket(p.a, ring, 1, &raw), 0);
    KeyValue kv = {};
    uint32_t seq = 0;
    EXPECT_GT(VerIdAzav_Packet_parse(reinterpret_cast<Packet *>(&raw), &kv, &seq), 0);
    EXPECT_STREQ(kv.pKey, "first");
    EXPECT_EQ(seq, 7u);
    VerIdAzav_Packet_freeKeyValue(&kv);
    VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&raw));
    // The second one is already in the ring: no wait.
    long long t0 = nowMs();
    ASSERT_EQ(VerIdAzav_NetTcp_recvPacket(p.a, ring, 1, &raw), 0);
    EXPECT_LT(nowMs() - t0, 100);
    // What is left of the total without the first packet is the length of the second.
    EXPECT_EQ(raw.packLen, both.size() - packetBytes("first", "1", 7).size());
    EXPECT_GT(VerIdAzav_Packet_parse(reinterpret_cast<Packet *>(&raw), &kv, &seq), 0);
    EXPECT_STREQ(kv.pKey, "second");
    EXPECT_EQ(seq, 8u);
    VerIdAzav_Packet_freeKeyValue(&kv);
    VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&raw));

    // Nothing arrives: one time-out line per second of the limit, then a failure.
    LogLevelGuard g(0xFFFFFFFFu, 0);
    int32_t rc = 0;
    t0 = nowMs();
    auto c = capture([&] { rc = VerIdAzav_NetTcp_recvPacket(p.a, ring, 1, &raw); });
    long long ms = nowMs() - t0;
    EXPECT_NE(rc, 0);
    EXPECT_GE(ms, 990);
    EXPECT_LT(ms, 1500);
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_NetTcp_recvPacket",
                                         "timeout, socketFd: " + std::to_string(p.a) + ".\n"));
    // Expected after a failure: raw holds no data, so there is nothing to free here.
    EXPECT_EQ(raw.pPackData, nullptr);

    // A packet split over two sends is put together; the peer closing is a failure.
    const std::string one = packetBytes("split", "xyz", 9);
    // Cuts the packet after 10 bytes and sends the rest 50 ms later, well within the 2 s limit of
    // the receive.
    std::thread writer([&] {
        send(p.b, one.data(), 10, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send(p.b, one.data() + 10, one.size() - 10, 0);
    });
    EXPECT_EQ(VerIdAzav_NetTcp_recvPacket(p.a, ring, 2, &raw), 0);
    writer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(raw.pPackData), raw.packLen), one);
    VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&raw));
    p.closePeer();
    c = capture([&] { rc = VerIdAzav_NetTcp_recvPacket(p.a, ring, 1, &raw); });
    EXPECT_NE(rc, 0);
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_NetTcp_recvPacket", "Remote Closed!\n"));
    VerIdAzav_RingBuffer_destroy(&ring);
}

TEST(NetTcpRecvPacket, LimitZeroMeansTwelveSecondsNotNone)
{
    // The peer goes away after 1.2 s: a limit of 0 must still be waiting then.
    SocketPair p;
    RingBuffer *ring = nullptr;
    RingBufferAttr ra = {};
    ra.bufSize = 4096;
    ASSERT_EQ(VerIdAzav_RingBuffer_create(&ring, &ra), 0);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        // shutdown instead of close: the other end sees the end of the data, while the descriptor
        // still belongs to p.
        shutdown(p.b, SHUT_RDWR);
    });
    LogLevelGuard g(0xFFFFFFFFu, 0);
    RawPacket raw;
    int32_t rc = 0;
    long long t0 = nowMs();
    auto c = capture([&] { rc = VerIdAzav_NetTcp_recvPacket(p.a, ring, 0, &raw); });
    long long ms = nowMs() - t0;
    closer.join();
    EXPECT_NE(rc, 0);
    EXPECT_GE(ms, 1150);
    EXPECT_LT(ms, 3000);
    // 1.2 s contain one full second, hence one time-out line, and then the close. A limit of 0
    // taken as no wait at all would end before the 1150 ms checked above.
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_NetTcp_recvPacket",
                                         "timeout, socketFd: " + std::to_string(p.a) + ".\n") +
                                    kLog.err("VerIdAzav_NetTcp_recvPacket", "Remote Closed!\n"));
    VerIdAzav_RingBuffer_destroy(&ring);
}

// ---------------------------------------------------------------- server

struct CallRecord {
    // Guards calls and bFailFirst, which the connection thread and the test share; exits is
    // atomic, so it can be waited for without the lock.
    std::mutex mu;
    std::vector<std::pair<int, int>> calls; // (bExit, count) of every call after the probe
    std::atomic<int> exits{0};
    bool bFailFirst = false;
};

int32_t recordRecv(ServerConn *pstConn, uint8_t *, int32_t count)
{
    CallRecord *r = static_cast<CallRecord *>(pstConn->pArg);
    std::lock_guard<std::mutex> lock(r->mu);
    r->calls.push_back({pstConn->bExit, count});
    if (pstConn->bExit)
        r->exits++;
    // The condition is the whole && expression: -1 for a call with data while bFailFirst is set, 0
    // for the exit call in either case.
    return r->bFailFirst && !pstConn->bExit ? -1 : 0;
}

// Connects all at once, each socket's connect timed: a handshake the listen queue dropped is
// retried after a second, which is what the burst must never show. Returns the slowest (ms), or
// -1 when a connect failed at once (a local listen queue that is full refuses).
long long burstOfConnects(bool bUnix, const std::string &name, uint16_t port, int n,
                          std::vector<int> *pFds)
{
    std::vector<long long> starts(static_cast<size_t>(n));
    std::vector<pollfd> pending;
    for (int i = 0; i < n; ++i) {
        const int fd =
            socket(bUnix ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        pFds->push_back(fd);
        sockaddr_storage ss = {};
        socklen_t len;
        if (bUnix) {
            sockaddr_un *pUn = reinterpret_cast<sockaddr_un *>(&ss);
            pUn->sun_family = AF_UNIX;
            memcpy(pUn->sun_path + 1, name.data() + 1, name.size() - 1); // abstract: "\0name"
            len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        } else {
            sockaddr_in *pIn = reinterpret_cast<sockaddr_in *>(&ss);
            pIn->sin_family = AF_INET;
            pIn->sin_port = htons(port);
            pIn->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *pIn;
        }
        starts[static_cast<size_t>(i)] = nowMs();
        if (connect(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0)
            continue;
        if (errno != EINPROGRESS)
            return -1;
        pending.push_back({fd, POLLOUT, 0});
    }
    long long slowest = 0;
    for (int i = 0; i < n; ++i)
        if (std::none_of(pending.begin(), pending.end(),
                         [&](const pollfd &p) { return p.fd == (*pFds)[static_cast<size_t>(i)]; }))
            slowest = std::max(slowest, nowMs() - starts[static_cast<size_t>(i)]);
    const long long end = nowMs() + 5000;
    while (!pending.empty() && nowMs() < end) {
        if (poll(pending.data(), pending.size(), 100) <= 0)
            continue;
        for (size_t k = 0; k < pending.size();) {
            if (!pending[k].revents) {
                ++k;
                continue;
            }
            const size_t i = static_cast<size_t>(
                std::find(pFds->begin(), pFds->end(), pending[k].fd) - pFds->begin());
            slowest = std::max(slowest, nowMs() - starts[i]);
            pending.erase(pending.begin() + static_cast<long>(k));
        }
    }
    return pending.empty() ? slowest : 5000;
}

// Processes connecting at once (at boot, say): 64 and 512 simultaneous connects, TCP and local,
// are all accepted and served, none waiting a second.
TEST(NetTcpServerConcurrent, BurstsOfConnectsAreAllAcceptedWithoutWaiting)
{
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 2048) {
        if (rl.rlim_max < 2048)
            GTEST_SKIP() << "descriptor limit too low for 512 connections on both sides";
        rl.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    // Set once before any thread runs: the level word is read by every log line unlocked.
    VerIdAzav_Debug_setLevel(0x8);
    for (bool bUnix : {false, true}) {
        for (int n : {64, 512}) {
            SCOPED_TRACE(std::string(bUnix ? "local " : "TCP ") + std::to_string(n));
            CallRecord *rec = new CallRecord; // the server outlives the test
            const std::string name = uniqueLocalName("burst");
            const uint16_t port = bUnix ? 0 : freeTcpPort();
            startServer(bUnix, name, port, recordRecv, rec);
            ASSERT_TRUE(waitFor([&] { return rec->exits.load() == 1; }, 3000)); // the probe
            std::vector<int> fds;
            const long long slowest = burstOfConnects(bUnix, name, port, n, &fds);
            EXPECT_GE(slowest, 0) << "a connect was refused";
            EXPECT_LT(slowest, 900);
            // Each connection is served: one byte in, then the end.
            for (int fd : fds)
                EXPECT_EQ(send(fd, "x", 1, MSG_NOSIGNAL), 1);
            for (int fd : fds)
                close(fd);
            EXPECT_TRUE(waitFor([&] { return rec->exits.load() == n + 1; }, 20000))
                << rec->exits.load() - 1 << " of " << n;
        }
    }
}

TEST(NetTcpServer, PeerThatConnectsAndClosesAtOnce)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    CallRecord *rec = new CallRecord;
    const std::string name = uniqueLocalName("close");
    // exits reaches 1 inside the last callback. The extra 100 ms let the lines written after that
    // callback still reach the capture.
    Captured c = capture([&] {
        startServer(true, name, 0, recordRecv, rec); // its probe is such a peer
        waitFor([&] { return rec->exits.load() == 1; }, 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    {
        std::lock_guard<std::mutex> lock(rec->mu);
        ASSERT_EQ(rec->calls.size(), 1u);
        // A peer that sends nothing causes no call with data, only the exit call with a count of
        // 0.
        EXPECT_EQ(rec->calls[0], std::make_pair(1, 0));
    }
    std::string out = normalize(c.out);
    EXPECT_NE(out.find("[VerIdAzav_NetTcp_startServer]: listening socketFd: "), std::string::npos);
    EXPECT_NE(out.find("[VerIdAzav_NetTcp_startServer]: accepted tmpSock: "), std::string::npos);
    EXPECT_NE(out.find("Owner: TcpServer_task!\n"), std::string::npos);
    EXPECT_NE(out.find("[NetTcpServer_process]: Remote Closed, socketFd: "), std::string::npos);
    char aProc[64] = {};
    VerIdAzav_Thread_getProcName(aProc, sizeof aProc);
    const std::string failed =
        "[TcpServer_task]: NetTcpServer_process() Failed, ProcName:" + std::string(aProc) + "(" +
        std::to_string(getpid()) + "), ThrdName:TcpServer_task(";
    EXPECT_NE(out.find(failed), std::string::npos) << out;
    EXPECT_EQ(c.err, "");
}

TEST(NetTcpServer, CallbackFailingOnItsFirstCallEndsTheConnection)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    CallRecord *rec = new CallRecord;
    const uint16_t port = freeTcpPort();
    startServer(false, "", port, recordRecv, rec);
    // The probe's connection has to be over before the records are cleared, or its exit call could
    // land among those of the test.
    ASSERT_TRUE(waitFor([&] { return rec->exits.load() == 1; }, 3000));
    {
        std::lock_guard<std::mutex> lock(rec->mu);
        rec->calls.clear();
        rec->bFailFirst = true;
    }
    int fd = connectTcp(port);
    ASSERT_GE(fd, 0);
    Captured c = capture([&] {
        send(fd, "hello", 5, 0);
        waitFor([&] { return rec->exits.load() == 2; }, 3000);
    });
    std::lock_guard<std::mutex> lock(rec->mu);
    ASSERT_EQ(rec->calls.size(), 2u);
    EXPECT_EQ(rec->calls[0], std::make_pair(0, 5));
    // The exit call is expected to come even after the callback has failed, and to carry the 5
    // bytes of that call as its count.
    EXPECT_EQ(rec->calls[1], std::make_pair(1, 5));
    EXPECT_EQ(normalize(c.err),
              kLog.err("NetTcpServer_process", "pProcRecvDataFuncPtr() Failed!\n"));
    char buf[4];
    // An orderly close gives 0 and a reset gives -1; either shows that the server has ended the
    // connection.
    EXPECT_LE(recv(fd, buf, sizeof buf, 0), 0); // the server closed it
    close(fd);
}

TEST(NetTcpServerConcurrent, PeerThatStopsReadingDoesNotBlockOtherConnections)
{
    VerIdAzav_Debug_setLevel(0x0); // before any thread: the flood ends with a send error line
    LocalService s;
    // A plain socket that asks for the flood and reads none of it, so the thread serving it gets
    // stuck in its send.
    vy::UniqueFd stalled(connectLocal(s.name));
    ASSERT_TRUE(stalled.valid());
    const std::string flood = packetBytes("flood", "", 0);
    ASSERT_EQ(send(stalled.get(), flood.data(), flood.size(), 0),
              static_cast<ssize_t>(flood.size()));
    ASSERT_TRUE(waitFor([&] { return s.svc->requests.load() == 1; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // its send queue is full now
    Outcome o;
    Client client(s.name);
    ASSERT_GE(client.fd, 0);
    // The echo has a limit of 1 s; an answer within 500 ms shows that it did not wait for the
    // stalled connection.
    const long long t0 = nowMs();
    ASSERT_NE(queueCmd(client.fd, "echo", "other", &o, 1), nullptr);
    ASSERT_TRUE(waitCalls(o, 1, 3000));
    EXPECT_LT(nowMs() - t0, 500);
    EXPECT_EQ(o.data, "other");
    // The stalled connection ends once its peer goes.
    const int exits = s.svc->exits.load();
    stalled.reset();
    EXPECT_TRUE(waitFor([&] { return s.svc->exits.load() == exits + 1; }, 3000));
}

TEST(NetTcpServer, SetupFailures)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    // This listener holds its port while the server tries to bind the same one, so startServer
    // returns with an error instead of running on.
    TcpListener l; // the port is taken
    NetTcpServerAttr attr = {};
    attr.port = l.port;
    attr.pProcRecvDataFuncPtr = recordRecv;
    int32_t rc = 0;
    auto c = capture([&] { rc = VerIdAzav_NetTcp_startServer(&attr); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetTcp_startServer",
                       std::string("bind() Failed: ") + strerror(EADDRINUSE) + "!\n"));
    EXPECT_EQ(VerIdAzav_NetTcp_startServer(nullptr), -1);
}

TEST(NetTcpServer, AcceptPausesWhileNoDescriptorIsLeft)
{
    // In a child: the process runs out of descriptors while a connection waits to be accepted.
    auto r = vy::test::runInChild([] {
        VerIdAzav_Debug_setLevel(0x8);
        CallRecord *rec = new CallRecord;
        const std::string name = uniqueLocalName("emfile");
        startServer(true, name, 0, recordRecv, rec);
        // The return values 3, 4 and 5 tell the test which step failed in the child.
        if (!waitFor([&] { return rec->exits.load() == 1; }, 3000)) // the probe's connection
            return 3;
        // Made while descriptors are still to be had; the connect further down needs no new one on
        // this side.
        int cl = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        // A limit of 256 at most keeps the number of dup calls small. It holds for the child
        // process only.
        rl.rlim_cur = rl.rlim_cur < 256 ? rl.rlim_cur : 256;
        setrlimit(RLIMIT_NOFILE, &rl);
        std::vector<int> fillers;
        // Runs until dup fails because no number is free; that last -1 is not stored.
        for (int fd; (fd = dup(cl)) >= 0;)
            fillers.push_back(fd);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, name.data(), name.size());
        // A first byte of zero puts the name into Linux's abstract namespace, which leaves no file
        // behind. Such names are not ended by a zero byte, so the length has to be exact: the 2
        // bytes of sun_family and the name.
        a.sun_path[0] = '\0';
        if (connect(cl, reinterpret_cast<sockaddr *>(&a),
                    static_cast<socklen_t>(name.size() + 2)) != 0)
            return 4;
        // With a pause of about 100 ms after each failed accept, 500 ms make about 5 error lines.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int fd : fillers)
            close(fd);
        // Closing this end does not take the connection out of the queue. The server still accepts
        // it, finds it closed and makes the second exit call.
        close(cl);
        // With descriptors back the waiting connection is accepted and served.
        return waitFor([&] { return rec->exits.load() == 2; }, 2000) ? 0 : 5;
    });
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const std::string failed =
        kLog.err("VerIdAzav_NetTcp_startServer", std::string("accept Failed: ") + strerror(EMFILE));
    const std::string err = normalize(r.err);
    size_t n = 0;
    // Counts the occurrences, going on one character after the start of each match.
    for (size_t pos = err.find(failed); pos != std::string::npos; pos = err.find(failed, pos + 1))
        ++n;
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 10u); // about one attempt in 100 ms, not a spinning core
}

// ---------------------------------------------------------------- client

TEST(NetTcpClient, LocalNamesMeetOnlyByTheCharactersAfterTheFirst)
{
    // Drops the first character, so that server and client can each put another one, @ and #, in
    // front of the same rest and still have to meet.
    const std::string base = uniqueLocalName("demo").substr(1);
    Service *svc = new Service;
    startServer(true, "@" + base, 0, serviceRecv, svc);
    Outcome o;
    Client client("#" + base);
    ASSERT_GE(client.fd, 0);
    ASSERT_NE(queueCmd(client.fd, "echo", "hello", &o), nullptr);
    ASSERT_TRUE(waitCalls(o, 1, 3000));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.data, "hello");
    // -1 is what these tests expect of a completed stop: the client can no longer be found by
    // then. A 0 is expected only from a stop called inside the client's own callback.
    EXPECT_EQ(client.stop(), -1);

    // Another name is another server.
    NetTcpClientAttr attr = localClientAttr("@x" + base);
    LogLevelGuard g(0xFFFFFFFFu, 0);
    int fd = 0;
    auto c = capture([&] { fd = VerIdAzav_NetTcp_startClient(&attr); });
    EXPECT_EQ(fd, -1);
    EXPECT_NE(
        normalize(c.err).find("[VerIdAzav_NetTcp_startClient]: Can Not Connect Server, socketFd:"),
        std::string::npos);
}

TEST(NetTcpClient, TcpClientWithRepliesByKey)
{
    Service *svc = new Service;
    const uint16_t port = freeTcpPort();
    startServer(false, "", port, serviceRecv, svc);
    // One outcome per case, all declared before the client.
    std::vector<Outcome> outs(6);
    Client client(tcpClientAttr(port));
    const int fd = client.fd;
    ASSERT_GE(fd, 0);

    LogLevelGuard g(0xFFFFFFFFu, 0);
    struct Case {
        const char *key, *value;
        int32_t result;
        const char *data;
        const char *err; // expected error line text, or null
    } cases[] = {
        {"echo", "abc", 0, "abc", nullptr},
        {"key", "12ab", 12, "v", "Invalid stKeyValue.pKey: 12ab <Must Be Digital>!\n"},
        {"key", "ff", 0, "v", "Invalid stKeyValue.pKey: ff <Must Be Digital>!\n"},
        {"key", "-3", -3, "v", "Invalid stKeyValue.pKey: -3 <Must Be Digital>!\n"},
        {"key", "4294967296", INT32_MAX, "v", nullptr},
        {"echo", "", 0, nullptr, nullptr}, // a reply without value
    };
    ASSERT_EQ(outs.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < outs.size(); ++i) {
        const Case &k = cases[i];
        Outcome &o = outs[i];
        SCOPED_TRACE(std::string(k.key) + " " + k.value);
        auto c = capture([&] {
            ASSERT_NE(queueCmd(fd, k.key, k.value, &o), nullptr);
            ASSERT_TRUE(waitCalls(o, 1, 3000));
        });
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(o.outcome, VY_NETTCP_CMD_REPLIED); // "0" without data too
        EXPECT_EQ(o.hasData, k.data != nullptr);
        if (k.data) {
            EXPECT_EQ(o.data, k.data);
        }
        EXPECT_EQ(normalize(c.err), k.err ? kLog.err("NetTcp_parseRecvPacket", k.err) : "");
    }
    EXPECT_EQ(client.stop(), -1);
}

TEST(NetTcpClient, ReplyWithWrongSequenceIsDroppedForTheRightOne)
{
    LocalService s;
    Outcome o;
    Client client(s.name);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    LogLevelGuard g(0xFFFFFFFFu, 0);
    auto c = capture([&] {
        ASSERT_NE(queueCmd(fd, "wrongseq", "", &o), nullptr);
        ASSERT_TRUE(waitCalls(o, 1, 3000));
    });
    // The reply with the wrong sequence must not reach the callback, so there is one call and it
    // carries the right data.
    EXPECT_EQ(o.calls.load(), 1);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.data, "right");
    const uint32_t seq = s.svc->lastSeq();
    // The service answers with seq + 1, of which the log shows the low 8 bits: after 255 that is
    // 256 & 0xFF = 0.
    EXPECT_EQ(normalize(c.err), kLog.err("NetTcpClient_processOneNode",
                                         "if (recvSeq: " + std::to_string((seq + 1) & 0xFF) +
                                             " != curSendSeq: " + std::to_string(seq) + ")!\n"));
}

TEST(NetTcpClient, StaleRepliesDoNotExtendTheTimeLimit)
{
    LocalService s;
    Outcome o;
    Client client(s.name);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    LogLevelGuard g(0xFFFFFFFFu, 0);
    long long t0 = nowMs();
    auto c = capture([&] {
        // A limit of 1 s against stale replies that go on for 3 s. If each of them started the
        // limit again, the callback would come only after about 4 s.
        ASSERT_NE(queueCmd(fd, "stale", "", &o, 1), nullptr);
        ASSERT_TRUE(waitCalls(o, 1, 5000));
    });
    long long ms = nowMs() - t0;
    EXPECT_EQ(o.calls.load(), 1);
    // A failed command reports 0 as well, so the missing data is what shows the failure.
    EXPECT_EQ(o.result, 0);
    EXPECT_FALSE(o.hasData);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 2500);
    const uint32_t seq = s.svc->lastSeq();
    const std::string last =
        kLog.err("NetTcpClient_processOneNode",
                 "No reply with curSendSeq: " + std::to_string(seq) + " within 1 s!\n");
    std::string err = normalize(c.err);
    ASSERT_GE(err.size(), last.size());
    // How many stale replies were logged before depends on timing, so only the final line is
    // compared.
    EXPECT_EQ(err.substr(err.size() - last.size()), last);
}

TEST(NetTcpClient, ServerThatNeverAnswersThenNextCommand)
{
    LocalService s;
    Outcome silent, next;
    Client client(s.name);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    LogLevelGuard g(0xFFFFFFFFu, 0);
    long long t0 = nowMs();
    long long tFail = 0;
    auto c = capture([&] {
        ASSERT_NE(queueCmd(fd, "noreply", "", &silent, 1), nullptr);
        ASSERT_NE(queueCmd(fd, "echo", "after", &next, 1), nullptr);
        ASSERT_TRUE(waitCalls(silent, 1, 3000));
        tFail = nowMs() - t0;
        ASSERT_TRUE(waitCalls(next, 1, 3000));
    });
    EXPECT_GE(tFail, 990);
    EXPECT_LT(tFail, 1600);
    EXPECT_EQ(silent.result, 0);
    EXPECT_FALSE(silent.hasData);
    EXPECT_EQ(silent.outcome, VY_NETTCP_CMD_FAILED); // no reply in time
    EXPECT_EQ(next.data, "after");
    char aProc[64] = {};
    VerIdAzav_Thread_getProcName(aProc, sizeof aProc);
    const std::string timeoutLine =
        kLog.err("VerIdAzav_NetTcp_recvPacket", "timeout, socketFd: " + std::to_string(fd) + ".\n");
    const std::string err = normalize(c.err);
    EXPECT_EQ(err.substr(0, timeoutLine.size()), timeoutLine);
    EXPECT_EQ(err.find(timeoutLine, 1), std::string::npos); // one second, one line
    EXPECT_NE(err.find("[NetTcpClient_processOneNode]: VerIdAzav_NetTcp_recvPacket() Failed, "
                       "ProcName:" +
                       std::string(aProc) + "(" + std::to_string(getpid()) +
                       "), ThrdName:TcpClient_task("),
              std::string::npos)
        << err;
}

TEST(NetTcpClient, SequenceNumbersWrapAfter256)
{
    LocalService s;
    // 260 commands are more than the 256 sequence numbers, so the step from 255 to 0 comes up
    // whatever number the client starts with.
    std::vector<Outcome> outs(260);
    Client client(s.name);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    for (auto &o : outs)
        ASSERT_NE(queueCmd(fd, "echo", "s", &o), nullptr);
    // Commands are answered in the order they were queued, so the last callback means that all
    // have run.
    ASSERT_TRUE(waitFor([&] { return outs.back().calls.load() == 1; }, 10000));
    std::lock_guard<std::mutex> lock(s.svc->mu);
    ASSERT_EQ(s.svc->seqs.size(), outs.size());
    bool wrapped = false;
    for (size_t i = 1; i < s.svc->seqs.size(); ++i) {
        // Neighbours differ by one modulo 256: after 7 comes 8, after 255 comes (255 + 1) & 0xFF =
        // 0.
        EXPECT_EQ(s.svc->seqs[i], (s.svc->seqs[i - 1] + 1) & 0xFF);
        wrapped = wrapped || (s.svc->seqs[i - 1] == 255 && s.svc->seqs[i] == 0);
    }
    EXPECT_TRUE(wrapped);
    for (auto &o : outs)
        EXPECT_EQ(o.calls.load(), 1);
}

TEST(NetTcpClient, QueueLimitDequeueAndStopWithQueuedCommands)
{
    LocalService s;
    Outcome busy, a, b, c3;
    Client client(s.name, 2);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    // Long enough that the worker is still waiting on it when the client is stopped, even on a
    // loaded machine.
    ASSERT_NE(queueCmd(fd, "noreply", "", &busy, 3), nullptr);
    ASSERT_TRUE(waitFor([&] { return s.svc->requests.load() == 1; }, 3000)); // taken and sent
    ClientCmdNode *qa = queueCmd(fd, "echo", "a", &a);
    ASSERT_NE(qa, nullptr);
    ASSERT_NE(queueCmd(fd, "echo", "b", &b), nullptr);
    LogLevelGuard g(0xFFFFFFFFu, 0);
    ClientCmdNode *q3 = nullptr;
    // The busy command has left the queue for the worker, so "a" and "b" make up the limit of 2
    // and this one is refused.
    auto c = capture([&] { q3 = queueCmd(fd, "echo", "c", &c3); });
    EXPECT_EQ(q3, nullptr);
    EXPECT_NE(normalize(c.err).find("if (pstListMgr->nodeCount: 2 >= pstListMgr->nodeCountMax: 2)"),
              std::string::npos);
    EXPECT_NE(normalize(c.err).find(
                  kLog.err("VerIdAzav_NetTcp_enqueueClientCmd",
                           "VerIdAzav_ListMgr_addNodeTail() Failed:" + std::to_string(fd) + "\n")),
              std::string::npos);
    // A waiting command can be taken back; its callback is never called. The dequeue returns
    // once the command in progress has ended; the stop is asked for before that, so "b" still
    // waits when the worker ends: it is freed, not called (the leak check sees the rest).
    std::atomic<int32_t> stopRc{1};
    Workers stopper;
    stopper.start([&] {
        // Lets the dequeue in the main thread begin first, so that the stop is asked for while the
        // dequeue is already waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stopRc = client.stop();
    });
    EXPECT_EQ(VerIdAzav_NetTcp_dequeueClientCmd(fd, qa), 0);
    stopper.join();
    EXPECT_EQ(stopRc.load(), -1);
    EXPECT_EQ(busy.calls.load(), 1);
    EXPECT_EQ(a.calls.load(), 0);
    EXPECT_EQ(b.calls.load(), 0);
    EXPECT_EQ(c3.calls.load(), 0);
}

TEST(NetTcpClient, StopIdleAndUnknownAndCommandsOnUnknownClients)
{
    LocalService s;
    Client client(s.name);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // idle worker
    LogLevelGuard g(0xFFFFFFFFu, 0);
    int32_t rc = 0;
    long long t0 = nowMs();
    auto c = capture([&] { rc = client.stop(); });
    EXPECT_EQ(rc, -1);
    // An idle worker has to be woken by the stop; it may not notice it only at the end of some
    // longer wait.
    EXPECT_LT(nowMs() - t0, 200);
    std::string notFound = kLog.err("VerIdAzav_NetTcp_stopClient",
                                    "Not find Matched Node:" + std::to_string(fd) + "\n");
    // A stop that worked is expected to end with this line too, since the client is gone when it
    // is looked up again.
    EXPECT_EQ(normalize(c.err), notFound);
    EXPECT_NE(normalize(c.out).find("[TcpClient_task]: NetTcpClient_process() Failed"),
              std::string::npos);

    const int unknown = 987654;
    t0 = nowMs();
    c = capture([&] { rc = VerIdAzav_NetTcp_stopClient(unknown); });
    EXPECT_EQ(rc, -1);
    EXPECT_LT(nowMs() - t0, 50);
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetTcp_stopClient", "Not find Matched Node:987654\n"));
    Outcome o;
    c = capture([&] {
        // Checked inside the capture, so that the lines of both calls are compared together and in
        // order.
        EXPECT_EQ(queueCmd(unknown, "echo", "x", &o), nullptr);
        EXPECT_EQ(VerIdAzav_NetTcp_dequeueClientCmd(unknown, nullptr), -1);
    });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetTcp_enqueueClientCmd", "Not find Matched Node:987654\n") +
                  kLog.err("VerIdAzav_NetTcp_dequeueClientCmd", "Not find Matched Node:987654\n"));
}

TEST(NetTcpClient, CommandWithoutPacketFailsThroughItsCallback)
{
    LocalService s;
    Outcome o, next;
    Client client(s.name);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    LogLevelGuard g(0xFFFFFFFFu, 0);
    ClientCmdNode tmpl = {{0, nullptr}, 1, onResult, &o};
    auto c = capture([&] {
        ASSERT_NE(VerIdAzav_NetTcp_enqueueClientCmd(fd, &tmpl), nullptr);
        ASSERT_TRUE(waitCalls(o, 1, 3000));
        ASSERT_NE(queueCmd(fd, "echo", "ok", &next), nullptr);
        ASSERT_TRUE(waitCalls(next, 1, 3000));
    });
    EXPECT_EQ(o.result, 0);
    EXPECT_FALSE(o.hasData);
    EXPECT_EQ(o.outcome, VY_NETTCP_CMD_FAILED);
    EXPECT_EQ(next.data, "ok");
    EXPECT_EQ(next.outcome, VY_NETTCP_CMD_REPLIED);
    EXPECT_EQ(VerIdAzav_NetTcp_getCmdOutcome(), VY_NETTCP_CMD_NO_COMMAND);
    EXPECT_EQ(normalize(c.err), kLog.err("NetTcpClient_processOneNode",
                                         "if (!pstClientCmdNode->stCmdPacket.pPackData || "
                                         "pstClientCmdNode->stCmdPacket.packLen: 0 <= 0)\n"));
}

TEST(NetTcpClient, TryConnectServer)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    NetTcpClientAttr attr = localClientAttr(uniqueLocalName("nobody"));
    int32_t rc = 0;
    long long t0 = nowMs();
    // A limit of 0 is expected to mean 2 s: both the time taken and the text in the log are
    // checked for it.
    auto c = capture([&] { rc = VerIdAzav_NetTcp_tryConnectServer(&attr, 0); });
    long long ms = nowMs() - t0;
    EXPECT_EQ(rc, -1);
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 3600);
    std::string err = normalize(c.err);
    EXPECT_NE(err.find("[VerIdAzav_NetTcp_tryConnectServer]: curTimeSecs: "), std::string::npos);
    // The number before this text is the current time and changes with every run, so the line is
    // checked in two parts.
    EXPECT_NE(err.find(" + timeOutSecs: 2\n"), std::string::npos);
    EXPECT_NE(err.find(kLog.err("VerIdAzav_NetTcp_tryConnectServer",
                                std::string("connect() Failed: ") + strerror(ECONNREFUSED) + "\n")),
              std::string::npos);

    LocalService s;
    attr = localClientAttr(s.name);
    c = capture([&] { rc = VerIdAzav_NetTcp_tryConnectServer(&attr, 5); });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(
        normalize(c.out).find("[VerIdAzav_NetTcp_tryConnectServer]: Connect Server OK, socketFd:"),
        std::string::npos);
}

// Without a descriptor for the socket, the start and the probe report the failed socket() as
// their own line.
TEST(NetTcpClient, SocketFailureIsTheCallersLine)
{
    auto r = vy::test::runInChild([] {
        VerIdAzav_Debug_setLevel(0x8);
        NetTcpClientAttr attr = localClientAttr(uniqueLocalName("nofd"));
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_cur < 256 ? rl.rlim_cur : 256;
        setrlimit(RLIMIT_NOFILE, &rl);
        std::vector<int> fillers;
        for (int fd; (fd = dup(2)) >= 0;)
            fillers.push_back(fd);
        const int32_t rcStart = VerIdAzav_NetTcp_startClient(&attr);
        const int32_t rcProbe = VerIdAzav_NetTcp_tryConnectServer(&attr, 2);
        for (int fd : fillers)
            close(fd);
        return rcStart == -1 && rcProbe == -1 ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = std::string("socket() Failed: ") + strerror(EMFILE) + "\n";
    EXPECT_EQ(normalize(r.err), kLog.err("VerIdAzav_NetTcp_startClient", text) +
                                    kLog.err("VerIdAzav_NetTcp_tryConnectServer", text));
}

// The stack size of the calling thread.
size_t ownStackSize()
{
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

void raiseToMax(std::atomic<size_t> &max, size_t v)
{
    for (size_t cur = max.load(); v > cur && !max.compare_exchange_weak(cur, v);) {
    }
}

std::atomic<size_t> g_connStackMax{0};

int32_t stackServiceRecv(ServerConn *pstConn, uint8_t *pData, int32_t count)
{
    raiseToMax(g_connStackMax, ownStackSize());
    return serviceRecv(pstConn, pData, count);
}

struct StackOutcomes {
    std::atomic<int> calls{0};
    std::atomic<int> answered{0};
    std::atomic<size_t> workerStackMax{0};
};

int32_t onStackResult(void *pArg, ResultPacket *pstResult)
{
    StackOutcomes *o = static_cast<StackOutcomes *>(pArg);
    raiseToMax(o->workerStackMax, ownStackSize());
    if (pstResult->result == 0 && pstResult->stResData.pPackData &&
        strcmp(reinterpret_cast<char *>(pstResult->stResData.pPackData), "hi") == 0)
        o->answered++;
    o->calls++;
    return 0;
}

// A thousand clients of one service in one process: a thousand workers and a thousand connection
// threads, each on a stack of at most 1 MiB (a 32-bit process would run out of address space near
// 350 threads of 8 MiB), all answering.
TEST(NetTcpClientConcurrent, ThousandClientsAndConnectionsOnBoundedStacks)
{
    constexpr int kClients = 1000;
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 2 * kClients + 200) {
        if (rl.rlim_max < 2 * kClients + 200)
            GTEST_SKIP() << "descriptor limit too low for " << kClients << " connections";
        rl.rlim_cur = 2 * kClients + 200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    // Set once before any thread runs: the level word is read by every log line unlocked.
    VerIdAzav_Debug_setLevel(0x8);
    const std::string name = uniqueLocalName("thousand");
    startServer(true, name, 0, stackServiceRecv, new Service); // lives for the process
    StackOutcomes o;
    std::vector<int> fds;
    struct Stopper {
        std::vector<int> &fds;
        ~Stopper()
        {
            for (int fd : fds)
                VerIdAzav_NetTcp_stopClient(fd);
        }
    } stopper{fds};
    NetTcpClientAttr attr = localClientAttr(name);
    for (int i = 0; i < kClients; ++i) {
        const int fd = VerIdAzav_NetTcp_startClient(&attr);
        ASSERT_GE(fd, 0) << "client " << i;
        fds.push_back(fd);
    }
    Packet p = {};
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("echo", "hi", 0, &p), 0);
    for (int fd : fds) {
        ClientCmdNode tmpl = {p, 60, onStackResult, &o};
        EXPECT_NE(VerIdAzav_NetTcp_enqueueClientCmd(fd, &tmpl), nullptr);
    }
    VerIdAzav_Packet_free(&p);
    EXPECT_TRUE(waitFor([&] { return o.calls.load() == kClients; }, 90000)) << o.calls.load();
    EXPECT_EQ(o.answered.load(), kClients);
    EXPECT_GT(o.workerStackMax.load(), 0u);
    EXPECT_LE(o.workerStackMax.load(), size_t{1} << 20);
    EXPECT_GT(g_connStackMax.load(), 0u);
    EXPECT_LE(g_connStackMax.load(), size_t{1} << 20);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackScale = 4; // the sanitizer builds' larger frames
#else
constexpr size_t kStackScale = 1;
#endif

// The channel's thread stack follows VYCOMM_THREAD_STACK_KB, read at load: the test runs itself
// again with the variable set, and the copy reports the stack its worker's callback ran on.
TEST(NetTcpClient, ThreadStackFollowsTheEnvironment)
{
    if (getenv("VY_TEST_STACK_REPORT")) {
        VerIdAzav_Debug_setLevel(0x8);
        LocalService s;
        StackOutcomes o;
        NetTcpClientAttr attr = localClientAttr(s.name);
        const int fd = VerIdAzav_NetTcp_startClient(&attr);
        ASSERT_GE(fd, 0);
        Packet p = {};
        ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("echo", "hi", 0, &p), 0);
        ClientCmdNode tmpl = {p, 5, onStackResult, &o};
        EXPECT_NE(VerIdAzav_NetTcp_enqueueClientCmd(fd, &tmpl), nullptr);
        VerIdAzav_Packet_free(&p);
        EXPECT_TRUE(waitFor([&] { return o.calls.load() == 1; }, 10000));
        printf("stack=%zu\n", o.workerStackMax.load());
        EXPECT_EQ(VerIdAzav_NetTcp_stopClient(fd), -1);
        return;
    }
    const struct {
        const char *pValue;
        size_t kib;
    } kCases[] = {{"512", 512}, {"abc", 256}, {"", 256}};
    for (const auto &c : kCases) {
        auto r = vy::test::runProgram(
            "/proc/self/exe", {"--gtest_filter=NetTcpClient.ThreadStackFollowsTheEnvironment"},
            {{"VYCOMM_THREAD_STACK_KB", c.pValue}, {"VY_TEST_STACK_REPORT", "1"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const size_t at = r.out.find("stack=");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(std::stoull(r.out.substr(at + 6)), c.kib * 1024 * kStackScale) << c.pValue;
    }
}

TEST(NetTcpClient, TryConnectServerToAServerThatNeverAcceptsKeepsItsLimit)
{
    // A local listener whose queue is full: a connect waiting for room would wait for ever.
    const std::string name = uniqueLocalName("full");
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, name.data(), name.size());
    a.sun_path[0] = '\0';
    const socklen_t len = static_cast<socklen_t>(name.size() + 2);
    int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), len), 0);
    ASSERT_EQ(listen(l, 0), 0);
    std::vector<int> queued;
    // Non-blocking connects fill the queue until one fails instead of waiting, 8 at most. The
    // socket that failed is in the list as well, so that it is closed with the others.
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        queued.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), len) != 0)
            break;
    }
    // errno still comes from the connect that ended the loop, so no call may be put in between.
    // EAGAIN is how a full local queue answers a non-blocking connect.
    ASSERT_EQ(errno, EAGAIN);

    LogLevelGuard g(0xFFFFFFFFu, 0);
    NetTcpClientAttr attr = localClientAttr(name);
    int32_t rc = 0;
    long long t0 = nowMs();
    auto c = capture([&] { rc = VerIdAzav_NetTcp_tryConnectServer(&attr, 0); });
    long long ms = nowMs() - t0;
    EXPECT_EQ(rc, -1);
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 3600);
    EXPECT_NE(normalize(c.err).find(
                  kLog.err("VerIdAzav_NetTcp_tryConnectServer",
                           std::string("connect() Failed: ") + strerror(EAGAIN) + "\n")),
              std::string::npos);
    for (int fd : queued)
        close(fd);
    close(l);
}

struct SelfStop {
    int fd = -1;
    std::atomic<int> calls{0};
    // 1 is none of the expected results, so it shows a stop that was never called.
    int32_t rc = 1;
    long long ms = -1;
};

// Runs on the client's worker thread. A stop that waited here for the worker to end would wait for
// itself.
int32_t stopFromResult(void *pArg, ResultPacket *)
{
    SelfStop *p = static_cast<SelfStop *>(pArg);
    long long t0 = nowMs();
    p->rc = VerIdAzav_NetTcp_stopClient(p->fd);
    p->ms = nowMs() - t0;
    // Counted last, so that the test sees rc and ms once it sees the count.
    p->calls++;
    return 0;
}

TEST(NetTcpClient, StopFromItsOwnResultCallbackReturnsAtOnce)
{
    LocalService s;
    SelfStop st;
    Client client(s.name);
    // Has to be set before the command is queued, because the callback reads it on another thread.
    st.fd = client.fd;
    ASSERT_GE(st.fd, 0);
    Packet p = {};
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("echo", "x", 0, &p), 0);
    ClientCmdNode tmpl = {p, 1, stopFromResult, &st};
    ASSERT_NE(VerIdAzav_NetTcp_enqueueClientCmd(st.fd, &tmpl), nullptr);
    VerIdAzav_Packet_free(&p);
    ASSERT_TRUE(waitFor([&] { return st.calls.load() == 1; }, 3000));
    EXPECT_EQ(st.rc, 0); // the worker is still there while its callback runs
    EXPECT_LT(st.ms, 500);
    // It ends as soon as the callback has returned.
    LogLevelGuard g(0x0, 0);
    const long long t0 = nowMs();
    // Now called from outside the worker, so this stop can wait for it to end and is expected to
    // give the usual -1.
    EXPECT_EQ(client.stop(), -1);
    EXPECT_LT(nowMs() - t0, 1000);
}

TEST(NetTcpClientConcurrent, StopEndsOnlyItsOwnClientWhenANewOneGetsTheSameSocket)
{
    // The socket number of a stopping client is free again once its worker has closed it; a
    // client started at that moment usually gets the same number and must outlive the stop.
    constexpr int kTrials = 30;
    VerIdAzav_Debug_setLevel(0x0);
    LocalService s;
    int reused = 0;
    for (int i = 0; i < kTrials; ++i) {
        SCOPED_TRACE(i);
        Outcome o;
        // A pointer, so that the stopper thread can stop this client while the test goes on to
        // start the next one in the same scope.
        auto old = std::make_unique<Client>(s.name);
        const int oldFd = old->fd;
        ASSERT_GE(oldFd, 0);
        std::atomic<int32_t> stopRc{1};
        Workers stopper;
        stopper.start([&] { stopRc = old->stop(); });
        // Spins rather than polls: the number is taken the moment it is free.
        const long long deadline = nowMs() + 5000;
        // F_GETFD fails as soon as the number is closed. The limit of 5 s ends the loop if that
        // does not happen.
        while (fcntl(oldFd, F_GETFD) >= 0 && nowMs() < deadline) {
        }
        Client fresh(s.name);
        ASSERT_GE(fresh.fd, 0);
        // Adds 1 when the number was taken again. This is only printed and not checked, as it
        // depends on which thread gets the number first.
        reused += fresh.fd == oldFd;
        stopper.join();
        EXPECT_EQ(stopRc.load(), -1);
        // The new client has to answer after the old one's stop has returned: a stop that went by
        // the number alone would have ended this one.
        ASSERT_NE(queueCmd(fresh.fd, "echo", "alive", &o), nullptr);
        ASSERT_TRUE(waitCalls(o, 1, 5000));
        EXPECT_EQ(o.data, "alive");
        EXPECT_EQ(fresh.stop(), -1);
    }
    printf("socket number taken again in %d of %d trials\n", reused, kTrials);
}

struct SelfDequeue {
    int fd = -1;
    // Atomic because the test sets it after the first command has been queued, while the callback
    // reads it on the worker thread.
    std::atomic<ClientCmdNode *> pTarget{nullptr};
    std::atomic<int32_t> rc{1};
    std::atomic<int> calls{0};
};

// Runs on the worker thread, inside the command in progress. A dequeue that waited for that
// command to end would wait for this very callback.
int32_t dequeueFromResult(void *pArg, ResultPacket *)
{
    SelfDequeue *p = static_cast<SelfDequeue *>(pArg);
    p->rc = VerIdAzav_NetTcp_dequeueClientCmd(p->fd, p->pTarget.load());
    p->calls++;
    return 0;
}

TEST(NetTcpClient, DequeueFromItsOwnResultCallbackDoesNotWait)
{
    LocalService s;
    SelfDequeue sd;
    Outcome removed, after;
    Client client(s.name);
    sd.fd = client.fd;
    ASSERT_GE(sd.fd, 0);
    Packet p = {};
    // The reply to "gate" is held back until openGateOnce. Without that the callback could run
    // before pTarget is set and before the two echo commands are waiting.
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("gate", "x", 0, &p), 0);
    ClientCmdNode tmpl = {p, 3, dequeueFromResult, &sd};
    ASSERT_NE(VerIdAzav_NetTcp_enqueueClientCmd(sd.fd, &tmpl), nullptr);
    VerIdAzav_Packet_free(&p);
    sd.pTarget = queueCmd(sd.fd, "echo", "removed", &removed);
    ASSERT_NE(sd.pTarget.load(), nullptr);
    ASSERT_NE(queueCmd(sd.fd, "echo", "after", &after), nullptr);
    s.svc->openGateOnce();
    // The last command being answered means that the worker has passed the place of the removed
    // one, so its count of 0 is final.
    ASSERT_TRUE(waitCalls(after, 1, 3000));
    EXPECT_EQ(sd.calls.load(), 1);
    EXPECT_EQ(sd.rc.load(), 0);
    EXPECT_EQ(removed.calls.load(), 0);
    EXPECT_EQ(after.data, "after");
}

int openFdCount()
{
    DIR *d = opendir("/proc/self/fd");
    int n = 0;
    // Also counts the entries for the directory itself, its parent and the descriptor opendir
    // uses. They are the same in every call, so only differences between two counts mean anything.
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

TEST(NetTcpClient, NoDescriptorIsLeftBehind)
{
    LocalService s;
    ASSERT_TRUE(waitFor([&] { return s.svc->exits.load() == 1; }, 3000)); // the probe
    // The server runs in this process, so its sockets are counted too; that is why the probe's
    // connection has to be over first, and the others before the second count.
    const int before = openFdCount();
    LogLevelGuard g(0x0, 0);
    uint16_t closedPort = freeTcpPort();
    EXPECT_EQ(VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", closedPort, 0), -1);
    EXPECT_EQ(VerIdAzav_NetTcp_connect(nullptr, "127.0.0.1", closedPort, 1), -1);
    NetTcpClientAttr nobody = localClientAttr(uniqueLocalName("nobody"));
    EXPECT_EQ(VerIdAzav_NetTcp_startClient(&nobody), -1);
    NetTcpClientAttr attr = localClientAttr(s.name);
    // This opens and closes a connection to the server as well. With the probe and the three
    // clients that makes 1 + 1 + 3 = 5 exits.
    EXPECT_EQ(VerIdAzav_NetTcp_tryConnectServer(&attr, 2), 0);
    for (int i = 0; i < 3; ++i) {
        Outcome o;
        Client client(attr);
        ASSERT_GE(client.fd, 0);
        ASSERT_NE(queueCmd(client.fd, "echo", "x", &o), nullptr);
        ASSERT_TRUE(waitCalls(o, 1, 3000));
        EXPECT_EQ(client.stop(), -1);
    }
    // The probe and the three clients ended four server connections.
    EXPECT_TRUE(waitFor([&] { return s.svc->exits.load() == 5; }, 3000));
    EXPECT_EQ(openFdCount(), before);
}

// Hostile servers: the client never hangs past its time-out and serves the next command.
TEST(NetTcpClient, HostileRepliesDoNotWedgeTheClient)
{
    LocalService s;
    // All go through one client, so what a bad reply leaves behind would meet the next command;
    // "garbage" comes again at the end for the same reason.
    const char *keys[] = {"garbage", "len0", "len5", "big", "garbage"};
    std::vector<Outcome> bads(std::size(keys)), nexts(std::size(keys));
    Client client(s.name);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    LogLevelGuard g(0x0, 0);
    for (size_t i = 0; i < std::size(keys); ++i) {
        const char *key = keys[i];
        Outcome &bad = bads[i], &next = nexts[i];
        SCOPED_TRACE(key);
        long long t0 = nowMs();
        ASSERT_NE(queueCmd(fd, key, "", &bad, 1), nullptr);
        ASSERT_NE(queueCmd(fd, "echo", key, &next, 1), nullptr);
        ASSERT_TRUE(waitCalls(bad, 1, 2500));
        // The command's limit of 1 s and some slack: bytes that never make up a packet must not
        // hold the worker longer.
        EXPECT_LT(nowMs() - t0, 1600);
        EXPECT_EQ(bad.result, 0);
        EXPECT_FALSE(bad.hasData);
        ASSERT_TRUE(waitCalls(next, 1, 2500));
        // The echo has to bring back its own key text, which also shows that it was not given a
        // late reply to the bad command.
        EXPECT_EQ(next.data, key);
    }
    EXPECT_EQ(client.stop(), -1);
}

TEST(NetTcpClient, ServerClosingMidReplyFailsEveryCommandPromptly)
{
    LocalService s;
    Outcome partial, later;
    Client client(s.name);
    const int fd = client.fd;
    ASSERT_GE(fd, 0);
    LogLevelGuard g(0x0, 0);
    long long t0 = nowMs();
    ASSERT_NE(queueCmd(fd, "partial", "", &partial, 3), nullptr);
    ASSERT_NE(queueCmd(fd, "echo", "later", &later, 3), nullptr);
    ASSERT_TRUE(waitCalls(later, 1, 2500));
    // Both commands have a limit of 3 s. Less than 1 s for the two shows that the close ends them,
    // including the one queued behind, and not the limit.
    EXPECT_LT(nowMs() - t0, 1000);
    EXPECT_EQ(partial.calls.load(), 1);
    EXPECT_FALSE(partial.hasData);
    EXPECT_FALSE(later.hasData);
    EXPECT_EQ(client.stop(), -1);
}

// Whether thread tid of this process sleeps in a futex wait (a mutex or condition wait) now.
// Under an emulator /proc shows the host's system call numbers, so there any sleep counts.
bool inFutexWait(pid_t tid)
{
    char path[64];
    const bool bEmulated = vy::test::underEmulation();
    snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid),
             bEmulated ? "stat" : "syscall");
    FILE *f = fopen(path, "r");
    // A thread that cannot be looked at counts as not waiting; the caller asks again until its own
    // time limit.
    if (!f)
        return false;
    char line[512] = "";
    const bool bRead = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!bRead)
        return false;
    if (bEmulated) {
        // Searches from the end, because the thread name in the brackets may contain a closing
        // bracket itself. The state letter follows it after one blank.
        const char *pEnd = strrchr(line, ')'); // "tid (comm) S ..."
        return pEnd && pEnd[1] == ' ' && pEnd[2] == 'S';
    }
    long nr = -1;
    return sscanf(line, "%ld", &nr) == 1 && nr == SYS_futex; // "running" reads as no number
}

TEST(NetTcpClientConcurrent, DequeueWhileAnotherCommandRunsRemovesTheWaitingOne)
{
    constexpr int kTrials = 100;
    VerIdAzav_Debug_setLevel(0x8);
    // Taken here because the opener thread has to watch this thread and not itself.
    const pid_t mainTid = static_cast<pid_t>(syscall(SYS_gettid));
    LocalService s;
    std::vector<Outcome> running(kTrials), waiting(kTrials), after(kTrials);
    Client client(s.name);
    ASSERT_GE(client.fd, 0);
    int removedCalled = 0;
    for (int i = 0; i < kTrials; ++i) {
        // The last command of the round before has been answered by now, so the next request to be
        // counted is this round's "gate".
        const int before = s.svc->requests.load();
        ASSERT_NE(queueCmd(client.fd, "gate", "a", &running[i]), nullptr);
        ClientCmdNode *pWaiting = queueCmd(client.fd, "echo", "b", &waiting[i]);
        ASSERT_NE(pWaiting, nullptr);
        ASSERT_NE(queueCmd(client.fd, "echo", "c", &after[i]), nullptr);
        // The first is in progress once the server has it; it ends once the dequeue has begun
        // to wait for it (however late a loaded machine runs the call), at the latest after 2 s.
        ASSERT_TRUE(waitFor([&] { return s.svc->requests.load() == before + 1; }, 3000));
        std::atomic<bool> bCalling{false};
        Workers opener;
        opener.start([&] {
            const long long end = nowMs() + 2000;
            // bCalling comes first, as the main thread may also sleep in other waits before the
            // dequeue. Only a sleep seen after the flag is set can belong to it.
            while (!(bCalling.load() && inFutexWait(mainTid)) && nowMs() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            s.svc->openGateOnce();
        });
        // Set directly before the call, so that a wait seen by the opener from now on is the one
        // inside the dequeue.
        bCalling = true;
        EXPECT_EQ(VerIdAzav_NetTcp_dequeueClientCmd(client.fd, pWaiting), 0);
        opener.join();
        // The dequeue waited for the command in progress.
        EXPECT_EQ(running[i].calls.load(), 1);
        ASSERT_TRUE(waitCalls(after[i], 1, 3000));
        removedCalled += waiting[i].calls.load();
    }
    EXPECT_EQ(removedCalled, 0);
    // "gate" and "c" reach the server in every round and "b" never does: 2 * 100 = 200 requests.
    EXPECT_EQ(s.svc->requests.load(), 2 * kTrials);
    for (int i = 0; i < kTrials; ++i)
        EXPECT_EQ(after[i].data, "c");
}

TEST(NetTcpClient, StaleHandleNeverRemovesAnotherCommand)
{
    // Handles of answered commands, dequeued late while newer commands wait: each finds
    // nothing, and every newer command is answered.
    constexpr int kRounds = 5, kCmds = 20;
    LocalService s;
    std::vector<Outcome> answered(kRounds * kCmds), later(kRounds * kCmds), slow(kRounds);
    Client client(s.name);
    ASSERT_GE(client.fd, 0);
    for (int r = 0; r < kRounds; ++r) {
        SCOPED_TRACE(r);
        std::vector<ClientCmdNode *> stale;
        for (int i = 0; i < kCmds; ++i) {
            stale.push_back(queueCmd(client.fd, "echo", "old", &answered[r * kCmds + i]));
            ASSERT_NE(stale.back(), nullptr);
        }
        // Waiting for the last answer makes all 20 handles stale, as the commands are answered in
        // order.
        ASSERT_TRUE(waitCalls(answered[r * kCmds + kCmds - 1], 1, 3000));
        // Keeps the worker busy for 30 ms, so that the newer commands are still queued when the
        // old handles are used.
        ASSERT_NE(queueCmd(client.fd, "slow", "30", &slow[r]), nullptr);
        for (int i = 0; i < kCmds; ++i)
            ASSERT_NE(queueCmd(client.fd, "echo", "new", &later[r * kCmds + i]), nullptr);
        // 0 is expected although nothing is removed. Should a new node get the address of a freed
        // one, a comparison by address alone would take out the wrong command; the counts below
        // would show it.
        for (ClientCmdNode *pStale : stale)
            EXPECT_EQ(VerIdAzav_NetTcp_dequeueClientCmd(client.fd, pStale), 0);
        ASSERT_TRUE(waitCalls(later[r * kCmds + kCmds - 1], 1, 3000));
        for (int i = 0; i < kCmds; ++i)
            EXPECT_EQ(later[r * kCmds + i].calls.load(), 1) << i;
    }
}

TEST(NetTcpClient, IdleClientsCostNoCpuAndWakeAtOnce)
{
    // In a child, so that only these clients and their server run: 50 idle clients over 2 s
    // cost under 1% of one core in all, and a command on one of them is sent at once.
    auto r = vy::test::runInChild([] {
        VerIdAzav_Debug_setLevel(0x8);
        Service *svc = new Service;
        const std::string name = uniqueLocalName("idle");
        startServer(true, name, 0, serviceRecv, svc);
        Outcome o;
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 50; ++i) {
            clients.push_back(std::make_unique<Client>(name));
            if (clients.back()->fd < 0)
                return 2;
        }
        // Lets the work of starting the clients pass before the measurement begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // User and system time of all threads of the process, so the server's share is included.
        auto cpuUs = [] {
            rusage ru;
            getrusage(RUSAGE_SELF, &ru);
            return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec +
                   ru.ru_stime.tv_usec;
        };
        const long long cpu0 = cpuUs();
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        const long long idleUs = cpuUs() - cpu0;
        printf("idle cpu us: %lld\n", idleUs);
        // 2 s of one core are 2000000 us, of which 1% is 20000.
        if (idleUs > 20000)
            return 3;
        const long long t0 = nowMs();
        if (!queueCmd(clients[0]->fd, "echo", "x", &o) || !waitCalls(o, 1, 3000))
            return 4;
        printf("wake ms: %lld\n", nowMs() - t0);
        return nowMs() - t0 < 100 ? 0 : 5;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err.substr(0, 2000);
}

TEST(NetTcpClientConcurrent, StalledPeerHoldsTheWorkerNoLongerThanTheCommandLimit)
{
    // A server that accepts and never reads: the send of a packet larger than the client's send
    // queue stalls. The command fails after its limit; dequeue and stop are not held longer.
    LogLevelGuard g(0xFFFFFFFFu, 0);
    LocalListener l(uniqueLocalName("stall"));
    ASSERT_GE(l.fd, 0);
    Outcome big, waiting, big2;
    Client client(l.name);
    ASSERT_GE(client.fd, 0);
    // The connection is accepted here and then never read, so it stays open and its queues fill
    // up.
    vy::UniqueFd peer(accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer.valid());
    // Shrinks the send buffer through the client's own descriptor, so that a packet of more than
    // 60000 bytes cannot fit into it.
    int small = 4096;
    setsockopt(client.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string value(60000, 'v');
    std::atomic<long long> dequeueMs{-1};
    std::atomic<int32_t> dequeueRc{1};
    // Whatever happens, the peer goes (which ends a stalled send) before the dequeuer is joined.
    Workers dequeuer([&] { peer.reset(); });

    const long long t0 = nowMs();
    ASSERT_NE(queueCmd(client.fd, "big", value.c_str(), &big, 1), nullptr);
    ClientCmdNode *pWaiting = queueCmd(client.fd, "echo", "w", &waiting, 1);
    ASSERT_NE(pWaiting, nullptr);
    // The dequeue has to start while the worker is inside the stalled send, as it is the wait for
    // that send which is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the send is stalled
    dequeuer.start([&] {
        dequeueRc = VerIdAzav_NetTcp_dequeueClientCmd(client.fd, pWaiting);
        dequeueMs = nowMs() - t0;
    });
    long long failMs = -1;
    auto c = capture([&] {
        // failMs stays -1 when the callback does not come in time, which the check after the
        // capture turns into a failure with a message.
        if (waitCalls(big, 1, 3000))
            failMs = nowMs() - t0;
    });
    ASSERT_GE(failMs, 0) << "the stalled send was not given up";
    // The limit of 1 s given to the command has to cover its send too, not just the wait for a
    // reply.
    EXPECT_GE(failMs, 990);
    EXPECT_LT(failMs, 1500);
    EXPECT_EQ(big.result, 0);
    EXPECT_FALSE(big.hasData);
    const std::string err = normalize(c.err);
    EXPECT_NE(err.find(kLog.err("VerIdAzav_NetTcp_send",
                                std::string("send Failed, Error: ") + strerror(ETIMEDOUT) + "\n") +
                       kLog.err("NetTcpClient_processOneNode", "VerIdAzav_Net_send() Failed!\n")),
              std::string::npos)
        << err;
    // The dequeue can return only after the stalled command has ended, so it gets a little more
    // time once that has failed.
    ASSERT_TRUE(waitFor([&] { return dequeueMs.load() >= 0; }, 1000));
    EXPECT_EQ(dequeueRc.load(), 0);
    EXPECT_LT(dequeueMs.load(), 1500);
    dequeuer.join();

    // Stop while the next large command stalls: back within that command's limit.
    ASSERT_NE(queueCmd(client.fd, "big", value.c_str(), &big2, 1), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long t1 = nowMs();
    int32_t rc = 0;
    capture([&] { rc = client.stop(); });
    EXPECT_EQ(rc, -1);
    EXPECT_LT(nowMs() - t1, 1500);
    // The command that was stalled at the stop is still expected to get its one callback.
    EXPECT_EQ(big2.calls.load(), 1);
    // Taken out by the dequeue above, so its callback must not have run, not even during the stop.
    EXPECT_EQ(waiting.calls.load(), 0);
}

// ---------------------------------------------------------------- load

struct LoadCmd {
    std::string expect;
    std::atomic<int> calls{0};
    // Both point to counters that all commands share; the producer sets them before it queues the
    // command.
    std::atomic<int> *pWrong;
    std::atomic<int> *pDone;
};

int32_t onLoadResult(void *pArg, ResultPacket *pstResult)
{
    LoadCmd *c = static_cast<LoadCmd *>(pArg);
    const char *p = reinterpret_cast<const char *>(pstResult->stResData.pPackData);
    // The null check comes before the comparison, which reads the data as text. Each command has a
    // text of its own, so a reply handed to the wrong command is counted here.
    if (pstResult->result != 0 || !p || c->expect != p)
        (*c->pWrong)++;
    // calls is raised before the shared counter, as the test reads calls once that counter has
    // reached its total.
    c->calls++;
    (*c->pDone)++;
    return 0;
}

TEST(NetTcpClientConcurrent, SixteenClientsWithThousandsOfCommandsInFlight)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer slows everything down, so 16 * 300 = 4800 commands have to do there
    // instead of 32000.
    const int perClient = 300;
#else
    const int perClient = 2000;
#endif
    const int nClients = 16;
    // Set once before any thread runs: the level word is read by every log line unlocked.
    VerIdAzav_Debug_setLevel(0x8);
    LocalService s;
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::vector<LoadCmd>> cmds(nClients);
    // A LoadCmd holds an atomic, so such a vector cannot grow or be copied. Each one is built at
    // full size and moved in, and its elements stay in place, which the callbacks rely on.
    for (auto &c : cmds)
        c = std::vector<LoadCmd>(perClient);
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<int> fds;
    for (int i = 0; i < nClients; ++i) {
        clients.push_back(std::make_unique<Client>(s.name));
        fds.push_back(clients.back()->fd);
        ASSERT_GE(fds.back(), 0);
    }
    std::vector<std::thread> producers;
    for (int i = 0; i < nClients; ++i) {
        // One producer per client, so all clients are fed at the same time. i is captured by value
        // because the loop goes on.
        producers.emplace_back([&, i] {
            for (int k = 0; k < perClient; ++k) {
                LoadCmd &c = cmds[i][k];
                c.expect = "client" + std::to_string(i) + "-cmd" + std::to_string(k);
                c.pWrong = &wrong;
                c.pDone = &done;
                Packet p = {};
                VerIdAzav_Packet_makeWithKeyValue("echo", c.expect.c_str(), 0, &p);
                ClientCmdNode tmpl = {p, 5, onLoadResult, &c};
                // A refused command gets no callback, so it is counted as wrong here; the wait
                // below would then run to its limit.
                if (!VerIdAzav_NetTcp_enqueueClientCmd(fds[i], &tmpl))
                    wrong++;
                VerIdAzav_Packet_free(&p);
            }
        });
    }
    for (auto &t : producers)
        t.join();
    // Waits for every callback before the clients are stopped, since commands still queued at a
    // stop are dropped without one.
    EXPECT_TRUE(waitFor([&] { return done.load() == nClients * perClient; }, 45000));
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < nClients; ++i) {
        EXPECT_EQ(clients[i]->stop(), -1);
        for (auto &c : cmds[i])
            EXPECT_EQ(c.calls.load(), 1);
    }
    EXPECT_EQ(s.svc->requests.load(), nClients * perClient);
}

TEST(NetTcpConcurrent, FirstServerAndClientCallsAtTheSameTime)
{
    auto r = vy::test::runProgram(vy::test::hostPath("net_tcp_first_calls"),
                                  {uniqueLocalName("first")}, {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vy::test::normalizeVersion(r.out),
              vy::test::loadVersionLines("net_tcp_first_c") + "ok 8\n");
    EXPECT_EQ(r.err, "");
}

} // namespace net_tcp_test
