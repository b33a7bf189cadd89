// Throughput of the packet channel: 16 clients, each with 1000 requests queued at once (its worker
// sends one at a time), against one server in another process; against ZeroMQ with 16 REQ
// sockets, one request at a time each, against one ROUTER, over the same transports in one run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veridazav.h>
#include <zmq.h>

namespace
{

constexpr int kClients = 16;
constexpr int kPerClient = 1000;
constexpr int kTotal = kClients * kPerClient;

std::string g_localLib, g_localZmq;
uint16_t g_portLib = 0, g_portZmq = 0;
std::string g_request, g_reply;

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

bool canConnect(bool bLocal, const std::string &name, uint16_t port)
{
    int fd = socket(bLocal ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage st = {};
    socklen_t len;
    if (bLocal) {
        sockaddr_un *a = reinterpret_cast<sockaddr_un *>(&st);
        a->sun_family = AF_UNIX;
        memcpy(a->sun_path, name.data(), name.size());
        a->sun_path[0] = '\0';
        len = static_cast<socklen_t>(name.size() + 2);
    } else {
        sockaddr_in *a = reinterpret_cast<sockaddr_in *>(&st);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&st), len) == 0;
    close(fd);
    return ok;
}

std::string zmqEndpoint(bool bLocal)
{
    return bLocal ? "ipc://" + g_localZmq : "tcp://127.0.0.1:" + std::to_string(g_portZmq);
}

// ---------------------------------------------------------------- the service process

thread_local RingBuffer *t_pstRing = nullptr;

// Echo service: answers each request with key "0" and the request's value.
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

// ROUTER echo on one thread: [identity, delimiter, request] in, [identity, delimiter, reply] out.
void zmqRouter(void *ctx, bool bLocal)
{
    void *router = zmq_socket(ctx, ZMQ_ROUTER);
    zmq_bind(router, zmqEndpoint(bLocal).c_str());
    char aId[256];
    std::string buf(4096, '\0');
    for (;;) {
        const int idLen = zmq_recv(router, aId, sizeof aId, 0);
        if (idLen < 0)
            continue;
        char delim[8];
        zmq_recv(router, delim, sizeof delim, 0);
        zmq_recv(router, buf.data(), buf.size(), 0);
        zmq_send(router, aId, static_cast<size_t>(idLen), ZMQ_SNDMORE);
        zmq_send(router, "", 0, ZMQ_SNDMORE);
        zmq_send(router, g_reply.data(), g_reply.size(), 0);
    }
}

[[noreturn]] void serviceMain()
{
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);
    void *ctx = zmq_ctx_new();
    for (bool bLocal : {true, false}) {
        std::thread([bLocal] {
            NetTcpServerAttr attr = {};
            attr.bUnixSocket = bLocal;
            attr.port = g_portLib;
            snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", g_localLib.c_str());
            attr.pProcRecvDataFuncPtr = onRecv;
            VerIdAzav_NetTcp_startServer(&attr);
        }).detach();
        std::thread(zmqRouter, ctx, bLocal).detach();
    }
    for (;;)
        pause();
}

// ---------------------------------------------------------------- the client process

double g_rps[2][2]; // [local, tcp][channel, zmq]

struct Done {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<int> n{0};
    std::atomic<int> failed{0};
};

int32_t onResult(void *pArg, ResultPacket *pstResult)
{
    Done *d = static_cast<Done *>(pArg);
    if (!pstResult->stResData.pPackData || pstResult->result != 0)
        d->failed++;
    if (d->n.fetch_add(1) + 1 == kTotal) {
        std::lock_guard<std::mutex> lock(d->mu);
        d->cv.notify_one();
    }
    return 0;
}

void BM_ChannelThroughput(benchmark::State &state)
{
    const bool bLocal = state.range(0) == 0;
    NetTcpClientAttr attr = {};
    attr.bUnixSocket = bLocal;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", g_localLib.c_str());
    snprintf(attr.aServerIp, sizeof attr.aServerIp, "127.0.0.1");
    attr.port = g_portLib;
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        int fd = VerIdAzav_NetTcp_startClient(&attr);
        if (fd < 0) {
            state.SkipWithError("no service");
            break;
        }
        if (!bLocal) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        fds.push_back(fd);
    }
    Packet p = {static_cast<uint32_t>(g_request.size()),
                reinterpret_cast<uint8_t *>(g_request.data())};
    double rps = 0;
    for (auto _ : state) {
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
        zmq_setsockopt(req, ZMQ_LINGER, &linger, sizeof linger);
        zmq_connect(req, zmqEndpoint(bLocal).c_str());
        reqs.push_back(req);
    }
    double rps = 0;
    for (auto _ : state) {
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        const long long t0 = nowNs();
        for (void *req : reqs) {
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
    for (void *req : reqs)
        zmq_close(req);
    zmq_ctx_term(ctx);
    state.counters["req_per_s"] = rps;
    g_rps[bLocal ? 0 : 1][1] = rps;
}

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

    pid_t service = fork();
    if (service == 0)
        serviceMain();
    VerIdAzav_Debug_setLevel(0);
    for (int i = 0; i < 200; ++i) {
        if (canConnect(true, g_localLib, 0) && canConnect(false, "", g_portLib) &&
            canConnect(true, g_localZmq, 0) && canConnect(false, "", g_portZmq))
            break;
        usleep(10000);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);

    printf("\nthroughput, %d clients x %d requests, 64-byte value (requests per second):\n",
           kClients, kPerClient);
    printf("%-7s %12s %12s %10s\n", "socket", "channel", "zmq", "chan/zmq");
    const char *names[2] = {"local", "tcp"};
    for (int k = 0; k < 2; ++k)
        printf("%-7s %12.0f %12.0f %9.2fx\n", names[k], g_rps[k][0], g_rps[k][1],
               g_rps[k][1] > 0 ? g_rps[k][0] / g_rps[k][1] : 0.0);
    return 0;
}
