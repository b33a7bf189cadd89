// SPDX-License-Identifier: MIT
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final value
// complemented). The update functions continue a finished CRC the way zlib's crc32() does:
// update(update(0, a), b) == update(0, a || b). Everything here is inline so that the tests and
// benchmarks run the very paths the library runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "internal/wire.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define VY_CRC32_CLMUL 1
#elif defined(__aarch64__)
#include <arm_acle.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define VY_CRC32_ARMV8 1
#endif

namespace vy
{

using Crc32UpdateFn = uint32_t (*)(uint32_t crc, const uint8_t *p, size_t len);

// A hardware path by the name the tests and benchmarks print.
struct Crc32Path {
    const char *name;
    Crc32UpdateFn fn;
};

// The hardware paths this build and processor run, the library's choice first.
struct Crc32Paths {
    Crc32Path at[2];
    size_t n;
};

// The CRC of len bytes through the fastest path of this processor; 0 for len <= 0.
uint32_t crc32(const uint8_t *p, int32_t len);

namespace crc32_detail
{

inline constexpr uint32_t kPoly = 0xEDB88320u;

// Tables for eight bytes per round: row k, entry i is the CRC register after the byte i followed by
// k zero bytes. Row 0 is the classic byte table.
using Rows = std::array<std::array<uint32_t, 256>, 8>;

constexpr Rows makeRows()
{
    Rows t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1u) ? (c >> 1) ^ kPoly : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

inline constexpr Rows kRows = makeRows();

static_assert(kRows[0][1] == 0x77073096u && kRows[0][128] == 0xEDB88320u);

using wire::load32le;
using wire::load64le;

// One slicing-by-8 round: the register after the eight bytes at p. The upper word is loaded on
// its own and its lookups joined first, so that the register's own lookups, the chain from one
// round to the next, come last.
inline uint32_t round8(uint32_t c, const uint8_t *p)
{
    const uint32_t lo = c ^ load32le(p);
    const uint32_t hi = load32le(p + 4);
    const uint32_t h = (kRows[3][hi & 0xFFu] ^ kRows[2][(hi >> 8) & 0xFFu]) ^
                       (kRows[1][(hi >> 16) & 0xFFu] ^ kRows[0][hi >> 24]);
    const uint32_t l = (kRows[7][lo & 0xFFu] ^ kRows[6][(lo >> 8) & 0xFFu]) ^
                       (kRows[5][(lo >> 16) & 0xFFu] ^ kRows[4][lo >> 24]);
    return h ^ l;
}

// Register-level loops: no initial or final complement.
inline uint32_t bytesReg(uint32_t c, const uint8_t *p, size_t len)
{
    while (len--)
        c = (c >> 8) ^ kRows[0][(c ^ *p++) & 0xFFu];
    return c;
}

inline uint32_t sliceReg(uint32_t c, const uint8_t *p, size_t len)
{
    // Words are assembled from bytes, so the result does not depend on the host byte order.
    for (; len >= 8; len -= 8, p += 8)
        c = round8(c, p);
    return bytesReg(c, p, len);
}

// The portable path for longer inputs, braided: the bytes are taken as 8-byte words, and word j of
// every block of kBraids consecutive words belongs to stream j. Each stream keeps its own
// register, lined up with the start of its next word (kBraids words on), so the streams' table
// lookups do not wait for each other and the processor overlaps them; per byte it is one lookup,
// as in slicing-by-8. Row k of kBraid is the register after byte value i at position k of a word
// followed by the rest of that word and the other streams' words: 7 - k + 8 * (kBraids - 1) zero
// bytes. The last block joins the streams: running through its words one after another, stream
// j's register is added where word j starts (the CRC is linear). The method is the braided CRC
// of zlib's crc32.c (since 1.2.12, by Mark Adler; it takes five streams, four measured faster
// here); the tables are derived here. Only a word's first four bytes meet the stream's register.
// On x86 its last four index their rows straight from memory: there the loop is bound by the
// shifts and byte extractions, not by loads. Elsewhere they come from one 32-bit load, which
// spares cores with a single load unit. Tables: kRows and kBraid, 8 KiB each; wider indices or
// more rows would not fit the caches of small cores.
inline constexpr size_t kBraids = 4;
inline constexpr size_t kBraidBlock = 8 * kBraids;

constexpr Rows makeBraid()
{
    Rows t{};
    for (size_t k = 0; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i) {
            uint32_t c = kRows[0][i];
            for (size_t z = 0; z < 7 - k + 8 * (kBraids - 1); ++z)
                c = (c >> 8) ^ kRows[0][c & 0xFFu];
            t[k][i] = c;
        }
    return t;
}

inline constexpr Rows kBraid = makeBraid();

#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool kBraidByteLoads = true;
#else
inline constexpr bool kBraidByteLoads = false;
#endif

// A stream's register after its word at p, lined up with its next word. The bytes that do not
// meet the register are joined first: the register's own lookups, the chain, come last.
template <bool ByteLoads> inline uint32_t braidWord(uint32_t c, const uint8_t *p)
{
    uint32_t h;
    if constexpr (ByteLoads) {
        h = (kBraid[4][p[4]] ^ kBraid[5][p[5]]) ^ (kBraid[6][p[6]] ^ kBraid[7][p[7]]);
    } else {
        const uint32_t y = load32le(p + 4);
        h = (kBraid[4][y & 0xFFu] ^ kBraid[5][(y >> 8) & 0xFFu]) ^
            (kBraid[6][(y >> 16) & 0xFFu] ^ kBraid[7][y >> 24]);
    }
    const uint32_t x = c ^ load32le(p);
    return h ^ ((kBraid[0][x & 0xFFu] ^ kBraid[1][(x >> 8) & 0xFFu]) ^
                (kBraid[2][(x >> 16) & 0xFFu] ^ kBraid[3][x >> 24]));
}

// From two blocks on. Out of line, so that short inputs do not pay for saving the stream
// registers.
template <bool ByteLoads>
[[gnu::noinline]] inline uint32_t braidLongReg(uint32_t c, const uint8_t *p, size_t len)
{
    const size_t blocks = len / kBraidBlock;
    uint32_t c0 = c, c1 = 0, c2 = 0, c3 = 0;
    static_assert(kBraids == 4, "one register per stream");
    for (size_t b = 1; b < blocks; ++b, p += kBraidBlock) {
        c0 = braidWord<ByteLoads>(c0, p);
        c1 = braidWord<ByteLoads>(c1, p + 8);
        c2 = braidWord<ByteLoads>(c2, p + 16);
        c3 = braidWord<ByteLoads>(c3, p + 24);
    }
    c = round8(c0, p);
    c = round8(c ^ c1, p + 8);
    c = round8(c ^ c2, p + 16);
    c = round8(c ^ c3, p + 24);
    p += kBraidBlock;
    len -= blocks * kBraidBlock;
    return sliceReg(c, p, len);
}

template <bool ByteLoads = kBraidByteLoads>
inline uint32_t braidReg(uint32_t c, const uint8_t *p, size_t len)
{
    return len >= 2 * kBraidBlock ? braidLongReg<ByteLoads>(c, p, len) : sliceReg(c, p, len);
}

#if defined(VY_CRC32_CLMUL)

// Folding constants for carry-less multiplication, derived here rather than tabulated.
//
// A 128-bit lane loaded from 16 message bytes holds a polynomial in reflected order: lane bit t is
// the coefficient of x^(127-t), so the low 64-bit half L carries the higher degrees:
// X = L*x^64 + H. Moving X forward over D bits of later data means replacing X*x^D by something
// congruent modulo P that fits in 128 bits: L*(x^(D+64) mod P) + H*(x^D mod P), each product of
// degree below 96. With both operands of a carry-less multiply in this reflected form (bit j of a
// 64-bit operand is the coefficient of x^(63-j)), the 127-bit product lands one degree high in the
// 128-bit lane, i.e. it equals A*B*x. Each constant is therefore x^(n-1) mod P, bit-reflected into
// the upper 32 bits of its 64-bit half.
constexpr uint32_t xPowModP(unsigned n) // x^n mod P in normal order (bit d = coefficient of x^d)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x100000000ull)
            r ^= 0x104C11DB7ull;
    }
    return static_cast<uint32_t>(r);
}

