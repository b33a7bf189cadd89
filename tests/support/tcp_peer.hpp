// SPDX-License-Identifier: MIT
// Peers and listeners for tests of the socket families: loopback TCP and abstract local names
// only, each object closing what it opened.
#pragma once

#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <string>

namespace vy::test
{

// Milliseconds on the monotonic clock.
long long nowMs();

// Polls pred every millisecond until it holds (true) or ms have passed (false).
bool waitFor(const std::function<bool()> &pred, int ms);

// The local port a socket is bound to, in host order.
uint16_t localPort(int fd);

// A connected local stream pair.
struct SocketPair {
    int a = -1, b = -1;
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;
    // Closes b, the peer of a.
    void closePeer();
};

// A listening TCP socket on a free port of 127.0.0.1.
struct TcpListener {
    int fd = -1;
    uint16_t port = 0;
    explicit TcpListener(int backlog = 8);
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;
};

// A TCP port of 127.0.0.1 that was free a moment ago.
uint16_t freeTcpPort();

// A fresh abstract local name, "@vy-<pid>-<tag>-<n>"; its first character is the placeholder
// that the zero byte replaces.
std::string uniqueLocalName(const char *tag);

// The abstract address of such a name; returns its length.
socklen_t localAddr(const std::string &name, sockaddr_un *pAddr);

// A listening local stream socket on a name.
struct LocalListener {
    int fd = -1;
    std::string name;
    explicit LocalListener(const std::string &name, int backlog = 8);
    ~LocalListener();
    LocalListener(const LocalListener &) = delete;
    LocalListener &operator=(const LocalListener &) = delete;
};

// Blocking connects; the socket, or -1.
int connectTcp(uint16_t port);
int connectLocal(const std::string &name);

} // namespace vy::test
