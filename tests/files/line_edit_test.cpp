// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "internal/text.hpp"
#include "support/alloc_failure.hpp"
#include "support/mount_ns.hpp"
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

// How the File family's lines show bytes of a file: control bytes as \xHH, but the tab (and the
// line break where a line or a text is shown whole); everything else as it is, without a copy.
TEST(EscapedText, ShowsControlBytesAsHex)
{
    using vy::EscapeKeep;
    const std::string longText = std::string(200, 'a') + "\x1b";
    struct Case {
        const char *text;
        EscapeKeep keep;
        std::string shown;
    } cases[] = {
        {"plain \\ text \xc3\xa9", EscapeKeep::Tab, "plain \\ text \xc3\xa9"},
        {"\x1b[2J\a\b\r\x7f\x01\x1f", EscapeKeep::Tab, "\\x1b[2J\\x07\\x08\\x0d\\x7f\\x01\\x1f"},
        {"a\tb\nc", EscapeKeep::Tab, "a\tb\\x0ac"},
        {"a\tb\nc\r\n", EscapeKeep::TabAndBreak, "a\tb\nc\\x0d\n"},
        {longText.c_str(), EscapeKeep::Tab,
         std::string(200, 'a') + "\\x1b"}, // past the inline buffer
        {nullptr, EscapeKeep::Tab, "(null)"},
    };
    for (const Case &tc : cases) {
        const vy::Escaped e(tc.text, tc.keep);
        EXPECT_EQ(e.c_str(), tc.shown);
    }
    const char *pPlain = "no control bytes";
    EXPECT_EQ(vy::Escaped(pPlain).c_str(), pPlain); // shown in place
#ifdef VY_FAIL_ALLOC
    // Without memory for the copy, the shown text is cut to the inline buffer, never left raw.
    g_allocsBeforeFailure = 0;
    const vy::Escaped cut(longText.c_str());
    g_allocsBeforeFailure = -1;
    const std::string shown = cut.c_str();
    EXPECT_EQ(shown, std::string(124, 'a') + "...");
#endif
}

