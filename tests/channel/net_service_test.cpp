// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.hpp"
#include "support/tcp_peer.hpp"

namespace net_service_test
{

const ModuleLines kLog("vycomm_net_service.cpp");

// "%04X"-prefixed items.
std::string items(const std::vector<std::string> &texts)
{
    std::string out;
    char aLen[8];
    for (const auto &t : texts) {
        snprintf(aLen, sizeof aLen, "%04X", static_cast<unsigned>(t.size()));
        out += aLen + t;
    }
    return out;
}

// A packet built from texts (value "" : none), as a request or the expected reply.
std::string packet(const std::string &key, const std::string &value, uint32_t seq)
{
    Packet p = {};
    EXPECT_EQ(VerIdAzav_Packet_makeWithKeyValue(key.c_str(), value.c_str(), seq, &p), 0);
    std::string bytes(reinterpret_cast<char *>(p.pPackData), p.packLen);
    VerIdAzav_Packet_free(&p);
    return bytes;
}

bool sendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The next whole packet from fd (by the length in its head); "" after ms without one.
std::string readPacket(int fd, int ms = 5000)
{
    std::string got;
    const long long deadline = nowMs() + ms;
    auto whole = [&got] {
        return got.size() >= 12 &&
               got.size() >= (static_cast<size_t>(static_cast<unsigned char>(got[8])) |
                              static_cast<size_t>(static_cast<unsigned char>(got[9])) << 8);
    };
    while (!whole()) {
        const long long left = deadline - nowMs();
        pollfd pfd = {fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) != 1)
            return "";
        // One byte beyond the head at a time would be slow; the head tells how much to take.
        char aBuf[4096];
        size_t want = got.size() < 12 ? 12 - got.size() : sizeof aBuf;
        if (got.size() >= 12) {
            const size_t len = static_cast<size_t>(static_cast<unsigned char>(got[8])) |
                               static_cast<size_t>(static_cast<unsigned char>(got[9])) << 8;
            want = std::min(sizeof aBuf, len - got.size());
        }
        ssize_t n = recv(fd, aBuf, want, 0);
        if (n <= 0)
            return "";
        got.append(aBuf, static_cast<size_t>(n));
    }
    return got;
}

// ---------------------------------------------------------------- the handlers of the tests

struct Label {
    const char *pText;
};
Label g_entryArg{"entry"};
Label g_serviceArg{"service"};

int32_t onEcho(const NetServiceCtx *, const ArgsMgr *pstArgs, NetServiceReply *pstReply)
{
    for (int i = 0; i < pstArgs->count; ++i)
        if (VerIdAzav_NetService_addItem(pstReply, pstArgs->apArgs[i] ? pstArgs->apArgs[i] : "") !=
            0)
            return -1;
    return VY_NET_SERVICE_DONE;
}

// What the handler is told: command, sequence, the two arguments, the reserved fields.
int32_t onWho(const NetServiceCtx *pstCtx, const ArgsMgr *, NetServiceReply *pstReply)
{
    VerIdAzav_NetService_addItem(pstReply, pstCtx->pCmd);
    VerIdAzav_NetService_addItemf(pstReply, "seq %u", pstCtx->seq);
    VerIdAzav_NetService_addItem(pstReply, static_cast<Label *>(pstCtx->pArg)->pText);
    VerIdAzav_NetService_addItem(pstReply, static_cast<Label *>(pstCtx->pServiceArg)->pText);
    const NetPeerId *pstPeer = pstCtx->pstPeer;
    VerIdAzav_NetService_addItemf(pstReply, "fd %s, flags %u, peer %s uid %d",
                                  pstCtx->socketFd > 2 ? "ok" : "bad", pstCtx->flags,
                                  pstPeer && pstPeer->bUnixSocket ? "local" : "?",
                                  pstPeer ? static_cast<int>(pstPeer->uid) : -1);
    return 7;
}

// Refuses with a text after it had added an item.
int32_t onRefuse(const NetServiceCtx *, const ArgsMgr *pstArgs, NetServiceReply *pstReply)
{
    VerIdAzav_NetService_addItem(pstReply, "dropped");
    return VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_REFUSED, "refused %d argument(s)",
                                     pstArgs->count);
}

