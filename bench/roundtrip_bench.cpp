// SPDX-License-Identifier: MIT
// Round trip of the packet channel (enqueue to result callback, through the client's worker and
// a server connection thread in another process) against a raw blocking ping-pong and a ZeroMQ
// REQ/REP exchange of the same packet bytes over the same kind of socket, in the same run.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veridazav.h>
#include <zmq.h>

#include "channel_service.hpp"

namespace
{

// Measures the latency of single requests for three ways of carrying the same bytes, over a local
// socket and over TCP. main prepares endpoints and packets, forks a service process that answers
// on all six endpoints, and runs the benchmark in the parent. Each contender offers the same ok()
// and once() pair, where once() returns nanoseconds or -1, so that BM_RoundTrip can drive them in
// turn. The percentiles reach the closing table through g_stats, which the benchmark fills and
// main prints.
constexpr int kRequests = 20000;

// main sets these and the packets below before it forks, so both processes hold equal copies; a
// change after the fork would reach only one of them.
std::string g_localLib, g_localRaw, g_localZmq;
uint16_t g_portLib = 0, g_portRaw = 0, g_portZmq = 0;
std::string g_request, g_reply; // the packet bytes both sides exchange

using namespace vybench;

Endpoint libAt(bool bLocal)
{
    return {bLocal, bLocal ? g_localLib : "", g_portLib};
}

Endpoint rawAt(bool bLocal)
{
    return {bLocal, bLocal ? g_localRaw : "", g_portRaw};
}

Endpoint zmqAt(bool bLocal)
{
    return {bLocal, bLocal ? g_localZmq : "", g_portZmq};
}

// ---------------------------------------------------------------- the service process

// REP echo: answers each request with the reply bytes.
void zmqServer(void *ctx, bool bLocal)
{
    // Each thread makes its own socket, because ZeroMQ sockets must not be shared between threads
    // while the context may be.
    void *rep = zmq_socket(ctx, ZMQ_REP);
    zmq_bind(rep, zmqEndpoint(zmqAt(bLocal)).c_str());
    std::string buf(4096, '\0');
    for (;;) {
        // A REP socket has to receive before it may send, so a failed receive goes back to waiting
        // instead of answering.
        if (zmq_recv(rep, buf.data(), buf.size(), 0) < 0)
            continue;
        zmq_send(rep, g_reply.data(), g_reply.size(), 0);
    }
}

// Runs in the forked child and must not return, or the child would go on into main's benchmark
// code. The servers work on threads of their own while this one sleeps until SIGTERM ends the
// process.
[[noreturn]] void serviceMain()
{
    void *ctx = zmq_ctx_new();
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);
    for (bool bLocal : {true, false}) {
        startEchoServer(libAt(bLocal));
        startRawEchoServer(rawAt(bLocal), g_request.size(), g_reply);
        std::thread(zmqServer, ctx, bLocal).detach();
    }
    for (;;)
        pause();
}

// ---------------------------------------------------------------- the client process

