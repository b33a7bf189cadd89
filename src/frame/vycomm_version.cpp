// The version record: the owner and compile-date console lines and the per-process version file
// "VyVersion_<name>" under /var/ or /var/tmp/ (in a per-user directory for users other than root).
// The file is opened without following links, must be a regular file in a directory owned by the
// user or root, and is locked (flock) while it is emptied, looked up and appended. Every line is
// printed by VerIdAzav_Version_printDateCompiled itself.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "internal/version.hpp"
#include "veridazav/clock.h"
#include "veridazav/dir.h"
#include "veridazav/file.h"
#include "veridazav/system.h"
#include "veridazav/version.h"

namespace
{

constexpr uint32_t kVersion = 0x01000100u;
constexpr size_t kProcNameSize = 32;
constexpr size_t kRecordSize = 256;
constexpr size_t kLoginSize = 256;
constexpr size_t kPathSize = 512;
constexpr mode_t kUserDirMode = 0777;
constexpr mode_t kFileMode = 0755; // as files made by VerIdAzav_File_create

// Login name of the real user from the password database; false when there is no entry.
bool loginFromPasswd(char *pLogin, size_t size)
{
    struct passwd stPw;
    struct passwd *pstPw = nullptr;
    for (size_t bufSize = 1024; bufSize <= 1u << 20; bufSize *= 4) {
        vy::UniqueMem<char> buf(static_cast<char *>(malloc(bufSize)));
        if (!buf.get())
            return false;
        int rc = getpwuid_r(getuid(), &stPw, buf.get(), bufSize, &pstPw);
        if (rc == ERANGE)
            continue;
        if (rc != 0 || !pstPw)
            return false;
        vy::copyTruncated(pLogin, size,
                          pstPw->pw_name && pstPw->pw_name[0] ? pstPw->pw_name : "unkown");
        return true;
    }
    return false;
}

// Whether a line of the file equals pHead (the owner's record line "<owner>:").
bool hasRecordLine(int fd, const char *pHead)
{
    const size_t headLen = strlen(pHead);
    char aBuf[4096];
    off_t off = 0;
    size_t col = 0;       // bytes of the current line so far
    bool matching = true; // the current line still equals pHead's first col bytes
    for (;;) {
        ssize_t n = pread(fd, aBuf, sizeof aBuf, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return matching && col == headLen;
        off += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (aBuf[i] == '\n') {
                if (matching && col == headLen)
                    return true;
                col = 0;
                matching = true;
                continue;
            }
            if (matching && (col >= headLen || aBuf[i] != pHead[col]))
                matching = false;
            ++col;
        }
    }
}

int lockFile(int fd)
{
    int rc;
    do
        rc = flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

extern "C" {

VY_API uint32_t VerIdAzav_Version_get(void)
{
    return kVersion;
}

VY_API void VerIdAzav_Version_printDateCompiled(const char *pOwnerName, const char *pDate,
                                                const char *pTime, const char *pCommit)
{
    const char *pOwner = pOwnerName ? pOwnerName : "NULL";
    pDate = pDate ? pDate : "NULL";
    pTime = pTime ? pTime : "NULL";

    char aProcName[kProcNameSize] = {0};
    VerIdAzav_System_getCurrentProcessName(aProcName, sizeof aProcName);

    VY_LOG_OWNER("Owner:%s, Proc:%s, @%lld\n", pOwner, aProcName,
                 static_cast<long long>(VerIdAzav_Time_getMsSinceBoot()));
    VY_LOG_DATE_COMPILED("%s: Compile date: %s %s, SVN:%s, Process: %s\n", pOwner, pDate, pTime,
                         pCommit ? pCommit : "Unknown", aProcName);

    char aLogin[kLoginSize];
    if (loginFromPasswd(aLogin, sizeof aLogin)) {
        VY_LOG_DBG("<2> pLogin: %s\n", aLogin);
    } else {
        char aTerm[kLoginSize];
        const bool bTerm = getlogin_r(aTerm, sizeof aTerm) == 0 && aTerm[0];
        VY_LOG_DBG("<1> pLogin: %s\n", bTerm ? aTerm : "(null)");
        if (!bTerm) {
            VY_LOG_ERR("if (!pLogin)\n");
            return;
        }
        vy::copyTruncated(aLogin, sizeof aLogin, aTerm);
    }
    const bool bRoot = strcmp(aLogin, "root") == 0;

    const char *pBase;
    if (access("/var/", W_OK) == 0) {
        pBase = "/var/";
    } else if (access("/var/tmp/", W_OK) == 0) {
        pBase = "/var/tmp/";
    } else {
        VY_LOG_WARN("No Permission to Write /var/ or /var/tmp!\n");
        return;
    }

    // The directory is opened once and the file is opened in it: a link swapped in afterwards
    // changes nothing.
    char aDir[kPathSize];
    vy::UniqueFd dirFd;
    if (bRoot) {
        vy::copyTruncated(aDir, sizeof aDir, pBase);
        dirFd.reset(open(aDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
        snprintf(aDir, sizeof aDir, "%s%s/", pBase, aLogin);
        if (VerIdAzav_Dir_create(aDir, kUserDirMode, 0) != 0)
            return;
        char aReal[kPathSize];
        snprintf(aReal, sizeof aReal, "%s%s", pBase, aLogin); // no '/': a link is not followed
        dirFd.reset(open(aReal, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        const int err = errno;
        if (!dirFd.valid() && err != ELOOP && err != ENOTDIR) {
            VY_LOG_WARN("open() Failed: %s, Error: %s\n", aDir, vy::errText(err));
            return;
        }
        if (!dirFd.valid() || fstat(dirFd.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            (st.st_uid != getuid() && st.st_uid != geteuid() && st.st_uid != 0)) {
            VY_LOG_WARN("Not a directory owned by %s or root: %s\n", aLogin, aDir);
            return;
        }
    }
    if (!dirFd.valid()) {
        VY_LOG_WARN("open() Failed: %s, Error: %s\n", aDir, vy::errText(errno));
        return;
    }

    char aFileName[16 + kProcNameSize];
    snprintf(aFileName, sizeof aFileName, "VyVersion_%s", aProcName);
    char aFilePath[kPathSize + sizeof aFileName];
    snprintf(aFilePath, sizeof aFilePath, "%s%s", aDir, aFileName);
    VY_LOG_DBG("aFilePath: %s\n", aFilePath);

    vy::UniqueFd fd(openat(dirFd.get(), aFileName,
                           O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           kFileMode));
    if (!fd.valid()) {
        VY_LOG_WARN("open() Failed: %s, Error: %s\n", aFilePath, vy::errText(errno));
        return;
    }
    // A second hard link would let a file elsewhere be emptied through this name.
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        VY_LOG_WARN("Not a regular file: %s\n", aFilePath);
        return;
    }
    // Processes of one name share the file: empty, look up and append under one lock.
    if (lockFile(fd.get()) != 0)
        VY_LOG_WARN("flock() Failed: %s, Error: %s\n", aFilePath, vy::errText(errno));

    if (strcasecmp(pOwner, "VerIdAzav") == 0 && ftruncate(fd.get(), 0) != 0)
        VY_LOG_WARN("ftruncate() Failed: %s, Error: %s\n", aFilePath, vy::errText(errno));

    char aRecord[kRecordSize];
    snprintf(aRecord, sizeof aRecord, "%s:", pOwner);
    if (hasRecordLine(fd.get(), aRecord))
        return;
    int n = snprintf(aRecord, sizeof aRecord, "%s:\n\tCompiled Time: %s, %s\n\tCommit: %s\n",
                     pOwner, pDate, pTime, pCommit ? pCommit : "NULL");
    if (n < 0)
        return;
    const int32_t len = n < static_cast<int>(sizeof aRecord) ? n : sizeof aRecord - 1;
    VerIdAzav_File_write(fd.get(), aRecord, len);
}

} // extern "C"

namespace vy
{

// The build sets the date and time from SOURCE_DATE_EPOCH or the commit (repeatable builds).
#ifndef VY_BUILD_DATE
#define VY_BUILD_DATE __DATE__
#define VY_BUILD_TIME __TIME__
#endif

void printLibraryVersion()
{
    VerIdAzav_Version_printDateCompiled("VerIdAzav", VY_BUILD_DATE, VY_BUILD_TIME,
                                        VY_BUILD_COMMIT_TEXT);
}

} // namespace vy
