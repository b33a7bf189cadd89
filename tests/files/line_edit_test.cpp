/*
 * Checks the functions that edit line-based files: replacing or appending one line, merging
 * missing lines, and merging key and value pairs. Each test writes its input files, runs the edit
 * and compares the complete result, so lost, reordered or joined lines show up. The log text is
 * compared too where it reveals the order of the inner steps. Further tests send lines of about
 * 10,000 bytes through the rewrites and, when VY_FAIL_ALLOC is defined, refuse one allocation
 * after another to show that a file ends up either fully rewritten or unchanged.
 */
#include "support/common.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "support/alloc_failure.hpp"
#include "support/tempdir.hpp"

namespace line_edit_test
{

const char *const kMod = "vycomm_file.cpp";

bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// ------------------------------------------------------------------ overwriteOrAppendLine512

TEST(OverwriteLine, ReplacesAppendsOrCreates)
{
    LogLevelGuard g(0, 0);
    TempDir t;
    const std::string p = t.file("f");
    // The key is compared whole after trimming: " port = 90" matches "port", "portable=1" does
    // not. Every matching line is replaced, so two port lines become two equal ones. A line with
    // an empty key, such as "=lost", is dropped. A new line without a break gets one when it
    // enters an existing file, but is written as given when the file is created.
    struct Case {
        const char *before; // null: no file
        const char *newLine;
        const char *after;
    } cases[] = {
        {"ip=1.2.3.4\nport=80\n", "port=81\n", "ip=1.2.3.4\nport=81\n"},
        {"ip=1.2.3.4\n", "port=81\n", "ip=1.2.3.4\nport=81\n"},
        {nullptr, "port=81\n", "port=81\n"},
        {"port=80\n", "port=81", "port=81\n"},
        {nullptr, "port=81", "port=81"},
        {"port=80\nx=1\n port = 90\n", "port=81\n", "port=81\nx=1\nport=81\n"},
        {"=lost\nportable=1\n", "port=81\n", "portable=1\nport=81\n"},
        // A last line without break is not joined to the appended line.
        {"ip=1.2.3.4", "port=81\n", "ip=1.2.3.4\nport=81\n"},
    };
    for (const Case &c : cases) {
        // Removes the previous row's result, without which the rows for a missing file would find
        // one.
        remove(p.c_str());
        if (c.before)
            writeFile(p, c.before);
        EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", c.newLine), 0)
            << (c.before ? c.before : "(none)");
        EXPECT_EQ(readFile(p), c.after) << (c.before ? c.before : "(none)");
    }
}

TEST(OverwriteLine, UnchangedLineIsNotRewritten)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    TempDir t;
    const std::string p = t.file("f");
    writeFile(p, "ip=1\nport=81\n");
    // Only whole seconds are compared at the end, so a rewrite within the second of creation would
    // go unnoticed without this old date.
    timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), old, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    auto c = capture([&] {
        EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", "port=81\n"), 0);
    });
    // The new line brings its own break into the message, which is why the closing full stop
    // stands on a line of its own.
    EXPECT_EQ(normalize(c.out),
              dbgLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                      "pFilePath: " + p + ", pKey: port, pNewLine: port=81\n.\n") +
                  dbgLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                          "aLine is the same as pNewLine: port=81\n, return OK.\n"));
    struct stat after;
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    // A rewrite through a temporary file and a rename would give a different inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST(OverwriteLine, DropsInvalidLinesAndRefusesLongNewLines)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("f");
    // Neither the comment nor the blank line contains "=". Both are dropped from the file, with
    // one error each in file order, and the call still succeeds.
    writeFile(p, "# note\n\nport=80\n");
    auto c = capture([&] {
        EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", "port=81\n"), 0);
    });
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                                        "Invalid aLine: # note\n, must include '='.\n") +
                                    errLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                                            "Invalid aLine: \n, must include '='.\n"));
    EXPECT_EQ(readFile(p), "port=81\n");

    // The key and "=" take 5 bytes, so 506 digits make 511, one above the limit. The refusal has
    // to come before any write, as the unchanged file below shows.
    const std::string tooLong = "port=" + std::string(506, '9'); // 511 bytes
    int32_t rc = 0;
    c = capture(
        [&] { rc = VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", tooLong.c_str()); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                                        "Fatal: Too long pNewLine, must <= 510.\n"));
    EXPECT_EQ(readFile(p), "port=81\n");
    // Exactly 510 bytes is accepted. The added break isn't counted, so the line takes 511 bytes in
    // the file.
    const std::string longest = tooLong.substr(0, 510);
    EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", longest.c_str()), 0);
    EXPECT_EQ(readFile(p), longest + "\n");

    // A missing file is logged as an error twice, first by the size query and then by the caller,
    // yet the result is 0 because the file is then created.
    c = capture([&] {
        EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(t.file("none").c_str(), "k", "k=1\n"), 0);
    });
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_File_getSize", "open() Failed, " + t.file("none") + "!\n") +
                  errLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                          "VerIdAzav_File_getSize Failed: " + t.file("none") + ".\n"));
    EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(nullptr, "k", "k=1"), -1);
}