// The three contenders on one transport, each answering one request at a time.
class ChannelPeer
{
  public:
    explicit ChannelPeer(bool bLocal)
    {
        fd_ = startEchoClient(libAt(bLocal));
        Packet p = {static_cast<uint32_t>(g_request.size()),
                    reinterpret_cast<uint8_t *>(g_request.data())};
        // The template points at g_request's bytes and at this object, so neither may move or go
        // away while a request is under way.
        tmpl_ = {p, 5, onResult, this};
    }
    ~ChannelPeer()
    {
        if (fd_ >= 0)
            VerIdAzav_NetTcp_stopClient(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Enqueue to result callback, in ns; -1 on failure.
    long long once()
    {
        {
            // The flag is cleared before the enqueue, since the result may arrive before the
            // enqueue call returns; clearing it later could wipe out that result and leave the
            // wait hanging. The lock is released first so that the callback can take it.
            std::lock_guard<std::mutex> lock(mu_);
            done_ = false;
        }
        const long long t0 = nowNs();
        if (!VerIdAzav_NetTcp_enqueueClientCmd(fd_, &tmpl_))
            return -1;
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate also covers a result that came in before this wait began, and spurious
        // wake-ups.
        cv_.wait(lock, [&] { return done_; });
        return result_ == 0 ? endNs_ - t0 : -1;
    }

  private:
    static int32_t onResult(void *pArg, ResultPacket *pstResult)
    {
        ChannelPeer *self = static_cast<ChannelPeer *>(pArg);
        // The time is taken before the lock, so waiting for the mutex does not count as latency.
        const long long t = nowNs();
        std::lock_guard<std::mutex> lock(self->mu_);
        self->endNs_ = t;
        // A result without response data counts as a failure whatever its code says, and once()
        // turns it into -1.
        self->result_ = pstResult->stResData.pPackData ? pstResult->result : -1;
        self->done_ = true;
        // Notifying under the lock keeps once() from returning, and the object from being
        // destroyed, while notify_one still uses the condition variable.
        self->cv_.notify_one();
        return 0;
    }
    int fd_ = -1;
    ClientCmdNode tmpl_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    long long endNs_ = 0;
    int32_t result_ = -1;
};

class RawPeer
{
  public:
    explicit RawPeer(bool bLocal) : fd_(connectTo(rawAt(bLocal))) {}
    ~RawPeer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    long long once()
    {
        const long long t0 = nowNs();
        // A stream socket keeps no message borders, so the reply is read by its known length, the
        // size of buf_.
        if (!writeAll(fd_, g_request.data(), g_request.size()) ||
            !readExact(fd_, buf_.data(), buf_.size()))
            return -1;
        return nowNs() - t0;
    }

  private:
    int fd_;
    std::string buf_ = std::string(g_reply.size(), '\0');
};

class ZmqPeer
{
  public:
    explicit ZmqPeer(bool bLocal) : ctx_(zmq_ctx_new()), req_(zmq_socket(ctx_, ZMQ_REQ))
    {
        // Without linger, closing drops unsent requests, so zmq_ctx_term in the destructor does
        // not wait for a peer that is gone.
        int linger = 0;
        zmq_setsockopt(req_, ZMQ_LINGER, &linger, sizeof linger);
        ok_ = zmq_connect(req_, zmqEndpoint(zmqAt(bLocal)).c_str()) == 0;
    }
    ~ZmqPeer()
    {
        // The socket has to be closed first: zmq_ctx_term blocks while the context still has open
        // sockets.
        zmq_close(req_);
        zmq_ctx_term(ctx_);
    }
    bool ok() const { return ok_; }
    long long once()
    {
        const long long t0 = nowNs();
        // zmq_recv returns the full message length even when it cuts the message to the buffer, so
        // both shorter and longer replies count as failures.
        if (zmq_send(req_, g_request.data(), g_request.size(), 0) < 0 ||
            zmq_recv(req_, buf_.data(), buf_.size(), 0) != static_cast<int>(g_reply.size()))
            return -1;
        return nowNs() - t0;
    }

  private:
    // Declared before req_, because members are initialised in this order and the socket is
    // created from the context.
    void *ctx_;
    void *req_;
    bool ok_ = false;
    std::string buf_ = std::string(g_reply.size() + 16, '\0');
};

struct Stats {
    double p50Us = 0, p99Us = 0;
};
Stats g_stats[2][3]; // [local, tcp][channel, raw, zmq]
const char *const kPeerNames[3] = {"chan", "raw", "zmq"};

// Sorts the caller's vector in place and converts ns to us. For 20000 samples p50 is the element
// at index 10000 and p99 the one at 19800; an empty vector gives zeros.
Stats summarise(std::vector<long long> &lat)
{
    Stats st;
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        st.p50Us = lat[lat.size() / 2] / 1000.0;
        st.p99Us = lat[lat.size() * 99 / 100] / 1000.0;
    }
    return st;
}

// The three take turns in blocks of requests, so that a change in the machine's load meets all
// of them alike; each block warms its path up again before it is timed.
void BM_RoundTrip(benchmark::State &state)
{
    // 20000 requests in blocks of 200 make 100 rounds; in each round a contender sends 210
    // requests, of which the first 10, with negative i, are not recorded.
    constexpr int kBlock = 200, kWarm = 10;
    const bool bLocal = state.range(0) == 0;
    ChannelPeer chan(bLocal);
    RawPeer raw(bLocal);
    ZmqPeer zmq(bLocal);
    if (!chan.ok() || !raw.ok() || !zmq.ok()) {
        state.SkipWithError("a service is missing");
        return;
    }
    // Indexed by k in the order channel, raw, zmq, which kPeerNames and g_stats share. Reserving
    // up front keeps reallocation out of the loop.
    std::vector<long long> lat[3];
    for (auto &l : lat)
        l.reserve(kRequests);
    for (auto _ : state) {
        for (int done = 0; done < kRequests; done += kBlock) {
            for (int k = 0; k < 3; ++k) {
                for (int i = -kWarm; i < kBlock; ++i) {
                    const long long ns = k == 0 ? chan.once() : k == 1 ? raw.once() : zmq.once();
                    if (ns < 0) {
                        state.SkipWithError("request failed");
                        return;
                    }
                    if (i >= 0)
                        lat[k].push_back(ns);
                }
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        Stats &st = g_stats[bLocal ? 0 : 1][k] = summarise(lat[k]);
        state.counters[std::string(kPeerNames[k]) + "_p50_us"] = st.p50Us;
        state.counters[std::string(kPeerNames[k]) + "_p99_us"] = st.p99Us;
    }
}

// One iteration already holds all the requests, so the count is fixed at 1 rather than left to the
// library to raise. Argument 0 is the local socket, 1 is TCP.
BENCHMARK(BM_RoundTrip)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The process id keeps the socket names of simultaneous runs apart.
    const std::string tag = std::to_string(getpid());
    g_localLib = "@vybench-lib-" + tag;
    g_localRaw = "@vybench-raw-" + tag;
    g_localZmq = "@vybench-zmq-" + tag;
    g_portLib = freePort();
    g_portRaw = freePort();
    g_portZmq = freePort();
    g_request = makePacket("echo", std::string(63, 'v')); // 64-byte value with its terminator
    g_reply = makePacket("0", std::string(63, 'v'));

    // The fork comes before the benchmark creates its clients and ZeroMQ contexts, because a child
    // inherits only the thread that called fork.
    pid_t service = fork();
    if (service == 0)
        serviceMain();
    VerIdAzav_Debug_setLevel(0); // a stopped client reports its own end as an error line
    // The child binds its sockets in its own time, so the clients must not connect before this
    // returns.
    waitAccepting(
        {libAt(true), rawAt(true), libAt(false), rawAt(false), zmqAt(true), zmqAt(false)});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);

    printf(
        "\nround trip, 64-byte value, %d requests each, one after another (p50 and p99 in us):\n",
        kRequests);
    printf("%-7s %9s %9s %9s %9s %9s %9s %10s %10s %10s\n", "socket", "chan p50", "chan p99",
           "raw p50", "raw p99", "zmq p50", "zmq p99", "chan/raw", "chan/zmq", "p99 c/z");
    const char *names[2] = {"local", "tcp"};
    // A skipped transport leaves its figures at 0, and the guard then prints 0.00x instead of
    // dividing by zero. These are latencies: 30 us against 20 us gives 1.50x, the channel being
    // slower.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (int k = 0; k < 2; ++k) {
        const Stats &c = g_stats[k][0], &r = g_stats[k][1], &z = g_stats[k][2];
        printf("%-7s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.2fx %9.2fx %9.2fx\n", names[k], c.p50Us,
               c.p99Us, r.p50Us, r.p99Us, z.p50Us, z.p99Us, ratio(c.p50Us, r.p50Us),
               ratio(c.p50Us, z.p50Us), ratio(c.p99Us, z.p99Us));
    }
    return 0;
}
