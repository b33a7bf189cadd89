// SPDX-License-Identifier: MIT
// Inputs and counters of the benchmarks that measure bytes per second.
#pragma once

#include <benchmark/benchmark.h>

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

namespace vy::bench
{

// n bytes of a fixed pseudo-random stream (the same in every run).
inline std::vector<uint8_t> makeData(size_t n)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// The benchmark's argument is its input size: bytes_per_second counts it per iteration.
inline void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace vy::bench
