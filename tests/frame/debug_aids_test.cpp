// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/alloc_failure.hpp"
#include "support/mount_ns.hpp"
#include "support/tempdir.hpp"

namespace debug_aids_test
{

const ModuleLines kLog("vycomm_debug.cpp");
const ModuleLines kMsgLog("vycomm_message.cpp");

// ---------------------------------------------------------------- rolling message file

struct RollCase {
    // Becomes part of the test's name, so two cases must still differ once their blanks and
    // punctuation have turned into underscores.
    const char *name;
    int32_t bufSize;
    // Needs at least one entry, and as many as files: the loop uses one index for both lists, and
    // files.back() is read after close.
    std::vector<std::string> writes;
    std::vector<std::string> files; // the file after each write
};

class RollingFile : public ::testing::TestWithParam<RollCase>
{
};

// The path lies in a "sub" directory that the test does not make itself, so create has to make it.
// The file is read back after each write, not just at the end, which shows that a write reaches
// the disk before the manager is closed.
TEST_P(RollingFile, HoldsTheNewestBytes)
{
    const RollCase &tc = GetParam();
    TempDir dir;
    const std::string path = dir.file("sub/msg.log");
    DbgMsgMgr *pMgr = VerIdAzav_DebugMsg_create(path.c_str(), tc.bufSize);
    ASSERT_NE(pMgr, nullptr);
    EXPECT_EQ(std::string(pMgr->pFilePath), path);
    EXPECT_EQ(pMgr->bufSize, tc.bufSize);
    EXPECT_EQ(pMgr->msgLen, 0);
    for (size_t i = 0; i < tc.writes.size(); ++i) {
        SCOPED_TRACE(i);
        // Data and length are passed separately, so the message needs no terminating zero.
        EXPECT_EQ(VerIdAzav_DebugMsg_write(pMgr, tc.writes[i].data(),
                                           static_cast<uint32_t>(tc.writes[i].size())),
                  0);
        EXPECT_EQ(readFile(path), tc.files[i]);
    }
    EXPECT_EQ(VerIdAzav_DebugMsg_close(pMgr), 0);
    EXPECT_EQ(readFile(path), tc.files.back()); // the file stays
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RollingFile,
    ::testing::Values(
        RollCase{"rolls", 10, {"abcdef", "uvwxy", "xyz"}, {"abcdef", "bcdefuvwxy", "efuvwxyxyz"}},
        RollCase{
            "exactly full", 10, {"abcde", "fghij", "k"}, {"abcde", "abcdefghij", "bcdefghijk"}},
        RollCase{"longer than the buffer", 10, {"123456789012"}, {"1234567890"}},
        // A long message leaves the buffer as it was, counted as full.
        RollCase{"long, then short",
                 10,
                 {"abcdef", "123456789012", "XY"},
                 {"abcdef", "1234567890", std::string("cdef\0\0\0\0XY", 10)}},
        RollCase{"as long as the buffer",
                 4,
                 {"ab", "wxyz", "c"},
                 {"ab", "wxyz", std::string("b\0\0c", 4)}}),
    nameByField(&RollCase::name));

TEST(DebugMsg, DebugLinesShowMessageAndWindow)
{
    TempDir dir;
    const std::string path = dir.file("msg.log");
    DbgMsgMgr *pMgr = VerIdAzav_DebugMsg_create(path.c_str(), 4);
    ASSERT_NE(pMgr, nullptr);
    // Debug lines need both the level bit and a nonzero debug switch, so the guard sets the two
    // together.
    LogLevelGuard level(VY_LEVEL_DEBUG, 1);
    // The text runs on past the 3 bytes given as its size, so the expected "abc" shows that the
    // log stops at the length and not at the terminator.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_DebugMsg_write(pMgr, "abcXYZ", 3), 0); });
    EXPECT_EQ(normalize(c.out),
              kLog.dbg("VerIdAzav_DebugMsg_write", "fwrite() pMsg: abc, msgSize: 3!\n") +
                  kLog.dbg("VerIdAzav_DebugMsg_write", "fwrite() pBuf: abc, writeSize: 3!\n"));
    // 3 + 2 bytes exceed the window of 4 by one. The first line shows the message as passed in,
    // the second the window "bcde" that goes to the file.
    c = capture([&] { EXPECT_EQ(VerIdAzav_DebugMsg_write(pMgr, "de", 2), 0); });
    EXPECT_EQ(normalize(c.out),
              kLog.dbg("VerIdAzav_DebugMsg_write", "fwrite() pMsg: de, msgSize: 2!\n") +
                  kLog.dbg("VerIdAzav_DebugMsg_write", "fwrite() pBuf: bcde, writeSize: 4!\n"));
    VerIdAzav_DebugMsg_close(pMgr);
}

TEST(DebugMsg, Failures)
{
    TempDir dir;
    writeFile(dir.file("plain"), "x");
    const std::string blocked = dir.file("plain/sub/msg.log");
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_DebugMsg_create(blocked.c_str(), 8), nullptr); });
    EXPECT_TRUE(normalize(c.err).ends_with(
        kLog.err("VerIdAzav_DebugMsg_create", "VerIdAzav_Dir_create: " + blocked + " Failed!\n")))
        << c.err;

    // The path names a directory: the file cannot be opened.
    DbgMsgMgr *pMgr = VerIdAzav_DebugMsg_create(dir.file("d/").c_str(), 8);
    ASSERT_NE(pMgr, nullptr);
    c = capture([&] { EXPECT_EQ(VerIdAzav_DebugMsg_write(pMgr, "abc", 3), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_DebugMsg_write", "fopen: " + dir.file("d/") + " Failed!\n"));
    c = capture([&] {
        EXPECT_EQ(VerIdAzav_DebugMsg_write(pMgr, nullptr, 3), -1);
        EXPECT_EQ(VerIdAzav_DebugMsg_write(nullptr, "abc", 3), -1);
    });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_DebugMsg_write", "if (!pMsg)\n") +
                                    kLog.err("VerIdAzav_DebugMsg_write", "if (!pstDbgMsgMgr)\n"));
    EXPECT_EQ(VerIdAzav_DebugMsg_close(pMgr), 0);
    EXPECT_EQ(VerIdAzav_DebugMsg_close(nullptr), 0);
}

// A full file system: the bytes fail at the flush, and the write reports it. An empty message
// (nothing held yet) writes an empty file and is no failure.
TEST(DebugMsg, FullFileSystemFailsTheWriteAndEmptyMessagesDoNot)
{
    TempDir dir;
    expectInMountNamespace({dir.path()}, [&] {
        const std::string small = dir.file("small");
        ASSERT_TRUE(mountSmallTmpfs(small, "64k")) << strerror(errno);
        DbgMsgMgr *pMgr = VerIdAzav_DebugMsg_create((small + "/msg.log").c_str(), 64);
        ASSERT_NE(pMgr, nullptr);
        EXPECT_EQ(VerIdAzav_DebugMsg_write(pMgr, "", 0), 0);
        EXPECT_EQ(readFile(small + "/msg.log"), "");
        EXPECT_EQ(VerIdAzav_DebugMsg_write(pMgr, "abc", 3), 0);
        EXPECT_EQ(readFile(small + "/msg.log"), "abc");
        // Fill the rest (the message file then holds no blocks of its own).
        ASSERT_EQ(truncate((small + "/msg.log").c_str(), 0), 0);
        const std::string chunk(4096, 'f');
        FILE *pFill = fopen((small + "/fill").c_str(), "w");
        ASSERT_NE(pFill, nullptr);
        while (fwrite(chunk.data(), chunk.size(), 1, pFill) == 1 && fflush(pFill) == 0) {
        }
        fclose(pFill);
        LogLevelGuard g(0xFFFFFFFFu, 0);
        auto c = capture([&] { EXPECT_EQ(VerIdAzav_DebugMsg_write(pMgr, "de", 2), -1); });
        EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_DebugMsg_write", "fwrite() Failed!\n"));
        VerIdAzav_DebugMsg_close(pMgr);
    });
}

#ifdef VY_FAIL_ALLOC
TEST(DebugMsg, AllocationFailuresFreeWhatWasMade)
{
    TempDir dir;
    const std::string path = dir.file("msg.log");
    const char *const expected[] = {"malloc: pstDbgMsgMgr Failed!\n",
                                    "VerIdAzav_String_copy: " /* path */, "if (!pBuf)!\n"};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        DbgMsgMgr *pMgr = reinterpret_cast<DbgMsgMgr *>(1);
        auto c = capture([&] {
            g_allocsBeforeFailure = n;
            pMgr = VerIdAzav_DebugMsg_create(path.c_str(), 16);
            g_allocsBeforeFailure = -1;
        });
        EXPECT_EQ(pMgr, nullptr);
        EXPECT_NE(c.err.find(expected[n]), std::string::npos) << c.err;
    }
}
#endif

