#include "support/common.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net_test
{

const ModuleLines kFileLog("vycomm_file.cpp");

TEST(NetNonBlock, SocketModeSwitchesAndErrors)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_EQ(VerIdAzav_Net_setNonBlock(fds[0]), 0);
    EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    char c;
    EXPECT_EQ(recv(fds[0], &c, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(VerIdAzav_Net_setBlock(fds[0]), 0);
    EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    close(fds[0]);
    close(fds[1]);
    const int closedFd = 999999;

    // The same messages as the file family's operations.
    LogLevelGuard g(0xFFFFFFFFu, 0);
    int32_t rc = 0;
    auto cap = capture([&] { rc = VerIdAzav_Net_setBlock(closedFd); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(normalize(cap.err),
              kFileLog.err("File_setNonBlock", "fcntl<F_GETFL> Failed, fileFlags:0xffffffff, fd:" +
                                                   std::to_string(closedFd) +
                                                   ", Err:" + strerror(EBADF) + ".\n"));
}

} // namespace net_test