constexpr uint32_t reflect32(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (v & (1u << i))
            r |= 1u << (31 - i);
    return r;
}

constexpr uint64_t foldConst(unsigned n)
{
    return static_cast<uint64_t>(reflect32(xPowModP(n - 1))) << 32;
}

struct FoldPair {
    uint64_t lo; // multiplies the low half L: x^(D+64)
    uint64_t hi; // multiplies the high half H: x^D
};

constexpr FoldPair foldBy(unsigned bits)
{
    return {foldConst(bits + 64), foldConst(bits)};
}

inline constexpr FoldPair kFold512 = foldBy(512);
inline constexpr FoldPair kFold128 = foldBy(128);

// x^32 mod P is P without its top term, and reflected it is the table's entry 128.
static_assert(xPowModP(32) == 0x04C11DB7u && reflect32(xPowModP(32)) == kPoly);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load128(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Folds the remaining whole 16-byte blocks into x, then runs the table over the folded lane and the
// last bytes. The lane is congruent to everything so far: its CRC from a zero register is the
// register after all the bytes it stands for.
__attribute__((target("pclmul,sse2"))) inline uint32_t finishClmul(__m128i x, const uint8_t *p,
                                                                   size_t len)
{
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128.hi), static_cast<long long>(kFold128.lo));
    for (; len >= 16; len -= 16, p += 16)
        x = _mm_xor_si128(fold(x, k128), load128(p));
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), x);
    return ~sliceReg(sliceReg(0, rest, sizeof(rest)), p, len);
}

