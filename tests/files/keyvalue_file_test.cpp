// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace keyvalue_file_test
{

// Expected log lines carry this name, so the log checks here depend on it matching what the
// library prints.
const char *const kMod = "vycomm_file.cpp";

// Inode and modification time of a file whose time stamp was set into the past: a rewrite
// would change either.
struct Stamp {
    // Catches a rewrite that builds a new file and renames it over the old one.
    ino_t ino;
    // Catches a rewrite in place, which keeps the inode but moves the time.
    timespec mtime;
};

// The file must exist already. Backdating matters because a rewrite right after creation could
// land on the same clock tick and go unseen. The stamp is read back with stat rather than taken
// from the constants, so it holds what the file system really stored.
Stamp agedStamp(const std::string &path)
{
    // utimensat takes the access time first and the modification time second; both become second
    // 1000000, far from the present.
    timespec old[2] = {{1000000, 0}, {1000000, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return {st.st_ino, st.st_mtim};
}

// A file that can't be examined counts as changed, so a deleted file fails the check too. The
// nanoseconds are compared as well as the seconds.
bool untouched(const std::string &path, const Stamp &s)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_ino == s.ino &&
           st.st_mtim.tv_sec == s.mtime.tv_sec && st.st_mtim.tv_nsec == s.mtime.tv_nsec;
}

// ------------------------------------------------------------------ value files

TEST(ValueFile, StoresAndReadsOneNumber)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    TempDir t;
    // The test doesn't create "d", so the first store has to make the directory itself.
    const std::string p = t.file("d/value");
    EXPECT_EQ(VerIdAzav_File_storeValueS32(p.c_str(), 42), 0);
    EXPECT_EQ(readFile(p), "42");
    // Taken after the first store and before the identical one, so any write by the second store
    // shows.
    const Stamp s = agedStamp(p);
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_File_storeValueS32(p.c_str(), 42), 0); });
    EXPECT_EQ(normalize(c.out),
              dbgLine(kMod, "VerIdAzav_File_storeValueS32", "The value has been in the file!\n"));
    EXPECT_TRUE(untouched(p, s));
    EXPECT_EQ(VerIdAzav_File_storeValueS32(p.c_str(), -7), 0);
    EXPECT_EQ(readFile(p), "-7");

    int32_t v = 0;
    // The store writes no line break, but the reader has to accept one, as a hand-edited file
    // would have it.
    writeFile(p, "42\n");
    EXPECT_EQ(VerIdAzav_File_getValueS32(p.c_str(), &v), 0);
    EXPECT_EQ(v, 42);
    // An empty file holds no number and gives -1, the same result as a missing file, rather than 0
    // with a value of zero.
    writeFile(p, "");
    EXPECT_EQ(VerIdAzav_File_getValueS32(p.c_str(), &v), -1);
    EXPECT_EQ(VerIdAzav_File_getValueS32(t.file("none").c_str(), &v), -1);
    EXPECT_EQ(VerIdAzav_File_getValueS32(p.c_str(), nullptr), -1);
    EXPECT_EQ(VerIdAzav_File_storeValueS32(nullptr, 1), -1);
}

// ------------------------------------------------------------------ single-pair files

