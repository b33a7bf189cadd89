// SPDX-License-Identifier: MIT
// The memory dump to a file and the rolling message file (DbgMsgMgr: 0 <= msgLen <= bufSize, the
// newest bytes first to last). No locks: a DbgMsgMgr is used by one thread at a time.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "veridazav/debug_aids.h"
#include "veridazav/dir.h"
#include "veridazav/file.h"
#include "veridazav/packet.h"
#include "veridazav/string_util.h"

namespace
{

constexpr uint32_t kDirMode = 0777;
constexpr uint64_t kMaxDumpSize = INT32_MAX; // what one file write takes

// The size argument of Ddr2File: a number, times 1024 with a 'k' anywhere, else times 1048576
// with an 'm'.
uint64_t dumpSizeOf(const char *pSize)
{
    uint64_t size = VerIdAzav_String_toU32(pSize, STRING_TYPE_MIX);
    if (strpbrk(pSize, "kK"))
        size *= 1024u;
    else if (strpbrk(pSize, "mM"))
        size *= 1048576u;
    return size;
}

} // namespace

extern "C" {

// The range goes to the kernel's write(): an unmapped range fails with EFAULT instead of a crash.
VY_API int32_t VerIdAzav_Debug_copyDDR2File(const ArgsMgr *pstArgsMgr)
{
    VY_GUARD(!pstArgsMgr, "if (!pstArgsMgr)\n", -1);
    if (pstArgsMgr->count < 4) {
        VY_LOG_ERR("Invalid stArgsMgr.count: %d, must >= 4.\n", pstArgsMgr->count);
        VY_LOG_INFO("Cmd: Ddr2File <Start Addr> <Size> <Out FilePath>.\n");
        return -1;
    }
    VerIdAzav_Packet_printArgsMgr("VerIdAzav_Debug_copyDDR2File()", pstArgsMgr);
    const char *pAddr = pstArgsMgr->apArgs[1];
    const char *pSize = pstArgsMgr->apArgs[2];
    const char *pPath = pstArgsMgr->apArgs[3];
    VY_GUARD(!pAddr || !pSize || !pPath,
             "if (!stArgsMgr.apArgs[1] || !stArgsMgr.apArgs[2] || !stArgsMgr.apArgs[3])\n", -1);

    const unsigned long startAddr = strtoul(pAddr, nullptr, 16);
    const uint64_t size = dumpSizeOf(pSize);
    // The size is printed in full on 32-bit targets too (the sizes' suffixes reach 2^52).
    VY_LOG_DBG("startAddr: 0x%lx, size: %lld.\n", startAddr, static_cast<long long>(size));
    const int32_t res =
        size <= kMaxDumpSize
            ? VerIdAzav_File_writeSimply(pPath, reinterpret_cast<const void *>(startAddr),
                                         static_cast<int32_t>(size))
            : -1;
    if (res <= 0) {
        VY_LOG_ERR("VerIdAzav_File_writeSimply() Failed: %s, startAddr: 0x%lx, size: %lld.\n",
                   pPath, startAddr, static_cast<long long>(size));
        return -1;
    }
    return 0;
}

VY_API DbgMsgMgr *VerIdAzav_DebugMsg_create(const char *pFilePath, uint32_t bufSize)
{
    if (VerIdAzav_Dir_create(pFilePath, kDirMode, 1) != 0) {
        VY_LOG_ERR("VerIdAzav_Dir_create: %s Failed!\n", pFilePath ? pFilePath : "NULL");
        return nullptr;
    }
    vy::UniqueMem<DbgMsgMgr> mgr(static_cast<DbgMsgMgr *>(calloc(1, sizeof(DbgMsgMgr))));
    if (!mgr.get()) {
        VY_LOG_ERR("malloc: pstDbgMsgMgr Failed!\n");
        return nullptr;
    }
    char *pPathCopy = nullptr;
    if (VerIdAzav_String_copy(&pPathCopy, pFilePath, "NULL") != 0) {
        VY_LOG_ERR("VerIdAzav_String_copy: %s Failed!\n", pFilePath ? pFilePath : "NULL");
        return nullptr;
    }
    vy::UniqueMem<char> path(pPathCopy);
    vy::UniqueMem<char> buf(
        bufSize <= INT32_MAX ? static_cast<char *>(calloc(bufSize ? bufSize : 1, 1)) : nullptr);
    if (!buf.get()) {
        VY_LOG_ERR("if (!pBuf)!\n");
        return nullptr;
    }
    DbgMsgMgr *pstDbgMsgMgr = mgr.release();
    pstDbgMsgMgr->pFilePath = path.release();
    pstDbgMsgMgr->pBuf = buf.release();
    pstDbgMsgMgr->bufSize = static_cast<int32_t>(bufSize);
    pstDbgMsgMgr->msgLen = 0;
    return pstDbgMsgMgr;
}

// The texts are printed with their lengths: neither the message nor a full buffer ends in a zero.
VY_API int32_t VerIdAzav_DebugMsg_write(DbgMsgMgr *pstDbgMsgMgr, const char *pMsg, uint32_t msgSize)
{
    VY_GUARD(!pstDbgMsgMgr || !pstDbgMsgMgr->pBuf, "if (!pstDbgMsgMgr)\n", -1);
    VY_GUARD(!pMsg, "if (!pMsg)\n", -1);
    VY_LOG_DBG("fwrite() pMsg: %.*s, msgSize: %d!\n", static_cast<int>(msgSize), pMsg,
               static_cast<int32_t>(msgSize));

    const uint32_t bufSize = static_cast<uint32_t>(pstDbgMsgMgr->bufSize);
    char *pBuf = pstDbgMsgMgr->pBuf;
    const char *pOut;
    if (msgSize < bufSize) {
        const uint32_t held = static_cast<uint32_t>(pstDbgMsgMgr->msgLen);
        if (held + msgSize < bufSize) {
            memcpy(pBuf + held, pMsg, msgSize);
            pstDbgMsgMgr->msgLen = static_cast<int32_t>(held + msgSize);
        } else {
            const uint32_t keep = bufSize - msgSize; // <= held
            memmove(pBuf, pBuf + (held - keep), keep);
            memcpy(pBuf + keep, pMsg, msgSize);
            pstDbgMsgMgr->msgLen = static_cast<int32_t>(bufSize);
        }
        pOut = pBuf;
    } else {
        pOut = pMsg;
        pstDbgMsgMgr->msgLen = static_cast<int32_t>(bufSize);
    }
    const size_t writeSize = static_cast<size_t>(pstDbgMsgMgr->msgLen);

    FILE *pFile = fopen(pstDbgMsgMgr->pFilePath, "w+e");
    if (!pFile) {
        VY_LOG_ERR("fopen: %s Failed!\n", pstDbgMsgMgr->pFilePath);
        return -1;
    }
    VY_LOG_DBG("fwrite() pBuf: %.*s, writeSize: %d!\n", static_cast<int>(writeSize), pOut,
               static_cast<int32_t>(writeSize));
    // The bytes reach the file only at the flush, and storage at the sync: a failure of either
    // (or of the close) is the write's. An empty window writes an empty file.
    const bool bWritten = writeSize == 0 || fwrite(pOut, writeSize, 1, pFile) == 1;
    const bool bFlushed = fflush(pFile) == 0;
    const bool bSynced = fsync(fileno(pFile)) == 0 || errno == EINVAL || errno == EROFS;
    const bool bClosed = fclose(pFile) == 0;
    if (!bWritten || !bFlushed || !bSynced || !bClosed) {
        VY_LOG_ERR("fwrite() Failed!\n");
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_DebugMsg_close(DbgMsgMgr *pstDbgMsgMgr)
{
    if (pstDbgMsgMgr) {
        free(pstDbgMsgMgr->pFilePath);
        free(pstDbgMsgMgr->pBuf);
        free(pstDbgMsgMgr);
    }
    return 0;
}

} // extern "C"
