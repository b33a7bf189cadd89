// SPDX-License-Identifier: MIT
// Start-up (once per process, under a static mutex, however often the constructor runs) and the
// process services: lookup and kill by name through /proc, the current name, shell scripts.
// VyComm_System_constructor_comm and System_checkOrKillProcess are printed by their log lines:
// their names are fixed.
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "internal/version.hpp"
#include "veridazav/string_util.h"
#include "veridazav/system.h"

extern "C" uint32_t External_VyComm_getDebugLevel(void) __attribute__((weak));

namespace
{

pthread_mutex_t s_startMutex = PTHREAD_MUTEX_INITIALIZER;
int32_t s_bStarted = 0;

void VyComm_System_constructor_comm()
{
    if (External_VyComm_getDebugLevel)
        VerIdAzav_Debug_setLevel(External_VyComm_getDebugLevel());

    const char *pEnv = getenv("VYCOMM_DEBUG_ON");
    if (pEnv) {
        // Read as 64 bits, then the low 32: the same on targets with a 32-bit long.
        g_bVyCommDebugOn = static_cast<int32_t>(strtoll(pEnv, nullptr, 10));
        VY_LOG_INFO("g_bVyCommDebugOn: %d.\n", g_bVyCommDebugOn);
    }

    vy::printLibraryVersion();
}

constexpr size_t kProcNameMax = 256; // working copy of the name asked for
constexpr size_t kProcReadMax = 128; // bytes read from cmdline or comm

bool equalsIgnoreCaseAscii(const char *pA, const char *pB)
{
    for (; *pA && *pB; ++pA, ++pB) {
        unsigned char a = static_cast<unsigned char>(*pA), b = static_cast<unsigned char>(*pB);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 32);
        if (a != b)
            return false;
    }
    return *pA == *pB;
}

int32_t System_checkOrKillProcess(const char *pProcName, int32_t bKill, int32_t signalNum)
{
    VY_LOG_DBG("kill %s\n", pProcName ? pProcName : "NULL");
    VY_GUARD(!pProcName || strlen(pProcName) <= 0, "if (!pProcName || strlen(pProcName) <= 0).\n",
             -1);
    VY_GUARD(equalsIgnoreCaseAscii(pProcName, "sh"), "Can not kill 'sh'.\n", -1);

    vy::UniqueDir dir(opendir("/proc"));
    if (!dir) {
        VY_LOG_ERR("Open /proc failed, %s.\n", vy::errText(errno));
        return -1;
    }

    char aName[kProcNameMax];
    strncpy(aName, pProcName, sizeof(aName) - 1);
    aName[sizeof(aName) - 1] = '\0';
    VerIdAzav_String_trimSpace(aName);
    // The cleaned name is what is compared: " sh" must be refused like "sh".
    VY_GUARD(equalsIgnoreCaseAscii(aName, "sh"), "Can not kill 'sh'.\n", -1);

    static const char *const kFiles[2] = {"cmdline", "comm"};
    const char *pFoundEntry = nullptr;
    for (struct dirent *pEntry = readdir(dir.get()); pEntry; pEntry = readdir(dir.get())) {
        if (VerIdAzav_System_isDigitalName(pEntry->d_name) != VY_TRUE)
            continue;
        for (const char *pFile : kFiles) {
            char aPath[64 + kProcNameMax];
            snprintf(aPath, sizeof(aPath), "/proc/%s/%s", pEntry->d_name, pFile);
            vy::UniqueFile fp(fopen(aPath, "re"));
            if (!fp) {
                VY_LOG_DBG("Open %s Failed, %s.\n", aPath, vy::errText(errno));
                continue;
            }
            // Room for the bytes read and the terminator that trimTerminator writes.
            char aBuf[kProcReadMax + 1];
            size_t n = fread(aBuf, 1, kProcReadMax, fp.get());
            int err = errno;
            fp.reset();
            if (n == 0) {
                VY_LOG_DBG("fread Failed, Err: %s, aPath: %s.\n", vy::errText(err), aPath);
                continue;
            }
            VerIdAzav_String_trimTerminator(aBuf, static_cast<int32_t>(n));
            const char *pText = VerIdAzav_String_trimLeftRightNonAlphaNumeric(aBuf);
            if (pText && equalsIgnoreCaseAscii(pText, aName)) {
                pFoundEntry = pEntry->d_name;
                break;
            }
        }
        if (pFoundEntry)
            break; // pEntry stays valid until the next readdir
    }

    if (!pFoundEntry) {
        VY_LOG_INFO("\n%s not found!\n", pProcName);
        return -1;
    }
    if (!bKill)
        return 0;

    pid_t pid = static_cast<pid_t>(strtol(pFoundEntry, nullptr, 10));
    if (kill(pid, signalNum) != 0) {
        VY_LOG_ERR("\n%s kill failed, %s.\n", pProcName, vy::errText(errno));
        return -1;
    }
    VY_LOG_INFO("\n%s was killed.\n", pProcName);
    return 0;
}

} // namespace