__attribute__((target("pclmul,sse2"))) inline uint32_t updateClmul(uint32_t crc, const uint8_t *p,
                                                                   size_t len)
{
    uint32_t c = ~crc;
    // Below 128 bytes the fold's set-up and its table tail cost more than the braided table.
    if (len < 128)
        return ~braidReg(c, p, len);

    // The register enters as the first four message bytes XORed with it.
    __m128i x = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    p += 16;
    len -= 16;

    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512.hi), static_cast<long long>(kFold512.lo));
    __m128i x1 = load128(p);
    __m128i x2 = load128(p + 16);
    __m128i x3 = load128(p + 32);
    p += 48;
    len -= 48;
    for (; len >= 64; len -= 64, p += 64) {
        x = _mm_xor_si128(fold(x, k512), load128(p));
        x1 = _mm_xor_si128(fold(x1, k512), load128(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load128(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load128(p + 48));
    }
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128.hi), static_cast<long long>(kFold128.lo));
    x = _mm_xor_si128(fold(x, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    return finishClmul(x, p, len);
}

// The wide fold: four 512-bit registers, sixteen 128-bit lanes, each lane moved forward over the
// 256 bytes of one round by the same kind of constant pair, broadcast to every lane. The
// registers then fold into one (512 bits apart), further 64-byte blocks into it, and its four
// lanes into one (384, 256 and 128 bits apart); the 128-bit fold finishes. Needs AVX-512F for the
// registers and VPCLMULQDQ for their products; the attributes keep the instructions to these
// functions, so the library builds for any x86-64 and runs them only where hasWideClmul() found
// both.
#define VY_CRC32_WIDE_TARGET "pclmul,sse2,avx512f,vpclmulqdq"

inline constexpr FoldPair kFold2048 = foldBy(2048);
inline constexpr FoldPair kFold384 = foldBy(384);
inline constexpr FoldPair kFold256 = foldBy(256);

// Below one round of the four registers the 128-bit fold runs. From there on the wide fold is the
// faster (bench/crc_bench on a processor with 512-bit units: 1.2x the 128-bit fold at 256 bytes,
// 1.6x at 512, 2.5x at 1 KiB).
inline constexpr size_t kWideMin = 256;

__attribute__((target(VY_CRC32_WIDE_TARGET))) inline __m512i broadcast(FoldPair k)
{
    const auto lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

__attribute__((target(VY_CRC32_WIDE_TARGET))) inline __m512i load512(const uint8_t *p)
{
    return _mm512_loadu_si512(p);
}

// x moved forward by k, plus the data d: (x.lo * k.lo) ^ (x.hi * k.hi) ^ d in every lane.
__attribute__((target(VY_CRC32_WIDE_TARGET))) inline __m512i fold512(__m512i x, __m512i k,
                                                                     __m512i d)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), d, 0x96);
}

__attribute__((target(VY_CRC32_WIDE_TARGET))) inline uint32_t
updateWide(uint32_t crc, const uint8_t *p, size_t len)
{
    static_assert(kWideMin >= 256, "the first round loads four registers");
    if (len < kWideMin)
        return updateClmul(crc, p, len);

    // The register enters XORed into the first four bytes, as in the 128-bit fold.
    const __m512i c = _mm512_maskz_set1_epi32(1, static_cast<int>(~crc));
    __m512i x0 = _mm512_xor_si512(load512(p), c);
    __m512i x1 = load512(p + 64);
    __m512i x2 = load512(p + 128);
    __m512i x3 = load512(p + 192);
    p += 256;
    len -= 256;

    const __m512i k2048 = broadcast(kFold2048);
    while (len >= 256) {
        x0 = fold512(x0, k2048, load512(p));
        x1 = fold512(x1, k2048, load512(p + 64));
        x2 = fold512(x2, k2048, load512(p + 128));
        x3 = fold512(x3, k2048, load512(p + 192));
        p += 256;
        len -= 256;
    }
    const __m512i k512 = broadcast(kFold512);
    x0 = fold512(x0, k512, x1);
    x0 = fold512(x0, k512, x2);
    x0 = fold512(x0, k512, x3);
    for (; len >= 64; len -= 64, p += 64)
        x0 = fold512(x0, k512, load512(p));

    // Lanes 0 to 2 move forward to lane 3 (whose constant is zero) and lane 3 joins as it is.
    const __m512i kLanes = _mm512_set_epi64(
        0, 0, static_cast<long long>(kFold128.hi), static_cast<long long>(kFold128.lo),
        static_cast<long long>(kFold256.hi), static_cast<long long>(kFold256.lo),
        static_cast<long long>(kFold384.hi), static_cast<long long>(kFold384.lo));
    const __m512i y = fold512(x0, kLanes, _mm512_maskz_mov_epi64(0xC0, x0));
    // Through memory: GCC 12's 512-to-256-bit extractions warn of an undefined source.
    alignas(64) uint8_t lanes[64];
    _mm512_store_si512(lanes, y);
    const __m128i x = _mm_xor_si128(_mm_xor_si128(load128(lanes), load128(lanes + 16)),
                                    _mm_xor_si128(load128(lanes + 32), load128(lanes + 48)));
    return finishClmul(x, p, len);
}

