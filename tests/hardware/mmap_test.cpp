// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "support/mount_ns.hpp"

// /dev/mem is a regular file with known bytes on a tmpfs /dev inside a private mount namespace;
// no test here runs the library's /dev/mem code outside one.
namespace mmap_test
{

// Tests the mapping and register functions against an ordinary file standing in for /dev/mem. Each
// test passes its body to withDevMem(), which checks the private /dev, writes the file and then
// runs the body. The file's bytes follow patternAt(), so the expected value at any position can be
// computed again, and fileWord() reads results back without going through the library. Console
// output is captured and compared too, with kLog building the expected error lines.
const ModuleLines kLog("vycomm_mmap.cpp");
// The test addresses assume this page size: 0x1678 lies in the page at 0x1000, at offset 0x678.
constexpr uint64_t kPage = 4096;

uint8_t patternAt(uint64_t pos)
{
    // pos * 7 alone repeats every 256 bytes; adding pos >> 8 makes pages differ, so mapping the
    // wrong one shows. Position 0x1000 gives 0x11 and 0x2000 gives 0x21.
    return static_cast<uint8_t>(pos * 7 + (pos >> 8) + 1);
}

// Covers four 4096-byte pages and at least two system pages.
uint64_t fakeMemSize()
{
    long ps = sysconf(_SC_PAGESIZE);
    uint64_t sys = ps > 0 ? static_cast<uint64_t>(ps) : kPage;
    // With 4096-byte system pages this is 16384 bytes, with 65536-byte pages 131072.
    return std::max<uint64_t>(4 * kPage, 2 * sys);
}

// True when /dev is the fresh tmpfs of the namespace (never the host's device directory).
bool devIsPrivateTmpfs()
{
    struct statfs fs;
    // Both conditions matter: the file system type does not show that /dev is empty, and a
    // /dev/mem already there could be the real device.
    return statfs("/dev", &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x01021994UL &&
           access("/dev/mem", F_OK) != 0;
}

int openFdCount()
{
    // Also counts the "." and ".." entries and the descriptor opendir() itself holds, so the
    // number is only good for comparing with another call.
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

bool writeFakeMem()
{
    std::string bytes(fakeMemSize(), '\0');
    for (uint64_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(patternAt(i));
    // O_EXCL makes the open fail if the path already exists, so an existing device is not written
    // to. A short write counts as failure as well.
    int fd = open("/dev/mem", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

uint32_t fileWord(uint64_t pos)
{
    // If the open or read fails, the EXPECT reports it and the result stays 0.
    uint32_t v = 0;
    int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(pread(fd, &v, sizeof v, static_cast<off_t>(pos)), 4);
    close(fd);
    return v;
}

uint32_t patternWord(uint64_t pos)
{
    uint8_t b[4] = {patternAt(pos), patternAt(pos + 1), patternAt(pos + 2), patternAt(pos + 3)};
    uint32_t v;
    // Copies the bytes in memory order, so the word matches a register read on either byte order.
    memcpy(&v, b, sizeof v);
    return v;
}

// Runs body in a mount namespace whose /dev holds the fake /dev/mem (or nothing); the child's
// gtest failures fail the test, an unavailable namespace skips it.
template <typename Body> void withDevMem(bool bWithFile, Body body)
{
    expectInMountNamespace({"/dev"}, [&] {
        // The check has to come before writeFakeMem(), as nothing may be created in a /dev that is
        // not private.
        if (!devIsPrivateTmpfs()) {
            ADD_FAILURE() << "/dev is not the namespace's empty tmpfs";
            return;
        }
        if (bWithFile && !writeFakeMem()) {
            ADD_FAILURE() << "cannot create the fake /dev/mem";
            return;
        }
        body();
    });
}

TEST(Mmap, MapReturnsThePageOfTheAddress)
{
    withDevMem(true, [] {
        for (bool bCached : {false, true}) {
            SCOPED_TRACE(bCached ? "cached" : "uncached");
            auto mapFn = bCached ? VerIdAzav_Mmap_mapCached : VerIdAzav_Mmap_map;
            void *pPage = nullptr;
            auto out = capture([&] { pPage = mapFn(0x1678, 0x100); });
            ASSERT_NE(pPage, VY_MMAP_FAILED);
            EXPECT_EQ(out.out + out.err, "");
            const uint8_t *p = static_cast<const uint8_t *>(pPage);
            EXPECT_EQ(p[0], patternAt(0x1000)); // the page, not the address
            EXPECT_EQ(p[0xFF], patternAt(0x10FF));
            EXPECT_EQ(VerIdAzav_Mmap_unmap(pPage, 0x100), 0);

            // The caller adds the page offset and maps enough to cover it.
            pPage = mapFn(0x1678, 0x678 + 4);
            // The word at offset 0x678 ends at 0x67C, which is exactly the length asked for.
            ASSERT_NE(pPage, VY_MMAP_FAILED);
            EXPECT_EQ(static_cast<const uint8_t *>(pPage)[0x678], patternAt(0x1678));
            EXPECT_EQ(VerIdAzav_Mmap_unmap(pPage, 0x678 + 4), 0);
        }

        // A mapping is shared with the device: a store reaches /dev/mem.
        void *pPage = VerIdAzav_Mmap_map(0x2000, kPage);
        ASSERT_NE(pPage, VY_MMAP_FAILED);
        uint32_t v = 0x5A5AA5A5;
        memcpy(static_cast<uint8_t *>(pPage) + 0x10, &v, sizeof v);
        EXPECT_EQ(VerIdAzav_Mmap_unmap(pPage, kPage), 0);
        EXPECT_EQ(fileWord(0x2010), v);
    });
}

TEST(Mmap, RegistersAtTheLastWordOfAPage)
{
    withDevMem(true, [] {
        uint32_t v = 0;
        const int fds = openFdCount();
        auto out = capture([&] {
            // 0x1FFC is offset 0xFFC, so the four bytes end exactly at the page boundary. An
            // access reaching further would touch the next page.
            EXPECT_EQ(VerIdAzav_Mmap_readReg(0x1FFC, &v), 0);
            EXPECT_EQ(VerIdAzav_Mmap_writeReg(0x2FFC, 0xA1B2C3D4u), 0);
        });
        EXPECT_EQ(openFdCount(), fds); // no descriptor kept
        EXPECT_EQ(out.out + out.err, "");
        EXPECT_EQ(v, patternWord(0x1FFC));
        EXPECT_EQ(fileWord(0x2FFC), 0xA1B2C3D4u);
        EXPECT_EQ(fileWord(0x2FF8), patternWord(0x2FF8)); // neighbours untouched
        EXPECT_EQ(fileWord(0x3000), patternWord(0x3000));
        EXPECT_EQ(VerIdAzav_Mmap_readReg(0x2FFC, &v), 0);
        EXPECT_EQ(v, 0xA1B2C3D4u);
        // Address 0 is a valid register address and must not be refused as if it were null.
        EXPECT_EQ(VerIdAzav_Mmap_readReg(0, &v), 0);
        EXPECT_EQ(v, patternWord(0));
    });
}

TEST(Mmap, RefusesUnalignedRegistersAndANullOutput)
{
    withDevMem(true, [] {
        // A preset value shows at the end that the refused reads did not store anything.
        uint32_t v = 0x11111111;
        auto out = capture([&] {
            // 0x2FFE is 2 bytes off alignment, and a word there would run into the page at 0x3000.
            // The file is read afterwards to show that nothing was written.
            EXPECT_EQ(VerIdAzav_Mmap_writeReg(0x2FFE, 0xFFFFFFFFu), -1);
            EXPECT_EQ(VerIdAzav_Mmap_readReg(0x1001, &v), -1);
            EXPECT_EQ(VerIdAzav_Mmap_readReg(0x1000, nullptr), -1);
        });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(normalize(out.err),
                  kLog.err("VerIdAzav_Mmap_writeReg", "Unaligned phyAddr: 0x2FFE.\n") +
                      kLog.err("VerIdAzav_Mmap_readReg", "Unaligned phyAddr: 0x1001.\n") +
                      kLog.err("VerIdAzav_Mmap_readReg", "if (!pRegVal)\n"));
        EXPECT_EQ(v, 0x11111111u);
        EXPECT_EQ(fileWord(0x2FFC), patternWord(0x2FFC));
    });
}

TEST(Mmap, FailedMappingsAndUnmaps)
{
    withDevMem(true, [] {
        void *pPage = nullptr;
        const int fds = openFdCount();
        auto out = capture([&] {
            // mmap refuses a length of 0 and munmap refuses an address that is not on a page
            // boundary, both with "Invalid argument". The message must show the address asked for,
            // not its page.
            pPage = VerIdAzav_Mmap_map(0x1678, 0);
            EXPECT_EQ(VerIdAzav_Mmap_unmap(reinterpret_cast<void *>(0x1001), 0x10), -1);
        });
        EXPECT_EQ(pPage, VY_MMAP_FAILED);
        EXPECT_EQ(openFdCount(), fds); // closed after the failed mmap too
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(normalize(out.err),
                  kLog.err("Mmap_map",
                           "mmap Failed, phyAddr: 0x1678, size: 0x0, Err: Invalid argument.\n") +
                      kLog.err("VerIdAzav_Mmap_unmap",
                               "munmap Failed, virtAddr: 0x1001, size: 0x10, Err: Invalid "
                               "argument.\n"));

        // Size 0: refused without a message, the mapping stays.
        pPage = VerIdAzav_Mmap_map(0x1000, kPage);
        ASSERT_NE(pPage, VY_MMAP_FAILED);
        out = capture([&] { EXPECT_EQ(VerIdAzav_Mmap_unmap(pPage, 0), -1); });
        EXPECT_EQ(out.out + out.err, "");
        // Reading through the pointer shows that the mapping is still there before the proper
        // unmap.
        EXPECT_EQ(static_cast<const uint8_t *>(pPage)[1], patternAt(0x1001));
        EXPECT_EQ(VerIdAzav_Mmap_unmap(pPage, kPage), 0);
    });
}

TEST(Mmap, WithoutDevMem)
{
    withDevMem(true, [] {
        uint32_t v = 0;
        // A read that works first shows that the later failures come from the missing file. It
        // also shows that the library does not go on using a descriptor or mapping from before the
        // unlink.
        ASSERT_EQ(VerIdAzav_Mmap_readReg(0x1000, &v), 0);
        ASSERT_EQ(unlink("/dev/mem"), 0);

        const std::string open = kLog.err("Mmap_map", "mem dev Open Failed\n");
        void *pUncached = nullptr, *pCached = nullptr;
        v = 0x22222222;
        auto out = capture([&] {
            pUncached = VerIdAzav_Mmap_map(0x1000, kPage);
            pCached = VerIdAzav_Mmap_mapCached(0x1000, kPage);
            EXPECT_EQ(VerIdAzav_Mmap_readReg(0x1000, &v), -1);
            EXPECT_EQ(VerIdAzav_Mmap_writeReg(0x1000, 1), -1);
        });
        EXPECT_EQ(pUncached, VY_MMAP_FAILED);
        EXPECT_EQ(pCached, VY_MMAP_FAILED);
        // The failure value is -1 and not null, so a caller testing for null would miss it.
        EXPECT_EQ(reinterpret_cast<intptr_t>(pCached), -1);
        EXPECT_EQ(v, 0x22222222u);
        EXPECT_EQ(out.out, "");
        // Four calls fail to open the device, so its line appears four times. The two register
        // functions each add their own line after it, while the two map functions print nothing
        // more.
        EXPECT_EQ(normalize(out.err),
                  open + open + open +
                      kLog.err("VerIdAzav_Mmap_readReg", "VerIdAzav_Mmap_map() Failed.\n") + open +
                      kLog.err("VerIdAzav_Mmap_writeReg", "VerIdAzav_Mmap_map() Failed.\n"));
        EXPECT_EQ(access("/dev/mem", F_OK), -1); // nothing created it again
    });
}

} // namespace mmap_test
