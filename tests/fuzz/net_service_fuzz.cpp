// SPDX-License-Identifier: MIT
// A service's connection fed by a hostile peer: arbitrary bytes in arbitrary chunks, whose
// replies must all be well-formed packets with a decimal result; and requests between junk that
// holds no sync-word byte, split anywhere, each of which must be answered once, in order, with
// the result its command gives.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "channel/vycomm_net_service.hpp"
#include "fuzz_input.hpp"

using vy::fuzz::Input;

namespace
{

// Sends each argument back as one item, a null one as an empty text.
int32_t onEcho(const NetServiceCtx *, const ArgsMgr *pstArgs, NetServiceReply *pstReply)
{
    for (int i = 0; i < pstArgs->count; ++i)
        VerIdAzav_NetService_addItem(pstReply, pstArgs->apArgs[i] ? pstArgs->apArgs[i] : "");
    return VY_NET_SERVICE_DONE;
}

// Adds an item before it returns -1; the model still expects VY_NET_SERVICE_FAILED for this
// command.
int32_t onFail(const NetServiceCtx *, const ArgsMgr *, NetServiceReply *pstReply)
{
    VerIdAzav_NetService_addItem(pstReply, "dropped");
    return -1;
}

int32_t onRefuse(const NetServiceCtx *pstCtx, const ArgsMgr *, NetServiceReply *pstReply)
{
    return VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_REFUSED, "no %s", pstCtx->pCmd);
}

const NetServiceCmd kCmds[] = {
    {"echo", onEcho, nullptr}, {"fail", onFail, nullptr}, {"refuse", onRefuse, nullptr}};
// kNames and kResults share one index, so their order must match; "other" is not in kCmds and must
// therefore come back as VY_NET_SERVICE_UNKNOWN.
const char *const kNames[] = {"echo", "fail", "refuse", "other"};
const int32_t kResults[] = {VY_NET_SERVICE_DONE, VY_NET_SERVICE_FAILED, VY_NET_SERVICE_REFUSED,
                            VY_NET_SERVICE_UNKNOWN};

struct Reply {
    int32_t result;
    uint32_t seq;
};

// Every reply the service sent so far; each must be a whole, well-formed packet.
void drain(int fd, std::string &pending, std::vector<Reply> &replies)
{
    char aBuf[4096];
    // Ends when nothing is left to read, which needs fd to be non-blocking; on a blocking one the
    // last read would hang.
    for (ssize_t n; (n = read(fd, aBuf, sizeof aBuf)) > 0;)
        pending.append(aBuf, static_cast<size_t>(n));
    while (pending.size() >= VY_PACKET_MIN_LEN) {
        // The packet's whole length is in bytes 8 and 9, low byte first: 0x2C 0x01 gives 300.
        const size_t len = static_cast<uint8_t>(pending[8]) |
                           static_cast<size_t>(static_cast<uint8_t>(pending[9])) << 8;
        VY_FUZZ_CHECK(len >= VY_PACKET_MIN_LEN);
        // The rest of this packet has not arrived; its start stays in pending for the next call.
        if (pending.size() < len)
            break;
        // stPacket points into pending, so the bytes are erased only after the parsed packet has
        // been read and freed.
        Packet stPacket = {static_cast<uint32_t>(len), reinterpret_cast<uint8_t *>(pending.data())};
        KeyValue stKeyValue = {};
        uint32_t seq = 0;
        VY_FUZZ_CHECK(VerIdAzav_Packet_parse(&stPacket, &stKeyValue, &seq) >= 0);
        char *pEnd = nullptr;
        const long result = strtol(stKeyValue.pKey, &pEnd, 10);
        // The key must be a whole decimal number: an empty text or one with a tail, such as "12x",
        // fails.
        VY_FUZZ_CHECK(pEnd && *pEnd == '\0' && pEnd != stKeyValue.pKey && result >= 0);
        replies.push_back({static_cast<int32_t>(result), seq});
        VerIdAzav_Packet_freeKeyValue(&stKeyValue);
        pending.erase(0, len);
    }
}