TEST(PairFile, StoreReplacesTheWholeFileOnce)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    TempDir t;
    const std::string p = t.file("mode");
    // Two lines go in and one comes out: "a=1" is lost because this store replaces the whole
    // content. Setting one key among several is the task of restoreKeyValueS32, tested further
    // down.
    writeFile(p, "a=1\nmode=manual\n");
    EXPECT_EQ(VerIdAzav_File_storeKeyValue(p.c_str(), "mode", '=', "auto"), 0);
    EXPECT_EQ(readFile(p), "mode=auto");
    const Stamp s = agedStamp(p);
    auto c = capture(
        [&] { EXPECT_EQ(VerIdAzav_File_storeKeyValue(p.c_str(), "mode", '=', "auto"), 0); });
    EXPECT_EQ(normalize(c.out),
              dbgLine(kMod, "VerIdAzav_File_storeKeyValue", "The value has been in the file!\n"));
    EXPECT_TRUE(untouched(p, s));
    // "mode=aut" is the start of the stored "mode=auto". A comparison over the length of the new
    // text would call them equal and skip the write.
    EXPECT_EQ(VerIdAzav_File_storeKeyValue(p.c_str(), "mode", '=', "aut"), 0); // prefix differs
    EXPECT_EQ(readFile(p), "mode=aut");
    // With separator 0 and no value, the key alone makes up the file.
    EXPECT_EQ(VerIdAzav_File_storeKeyValue(p.c_str(), "k", 0, nullptr), 0);
    EXPECT_EQ(readFile(p), "k");
    EXPECT_EQ(VerIdAzav_File_storeKeyValue(t.file("new/f").c_str(), "x", ' ', "1"), 0);
    EXPECT_EQ(readFile(t.file("new/f")), "x 1");
    EXPECT_EQ(VerIdAzav_File_storeKeyValue(nullptr, "x", '=', "1"), -1);
}

TEST(PairFile, GetFindsTheFirstLineCarryingTheKey)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("f");
    struct Case {
        const char *content;
        const char *key;
        char sep;
        int32_t rc;
        const char *value;
    } cases[] = {
        {"gateway_ip = 10.0.0.1\nip=192.168.1.5\n", "ip", '=', 0, "10.0.0.1"},
        {"name  x\n", "name", ' ', 0, "x"},
        {"name=x\n", "name", ' ', -1, ""},
        {"name x\n", "name", 0, 0, "x"},
        {"key:\t value with spaces \r\n", "key", ':', 0, "value with spaces"},
        {"a=1\n", "b", '=', -1, ""},
        {"ip-1\nip=2\n", "ip", '=', 0, "2"},
    };
    for (const Case &c : cases) {
        writeFile(p, c.content);
        char value[32];
        // Rows that expect -1 also expect an empty string, which holds because the buffer starts
        // as zeros and a failed lookup leaves no text in it.
        memset(value, 0, sizeof value);
        EXPECT_EQ(VerIdAzav_File_getKeyValue(p.c_str(), c.key, c.sep, value, sizeof value), c.rc)
            << c.content;
        EXPECT_STREQ(value, c.value) << c.content;
    }
    // The value is cut to valueLenMax - 1 bytes; the buffer's last byte is never written (a
    // zero-filled buffer stays terminated).
    writeFile(p, "k=abcdefgh\n");
    // One byte more than the limit of 4 passed below. "abc" fills bytes 0 to 2, byte 3 keeps its X
    // as the limit's last byte, and byte 4 would reveal a write past the limit.
    char small[5];
    memset(small, 'X', sizeof small);
    EXPECT_EQ(VerIdAzav_File_getKeyValue(p.c_str(), "k", '=', small, 4), 0);
    EXPECT_EQ(std::string(small, 5), "abcXX");
    // A null buffer of length 0 turns the call into a test for the key's presence.
    EXPECT_EQ(VerIdAzav_File_getKeyValue(p.c_str(), "k", '=', nullptr, 0), 0);
    EXPECT_EQ(VerIdAzav_File_isStringFound(p.c_str(), "cde"), VY_TRUE);
    EXPECT_EQ(VerIdAzav_File_isStringFound(p.c_str(), "xyz"), VY_FALSE);

    int32_t rc = 0;
    auto c = capture(
        [&] { rc = VerIdAzav_File_getKeyValue(t.file("none").c_str(), "k", '=', small, 4); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_File_getKeyValue",
                      "fopen " + t.file("none") + " failed(" + strerror(ENOENT) + ")\n"));
}

