// SPDX-License-Identifier: MIT
// How the library's costs grow with the work, through its public interface only, each case next to
// a peer in the same run:
//   scaling/channel  the channel with 1, 16, 64 and 256 clients against a raw blocking ping-pong
//                    and ZeroMQ (REQ clients, one ROUTER) over the same socket kind: requests per
//                    second, round-trip p50/p99, CPU time and system calls per request;
//   scaling/burst    64 and 512 simultaneous connects to the channel's server and to a raw
//                    listener with a backlog of SOMAXCONN: the worst time to the first answer;
//   scaling/files    key=value lookups and stores, VerIdAzav_File_mergeKeyVal and
//                    VerIdAzav_File_merge over files of 10 to 100,000 lines;
//   scaling/store    VerIdAzav_File_writeSimply into a directory holding 0 to 100,000 other files.
// Every table gives the median of the runs and their min-max, the ratio to the peer and the growth
// of the cost per line (or per operation) from the smallest size to each larger one.
//
// Counting: CPU time and system calls come from perf counters (the task clock and the tracepoint
// raw_syscalls:sys_enter, inherited by every thread) on both processes, the service's opened by
// the client before the service starts a thread; per request they are both processes' counts over
// the timed window divided by its requests. The channel's window includes the enqueue calls.
// Without access to the tracepoint (tracefs not mounted: `perf stat -e raw_syscalls:sys_enter
// true` mounts it) the system calls print as n/a.
//
// Options (others are ignored, so that scripts/bench can pass Google Benchmark's):
//   --benchmark_filter=RE   runs the sections whose names RE finds (all without it)
//   --scaling_reps=N        runs of each channel and burst measurement (default 3); file cases
//                           repeat for at least 0.3 s and N runs
//   --scaling_max_size=N    the largest line or file count (default 100000)
//   --scaling_budget_s=S    skips a size whose previous size took longer than S seconds per
//                           operation (default 2), and says so
#include <fcntl.h>
#include <linux/perf_event.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <veridazav.h>
#include <zmq.h>

#include "channel_service.hpp"
#include "plain_files.hpp"

