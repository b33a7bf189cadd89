// Round trip of the packet channel (enqueue to result callback, through the client's worker and
// a server connection thread in another process) against a raw blocking ping-pong of the same
// packet bytes over the same kind of socket, in the same run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veridazav.h>

namespace
{

constexpr int kRequests = 20000;

std::string g_localLib, g_localRaw;
uint16_t g_portLib = 0, g_portRaw = 0;
std::string g_request, g_reply; // the packet bytes both sides exchange

long long nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string makePacket(const char *pKey, const std::string &value)
{
    Packet p = {};
    VerIdAzav_Packet_makeWithKeyValue(pKey, value.c_str(), 0, &p);
    std::string bytes(reinterpret_cast<char *>(p.pPackData), p.packLen);
    VerIdAzav_Packet_free(&p);
    return bytes;
}

uint16_t freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

socklen_t localAddr(const std::string &name, sockaddr_un *a)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    memcpy(a->sun_path, name.data(), name.size());
    a->sun_path[0] = '\0';
    return static_cast<socklen_t>(name.size() + 2);
}

// The local name, or the IPv4 address and port, as a socket address.
socklen_t socketAddr(bool bLocal, const std::string &name, uint16_t port, in_addr_t ip,
                     sockaddr_storage *pSt)
{
    if (bLocal)
        return localAddr(name, reinterpret_cast<sockaddr_un *>(pSt));
    sockaddr_in *a = reinterpret_cast<sockaddr_in *>(pSt);
    memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(ip);
    return sizeof *a;
}

int connectTo(bool bLocal, const std::string &name, uint16_t port)
{
    int fd = socket(bLocal ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage st;
    socklen_t len = socketAddr(bLocal, name, port, INADDR_LOOPBACK, &st);
    if (connect(fd, reinterpret_cast<sockaddr *>(&st), len) != 0) {
        close(fd);
        return -1;
    }
    if (!bLocal) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

bool readExact(int fd, char *p, size_t n)
{
    while (n) {
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// ---------------------------------------------------------------- the service process

thread_local RingBuffer *t_pstRing = nullptr;

// Echo service: parses each request and answers with key "0" and the request's value.
int32_t onRecv(ServerConn *pstConn, uint8_t *pData, int32_t count)
{
    if (pstConn->bExit) {
        if (t_pstRing)
            VerIdAzav_RingBuffer_destroy(&t_pstRing);
        return 0;
    }
    if (!t_pstRing) {
        RingBufferAttr ra = {};
        ra.bufSize = 65536;
        VerIdAzav_RingBuffer_create(&t_pstRing, &ra);
        int on = 1;
        setsockopt(pstConn->socketFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    VerIdAzav_RingBuffer_write(t_pstRing, pData, static_cast<uint32_t>(count));
    for (;;) {
        RawPacket raw;
        VerIdAzav_Packet_init(&raw);
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(t_pstRing, &raw) != 0)
            return 0;
        KeyValue kv = {};
        uint32_t seq = 0;
        int32_t rc = VerIdAzav_Packet_parse(reinterpret_cast<Packet *>(&raw), &kv, &seq);
        VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&raw));
        if (rc < 0)
            continue;
        KeyValue reply = {2, const_cast<char *>("0"), kv.valueLen, kv.pValue};
        Packet out = {};
        VerIdAzav_Packet_make(&reply, seq, &out);
        VerIdAzav_NetTcp_send(pstConn->socketFd, out.pPackData, out.packLen);
        VerIdAzav_Packet_free(&out);
        VerIdAzav_Packet_freeKeyValue(&kv);
    }
}

void rawEchoConnection(int fd)
{
    std::string buf(g_request.size(), '\0');
    while (readExact(fd, buf.data(), buf.size()) && writeAll(fd, g_reply.data(), g_reply.size())) {
    }
    close(fd);
}

void rawServer(bool bLocal)
{
    int fd = socket(bLocal ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage st;
    socklen_t len = socketAddr(bLocal, g_localRaw, g_portRaw, INADDR_LOOPBACK, &st);
    bind(fd, reinterpret_cast<sockaddr *>(&st), len);
    listen(fd, 5);
    for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0)
            continue;
        if (!bLocal)
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread(rawEchoConnection, c).detach();
    }
}

[[noreturn]] void serviceMain()
{
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);
    for (bool bLocal : {true, false}) {
        std::thread([bLocal] {
            NetTcpServerAttr attr = {};
            attr.bUnixSocket = bLocal;
            attr.port = g_portLib;
            snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", g_localLib.c_str());
            attr.pProcRecvDataFuncPtr = onRecv;
            VerIdAzav_NetTcp_startServer(&attr);
        }).detach();
        std::thread(rawServer, bLocal).detach();
    }
    for (;;)
        pause();
}

// ---------------------------------------------------------------- the client process

struct Stats {
    double p50Us = 0, p99Us = 0, rps = 0;
};
Stats g_stats[2][2]; // [local, tcp][channel, raw]

void report(benchmark::State &state, std::vector<long long> &lat, long long totalNs, Stats &out)
{
    std::sort(lat.begin(), lat.end());
    if (lat.empty())
        return;
    out.p50Us = lat[lat.size() / 2] / 1000.0;
    out.p99Us = lat[lat.size() * 99 / 100] / 1000.0;
    out.rps = lat.size() * 1e9 / totalNs;
    state.counters["median_us"] = out.p50Us;
    state.counters["p99_us"] = out.p99Us;
    state.counters["req_per_s"] = out.rps;
}

struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    long long endNs = 0;
    int32_t result = -1;
};

