// SPDX-License-Identifier: MIT
// CRC-32 throughput: the library's path against zlib's crc32(), and each path forced: every
// hardware path this processor runs ("vpclmul", the wide fold; "pclmul", the 128-bit fold;
// "armv8") and the portable table path, the one used where the processor has none.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "internal/crc32.hpp"
#include "byte_rate.hpp"
#include "ratio_reporter.hpp"

namespace
{

using vy::bench::makeData;
using vy::bench::setBytes;

// The path the library picks on this processor.
vy::Crc32UpdateFn oursPath()
{
    vy::Crc32UpdateFn fn = vy::crc32AcceleratedPath();
    return fn ? fn : vy::crc32UpdatePortable;
}

void run(benchmark::State &state, vy::Crc32UpdateFn fn)
{
    const auto data = makeData(static_cast<size_t>(state.range(0)));
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = fn(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    setBytes(state);
}

void BM_ours(benchmark::State &state)
{
    run(state, oursPath());
}

void BM_forced(benchmark::State &state, vy::Crc32UpdateFn fn)
{
    run(state, fn);
}

void BM_portable(benchmark::State &state)
{
    run(state, vy::crc32UpdatePortable);
}

void BM_zlib(benchmark::State &state)
{
    run(state, [](uint32_t crc, const uint8_t *p, size_t n) {
        return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
    });
}

// Registered size by size, every path and zlib next to each other, so that a change in the
// machine's load between runs touches them alike. 16 and 32 bytes: packet heads; 256 to 1024:
// around the wide fold's break-even.
void registerAll()
{
    const vy::Crc32Paths paths = vy::crc32HardwarePaths();
    for (int64_t n : {16, 32, 64, 128, 256, 384, 512, 768, 1024, 4096, 65536}) {
        benchmark::RegisterBenchmark("crc32/ours", BM_ours)->Arg(n);
        for (size_t i = 0; i < paths.n; ++i)
            benchmark::RegisterBenchmark((std::string("crc32/") + paths.at[i].name).c_str(),
                                         BM_forced, paths.at[i].fn)
                ->Arg(n);
        benchmark::RegisterBenchmark("crc32/portable", BM_portable)->Arg(n);
        benchmark::RegisterBenchmark("crc32/zlib", BM_zlib)->Arg(n);
    }
}

} // namespace

int main(int argc, char **argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    vy::bench::RatioReporter reporter("bytes_per_second", "zlib",
                                      {"ours", "vpclmul", "pclmul", "armv8", "portable"}, "GB/s",
                                      1e9);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (vy::crc32AcceleratedPath() == nullptr)
        printf("(no hardware CRC path on this processor: ours is the portable path)\n");
    benchmark::Shutdown();
    return 0;
}