namespace
{

using namespace vybench;

struct Options {
    int reps = 3;
    long maxSize = 100000;
    double budgetS = 2.0;
    std::string filter;
    bool has(const char *section) const
    {
        return filter.empty() || std::regex_search(section, std::regex(filter));
    }
};
Options g_opt;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double minOf(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double maxOf(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0.0;
}

// ---------------------------------------------------------------- counters

// One inherited perf counter of a process: counts the thread it is opened on and every thread and
// child started after that, live or ended. -1 where it cannot be opened.
class Counter
{
  public:
    Counter() = default;
    Counter(pid_t pid, uint32_t type, uint64_t config)
    {
        perf_event_attr a = {};
        a.size = sizeof a;
        a.type = type;
        a.config = config;
        a.inherit = 1;
        a.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &a, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }
    Counter(const Counter &) = delete;
    Counter &operator=(const Counter &) = delete;
    Counter(Counter &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Counter &operator=(Counter &&o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Counter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    double read() const
    {
        uint64_t v = 0;
        if (fd_ < 0 || ::read(fd_, &v, sizeof v) != sizeof v)
            return 0;
        return static_cast<double>(v);
    }

  private:
    int fd_ = -1;
};

// The tracepoint id of raw_syscalls:sys_enter, or -1 without tracefs.
long long syscallTracepoint()
{
    for (const char *p : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                          "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
        FILE *f = fopen(p, "r");
        long long id = -1;
        if (f) {
            if (fscanf(f, "%lld", &id) != 1)
                id = -1;
            fclose(f);
        }
        if (id >= 0)
            return id;
    }
    return -1;
}

// Task clock (ns) and system calls of one process.
struct ProcessCounters {
    Counter cpu, calls;
    void open(pid_t pid)
    {
        cpu = Counter(pid, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
        const long long tp = syscallTracepoint();
        if (tp >= 0)
            calls = Counter(pid, PERF_TYPE_TRACEPOINT, static_cast<uint64_t>(tp));
    }
};

ProcessCounters g_self, g_service;

// Both processes' CPU time and system calls at one moment.
struct Sample {
    double cpuNs = 0, calls = 0;
    static Sample now()
    {
        return {g_self.cpu.read() + g_service.cpu.read(),
                g_self.calls.read() + g_service.calls.read()};
    }
};

bool countsCalls()
{
    return g_self.calls.ok() && g_service.calls.ok();
}

// ---------------------------------------------------------------- endpoints and the service

std::string g_request, g_reply;

struct Endpoints {
    Endpoint lib, raw, zmq;
};
Endpoints g_at[2]; // [local, tcp]

[[noreturn]] void serviceMain(int goFd)
{
    char c;
    if (read(goFd, &c, 1) != 1) // the client has opened its counters on this process
        _exit(1);
    close(goFd);
    VerIdAzav_Debug_setLevel(0); // a burst's timed-out connections log on the server
    void *ctx = zmq_ctx_new();
    for (const Endpoints &e : g_at) {
        startEchoServer(e.lib);
        startRawEchoServer(e.raw, g_request.size(), g_reply);
        startZmqRouterEcho(ctx, e.zmq, g_reply);
    }
    for (;;)
        pause();
}

// ---------------------------------------------------------------- scaling/channel

constexpr int kClientCounts[] = {1, 16, 64, 256};
constexpr int kMaxClients = 256;
const char *const kSocketNames[2] = {"local", "tcp"};
const char *const kPeerNames[3] = {"chan", "raw", "zmq"};

// One timed run: every client makes its requests one after another.
struct RunResult {
    bool ok = false;
    double rps = 0, p50Us = 0, p99Us = 0, cpuUsPerReq = 0, callsPerReq = 0;
};

RunResult finish(std::vector<long long> &lat, long long ns, const Sample &a, const Sample &b,
                 long long requests)
{
    RunResult r;
    r.ok = true;
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        r.p50Us = lat[lat.size() / 2] / 1000.0;
        r.p99Us = lat[lat.size() * 99 / 100] / 1000.0;
    }
    r.rps = requests * 1e9 / static_cast<double>(ns);
    r.cpuUsPerReq = (b.cpuNs - a.cpuNs) / 1000.0 / static_cast<double>(requests);
    r.callsPerReq = (b.calls - a.calls) / static_cast<double>(requests);
    return r;
}

int requestsPerClient(int n)
{
    return std::max(100, 20000 / n);
}

// The channel: every client's requests queued at once (round-robin over the clients), its worker
// sending one at a time. A request's round trip is the time from the previous result on that
// client to its own (the worker sends the next request when the previous result is in).
struct ChanClient {
    int fd = -1;
    std::vector<long long> doneAt;
    std::atomic<int> n{0};
    struct Run *run = nullptr;
};

struct Run {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<int> clientsLeft{0};
    std::atomic<int> failed{0};
    int perClient = 0;
};

int32_t onChanResult(void *pArg, ResultPacket *pstResult)
{
    ChanClient *c = static_cast<ChanClient *>(pArg);
    Run *run = c->run;
    if (!pstResult->stResData.pPackData || pstResult->result != 0)
        run->failed++;
    const int i = c->n.fetch_add(1);
    c->doneAt[static_cast<size_t>(i)] = nowNs();
    if (i + 1 == run->perClient && run->clientsLeft.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(run->mu);
        run->cv.notify_one();
    }
    return 0;
}

RunResult runChannel(std::vector<ChanClient> &clients, int nClients)
{
    Run run;
    run.perClient = requestsPerClient(nClients);
    run.clientsLeft = nClients;
    for (int i = 0; i < nClients; ++i) {
        clients[i].doneAt.assign(static_cast<size_t>(run.perClient), 0);
        clients[i].n = 0;
        clients[i].run = &run;
    }
    Packet p = {static_cast<uint32_t>(g_request.size()),
                reinterpret_cast<uint8_t *>(g_request.data())};
    const Sample a = Sample::now();
    const long long t0 = nowNs();
    for (int k = 0; k < run.perClient; ++k)
        for (int i = 0; i < nClients; ++i) {
            ClientCmdNode tmpl = {p, 10, onChanResult, &clients[i]};
            if (!VerIdAzav_NetTcp_enqueueClientCmd(clients[i].fd, &tmpl))
                return {};
        }
    {
        std::unique_lock<std::mutex> lock(run.mu);
        if (!run.cv.wait_for(lock, std::chrono::seconds(60),
                             [&] { return run.clientsLeft.load() == 0; }))
            return {};
    }
    const long long ns = nowNs() - t0;
    const Sample b = Sample::now();
    if (run.failed)
        return {};
    std::vector<long long> lat;
    for (int i = 0; i < nClients; ++i)
        for (size_t k = 1; k < clients[i].doneAt.size(); ++k)
            lat.push_back(clients[i].doneAt[k] - clients[i].doneAt[k - 1]);
    return finish(lat, ns, a, b, static_cast<long long>(run.perClient) * nClients);
}

// The raw exchange and ZeroMQ: one thread per client, parked until every thread is ready, then
// each runs its exchanges one after another (exchange(i) for client i; false on failure).
RunResult runThreads(int nClients, const std::function<bool(int)> &exchange)
{
    const int perClient = requestsPerClient(nClients);
    std::vector<std::vector<long long>> lat(static_cast<size_t>(nClients));
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    int ready = 0, left = nClients;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < nClients; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mu);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return go; });
            }
            auto &mine = lat[static_cast<size_t>(i)];
            mine.reserve(static_cast<size_t>(perClient));
            for (int k = 0; k < perClient; ++k) {
                const long long t = nowNs();
                if (!exchange(i)) {
                    failed++;
                    break;
                }
                mine.push_back(nowNs() - t);
            }
            std::lock_guard<std::mutex> lock(mu);
            if (--left == 0)
                cv.notify_all();
        });
    Sample a, b;
    long long ns = 0;
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return ready == nClients; });
        a = Sample::now();
        const long long t0 = nowNs();
        go = true;
        cv.notify_all();
        cv.wait(lock, [&] { return left == 0; });
        ns = nowNs() - t0;
        b = Sample::now();
    }
    for (auto &t : threads)
        t.join();
    if (failed)
        return {};
    std::vector<long long> all;
    for (auto &l : lat)
        all.insert(all.end(), l.begin(), l.end());
    return finish(all, ns, a, b, static_cast<long long>(perClient) * nClients);
}