// Whether the processor and the operating system run the wide fold: AVX-512F and VPCLMULQDQ
// reported by CPUID, and the opmask and all 512-bit register state enabled in XCR0.
inline bool hasWideClmul()
{
    unsigned a = 0, b = 0, cx = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &cx, &d) || !(cx & bit_OSXSAVE))
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &cx, &d) || !(b & bit_AVX512F) || !(cx & bit_VPCLMULQDQ))
        return false;
    uint32_t lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    constexpr uint32_t kSseAvxOpmaskZmm = 0xE6; // XMM, YMM, opmask, ZMM 0-15 upper, ZMM 16-31
    return (lo & kSseAvxOpmaskZmm) == kSseAvxOpmaskZmm;
}

inline bool hasClmul()
{
    unsigned a = 0, b = 0, cx = 0, d = 0;
    return __get_cpuid(1, &a, &b, &cx, &d) && (cx & bit_PCLMUL);
}

inline size_t detectAll(Crc32Path *out)
{
    size_t n = 0;
    if (!hasClmul())
        return 0;
    if (hasWideClmul())
        out[n++] = {"vpclmul", updateWide};
    out[n++] = {"pclmul", updateClmul};
    return n;
}

#elif defined(VY_CRC32_ARMV8)

// The CRC32X/CRC32B instructions implement exactly this polynomial on the reflected register.
__attribute__((target("+crc"))) inline uint32_t updateArmv8(uint32_t crc, const uint8_t *p,
                                                            size_t len)
{
    uint32_t c = ~crc;
    for (; len >= 32; len -= 32, p += 32) {
        c = __crc32d(c, load64le(p));
        c = __crc32d(c, load64le(p + 8));
        c = __crc32d(c, load64le(p + 16));
        c = __crc32d(c, load64le(p + 24));
    }
    for (; len >= 8; len -= 8, p += 8)
        c = __crc32d(c, load64le(p));
    while (len--)
        c = __crc32b(c, *p++);
    return ~c;
}

inline size_t detectAll(Crc32Path *out)
{
    if (!(getauxval(AT_HWCAP) & HWCAP_CRC32))
        return 0;
    out[0] = {"armv8", updateArmv8};
    return 1;
}

#else

inline size_t detectAll(Crc32Path *)
{
    return 0;
}

#endif

} // namespace crc32_detail

// Table-driven path (braided from 64 bytes on, slicing-by-8 below); built and used on every host.
inline uint32_t crc32UpdatePortable(uint32_t crc, const uint8_t *p, size_t len)
{
    return ~crc32_detail::braidReg(~crc, p, len);
}

// The portable path with the other reading of the words' upper halves than this host's (byte
// loads on x86, one 32-bit load elsewhere), so that the tests check both forms on every host.
inline uint32_t crc32UpdatePortableOtherLoads(uint32_t crc, const uint8_t *p, size_t len)
{
    return ~crc32_detail::braidReg<!crc32_detail::kBraidByteLoads>(~crc, p, len);
}

// Every hardware path this processor runs, fastest first: on x86-64 "vpclmul" (the wide fold, with
// AVX-512 and VPCLMULQDQ) and "pclmul" (the 128-bit fold), on ARMv8 "armv8" (CRC instructions);
// none on other targets. The library runs the first; the tests and benchmarks force each.
inline Crc32Paths crc32HardwarePaths()
{
    Crc32Paths paths{};
    paths.n = crc32_detail::detectAll(paths.at);
    return paths;
}

// The hardware path the library runs, or null when this build or this processor has none.
inline Crc32UpdateFn crc32AcceleratedPath()
{
    const Crc32Paths paths = crc32HardwarePaths();
    return paths.n ? paths.at[0].fn : nullptr;
}

} // namespace vy
