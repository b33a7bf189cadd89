// SPDX-License-Identifier: MIT
// Settings files of 200 lines: getKeyValue against a plain fopen/fgets/sscanf reader, and
// storeKeyValue of a changed value against a plain fopen/fprintf writer of the same 200 lines.
// storeKeyValue replaces the file durably (temporary file, fsync, rename, directory fsync);
// "truncate_fsync" is the plain writer with the fsync that a crash-tolerant in-place write needs;
// "unchanged" stores the value the file already holds, which costs the lookup and no write.
// Prints each ratio.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <veridazav.h>

#include "plain_files.hpp"
#include "ratio_reporter.hpp"

namespace
{

constexpr int kLines = 200;

// The 200 lines, key150 holding the given value: the plain writer's whole work.
void printLines(FILE *f, const char *value150)
{
    for (int i = 0; i < kLines; ++i) {
        if (i == 150)
            fprintf(f, "key150=%s\n", value150);
        else
            fprintf(f, "key%03d=value%03d\n", i, i);
    }
}

struct Files {
    std::string dir, lines, stored;
    Files()
    {
        char tmpl[] = "/tmp/vy_bench_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        dir = tmpl;
        lines = dir + "/settings.conf";
        stored = dir + "/stored.conf";
        writeLines(lines, "value150");
        writeLines(stored, "value150");
    }
    static void writeLines(const std::string &path, const char *value150)
    {
        FILE *f = fopen(path.c_str(), "w");
        if (!f)
            abort();
        printLines(f, value150);
        fclose(f);
    }
    ~Files()
    {
        unlink(lines.c_str());
        unlink(stored.c_str());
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
    char value[64];
    for (auto _ : state) {
        if (!vy::bench::plainGet(files().lines.c_str(), kKey, value))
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
        if (VerIdAzav_File_storeKeyValue(files().stored.c_str(), kKey, '=',
                                         n++ % 2 ? "value150" : "other150") != 0)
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
        FILE *f = fopen(files().stored.c_str(), "w");
        printLines(f, n++ % 2 ? "value150" : "other150");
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