// Every contender's connections of one socket kind, made once for the largest client count; a
// run with fewer clients uses the first of them.
struct Contenders {
    std::vector<ChanClient> chan = std::vector<ChanClient>(kMaxClients);
    std::vector<int> raw;
    void *ctx = nullptr;
    std::vector<void *> zmq;
    double setupS[3] = {0, 0, 0};

    bool open(const Endpoints &e)
    {
        long long t = nowNs();
        for (ChanClient &c : chan)
            if ((c.fd = startEchoClient(e.lib)) < 0)
                return false;
        setupS[0] = (nowNs() - t) / 1e9;
        t = nowNs();
        for (int i = 0; i < kMaxClients; ++i) {
            raw.push_back(connectTo(e.raw));
            if (raw.back() < 0)
                return false;
        }
        setupS[1] = (nowNs() - t) / 1e9;
        t = nowNs();
        ctx = zmq_ctx_new();
        zmq_ctx_set(ctx, ZMQ_MAX_SOCKETS, kMaxClients + 16);
        for (int i = 0; i < kMaxClients; ++i) {
            void *req = zmq_socket(ctx, ZMQ_REQ);
            int linger = 0;
            zmq_setsockopt(req, ZMQ_LINGER, &linger, sizeof linger);
            if (!req || zmq_connect(req, zmqEndpoint(e.zmq).c_str()) != 0)
                return false;
            zmq.push_back(req);
        }
        setupS[2] = (nowNs() - t) / 1e9;
        return true;
    }
    ~Contenders()
    {
        for (ChanClient &c : chan)
            if (c.fd >= 0)
                VerIdAzav_NetTcp_stopClient(c.fd);
        for (int fd : raw)
            if (fd >= 0)
                close(fd);
        for (void *z : zmq)
            zmq_close(z);
        if (ctx)
            zmq_ctx_term(ctx);
    }
};

RunResult runPeer(Contenders &c, int peer, int nClients)
{
    if (peer == 0)
        return runChannel(c.chan, nClients);
    if (peer == 1) {
        return runThreads(nClients, [&](int i) {
            thread_local std::string buf;
            buf.resize(g_reply.size());
            const int fd = c.raw[static_cast<size_t>(i)];
            return writeAll(fd, g_request.data(), g_request.size()) &&
                   readExact(fd, buf.data(), buf.size());
        });
    }
    return runThreads(nClients, [&](int i) {
        thread_local std::string buf;
        buf.resize(g_reply.size() + 16);
        void *req = c.zmq[static_cast<size_t>(i)];
        return zmq_send(req, g_request.data(), g_request.size(), 0) >= 0 &&
               zmq_recv(req, buf.data(), buf.size(), 0) == static_cast<int>(g_reply.size());
    });
}