int32_t onResult(void *pArg, ResultPacket *pstResult)
{
    Waiter *w = static_cast<Waiter *>(pArg);
    long long t = nowNs();
    std::lock_guard<std::mutex> lock(w->mu);
    w->endNs = t;
    w->result = pstResult->stResData.pPackData ? pstResult->result : -1;
    w->done = true;
    w->cv.notify_one();
    return 0;
}

void BM_Channel(benchmark::State &state)
{
    const bool bLocal = state.range(0) == 0;
    NetTcpClientAttr attr = {};
    attr.bUnixSocket = bLocal;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", g_localLib.c_str());
    snprintf(attr.aServerIp, sizeof attr.aServerIp, "127.0.0.1");
    attr.port = g_portLib;
    int fd = VerIdAzav_NetTcp_startClient(&attr);
    if (fd < 0) {
        state.SkipWithError("no service");
        return;
    }
    if (!bLocal) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    Packet p = {static_cast<uint32_t>(g_request.size()),
                reinterpret_cast<uint8_t *>(g_request.data())};
    Waiter w;
    ClientCmdNode tmpl = {p, 5, onResult, &w};
    std::vector<long long> lat;
    lat.reserve(kRequests);
    long long start = nowNs();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(w.mu);
            w.done = false;
        }
        long long t0 = nowNs();
        VerIdAzav_NetTcp_enqueueClientCmd(fd, &tmpl);
        std::unique_lock<std::mutex> lock(w.mu);
        w.cv.wait(lock, [&] { return w.done; });
        if (w.result != 0) {
            state.SkipWithError("request failed");
            break;
        }
        lat.push_back(w.endNs - t0);
    }
    long long total = nowNs() - start;
    VerIdAzav_NetTcp_stopClient(fd);
    report(state, lat, total, g_stats[bLocal ? 0 : 1][0]);
}

void BM_RawPingPong(benchmark::State &state)
{
    const bool bLocal = state.range(0) == 0;
    int fd = connectTo(bLocal, g_localRaw, g_portRaw);
    if (fd < 0) {
        state.SkipWithError("no raw service");
        return;
    }
    std::string buf(g_reply.size(), '\0');
    std::vector<long long> lat;
    lat.reserve(kRequests);
    long long start = nowNs();
    for (auto _ : state) {
        long long t0 = nowNs();
        if (!writeAll(fd, g_request.data(), g_request.size()) ||
            !readExact(fd, buf.data(), buf.size())) {
            state.SkipWithError("raw ping-pong failed");
            break;
        }
        lat.push_back(nowNs() - t0);
    }
    long long total = nowNs() - start;
    close(fd);
    report(state, lat, total, g_stats[bLocal ? 0 : 1][1]);
}

BENCHMARK(BM_Channel)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRequests)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPingPong)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRequests)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    const std::string tag = std::to_string(getpid());
    g_localLib = "@vybench-lib-" + tag;
    g_localRaw = "@vybench-raw-" + tag;
    g_portLib = freePort();
    g_portRaw = freePort();
    g_request = makePacket("echo", std::string(63, 'v')); // 64-byte value with its terminator
    g_reply = makePacket("0", std::string(63, 'v'));

    pid_t service = fork();
    if (service == 0)
        serviceMain();
    VerIdAzav_Debug_setLevel(0);    // a stopped client reports its own end as an error line
    for (int i = 0; i < 200; ++i) { // wait until all four listeners accept
        int a = connectTo(true, g_localLib, 0), b = connectTo(true, g_localRaw, 0);
        int c = connectTo(false, "", g_portLib), d = connectTo(false, "", g_portRaw);
        bool ok = a >= 0 && b >= 0 && c >= 0 && d >= 0;
        for (int fd : {a, b, c, d})
            if (fd >= 0)
                close(fd);
        if (ok)
            break;
        usleep(10000);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);

    printf("\nround trip, 64-byte value, %d requests one after another:\n", kRequests);
    printf("%-10s %12s %12s %12s %12s %12s %12s %8s\n", "socket", "chan p50 us", "chan p99 us",
           "chan req/s", "raw p50 us", "raw p99 us", "raw req/s", "p50 x");
    const char *names[2] = {"local", "tcp"};
    for (int k = 0; k < 2; ++k) {
        const Stats &c = g_stats[k][0], &r = g_stats[k][1];
        printf("%-10s %12.1f %12.1f %12.0f %12.1f %12.1f %12.0f %8.2f\n", names[k], c.p50Us,
               c.p99Us, c.rps, r.p50Us, r.p99Us, r.rps, r.p50Us > 0 ? c.p50Us / r.p50Us : 0.0);
    }
    return 0;
}
