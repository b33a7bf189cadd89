// SPDX-License-Identifier: MIT
// Ring buffer throughput against plain memcpy of the same bytes: one thread moving 4 KiB chunks,
// a writer and a reader thread streaming through a 64 KiB ring, and packets cut out of a stream.
// The two-thread stream runs on two fixed CPUs and is measured against the same two-thread
// hand-off through a lock-free buffer (the cost of moving the bytes between cores) as well as
// against a one-thread memcpy. Prints each pair's ratio.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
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

// The two threads of a stream run on the first two CPUs this process may use: unpinned, the
// scheduler sometimes puts both on one CPU, where they take turns with a hot cache, and the
// figure jumps between that and a real hand-off between cores.
struct CpuPair {
    int a = -1, b = -1;
    CpuPair()
    {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) != 0)
            return;
        for (int c = 0; c < CPU_SETSIZE && b < 0; ++c)
            if (CPU_ISSET(c, &set))
                (a < 0 ? a : b) = c;
        if (b < 0)
            a = -1;
    }
};
const CpuPair g_cpus;

void pinTo(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// Runs writer() on one CPU of the pair and reader() on the other; the calling thread keeps its
// affinity afterwards.
template <class W, class R> void onTwoCpus(W writer, R reader)
{
    cpu_set_t saved;
    pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved);
    pinTo(g_cpus.a);
    std::thread t([&] {
        pinTo(g_cpus.b);
        writer();
    });
    reader();
    t.join();
    pthread_setaffinity_np(pthread_self(), sizeof(saved), &saved);
}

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

// 16 MiB from a writer thread to a reader thread through a 64 KiB ring, in pieces of the
// argument's size. A side that finds the ring full or empty yields and tries again.
void BM_RingTwoThreads(benchmark::State &state)
{
    const uint32_t chunk = (uint32_t)state.range(0);
    RingBuffer *ring = makeRing(kRing);
    std::vector<uint8_t> src(chunk, 0x5A), dst(chunk);
    for (auto _ : state) {
        onTwoCpus(
            [&] {
                size_t sent = 0;
                while (sent < kStream) {
                    int32_t n = VerIdAzav_RingBuffer_write(ring, src.data(), chunk);
                    if (n > 0)
                        sent += (size_t)n;
                    else
                        std::this_thread::yield();
                }
            },
            [&] {
                size_t got = 0;
                while (got < kStream) {
                    int32_t n = VerIdAzav_RingBuffer_readAndFree(ring, dst.data(), chunk);
                    if (n > 0)
                        got += (size_t)n;
                    else
                        std::this_thread::yield();
                    benchmark::DoNotOptimize(dst.data());
                }
            });
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kStream));
    VerIdAzav_RingBuffer_destroy(&ring);
}

// The peer of the same shape: the same threads and CPUs, the same copies in and out of a 64 KiB
// buffer, handed over by two atomic counters instead of a mutex.
void BM_LockFreeTwoThreads(benchmark::State &state)
{
    const uint32_t chunk = (uint32_t)state.range(0);
    std::vector<uint8_t> buf(kRing), src(chunk, 0x5A), dst(chunk);
    for (auto _ : state) {
        alignas(64) std::atomic<size_t> produced{0};
        alignas(64) std::atomic<size_t> consumed{0};
        onTwoCpus(
            [&] {
                for (size_t sent = 0; sent < kStream;) {
                    if (sent + chunk - consumed.load(std::memory_order_acquire) > kRing) {
                        std::this_thread::yield();
                        continue;
                    }
                    memcpy(buf.data() + sent % kRing, src.data(), chunk);
                    sent += chunk;
                    produced.store(sent, std::memory_order_release);
                }
            },
            [&] {
                for (size_t got = 0; got < kStream;) {
                    if (produced.load(std::memory_order_acquire) - got < chunk) {
                        std::this_thread::yield();
                        continue;
                    }
                    memcpy(dst.data(), buf.data() + got % kRing, chunk);
                    benchmark::DoNotOptimize(dst.data());
                    got += chunk;
                    consumed.store(got, std::memory_order_release);
                }
            });
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kStream));
}