void channelSection()
{
    printf("\n== scaling/channel: closed loop, one request in flight per client, 64-byte value; "
           "max(100, 20000/clients) requests per client; %d runs (median, min-max)\n",
           g_opt.reps);
    if (!countsCalls())
        printf("(system calls: n/a, no access to the tracepoint raw_syscalls:sys_enter)\n");
    printf("%-6s %7s %-5s %10s %21s %8s %8s %10s %10s %8s %8s\n", "socket", "clients", "peer",
           "req/s", "(min-max)", "p50 us", "p99 us", "cpu us/req", "calls/req", "vs raw", "vs zmq");
    for (int s = 0; s < 2; ++s) {
        Contenders c;
        if (!c.open(g_at[s])) {
            printf("%-6s the contenders could not connect\n", kSocketNames[s]);
            continue;
        }
        printf("%-6s setting up %d clients: chan %.2f s, raw %.2f s, zmq %.2f s\n", kSocketNames[s],
               kMaxClients, c.setupS[0], c.setupS[1], c.setupS[2]);
        for (int n : kClientCounts) {
            // [peer][run]; the contenders take turns run by run.
            std::vector<RunResult> runs[3];
            for (int r = 0; r < g_opt.reps; ++r)
                for (int peer = 0; peer < 3; ++peer)
                    runs[peer].push_back(runPeer(c, peer, n));
            struct Summary {
                std::vector<double> rps, p50, p99, cpu, calls;
            } sum[3];
            for (int peer = 0; peer < 3; ++peer)
                for (const RunResult &r : runs[peer])
                    if (r.ok) {
                        sum[peer].rps.push_back(r.rps);
                        sum[peer].p50.push_back(r.p50Us);
                        sum[peer].p99.push_back(r.p99Us);
                        sum[peer].cpu.push_back(r.cpuUsPerReq);
                        sum[peer].calls.push_back(r.callsPerReq);
                    }
            const double rpsRaw = median(sum[1].rps), rpsZmq = median(sum[2].rps),
                         p50Raw = median(sum[1].p50);
            for (int peer = 0; peer < 3; ++peer) {
                const Summary &m = sum[peer];
                if (m.rps.empty()) {
                    printf("%-6s %7d %-5s failed\n", kSocketNames[s], n, kPeerNames[peer]);
                    continue;
                }
                char range[32], callText[16];
                snprintf(range, sizeof range, "(%.0f-%.0f)", minOf(m.rps), maxOf(m.rps));
                if (countsCalls())
                    snprintf(callText, sizeof callText, "%.2f", median(m.calls));
                else
                    snprintf(callText, sizeof callText, "n/a");
                printf("%-6s %7d %-5s %10.0f %21s %8.1f %8.1f %10.2f %10s", kSocketNames[s], n,
                       kPeerNames[peer], median(m.rps), range, median(m.p50), median(m.p99),
                       median(m.cpu), callText);
                if (peer == 0)
                    printf(" %7.2fx %7.2fx %7.2fx", ratio(median(m.rps), rpsRaw),
                           ratio(median(m.rps), rpsZmq), ratio(median(m.p50), p50Raw));
                printf("\n");
            }
        }
    }
}

// ---------------------------------------------------------------- scaling/burst

// The kernel's count of connections dropped because a listen queue was full (this network
// namespace, all listeners).
long long listenOverflows()
{
    FILE *f = fopen("/proc/net/netstat", "r");
    if (!f)
        return -1;
    char names[4096], values[4096];
    long long result = -1;
    while (result < 0 && fgets(names, sizeof names, f) && fgets(values, sizeof values, f)) {
        if (strncmp(names, "TcpExt:", 7) != 0)
            continue;
        char *ns = nullptr, *vs = nullptr;
        char *n = strtok_r(names, " \n", &ns), *v = strtok_r(values, " \n", &vs);
        while (n && v) {
            if (strcmp(n, "ListenOverflows") == 0)
                result = atoll(v);
            n = strtok_r(nullptr, " \n", &ns);
            v = strtok_r(nullptr, " \n", &vs);
        }
    }
    fclose(f);
    return result;
}

struct Burst {
    bool ok = false;
    double worstConnectMs = 0, worstAnswerMs = 0, p50AnswerMs = 0;
    int slow = 0, failed = 0; // answered after 0.9 s or later; no answer within 15 s
};

