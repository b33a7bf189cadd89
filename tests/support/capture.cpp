// SPDX-License-Identifier: MIT
#include "support/capture.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <veridazav.h>

namespace vy::test
{

namespace
{

// Rewinds first because a descriptor duplicated from fd shares its offset, which writing has left
// at the end of the data. A read error ends the loop like end of file, keeping what was read so
// far.
std::string readAll(int fd)
{
    std::string data;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

// The name is removed at once, so the file lives only as long as a descriptor refers to it and
// needs no later cleanup. Returns -1 when mkstemp fails.
int scratchFd()
{
    char path[] = "/tmp/vy_capture_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        unlink(path);
    return fd;
}

std::string prefixed(const char *colour, const std::string &module, const std::string &func,
                     const std::string &text)
{
    return std::string("\033[") + colour + "m" + module + "(N) [" + func + "]: " + text + "\033[0m";
}

} // namespace

Captured capture(const std::function<void()> &fn)
{
    // Text buffered before the call must reach the real outputs now, or it would be flushed into
    // the scratch files.
    fflush(stdout);
    fflush(stderr);
    int outFd = scratchFd();
    int errFd = scratchFd();
    int savedOut = dup(1);
    int savedErr = dup(2);
    dup2(outFd, 1);
    dup2(errFd, 2);
    fn();
    // Flushed while 1 and 2 still point at the scratch files; afterwards fn's buffered text would
    // go to the restored outputs.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    Captured c{readAll(outFd), readAll(errFd)};
    close(outFd);
    close(errFd);
    return c;
}

std::string normalize(const std::string &text)
{
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '(') {
            size_t j = i + 1;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                ++j;
            // At least one digit is required, so "() [" stays as it is. In "a.cpp(123) [f]" the
            // '(' is at 5 and j stops at 9; "(N) [" is written and copying resumes at 12.
            if (j > i + 1 && text.compare(j, 3, ") [") == 0) {
                result += "(N) [";
                i = j + 3;
                continue;
            }
        }
        result += text[i++];
    }
    return result;
}

std::string errLine(const std::string &module, const std::string &func, const std::string &text)
{
    return prefixed("31", module, func, text);
}
std::string warnLine(const std::string &module, const std::string &func, const std::string &text)
{
    return prefixed("33", module, func, text);
}
std::string infoLine(const std::string &module, const std::string &func, const std::string &text)
{
    return prefixed("34", module, func, text);
}
std::string dbgLine(const std::string &module, const std::string &func, const std::string &text)
{
    return prefixed("35", module, func, text);
}
std::string contentLine(const std::string &colour, const std::string &text)
{
    return "\033[" + colour + "m" + text + "\033[0m";
}

// The initialisers read the current settings before the body changes them, so nested guards unwind
// to the outer values.
LogLevelGuard::LogLevelGuard(unsigned level, int debugOn)
    : level_(VerIdAzav_Debug_getLevel()), debugOn_(VerIdAzav_System_isDebugOn())
{
    VerIdAzav_Debug_setLevel(level);
    VerIdAzav_System_setDebugOn(debugOn);
}

LogLevelGuard::~LogLevelGuard()
{
    VerIdAzav_Debug_setLevel(level_);
    VerIdAzav_System_setDebugOn(debugOn_);
}

} // namespace vy::test