TEST(PairFile, IntegerForms)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    TempDir t;
    const std::string p = t.file("f");
    int32_t v = 99;
    writeFile(p, "count=0x10\n");
    EXPECT_EQ(VerIdAzav_File_getKeyValueS32(p.c_str(), "count", '=', &v), 0);
    EXPECT_EQ(v, 0);
    writeFile(p, "count= -5 \n");
    EXPECT_EQ(VerIdAzav_File_getKeyValueS32(p.c_str(), "count", '=', &v), 0);
    EXPECT_EQ(v, -5);
    writeFile(p, "count=" + std::string(40, ' ') + "123\n");
    EXPECT_EQ(VerIdAzav_File_getKeyValueS32_LongLine(p.c_str(), "count", '=', &v, 64), 0);
    EXPECT_EQ(v, 123);

    int32_t rc = 0;
    auto c = capture([&] { rc = VerIdAzav_File_getKeyValueS32(p.c_str(), "other", '=', &v); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_getKeyValueS32",
                                        "VerIdAzav_File_getKeyValue Failed:other.\n") +
                                    errLine(kMod, "VerIdAzav_File_getKeyValueS32",
                                            "in " + p + ": no line holds the key\n"));
    const std::string none = t.file("none");
    c = capture(
        [&] { rc = VerIdAzav_File_getKeyValueS32_LongLine(none.c_str(), "count", '=', &v, 64); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_getKeyValue",
                                        "fopen " + none + " failed(" + strerror(ENOENT) + ")\n") +
                                    errLine(kMod, "VerIdAzav_File_getKeyValueS32_LongLine",
                                            "VerIdAzav_File_getKeyValue Failed:count.\n") +
                                    errLine(kMod, "VerIdAzav_File_getKeyValueS32_LongLine",
                                            "in " + none + ": " + strerror(ENOENT) + "\n"));
    c = capture([&] { rc = VerIdAzav_File_storeKeyValueS32(p.c_str(), nullptr, '=', 1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_storeKeyValueS32", "if (!pKey)!\n"));

    EXPECT_EQ(VerIdAzav_File_storeKeyValueS32(p.c_str(), "port", '=', 8080), 0);
    EXPECT_EQ(readFile(p), "port=8080");
    const Stamp s = agedStamp(p);
    c = capture(
        [&] { EXPECT_EQ(VerIdAzav_File_storeKeyValueS32(p.c_str(), "port", '=', 8080), 0); });
    EXPECT_EQ(normalize(c.out), dbgLine(kMod, "VerIdAzav_File_storeKeyValueS32",
                                        "The value has been in the file!\n"));
    EXPECT_TRUE(untouched(p, s));
}

// ------------------------------------------------------------------ pair lists

const char kPairList[] = "# c\n\n  alpha = one \nbad line\nbeta=\ngamma=a=b\n";

TEST(PairList, ParseStoreAndPrint)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("list");
    writeFile(p, kPairList);
    KeyValueMgr st = {};
    int32_t rc = -1;
    auto c = capture([&] { rc = VerIdAzav_File_KeyValueMgr_parse(p.c_str(), &st, "=", 128); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(
        normalize(c.err),
        errLine(kMod, "File_KeyValue_parseLine", "Invalid pKeyVal: bad line.\r\n") +
            errLine(kMod, "File_KeyValue_parseLine", "in " + p + ", line 4: no separator \"=\"\n"));
    ASSERT_EQ(st.count, 3);
    EXPECT_STREQ(st.pstKeyValue[0].pKey, "alpha");
    EXPECT_STREQ(st.pstKeyValue[0].pValue, "one");
    EXPECT_STREQ(st.pstKeyValue[1].pKey, "beta");
    EXPECT_EQ(st.pstKeyValue[1].pValue, nullptr);
    EXPECT_STREQ(st.pstKeyValue[2].pKey, "gamma");
    EXPECT_STREQ(st.pstKeyValue[2].pValue, "a=b");

    EXPECT_EQ(VerIdAzav_File_KeyValueMgr_store(t.file("out").c_str(), &st, ":"), 0);
    EXPECT_EQ(readFile(t.file("out")), "alpha:one\nbeta:\ngamma:a=b\n");
    c = capture([&] { rc = VerIdAzav_File_KeyValueMgr_store(t.file("no/out").c_str(), &st, ":"); });
    EXPECT_EQ(rc, -1); // no directory is created
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_KeyValueMgr_store",
                                        "fopen() Failed: " + t.file("no/out") + ".\n"));

    VerIdAzav_File_KeyValueMgr_print(&st, t.file("print").c_str(), "cfg");
    EXPECT_EQ(readFile(t.file("print")), "@cfg KeyValueStringMgr_print:\r\n count: 3.\r\n"
                                         "\t#0000, alpha = one.\r\n\t#0001, beta = .\r\n"
                                         "\t#0002, gamma = a=b.\r\n");
    c = capture([&] { VerIdAzav_File_KeyValueMgr_print(&st, nullptr, "cfg"); });
    EXPECT_EQ(c.out, contentLine("34", "@cfg KeyValueStringMgr_print:\r\n") +
                         contentLine("34", " count: 3.\r\n") +
                         contentLine("34", "\t#0000, alpha = one.\r\n") +
                         contentLine("34", "\t#0001, beta = .\r\n") +
                         contentLine("34", "\t#0002, gamma = a=b.\r\n"));

    // The set is extended, not emptied.
    EXPECT_EQ(VerIdAzav_File_KeyValueMgr_parse(p.c_str(), &st, "=", 128), 0);
    EXPECT_EQ(st.count, 6);
    VerIdAzav_KeyValueMgr_free(&st);

    c = capture(
        [&] { rc = VerIdAzav_File_KeyValueMgr_parse(t.file("none").c_str(), &st, "=", 128); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err), errLine(kMod, "VerIdAzav_File_KeyValueMgr_parse",
                                        "fopen() Failed: " + t.file("none") + "\n"));
}

TEST(PairList, BadLinesSayWhereAndShowControlBytesEscaped)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    TempDir t;
    const std::string p = t.file("hostile");
    // Line 2 is read in pieces of 15 bytes: the piece after it is still line 2, the next is 3.
    writeFile(p, "a=1\n" + std::string(20, 'x') + "\n\x1b[2J\x1b]0;pwn\x07\tx\n");
    KeyValueMgr st = {};
    auto c =
        capture([&] { EXPECT_EQ(VerIdAzav_File_KeyValueMgr_parse(p.c_str(), &st, "=", 16), 0); });
    const std::string where = "in " + p + ", line ";
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "File_KeyValue_parseLine",
                      "Invalid pKeyVal: " + std::string(15, 'x') + ".\r\n") +
                  errLine(kMod, "File_KeyValue_parseLine", where + "2: no separator \"=\"\n") +
                  errLine(kMod, "File_KeyValue_parseLine", "Invalid pKeyVal: xxxxx.\r\n") +
                  errLine(kMod, "File_KeyValue_parseLine", where + "2: no separator \"=\"\n") +
                  errLine(kMod, "File_KeyValue_parseLine",
                          "Invalid pKeyVal: \\x1b[2J\\x1b]0;pwn\\x07\tx.\r\n") +
                  errLine(kMod, "File_KeyValue_parseLine", where + "3: no separator \"=\"\n"));
    EXPECT_EQ(
        normalize(c.out),
        dbgLine(kMod, "File_KeyValue_parseLine", "pKeyVal: a=1.\r\n") +
            dbgLine(kMod, "File_KeyValue_parseLine", "pKeyVal: " + std::string(15, 'x') + ".\r\n") +
            dbgLine(kMod, "File_KeyValue_parseLine", "pKeyVal: xxxxx.\r\n") +
            dbgLine(kMod, "File_KeyValue_parseLine", "pKeyVal: \\x1b[2J\\x1b]0;pwn\\x07\tx.\r\n"));
    EXPECT_EQ(st.count, 1);
    VerIdAzav_KeyValueMgr_free(&st);

    // The rewriting parse reads lines whole and counts them the same way.
    c = capture([&] { VerIdAzav_File_restoreKeyValueS32(p.c_str(), "a", "=", 2); });
    EXPECT_NE(normalize(c.err).find(where + "3: no separator \"=\"\n"), std::string::npos);
    EXPECT_EQ(normalize(c.err).find("\x1b[2J"), std::string::npos);
}

