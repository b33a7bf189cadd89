// SPDX-License-Identifier: MIT
// Shared helpers of the fuzz targets: a reader that turns the fuzzer's bytes into operations and
// arguments, and a quiet log level (every target logs nothing, so that runs stay fast).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <veridazav.h>

namespace vy::fuzz
{

// Stops the run with a message when an expectation of the target does not hold.
#define VY_FUZZ_CHECK(cond)                                                                        \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

inline void quiet()
{
    VerIdAzav_Debug_setLevel(0);
    VerIdAzav_System_setDebugOn(0);
}

class Input
{
  public:
    Input(const uint8_t *p, size_t n) : p_(p), n_(n) {}

    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }

    uint8_t byte()
    {
        if (!n_)
            return 0;
        --n_;
        return *p_++;
    }

    uint32_t u16() { return byte() | static_cast<uint32_t>(byte()) << 8; }

    // Up to max bytes, as given.
    std::string bytes(size_t max)
    {
        size_t n = max < n_ ? max : n_;
        std::string s(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        n_ -= n;
        return s;
    }

    // A length byte then that many bytes (at most max).
    std::string chunk(size_t max) { return bytes(byte() % (max + 1)); }

    // The rest.
    std::string rest() { return bytes(n_); }

  private:
    const uint8_t *p_;
    size_t n_;
};

} // namespace vy::fuzz