// n threads connect at once, each sends one request and waits for its answer; the sockets stay
// open until every thread is done.
Burst burst(const Endpoint &e, int n)
{
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    int ready = 0, left = n;
    long long t0 = 0;
    std::vector<double> connectMs(static_cast<size_t>(n), -1), answerMs(static_cast<size_t>(n), -1);
    std::vector<int> fds(static_cast<size_t>(n), -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            int fd = socket(e.bLocal ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            timeval tv = {15, 0}; // bounds the connect (SO_SNDTIMEO) and the answer
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            sockaddr_storage st;
            const socklen_t len = socketAddr(e, &st);
            {
                std::unique_lock<std::mutex> lock(mu);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return go; });
            }
            std::string buf(g_reply.size(), '\0');
            if (connect(fd, reinterpret_cast<sockaddr *>(&st), len) == 0) {
                connectMs[static_cast<size_t>(i)] = (nowNs() - t0) / 1e6;
                if (!e.bLocal)
                    setNoDelay(fd);
                if (writeAll(fd, g_request.data(), g_request.size()) &&
                    readExact(fd, buf.data(), buf.size()))
                    answerMs[static_cast<size_t>(i)] = (nowNs() - t0) / 1e6;
            }
            fds[static_cast<size_t>(i)] = fd;
            std::lock_guard<std::mutex> lock(mu);
            if (--left == 0)
                cv.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return ready == n; });
        t0 = nowNs();
        go = true;
        cv.notify_all();
        cv.wait(lock, [&] { return left == 0; });
    }
    for (auto &t : threads)
        t.join();
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    Burst b;
    b.ok = true;
    std::vector<double> answered;
    for (int i = 0; i < n; ++i) {
        b.worstConnectMs = std::max(b.worstConnectMs, connectMs[static_cast<size_t>(i)]);
        const double ms = answerMs[static_cast<size_t>(i)];
        if (ms < 0) {
            b.failed++;
            continue;
        }
        answered.push_back(ms);
        b.slow += ms >= 900;
    }
    b.worstAnswerMs = maxOf(answered);
    b.p50AnswerMs = median(answered);
    usleep(200000); // the servers close the connections
    return b;
}

void burstSection()
{
    printf("\n== scaling/burst: n threads connect at once, each sends one request; time from the "
           "start to the connect's return and to the answer; %d runs\n",
           g_opt.reps);
    printf("%-6s %5s %-5s %14s %14s %18s %12s %8s %6s %10s\n", "socket", "n", "peer",
           "worst conn ms", "worst ans ms", "(min-max of runs)", "p50 ans ms", ">=0.9 s", "failed",
           "overflows");
    const char *names[2] = {"chan", "raw"};
    for (int s = 0; s < 2; ++s)
        for (int n : {64, 512})
            for (int peer = 0; peer < 2; ++peer) {
                const Endpoint &e = peer == 0 ? g_at[s].lib : g_at[s].raw;
                std::vector<double> conn, worst, p50;
                int slow = 0, failed = 0;
                const long long ov0 = listenOverflows();
                for (int r = 0; r < g_opt.reps; ++r) {
                    const Burst b = burst(e, n);
                    conn.push_back(b.worstConnectMs);
                    worst.push_back(b.worstAnswerMs);
                    p50.push_back(b.p50AnswerMs);
                    slow += b.slow;
                    failed += b.failed;
                }
                const long long ov1 = listenOverflows();
                char range[40], ov[16];
                snprintf(range, sizeof range, "(%.1f-%.1f)", minOf(worst), maxOf(worst));
                if (s == 1 && ov0 >= 0 && ov1 >= 0)
                    snprintf(ov, sizeof ov, "%lld", ov1 - ov0);
                else
                    snprintf(ov, sizeof ov, "-");
                printf("%-6s %5d %-5s %14.1f %14.1f %18s %12.2f %8d %6d %10s\n", kSocketNames[s], n,
                       names[peer], median(conn), median(worst), range, median(p50), slow, failed,
                       ov);
            }
    printf("(worst: median over the runs of each run's worst; >=0.9 s, failed and the "
           "listen-overflow count: all runs together)\n");
}

// ---------------------------------------------------------------- files

std::string g_dir;

void writeText(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size())
        abort();
    fclose(f);
}

// n pairs "key<i>=value<i>" for i in [from, from + n), values tagged.
std::string pairs(long from, long n, const char *tag)
{
    std::string s;
    char line[64];
    for (long i = from; i < from + n; ++i) {
        snprintf(line, sizeof line, "key%07ld=%s%07ld\n", i, tag, i);
        s += line;
    }
    return s;
}

// Writes n pairs (values "value<i>") to path; the last pair's key.
std::string writePairsFile(const std::string &path, long n)
{
    writeText(path, pairs(0, n, "value"));
    char k[32];
    snprintf(k, sizeof k, "key%07ld", n - 1);
    return k;
}

// n lines of text, "line <i> of the settings" for i in [from, from + n).
std::string textLines(long from, long n)
{
    std::string s;
    char line[64];
    for (long i = from; i < from + n; ++i) {
        snprintf(line, sizeof line, "line %07ld of the settings\n", i);
        s += line;
    }
    return s;
}