TEST(OverwriteLine, DropsInvalidLinesAndRefusesLongNewLines)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("f");
    // Each dropped line is followed by the line that says where; a hostile line's control bytes
    // are shown escaped (its own break and tabs as they are).
    writeFile(p, "# note\n\nport=80\n\x1b]0;title\x07\tx\r\n");
    auto c = capture([&] {
        EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", "port=81\n"), 0);
    });
    const ModuleLines log(kMod);
    const char *const kFunc = "VerIdAzav_File_overwriteOrAppendLine512";
    EXPECT_EQ(
        normalize(c.err),
        log.err(kFunc, "Invalid aLine: # note\n, must include '='.\n") +
            log.err(kFunc, "in " + p + ", line 1: no '='\n") +
            log.err(kFunc, "Invalid aLine: \n, must include '='.\n") +
            log.err(kFunc, "in " + p + ", line 2: no '='\n") +
            log.err(kFunc, "Invalid aLine: \\x1b]0;title\\x07\tx\\x0d\n, must include '='.\n") +
            log.err(kFunc, "in " + p + ", line 4: no '='\n"));
    EXPECT_EQ(readFile(p), "port=81\n");

    const std::string tooLong = "port=" + std::string(506, '9'); // 511 bytes
    int32_t rc = 0;
    c = capture(
        [&] { rc = VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", tooLong.c_str()); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                                        "Fatal: Too long pNewLine, must <= 510.\n"));
    EXPECT_EQ(readFile(p), "port=81\n");
    const std::string longest = tooLong.substr(0, 510);
    EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", longest.c_str()), 0);
    EXPECT_EQ(readFile(p), longest + "\n");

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
    EXPECT_EQ(normalize(c.out), infoLine(kMod, "VerIdAzav_File_merge", "aLine: a\r\n") +
                                    infoLine(kMod, "File_isLineExist", "aLine: b\n") +
                                    infoLine(kMod, "VerIdAzav_File_merge", "aLine: b\r\n") +
                                    infoLine(kMod, "File_isLineExist", "aLine: b\n"));
    capture([&] { rc = VerIdAzav_File_merge(src.c_str(), dst.c_str(), 64); });
    EXPECT_EQ(rc, -1); // nothing to append
    EXPECT_EQ(readFile(dst), "b\na\n");

    writeFile(src, "  \n\t\n");
    c = capture([&] { rc = VerIdAzav_File_merge(src.c_str(), dst.c_str(), 64); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.out, "");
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
    EXPECT_NE(c.err.find("fopen(): " + fresh), std::string::npos);

    // The lines of both files are shown with their control bytes escaped.
    writeFile(src, "\x1b[2Jx\n");
    writeFile(dst, "y\x1b]0;z\x07w\n"); // trimmed as a line: control bytes inside it stay
    c = capture([&] { rc = VerIdAzav_File_merge(src.c_str(), dst.c_str(), 64); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(normalize(c.out),
              infoLine(kMod, "VerIdAzav_File_merge", "aLine: \\x1b[2Jx\r\n") +
                  infoLine(kMod, "File_isLineExist", "aLine: y\\x1b]0;z\\x07w\n"));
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

// On a full file system the appended bytes fail at the flush: the append reports it.
TEST(Merge, AppendOnAFullFileSystemFails)
{
    TempDir t;
    expectInMountNamespace({t.path()}, [&] {
        const std::string small = t.file("small");
        ASSERT_TRUE(mountSmallTmpfs(small, "64k")) << strerror(errno);
        const std::string p = small + "/f";
        writeFile(p, "");
        writeFile(small + "/fill", std::string(64 * 1024, 'f')); // cut where the space ends
        LogLevelGuard g(0xFFFFFFFFu, 0);
        int32_t rc = 0;
        auto c = capture([&] { rc = VerIdAzav_File_appendOneLine(p.c_str(), "one"); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(normalize(c.err),
                  errLine(kMod, "VerIdAzav_File_appendOneLine",
                          "write() Failed: " + p + ", Error: " + strerror(ENOSPC) + "\n"));
    });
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
    EXPECT_EQ(VerIdAzav_File_overwriteOrAppendLine512(p.c_str(), "port", "port=81\n"), 0);
    EXPECT_EQ(readFile(p), "a=1\n" + longLine + "\nport=81\n");

    writeFile(p, "a=1\n" + longLine + "\nport=80\n");
    EXPECT_EQ(VerIdAzav_File_restoreKeyValueS32(p.c_str(), "port", "=", 81), 0);
    EXPECT_EQ(readFile(p), "a=1\n" + longLine + "\nport=81\n");

    const std::string src = t.file("src");
    writeFile(src, "port=82\nsrcblob=" + std::string(10000, 's') + "\n");
    writeFile(p, "a=1\n" + longLine + "\nport=80\n");
    EXPECT_EQ(VerIdAzav_File_mergeKeyVal(src.c_str(), p.c_str(), "=", 64), 0);
    EXPECT_EQ(readFile(p),
              "a=1\n" + longLine + "\nport=82\nsrcblob=" + std::string(10000, 's') + "\n");
}

// ------------------------------------------------------------------ allocation failures

// ------------------------------------------------------------------ merge results

// A file that is not there, as a source, destination or result.
const std::optional<std::string> kMissing;

struct MergeCase {
    const char *name;
    std::optional<std::string> src;
    std::optional<std::string> dst;
    const char *sep; // mergeKeyVal's separator
    int32_t rc;
    std::optional<std::string> after; // the destination afterwards
};

struct LineMergeCase {
    const char *name;
    std::optional<std::string> src;
    std::optional<std::string> dst;
    int32_t lineSizeMax;
    int32_t rc;
    std::optional<std::string> after;
};

std::optional<std::string> contentOf(const std::string &p)
{
    return exists(p) ? std::optional<std::string>(readFile(p)) : kMissing;
}

// Runs one merge on fresh files, with the log level given (the info lines change how the line
// merge reads its destination, never what it writes).
template <typename Case, typename Fn> void expectMerge(const Case &tc, uint32_t level, Fn merge)
{
    SCOPED_TRACE(std::string(tc.name) + (level ? " (logging)" : ""));
    LogLevelGuard g(level, 0);
    TempDir t;
    const std::string src = t.file("src"), dst = t.file("dst");
    if (tc.src)
        writeFile(src, *tc.src);
    if (tc.dst)
        writeFile(dst, *tc.dst);
    int32_t rc = 0;
    capture([&] { rc = merge(src, dst); });
    EXPECT_EQ(rc, tc.rc);
    EXPECT_EQ(contentOf(dst), tc.after);
}

// Results recorded from the pairwise and per-line merges these replaced: the order of lines,
// which duplicate wins, pieces of long lines and destinations without a final line break.
TEST(MergeResults, KeyValueMergeKeepsItsResults)
{
    using namespace std::string_literals;
    const MergeCase cases[] = {
        {"overlap", "b=2\nc=3\n"s, "a=1\nb=1\n"s, "=", 0, "a=1\nb=2\nc=3\n"s},
        {"dstDuplicatesLastWins", "c=9\nd=4\n"s, "a=1\nb=1\na=2\nc=0\nb=3\n"s, "=", 0,
         "a=2\nc=9\nb=3\nd=4\n"s},
        {"srcDuplicates", "x=1\nx=2\ny=\n"s, "y=old\nz=1\n"s, "=", 0, "y=old\nz=1\nx=2\n"s},
        {"missingDst", "k=v\nk=w\n"s, kMissing, "=", 0, "k=v\nk=w\n"s},
        {"emptyDst", "k=v\n"s, ""s, "=", 0, "k=v\n"s},
        {"missingSrc", kMissing, "a=1\n"s, "=", -1, "a=1\n"s},
        {"longLines", std::string(3000, 'k') + "="s + std::string(5000, 'v') + "\nb=2\n"s,
         "b=1\n"s + std::string(3000, 'k') + "=old\n"s, "=", 0,
         "b=2\n"s + std::string(3000, 'k') + "="s + std::string(5000, 'v') + "\n"s},
        {"spacesCommentsBlanks", "  a  =  1  \n# c\n\n   \nnosep\n"s, " a=0\nb = 2\n#x\n"s, "=", 0,
         "a=1\nb=2\n"s},
        {"multiByteSeparator", "a: 1\nb: 2\n"s, "b: 0\nc: 3\na: 9\n"s, ": ", 0,
         "b: 2\nc: 3\na: 1\n"s},
        {"noTrailingBreak", "q=1"s, "p=0\nq=0"s, "=", 0, "p=0\nq=1\n"s},
        {"emptyKeyAndValue", "=v\nk=\n"s, "k=old\n=w\n"s, "=", 0, "k=old\nNULL=v\n"s},
        {"crlf", "a=1\r\nb=2\r\n"s, "a=0\r\nc=3\r\n"s, "=", 0, "a=1\nc=3\nb=2\n"s},
        {"sameValues", "a=1\n"s, "a=1\nb=2\n"s, "=", 0, "a=1\nb=2\n"s},
    };
    for (const MergeCase &tc : cases) {
        expectMerge(tc, 0, [&](const std::string &s, const std::string &d) {
            return VerIdAzav_File_mergeKeyVal(s.c_str(), d.c_str(), tc.sep, 64);
        });
    }
}

TEST(MergeResults, LineMergeKeepsItsResults)
{
    using namespace std::string_literals;
    const LineMergeCase cases[] = {
        {"basic", "a\nb\nc\n"s, "b\n"s, 64, 0, "b\na\nc\n"s},
        {"missingDst", "a\nb\na\n"s, kMissing, 64, 0, "a\nb\n"s},
        {"emptyDst", "a\na\nb\nb\n"s, ""s, 64, 0, "a\nb\n"s},
        {"dstWithoutBreakJoins", "y\nx\nxy\n"s, "x"s, 64, 0, "xy\nx\n"s},
        {"leadingSpacesNeverMatch", "  a\n  a\n"s, "a\n"s, 64, 0, "a\n  a\n  a\n"s},
        {"allPresentReturnsFailure", "a\nb\n"s, "b\na\n"s, 64, -1, "b\na\n"s},
        {"missingSrc", kMissing, "a\n"s, 64, -1, "a\n"s},
        {"blankAndTrailingSpaces", "a  \n\n  \nb\t\n"s, "  a\n"s, 64, 0, "  a\nb\n"s},
        {"longLinesInPieces", "abcdefghijklmnop\nabcdefg\nhijklmn\nop\n"s, "abcdefg\n"s, 8, 0,
         "abcdefg\nhijklmn\nop\n"s},
        {"longDstTailJoinsPieces", "jz\nk\nghi\njjz\n"s, "abcdefghij"s, 4, 0, "abcdefghijjz\nk\n"s},
        {"pieceOfExactWidth", "abc\nabc\nd\n"s, "ab"s, 4, 0, "ababc\nabc\nd\n"s},
        {"crlf", "a\r\nb\r\n"s, "a\r\n"s, 64, 0, "a\r\nb\n"s},
        {"longLinesWide",
         std::string(3000, 'x') + "\n"s + std::string(3000, 'y') + "\n"s + std::string(3000, 'x') +
             "\n"s,
         std::string(3000, 'y') + "\n"s, 4096, 0,
         std::string(3000, 'y') + "\n"s + std::string(3000, 'x') + "\n"s},
        {"duplicatesAfterJoin", "b\nab\nb\n"s, "a"s, 64, 0, "ab\nb\n"s},
        {"tinyBuffer", "ab\nb\na\n"s, "a\n"s, 2, 0, "a\nb\n"s},
    };
    for (const LineMergeCase &tc : cases) {
        for (uint32_t level : {0u, 0xFFFFFFFFu}) {
            expectMerge(tc, level, [&](const std::string &s, const std::string &d) {
                return VerIdAzav_File_merge(s.c_str(), d.c_str(), tc.lineSizeMax);
            });
        }
    }
}

// Many lines with repeats, long lines cut in pieces and a destination without a final break: the
// merge without info lines writes what the one that logs every line it reads writes.
TEST(MergeResults, LineMergeAgreesWithTheLoggingMerge)
{
    std::string src, dst;
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 97; };
    for (int i = 0; i < 1500; ++i) {
        src += std::string(next() % 3, ' ') + "l" + std::to_string(next()) +
               std::string(next() % 14, 'x') + (next() % 5 ? "\n" : " \n");
        if (i < 300)
            dst += "l" + std::to_string(next()) + std::string(next() % 14, 'x') + "\n";
    }
    dst += "l1";
    for (int32_t lineSizeMax : {6, 12, 512}) {
        std::optional<std::string> results[2];
        for (int k = 0; k < 2; ++k) {
            LogLevelGuard g(k ? 0xFFFFFFFFu : 0u, 0);
            TempDir t;
            writeFile(t.file("src"), src);
            writeFile(t.file("dst"), dst);
            capture([&] {
                VerIdAzav_File_merge(t.file("src").c_str(), t.file("dst").c_str(), lineSizeMax);
            });
            results[k] = contentOf(t.file("dst"));
        }
        EXPECT_EQ(results[0], results[1]) << lineSizeMax;
    }
}

#ifdef VY_FAIL_ALLOC
// Whichever allocation fails, each rewrite either completes or leaves the file as it was.
TEST(Rewrites, AllocationFailuresLeaveTheFileWholeAndOld)
{
    LogLevelGuard g(0, 0);
    TempDir t;
    const std::string p = t.file("f"), src = t.file("src");
    const std::string before = "# c\na=1\nport=80\nz=9\n";
    struct Op {
        const char *name;
        std::function<int32_t()> run;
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
    writeFile(src, "port=81\n");
    for (const Op &op : ops) {
        int failures = 0;
        for (int n = 0; n < 200; ++n) {
            writeFile(p, before);
            g_allocsBeforeFailure = n;
            const int32_t rc = op.run();
            const bool bFailed = g_allocsBeforeFailure < 0; // the n-th allocation was refused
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
        EXPECT_GT(failures, 0) << op.name;
    }
}
#endif

} // namespace line_edit_test
