// Ring buffer throughput against plain memcpy of the same bytes: one thread moving 4 KiB chunks,
// and a writer and a reader thread streaming through a 64 KiB ring. Prints each pair's ratio.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <veridazav.h>

namespace
{

constexpr uint32_t kChunk = 4096;
constexpr uint32_t kRing = 64 * 1024;
constexpr size_t kStream = 16 * 1024 * 1024;

// Source, intermediate and destination blocks of the single-thread pair, placed so that their
// addresses differ modulo 4 KiB (equal low address bits make loads wait on unrelated stores).
struct Blocks {
    explicit Blocks(size_t midSize = kChunk)
        : arena(2 * kChunk + midSize + 1024, 0x5A), src(arena.data()),
          dst(arena.data() + kChunk + 448), mid(arena.data() + 2 * kChunk + 704)
    {
    }
    std::vector<uint8_t> arena;
    uint8_t *src, *dst, *mid;
};

RingBuffer *makeRing(uint32_t size)
{
    RingBufferAttr attr = {};
    attr.bufSize = size;
    snprintf(attr.aName, sizeof(attr.aName), "bench");
    RingBuffer *p = nullptr;
    if (VerIdAzav_RingBuffer_create(&p, &attr) != 0)
        return nullptr;
    return p;
}

// Write plus readAndFree of one 4 KiB chunk. The ring is not a multiple of the chunk, so chunks
// regularly run across the end of the storage.
void BM_RingWriteRead4K(benchmark::State &state)
{
    RingBuffer *ring = makeRing(kRing + 1024);
    Blocks b;
    for (auto _ : state) {
        VerIdAzav_RingBuffer_write(ring, b.src, kChunk);
        VerIdAzav_RingBuffer_readAndFree(ring, b.dst, kChunk);
        benchmark::DoNotOptimize(b.dst);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kChunk);
    VerIdAzav_RingBuffer_destroy(&ring);
}

// The peer: the copy in and the copy out of the same bytes.
void BM_Memcpy2x4K(benchmark::State &state)
{
    Blocks b;
    for (auto _ : state) {
        memcpy(b.mid, b.src, kChunk);
        memcpy(b.dst, b.mid, kChunk);
        benchmark::DoNotOptimize(b.dst);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kChunk);
}

// 16 MiB from a writer thread to this thread through a 64 KiB ring, in 4 KiB pieces.
void BM_RingTwoThreads(benchmark::State &state)
{
    RingBuffer *ring = makeRing(kRing);
    Blocks b;
    for (auto _ : state) {
        std::thread writer([&] {
            size_t sent = 0;
            while (sent < kStream) {
                int32_t n = VerIdAzav_RingBuffer_write(ring, b.src, kChunk);
                if (n > 0)
                    sent += (size_t)n;
                else
                    std::this_thread::yield();
            }
        });
        size_t got = 0;
        while (got < kStream) {
            int32_t n = VerIdAzav_RingBuffer_readAndFree(ring, b.dst, kChunk);
            if (n > 0)
                got += (size_t)n;
            else
                std::this_thread::yield();
            benchmark::DoNotOptimize(b.dst);
        }
        writer.join();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kStream));
    VerIdAzav_RingBuffer_destroy(&ring);
}

// The peer: the same 16 MiB copied in and out in 4 KiB pieces on one thread.
void BM_MemcpyStream(benchmark::State &state)
{
    Blocks b(kRing);
    for (auto _ : state) {
        size_t off = 0;
        for (size_t moved = 0; moved < kStream; moved += kChunk) {
            memcpy(b.mid + off, b.src, kChunk);
            memcpy(b.dst, b.mid + off, kChunk);
            benchmark::DoNotOptimize(b.dst);
            off = (off + kChunk) % kRing;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kStream));
}

BENCHMARK(BM_RingWriteRead4K);
BENCHMARK(BM_Memcpy2x4K);
BENCHMARK(BM_RingTwoThreads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyStream)->UseRealTime()->Unit(benchmark::kMillisecond);

// Console output as usual, plus the time per iteration of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio(const char *what, const std::string &ours, const std::string &peer) const
    {
        auto a = times_.find(ours), b = times_.find(peer);
        if (a == times_.end() || b == times_.end() || b->second <= 0)
            return;
        printf("%-44s ours %10.1f  peer %10.1f  (%s per iteration)  ratio %.2f\n", what, a->second,
               b->second, ours.find("Threads") != std::string::npos ? "ms" : "ns",
               a->second / b->second);
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv)
{
    // The ring logs an info line each time the read position wraps; keep the figures clean.
    VerIdAzav_Debug_setLevel(0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    reporter.printRatio("ring write+readAndFree 4 KiB vs 2x memcpy", "BM_RingWriteRead4K",
                        "BM_Memcpy2x4K");
    reporter.printRatio("16 MiB, 2 threads, 64 KiB ring vs memcpy", "BM_RingTwoThreads/real_time",
                        "BM_MemcpyStream/real_time");
    benchmark::Shutdown();
    return 0;
}