int32_t onBroken(const NetServiceCtx *, const ArgsMgr *, NetServiceReply *pstReply)
{
    VerIdAzav_NetService_addItem(pstReply, "dropped");
    return -5;
}

// Fills the reply to the brim, then one item more.
int32_t onHuge(const NetServiceCtx *, const ArgsMgr *, NetServiceReply *pstReply)
{
    const std::string big(65502 - 4, 'x');
    if (VerIdAzav_NetService_addItem(pstReply, big.c_str()) != 0)
        return -1;
    return VerIdAzav_NetService_addItem(pstReply, "") == -1 ? 0 : 1;
}

int32_t onAnything(const NetServiceCtx *pstCtx, const ArgsMgr *, NetServiceReply *pstReply)
{
    return VerIdAzav_NetService_addItemf(pstReply, "any %s", pstCtx->pCmd) == 0 ? 3 : -1;
}

const NetServiceCmd kCmds[] = {
    {"echo", onEcho, nullptr},     {"who", onWho, &g_entryArg}, {"refuse", onRefuse, nullptr},
    {"broken", onBroken, nullptr}, {"huge", onHuge, nullptr},   {"echo", onBroken, nullptr},
};
const NetServiceCmd kCmdsWithFallback[] = {
    {nullptr, onAnything, nullptr},
    {"echo", onEcho, nullptr},
};

// Starts a service on its own thread (it never returns; the tables are static) and waits until
// it accepts.
std::string startService(const char *pTag, const NetServiceCmd *pstCmds, uint32_t nCmdCount)
{
    const std::string name = uniqueLocalName(pTag);
    NetServiceAttr attr = {};
    attr.bUnixSocket = 1;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", name.c_str());
    attr.pstCmds = pstCmds;
    attr.nCmdCount = nCmdCount;
    attr.pArg = &g_serviceArg;
    std::thread([attr] { VerIdAzav_NetService_start(&attr); }).detach();
    int fd = -1;
    EXPECT_TRUE(waitFor(
        [&] {
            fd = connectLocal(name);
            return fd >= 0;
        },
        3000));
    if (fd >= 0)
        close(fd);
    return name;
}

const std::string &mainService()
{
    static const std::string name =
        startService("svc", kCmds, static_cast<uint32_t>(std::size(kCmds)));
    return name;
}

// A connection to a service, closed with the object.
struct Conn {
    int fd;
    explicit Conn(const std::string &name) : fd(connectLocal(name)) {}
    ~Conn()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string ask(const std::string &request)
    {
        return sendAll(fd, request) ? readPacket(fd) : "";
    }
};

TEST(NetService, TableDispatchAndWhatHandlersAreTold)
{
    LogLevelGuard level(VY_LEVEL_ERROR, 0);
    Conn c(mainService());
    ASSERT_GE(c.fd, 0);
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case kCases[] = {
        // The items back, the first entry of a command answering; no items: no value.
        {packet("echo", items({"hello", "big world"}), 3),
         packet("0", items({"hello", "big world"}), 3)},
        {packet("echo", "", 4), packet("0", "", 4)},
        {packet("echo", items({" padded ", "vynull"}), 5), packet("0", items({"padded", ""}), 5)},
        {packet("who", items({"x"}), 250),
         packet("7",
                items({"who", "seq 250", "entry", "service",
                       "fd ok, flags 0, peer local uid " + std::to_string(geteuid())}),
                250)},
        // An error text replaces the items; the result is the handler's.
        {packet("refuse", items({"a", "b"}), 6), packet("1", items({"refused 2 argument(s)"}), 6)},
        {packet("nope", items({"a"}), 7), packet("127", items({"unknown command 'nope'"}), 7)},
        {packet(std::string(40, 'k'), "", 8),
         packet("127", items({"unknown command '" + std::string(32, 'k') + "'"}), 8)},
    };
    for (const Case &k : kCases)
        EXPECT_EQ(c.ask(k.request), k.reply) << k.request.substr(18);
}