// ---------------------------------------------------------------- command messages

struct ParseCase {
    const char *text;
    // Also decides the expected error text: 0 means nothing on stderr, anything else the "No End!"
    // line.
    int32_t result;
    // 1 after "@VyError@", 0 after "@VyOk@" or when neither marker is there. With both in the
    // text, as in "@VyOk@@VyError@", the result is 1.
    int32_t eState;
    // An empty name differs from no command: "@cmd:@" gives "" while a text without "@cmd:" gives
    // null.
    const char *pCmd; // null: no command
    std::vector<std::string> args;
};

class MessageParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(MessageParse, SplitsStateCommandAndArguments)
{
    const ParseCase &tc = GetParam();
    Message stMsg;
    memset(&stMsg, 0x5A, sizeof stMsg); // parse clears it first
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_Message_parse(tc.text, &stMsg), tc.result); });
    EXPECT_EQ(normalize(c.err),
              tc.result == 0 ? "" : kMsgLog.err("VerIdAzav_Message_parse", "No End!"));
    // The fields are compared after a failed parse as well: "@cmd:reboot" must leave state 0, a
    // null command and no arguments.
    EXPECT_EQ(stMsg.eState, tc.eState);
    if (tc.pCmd) {
        ASSERT_NE(stMsg.pCmd, nullptr);
        EXPECT_STREQ(stMsg.pCmd, tc.pCmd);
    } else {
        EXPECT_EQ(stMsg.pCmd, nullptr);
    }
    // The arguments are copied out before destroy, because the strings belong to the message.
    std::vector<std::string> args;
    for (int32_t i = 0; i < stMsg.stStringMgr.count; ++i)
        args.emplace_back(stMsg.stStringMgr.ppString[i]);
    EXPECT_EQ(args, tc.args);
    EXPECT_EQ(VerIdAzav_Message_destroy(&stMsg), 0);
    // Destroy also resets the fields, so the struct holds no stale pointer or count afterwards.
    EXPECT_EQ(stMsg.pCmd, nullptr);
    EXPECT_EQ(stMsg.stStringMgr.count, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageParse,
    ::testing::Values(
        ParseCase{"xx@VyOk@@cmd:reboot@", 0, 0, "reboot", {}},
        ParseCase{"@VyError@@cmd:get;a;;b@", 0, 1, "get", {"a", "", "b"}},
        ParseCase{"@cmd:set;x;y", 0, 0, "set", {"x"}}, ParseCase{"@cmd:reboot", -1, 0, nullptr, {}},
        ParseCase{"@VyError@ nothing to run", 0, 1, nullptr, {}}, ParseCase{"", 0, 0, nullptr, {}},
        ParseCase{"@VyOk@@VyError@", 0, 1, nullptr, {}}, ParseCase{"@cmd:@", 0, 0, "", {}},
        ParseCase{"@cmd:set;@", 0, 0, "set", {}}, ParseCase{"@cmd:set;tail", 0, 0, "set", {}},
        ParseCase{"@cmd:x; a ;;@ rest;more@", 0, 0, "x", {" a ", "", ""}},
        ParseCase{"@cmd:name with @;a@", 0, 0, "name with @", {"a"}}),
    nameByField(&ParseCase::text));

