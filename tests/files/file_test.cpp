// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/tempdir.hpp"

namespace file_test
{

// Exercises the file helpers on real pipes, FIFOs, temporary directories and /dev/full, checking
// return values, file contents and logged text. Descriptor tests mostly read from Feeder, a forked
// child that writes timed chunks, so a result shows whether a call ended by data, end of file or
// time-out. Log checks run the call inside capture and compare the normalized output with a line
// built by errLine, infoLine or dbgLine, usually while a LogLevelGuard is held. The pattern-read
// tests share one body driven by a table of SeekCase values, and the FIFO cases run in a child
// process so that a blocking open cannot hang the run.
bool isNonBlock(int fd)
{
    // Needs an open descriptor: a failed F_GETFL gives -1, which has every bit set and would read
    // as non-blocking.
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(FileNonBlock, TogglesOnlyTheNonBlockFlag)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Keeps the whole flag word, so the comparison after setBlock shows that no flag other than
    // O_NONBLOCK was changed along the way.
    int before = fcntl(fds[0], F_GETFL);
    EXPECT_EQ(VerIdAzav_File_setNonBlock(fds[0]), 0);
    EXPECT_TRUE(isNonBlock(fds[0]));
    EXPECT_EQ(VerIdAzav_File_setNonBlock(fds[0]), 0); // idempotent
    EXPECT_EQ(VerIdAzav_File_setBlock(fds[0]), 0);
    EXPECT_FALSE(isNonBlock(fds[0]));
    EXPECT_EQ(fcntl(fds[0], F_GETFL), before);
    // Close-on-exec is a descriptor flag, read with F_GETFD and not part of the F_GETFL word
    // compared above, so it needs its own check.
    EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(fds[0]);
    close(fds[1]);
}

TEST(FileNonBlock, BadDescriptorIsReportedByBothOperations)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    // Built once because both operations must log the identical line, including the function name
    // File_setNonBlock. The failed F_GETFL result of -1 appears there as 0xffffffff.
    const std::string line =
        errLine("vycomm_file.cpp", "File_setNonBlock",
                std::string("fcntl<F_GETFL> Failed, fileFlags:0xffffffff, fd:-1, Err:") +
                    strerror(EBADF) + ".\n");
    for (auto op : {VerIdAzav_File_setNonBlock, VerIdAzav_File_setBlock}) {
        // Starts at 0 so that the -1 checked below can only come from the call.
        int32_t rc = 0;
        auto c = capture([&] { rc = op(-1); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(normalize(c.err), line);
        EXPECT_EQ(c.out, "");
    }
}

// ------------------------------------------------------------------ descriptor I/O

double nowSec()
{
    timespec ts;
    // The monotonic clock is not moved by changes to the wall time, so differences between two
    // readings are valid durations.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Joins both parts into fractional seconds: 2 s and 500000000 ns give 2.5.
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// One timed write. The delay runs from the previous write, not from the start, so {50, "12"}, {50,
// "345"} arrive at about 50 ms and 100 ms.
struct Chunk {
    int delayMs; // before writing
    std::string data;
};

// A forked child that writes chunks into a pipe, keeps it open for holdMs and exits. The parent
// gets the read end.
class Feeder
{
  public:
    // Creates the pipe, then forks so that the writing and its delays run beside the test's own
    // blocking reads. The checks use EXPECT because an ASSERT returns from the function, which
    // googletest does not support in a constructor.
    Feeder(const std::vector<Chunk> &chunks, int holdMs)
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // Leaves the parent as the only reader, so once it closes its end a further write by
            // the child fails instead of filling the pipe.
            close(fds[0]);
            for (const Chunk &c : chunks) {
                usleep(static_cast<useconds_t>(c.delayMs) * 1000);
                // Only a negative result stops the child; exiting then closes the write end and
                // the reader sees end of file.
                if (write(fds[1], c.data.data(), c.data.size()) < 0)
                    _exit(1);
            }
            // Keeping the write end open holds back end of file. With holdMs 0 the reader meets it
            // right after the last chunk; with 2000 a reader has to stop by itself, through a full
            // buffer, a match or a time-out.
            usleep(static_cast<useconds_t>(holdMs) * 1000);
            // _exit skips the exit handlers and stdio flushing that the child inherited, so output
            // buffered by the parent is not printed twice.
            _exit(0);
        }
        // The parent must drop its copy of the write end, otherwise the pipe would keep a writer
        // after the child exits and a read up to end of file would never finish.
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Feeder()
    {
        // Killing the child means a test does not have to sit out the rest of holdMs, and waitpid
        // then reaps it so no zombie stays behind.
        close(fd_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int fd() const { return fd_; }
    // Moves the read end to a descriptor number of 1024 or above.
    bool moveHigh(int target)
    {
        // On failure fd_ is left as it was, so the destructor still closes the right descriptor.
        // The target must differ from fd_: dup2 onto itself does nothing, and the close below
        // would then drop the read end.
        if (dup2(fd_, target) != target)
            return false;
        // Closed only after the duplicate exists, so the pipe is never without a reader while the
        // child is writing.
        close(fd_);
        fd_ = target;
        return true;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

TEST(FileIo, WriteOfNothingAndWouldBlockWrites)
{
    EXPECT_EQ(VerIdAzav_File_write(-1, "x", 0), 0); // no write call: a bad descriptor is fine
    int fds[2];
    // The flag applies to both ends, so the parent's writes meet EAGAIN on a full pipe and the
    // child's reads meet it on an empty one.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // More than the pipe holds: the writer meets EAGAIN until the child drains it.
    const std::string big(256 * 1024, 'z');
    pid_t pid = fork();
    if (pid == 0) {
        // Without this the child would itself count as a writer and could never see end of file if
        // the parent wrote too little.
        close(fds[1]);
        // The reader starts late, which gives the parent time to fill the pipe and run into the
        // would-block case.
        usleep(20000);
        char buf[65536];
        size_t total = 0;
        while (total < big.size()) {
            // Data is counted, EAGAIN means the pipe is empty for now and is retried after 1 ms,
            // and end of file or another error leaves the loop with a short total.
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0)
                total += static_cast<size_t>(n);
            else if (n < 0 && errno == EAGAIN)
                usleep(1000);
            else
                break;
        }
        // The exit status is the only way the child reports back: 0 means that exactly 262144
        // bytes came through. The count is checked, not the content.
        _exit(total == big.size() ? 0 : 1);
    }
    // With the parent's read end closed, the child is the only reader, so its early death breaks
    // the write instead of leaving the parent waiting on a full pipe.
    close(fds[0]);
    EXPECT_EQ(VerIdAzav_File_write(fds[1], big.data(), static_cast<int32_t>(big.size())),
              static_cast<int32_t>(big.size()));
    // Must come before waitpid. After a short write the child would keep retrying on EAGAIN, and
    // only this close gives it the end of file that lets it exit.
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The counterpart of the zero-length write at the top: with one byte to send, the bad
    // descriptor is used and the error is returned.
    EXPECT_EQ(VerIdAzav_File_write(-1, "x", 1), -1);
}

TEST(FileIo, ReadStopsAtEndOfFile)
{
    Feeder f({{0, "0123456789"}}, 0);
    char buf[100];
    // The buffer has room for 100 bytes, so the call returns the 10 that arrived once the child
    // has closed the pipe.
    EXPECT_EQ(VerIdAzav_File_read(f.fd(), buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // At end of file with nothing left the result is 0, which stays distinct from the -1 for a bad
    // descriptor below.
    EXPECT_EQ(VerIdAzav_File_read(f.fd(), buf, sizeof buf), 0);
    EXPECT_EQ(VerIdAzav_File_read(-1, buf, sizeof buf), -1);
}

TEST(FileIo, NonBlockingReadWaitsForData)
{
    // The pipe stays empty for about 30 ms, so the first attempt on the non-blocking descriptor
    // normally finds nothing. A read that gave up on EAGAIN would not return 3.
    Feeder f({{30, "abc"}}, 0);
    ASSERT_EQ(VerIdAzav_File_setNonBlock(f.fd()), 0);
    char buf[8];
    EXPECT_EQ(VerIdAzav_File_read(f.fd(), buf, sizeof buf), 3);
}

TEST(FileIo, ReadTimeoutSpendsOneTotalTimeout)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    char buf[64];
    {
        // No chunks and a write end held for 2 s: neither data nor end of file arrives in time, so
        // only the time-out of 200000 microseconds can end the call.
        Feeder f({}, 2000);
        double t0 = nowSec();
        int32_t n = 0;
        auto c =
            capture([&] { n = VerIdAzav_File_readTimeout(f.fd(), buf, sizeof buf, 0, 200000); });
        double dt = nowSec() - t0;
        EXPECT_EQ(n, 0);
        // Allows 10 ms below the 0.2 s asked for. The upper bound of 1 s lies under the 2 s hold,
        // so a call that waited for end of file fails the test.
        EXPECT_GE(dt, 0.19);
        EXPECT_LT(dt, 1.0);
        EXPECT_EQ(normalize(c.out),
                  dbgLine("vycomm_file.cpp", "VerIdAzav_File_readTimeout", "timeout\n"));
    }
    {
        // The data fills only 5 of the 64 bytes, at about 50 and 100 ms, so the call goes on
        // waiting for more until its 300 ms are over.
        Feeder f({{50, "12"}, {50, "345"}}, 2000);
        double t0 = nowSec();
        int32_t n = VerIdAzav_File_readTimeout(f.fd(), buf, sizeof buf, 0, 300000);
        double dt = nowSec() - t0;
        EXPECT_EQ(n, 5);
        EXPECT_EQ(std::string(buf, 5), "12345");
        EXPECT_GE(dt, 0.29); // the remaining time is used up, not restarted
        EXPECT_LT(dt, 1.0);
    }
    {
        Feeder f({{0, "abc"}}, 0);
        EXPECT_EQ(VerIdAzav_File_readTimeout(f.fd(), buf, 3, 5, 0), 3); // full without waiting
    }
    int closed = 900; // a descriptor number that is not open (capture opens low ones)
    // F_GETFD fails only for a number that is not open, so the loop stops at the first free one.
    while (fcntl(closed, F_GETFD) >= 0)
        ++closed;
    // A failed select returns 0 bytes here, the same result as a plain time-out, so the logged
    // line is what tells the two apart.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_File_readTimeout(closed, buf, 4, 0, 1000), 0); });
    EXPECT_EQ(normalize(c.err), errLine("vycomm_file.cpp", "VerIdAzav_File_readTimeout",
                                        std::string("select Failed:") + strerror(EBADF) + "\n"));
}

// ------------------------------------------------------------------ expect-style read

struct SeekCase {
    // Becomes part of the test name through nameByField, so it has to be unique in the table and
    // use only characters googletest accepts there.
    const char *name;
    std::vector<Chunk> chunks;
    std::vector<std::vector<std::string>> groups; // patterns per group
    // One entry per group at the same index; the test reads modes[g] and expectGroupMatched[g]
    // without checking their lengths.
    std::vector<uint32_t> modes;
    int32_t bAllGroups;
    bool bWildcard;
    // Also picks the time-out and the timing check: a matching case gets 2 s and must end before
    // 1.5 s, any other gets 300 ms and must use it up.
    bool bExpectMatch; // the read ends early through the patterns
    // Counts every byte received, not just those up to the end of the match: "OK\r\n" gives 4 for
    // the pattern "OK".
    int32_t expectReadLen;
    // Compared after time-outs too, since one group may be complete while the call is still
    // waiting for another.
    std::vector<int32_t> expectGroupMatched;
};

// Holds no state of its own; it only gives the parameterized test a suite that carries the
// SeekCase.
class ExpectRead : public ::testing::TestWithParam<SeekCase>
{
};

TEST_P(ExpectRead, StopsWhenThePatternsHaveArrived)
{
    const SeekCase &sc = GetParam();
    // The 3 s hold is longer than both time-outs used below, so end of file cannot be what ends
    // the read.
    Feeder f(sc.chunks, 3000);
    // Must outlive the read call, because the groups keep raw pointers into these vectors. The
    // outer vector gets its final size here and is not resized later.
    std::vector<std::vector<SeekItem>> items(sc.groups.size());
    std::vector<SeekGroup> groups(sc.groups.size());
    for (size_t g = 0; g < sc.groups.size(); ++g) {
        for (const std::string &p : sc.groups[g]) {
            SeekItem it = {};
            // Points into the string owned by the test parameter, not into a copy, so p has to be
            // a reference to that string.
            it.pPattern = p.c_str();
            it.patternLen = static_cast<int32_t>(p.size());
            it.bWildcard = sc.bWildcard;
            items[g].push_back(it);
        }
        groups[g] = SeekGroup{};
        // Taken only once the group's items are complete, because a later push_back could
        // reallocate the vector and leave the pointer dangling.
        groups[g].pstSeekItem = items[g].data();
        groups[g].itemCount = static_cast<int32_t>(items[g].size());
        groups[g].eSeekMode = sc.modes[g];
    }
    char buf[256] = {};
    ReadSeekInfo info = {};
    info.fd = f.fd();
    info.pBuf = buf;
    info.bufLen = sizeof buf;
    info.pstSeekGroup = groups.data();
    info.groupCount = static_cast<int32_t>(groups.size());
    info.bAllGroups = sc.bAllGroups;
    info.timeoutSec = 0;
    // In microseconds. The long value leaves a clear gap between a return by match, under 1.5 s,
    // and one by time-out at 2 s; the short one keeps the cases that must run out quick.
    info.timeoutUsec = sc.bExpectMatch ? 2000000 : 300000;
    double t0 = nowSec();
    int32_t n = VerIdAzav_File_readAndSeekTimeout(&info);
    double dt = nowSec() - t0;
    EXPECT_EQ(n, sc.expectReadLen);
    // The length is reported twice, as the return value and in the structure, and both must agree.
    EXPECT_EQ(info.readLen, static_cast<uint32_t>(sc.expectReadLen));
    if (sc.bExpectMatch) {
        EXPECT_LT(dt, 1.5) << "returned by time-out, not by the match";
    } else {
        EXPECT_GE(dt, 0.29) << "returned before the time-out";
    }
    for (size_t g = 0; g < groups.size(); ++g)
        EXPECT_EQ(groups[g].bMatched, sc.expectGroupMatched[g]) << "group " << g;
}

const uint32_t SEQ = SEEK_MODE_SEQUENCE, ANY = SEEK_MODE_ANY, ALL = SEEK_MODE_ALL;

// A match counts only once a byte has followed it: "OK" alone waits for the time-out with 2 bytes,
// while "O" and then "K\r" stops at 3. That is why the ALL case sends "Y.X." with a final dot. SEQ
// needs its patterns in order, so "OK\r\nAT\r\n" does not complete AT then OK. With bAllGroups 1
// the first chunk completes only the first group, and the second chunk brings the total to 4 + 8 =
// 12. In the wildcard case the ? stands for the 1 of "17".
INSTANTIATE_TEST_SUITE_P(File, ExpectRead,
                         ::testing::Values(SeekCase{.name = "OkWithFollowingByte",
                                                    .chunks = {{0, "OK\r\n"}},
                                                    .groups = {{"OK"}},
                                                    .modes = {ANY},
                                                    .bAllGroups = 0,
                                                    .bWildcard = false,
                                                    .bExpectMatch = true,
                                                    .expectReadLen = 4,
                                                    .expectGroupMatched = {1}},
                                           SeekCase{.name = "OkAtTheEndWaits",
                                                    .chunks = {{0, "OK"}},
                                                    .groups = {{"OK"}},
                                                    .modes = {ANY},
                                                    .bAllGroups = 0,
                                                    .bWildcard = false,
                                                    .bExpectMatch = false,
                                                    .expectReadLen = 2,
                                                    .expectGroupMatched = {0}},
                                           SeekCase{.name = "OkSplitAcrossReads",
                                                    .chunks = {{0, "O"}, {60, "K\r"}},
                                                    .groups = {{"OK"}},
                                                    .modes = {ANY},
                                                    .bAllGroups = 0,
                                                    .bWildcard = false,
                                                    .bExpectMatch = true,
                                                    .expectReadLen = 3,
                                                    .expectGroupMatched = {1}},
                                           SeekCase{.name = "SequenceInOrder",
                                                    .chunks = {{0, "AT+X\r\nOK\r\n"}},
                                                    .groups = {{"AT", "OK"}},
                                                    .modes = {SEQ},
                                                    .bAllGroups = 0,
                                                    .bWildcard = false,
                                                    .bExpectMatch = true,
                                                    .expectReadLen = 10,
                                                    .expectGroupMatched = {1}},
                                           SeekCase{.name = "SequenceOutOfOrder",
                                                    .chunks = {{0, "OK\r\nAT\r\n"}},
                                                    .groups = {{"AT", "OK"}},
                                                    .modes = {SEQ},
                                                    .bAllGroups = 0,
                                                    .bWildcard = false,
                                                    .bExpectMatch = false,
                                                    .expectReadLen = 8,
                                                    .expectGroupMatched = {0}},
                                           SeekCase{.name = "AllInAnyOrder",
                                                    .chunks = {{0, "Y.X."}},
                                                    .groups = {{"X", "Y"}},
                                                    .modes = {ALL},
                                                    .bAllGroups = 0,
                                                    .bWildcard = false,
                                                    .bExpectMatch = true,
                                                    .expectReadLen = 4,
                                                    .expectGroupMatched = {1}},
                                           SeekCase{.name = "AllMissingOne",
                                                    .chunks = {{0, "Y.."}},
                                                    .groups = {{"X", "Y"}},
                                                    .modes = {ALL},
                                                    .bAllGroups = 0,
                                                    .bWildcard = false,
                                                    .bExpectMatch = false,
                                                    .expectReadLen = 3,
                                                    .expectGroupMatched = {0}},
                                           SeekCase{.name = "FirstCompleteGroupOfMany",
                                                    .chunks = {{0, "ERROR\r\n"}},
                                                    .groups = {{"OK"}, {"ERROR"}},
                                                    .modes = {ANY, ANY},
                                                    .bAllGroups = 0,
                                                    .bWildcard = false,
                                                    .bExpectMatch = true,
                                                    .expectReadLen = 7,
                                                    .expectGroupMatched = {0, 1}},
                                           SeekCase{.name = "AllGroupsWaitForEveryGroup",
                                                    .chunks = {{0, "OK\r\n"}, {60, "AT\r\nOK\r\n"}},
                                                    .groups = {{"OK"}, {"AT", "OK"}},
                                                    .modes = {ANY, SEQ},
                                                    .bAllGroups = 1,
                                                    .bWildcard = false,
                                                    .bExpectMatch = true,
                                                    .expectReadLen = 12,
                                                    .expectGroupMatched = {1, 1}},
                                           SeekCase{.name = "AllGroupsIncomplete",
                                                    .chunks = {{0, "OK\r\n"}},
                                                    .groups = {{"OK"}, {"AT", "OK"}},
                                                    .modes = {ANY, SEQ},
                                                    .bAllGroups = 1,
                                                    .bWildcard = false,
                                                    .bExpectMatch = false,
                                                    .expectReadLen = 4,
                                                    .expectGroupMatched = {1, 0}},
                                           SeekCase{.name = "Wildcard",
                                                    .chunks = {{0, "+CSQ: 17,99\r\n"}},
                                                    .groups = {{"+CSQ: ?7"}},
                                                    .modes = {ANY},
                                                    .bAllGroups = 0,
                                                    .bWildcard = true,
                                                    .bExpectMatch = true,
                                                    .expectReadLen = 13,
                                                    .expectGroupMatched = {1}}),
                         nameByField(&SeekCase::name));

TEST(FileExpectRead, PlainBoundedReadAndHighDescriptors)
{
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    Feeder f({{0, "0123456789"}}, 2000);
    // dup2 refuses a number at or above the soft limit, so the move is made only where 1500 is
    // allowed; elsewhere the same reads run on the original low descriptor. 1500 lies beyond the
    // 1024 descriptors of a standard fd_set.
    if (rl.rlim_cur > 1500) {
        ASSERT_TRUE(f.moveHigh(1500));
    }
    char buf[4] = {};
    // Zeroing leaves the group pointer null, the group count 0 and the seconds 0, which makes this
    // a plain bounded read with a time-out.
    ReadSeekInfo info = {};
    info.fd = f.fd();
    info.pBuf = buf;
    info.bufLen = sizeof buf;
    info.timeoutUsec = 500000;
    EXPECT_EQ(VerIdAzav_File_readAndSeekTimeout(&info), 4); // no groups: up to bufLen
    EXPECT_EQ(std::string(buf, 4), "0123");
    // Continues at "4567", which shows that the first call took no more than its 4 bytes out of
    // the pipe.
    EXPECT_EQ(VerIdAzav_File_readTimeout(f.fd(), buf, 4, 0, 500000), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");
}

// ------------------------------------------------------------------ path operations

TEST(FilePath, CreateKeepsContentAndSizeReportsMissingFiles)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("d/new.txt");
    EXPECT_EQ(VerIdAzav_File_create(p.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // Gives the file content first, so that the second create would be caught if it truncated an
    // existing file.
    writeFile(p, "keep");
    EXPECT_EQ(VerIdAzav_File_create(p.c_str()), 0);
    EXPECT_EQ(readFile(p), "keep");
    EXPECT_EQ(VerIdAzav_File_getSize(p.c_str()), 4);
    int64_t size = 0;
    auto c = capture([&] { size = VerIdAzav_File_getSize(t.file("none").c_str()); });
    EXPECT_EQ(size, -1);
    EXPECT_EQ(normalize(c.err), errLine("vycomm_file.cpp", "VerIdAzav_File_getSize",
                                        "open() Failed, " + t.file("none") + "!\n"));
    // The path has two directory levels, a and b, and must fail with ENOENT, while d/new.txt with
    // a single level was created above.
    c = capture([&] { EXPECT_EQ(VerIdAzav_File_create(t.file("a/b/c").c_str()), -1); });
    // Only this part of the message is compared, so text before or after it may differ.
    EXPECT_NE(c.err.find("open() Failed: " + t.file("a/b/c") + ", Error: " + strerror(ENOENT)),
              std::string::npos);
    EXPECT_EQ(VerIdAzav_File_rename(p.c_str(), t.file("d/moved").c_str()), 0);
    EXPECT_EQ(VerIdAzav_File_remove(t.file("d/moved").c_str()), 0);
    // The second removal has to fail, which proves that the first one really deleted the renamed
    // file.
    EXPECT_EQ(VerIdAzav_File_remove(t.file("d/moved").c_str()), -1);
}

TEST(FilePath, WriteSimplyAndReadSimply)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    const std::string p = t.file("sub/f.bin");
    // umask can only be read by setting it, so it is set to 0 and put back at once, before any
    // file is created.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(VerIdAzav_File_writeSimply(p.c_str(), "hello", 5), 5); // parent made
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // A new file asks for mode 0755 and the process mask then takes bits away: mask 022 leaves
    // 0755, mask 077 leaves 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    EXPECT_EQ(readFile(p), "hello");
    // The shorter second write shows that old content is cut off; without truncation the file
    // would read "hillo".
    EXPECT_EQ(VerIdAzav_File_writeSimply(p.c_str(), "hi", 2), 2);
    EXPECT_EQ(readFile(p), "hi");
    // A zero length is an error here, unlike in VerIdAzav_File_write, which returns 0 for it.
    EXPECT_EQ(VerIdAzav_File_writeSimply(p.c_str(), "x", 0), -1);
    EXPECT_EQ(VerIdAzav_File_writeSimply(nullptr, "x", 1), -1);

    char buf[16] = {};
    EXPECT_EQ(VerIdAzav_File_readSimply(p.c_str(), buf, sizeof buf), 2);
    // Returns 0 for success, whereas readSimply returns the number of bytes read.
    EXPECT_EQ(VerIdAzav_File_getString(p.c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "hi");
    writeFile(t.file("empty"), "");
    int32_t rc = 0;
    // An empty file counts as a failure: the read itself succeeds with 0 bytes, logged as res:0,
    // and the caller gets -1.
    auto c = capture([&] { rc = VerIdAzav_File_readSimply(t.file("empty").c_str(), buf, 4); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine("vycomm_file.cpp", "VerIdAzav_File_readSimply",
                      "VerIdAzav_File_read() Failed, File: " + t.file("empty") + ", res:0\n"));
    // The expected line carries the name of readSimply, since getString reads through it and the
    // open fails there.
    c = capture([&] { rc = VerIdAzav_File_getString(t.file("none").c_str(), buf, 4); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err), errLine("vycomm_file.cpp", "VerIdAzav_File_readSimply",
                                        "open() Failed:" + t.file("none") + "\n"));
}

TEST(FilePath, IsSameComparesSizeAndBytes)
{
    LogLevelGuard g(0, 0);
    TempDir t;
    // The 10000-byte pair that differs only in its last byte catches a comparison that stops
    // early, and "12345" against "1234" covers unequal sizes.
    struct Case {
        std::string a, b;
        int32_t same;
    } cases[] = {
        {"", "", VY_TRUE},
        {"12345", "12345", VY_TRUE},
        {"12345", "12346", VY_FALSE},
        {"12345", "1234", VY_FALSE},
        {std::string(10000, 'q'), std::string(10000, 'q'), VY_TRUE},
        {std::string(9999, 'q') + "r", std::string(10000, 'q'), VY_FALSE},
    };
    for (const Case &c : cases) {
        // Both files are rewritten in every round, so a case does not depend on what the previous
        // one left.
        writeFile(t.file("a"), c.a);
        writeFile(t.file("b"), c.b);
        EXPECT_EQ(VerIdAzav_File_isSame(t.file("a").c_str(), t.file("b").c_str()), c.same)
            << c.a.size() << " vs " << c.b.size();
    }
    // Two missing files are not the same, although two empty ones are.
    EXPECT_EQ(VerIdAzav_File_isSame(t.file("x").c_str(), t.file("y").c_str()), VY_FALSE);
}

TEST(FilePath, IsSameLogsEmptyFiles)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    writeFile(t.file("a"), "");
    writeFile(t.file("b"), "");
    // Two empty files compare as equal but are still logged as invalid sizes, one line per file,
    // source first.
    auto c = capture([&] {
        EXPECT_EQ(VerIdAzav_File_isSame(t.file("a").c_str(), t.file("b").c_str()), VY_TRUE);
    });
    EXPECT_EQ(normalize(c.err),
              errLine("vycomm_file.cpp", "VerIdAzav_File_isSame",
                      "Invalid fileSize: 0, pFileSrc: " + t.file("a") + "!\n") +
                  errLine("vycomm_file.cpp", "VerIdAzav_File_isSame",
                          "Invalid fileSize: 0, pFileDst: " + t.file("b") + "!\n"));
}

TEST(FilePath, CopyNeverCopiesAnEmptySource)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    writeFile(t.file("empty"), "");
    writeFile(t.file("dst"), "old");
    int32_t rc = 0;
    auto c =
        capture([&] { rc = VerIdAzav_File_copy(t.file("empty").c_str(), t.file("dst").c_str()); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(c.err),
              errLine("vycomm_file.cpp", "VerIdAzav_File_copy",
                      "Invalid fileSize: 0, pFileSrc: " + t.file("empty") + "!\n"));
    // The empty source is rejected before the destination is truncated, so the old content must
    // still be there.
    EXPECT_EQ(readFile(t.file("dst")), "old");

    // Comes to 12288 + 17 + 3 = 12308 bytes, not a multiple of 4096, and the distinct ending shows
    // that the last partial piece is copied too.
    const std::string data = std::string(3 * 4096 + 17, 'c') + "end";
    writeFile(t.file("src"), data);
    EXPECT_EQ(VerIdAzav_File_copy(t.file("src").c_str(), t.file("dst").c_str()), 0);
    EXPECT_EQ(readFile(t.file("dst")), data);
    // The directory new does not hold anything yet; the copy has to succeed at a path below it as
    // well.
    EXPECT_EQ(VerIdAzav_File_copy(t.file("src").c_str(), t.file("new/dst").c_str()), 0);
    EXPECT_EQ(readFile(t.file("new/dst")), data);
    // Onto itself: the content survives (a truncating copy would empty it).
    EXPECT_EQ(VerIdAzav_File_copy(t.file("src").c_str(), t.file("src").c_str()), 0);
    EXPECT_EQ(readFile(t.file("src")), data);
}

TEST(FilePath, PrintShowsTheFileAsText)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    writeFile(t.file("f"), "line1\nline2\n");
    auto c = capture(
        [&] { EXPECT_EQ(VerIdAzav_File_print("t", t.file("f").c_str(), PRINT_TYPE_TEXT), 0); });
    EXPECT_EQ(normalize(c.out),
              infoLine("vycomm_file.cpp", "VerIdAzav_File_print", "0x0: line1\nline2\n"));
    // A hostile file's control bytes are shown escaped; its tabs and line breaks stay.
    writeFile(t.file("h"), "a\tb\x1b[2J\r\n\x7f\xc3\xa9\\x\n");
    // Escape, carriage return and delete come out as \x1b, \x0d and \x7f, while the tab, the line
    // feeds and the two bytes of the UTF-8 letter pass unchanged. A backslash already in the file
    // is not doubled, so its literal \x looks the same in the output.
    c = capture(
        [&] { EXPECT_EQ(VerIdAzav_File_print("t", t.file("h").c_str(), PRINT_TYPE_TEXT), 0); });
    EXPECT_EQ(normalize(c.out), infoLine("vycomm_file.cpp", "VerIdAzav_File_print",
                                         "0x0: a\tb\\x1b[2J\\x0d\n\\x7f\xc3\xa9\\x\n"));
    // An unknown print type is only logged; the call still returns 0, unlike the empty file below,
    // which gives -1.
    c = capture([&] { EXPECT_EQ(VerIdAzav_File_print("t", t.file("f").c_str(), 7), 0); });
    EXPECT_EQ(normalize(c.err),
              errLine("vycomm_file.cpp", "VerIdAzav_File_print", "Invalid ePrintType: 7\n"));
    c = capture(
        [&] { EXPECT_EQ(VerIdAzav_File_print("t", t.file("f").c_str(), PRINT_TYPE_HEX), 0); });
    // Two lines of 6 bytes each make 12, and 0x6c, looked for next, is the letter l that starts
    // them.
    EXPECT_NE(c.out.find("at t: size: 12\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("0x6c"), std::string::npos) << c.out;
    writeFile(t.file("e"), "");
    c = capture(
        [&] { EXPECT_EQ(VerIdAzav_File_print("t", t.file("e").c_str(), PRINT_TYPE_TEXT), -1); });
    EXPECT_EQ(normalize(c.err), errLine("vycomm_file.cpp", "VerIdAzav_File_print",
                                        "Invalid fileSize: 0, pFileName: " + t.file("e") + "!\n"));
}

// A write that fails (/dev/full: no space) is reported with its fixed line, then the line that
// says which file.
TEST(FilePath, FailedWritesSayWhichFile)
{
    const std::string full = "/dev/full";
    // The device is specific to some systems, so the test is skipped where it is absent or not
    // writable.
    if (access(full.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/full";
    LogLevelGuard g(0xFFFFFFFFu, 0);
    TempDir t;
    writeFile(t.file("src"), "data");
    // Every case ends with this text, so the error number of the failed write must still be known
    // after the first line has been logged.
    const std::string where = "in " + full + ": " + strerror(ENOSPC) + "\n";
    const char *const kMod = "vycomm_file.cpp";
    // Pairs a call with its two expected lines. The lambdas capture the local paths by reference,
    // so they have to run inside this test body.
    struct Case {
        std::function<int32_t()> call;
        std::string err;
    } cases[] = {
        {[&] { return VerIdAzav_File_writeSimply(full.c_str(), "x", 1); },
         errLine(kMod, "VerIdAzav_File_writeSimply", "VerIdAzav_File_write Failed, count:-1.\n") +
             errLine(kMod, "VerIdAzav_File_writeSimply", where)},
        {[&] { return VerIdAzav_File_copy(t.file("src").c_str(), full.c_str()); },
         errLine(kMod, "VerIdAzav_File_copy", "VerIdAzav_File_write Failed, writeSize: -1.\n") +
             errLine(kMod, "VerIdAzav_File_copy", where)},
        {[&] { return VerIdAzav_File_storeValueS32(full.c_str(), 42); },
         errLine(kMod, "VerIdAzav_File_storeValueS32", "fwrite() Failed, size:2!\n") +
             errLine(kMod, "VerIdAzav_File_storeValueS32", where)},
        {[&] { return VerIdAzav_Dev_writeSimply(full.c_str(), "x", 1); },
         errLine("vycomm_dev.cpp", "VerIdAzav_Dev_writeSimply",
                 "VerIdAzav_File_write Failed, count:-1, Err: " + std::string(strerror(ENOSPC)) +
                     "(" + std::to_string(ENOSPC) + ").\n") +
             errLine("vycomm_dev.cpp", "VerIdAzav_Dev_writeSimply", where)},
    };
    for (const Case &tc : cases) {
        int32_t res = 0;
        auto c = capture([&] { res = tc.call(); });
        EXPECT_EQ(res, -1);
        EXPECT_EQ(normalize(c.err), tc.err);
    }
}

TEST(FilePath, BaseAndSuffixSplitAtTheLastDot)
{
    // The two lengths are buffer sizes including the terminator: 4 and 3 cut "video.tar" to "vid"
    // and ".gz" to ".g". A slash has no special meaning, so "dir.d/file" splits inside its
    // directory name, and a name without a dot gets an empty suffix.
    struct Case {
        const char *name;
        int32_t baseLen, suffixLen;
        const char *base, *suffix;
    } cases[] = {
        {"video.tar.gz", 32, 32, "video.tar", ".gz"},
        {".profile", 32, 32, "", ".profile"},
        {"README", 32, 32, "README", ""},
        {"dir.d/file", 32, 32, "dir", ".d/file"},
        {"video.tar.gz", 4, 3, "vid", ".g"},
    };
    for (const Case &c : cases) {
        char base[32], suffix[32];
        // Filling both buffers with a visible character makes a missing terminator show up in the
        // string comparisons.
        memset(base, 'X', sizeof base);
        memset(suffix, 'X', sizeof suffix);
        // Success is returned even when a part had to be cut to fit its buffer.
        EXPECT_EQ(VerIdAzav_File_getBaseAndSuffixName(c.name, base, c.baseLen, suffix, c.suffixLen),
                  0);
        EXPECT_STREQ(base, c.base) << c.name;
        EXPECT_STREQ(suffix, c.suffix) << c.name;
    }
    EXPECT_EQ(VerIdAzav_File_getBaseAndSuffixName(nullptr, nullptr, 0, nullptr, 0), -1);
}

// ------------------------------------------------------------------ FIFOs where files are expected

struct FifoCase {
    const char *name;
    // Returns true when the operation failed in the expected way.
    std::function<bool(const std::string &fifo, const std::string &other)> run; // the result
    // A function and not a fixed string, because the paths exist only once the loop has made a
    // directory for the case.
    std::function<std::string(const std::string &fifo, const std::string &other)> lines;
};

// Builds the line getSize logs when it cannot open a path. The other operations ask for the size
// first, so their expected logs start with it.
std::string sizeLine(const std::string &p)
{
    return errLine("vycomm_file.cpp", "VerIdAzav_File_getSize", "open() Failed, " + p + "!\n");
}

// Each whole-file operation on a FIFO without a writer fails as on an unreadable file, at once
// (an open that waited for a writer would never return): run in a child with a time limit.
TEST(FilePath, FifosFailAsUnreadableFilesWithoutWaiting)
{
    const std::string kMod = "vycomm_file.cpp";
    const FifoCase cases[] = {
        {"getSize", [](auto &f, auto &) { return VerIdAzav_File_getSize(f.c_str()) == -1; },
         [](auto &f, auto &) { return sizeLine(f); }},
        {"copy",
         [](auto &f, auto &o) {
             // access returns nonzero for a missing file, so this also demands that the failed
             // copy did not create its destination.
             return VerIdAzav_File_copy(f.c_str(), o.c_str()) == -1 && access(o.c_str(), F_OK);
         },
         [&](auto &f, auto &) {
             return sizeLine(f) + errLine(kMod, "VerIdAzav_File_copy",
                                          "Invalid fileSize: -1, pFileSrc: " + f + "!\n");
         }},
        {"isSame",
         [](auto &f, auto &) { return VerIdAzav_File_isSame(f.c_str(), f.c_str()) == VY_FALSE; },
         [&](auto &f, auto &) {
             // Both sizes are fetched before either is judged, so the two getSize lines come first
             // and the source and destination messages follow.
             return sizeLine(f) + sizeLine(f) +
                    errLine(kMod, "VerIdAzav_File_isSame",
                            "Invalid fileSize: -1, pFileSrc: " + f + "!\n") +
                    errLine(kMod, "VerIdAzav_File_isSame",
                            "Invalid fileSize: -1, pFileDst: " + f + "!\n");
         }},
        {"print",
         [](auto &f, auto &) {
             return VerIdAzav_File_print("x", f.c_str(), PRINT_TYPE_TEXT) == -1;
         },
         [&](auto &f, auto &) {
             return sizeLine(f) + errLine(kMod, "VerIdAzav_File_print",
                                          "Invalid fileSize: -1, pFileName: " + f + "!\n");
         }},
        {"overwriteOrAppendLine512",
         [](auto &f, auto &) {
             return VerIdAzav_File_overwriteOrAppendLine512(f.c_str(), "k", "k=1\n") == -1;
         },
         [&](auto &f, auto &) {
             return sizeLine(f) + errLine(kMod, "VerIdAzav_File_overwriteOrAppendLine512",
                                          "VerIdAzav_File_getSize Failed: " + f + ".\n");
         }},
        {"Json_parse",
         [](auto &f, auto &) {
             return VerIdAzav_Json_parse(
                        f.c_str(), [](json_object *, void *) { return 0; }, nullptr) == -1;
         },
         [](auto &f, auto &) {
             // The closing line gives "not a regular file" as the reason in place of a system
             // error text.
             return sizeLine(f) +
                    errLine("vycomm_json.cpp", "VerIdAzav_Json_parse", "Invalid fileSize: -1!\n") +
                    errLine("vycomm_json.cpp", "VerIdAzav_Json_parse",
                            "in " + f + ": not a regular file\n");
         }},
    };
    for (const FifoCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new directory per case, so that the FIFO can be created under the same name and the
        // copy destination starts out missing.
        TempDir t;
        const std::string fifo = t.file("fifo");
        const std::string other = t.file("other");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The 5000 ms limit turns an operation that blocks on open into a failed case instead of a
        // stuck run.
        ChildResult r = runInChild(
            [&] {
                // Created inside the child, so the changed log levels do not touch the parent
                // process.
                LogLevelGuard g(0xFFFFFFFFu, 0);
                // The verdict leaves the child as its exit status, and the parent compares the
                // captured error text afterwards.
                return tc.run(fifo, other) ? 0 : 1;
            },
            5000);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(normalize(r.err), tc.lines(fifo, other));
        struct stat st;
        // Looks at the path without opening it, which could block, and confirms that the operation
        // did not replace the FIFO with a regular file.
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

} // namespace file_test