TEST(NetService, HandlerThatFailsAndRepliesAtTheSizeLimit)
{
    LogLevelGuard level(VY_LEVEL_ERROR, 0);
    Conn c(mainService());
    ASSERT_GE(c.fd, 0);
    std::string reply;
    Captured cap = capture([&] { reply = c.ask(packet("broken", items({"a"}), 9)); });
    EXPECT_EQ(reply, packet("126", items({"broken failed"}), 9));
    EXPECT_EQ(normalize(cap.err),
              kLog.err("NetService_answer", "pFuncPtr() Failed: -5, pCmd: broken!\n"));
    // The largest reply a packet holds; the item beyond it is refused with an error line.
    cap = capture([&] { reply = c.ask(packet("huge", "", 10)); });
    // The largest value: a key of 11 digits would still fit into 65535 bytes.
    EXPECT_EQ(reply.size(), 2u + 65503u + 20u);
    EXPECT_EQ(reply, packet("0", items({std::string(65502 - 4, 'x')}), 10));
    EXPECT_EQ(normalize(cap.err), kLog.err("VerIdAzav_NetService_addItem",
                                           "No room for an item of 0 bytes, itemsLen: 65502!\n"));
    // The connection serves on.
    EXPECT_EQ(c.ask(packet("echo", items({"still"}), 11)), packet("0", items({"still"}), 11));
}

TEST(NetService, EntryWithoutCommandTakesEveryOtherCommand)
{
    static const std::string name = startService(
        "fallback", kCmdsWithFallback, static_cast<uint32_t>(std::size(kCmdsWithFallback)));
    Conn c(name);
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(c.ask(packet("echo", items({"e"}), 1)), packet("0", items({"e"}), 1));
    EXPECT_EQ(c.ask(packet("other", "", 2)), packet("3", items({"any other"}), 2));
}

