// SPDX-License-Identifier: MIT
// The version record: the owner and compile-date console lines and the per-process version file
// "VyVersion_<name>" under /var/ or /var/tmp/ (in a per-user directory for users other than root).
// The file is opened without following links, must be a regular file in a directory owned by the
// user or root, and is locked (flock) while it is emptied, looked up and appended. Every line names
// VerIdAzav_Version_printDateCompiled: its steps are given the name.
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
constexpr size_t kFileNameSize = 16 + kProcNameSize;
constexpr mode_t kUserDirMode = 0777;
constexpr mode_t kFileMode = 0755; // as files made by VerIdAzav_File_create
constexpr size_t kBodyMatch = 16;  // "\tCompiled Time: ", the start of a record's second line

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

// Whether the file holds a record of this owner: a line equal to its head line (pHead), followed
// by a line that starts with pBody (an empty pBody: the head line alone), both ending in their
// line break. A line that only starts like one, or a last line without its break, is no record.
// *pbOpenLine tells whether the file ends inside a line (a record appended must start a new one).
bool hasRecord(int fd, const char *pHead, const char *pBody, bool *pbOpenLine)
{
    const size_t headLen = strlen(pHead);
    const size_t bodyLen = strlen(pBody);
    char aBuf[4096];
    off_t off = 0;
    size_t col = 0;        // bytes of the current line so far
    bool eqHead = true;    // the current line still equals pHead's first col bytes
    bool eqBody = true;    // the current line still starts like pBody
    bool prevHead = false; // the line before was a head line
    for (;;) {
        ssize_t n = pread(fd, aBuf, sizeof aBuf, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *pbOpenLine = col > 0;
            return false;
        }
        off += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (aBuf[i] != '\n') {
                eqHead = eqHead && col < headLen && aBuf[i] == pHead[col];
                eqBody = eqBody && (col >= bodyLen || aBuf[i] == pBody[col]);
                ++col;
                continue;
            }
            const bool isHead = eqHead && col == headLen;
            if (bodyLen == 0 ? isHead : prevHead && eqBody && col >= bodyLen)
                return true;
            prevHead = isHead;
            col = 0;
            eqHead = eqBody = true;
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

// The login name of the process's user (the password entry's, else the terminal's); false, with
// the error line of pFunc, when there is none.
bool findLogin(const char *pFunc, char *pLogin, size_t size)
{
    if (loginFromPasswd(pLogin, size)) {
        VY_LOG_DBG_AT(pFunc, "<2> pLogin: %s\n", pLogin);
        return true;
    }
    char aTerm[kLoginSize];
    const bool bTerm = getlogin_r(aTerm, sizeof aTerm) == 0 && aTerm[0];
    VY_LOG_DBG_AT(pFunc, "<1> pLogin: %s\n", bTerm ? aTerm : "(null)");
    if (!bTerm) {
        VY_LOG_ERR_AT(pFunc, "if (!pLogin)\n");
        return false;
    }
    vy::copyTruncated(pLogin, size, aTerm);
    return true;
}

// The directory the record goes to ("/var/" or "/var/tmp/", a per-user directory below it for
// users other than root), opened once so that a link swapped in afterwards changes nothing. Its
// path (with the trailing '/') goes to pDir; -1, with pFunc's warning, when it cannot be used.
int openVersionDir(const char *pFunc, const char *pLogin, char *pDir, size_t dirSize)
{
    const char *pBase;
    if (access("/var/", W_OK) == 0) {
        pBase = "/var/";
    } else if (access("/var/tmp/", W_OK) == 0) {
        pBase = "/var/tmp/";
    } else {
        VY_LOG_WARN_AT(pFunc, "No Permission to Write /var/ or /var/tmp!\n");
        return -1;
    }
    vy::UniqueFd dirFd;
    if (strcmp(pLogin, "root") == 0) {
        vy::copyTruncated(pDir, dirSize, pBase);
        dirFd.reset(open(pDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
        snprintf(pDir, dirSize, "%s%s/", pBase, pLogin);
        if (VerIdAzav_Dir_create(pDir, kUserDirMode, 0) != 0)
            return -1;
        char aReal[kPathSize];
        snprintf(aReal, sizeof aReal, "%s%s", pBase, pLogin); // no '/': a link is not followed
        dirFd.reset(open(aReal, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        const int err = errno;
        if (!dirFd.valid() && err != ELOOP && err != ENOTDIR) {
            VY_LOG_WARN_AT(pFunc, "open() Failed: %s, Error: %s\n", pDir, vy::errText(err));
            return -1;
        }
        if (!dirFd.valid() || fstat(dirFd.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            (st.st_uid != getuid() && st.st_uid != geteuid() && st.st_uid != 0)) {
            VY_LOG_WARN_AT(pFunc, "Not a directory owned by %s or root: %s\n", pLogin, pDir);
            return -1;
        }
    }
    if (!dirFd.valid()) {
        VY_LOG_WARN_AT(pFunc, "open() Failed: %s, Error: %s\n", pDir, vy::errText(errno));
        return -1;
    }
    return dirFd.release();
}

// The version file of the process in the opened directory: created when missing, never through a
// link, and only a regular file with one name (a second hard link would let a file elsewhere be
// emptied through this name). Its path goes to pPath; -1, with pFunc's warning, when refused.
int openVersionFile(const char *pFunc, int dirFd, const char *pDir, const char *pProcName,
                    char *pPath, size_t pathSize)
{
    char aFileName[kFileNameSize];
    snprintf(aFileName, sizeof aFileName, "VyVersion_%s", pProcName);
    snprintf(pPath, pathSize, "%s%s", pDir, aFileName);
    VY_LOG_DBG_AT(pFunc, "aFilePath: %s\n", pPath);
    vy::UniqueFd fd(openat(dirFd, aFileName,
                           O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           kFileMode));
    if (!fd.valid()) {
        VY_LOG_WARN_AT(pFunc, "open() Failed: %s, Error: %s\n", pPath, vy::errText(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        VY_LOG_WARN_AT(pFunc, "Not a regular file: %s\n", pPath);
        return -1;
    }
    return fd.release();
}

// Appends the owner's record unless the file holds one.
void recordOwner(int fd, const char *pOwner, const char *pDate, const char *pTime,
                 const char *pCommit)
{
    // aLine[0] is a line break that ends an open last line in front of the record.
    char aLine[1 + kRecordSize];
    char *aRecord = aLine + 1;
    int n = snprintf(aRecord, kRecordSize, "%s:\n\tCompiled Time: %s, %s\n\tCommit: %s\n", pOwner,
                     pDate, pTime, pCommit ? pCommit : "NULL");
    if (n < 0)
        return;
    // A cut record keeps its line break, so that the next owner's record starts a line.
    size_t len = static_cast<size_t>(n);
    if (len >= kRecordSize) {
        len = kRecordSize - 1;
        aRecord[len - 1] = '\n';
    }
    // The owner is recorded when a record has the same head line and the same start of the second
    // line (as far as the cut left it: a record cut in its head line is that line alone).
    char *pHeadEnd = static_cast<char *>(memchr(aRecord, '\n', len));
    char *pBody = pHeadEnd + 1;
    const char *pBodyEnd = static_cast<const char *>(memchr(pBody, '\n', len - (pBody - aRecord)));
    size_t bodyLen = pBodyEnd ? static_cast<size_t>(pBodyEnd - pBody) : 0;
    char aBody[kBodyMatch + 1];
    vy::copyTruncated(aBody, (bodyLen < kBodyMatch ? bodyLen : kBodyMatch) + 1, pBody);
    *pHeadEnd = '\0';
    bool bOpenLine = false;
    const bool bRecorded = hasRecord(fd, aRecord, aBody, &bOpenLine);
    *pHeadEnd = '\n';
    if (bRecorded)
        return;
    aLine[0] = '\n';
    if (bOpenLine)
        VerIdAzav_File_write(fd, aLine, static_cast<int32_t>(len + 1));
    else
        VerIdAzav_File_write(fd, aRecord, static_cast<int32_t>(len));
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
    if (!findLogin(__func__, aLogin, sizeof aLogin))
        return;
    char aDir[kPathSize];
    vy::UniqueFd dirFd(openVersionDir(__func__, aLogin, aDir, sizeof aDir));
    if (!dirFd.valid())
        return;
    char aFilePath[kPathSize + kFileNameSize];
    vy::UniqueFd fd(
        openVersionFile(__func__, dirFd.get(), aDir, aProcName, aFilePath, sizeof aFilePath));
    if (!fd.valid())
        return;
    // Processes of one name share the file: empty, look up and append under one lock.
    if (lockFile(fd.get()) != 0)
        VY_LOG_WARN("flock() Failed: %s, Error: %s\n", aFilePath, vy::errText(errno));
    if (strcasecmp(pOwner, "VerIdAzav") == 0 && ftruncate(fd.get(), 0) != 0)
        VY_LOG_WARN("ftruncate() Failed: %s, Error: %s\n", aFilePath, vy::errText(errno));
    recordOwner(fd.get(), pOwner, pDate, pTime, pCommit);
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