extern "C" {

// Runs at load; the start-up runs once however often it is called.
__attribute__((constructor)) VY_API void VyComm_System_constructor(void)
{
    pthread_mutex_lock(&s_startMutex);
    if (!s_bStarted) {
        VyComm_System_constructor_comm();
        s_bStarted = 1;
    }
    pthread_mutex_unlock(&s_startMutex);
}

VY_API void VerIdAzav_System_constructor(void)
{
    VyComm_System_constructor();
}

VY_API int32_t VerIdAzav_System_isDigitalName(const char *pName)
{
    return VerIdAzav_String_isDigital(pName);
}

VY_API int32_t VerIdAzav_System_isProcessExist(const char *pProcName)
{
    return System_checkOrKillProcess(pProcName, 0, 0) == 0 ? VY_TRUE : VY_FALSE;
}

// The first process whose cmdline or comm matches, case-insensitively; "sh" is refused.
VY_API int32_t VerIdAzav_System_killProcess(const char *pProcName)
{
    return System_checkOrKillProcess(pProcName, 1, SIGKILL);
}

VY_API int32_t VerIdAzav_System_killProcessUseSignal(const char *pProcName, int32_t signalNum)
{
    return System_checkOrKillProcess(pProcName, 1, signalNum);
}

VY_API int32_t VerIdAzav_System_getCurrentProcessName(char *pProcName, uint32_t size)
{
    char aPath[64];
    snprintf(aPath, sizeof(aPath), "/proc/%d/comm", static_cast<int>(getpid()));
    vy::UniqueFile fp(fopen(aPath, "re"));
    if (!fp)
        return -1;
    char aBuf[128];
    while (fgets(aBuf, 127, fp.get())) {
        VY_LOG_DBG("aBuf: %s\n", aBuf);
        char *pName = VerIdAzav_String_trimLeftRightSpace(aBuf);
        if (!*pName)
            continue;
        if (pProcName)
            vy::copyTruncated(pProcName, size < 128 ? size : 128, pName);
        return 0;
    }
    return -1;
}

// Runs the text through the shell: the caller vouches for what it contains.
VY_API int32_t VerIdAzav_System_runScript(const char *pScript)
{
    VY_LOG_DBG("pScript:%s.\n", pScript ? pScript : "NULL");
    VY_GUARD(!pScript, "if (!pScript)\n", -1);
    int status = system(pScript);
    VY_GUARD(status == -1, "system error!\n", -1);
    VY_LOG_DBG("exit status value = [0x%x]\n", static_cast<unsigned>(status));
    if ((status & 0x7F) != 0) {
        VY_LOG_ERR("exit status = [%d]\n", (status >> 8) & 0xFF);
        return -1;
    }
    int exitCode = (status >> 8) & 0xFF;
    if (exitCode != 0) {
        VY_LOG_ERR("run shell script fail, script exit code: %d\n", exitCode);
        return -1;
    }
    VY_LOG_INFO("run shell script successfully.\n");
    return 0;
}

} // extern "C"