// The one-thread peer: the same 16 MiB copied in and out in pieces of the same size.
void BM_MemcpyStream(benchmark::State &state)
{
    const uint32_t chunk = (uint32_t)state.range(0);
    Blocks b(kRing);
    for (auto _ : state) {
        size_t off = 0;
        for (size_t moved = 0; moved < kStream; moved += chunk) {
            memcpy(b.mid + off, b.src, chunk);
            memcpy(b.dst, b.mid + off, chunk);
            benchmark::DoNotOptimize(b.dst);
            off = (off + chunk) % kRing;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kStream));
}

// A stream of 256-byte packets, each written and then cut out with readOnePacketAndFree while
// eight more wait in the ring (as when a reader lags behind a burst).
void BM_RingPacket256(benchmark::State &state)
{
    RingBuffer *ring = makeRing(4096);
    Packet pkt = {};
    KeyValue kv = {};
    std::vector<uint8_t> value(256 - 20 - 4, 'v');
    kv.keyLen = 4;
    kv.pKey = (char *)"cmd";
    kv.valueLen = (uint16_t)value.size();
    kv.pValue = (char *)value.data();
    VerIdAzav_Packet_make(&kv, 1, &pkt);
    for (int i = 0; i < 8; ++i)
        VerIdAzav_RingBuffer_write(ring, pkt.pPackData, pkt.packLen);
    for (auto _ : state) {
        VerIdAzav_RingBuffer_write(ring, pkt.pPackData, pkt.packLen);
        RawPacket out;
        VerIdAzav_Packet_init(&out);
        VerIdAzav_RingBuffer_readOnePacketAndFree(ring, &out);
        benchmark::DoNotOptimize(out.pPackData);
        VerIdAzav_Packet_free((Packet *)&out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * pkt.packLen);
    VerIdAzav_Packet_free(&pkt);
    VerIdAzav_RingBuffer_destroy(&ring);
}

// The peer: a copy in, a heap block and a copy out of the same bytes.
void BM_MemcpyPacket256(benchmark::State &state)
{
    Blocks b;
    for (auto _ : state) {
        memcpy(b.mid, b.src, 256);
        uint8_t *p = (uint8_t *)malloc(256);
        memcpy(p, b.mid, 256);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 256);
}

BENCHMARK(BM_RingWriteRead4K);
BENCHMARK(BM_Memcpy2x4K);
BENCHMARK(BM_RingPacket256);
BENCHMARK(BM_MemcpyPacket256);
BENCHMARK(BM_RingTwoThreads)->Arg(4096)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LockFreeTwoThreads)
    ->Arg(4096)
    ->Arg(16384)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyStream)->Arg(4096)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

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
        printf("%-56s ours %10.1f  peer %10.1f  (%s per iteration)  ratio %.2f\n", what, a->second,
               b->second, ours.find("/real_time") != std::string::npos ? "ms" : "ns",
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
    reporter.printRatio("readOnePacketAndFree 256 B vs memcpy+malloc", "BM_RingPacket256",
                        "BM_MemcpyPacket256");
    for (const char *arg : {"4096", "16384"}) {
        std::string ring = std::string("BM_RingTwoThreads/") + arg + "/real_time";
        std::string lockFree = std::string("BM_LockFreeTwoThreads/") + arg + "/real_time";
        std::string memcpyStream = std::string("BM_MemcpyStream/") + arg + "/real_time";
        std::string what = std::string("16 MiB, 2 threads, ") + arg + " B pieces";
        reporter.printRatio((what + " vs lock-free").c_str(), ring, lockFree);
        reporter.printRatio((what + " vs 1-thread memcpy").c_str(), ring, memcpyStream);
    }
    if (g_cpus.b >= 0)
        printf("two-thread runs on CPUs %d and %d\n", g_cpus.a, g_cpus.b);
    benchmark::Shutdown();
    return 0;
}
