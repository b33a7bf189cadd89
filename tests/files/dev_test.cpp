// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/child.hpp"
#include "support/tempdir.hpp"

namespace dev_test
{

// A pseudo-terminal in raw mode: the test plays the modem on the master side.
class Pty : public ::testing::Test
{
  protected:
    // Opens both ends of the terminal. A skip or a failed assertion leaves here early, so the
    // descriptors start at -1 and TearDown closes only those that were opened.
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0)
            GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        path = ptsname(master);
        // This descriptor stays open for the whole test, so the terminal keeps a slave side while
        // the path-based calls open and close their own.
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios tio;
        ASSERT_EQ(tcgetattr(slave, &tio), 0);
        // Without raw mode the terminal would echo input back to the master, turn a carriage
        // return into a newline and hold bytes until a line is complete, so the exact byte counts
        // below would not hold.
        cfmakeraw(&tio);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
    }
    void TearDown() override
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    void modemSays(const std::string &s)
    {
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Blocks until at least n bytes have arrived or the read fails. The result can be longer than
    // n, since one read takes whatever is there up to the buffer size.
    std::string modemHears(size_t n)
    {
        std::string got;
        char buf[256];
        while (got.size() < n) {
            ssize_t r = read(master, buf, sizeof buf);
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    int master = -1;
    int slave = -1;
    std::string path;
};

TEST_F(Pty, WriteSimplyWritesTheExistingNode)
{
    EXPECT_EQ(VerIdAzav_Dev_writeSimply(path.c_str(), "AT\r", 3), 3);
    EXPECT_EQ(modemHears(3), "AT\r");
    EXPECT_EQ(VerIdAzav_Dev_write(slave, "ATZ\r", 4), 4);
    EXPECT_EQ(modemHears(4), "ATZ\r");
}

TEST_F(Pty, ReadsWithAndWithoutTimeout)
{
    char buf[16] = {};
    modemSays("abcd");
    EXPECT_EQ(VerIdAzav_Dev_readSimply(path.c_str(), buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    modemSays("hello");
    // The last two arguments are seconds and microseconds, here 100 ms. Asking for 16 bytes when 5
    // are there gives a short count, not an error.
    EXPECT_EQ(VerIdAzav_Dev_readTimeoutSimply(path.c_str(), buf, sizeof buf, 0, 100000), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    modemSays("xy");
    EXPECT_EQ(VerIdAzav_Dev_read(slave, buf, 2), 2);
    modemSays("z");
    EXPECT_EQ(VerIdAzav_Dev_readTimeout(slave, buf, sizeof buf, 0, 50000), 1);

    LogLevelGuard g(0xFFFFFFFFu, 0);
    int32_t rc = 0;
    // Nothing was sent, so the limit passes with zero bytes. The path-based read turns that into
    // -1 and logs it as res:0.
    auto c = capture([&] { rc = VerIdAzav_Dev_readTimeoutSimply(path.c_str(), buf, 4, 0, 50000); });
    EXPECT_EQ(rc, -1);
    // The errno text follows; the reset ends the expected line.
    const std::string want =
        errLine("vycomm_dev.cpp", "Dev_readSimply",
                "VerIdAzav_File_read() Failed, File: " + path + ", res:0, Err: ");
    const size_t n = want.size() - strlen("\033[0m");
    EXPECT_EQ(normalize(c.err).substr(0, n), want.substr(0, n));
}

TEST_F(Pty, ExpectStyleReadOverTheTerminal)
{
    // The info points to the group, the group to the items and the items to these texts. All of
    // them are locals that must outlive the call, which writes its match flags back into the items
    // and the group.
    const char *pAt = "AT";
    const char *pOk = "OK";
    SeekItem items[2] = {};
    items[0].pPattern = pAt;
    items[0].patternLen = 2;
    items[1].pPattern = pOk;
    items[1].patternLen = 2;
    SeekGroup group = {};
    group.pstSeekItem = items;
    group.itemCount = 2;
    group.eSeekMode = SEEK_MODE_SEQUENCE;
    char buf[64] = {};
    ReadSeekInfo info = {};
    info.fd = slave;
    info.pBuf = buf;
    info.bufLen = sizeof buf;
    info.pstSeekGroup = &group;
    info.groupCount = 1;
    info.timeoutSec = 2;
    modemSays("AT+CSQ\r\n+CSQ: 17,99\r\nOK\r\n");
    // The count covers the whole reply: 8 bytes of echoed command, 13 of the +CSQ line and 4 of
    // the OK line, line ends included.
    EXPECT_EQ(VerIdAzav_Dev_readAndSeekTimeout(&info), 25);
    EXPECT_EQ(group.bMatched, 1);
    EXPECT_EQ(items[0].bMatched, 1);
    EXPECT_EQ(items[1].bMatched, 1);
}

TEST(Dev, MissingNodesAreReportedAndNeverCreated)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("ttyNone");
    char buf[4];
    int32_t rc = 0;
    auto c = capture([&] { rc = VerIdAzav_Dev_writeSimply(p.c_str(), "x", 1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine("vycomm_dev.cpp", "VerIdAzav_Dev_writeSimply",
                      "open() Failed: " + p + ", Err: " + strerror(ENOENT) + "(2)\n"));
    struct stat st;
    // The failed write must not have created a regular file under the device name, which would
    // quietly swallow later writes.
    EXPECT_NE(stat(p.c_str(), &st), 0);
    // The timed and the untimed read report a failed open with the same text, under the shared
    // name Dev_readSimply.
    for (bool bTimed : {false, true}) {
        c = capture([&] {
            rc = bTimed ? VerIdAzav_Dev_readTimeoutSimply(p.c_str(), buf, 4, 0, 1000)
                        : VerIdAzav_Dev_readSimply(p.c_str(), buf, 4);
        });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(normalize(c.err),
                  errLine("vycomm_dev.cpp", "Dev_readSimply",
                          "open() Failed:" + p + ", Err: " + strerror(ENOENT) + "(2)\n"));
    }
    // A zero length and a null path are refused with -1.
    EXPECT_EQ(VerIdAzav_Dev_writeSimply(p.c_str(), "x", 0), -1);
    EXPECT_EQ(VerIdAzav_Dev_readSimply(nullptr, buf, 4), -1);
}

// A FIFO without a writer: the open of the timed read cannot wait for one, so the read ends at
// its limit; bytes a writer sends within it are read. In a child, so that a wait fails the test.
TEST(Dev, TimedReadOfAFifoKeepsItsLimit)
{
    TempDir t;
    const std::string fifo = t.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ChildResult r = runInChild(
        [&] {
            char buf[8];
            const auto start = std::chrono::steady_clock::now();
            const int32_t rc = VerIdAzav_Dev_readTimeoutSimply(fifo.c_str(), buf, 4, 0, 200000);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            fprintf(stdout, "%d %lld\n", rc, static_cast<long long>(ms));
            // The limit is 200 ms; the bound of 1500 ms leaves room for a slow machine and still
            // tells a kept limit from a wait without end. The returned value becomes the child's
            // status.
            return rc == -1 && ms < 1500 ? 0 : 1;
        },
        5000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("VerIdAzav_File_read() Failed, File: " + fifo + ", res:0"),
              std::string::npos)
        << r.err;

    r = runInChild(
        [&] {
            // The writer starts 50 ms late so that the read is normally already waiting when the
            // bytes come. It leaves through _exit so that it never runs on into the test code of
            // its parent.
            pid_t writer = fork();
            if (writer == 0) {
                usleep(50000);
                int fd = open(fifo.c_str(), O_WRONLY);
                _exit(fd >= 0 && write(fd, "ping", 4) == 4 ? 0 : 1);
            }
            char buf[8] = {};
            const int32_t rc = VerIdAzav_Dev_readTimeoutSimply(fifo.c_str(), buf, 4, 2, 0);
            // Reaps the writer before the result is judged; its own status is not looked at,
            // because the four received bytes already prove the write.
            waitpid(writer, nullptr, 0);
            return rc == 4 && memcmp(buf, "ping", 4) == 0 ? 0 : 1;
        },
        5000);
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace dev_test
