#include "support/common.hpp"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace file_test
{

const ModuleLines kLog("vycomm_file.cpp");

bool isNonBlock(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(FileNonBlock, TogglesOnlyTheNonBlockFlag)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int before = fcntl(fds[0], F_GETFL);
    EXPECT_EQ(VerIdAzav_File_setNonBlock(fds[0]), 0);
    EXPECT_TRUE(isNonBlock(fds[0]));
    EXPECT_EQ(VerIdAzav_File_setNonBlock(fds[0]), 0); // idempotent
    EXPECT_EQ(VerIdAzav_File_setBlock(fds[0]), 0);
    EXPECT_FALSE(isNonBlock(fds[0]));
    EXPECT_EQ(fcntl(fds[0], F_GETFL), before);
    EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(fds[0]);
    close(fds[1]);
}

TEST(FileNonBlock, BadDescriptorIsReportedByBothOperations)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    const std::string line =
        kLog.err("File_setNonBlock",
                 std::string("fcntl<F_GETFL> Failed, fileFlags:0xffffffff, fd:-1, Err:") +
                     strerror(EBADF) + ".\n");
    for (auto op : {VerIdAzav_File_setNonBlock, VerIdAzav_File_setBlock}) {
        int32_t rc = 0;
        auto c = capture([&] { rc = op(-1); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(normalize(c.err), line);
        EXPECT_EQ(c.out, "");
    }
}

} // namespace file_test