// Applied to the junk only; the items inside a request may hold 0xFE.
std::string noSync(std::string s)
{
    for (auto &c : s)
        if (static_cast<uint8_t>(c) == 0xFE)
            c = 'j';
    return s;
}

// The bytes of requests and junk; expected: the result of each request, in order.
std::string requests(Input &in, std::vector<int32_t> &expected)
{
    std::string stream;
    while (!in.empty() && expected.size() < 64) {
        stream += noSync(in.chunk(40));
        const uint8_t which = in.byte() % 4;
        std::string value;
        // Up to three items, each after its length as four hex digits: ten bytes are preceded by
        // "000A".
        for (int i = in.byte() % 4; i > 0; --i) {
            std::string item = in.chunk(60);
            char aLen[8];
            snprintf(aLen, sizeof aLen, "%04X", static_cast<unsigned>(item.size()));
            value += aLen + item;
        }
        // The key's length counts its NUL, 5 for "echo"; the value's length has none to count.
        KeyValue stKeyValue = {static_cast<uint16_t>(strlen(kNames[which]) + 1),
                               const_cast<char *>(kNames[which]),
                               static_cast<uint16_t>(value.size()), value.data()};
        Packet stPacket = {0, nullptr};
        // The sequence number is the count of requests made before this one, which the final check
        // relies on.
        VY_FUZZ_CHECK(VerIdAzav_Packet_make(&stKeyValue, static_cast<uint32_t>(expected.size()),
                                            &stPacket) == 0);
        stream.append(reinterpret_cast<char *>(stPacket.pPackData), stPacket.packLen);
        VerIdAzav_Packet_free(&stPacket);
        expected.push_back(kResults[which]);
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vy::fuzz::quiet();
    Input in(data, size);
    const bool bModel = in.byte() & 1;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    // drain reads this end until it would block.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // One thread both feeds the service and reads its replies, so the replies to one chunk must
    // fit in the socket's buffer; a blocking send into a full one would never return.
    const int sndBuf = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndBuf, sizeof sndBuf);
    vy::NetServiceRecord stService = {};
    stService.stAttr.pstCmds = kCmds;
    stService.stAttr.nCmdCount = 3;
    ServerConn stConn = {&stService, fds[0], 0};

    std::vector<int32_t> expected;
    std::string stream = bModel ? requests(in, expected) : in.rest();
    // A second reader over the same data, so the cuts do not depend on how much of it went into
    // the stream.
    Input cuts(data, size); // the chunk sizes, from the input once more
    std::string pending;
    std::vector<Reply> replies;
    bool bOpen = true;
    for (size_t at = 0; at < stream.size() && bOpen;) {
        // Between 1 and 1024 bytes, so each round advances: a value of 1500 gives 477, less if the
        // stream ends sooner.
        const size_t n = std::min<size_t>(stream.size() - at, 1 + (cuts.u16() % 1024));
        bOpen = vy::NetService_recv(&stConn, reinterpret_cast<uint8_t *>(stream.data() + at),
                                    static_cast<int32_t>(n)) == 0;
        at += n;
        drain(fds[1], pending, replies);
    }
    // A last call without data, with bExit set; what it still sends is drained before pending is
    // checked for a partial packet.
    stConn.bExit = 1;
    vy::NetService_recv(&stConn, nullptr, 0);
    drain(fds[1], pending, replies);
    VY_FUZZ_CHECK(pending.empty());
    if (bModel) {
        // Well-formed requests between junk must not close the connection; arbitrary bytes may, so
        // this is checked in the model mode only.
        VY_FUZZ_CHECK(bOpen && replies.size() == expected.size());
        for (size_t i = 0; i < replies.size(); ++i) {
            VY_FUZZ_CHECK(replies[i].result == expected[i]);
            // Request i was sent with number i, so a lost, doubled or reordered reply shows up
            // here or in the count.
            VY_FUZZ_CHECK(replies[i].seq == (i & 0xFFu));
        }
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
