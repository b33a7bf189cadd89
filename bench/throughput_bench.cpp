// SPDX-License-Identifier: MIT
// Throughput of the packet channel: 16 clients, each with 1000 requests queued at once (its worker
// sends one at a time), against one server in another process; against ZeroMQ with 16 REQ
// sockets, one request at a time each, against one ROUTER, over the same transports in one run.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Measures requests per second with many clients working at once, over a local socket and over
// TCP. The main function prepares names, ports and packets, then forks a service process that
// inherits them and answers both kinds of client. The channel benchmark queues everything from one
// thread and counts callbacks in a Done object, while the ZeroMQ one gives each socket a thread
// and joins them. Both put their rate into g_rps, from which the closing table is printed.
constexpr int kClients = 16;
constexpr int kPerClient = 1000;
// Also the completion target: onResult wakes the waiter at the 16000th callback.
constexpr int kTotal = kClients * kPerClient;

std::string g_localLib, g_localZmq;
uint16_t g_portLib = 0, g_portZmq = 0;
std::string g_request, g_reply;

using namespace vybench;

Endpoint libAt(bool bLocal)
{
    return {bLocal, bLocal ? g_localLib : "", g_portLib};
}

Endpoint zmqAt(bool bLocal)
{
    return {bLocal, bLocal ? g_localZmq : "", g_portZmq};
}

// ---------------------------------------------------------------- the service process

[[noreturn]] void serviceMain()
{
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);
    void *ctx = zmq_ctx_new();
    for (bool bLocal : {true, false}) {
        startEchoServer(libAt(bLocal));
        startZmqRouterEcho(ctx, zmqAt(bLocal), g_reply);
    }
    for (;;)
        pause();
}

// ---------------------------------------------------------------- the client process

double g_rps[2][2]; // [local, tcp][channel, zmq]

// Made anew for each iteration, so both counters start at zero. The callbacks reach it through the
// node's argument pointer.
struct Done {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<int> n{0};
    std::atomic<int> failed{0};
};

int32_t onResult(void *pArg, ResultPacket *pstResult)
{
    Done *d = static_cast<Done *>(pArg);
    // Counted before n is raised, so a waiter that sees the full total also sees every failure.
    if (!pstResult->stResData.pPackData || pstResult->result != 0)
        d->failed++;
    // fetch_add returns the old value, so only the callback that finds 15999 notifies.
    if (d->n.fetch_add(1) + 1 == kTotal) {
        // Without the lock, the notification could fall between the waiter's test of n and its
        // sleep, and be lost.
        std::lock_guard<std::mutex> lock(d->mu);
        d->cv.notify_one();
    }
    return 0;
}

void BM_ChannelThroughput(benchmark::State &state)
{
    const bool bLocal = state.range(0) == 0;
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        int fd = startEchoClient(libAt(bLocal));
        if (fd < 0) {
            state.SkipWithError("no service");
            // Clients already started stay in fds, so the loop at the end still stops them.
            break;
        }
        fds.push_back(fd);
    }
    Packet p = {static_cast<uint32_t>(g_request.size()),
                reinterpret_cast<uint8_t *>(g_request.data())};
    double rps = 0;
    for (auto _ : state) {
        // A partial set must not be measured: 15 clients would give 15000 callbacks and the wait
        // for 16000 would never end.
        if (fds.size() != kClients)
            break;
        Done d;
        ClientCmdNode tmpl = {p, 10, onResult, &d};
        const long long t0 = nowNs();
        // Round-robin, so that every client has work from the start.
        for (int k = 0; k < kPerClient; ++k)
            for (int fd : fds)
                VerIdAzav_NetTcp_enqueueClientCmd(fd, &tmpl);
        std::unique_lock<std::mutex> lock(d.mu);
        d.cv.wait(lock, [&] { return d.n.load() == kTotal; });
        // The clock covers queueing as well as the exchanges; 16000 requests in 0.2 s give 80000
        // per second. Each iteration overwrites the value, so the last one is reported.
        rps = kTotal * 1e9 / (nowNs() - t0);
        if (d.failed.load()) {
            state.SkipWithError("requests failed");
            break;
        }
    }
    for (int fd : fds)
        VerIdAzav_NetTcp_stopClient(fd);
    state.counters["req_per_s"] = rps;
    g_rps[bLocal ? 0 : 1][0] = rps;
}