// One timed case at one size, and its peer: prepare (untimed) before each run of the operation;
// the two take turns run by run, so that a change in the machine's load (the disk's flushes)
// meets both alike. An operation returns false on failure.
struct Timing {
    bool ok = false;
    std::vector<double> s, cpuS, peerS; // seconds per run: elapsed, this process's CPU, the peer's
};

Timing timeRuns(const std::function<void()> &prepare, const std::function<bool()> &op,
                const std::function<bool()> &peerOp)
{
    Timing t;
    double total = 0;
    auto timed = [](const std::function<bool()> &f, std::vector<double> &into,
                    std::vector<double> *cpu) {
        const double c0 = cpu ? g_self.cpu.read() : 0;
        const long long t0 = nowNs();
        if (!f())
            return false;
        into.push_back((nowNs() - t0) / 1e9);
        if (cpu)
            cpu->push_back((g_self.cpu.read() - c0) / 1e9);
        return true;
    };
    while (t.s.size() < 5000) {
        prepare();
        if (!timed(op, t.s, &t.cpuS) || (peerOp && !timed(peerOp, t.peerS, nullptr)))
            return t;
        total += t.s.back();
        if ((static_cast<int>(t.s.size()) >= g_opt.reps && total >= 0.3) ||
            total >= 2 * g_opt.budgetS)
            break;
    }
    t.ok = true;
    return t;
}

struct Case {
    const char *name;
    const char *unit; // "line" or "file": what the size counts
    // Sets up the files for size n; returns the timed operation.
    std::function<std::function<bool()>(long n)> setUp;
    std::function<void()> prepare; // before each run (untimed); may be null
    // The peer's operation for size n, timed run by run with the case's; may be null.
    std::function<std::function<bool()>(long n)> peerSetUp;
};

std::vector<long> sizes(bool withZero)
{
    std::vector<long> v;
    if (withZero)
        v.push_back(0);
    for (long n = 10; n <= g_opt.maxSize; n *= 10)
        v.push_back(n);
    return v;
}

// One case size by size: each size's line, its growth against the first and the previous size.
struct Series {
    const Case &c;
    double basePer = 0, prevPer = 0, prevS = 0, baseCpuPer = 0;
    void at(long n);
};

void Series::at(long n)
{
    const bool bPerLine = strcmp(c.unit, "line") == 0;
    if (prevS > g_opt.budgetS) {
        printf("%-13s %7ld  skipped: the previous size took %.2f s per operation (over "
               "--scaling_budget_s=%g)\n",
               c.name, n, prevS, g_opt.budgetS);
        return;
    }
    const std::function<bool()> op = c.setUp(n);
    const std::function<bool()> peerOp = c.peerSetUp ? c.peerSetUp(n) : nullptr;
    const Timing t = timeRuns(c.prepare ? c.prepare : std::function<void()>([] {}), op, peerOp);
    if (!t.ok) {
        printf("%-13s %7ld  failed\n", c.name, n);
        prevS = 0;
        return;
    }
    const double med = median(t.s);
    prevS = med;
    // Cost per line; per operation for the directory sizes (where 0 counts too).
    const double per = bPerLine ? med / static_cast<double>(n) : med;
    const double cpuPer = bPerLine ? median(t.cpuS) / static_cast<double>(n) : median(t.cpuS);
    if (basePer == 0) {
        basePer = per;
        baseCpuPer = cpuPer;
    }
    char peerText[24] = "";
    if (peerOp)
        snprintf(peerText, sizeof peerText, "%.2fx", ratio(med, median(t.peerS)));
    char range[40];
    snprintf(range, sizeof range, "(%.3f-%.3f)", minOf(t.s) * 1e3, maxOf(t.s) * 1e3);
    printf("%-13s %7ld %12.3f %23s %10.3f %5zu %12.3f %9s %8.2fx %8.2fx %8.2fx\n", c.name, n,
           med * 1e3, range, median(t.cpuS) * 1e3, t.s.size(), bPerLine ? per * 1e6 : per * 1e3,
           peerText, ratio(per, basePer), prevPer > 0 ? ratio(per, prevPer) : 1.0,
           ratio(cpuPer, baseCpuPer));
    prevPer = per;
}

void runCase(const Case &c, const std::vector<long> &ns)
{
    Series series{c};
    for (long n : ns)
        series.at(n);
}

void printFileHeader(const char *perUnit, const char *peerNote)
{
    printf("%-13s %7s %12s %23s %10s %5s %12s %9s %9s %9s %9s\n", "case", "size", "ms/op",
           "(min-max ms)", "cpu ms/op", "runs", perUnit, peerNote, "growth", "vs prev", "cpu grow");
}