TEST(NetService, RequestsSplitAndJoinedAcrossReads)
{
    LogLevelGuard level(0xFFFFFFFFu, 0);
    Conn c(mainService());
    ASSERT_GE(c.fd, 0);
    const std::string a = packet("echo", items({"one"}), 20);
    const std::string b = packet("echo", items({std::string(3000, 'b')}), 21);
    const std::string d = packet("echo", items({"three"}), 22);
    // Three requests and bytes that are no packet in one write: three replies in order.
    std::vector<std::string> replies;
    Captured cap = capture([&] {
        if (sendAll(c.fd, a + "junk" + b + d))
            for (int i = 0; i < 3; ++i)
                replies.push_back(readPacket(c.fd));
    });
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], packet("0", items({"one"}), 20));
    EXPECT_EQ(replies[1], packet("0", items({std::string(3000, 'b')}), 21));
    EXPECT_EQ(replies[2], packet("0", items({"three"}), 22));
    EXPECT_NE(cap.err.find("i: 4 <<<01>>>"), std::string::npos) << cap.err;
    // One request cut inside its head and in its body, the pieces apart in time; then one byte
    // at a time. A request still arriving is no matter for the log.
    replies.clear();
    cap = capture([&] {
        for (size_t cut : {5u, 10u, 30u}) {
            if (!sendAll(c.fd, a.substr(0, cut)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!sendAll(c.fd, a.substr(cut)))
                return;
            replies.push_back(readPacket(c.fd));
        }
        for (char byte : d) {
            if (!sendAll(c.fd, std::string(1, byte)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        replies.push_back(readPacket(c.fd));
    });
    ASSERT_EQ(replies.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(replies[i], packet("0", items({"one"}), 20)) << i;
    EXPECT_EQ(replies[3], packet("0", items({"three"}), 22));
    // (Other lines may come from the connections of earlier tests as they end.)
    EXPECT_EQ(cap.out.find("vycomm_ring_buffer.cpp"), std::string::npos) << cap.out;
    EXPECT_EQ(cap.err, "");
}

TEST(NetService, StartRefusesBadTables)
{
    Captured c = capture([] { EXPECT_EQ(VerIdAzav_NetService_start(nullptr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_NetService_start", "if (!pstAttr)\n"));
    const NetServiceCmd kNoHandler[] = {{"a", onEcho, nullptr}, {"b", nullptr, nullptr}};
    NetServiceAttr attr = {};
    attr.bUnixSocket = 1;
    snprintf(attr.aUnixPath, sizeof attr.aUnixPath, "%s", uniqueLocalName("bad").c_str());
    attr.pstCmds = kNoHandler;
    attr.nCmdCount = 2;
    c = capture([&] { EXPECT_EQ(VerIdAzav_NetService_start(&attr), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_NetService_start", "if (!pstAttr->pstCmds[1].pFuncPtr)\n"));
    attr.pstCmds = nullptr;
    c = capture([&] { EXPECT_EQ(VerIdAzav_NetService_start(&attr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_NetService_start",
                                         "if (!pstAttr->pstCmds && pstAttr->nCmdCount)\n"));
    attr.nCmdCount = 0;
    attr.flags = 1;
    c = capture([&] { EXPECT_EQ(VerIdAzav_NetService_start(&attr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_NetService_start", "if (pstAttr->flags)\n"));
}

TEST(NetServiceConcurrent, ManyClientsAtOnceEachGetTheirOwnReplies)
{
    // No LogLevelGuard: the level word is a plain word that the connection threads read.
    const std::string &name = mainService();
    constexpr int kClients = 16;
    constexpr int kRequests = 100;
    std::atomic<int> good{0};
    std::atomic<bool> stop{false};
    {
        Workers w([&] { stop = true; });
        for (int t = 0; t < kClients; ++t)
            w.start([&, t] {
                Conn c(name);
                if (c.fd < 0)
                    return;
                // Requests go out in batches of ten before the replies are read.
                for (int i = 0; i < kRequests && !stop; i += 10) {
                    std::string batch;
                    for (int k = i; k < i + 10; ++k)
                        batch += packet("echo", items({"c" + std::to_string(t), std::to_string(k)}),
                                        static_cast<uint32_t>(k));
                    if (!sendAll(c.fd, batch))
                        return;
                    for (int k = i; k < i + 10; ++k)
                        if (readPacket(c.fd) ==
                            packet("0", items({"c" + std::to_string(t), std::to_string(k)}),
                                   static_cast<uint32_t>(k)))
                            good++;
                }
            });
        w.join();
    }
    EXPECT_EQ(good, kClients * kRequests);
}

// ---------------------------------------------------------------- the header's example

// The @code block of a header, without the comment's " * ".
std::string codeBlock(const std::string &path)
{
    std::ifstream in(path);
    std::string line, code;
    bool bIn = false;
    while (std::getline(in, line)) {
        if (line.find("@code") != std::string::npos) {
            bIn = true;
        } else if (line.find("@endcode") != std::string::npos) {
            break;
        } else if (bIn) {
            code += (line.size() > 3 ? line.substr(3) : "") + "\n";
        }
    }
    return code;
}

std::string fileText(const std::string &relPath)
{
    std::ifstream in(std::string(VY_SOURCE_DIR) + "/" + relPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example of the header, of the README's first section and the host program are one text.
TEST(NetService, HeaderExampleIsTheHostThatRuns)
{
    const std::string example =
        codeBlock(std::string(VY_SOURCE_DIR) + "/include/veridazav/net_service.h");
    EXPECT_LT(std::count(example.begin(), example.end(), '\n'), 30);
    EXPECT_EQ(fileText("tests/hosts/net_service_example.c"),
              "/* SPDX-License-Identifier: MIT */\n"
              "/* The example of net_service.h, kept compiling and running. */\n" +
                  example);
    EXPECT_NE(fileText("README.md").find("```c\n" + example + "```\n"), std::string::npos);

    const std::string name = uniqueLocalName("example");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        execProgram(hostPath("net_service_example"), "net_service_example", {name});
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    int fd = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            fd = connectLocal(name);
            return fd >= 0;
        },
        5000));
    Conn c(name);
    close(fd);
    EXPECT_EQ(c.ask(packet("add", items({"40", "2"}), 1)), packet("0", items({"42"}), 1));
    EXPECT_EQ(c.ask(packet("add", items({"40"}), 2)), packet("1", items({"add needs two"}), 2));
    EXPECT_EQ(c.ask(packet("echo", items({"a", "b"}), 3)), packet("0", items({"a", "b"}), 3));
}

} // namespace net_service_test