// ------------------------------------------------------------------ merge

TEST(Merge, AppendsOnlyMissingLines)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string src = t.file("src"), dst = t.file("dst");
    writeFile(src, "a\nb\n");
    writeFile(dst, "b\n");
    int32_t rc = -1;
    auto c = capture([&] { rc = VerIdAzav_File_merge(src.c_str(), dst.c_str(), 64); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(dst), "b\na\n");
    // The log traces the algorithm. For each source line File_isLineExist scans the destination:
    // "a" is compared with "b", not found and appended. For "b" the scan stops at the first line,
    // so the newly appended "a" isn't logged.
    EXPECT_EQ(normalize(c.out), infoLine(kMod, "VerIdAzav_File_merge", "aLine: a\r\n") +
                                    infoLine(kMod, "File_isLineExist", "aLine: b\n") +
                                    infoLine(kMod, "VerIdAzav_File_merge", "aLine: b\r\n") +
                                    infoLine(kMod, "File_isLineExist", "aLine: b\n"));
    // A return of 0 means that something was appended. Running the same merge again therefore
    // gives -1, and callers can't take that value alone as a failure.
    capture([&] { rc = VerIdAzav_File_merge(src.c_str(), dst.c_str(), 64); });
    EXPECT_EQ(rc, -1); // nothing to append
    EXPECT_EQ(readFile(dst), "b\na\n");

    // Lines of white space are skipped before the lookup, so nothing is logged, but the result is
    // again -1.
    writeFile(src, "  \n\t\n");
    c = capture([&] { rc = VerIdAzav_File_merge(src.c_str(), dst.c_str(), 64); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.out, "");
    // Unlike a blank source, an empty one is rejected by its size and logged as an error.
    writeFile(src, "");
    c = capture([&] { rc = VerIdAzav_File_merge(src.c_str(), dst.c_str(), 64); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_merge",
                                        "Invalid fileSize: 0, pFileSrc: " + src + "!\n"));

    // A missing destination is created by the appends.
    writeFile(src, "x\n");
    const std::string fresh = t.file("fresh");
    c = capture([&] { rc = VerIdAzav_File_merge(src.c_str(), fresh.c_str(), 64); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(fresh), "x\n");
    // Looks for a fragment instead of comparing everything: the failed open of the missing
    // destination is logged even though the merge succeeds.
    EXPECT_NE(c.err.find("fopen(): " + fresh), std::string::npos);
}

TEST(Merge, AppendOneLine)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("f");
    // The first call creates the file, and each call adds the line break itself. A missing
    // directory is not created, so the last call fails.
    EXPECT_EQ(VerIdAzav_File_appendOneLine(p.c_str(), "one"), 0);
    EXPECT_EQ(VerIdAzav_File_appendOneLine(p.c_str(), "two"), 0);
    EXPECT_EQ(readFile(p), "one\ntwo\n");
    int32_t rc = 0;
    auto c = capture([&] { rc = VerIdAzav_File_appendOneLine(t.file("no/f").c_str(), "x"); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_File_appendOneLine", "fopen(): " + t.file("no/f") + "\n"));
}

// ------------------------------------------------------------------ mergeKeyVal

TEST(MergeKeyVal, MergesPairsIntoTheDestination)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string src = t.file("src"), dst = t.file("dst");
    writeFile(src, "x=1\ny=2\n");
    writeFile(dst, "y=0\nz=3\ny=5\n");
    // The destination holds y twice. The first is removed and the later one stays in its place
    // with the source's value 2, which puts y after z. The key x is new and goes to the end.
    EXPECT_EQ(VerIdAzav_File_mergeKeyVal(src.c_str(), dst.c_str(), "=", 128), 0);
    EXPECT_EQ(readFile(dst), "z=3\ny=2\nx=1\n");

    const std::string none = t.file("none");
    int32_t rc = -1;
    // For the destination, a missing file is an ordinary case reported as information; for the
    // source, further down, it is an error.
    auto c = capture([&] { rc = VerIdAzav_File_mergeKeyVal(src.c_str(), none.c_str(), "=", 128); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(none), "x=1\ny=2\n");
    EXPECT_EQ(normalize(c.out),
              infoLine(kMod, "VerIdAzav_File_mergeKeyVal",
                       "VerIdAzav_File_KeyValueMgr_parse() Failed, File Not Exist, Will Create "
                       "Later: " +
                           none + "!\n"));

    // The file exists but yields no pairs, so it gets a message different from the missing one.
    // The comment is lost in the rewrite.
    writeFile(dst, "# only a comment\n");
    c = capture([&] { rc = VerIdAzav_File_mergeKeyVal(src.c_str(), dst.c_str(), "=", 128); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(dst), "x=1\ny=2\n");
    EXPECT_EQ(normalize(c.out), infoLine(kMod, "VerIdAzav_File_mergeKeyVal",
                                         "VerIdAzav_File_KeyValueMgr_parse(), pFileDst: " + dst +
                                             " exist, But empty!\n"));

    // The earlier merge created this file, so it has to go before it can serve as a missing
    // source.
    remove(none.c_str());
    c = capture([&] { rc = VerIdAzav_File_mergeKeyVal(none.c_str(), dst.c_str(), "=", 128); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_File_KeyValueMgr_parse", "fopen() Failed: " + none + "\n") +
                  errLine(kMod, "VerIdAzav_File_mergeKeyVal",
                          "VerIdAzav_File_KeyValueMgr_parse() Failed, pFileSrc: " + none + "!\n"));
    EXPECT_EQ(readFile(dst), "x=1\ny=2\n");

    // A source pair without value leaves the destination's value as it is.
    writeFile(src, "x=\nw=\n");
    writeFile(dst, "x=1\n");
    EXPECT_EQ(VerIdAzav_File_mergeKeyVal(src.c_str(), dst.c_str(), "=", 128), 0);
    // A key without value is still added when the destination lacks it, as w shows.
    EXPECT_EQ(readFile(dst), "x=1\nw=\n");
}

// ------------------------------------------------------------------ long lines

TEST(LongLines, OtherKeysPassTheRewritesUnchanged)
{
    LogLevelGuard g(0, 0);
    TempDir t;
    const std::string longLine = "blob=" + std::string(9995, 'b'); // 10,000 bytes
    const std::string p = t.file("f");

    writeFile(p, "a=1\n" + longLine + "\nport=80\n");
    // The 512 in the name doesn't limit lines already in the file; the new line has its own limit
    // of 510 bytes.
    EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", "port=81\n"), 0);
    EXPECT_EQ(readFile(p), "a=1\n" + longLine + "\nport=81\n");

    writeFile(p, "a=1\n" + longLine + "\nport=80\n");
    EXPECT_EQ(VerIdAzav_File_restoreKeyValueS32(p.c_str(), "port", "=", 81), 0);
    EXPECT_EQ(readFile(p), "a=1\n" + longLine + "\nport=81\n");

    const std::string src = t.file("src");
    writeFile(src, "port=82\nsrcblob=" + std::string(10000, 's') + "\n");
    writeFile(p, "a=1\n" + longLine + "\nport=80\n");
    // The 64 passed here doesn't cut lines: the destination's 10,000 bytes and the source's 10,008
    // both arrive whole.
    EXPECT_EQ(VerIdAzav_File_mergeKeyVal(src.c_str(), p.c_str(), "=", 64), 0);
    EXPECT_EQ(readFile(p),
              "a=1\n" + longLine + "\nport=82\nsrcblob=" + std::string(10000, 's') + "\n");
}

// ------------------------------------------------------------------ allocation failures

#ifdef VY_FAIL_ALLOC
// Whichever allocation fails, each rewrite either completes or leaves the file as it was.
TEST(Rewrites, AllocationFailuresLeaveTheFileWholeAndOld)
{
    LogLevelGuard g(0, 0);
    TempDir t;
    const std::string p = t.file("f"), src = t.file("src");
    // Includes a comment that every operation drops, so a finished rewrite differs from this text
    // in more than the port.
    const std::string before = "# c\na=1\nport=80\nz=9\n";
    struct Op {
        const char *name;
        std::function<int32_t()> run;
        // The whole content expected whenever run returns 0, even if an allocation was refused on
        // the way.
        std::string after;
    } ops[] = {
        {"overwriteOrAppendLine512",
         [&] { return VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", "port=81\n"); },
         "a=1\nport=81\nz=9\n"},
        {"restoreKeyValueS32",
         [&] { return VerIdAzav_File_restoreKeyValueS32(p.c_str(), "port", "=", 81); },
         "a=1\nport=81\nz=9\n"},
        {"mergeKeyVal", [&] { return VerIdAzav_File_mergeKeyVal(src.c_str(), p.c_str(), "=", 64); },
         "a=1\nport=81\nz=9\n"},
    };
    // Written once, because none of the operations changes the source file.
    writeFile(src, "port=81\n");
    for (const Op &op : ops) {
        int failures = 0;
        // n is how many allocations succeed before one is refused: 0 refuses the first, 1 the
        // second. The bound of 200 keeps the loop finite, and an operation needing more would be
        // covered only up to there.
        for (int n = 0; n < 200; ++n) {
            // Restores the start state, since the previous round may have finished its rewrite. It
            // comes before arming the counter because the test's own string work could use up
            // allocations.
            writeFile(p, before);
            g_allocsBeforeFailure = n;
            const int32_t rc = op.run();
            const bool bFailed = g_allocsBeforeFailure < 0; // the n-th allocation was refused
            // Must come before readFile, whose string may allocate and would otherwise meet a
            // still active counter.
            g_allocsBeforeFailure = -1;
            const std::string now = readFile(p);
            if (rc == 0) {
                EXPECT_EQ(now, op.after) << op.name << " n=" << n;
            } else {
                EXPECT_EQ(now, before) << op.name << " n=" << n;
                ++failures;
            }
            if (!bFailed)
                break; // the call needed fewer than n allocations: all were covered
        }
        // Without this check the test would also pass if the counter never reached the library and
        // no refusal took place.
        EXPECT_GT(failures, 0) << op.name;
    }
}
#endif

} // namespace line_edit_test