TEST(MessageParse, FailedParseLeavesADestroyableMessage)
{
    Message stMsg;
    // The struct starts uninitialized on purpose: parse has to set it even when it fails, or
    // destroy would work on random pointers.
    capture([&] { EXPECT_EQ(VerIdAzav_Message_parse("@cmd:reboot", &stMsg), -1); });
    EXPECT_EQ(stMsg.pCmd, nullptr);
    EXPECT_EQ(VerIdAzav_Message_destroy(&stMsg), 0);
    EXPECT_EQ(VerIdAzav_Message_destroy(nullptr), 0);
    auto c = capture([&] {
        EXPECT_EQ(VerIdAzav_Message_parse(nullptr, &stMsg), -1);
        EXPECT_EQ(VerIdAzav_Message_parse("@cmd:a@", nullptr), -1);
    });
    EXPECT_EQ(normalize(c.err), kMsgLog.err("VerIdAzav_Message_parse", "if (!pText)\n") +
                                    kMsgLog.err("VerIdAzav_Message_parse", "if (!pstMsg)\n"));
}

#ifdef VY_FAIL_ALLOC
TEST(MessageParse, AllocationFailuresFreeWhatWasMade)
{
    // Allocations: the name, the slots, three arguments.
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        Message stMsg;
        int32_t res = 0;
        // With n = 3, for example, the name, the slots and "a" succeed and "b" fails. The message
        // must still come back without a name and with a count of 0.
        auto c = capture([&] {
            g_allocsBeforeFailure = n;
            res = VerIdAzav_Message_parse("@cmd:get;a;b;c@", &stMsg);
            g_allocsBeforeFailure = -1;
        });
        EXPECT_EQ(res, -1);
        EXPECT_EQ(stMsg.pCmd, nullptr);
        EXPECT_EQ(stMsg.stStringMgr.count, 0);
        // Of the five failures, just the one for the name logs a line on stderr; the others show
        // in the return value alone.
        EXPECT_EQ(normalize(c.err), n == 0
                                        ? errLine("vycomm_message.cpp", "VerIdAzav_Message_parse",
                                                  "calloc() pstMsg->pCmd Failed!\n")
                                        : "");
        VerIdAzav_Message_destroy(&stMsg);
    }
}
#endif