TEST(PairList, RestoreSetsOneKeyAndKeepsTheOthers)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("list");
    writeFile(p, kPairList);
    capture([&] { EXPECT_EQ(VerIdAzav_File_restoreKeyValueS32(p.c_str(), "beta", "=", 7), 0); });
    EXPECT_EQ(readFile(p), "alpha=one\nbeta=7\ngamma=a=b\n");
    EXPECT_EQ(VerIdAzav_File_restoreKeyValueS32(p.c_str(), "delta", "=", 7), 0);
    EXPECT_EQ(readFile(p), "alpha=one\nbeta=7\ngamma=a=b\ndelta=7\n");

    const std::string none = t.file("none");
    int32_t rc = 0;
    auto c = capture([&] { rc = VerIdAzav_File_restoreKeyValueS32(none.c_str(), "k", "=", 1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_File_KeyValueMgr_parse", "fopen() Failed: " + none + "\n") +
                  errLine(kMod, "VerIdAzav_File_restoreKeyValueS32", "KeyValueMgr_parse err!\n") +
                  errLine(kMod, "VerIdAzav_File_restoreKeyValueS32",
                          "in " + none + ": " + strerror(ENOENT) + "\n") +
                  errLine(kMod, "VerIdAzav_File_restoreKeyValueS32",
                          "KeyValueMgr_freeKeyValueStringMgr err!\n"));
    struct stat st;
    EXPECT_NE(stat(none.c_str(), &st), 0);
    c = capture([&] { rc = VerIdAzav_File_restoreKeyValueS32(p.c_str(), nullptr, "=", 1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_File_restoreKeyValueS32", "if (!pKey)!\n"));
}

TEST(PairList, RestoreKeepsLongLinesWhole)
{
    TempDir t;
    const std::string p = t.file("list");
    const std::string longLine = "blob=" + std::string(10000, 'b');
    writeFile(p, "a=1\n" + longLine + "\nport=80\n");
    EXPECT_EQ(VerIdAzav_File_restoreKeyValueS32(p.c_str(), "port", "=", 81), 0);
    EXPECT_EQ(readFile(p), "a=1\n" + longLine + "\nport=81\n");

    // A pair the set cannot hold (over 65535 bytes) makes the rewrite refuse, file unchanged.
    LogLevelGuard g(0, 0);
    // The oversized pair has 70,005 bytes and sits between two ordinary ones. Writing back a set
    // without it would silently delete it from the file, hence the expected refusal.
    const std::string huge = "a=1\nhuge=" + std::string(70000, 'h') + "\nport=80\n";
    writeFile(p, huge);
    EXPECT_EQ(VerIdAzav_File_restoreKeyValueS32(p.c_str(), "port", "=", 81), -1);
    EXPECT_EQ(readFile(p), huge);
}

// ------------------------------------------------------------------ strings and keyword lines

TEST(StringFile, StoresTheStringsBackToBack)
{
    TempDir t;
    // Stands in for StringArray with room for four pointers. The cast below relies on both having
    // the count first and the pointers next.
    struct {
        uint32_t count;
        const char *apStr[4];
    } arr = {4, {"one", nullptr, "two\n", ""}};
    const std::string p = t.file("d/strings");
    EXPECT_EQ(VerIdAzav_File_storeStringX(p.c_str(), reinterpret_cast<StringArray *>(&arr)), 0);
    // The null entry and the empty string add nothing, and no separator is inserted; the one line
    // break comes from "two\n" itself.
    EXPECT_EQ(readFile(p), "onetwo\n");
    EXPECT_EQ(VerIdAzav_File_storeStringX(nullptr, reinterpret_cast<StringArray *>(&arr)), -1);
}

TEST(KeywordLine, ConvertsByType)
{
    int32_t port = 0, mask = 0;
    uint8_t level = 0;
    char name[8];
    memset(name, 'X', sizeof name);
    // Each item pairs a keyword with a destination, a type and a size. Numbers pass 0 as size; the
    // string passes its buffer length, which limits the copy.
    LineItem items[] = {
        {"port=", &port, VAL_TYPE_S32, 0},  {"mask=", &mask, VAL_TYPE_HEX32, 0},
        {"level=", &level, VAL_TYPE_U8, 0}, {"name=", name, VAL_TYPE_STRING, sizeof name},
        {"absent=", &port, 4, 0}, // an unknown type is only noticed when its keyword occurs
    };
    char line[] = "port=8080 mask=0xFFFFFFF0 level=300 name=camera-front  ";
    EXPECT_EQ(VerIdAzav_File_Line_parse(line, items, 5), 0);
    EXPECT_EQ(port, 8080);
    // The value exceeds what int32_t can hold as a positive number. Comparing as unsigned checks
    // that all 32 bits arrived instead of a result clamped to 0x7FFFFFFF.
    EXPECT_EQ(static_cast<uint32_t>(mask), 0xFFFFFFF0u);
    // One byte keeps the low eight bits of 300, which is 44.
    EXPECT_EQ(level, 300 & 0xFF);
    EXPECT_EQ(std::string(name, 8), std::string("camera-X", 8)); // 7 bytes, last byte untouched

    LogLevelGuard g(0xFFFFFFFFu, 0);
    LineItem bad[] = {{"port=", &port, 4, 0}};
    char line2[] = "port=1";
    int32_t rc = 0;
    auto c = capture([&] { rc = VerIdAzav_File_Line_parse(line2, bad, 1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_File_Line_parse", "Invalid eValType:4 <<ERROR>>\n"));

    char id[16] = {};
    char cam[16] = {};
    // The first item ends its value at ";", so cam gets "cam01" and not the rest of the line. The
    // second has a null separator and reads up to the end.
    LineSepItem sepItems[] = {{"name=", cam, VAL_TYPE_STRING, sizeof cam, ";"},
                              {"id=", id, VAL_TYPE_STRING, sizeof id, nullptr}};
    char line3[] = "name=cam01;id=3";
    EXPECT_EQ(VerIdAzav_File_Line_parseWithSep(line3, sepItems, 2), 0);
    EXPECT_STREQ(cam, "cam01");
    EXPECT_STREQ(id, "3");
}

TEST(KeywordLine, Parse512KeepsTheLastLine)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("f");
    writeFile(p, "port=80\nport=8080\n");
    int32_t port = 0;
    LineItem items[] = {{"port=", &port, VAL_TYPE_S32, 0}};
    EXPECT_EQ(VerIdAzav_File_parse512(p.c_str(), items, 1), 0);
    EXPECT_EQ(port, 8080);
    // Each refused line is followed by the line that says where; a line longer than 511 bytes
    // is read in pieces, each carrying the number of its line.
    writeFile(p, "port=80\nx\n" + std::string(600, 'y') + "port=1\nport=8080\n");
    LineItem bad[] = {{"port=", &port, 4, 0}};
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_File_parse512(p.c_str(), bad, 1), 0); });
    const std::string line =
        errLine(kMod, "VerIdAzav_File_Line_parse", "Invalid eValType:4 <<ERROR>>\n");
    auto where = [&](int n) {
        return errLine(kMod, "VerIdAzav_File_parse512",
                       "in " + p + ", line " + std::to_string(n) + ": keyword line not parsed\n");
    };
    EXPECT_EQ(normalize(c.err), line + where(1) + line + where(3) + line + where(4));
    c = capture([&] { EXPECT_EQ(VerIdAzav_File_parse512(t.file("none").c_str(), items, 1), -1); });
    EXPECT_EQ(normalize(c.err),
              errLine(kMod, "VerIdAzav_File_parse512", "fopen() :" + t.file("none") + "\n"));
}

} // namespace keyvalue_file_test
