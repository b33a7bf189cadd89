// SPDX-License-Identifier: MIT
// Users and groups by name or numeric id (getpwnam_r, getgrnam_r).
#include "vyctl_ids.hpp"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace
{

// A numeric id: digits only, below the "no id" value (uint32_t)-1.
bool parseId(const char *pText, uint32_t *pId)
{
    if (!pText || !*pText)
        return false;
    for (const char *p = pText; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    errno = 0;
    char *pEnd = nullptr;
    const unsigned long long v = strtoull(pText, &pEnd, 10);
    if (errno || *pEnd || v >= 0xFFFFFFFFull)
        return false;
    *pId = static_cast<uint32_t>(v);
    return true;
}

// Calls lookup(buffer, size) with a growing buffer while it reports ERANGE; its result.
template <typename Lookup> int withBuffer(long sizeHint, Lookup lookup)
{
    std::vector<char> buf(sizeHint > 0 ? static_cast<size_t>(sizeHint) : 1024);
    for (;;) {
        const int rc = lookup(buf.data(), buf.size());
        if (rc != ERANGE || buf.size() >= (1u << 20))
            return rc;
        buf.resize(buf.size() * 2);
    }
}

} // namespace

bool vyctl::lookupUser(const char *pText, uint32_t *pUid)
{
    if (!pText || !*pText)
        return false;
    if (*pText >= '0' && *pText <= '9')
        return parseId(pText, pUid);
    passwd pw;
    passwd *pFound = nullptr;
    withBuffer(sysconf(_SC_GETPW_R_SIZE_MAX), [&](char *pBuf, size_t size) {
        return getpwnam_r(pText, &pw, pBuf, size, &pFound);
    });
    if (!pFound)
        return false;
    *pUid = pFound->pw_uid;
    return true;
}

bool vyctl::lookupGroup(const char *pText, uint32_t *pGid)
{
    if (!pText || !*pText)
        return false;
    if (*pText >= '0' && *pText <= '9')
        return parseId(pText, pGid);
    group gr;
    group *pFound = nullptr;
    withBuffer(sysconf(_SC_GETGR_R_SIZE_MAX), [&](char *pBuf, size_t size) {
        return getgrnam_r(pText, &gr, pBuf, size, &pFound);
    });
    if (!pFound)
        return false;
    *pGid = pFound->gr_gid;
    return true;
}
