// SPDX-License-Identifier: MIT
#include "support/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace vy::test
{

namespace
{

// A monotonic clock keeps the deadline unaffected by changes to the system time.
long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Both pipes are drained together, so the child cannot block on a full one while the parent waits
// on the other. The child is reaped only after that.
ChildResult collect(pid_t pid, int outFd, int errFd, int timeoutMs)
{
    ChildResult r;
    long long deadline = nowMs() + timeoutMs;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // Recomputed on each pass, so timeoutMs bounds the whole collection and not each wait.
        long long left = deadline - nowMs();
        if (left <= 0) {
            // Output read so far is kept, and the status normally becomes 128 + 9 = 137.
            kill(pid, SIGKILL);
            break;
        }
        // poll ignores a negative descriptor and leaves its revents 0, which drops a finished pipe
        // from the wait.
        pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0)
            continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents)
                continue;
            ssize_t got = read(i == 0 ? outFd : errFd, buf, sizeof buf);
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
        }
    }
    close(outFd);
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Forks a child whose fds 1 and 2 go to pipes and runs childMain there (it ends the child);
// the parent collects both outputs and the exit status.
ChildResult forkAndCollect(const std::function<void()> &childMain, int timeoutMs)
{
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends out of an executed program; the copies dup2 puts on 1 and
    // 2 do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return {};
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return {};
    }
    // Text still buffered at the fork would be copied into the child and printed a second time,
    // into its pipe.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        childMain();
        _exit(127);
    }
    // While the parent holds a write end, its reads can never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return {};
    }
    return collect(pid, outPipe[0], errPipe[0], timeoutMs);
}

} // namespace

void execProgram(const std::string &path, const std::string &argv0,
                 const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(argv0.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
}

std::string hostPath(const std::string &name)
{
    return std::string(VY_HOST_DIR) + "/" + name;
}

ChildResult runProgram(const std::string &path, const std::vector<std::string> &args,
                       const std::map<std::string, std::string> &env, int timeoutMs)
{
    return forkAndCollect(
        [&] {
            // Changed after the fork, so the caller's own environment stays as it was; execv
            // passes on the modified one.
            for (const auto &[k, v] : env) {
                if (v == kUnset)
                    unsetenv(k.c_str());
                else
                    setenv(k.c_str(), v.c_str(), 1);
            }
            execProgram(path, path, args);
        },
        timeoutMs);
}

ChildResult runInChild(const std::function<int()> &fn, int timeoutMs)
{
    return forkAndCollect(
        [&] {
            int rc = fn();
            fflush(stdout);
            fflush(stderr);
            // _exit skips the exit handlers and static destructors inherited from the parent. It
            // does not flush stdio either, hence the two flushes before it.
            _exit(rc);
        },
        timeoutMs);
}

} // namespace vy::test