TEST(MessagePrint, PrintsEveryFieldWhateverTheLevel)
{
    Message stMsg;
    ASSERT_EQ(VerIdAzav_Message_parse("@VyError@@cmd:get;a;;b@", &stMsg), 0);
    // Level and switch are both 0, which silences the log macros, yet the printout must appear.
    LogLevelGuard level(0, 0);
    int32_t n = 0;
    auto c = capture([&] { n = VerIdAzav_Message_print("reply", &stMsg); });
    // The result equals the number of arguments, the empty one in the middle included.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(c.out, "@reply, DebugClient_printMessage:\n\teState: 1\n\tpCmd: get\n"
                     "\tstStringMgr: 3\n\t\t#0, a.\n\t\t#1, .\n\t\t#2, b.\n");
    VerIdAzav_Message_destroy(&stMsg);

    // The struct is used again here, which is why it was destroyed first. Without a command the
    // name prints as "(null)".
    ASSERT_EQ(VerIdAzav_Message_parse("@VyOk@", &stMsg), 0);
    c = capture([&] { n = VerIdAzav_Message_print("state", &stMsg); });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c.out,
              "@state, DebugClient_printMessage:\n\teState: 0\n\tpCmd: (null)\n\tstStringMgr: 0\n");
    VerIdAzav_Message_destroy(&stMsg);
}

// ---------------------------------------------------------------- memory dump

struct DumpArgs {
    // Owns the text that stArgsMgr.apArgs points into, so words must not change after
    // construction. A copy of the struct would still point into the strings of the original.
    std::vector<std::string> words;
    ArgsMgr stArgsMgr{};
    explicit DumpArgs(std::vector<std::string> w) : words(std::move(w))
    {
        stArgsMgr.count = static_cast<uint8_t>(words.size());
        for (size_t i = 0; i < words.size(); ++i)
            stArgsMgr.apArgs[i] = words[i].data();
    }
};

// Gives the digits without "0x", for example "7f10", because the tests need the address both with
// and without the prefix.
std::string hexAddress(const void *p)
{
    char a[32];
    snprintf(a, sizeof a, "%lx", reinterpret_cast<unsigned long>(p));
    return a;
}

