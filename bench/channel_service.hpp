// SPDX-License-Identifier: MIT
// Shared by the channel benchmarks: the packet bytes, loopback socket helpers, the channel's echo
// service and its client set-up. Each benchmark forks a service process and waits for its
// listeners before it measures.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <thread>

#include <veridazav.h>
#include <zmq.h>

namespace vybench
{

inline long long nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline std::string makePacket(const char *pKey, const std::string &value)
{
    Packet p = {};
    VerIdAzav_Packet_makeWithKeyValue(pKey, value.c_str(), 0, &p);
    std::string bytes(reinterpret_cast<char *>(p.pPackData), p.packLen);
    VerIdAzav_Packet_free(&p);
    return bytes;
}

// A loopback TCP port free at the moment of the call.
inline uint16_t freePort()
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

// Where a listener is: an abstract local name ('@' first, as the channel takes it) or a loopback
// TCP port.
struct Endpoint {
    bool bLocal;
    std::string name;
    uint16_t port;
};

inline socklen_t socketAddr(const Endpoint &e, sockaddr_storage *pSt)
{
    memset(pSt, 0, sizeof *pSt);
    if (e.bLocal) {
        sockaddr_un *a = reinterpret_cast<sockaddr_un *>(pSt);
        a->sun_family = AF_UNIX;
        memcpy(a->sun_path, e.name.data(), e.name.size());
        a->sun_path[0] = '\0';
        return static_cast<socklen_t>(e.name.size() + 2);
    }
    sockaddr_in *a = reinterpret_cast<sockaddr_in *>(pSt);
    a->sin_family = AF_INET;
    a->sin_port = htons(e.port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof *a;
}

inline void setNoDelay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A connected socket (TCP without Nagle's delay), or -1.
inline int connectTo(const Endpoint &e)
{
    int fd = socket(e.bLocal ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage st;
    socklen_t len = socketAddr(e, &st);
    if (connect(fd, reinterpret_cast<sockaddr *>(&st), len) != 0) {
        close(fd);
        return -1;
    }
    if (!e.bLocal)
        setNoDelay(fd);
    return fd;
}

// Waits until every listener accepts, 2 s at the most.
inline void waitAccepting(std::initializer_list<Endpoint> endpoints)
{
    for (int i = 0; i < 200; ++i) {
        bool bAll = true;
        for (const Endpoint &e : endpoints) {
            int fd = connectTo(e);
            bAll = bAll && fd >= 0;
            if (fd >= 0)
                close(fd);
        }
        if (bAll)
            return;
        usleep(10000);
    }
}

inline std::string zmqEndpoint(const Endpoint &e)
{
    return e.bLocal ? "ipc://" + e.name : "tcp://127.0.0.1:" + std::to_string(e.port);
}

inline bool readExact(int fd, char *p, size_t n)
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

inline bool writeAll(int fd, const char *p, size_t n)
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

// The raw peer: a blocking ping-pong server, one thread per connection, that answers every
// request of requestLen bytes with the reply bytes. Listens with a backlog of SOMAXCONN.
inline void startRawEchoServer(const Endpoint &e, size_t requestLen, const std::string &reply)
{
    std::thread([e, requestLen, reply] {
        int fd = socket(e.bLocal ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage st;
        socklen_t len = socketAddr(e, &st);
        bind(fd, reinterpret_cast<sockaddr *>(&st), len);
        listen(fd, SOMAXCONN);
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            if (!e.bLocal)
                setNoDelay(c);
            std::thread([c, requestLen, reply] {
                std::string buf(requestLen, '\0');
                while (readExact(c, buf.data(), buf.size()) &&
                       writeAll(c, reply.data(), reply.size())) {
                }
                close(c);
            }).detach();
        }
    }).detach();
}

// ZeroMQ's peer of a many-client service: a ROUTER on one thread, [identity, delimiter, request]
// in, [identity, delimiter, reply] out.
inline void startZmqRouterEcho(void *ctx, const Endpoint &e, const std::string &reply)
{
    std::thread([ctx, e, reply] {
        void *router = zmq_socket(ctx, ZMQ_ROUTER);
        zmq_bind(router, zmqEndpoint(e).c_str());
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
            zmq_send(router, reply.data(), reply.size(), 0);
        }
    }).detach();
}

inline thread_local RingBuffer *t_pstEchoRing = nullptr;

// Echo service: parses each request and answers with key "0" and the request's value.
inline int32_t echoOnRecv(ServerConn *pstConn, uint8_t *pData, int32_t count)
{
    if (pstConn->bExit) {
        if (t_pstEchoRing)
            VerIdAzav_RingBuffer_destroy(&t_pstEchoRing);
        return 0;
    }
    if (!t_pstEchoRing) {
        RingBufferAttr ra = {};
        ra.bufSize = 65536;
        VerIdAzav_RingBuffer_create(&t_pstEchoRing, &ra);
        setNoDelay(pstConn->socketFd);
    }
    VerIdAzav_RingBuffer_write(t_pstEchoRing, pData, static_cast<uint32_t>(count));
    for (;;) {
        RawPacket raw;
        VerIdAzav_Packet_init(&raw);
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(t_pstEchoRing, &raw) != 0)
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

// The channel's echo server on its own thread (the server call does not return).
inline void startEchoServer(const Endpoint &e)
{
    std::thread([e] {
        NetTcpServerAttr attr = {};
        attr.bUnixSocket = e.bLocal;
        attr.port = e.port;
        snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", e.name.c_str());
        attr.pProcRecvDataFuncPtr = echoOnRecv;
        VerIdAzav_NetTcp_startServer(&attr);
    }).detach();
}

// A channel client of the echo server (TCP without Nagle's delay), or -1.
inline int startEchoClient(const Endpoint &e)
{
    NetTcpClientAttr attr = {};
    attr.bUnixSocket = e.bLocal;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", e.name.c_str());
    snprintf(attr.aServerIp, sizeof attr.aServerIp, "127.0.0.1");
    attr.port = e.port;
    int fd = VerIdAzav_NetTcp_startClient(&attr);
    if (fd >= 0 && !e.bLocal)
        setNoDelay(fd);
    return fd;
}

} // namespace vybench