void filesSection()
{
    printf(
        "\n== scaling/files: files of n lines in %s (ms/op: median of the runs, at least %d "
        "and 0.3 s; cost per line; growth: per-line cost against the smallest size; vs prev: "
        "against the previous size, 1 where it grows linearly, 10 where quadratically; cpu grow: "
        "the growth of this process's CPU time, which the disk's flushes do not blur)\n",
        g_dir.c_str(), g_opt.reps);
    printf("get: the last line's key (getKeyValue; peer: fgets/sscanf); set_line: "
           "overwriteOrAppendLine512 of the last key, alternating values (peer: the plain durable "
           "replace of the whole text);\nmergeKeyVal: n destination pairs, n source pairs of which "
           "half new; merge: n "
           "destination lines, n source lines of which half new (the destination restored "
           "before each run, untimed)\n");
    printFileHeader("us/line", "vs peer");
    const std::string kv = g_dir + "/kv.conf", src = g_dir + "/src.conf", dst = g_dir + "/dst.conf";
    static std::string s_dstText;
    static std::string s_lastKey;

    const Case get = {"get", "line",
                      [&](long n) -> std::function<bool()> {
                          s_lastKey = writePairsFile(kv, n);
                          return [&] {
                              char value[64];
                              return VerIdAzav_File_getKeyValue(kv.c_str(), s_lastKey.c_str(), '=',
                                                                value, sizeof value) == 0;
                          };
                      },
                      nullptr,
                      [&](long) -> std::function<bool()> {
                          return [&] {
                              char value[64];
                              return vy::bench::plainGet(kv.c_str(), s_lastKey.c_str(), value);
                          };
                      }};
    static int s_flip = 0;
    static std::string s_newLine;
    const Case setLine = {
        "set_line", "line",
        [&](long n) -> std::function<bool()> {
            s_lastKey = writePairsFile(kv, n);
            return [&] {
                s_newLine = s_lastKey + (s_flip++ % 2 ? "=value\n" : "=other\n");
                return VerIdAzav_File_overwriteOrAppendLine512(kv.c_str(), s_lastKey.c_str(),
                                                               s_newLine.c_str()) == 0;
            };
        },
        nullptr,
        [&](long n) -> std::function<bool()> {
            s_dstText = pairs(0, n, "value");
            return [&] {
                return vy::bench::plainDurableReplace(g_dir, g_dir + "/plain.conf",
                                                      s_dstText.data(), s_dstText.size());
            };
        }};
    const Case mergeKv = {"mergeKeyVal", "line",
                          [&](long n) -> std::function<bool()> {
                              s_dstText = pairs(0, n, "value");
                              writeText(src, pairs(n / 2, n, "merged"));
                              return [&] {
                                  return VerIdAzav_File_mergeKeyVal(src.c_str(), dst.c_str(), "=",
                                                                    512) == 0;
                              };
                          },
                          [&] { writeText(dst, s_dstText); }, nullptr};
    const Case merge = {"merge", "line",
                        [&](long n) -> std::function<bool()> {
                            s_dstText = textLines(0, n);
                            writeText(src, textLines(n / 2, n));
                            return [&] {
                                return VerIdAzav_File_merge(src.c_str(), dst.c_str(), 512) == 0;
                            };
                        },
                        [&] { writeText(dst, s_dstText); }, nullptr};
    for (const Case *c : {&get, &setLine, &mergeKv, &merge})
        runCase(*c, sizes(false));
    for (const std::string &p : {kv, src, dst, g_dir + "/plain.conf"})
        unlink(p.c_str());
}

