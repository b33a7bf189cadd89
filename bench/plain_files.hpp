// SPDX-License-Identifier: MIT
// The plain peers of the file benchmarks: a key=value reader on fopen/fgets/sscanf and a durable
// whole-file replacement without anything else (temporary file, fsync, rename, directory fsync).
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace vy::bench
{

// The value of the first line "key=value" of pKey (values up to 63 bytes); false when absent.
inline bool plainGet(const char *pPath, const char *pKey, char (&value)[64])
{
    char line[256], key[64];
    FILE *f = fopen(pPath, "r");
    if (!f)
        return false;
    bool found = false;
    while (!found && fgets(line, sizeof line, f))
        found = sscanf(line, "%63[^=]=%63s", key, value) == 2 && strcmp(key, pKey) == 0;
    fclose(f);
    return found;
}

// Replaces path's content durably with the least a crash-safe store needs; false on failure.
inline bool plainDurableReplace(const std::string &dir, const std::string &path, const void *p,
                                size_t n)
{
    const std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, p, n) == static_cast<ssize_t>(n) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok && rename(tmp.c_str(), path.c_str()) == 0;
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ok = fsync(dfd) == 0 && ok;
        close(dfd);
    }
    return ok;
}

} // namespace vy::bench