TEST(CopyDdr2File, TooFewArgumentsShowsTheUsage)
{
    // The command word counts too, so three words are one short of the minimum of 4. The error
    // goes to stderr and the usage line to stdout.
    DumpArgs a({"Ddr2File", "1000", "4k"});
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_Debug_copyDDR2File(&a.stArgsMgr), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_Debug_copyDDR2File", "Invalid stArgsMgr.count: 3, must >= 4.\n"));
    EXPECT_EQ(normalize(c.out), kLog.info("VerIdAzav_Debug_copyDDR2File",
                                          "Cmd: Ddr2File <Start Addr> <Size> <Out FilePath>.\n"));
    c = capture([&] { EXPECT_EQ(VerIdAzav_Debug_copyDDR2File(nullptr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_Debug_copyDDR2File", "if (!pstArgsMgr)\n"));
}

TEST(CopyDdr2File, SizeSuffixes)
{
    // Numbers are decimal or "0x" hexadecimal, and k or m in either case multiplies by 1024 or
    // 1048576. Just the first suffix letter counts: "2km" is 2 * 1024 = 2048.
    const struct {
        const char *size;
        size_t bytes;
    } cases[] = {{"4k", 4096}, {"4K", 4096}, {"1m", 1048576}, {"0x1M", 1048576},
                 {"0x10", 16}, {"100", 100}, {"2km", 2048},   {"1", 1}};
    // As large as the biggest case, 1 MiB, so that no dump reads past the end.
    std::vector<unsigned char> mem(1048576);
    // i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each block by one, so byte 0
    // is 0 and byte 256 is 1, and a dump from the wrong block is noticed.
    for (size_t i = 0; i < mem.size(); ++i)
        mem[i] = static_cast<unsigned char>(i * 7 + i / 256);
    TempDir dir;
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.size);
        const std::string path = dir.file("out/dump.bin");
        for (const std::string &addr : {"0x" + hexAddress(mem.data()), hexAddress(mem.data())}) {
            DumpArgs a({"Ddr2File", addr, tc.size, path});
            LogLevelGuard level(VY_LEVEL_ERROR | VY_LEVEL_DEBUG, 1);
            auto c = capture([&] { EXPECT_EQ(VerIdAzav_Debug_copyDDR2File(&a.stArgsMgr), 0); });
            EXPECT_EQ(c.err, "");
            EXPECT_EQ(normalize(c.out),
                      kLog.dbg("VerIdAzav_Debug_copyDDR2File",
                               "startAddr: 0x" + hexAddress(mem.data()) +
                                   ", size: " + std::to_string(tc.bytes) + ".\n"));
            // The cases share one path, so the 16-byte dump after the 1 MiB one also shows that
            // the old content is replaced, not overwritten in part.
            EXPECT_EQ(readFile(path),
                      std::string(reinterpret_cast<const char *>(mem.data()), tc.bytes));
        }
    }
}

TEST(CopyDdr2File, UnmappedOrEmptyRangeFailsWithoutCrashing)
{
    // Three unreadable pages with the middle one unmapped: a hole nothing else fills.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto *pBase =
        static_cast<char *>(mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pBase, MAP_FAILED);
    ASSERT_EQ(munmap(pBase + page, page), 0);
    void *pHole = pBase + page;
    TempDir dir;
    const std::string path = dir.file("dump.bin");
    // Earlier content that has to survive. The check after each case proves that a failed dump
    // neither empties nor replaces the target.
    writeFile(path, "old");
    // bytes is a long long because 0x1000M is 4096 * 1048576 = 4294967296, which does not fit in
    // 32 bits.
    const struct {
        std::string addr, size;
        long long bytes;
    } cases[] = {{hexAddress(pHole), "4k", 4096},
                 {hexAddress(pHole), "0x1000M", 4294967296LL}, // too large for one write
                 {hexAddress(pBase), "16", 16},                // mapped, not readable
                 {hexAddress(pHole), "0", 0},
                 {"0", "16", 16}};
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.addr + " " + tc.size);
        DumpArgs a({"Ddr2File", tc.addr, tc.size, path});
        LogLevelGuard level(VY_LEVEL_ERROR, 0);
        auto c = capture([&] { EXPECT_EQ(VerIdAzav_Debug_copyDDR2File(&a.stArgsMgr), -1); });
        EXPECT_TRUE(normalize(c.err).ends_with(
            kLog.err("VerIdAzav_Debug_copyDDR2File",
                     "VerIdAzav_File_writeSimply() Failed: " + path + ", startAddr: 0x" + tc.addr +
                         ", size: " + std::to_string(tc.bytes) + ".\n")))
            << c.err;
        EXPECT_EQ(readFile(path), "old");
    }
    // The middle page is already gone, so the two outer pages are released one by one.
    munmap(pBase, page);
    munmap(pBase + 2 * page, page);
}

} // namespace debug_aids_test
