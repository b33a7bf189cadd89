// SPDX-License-Identifier: MIT
// MD5, Base64 and DES throughput against OpenSSL's libcrypto, in one run:
//   md5:        the library's MD5 core against MD5() (64-byte messages and 64 KiB);
//   base64enc/dec: VerIdAzav_Base64_encode/decode against EVP_EncodeBlock/EVP_DecodeBlock;
//   des, 3des:  VerIdAzav_SecurityDes_encrypt with an 8- and a 16-byte key (key schedule
//               included in every call) against DES_ecb_encrypt/DES_ecb3_encrypt over the same
//               blocks with a schedule made once.
// Rates count the binary bytes in every case.
#include <benchmark/benchmark.h>

#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include <veridazav.h>

#include "internal/md5.hpp"
#include "byte_rate.hpp"
#include "ratio_reporter.hpp"

namespace
{

using vy::bench::makeData;
using vy::bench::setBytes;

// ---------------------------------------------------------------- MD5

void BM_md5Ours(benchmark::State &state)
{
    // The input is built before the timed loop, so only hashing is measured; the stream is fixed,
    // so BM_md5Peer hashes the same bytes.
    const auto data = makeData(static_cast<size_t>(state.range(0)));
    uint8_t d[16];
    for (auto _ : state) {
        vy::md5(data.data(), data.size(), d);
        // Without this use of the digest the compiler could drop work whose result is never read.
        benchmark::DoNotOptimize(d);
    }
    setBytes(state);
}

void BM_md5Peer(benchmark::State &state)
{
    const auto data = makeData(static_cast<size_t>(state.range(0)));
    uint8_t d[16];
    for (auto _ : state) {
        MD5(data.data(), data.size(), d);
        benchmark::DoNotOptimize(d);
    }
    setBytes(state);
}

// ---------------------------------------------------------------- Base64

void BM_encOurs(benchmark::State &state)
{
    const auto data = makeData(static_cast<size_t>(state.range(0)));
    // Room for the padded last group and a terminator: 65536 bytes need 21846 groups, or 87384
    // characters, and 21845 * 4 + 8 gives 87388.
    std::vector<char> text(data.size() / 3 * 4 + 8);
    for (auto _ : state) {
        VerIdAzav_Base64_encode(data.data(), static_cast<int32_t>(data.size()), text.data(),
                                static_cast<int32_t>(text.size()));
        benchmark::DoNotOptimize(text.data());
    }
    setBytes(state);
}

void BM_encPeer(benchmark::State &state)
{
    const auto data = makeData(static_cast<size_t>(state.range(0)));
    // EVP_EncodeBlock takes no output size and ends the text with a NUL, so the buffer must
    // already hold 87385 bytes for a 65536-byte input.
    std::vector<unsigned char> text(data.size() / 3 * 4 + 8);
    for (auto _ : state) {
        EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(text.data());
    }
    setBytes(state);
}

// Makes the decoders' input outside their timed loops, so both decoders read the same text. The
// buffer holds four characters per started group of three bytes, plus one byte for the terminator,
// which pop_back drops: for 65536 bytes, 87385 shrinks to 87384, a multiple of four.
std::vector<char> encoded(size_t n)
{
    const auto data = makeData(n);
    std::vector<char> text((n + 2) / 3 * 4 + 1);
    VerIdAzav_Base64_encode(data.data(), static_cast<int32_t>(n), text.data(),
                            static_cast<int32_t>(text.size()));
    text.pop_back();
    return text;
}

void BM_decOurs(benchmark::State &state)
{
    const auto text = encoded(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(text.size() / 4 * 3);
    for (auto _ : state) {
        int32_t n = VerIdAzav_Base64_decode(text.data(), static_cast<uint32_t>(text.size()),
                                            out.data(), static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(n);
    }
    setBytes(state);
}

void BM_decPeer(benchmark::State &state)
{
    const auto text = encoded(static_cast<size_t>(state.range(0)));
    // EVP_DecodeBlock writes three bytes for each four characters and counts padding as zero
    // bytes, so out needs 65538 bytes here, two more than the original 65536.
    std::vector<uint8_t> out(text.size() / 4 * 3);
    for (auto _ : state) {
        int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
    }
    setBytes(state);
}

// ---------------------------------------------------------------- DES

void desOurs(benchmark::State &state, size_t keyLen)
{
    // Not const: the buffer is encrypted in place, so each iteration takes the previous one's
    // output as its input.
    auto data = makeData(static_cast<size_t>(state.range(0)));
    const auto key = makeData(keyLen);
    for (auto _ : state) {
        VerIdAzav_SecurityDes_encrypt(data.data(), data.data(), static_cast<int32_t>(data.size()),
                                      key.data(), static_cast<uint32_t>(keyLen));
        benchmark::DoNotOptimize(data.data());
    }
    setBytes(state);
}

void BM_desOurs(benchmark::State &state)
{
    desOurs(state, 8);
}

void BM_tdesOurs(benchmark::State &state)
{
    desOurs(state, 16);
}

void BM_desPeer(benchmark::State &state)
{
    auto data = makeData(static_cast<size_t>(state.range(0)));
    DES_cblock key = {1, 2, 3, 4, 5, 6, 7, 8};
    DES_key_schedule ks;
    // The unchecked call skips the parity and weak-key tests; key byte 3, for one, has an even
    // number of set bits, which the checked call would refuse.
    DES_set_key_unchecked(&key, &ks);
    for (auto _ : state) {
        // The input size must be a multiple of 8, since each step rewrites a whole block: 65536
        // bytes make 8192 blocks.
        for (size_t i = 0; i < data.size(); i += 8) {
            auto *b = reinterpret_cast<DES_cblock *>(data.data() + i);
            DES_ecb_encrypt(b, b, &ks, DES_ENCRYPT);
        }
        benchmark::DoNotOptimize(data.data());
    }
    setBytes(state);
}

void BM_tdesPeer(benchmark::State &state)
{
    auto data = makeData(static_cast<size_t>(state.range(0)));
    DES_cblock k1 = {1, 2, 3, 4, 5, 6, 7, 8}, k2 = {9, 10, 11, 12, 13, 14, 15, 16};
    DES_key_schedule ks1, ks2;
    DES_set_key_unchecked(&k1, &ks1);
    DES_set_key_unchecked(&k2, &ks2);
    for (auto _ : state) {
        for (size_t i = 0; i < data.size(); i += 8) {
            auto *b = reinterpret_cast<DES_cblock *>(data.data() + i);
            // Encrypt with ks1, decrypt with ks2, encrypt with ks1 again: two-key triple DES, the
            // counterpart of the 16-byte key in BM_tdesOurs.
            DES_ecb3_encrypt(b, b, &ks1, &ks2, &ks1, DES_ENCRYPT);
        }
        benchmark::DoNotOptimize(data.data());
    }
    setBytes(state);
}

// The part before the slash pairs a library run with its OpenSSL run; the part after it is the
// name main hands to RatioReporter. A 64-byte message leaves no room for MD5's padding in its
// block, so it costs two blocks, where 65536 bytes cost 1025.
BENCHMARK(BM_md5Ours)->Name("md5/ours")->Arg(64)->Arg(65536);
BENCHMARK(BM_md5Peer)->Name("md5/openssl")->Arg(64)->Arg(65536);
BENCHMARK(BM_encOurs)->Name("base64enc/ours")->Arg(65536);
BENCHMARK(BM_encPeer)->Name("base64enc/openssl")->Arg(65536);
BENCHMARK(BM_decOurs)->Name("base64dec/ours")->Arg(65536);
BENCHMARK(BM_decPeer)->Name("base64dec/openssl")->Arg(65536);
BENCHMARK(BM_desOurs)->Name("des/ours")->Arg(65536);
BENCHMARK(BM_desPeer)->Name("des/openssl")->Arg(65536);
BENCHMARK(BM_tdesOurs)->Name("3des/ours")->Arg(65536);
BENCHMARK(BM_tdesPeer)->Name("3des/openssl")->Arg(65536);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // bytes_per_second is the counter that setBytes fills in each benchmark.
    vy::bench::RatioReporter reporter("bytes_per_second", "openssl", {"ours"}, "MB/s", 1e6);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
