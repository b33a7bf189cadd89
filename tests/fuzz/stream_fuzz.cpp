// SPDX-License-Identifier: MIT
// Packet extraction from hostile streams: arbitrary bytes written into a ring in arbitrary chunks
// with extraction between them; and well-formed packets between junk that holds no sync-word
// byte, which must come out exactly and in order.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.hpp"

using vy::fuzz::Input;

namespace
{

// Feeds byte streams through a ring and takes packets out with extract(), which checks each
// packet's length and sync word and copies it before freeing it. The low bit of the first input
// byte chooses the mode. hostile() only demands that what comes out is consistent, while
// wellFormed() builds the stream itself and so knows exactly which packets must appear.
constexpr uint8_t kSync0 = 0xFE; // the first sync-word byte

struct Extracted {
    bool ok;
    std::string bytes;
};

Extracted extract(RingBuffer *p)
{
    RawPacket raw;
    VerIdAzav_Packet_init(&raw);
    if (VerIdAzav_RingBuffer_readOnePacketAndFree(p, &raw) < 0 || !raw.pPackData)
        return {false, {}};
    VY_FUZZ_CHECK(raw.packLen >= VY_PACKET_MIN_LEN && raw.packLen <= p->bufSize);
    VY_FUZZ_CHECK(memcmp(raw.pPackData, raw.syncWord, VY_PACKET_SYNC_LEN) == 0);
    VY_FUZZ_CHECK(VerIdAzav_Packet_getLen(raw.pPackData + VY_PACKET_SYNC_LEN) ==
                  static_cast<int32_t>(raw.packLen));
    std::string bytes(reinterpret_cast<char *>(raw.pPackData), raw.packLen);
    VerIdAzav_Packet_freeRawPacket(reinterpret_cast<Packet *>(&raw));
    return {true, bytes};
}

void hostile(Input &in)
{
    RingBuffer *p = nullptr;
    RingBufferAttr attr = {};
    // Capacities run from 32 to 1052 bytes in steps of 4, so a chunk of up to 255 bytes may not
    // fit. The write result is ignored, and bytes that find no room are lost.
    attr.bufSize = 32 + in.byte() * 4;
    if (VerIdAzav_RingBuffer_create(&p, &attr) != 0)
        return;
    while (!in.empty()) {
        const std::string chunk = in.chunk(255);
        if (!chunk.empty())
            VerIdAzav_RingBuffer_write(p, reinterpret_cast<const uint8_t *>(chunk.data()),
                                       static_cast<uint32_t>(chunk.size()));
        // Stopping after four packets can leave complete ones waiting when the next chunk arrives.
        for (int i = 0; i < 4 && extract(p).ok; ++i) {
        }
        VY_FUZZ_CHECK(VerIdAzav_RingBuffer_readAvailable(p) <= attr.bufSize);
    }
    VerIdAzav_RingBuffer_destroy(&p);
}

std::string noSync(std::string s)
{
    // Zero bytes are replaced too, because key and value are passed as C strings and would end at
    // the first one.
    for (auto &c : s)
        if (static_cast<uint8_t>(c) == kSync0 || !c)
            c = 'j';
    return s;
}

void wellFormed(Input &in)
{
    // The stream: junk, packet, junk, packet, ...
    std::string stream;
    std::vector<std::string> packets;
    while (!in.empty() && packets.size() < 8) {
        stream += noSync(in.chunk(40));
        const std::string key = noSync(in.chunk(30));
        const std::string value = noSync(in.chunk(60));
        Packet pkt = {};
        // Skipping the packet leaves its junk in the stream, so two junk runs may follow each
        // other.
        if (key.empty() ||
            VerIdAzav_Packet_makeWithKeyValue(key.c_str(), value.c_str(), in.byte(), &pkt) != 0)
            continue;
        std::string bytes(reinterpret_cast<char *>(pkt.pPackData), pkt.packLen);
        VerIdAzav_Packet_free(&pkt);
        // A packet whose own bytes hold a sync-word byte may hide a second start: leave it out.
        if (bytes.find(static_cast<char>(kSync0), VY_PACKET_SYNC_LEN) != std::string::npos)
            continue;
        packets.push_back(bytes);
        stream += bytes;
    }
    RingBuffer *p = nullptr;
    RingBufferAttr attr = {};
    attr.bufSize = 512;
    if (VerIdAzav_RingBuffer_create(&p, &attr) != 0)
        return;
    size_t at = 0, next = 0;
    uint8_t step = 1;
    while (at < stream.size()) {
        // The chunk sizes follow a fixed sequence from 1 to 97 and use no input: step goes 1, 48,
        // 251, giving 49 and then 58 bytes.
        size_t n = 1 + (step = static_cast<uint8_t>(step * 37 + 11)) % 97;
        if (n > stream.size() - at)
            n = stream.size() - at;
        // n becomes the count accepted, so a short write resumes at the right byte. A negative
        // result turns negative again in the cast below and fails the check.
        n = static_cast<size_t>(VerIdAzav_RingBuffer_write(
            p, reinterpret_cast<const uint8_t *>(stream.data() + at), static_cast<uint32_t>(n)));
        VY_FUZZ_CHECK(static_cast<int32_t>(n) > 0); // extraction keeps room
        at += n;
        // Empties the ring of complete packets before the next write, leaving at most an
        // unfinished tail.
        for (Extracted e = extract(p); e.ok; e = extract(p)) {
            VY_FUZZ_CHECK(next < packets.size() && e.bytes == packets[next]);
            ++next;
        }
    }
    VY_FUZZ_CHECK(next == packets.size());
    VerIdAzav_RingBuffer_destroy(&p);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    if (in.byte() & 1)
        hostile(in);
    else
        wellFormed(in);
    return 0;
}
