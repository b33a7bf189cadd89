// SPDX-License-Identifier: MIT
// Packet build plus parse: the library's codec against a direct coding of the same wire format
// with zlib's crc32() (one allocation to build, two to parse, as the codec does).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <veridazav.h>

#include "ratio_reporter.hpp"

namespace
{

const uint8_t kSync[8] = {0xFE, 0xFD, 0xFC, 0xFB, 0xFB, 0xFC, 0xFD, 0xFE};

// The peer: the same bytes, built and checked plainly.
uint8_t *peerBuild(const char *key, uint32_t keyLen, const char *value, uint32_t valueLen,
                   uint8_t seq, uint32_t *pLen)
{
    // 20 fixed bytes: sync 8, size 2, its complement 2, sequence 1, CRC 4, key length 1, value
    // length 2. A 10-byte key and a 64-byte value give 94.
    const uint32_t size = keyLen + valueLen + 20;
    uint8_t *p = static_cast<uint8_t *>(malloc(size));
    memcpy(p, kSync, 8);
    // Low byte first, then the complement the same way: 94 is stored as 5E 00 A1 FF.
    p[8] = static_cast<uint8_t>(size);
    p[9] = static_cast<uint8_t>(size >> 8);
    p[10] = static_cast<uint8_t>(~size);
    p[11] = static_cast<uint8_t>(~size >> 8);
    p[12] = seq;
    p[17] = static_cast<uint8_t>(keyLen);
    memcpy(p + 18, key, keyLen);
    p[18 + keyLen] = static_cast<uint8_t>(valueLen);
    p[19 + keyLen] = static_cast<uint8_t>(valueLen >> 8);
    memcpy(p + 20 + keyLen, value, valueLen);
    // Runs after the key, value and lengths are in place, as it covers byte 17 to the end; the
    // sync, size and sequence bytes lie outside it.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, p + 17, size - 17));
    for (int i = 0; i < 4; ++i)
        p[13 + i] = static_cast<uint8_t>(crc >> (8 * i));
    *pLen = size;
    return p;
}

// The outputs are allocated only once the checks have passed, so false leaves them untouched; on
// true the caller frees both.
bool peerParse(const uint8_t *p, uint32_t len, char **ppKey, char **ppValue)
{
    if (len < 20 || memcmp(p, kSync, 8) != 0)
        return false;
    const uint32_t size = p[8] | p[9] << 8;
    // A size of at least 20 keeps size - 17 from wrapping, and one within len keeps the CRC inside
    // the buffer.
    if (size < 20 || size > len || ((p[9] | p[11]) != 0xFF) || ((p[8] | p[10]) != 0xFF))
        return false;
    // Cast before the shift by 24, as a top byte of 0x80 or more would not fit a signed int.
    const uint32_t crc = p[13] | p[14] << 8 | p[15] << 16 | static_cast<uint32_t>(p[16]) << 24;
    if (static_cast<uint32_t>(crc32(0, p + 17, size - 17)) != crc)
        return false;
    const uint32_t k = p[17];
    const uint32_t v = p[18 + k] | p[19 + k] << 8;
    if (k == 0 || k + v + 20 > size)
        return false;
    *ppKey = static_cast<char *>(malloc(k + 1));
    memcpy(*ppKey, p + 18, k);
    (*ppKey)[k] = 0;
    *ppValue = static_cast<char *>(malloc(v + 1));
    memcpy(*ppValue, p + 20 + k, v);
    (*ppValue)[v] = 0;
    return true;
}

// Needs n of at least 1, as n - 1 would wrap at zero; 64 gives 63 letters.
std::string valueOf(size_t n)
{
    std::string s(n - 1, 'v');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s; // n bytes on the wire with the terminator
}

void BM_ours(benchmark::State &state)
{
    const std::string value = valueOf(static_cast<size_t>(state.range(0)));
    uint32_t seq = 0;
    for (auto _ : state) {
        Packet p;
        if (VerIdAzav_Packet_makeWithKeyValue("GetStatus", value.c_str(), ++seq, &p) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("build failed");
            break;
        }
        KeyValue kv;
        uint32_t s = 0;
        benchmark::DoNotOptimize(VerIdAzav_Packet_parse(&p, &kv, &s));
        VerIdAzav_Packet_freeKeyValue(&kv);
        VerIdAzav_Packet_free(&p);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_peer(benchmark::State &state)
{
    const std::string value = valueOf(static_cast<size_t>(state.range(0)));
    // Wraps from 255 to 0, matching the one-byte field at offset 12.
    uint8_t seq = 0;
    for (auto _ : state) {
        uint32_t len = 0;
        // 10 counts the nine letters and the terminator, as the + 1 does for the value.
        uint8_t *p = peerBuild("GetStatus", 10, value.c_str(),
                               static_cast<uint32_t>(value.size() + 1), ++seq, &len);
        char *key = nullptr, *val = nullptr;
        benchmark::DoNotOptimize(peerParse(p, len, &key, &val));
        // Freed inside the timed loop, like the library's packet and key/value in BM_ours; after a
        // failed parse key and val are still null, which free accepts.
        free(key);
        free(val);
        free(p);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_ours)->Name("packet/ours")->Arg(64)->Arg(4096);
BENCHMARK(BM_peer)->Name("packet/zlib")->Arg(64)->Arg(4096);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Log lines off for the run: only the codec is measured.
    VerIdAzav_Debug_setLevel(0);
    vy::bench::RatioReporter reporter("items_per_second", "zlib", {"ours"}, "packets/s", 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
