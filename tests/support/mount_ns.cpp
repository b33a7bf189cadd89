// SPDX-License-Identifier: MIT
#include "support/mount_ns.hpp"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vy::test
{

namespace
{

// Sets up the namespace in the calling (child) process; "" on success, else the reason.
std::string enterPrivateMounts(const std::vector<std::string> &tmpfsPaths)
{
    // Has to come first: the mount calls that follow would otherwise act on the caller's
    // namespace.
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
    // Without this the tmpfs mounts below would propagate to the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making mounts private: ") + strerror(errno);
    for (const auto &path : tmpfsPaths) {
        if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID, "mode=0755,size=64m") != 0)
            return "mount tmpfs on " + path + ": " + strerror(errno);
    }
    return "";
}

// Continues after short writes and gives up silently on an error or a zero-length write.
void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

// The child reports set-up over a pipe of its own, "+" for success or "-" and the reason, so the
// report cannot mix with what fn prints.
MountNsResult runInMountNamespace(const std::vector<std::string> &tmpfsPaths,
                                  const std::function<int()> &fn, int timeoutMs)
{
    MountNsResult result;
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        result.reason = std::string("pipe2: ") + strerror(errno);
        return result;
    }
    result.child = runInChild(
        [&] {
            close(status[0]);
            std::string why = enterPrivateMounts(tmpfsPaths);
            // Sent before fn runs, so the report arrives even when fn crashes or is killed at the
            // timeout.
            writeAll(status[1], why.empty() ? "+" : "-" + why);
            close(status[1]);
            // When set-up failed the 0 says nothing about fn, which did not run; available and
            // reason carry the result.
            return why.empty() ? fn() : 0;
        },
        timeoutMs);
    // The parent's copy of the write end must be closed, or the read loop below would wait for
    // ever.
    close(status[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(status[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<size_t>(n));
    close(status[0]);
    // Only a reported set-up failure makes the namespace unavailable; a child that ended without
    // a report failed, and its status says so.
    if (!report.empty() && report[0] == '-')
        result.reason = report.substr(1);
    else
        result.available = true;
    return result;
}

void expectInMountNamespace(const std::vector<std::string> &tmpfsPaths,
                            const std::function<void()> &body)
{
    // Failures recorded in the child stay in its copy of the memory, so they come back as exit
    // code 1, with the printed messages in the child's output.
    MountNsResult r = runInMountNamespace(tmpfsPaths, [&] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    // GTEST_SKIP returns from this function only; statements after the call in the test still run.
    if (!r.available)
        GTEST_SKIP() << "no private mount namespace: " << r.reason;
    EXPECT_EQ(r.child.status, 0) << r.child.out << r.child.err;
}

// An existing dir makes mkdir fail, so nothing is mounted over it. When only the mount fails, the
// new directory stays.
bool mountSmallTmpfs(const std::string &dir, const char *pSize)
{
    const std::string options = std::string("size=") + pSize;
    return mkdir(dir.c_str(), 0700) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

} // namespace vy::test