void BM_ZmqThroughput(benchmark::State &state)
{
    const bool bLocal = state.range(0) == 0;
    void *ctx = zmq_ctx_new();
    std::vector<void *> reqs;
    for (int i = 0; i < kClients; ++i) {
        void *req = zmq_socket(ctx, ZMQ_REQ);
        int linger = 0;
        // Lets zmq_ctx_term finish without waiting for messages that were never sent.
        zmq_setsockopt(req, ZMQ_LINGER, &linger, sizeof linger);
        zmq_connect(req, zmqEndpoint(zmqAt(bLocal)).c_str());
        reqs.push_back(req);
    }
    double rps = 0;
    for (auto _ : state) {
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        // Starting the threads is part of the measured time.
        const long long t0 = nowNs();
        for (void *req : reqs) {
            // req is captured by value because the loop variable changes. Each socket is used by
            // one thread at a time, and the joins separate one iteration's threads from the next.
            threads.emplace_back([&, req] {
                std::string buf(g_reply.size() + 16, '\0');
                for (int k = 0; k < kPerClient; ++k)
                    if (zmq_send(req, g_request.data(), g_request.size(), 0) < 0 ||
                        zmq_recv(req, buf.data(), buf.size(), 0) !=
                            static_cast<int>(g_reply.size()))
                        failed++;
            });
        }
        for (auto &t : threads)
            t.join();
        rps = kTotal * 1e9 / (nowNs() - t0);
        if (failed.load()) {
            state.SkipWithError("requests failed");
            break;
        }
    }
    // All sockets must be closed first, or zmq_ctx_term would block.
    for (void *req : reqs)
        zmq_close(req);
    zmq_ctx_term(ctx);
    state.counters["req_per_s"] = rps;
    g_rps[bLocal ? 0 : 1][1] = rps;
}

// The work runs outside the benchmark's own thread, so real time is what counts here.
BENCHMARK(BM_ChannelThroughput)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZmqThroughput)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const std::string tag = std::to_string(getpid());
    g_localLib = "@vybench-tput-lib-" + tag;
    g_localZmq = "@vybench-tput-zmq-" + tag;
    g_portLib = freePort();
    g_portZmq = freePort();
    g_request = makePacket("echo", std::string(63, 'v')); // 64-byte value with its terminator
    g_reply = makePacket("0", std::string(63, 'v'));

    // The child works on copies of the globals, so they must be complete by now.
    pid_t service = fork();
    if (service == 0)
        serviceMain();
    VerIdAzav_Debug_setLevel(0);
    // Holds the benchmarks back until all four endpoints of the new process answer.
    waitAccepting({libAt(true), libAt(false), zmqAt(true), zmqAt(false)});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);

    printf("\nthroughput, %d clients x %d requests, 64-byte value (requests per second):\n",
           kClients, kPerClient);
    printf("%-7s %12s %12s %10s\n", "socket", "channel", "zmq", "chan/zmq");
    const char *names[2] = {"local", "tcp"};
    // Higher is better here: 120000 against 80000 prints 1.50x in favour of the channel. A missing
    // ZeroMQ rate prints 0.
    for (int k = 0; k < 2; ++k)
        printf("%-7s %12.0f %12.0f %9.2fx\n", names[k], g_rps[k][0], g_rps[k][1],
               g_rps[k][1] > 0 ? g_rps[k][0] / g_rps[k][1] : 0.0);
    return 0;
}
