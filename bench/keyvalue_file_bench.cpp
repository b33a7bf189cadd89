// Settings files: getKeyValue on a 200-line file against a plain fopen/fgets/sscanf reader, and
// storeKeyValue against a plain fopen/fprintf writer of the same pair. storeKeyValue replaces the
// file durably (temporary file, fsync, rename, directory fsync); "truncate_fsync" is the plain
// writer with the fsync that a crash-tolerant in-place write needs; "unchanged" stores the value
// the 200-line file already holds, which costs the lookup and no write. Prints each ratio.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <veridazav.h>

#include "ratio_reporter.hpp"

namespace
{

constexpr int kLines = 200;

struct Files {
    std::string dir, lines, single;
    Files()
    {
        char tmpl[] = "/tmp/vy_bench_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        dir = tmpl;
        lines = dir + "/settings.conf";
        single = dir + "/pair.conf";
        FILE *f = fopen(lines.c_str(), "w");
        for (int i = 0; i < kLines; ++i)
            fprintf(f, "key%03d=value%03d\n", i, i);
        fclose(f);
    }
    ~Files()
    {
        unlink(lines.c_str());
        unlink(single.c_str());
        rmdir(dir.c_str());
    }
};

Files &files()
{
    static Files f;
    return f;
}

const char *const kKey = "key150"; // three quarters down the file

void BM_getOurs(benchmark::State &state)
{
    char value[64];
    for (auto _ : state) {
        if (VerIdAzav_File_getKeyValue(files().lines.c_str(), kKey, '=', value, sizeof value) != 0)
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_getPlain(benchmark::State &state)
{
    char line[256], key[64], value[64];
    for (auto _ : state) {
        FILE *f = fopen(files().lines.c_str(), "r");
        bool found = false;
        while (!found && fgets(line, sizeof line, f))
            found = sscanf(line, "%63[^=]=%63s", key, value) == 2 && strcmp(key, kKey) == 0;
        fclose(f);
        if (!found)
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_storeOurs(benchmark::State &state)
{
    int n = 0;
    for (auto _ : state) {
        // Alternating values: every call really writes.
        if (VerIdAzav_File_storeKeyValue(files().single.c_str(), "mode", '=',
                                         n++ % 2 ? "auto" : "manual") != 0)
            state.SkipWithError("store failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_storeUnchanged(benchmark::State &state)
{
    for (auto _ : state) {
        if (VerIdAzav_File_storeKeyValue(files().lines.c_str(), kKey, '=', "value150") != 0)
            state.SkipWithError("store failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void plainStore(benchmark::State &state, bool bSync)
{
    int n = 0;
    for (auto _ : state) {
        FILE *f = fopen(files().single.c_str(), "w");
        fprintf(f, "mode=%s", n++ % 2 ? "auto" : "manual");
        if (bSync) {
            fflush(f);
            fsync(fileno(f));
        }
        fclose(f);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_storePlain(benchmark::State &state)
{
    plainStore(state, false);
}

void BM_storeTruncateFsync(benchmark::State &state)
{
    plainStore(state, true);
}

BENCHMARK(BM_getOurs)->Name("get/ours/200");
BENCHMARK(BM_getPlain)->Name("get/plain/200");
BENCHMARK(BM_storeOurs)->Name("store/ours/200")->UseRealTime();
BENCHMARK(BM_storeTruncateFsync)->Name("store/truncate_fsync/200")->UseRealTime();
BENCHMARK(BM_storeUnchanged)->Name("store/unchanged/200")->UseRealTime();
BENCHMARK(BM_storePlain)->Name("store/plain/200")->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    VerIdAzav_Debug_setLevel(0); // the lookups before a store log nothing worth timing
    benchmark::Initialize(&argc, argv);
    vy::bench::RatioReporter reporter("items_per_second", "plain",
                                      {"ours", "truncate_fsync", "unchanged"}, "k/s", 1e3);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
