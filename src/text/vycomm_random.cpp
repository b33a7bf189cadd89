// SPDX-License-Identifier: MIT
// Random values, and the byte-rotation scramble of hexadecimal texts. No state between calls: the
// generator is seeded and drawn within each call (the C library's rand() sequence is left alone),
// and the scramble works in a 16-byte buffer of its own.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "internal/log.hpp"
#include "internal/os.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/clock.h"
#include "veridazav/random.h"

namespace
{

constexpr const char kDevice[] = "/dev/urandom";

// The generator value of a seed (a local generator: the C library's rand() state is left
// alone). Each input bit affects every output bit.
uint32_t generate(uint32_t seed)
{
    uint32_t x = seed + 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// Reads exactly n bytes, retrying interrupted reads; false on a failure or an early end.
bool readFully(int fd, void *p, size_t n)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    while (n) {
        const ssize_t got = read(fd, b, n);
        if (got > 0) {
            b += got;
            n -= static_cast<size_t>(got);
        } else if (got == 0 || !vy::isRetryErrno(errno)) {
            return false;
        }
    }
    return true;
}

inline char rotate(char ch, unsigned k, bool left)
{
    const unsigned c = static_cast<unsigned char>(ch);
    k &= 7;
    if (k == 0)
        return ch;
    return static_cast<char>(left ? (c << k) | (c >> (8 - k)) : (c >> k) | (c << (8 - k)));
}

// The leading hexadecimal digits as a number: 0 without any, 0xFFFFFFFF when out of range.
uint32_t readHex(const char *s)
{
    uint64_t v = 0;
    for (int d; (d = vy::hexValue(*s)) >= 0; ++s) {
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFu)
            v = 0x100000000u; // stays out of range
    }
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Rotates the bytes of a zero-filled 16-byte buffer, copies its text out and reads it back.
uint32_t rotateText(char (&buf)[16], uint32_t shift, char *pOut, bool left)
{
    for (unsigned i = 0; i < 15; ++i)
        buf[i] = rotate(buf[i], shift + 1 + i, left);
    if (pOut)
        strcpy(pOut, buf);
    return readHex(buf);
}

} // namespace

extern "C" {

VY_API uint32_t VerIdAzav_Random_get(void)
{
    const uint64_t nowUs = VerIdAzav_Time_getNowUs();
    const uint64_t bootUs = VerIdAzav_Time_getUsSinceBoot();
    uint32_t r = generate(static_cast<uint32_t>((nowUs % 65536) * 65536 + bootUs % 65536));
    vy::UniqueFd fd(open(kDevice, O_RDONLY | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT)
        return r;
    uint32_t word = 0;
    if (!fd.valid() || !readFully(fd.get(), &word, sizeof word)) {
        VY_LOG_ERR("read %s failed", kDevice);
        return r;
    }
    return r ^ word;
}

VY_API uint32_t VerIdAzav_Random_procNum(uint32_t num, uint32_t shift, char *pOut, int32_t bLeft)
{
    char buf[16] = {0};
    snprintf(buf, sizeof buf, "%08X", num);
    return rotateText(buf, shift, pOut, bLeft != 0);
}

VY_API uint32_t VerIdAzav_Random_procString(const void *pData, int32_t count, uint32_t shift,
                                            char *pOut, int32_t bLeft)
{
    char buf[16] = {0};
    if (pData && count > 0)
        memcpy(buf, pData, count < 15 ? static_cast<size_t>(count) : 15);
    return rotateText(buf, shift, pOut, bLeft != 0);
}

} // extern "C"
