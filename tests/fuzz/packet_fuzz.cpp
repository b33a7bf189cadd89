// SPDX-License-Identifier: MIT
// Packet codec: parse of arbitrary bytes, the length check, the receive fill over arbitrary
// chunks, and make-then-parse of arbitrary keys and values.
#include <string.h>

#include <string>

#include "fuzz_input.hpp"

using vy::fuzz::Input;

namespace
{

// The first input byte modulo 3 picks a path: raw bytes for the parser, a stream cut into chunks
// for the receive fill, or a key and value made into a packet, parsed back and then damaged. The
// remaining bytes supply that path's arguments. An exhausted reader yields zeros, so short inputs
// still run a path to its end.
void parseBytes(const std::string &bytes)
{
    Packet in = {static_cast<uint32_t>(bytes.size()),
                 reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data()))};
    KeyValue kv = {};
    uint32_t seq = 0;
    const int32_t rc = VerIdAzav_Packet_parse(&in, &kv, &seq);
    if (rc >= 0) {
        // What parsed is a packet: its length checks, and its key is text.
        VY_FUZZ_CHECK(bytes.size() >= VY_PACKET_MIN_LEN);
        VY_FUZZ_CHECK(VerIdAzav_Packet_getLen(bytes.data() + VY_PACKET_SYNC_LEN) >= 0);
        VY_FUZZ_CHECK(kv.pKey != nullptr);
    }
    VerIdAzav_Packet_freeKeyValue(&kv);
    VerIdAzav_Packet_printKeyValue("fuzz", &in);
    // From offset 8 at least four bytes remain; refused input gets here too.
    if (bytes.size() >= 12)
        VerIdAzav_Packet_getLen(bytes.data() + 8);
}

void fillChunks(Input &in, const std::string &stream)
{
    BufMgr buf = {};
    if (VerIdAzav_BufMgr_create(&buf, 64, 0) != 0)
        return;
    size_t at = 0;
    while (at < stream.size()) {
        // Chunks are 1 to 64 bytes, cut to what is left. At least one byte goes in per round, so
        // the loop ends even when the input has run out.
        size_t n = 1 + in.byte() % 64;
        if (n > stream.size() - at)
            n = stream.size() - at;
        const int32_t rc = VerIdAzav_Packet_fill(stream.data() + at, static_cast<int32_t>(n), &buf);
        VY_FUZZ_CHECK(rc >= -1 && rc <= 1);
        at += n;
        // The buffer must count every byte fed so far, also after a chunk that returned -1.
        VY_FUZZ_CHECK(VerIdAzav_BufMgr_getDataLen(&buf) == at);
        if (rc == 1)
            break;
    }
    VerIdAzav_BufMgr_destroy(&buf);
}

void roundTrip(Input &in)
{
    // Texts without zero bytes: the key and value travel with their terminators.
    std::string key = in.chunk(300);
    std::string value = in.chunk(255);
    for (auto *s : {&key, &value})
        for (auto &c : *s)
            if (!c)
                c = 'z';
    const uint32_t seq = in.byte();
    Packet out = {};
    const int32_t rc = VerIdAzav_Packet_makeWithKeyValue(key.c_str(), value.c_str(), seq, &out);
    // The key's terminator counts: 254 characters make 255 and pass, 255 make 256 and must be
    // refused.
    if (key.empty() || key.size() + 1 > 255) {
        VY_FUZZ_CHECK(rc != 0);
        return;
    }
    VY_FUZZ_CHECK(rc == 0);
    KeyValue kv = {};
    uint32_t seqBack = 0;
    const int32_t parsed = VerIdAzav_Packet_parse(&out, &kv, &seqBack);
    VY_FUZZ_CHECK(parsed >= 0);
    VY_FUZZ_CHECK(seqBack == (seq & 0xFFu));
    VY_FUZZ_CHECK(kv.pKey && key == kv.pKey);
    // An empty value may come back as null or as an empty text.
    if (value.empty())
        VY_FUZZ_CHECK(kv.pValue == nullptr || *kv.pValue == '\0');
    else
        VY_FUZZ_CHECK(kv.pValue && value == kv.pValue);
    VerIdAzav_Packet_freeKeyValue(&kv);

    // One flipped bit after the sequence byte breaks the CRC or the lengths.
    if (out.packLen > 13) {
        // Picks an index from 13 to packLen - 1: with packLen 20, 13 + u16 % 7 gives 13 to 19. Two
        // bytes are drawn because a packet can be longer than one byte can index.
        const uint32_t at = 13 + in.u16() % (out.packLen - 13);
        out.pPackData[at] ^= static_cast<uint8_t>(1u << (in.byte() % 8));
        VY_FUZZ_CHECK(VerIdAzav_Packet_parse(&out, &kv, &seqBack) < 0);
        VerIdAzav_Packet_freeKeyValue(&kv);
    }
    VerIdAzav_Packet_free(&out);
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
    switch (in.byte() % 3) {
    case 0:
        parseBytes(in.rest());
        break;
    case 1: {
        std::string stream = in.chunk(255);
        fillChunks(in, stream);
        break;
    }
    default:
        roundTrip(in);
        break;
    }
    return 0;
}