void storeSection()
{
    printf("\n== scaling/store: VerIdAzav_File_writeSimply of a 4 KiB file and "
           "VerIdAzav_File_storeKeyValue of one pair into a directory holding n other files (cost "
           "per store; growth: against the empty directory; peer: the plain durable replace of "
           "the 4 KiB in the same directory)\n");
    printFileHeader("ms/store", "vs peer");
    const std::string dir = g_dir + "/many";
    mkdir(dir.c_str(), 0755);
    static std::string s_text = pairs(0, 200, "v").substr(0, 4096);
    static long s_have = 0;
    const std::string target = dir + "/target.conf";
    const Case store = {
        "writeSimply", "file",
        [&](long n) -> std::function<bool()> {
            // Files are added, never removed, as the sizes grow.
            char name[64];
            for (; s_have < n; ++s_have) {
                snprintf(name, sizeof name, "/other-%07ld.conf", s_have);
                const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0)
                    close(fd);
            }
            return [&] {
                return VerIdAzav_File_writeSimply(target.c_str(), s_text.data(),
                                                  static_cast<int32_t>(s_text.size())) ==
                       static_cast<int32_t>(s_text.size());
            };
        },
        nullptr,
        [&](long) -> std::function<bool()> {
            return [&] {
                return vy::bench::plainDurableReplace(dir, dir + "/plain.conf", s_text.data(),
                                                      s_text.size());
            };
        }};
    static int s_flip = 0;
    const std::string single = dir + "/single.conf";
    const Case storeKv = {"storeKeyValue", "file",
                          [&](long n) -> std::function<bool()> {
                              store.setUp(n);
                              return [&] {
                                  return VerIdAzav_File_storeKeyValue(single.c_str(), "mode", '=',
                                                                      s_flip++ % 2 ? "static"
                                                                                   : "dhcp") == 0;
                              };
                          },
                          nullptr, store.peerSetUp};
    // Size by size, both cases: the directory fills once.
    Series a{store}, b{storeKv};
    for (long n : sizes(true)) {
        a.at(n);
        b.at(n);
    }
    char name[64];
    for (long i = 0; i < s_have; ++i) {
        snprintf(name, sizeof name, "/other-%07ld.conf", i);
        unlink((dir + name).c_str());
    }
    unlink(target.c_str());
    unlink(single.c_str());
    unlink((dir + "/plain.conf").c_str());
    rmdir(dir.c_str());
}

void parseOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        auto value = [&](const char *name) -> const char * {
            const size_t n = strlen(name);
            return strncmp(a, name, n) == 0 && a[n] == '=' ? a + n + 1 : nullptr;
        };
        if (const char *v = value("--benchmark_filter"))
            g_opt.filter = v;
        else if (const char *v = value("--scaling_reps"))
            g_opt.reps = std::max(1, atoi(v));
        else if (const char *v = value("--scaling_max_size"))
            g_opt.maxSize = std::max(10L, atol(v));
        else if (const char *v = value("--scaling_budget_s"))
            g_opt.budgetS = atof(v);
    }
}

} // namespace

int main(int argc, char **argv)
{
    parseOptions(argc, argv);
    const bool bChannel = g_opt.has("scaling/channel"), bBurst = g_opt.has("scaling/burst");
    const bool bFiles = g_opt.has("scaling/files"), bStore = g_opt.has("scaling/store");
    if (!bChannel && !bBurst && !bFiles && !bStore)
        return 0;
    VerIdAzav_Debug_setLevel(0); // stopped clients and merged lines log; the timing is the point

    const std::string tag = std::to_string(getpid());
    const char *kinds[3] = {"lib", "raw", "zmq"};
    for (int s = 0; s < 2; ++s) {
        Endpoint *e[3] = {&g_at[s].lib, &g_at[s].raw, &g_at[s].zmq};
        for (int k = 0; k < 3; ++k)
            *e[k] = {s == 0, s == 0 ? std::string("@vybench-scale-") + kinds[k] + "-" + tag : "",
                     s == 0 ? uint16_t{0} : freePort()};
    }
    g_request = makePacket("echo", std::string(63, 'v')); // 64-byte value with its terminator
    g_reply = makePacket("0", std::string(63, 'v'));

    // The counters open after the fork (an inherited counter would follow the service too), and
    // before this process or the service starts a thread.
    pid_t service = -1;
    if (bChannel || bBurst) {
        int go[2];
        if (pipe(go) != 0)
            return 1;
        service = fork();
        if (service == 0) {
            close(go[1]);
            serviceMain(go[0]);
        }
        close(go[0]);
        g_self.open(0);
        g_service.open(service);
        if (write(go[1], "g", 1) != 1)
            return 1;
        close(go[1]);
        waitAccepting(
            {g_at[0].lib, g_at[0].raw, g_at[0].zmq, g_at[1].lib, g_at[1].raw, g_at[1].zmq});
    }
    if (service < 0)
        g_self.open(0);
    if (!g_self.cpu.ok() || (service > 0 && !g_service.cpu.ok()))
        printf("(CPU time: no perf counters here, figures read 0)\n");

    char tmpl[] = "/tmp/vy_scale_XXXXXX";
    if ((bFiles || bStore) && !mkdtemp(tmpl))
        return 1;
    g_dir = tmpl;

    if (bChannel)
        channelSection();
    if (bBurst)
        burstSection();
    if (service > 0) {
        kill(service, SIGTERM);
        waitpid(service, nullptr, 0);
    }
    if (bFiles)
        filesSection();
    if (bStore)
        storeSection();
    if (bFiles || bStore)
        rmdir(g_dir.c_str());
    return 0;
}
