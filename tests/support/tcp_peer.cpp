// SPDX-License-Identifier: MIT
#include "support/tcp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vy::test
{

namespace
{

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    // Marking the descriptor as closed makes a second call do nothing, as when ~SocketPair follows
    // closePeer.
    fd = -1;
}

} // namespace

long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool waitFor(const std::function<bool()> &pred, int ms)
{
    const long long end = nowMs() + ms;
    // The condition is tested before the clock, so it runs at least once even with ms 0.
    while (!pred()) {
        if (nowMs() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint16_t localPort(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

SocketPair::SocketPair()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        a = fds[0];
        b = fds[1];
    }
}

SocketPair::~SocketPair()
{
    closeFd(a);
    closeFd(b);
}

void SocketPair::closePeer()
{
    closeFd(b);
}

TcpListener::TcpListener(int backlog)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; localPort reads the choice back after bind.
    sockaddr_in a = loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(fd, backlog) != 0) {
        closeFd(fd);
        return;
    }
    port = localPort(fd);
}

TcpListener::~TcpListener()
{
    closeFd(fd);
}

uint16_t freeTcpPort()
{
    // The listener closes as the function returns, so the port is free for the caller but also for
    // other processes.
    TcpListener l;
    return l.port;
}

std::string uniqueLocalName(const char *tag)
{
    static std::atomic<int> counter{0};
    return std::string("@vy-") + std::to_string(getpid()) + "-" + tag + "-" +
           std::to_string(counter++);
}

socklen_t localAddr(const std::string &name, sockaddr_un *pAddr)
{
    memset(pAddr, 0, sizeof *pAddr);
    pAddr->sun_family = AF_UNIX;
    // For "@vy-7-x-0", n is 9 and the result 11: two bytes of family plus the name, its @ turned
    // to zero. In an abstract name every byte within that length counts, so the unused rest of
    // sun_path must stay out of it.
    const size_t n =
        name.size() < sizeof pAddr->sun_path ? name.size() : sizeof pAddr->sun_path - 1;
    memcpy(pAddr->sun_path, name.data(), n);
    pAddr->sun_path[0] = '\0';
    return static_cast<socklen_t>(n + 2);
}

LocalListener::LocalListener(const std::string &localName, int backlog) : name(localName)
{
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    const socklen_t len = localAddr(name, &a);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd, backlog) != 0)
        closeFd(fd);
}

LocalListener::~LocalListener()
{
    closeFd(fd);
}

int connectTcp(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    // closeFd also sets fd to -1, so a failed connect returns -1.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        closeFd(fd);
    return fd;
}

int connectLocal(const std::string &name)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    const socklen_t len = localAddr(name, &a);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), len) != 0)
        closeFd(fd);
    return fd;
}

} // namespace vy::test
