// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace security_des_test
{

// ---------------------------------------------------------------- bit-by-bit reference
// A plain rendering of the cipher: bit sequences as arrays, every table applied entry by entry.
// With Convention::Standard it is FIPS 46 DES (most significant bit first, S-box outputs most
// significant first, halves exchanged before IP^-1), which the published known answers check;
// with Convention::Library it is this library's numbering, which the library must match.

const int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                     62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                     57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                     61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIp: kIp[0] is 58 and kFp[57] is 1, so bit 58 goes to the front and back again.
const int kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                     38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                     36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                     34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens 32 bits to eight groups of six: each group is four bits in a row with the neighbour on
// either side, wrapping round between 32 and 1. The first group is 32, then 1 to 4, then 5.
const int kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const int kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Takes 56 of the 64 key bits; numbers 8, 16 and so on to 64 are absent. These are the lowest bit
// of each byte in the standard numbering and the highest in the library's. The first 28 entries
// form c and the last 28 form d in schedule.
const int kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                      35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                      46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks 48 of the 56 bits: the first 24 entries come from c (1 to 28), the others from d (29 to
// 56).
const int kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                      26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                      51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations per round. They add up to 28, the length of a half, so after round 16 both halves
// are back where they began.
const int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Indexed as box, row, column; feistel makes the row from the outer two bits of a group and the
// column from the inner four.
const int kS[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                           {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                           {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                           {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                          {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                           {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                           {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                           {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                          {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                           {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                           {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                           {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                          {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                           {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                           {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                           {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                          {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                           {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                           {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                           {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                          {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                           {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                           {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                           {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                          {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                           {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                           {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                           {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                          {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                           {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                           {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                           {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Selects three things: the bit order within a byte, the bit order of an S-box output, and which
// half comes first before kFp. The tables and the rounds are shared, which is why known answers
// for Standard also vouch for the tables used with Library.
enum class Convention { Standard, Library };

using Bits = std::vector<int>;

// Bit number n of the tables is b[n - 1]. A first byte of 0x01 sets b[0] under Library and b[7]
// under Standard.
Bits toBits(const uint8_t *p, Convention cv)
{
    Bits b(64);
    for (int i = 0; i < 64; ++i)
        b[i] =
            cv == Convention::Library ? (p[i / 8] >> (i % 8)) & 1 : (p[i / 8] >> (7 - i % 8)) & 1;
    return b;
}

void fromBits(const Bits &b, uint8_t *p, Convention cv)
{
    memset(p, 0, 8);
    for (int i = 0; i < 64; ++i)
        if (b[i])
            p[i / 8] |= cv == Convention::Library ? 1 << (i % 8) : 1 << (7 - i % 8);
}

// Table entries count from 1, hence the - 1. The table's length sets the output's, so kE can
// repeat bits and kPc1 or kPc2 can drop some; the input must reach the largest entry.
template <size_t N> Bits permute(const int (&table)[N], const Bits &in)
{
    Bits out(N);
    for (size_t k = 0; k < N; ++k)
        out[k] = in[table[k] - 1];
    return out;
}

std::vector<Bits> schedule(const uint8_t *key, Convention cv)
{
    Bits cd = permute(kPc1, toBits(key, cv));
    Bits c(cd.begin(), cd.begin() + 28), d(cd.begin() + 28, cd.end());
    std::vector<Bits> keys;
    for (int i = 0; i < 16; ++i) {
        // The rotation carries on from the previous round's c and d, so the keys must be made in
        // order.
        for (int s = 0; s < kShifts[i]; ++s) {
            c.push_back(c.front());
            c.erase(c.begin());
            d.push_back(d.front());
            d.erase(d.begin());
        }
        Bits both = c;
        both.insert(both.end(), d.begin(), d.end());
        keys.push_back(permute(kPc2, both));
    }
    return keys;
}

Bits feistel(const Bits &r, const Bits &k, Convention cv)
{
    Bits x = permute(kE, r);
    for (int i = 0; i < 48; ++i)
        x[i] ^= k[i];
    Bits s(32);
    for (int g = 0; g < 8; ++g) {
        // The outer bits form the row and the inner four the column. For 0 1 1 0 1 1 in the first
        // box: row 2 * 0 + 1 = 1, column 8 + 4 + 0 + 1 = 13, value 5.
        const int *c = &x[6 * g];
        const int v = kS[g][2 * c[0] + c[5]][8 * c[1] + 4 * c[2] + 2 * c[3] + c[4]];
        // Value 5 (0101) is laid out as 0, 1, 0, 1 under Standard and as 1, 0, 1, 0, lowest bit
        // first, under Library.
        for (int t = 0; t < 4; ++t)
            s[4 * g + t] = cv == Convention::Library ? (v >> t) & 1 : (v >> (3 - t)) & 1;
    }
    return permute(kP, s);
}

// Enciphers or deciphers eight bytes. The input is read in full before out is written, and the key
// schedule is built anew on each call, which is slow but keeps no state.
void block(const uint8_t *in, uint8_t *out, const uint8_t *key, bool encrypt, Convention cv)
{
    const std::vector<Bits> ks = schedule(key, cv);
    const Bits x = permute(kIp, toBits(in, cv));
    Bits l(x.begin(), x.begin() + 32), r(x.begin() + 32, x.end());
    for (int n = 0; n < 16; ++n) {
        if (encrypt) {
            // The old right half moves left unchanged, and the new right half is the old left one
            // XORed with feistel of the right; l must therefore be used before it is overwritten.
            Bits f = feistel(r, ks[n], cv);
            for (int i = 0; i < 32; ++i)
                f[i] ^= l[i];
            l = r;
            r = f;
        } else {
            // Undoes one round: l still holds the old right half, so feistel gives the same value
            // again and the XOR removes it. Keys run from ks[15] down to ks[0].
            Bits f = feistel(l, ks[15 - n], cv);
            for (int i = 0; i < 32; ++i)
                f[i] ^= r[i];
            r = l;
            l = f;
        }
    }
    // Library joins the halves as the last round left them, so kIp on the way back restores l and
    // r exactly and the decrypt branch can start there. Standard exchanges them; here it is used
    // just for enciphering.
    Bits y = cv == Convention::Library ? l : r;
    const Bits &second = cv == Convention::Library ? r : l;
    y.insert(y.end(), second.begin(), second.end());
    fromBits(permute(kFp, y), out, cv);
}

// The library's key handling and modes, written out from their description.
std::vector<uint8_t> reference(const std::vector<uint8_t> &in, int32_t len,
                               const std::vector<uint8_t> &key, bool encrypt)
{
    // The zero filling pads short keys; the loop's limit drops bytes from the 17th on.
    uint8_t k[16] = {0};
    for (size_t i = 0; i < key.size() && i < 16; ++i)
        k[i] = key[i];
    // Nine bytes already select triple mode, with a second half of one key byte and seven zeros.
    const bool triple = key.size() >= 9;
    // Rounds up to whole blocks: length 5 gives 1 and 72 gives 9. The input must hold all n * 8
    // bytes, since each block is copied whole.
    const size_t n = (static_cast<size_t>(len) + 7) / 8;
    std::vector<uint8_t> out(n * 8);
    for (size_t j = 0; j < n; ++j) {
        uint8_t a[8], b[8];
        memcpy(a, &in[8 * j], 8);
        const Convention cv = Convention::Library;
        // All three branches leave the result in b; in triple mode a is reused for the middle
        // step.
        if (!triple) {
            block(a, b, k, encrypt, cv);
        } else if (encrypt) {
            block(a, b, k, true, cv);
            block(b, a, k + 8, false, cv);
            block(a, b, k, true, cv);
        } else {
            block(a, b, k, false, cv);
            block(b, a, k + 8, true, cv);
            block(a, b, k, false, cv);
        }
        memcpy(&out[8 * j], b, 8);
    }
    return out;
}

std::vector<uint8_t> fromHex(const std::string &hex)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return v;
}

std::vector<uint8_t> randomBytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// ---------------------------------------------------------------- the tables themselves

// Single-DES known answers (key, plaintext, ciphertext) of the standard cipher: the textbook
// examples and random vectors enciphered with a standard implementation. They check the
// reference's tables; the library's output is not standard DES (see above), so it is checked
// against the reference.
const char *const kKnownAnswers[][3] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"138DDA71E3658966", "0A3AEE4966660879", "CFCCCAF62E271DA9"},
    {"963F389496AFCFF5", "E338E970DC1AFAB8", "D269607D223A0B88"},
    {"A27056F73A818B9F", "26E7581A84060C46", "6A294419D900375E"},
    {"89BC15A5956F5C71", "CD6A4292F27BAAF9", "04580D199AECDE54"},
    {"07C7AC10083D0A2F", "C87CED6D11A64AD2", "EAA1453B21B691DD"},
    {"A1D551DC51F10900", "0DF0FADCD3393B0F", "0E816A73AE5769D1"},
    {"07E70715D7D8A6C3", "8C75603722A8FF1C", "AFC38D8359983173"},
    {"4B9A3682EB66F988", "54644417871BE443", "8C173999D221844F"},
    {"B6989668F7C8122A", "C33709E3EF3CA884", "8FD100E3B0A7D4EB"},
    {"65E12E6A17C9B326", "B4895688F96FE973", "013C8C5E5FCB63A9"},
    {"5C41C3DB7A8EFDEB", "7881549127F6E649", "F5CC9254371D392C"},
    {"D4A4405777321E85", "75A75F2013069E53", "13A8A202BA216A91"},
    {"B24B5692BFB63D9E", "9E8C85898B5F46AF", "D5FE860ED39CA8DE"},
    {"6EC30D101C0072E5", "562D3D5C39F2A8A7", "FA1F8C0F0E6E9C69"},
    {"71A7124481AEB810", "B762BBA6C74B7A74", "26A068D46BF7D897"},
    {"273FE1F7466AF77F", "9840EDE51B4EA5C2", "2D42D27D02393A26"},
    {"E06CED8C5AD02341", "9BF05D6111AC0C76", "2A76DDFEBB41D158"},
    {"75DC203B55E8DC40", "67F0A484DF312A07", "99A6264FEAA4558A"},
    {"6244BA182F09E298", "5B4C42944D3E6FC3", "5FCAC4710BCD9370"},
    {"C6B54165C5EFC8E6", "D43CC23D34228470", "7FBBB78E1D7FE501"},
    {"95524B291D668A64", "FE7C2B113F8754CE", "187FD6CCFAF16E3D"},
    {"B77631029C3B69AC", "B486F065B634090A", "520D3F49D63EDF5C"},
    {"506C3A2EAD3E63E2", "C197CAE81088ED14", "0AD90A176B045229"},
    {"CFCD7BD648AFEED2", "5E6E9B4A1DA45E02", "A337746263B8CA29"},
    {"2ED777538F62CB88", "87A12B595DA86B48", "164D9D0A67107547"},
    {"A97CAC00C0503412", "A3348BFF91902796", "ACFF86AA77B12447"},
    {"D50EB76D9510B807", "B8543DE82BEB79F7", "F29FA59977B8DAA7"},
    {"308173468AE86EFF", "64F10EF410D971D8", "CE55C29F94E359D7"},
    {"BDCEE8D019C6A57F", "56530C9FDBB6CDEF", "C7A857EA6F851294"},
};

TEST(SecurityDes, ReferenceMatchesStandardKnownAnswers)
{
    for (const auto &kat : kKnownAnswers) {
        SCOPED_TRACE(kat[0]);
        const auto key = fromHex(kat[0]), pt = fromHex(kat[1]), ct = fromHex(kat[2]);
        uint8_t out[8];
        // Each row enciphers one block under Standard, which passes through all the tables, so the
        // reference is checked here before its values are used to judge the library.
        block(pt.data(), out, key.data(), true, Convention::Standard);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), ct);
    }
}

// ---------------------------------------------------------------- the library

int32_t encrypt(std::vector<uint8_t> &out, const std::vector<uint8_t> &in, int32_t len,
                const std::vector<uint8_t> &key)
{
    return VerIdAzav_SecurityDes_encrypt(out.data(), in.data(), len, key.data(),
                                         static_cast<uint32_t>(key.size()));
}

// Random keys of every length 0..20 and data of 1..72 bytes, both directions: the library equals
// the reference, and decryption undoes encryption.
TEST(SecurityDes, MatchesReferenceOnRandomKeysAndLengths)
{
    std::mt19937 rng(15);
    for (int round = 0; round < 6; ++round) {
        // Lengths 0 to 8 take single mode, 9 to 16 triple, and 17 to 20 have ignored bytes at the
        // end.
        for (size_t keyLen = 0; keyLen <= 20; ++keyLen) {
            const auto key = randomBytes(rng, keyLen + 1); // +1: never an empty vector
            // The reference gets exactly keyLen bytes; the library gets a pointer that is valid
            // even for length 0, since a null key is refused.
            const std::vector<uint8_t> k(key.begin(), key.begin() + keyLen);
            const int32_t len = 1 + static_cast<int32_t>(rng() % 72);
            SCOPED_TRACE("key length " + std::to_string(keyLen) + ", length " +
                         std::to_string(len));
            // Rounded up to the block, e.g. 13 to 16 bytes, because the library reads the last
            // block whole.
            const auto in = randomBytes(rng, (len + 7) / 8 * 8);
            std::vector<uint8_t> enc(in.size()), dec(in.size());
            ASSERT_EQ(VerIdAzav_SecurityDes_encrypt(enc.data(), in.data(), len, key.data(),
                                                    static_cast<uint32_t>(keyLen)),
                      0);
            EXPECT_EQ(enc, reference(in, len, k, true));
            ASSERT_EQ(VerIdAzav_SecurityDes_decrypt(dec.data(), enc.data(), len, key.data(),
                                                    static_cast<uint32_t>(keyLen)),
                      0);
            // All of in comes back, also the bytes past len, because whole blocks were enciphered.
            EXPECT_EQ(dec, in);
            // Decryption of arbitrary data matches too.
            ASSERT_EQ(VerIdAzav_SecurityDes_decrypt(dec.data(), in.data(), len, key.data(),
                                                    static_cast<uint32_t>(keyLen)),
                      0);
            EXPECT_EQ(dec, reference(in, len, k, false));
        }
    }
}

TEST(SecurityDes, KeyHandling)
{
    std::mt19937 rng(3);
    const auto data = randomBytes(rng, 32);
    const auto half = randomBytes(rng, 8);
    std::vector<uint8_t> single(32), out(32);
    ASSERT_EQ(encrypt(single, data, 32, half), 0);

    // Equal halves: triple mode reduces to single mode.
    std::vector<uint8_t> doubled = half;
    // Triple mode deciphers in the middle with the second half; with equal halves that cancels the
    // first step and one encryption remains.
    doubled.insert(doubled.end(), half.begin(), half.end());
    ASSERT_EQ(encrypt(out, data, 32, doubled), 0);
    EXPECT_EQ(out, single);

    // Shorter keys are zero-padded: 3 bytes = those 3 and five zeros.
    std::vector<uint8_t> shortKey(half.begin(), half.begin() + 3), padded = shortKey;
    padded.resize(8, 0);
    std::vector<uint8_t> a(32), b(32);
    encrypt(a, data, 32, shortKey);
    encrypt(b, data, 32, padded);
    EXPECT_EQ(a, b);

    // 9 to 15 bytes: triple mode with a zero-padded second half, which differs from single mode.
    const auto key16 = randomBytes(rng, 16);
    for (size_t n = 9; n <= 15; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> k(key16.begin(), key16.begin() + n), full = k;
        full.resize(16, 0);
        encrypt(a, data, 32, k);
        encrypt(b, data, 32, full);
        EXPECT_EQ(a, b);
        std::vector<uint8_t> first(k.begin(), k.begin() + 8);
        encrypt(b, data, 32, first);
        // Shows that the ninth byte switches the mode: the first eight bytes alone give other
        // output.
        EXPECT_NE(a, b);
    }

    // Bytes beyond the 16th are ignored.
    std::vector<uint8_t> longKey = key16;
    longKey.insert(longKey.end(), {1, 2, 3, 4});
    encrypt(a, data, 32, longKey);
    encrypt(b, data, 32, key16);
    EXPECT_EQ(a, b);
}

TEST(SecurityDes, PartialBlockInPlaceAndBlocksIndependent)
{
    std::mt19937 rng(5);
    const auto key = randomBytes(rng, 8);
    // Length 5: the whole first block is read and written, nothing after it.
    std::vector<uint8_t> in = randomBytes(rng, 16), out(16, 0xEE);
    ASSERT_EQ(encrypt(out, in, 5, key), 0);
    // The reference is asked for 8 bytes and must equal a call with length 5, so all eight input
    // bytes count.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), reference(in, 8, key, true));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), std::vector<uint8_t>(8, 0xEE));
    std::vector<uint8_t> in2 = in, out2(16);
    in2[6] ^= 1; // a byte after the data, inside the block, changes the block
    encrypt(out2, in2, 5, key);
    EXPECT_NE(std::vector<uint8_t>(out2.begin(), out2.begin() + 8),
              std::vector<uint8_t>(out.begin(), out.begin() + 8));

    // Electronic codebook: equal blocks give equal blocks.
    std::vector<uint8_t> twice(16);
    memcpy(twice.data() + 8, twice.data(), 8);
    encrypt(out, twice, 16, key);
    EXPECT_EQ(memcmp(out.data(), out.data() + 8, 8), 0);

    // In place, single and triple.
    for (size_t keyLen : {8, 16}) {
        const auto k = randomBytes(rng, keyLen);
        const auto data = randomBytes(rng, 40);
        std::vector<uint8_t> expected(40), buf = data;
        encrypt(expected, data, 40, k);
        ASSERT_EQ(VerIdAzav_SecurityDes_encrypt(buf.data(), buf.data(), 40, k.data(),
                                                static_cast<uint32_t>(keyLen)),
                  0);
        EXPECT_EQ(buf, expected);
        ASSERT_EQ(VerIdAzav_SecurityDes_decrypt(buf.data(), buf.data(), 40, k.data(),
                                                static_cast<uint32_t>(keyLen)),
                  0);
        EXPECT_EQ(buf, data);
    }
}

TEST(SecurityDes, RefusalsLeaveTheOutputUntouched)
{
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t in[8] = {0}, out[8];
    memset(out, 0xAB, sizeof out);
    using Fn = int32_t (*)(void *, const void *, int32_t, const void *, uint32_t);
    // Both functions take the same parameters, namely output, input, length, key and key length,
    // so one loop covers the two.
    for (Fn fn : {Fn(VerIdAzav_SecurityDes_encrypt), Fn(VerIdAzav_SecurityDes_decrypt)}) {
        EXPECT_EQ(fn(nullptr, in, 8, key, 8), -1);
        EXPECT_EQ(fn(out, nullptr, 8, key, 8), -1);
        EXPECT_EQ(fn(out, in, 8, nullptr, 8), -1);
        EXPECT_EQ(fn(out, in, 0, key, 8), -1);
        EXPECT_EQ(fn(out, in, -8, key, 8), -1);
        for (uint8_t b : out)
            EXPECT_EQ(b, 0xAB);
    }
}

// Every call keeps its state to itself: threads enciphering at once agree with one alone.
TEST(SecurityDesConcurrent, ThreadsAgree)
{
    std::mt19937 rng(8);
    const auto data = randomBytes(rng, 256);
    const auto key = randomBytes(rng, 16);
    // Made before the threads start: slot 0 with an 8-byte key, slot 1 with 16 bytes, matching t %
    // 2 below.
    std::vector<uint8_t> expected[2] = {std::vector<uint8_t>(256), std::vector<uint8_t>(256)};
    for (int t = 0; t < 2; ++t)
        VerIdAzav_SecurityDes_encrypt(expected[t].data(), data.data(), 256, key.data(), t ? 16 : 8);
    // One counter per thread, so no lock is needed; they are read after join.
    int wrong[4] = {0};
    Workers workers;
    // t is captured by value, because the loop changes it while earlier threads run.
    for (int t = 0; t < 4; ++t)
        workers.start([&, t] {
            std::vector<uint8_t> out(256), back(256);
            const uint32_t keyLen = t % 2 ? 16 : 8;
            for (int i = 0; i < 200; ++i) {
                VerIdAzav_SecurityDes_encrypt(out.data(), data.data(), 256, key.data(), keyLen);
                VerIdAzav_SecurityDes_decrypt(back.data(), out.data(), 256, key.data(), keyLen);
                wrong[t] += out != expected[t % 2] || back != data;
            }
        });
    workers.join();
    for (int w : wrong)
        EXPECT_EQ(w, 0);
}

} // namespace security_des_test
