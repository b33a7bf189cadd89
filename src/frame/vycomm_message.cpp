// SPDX-License-Identifier: MIT
// Command messages: free text with an optional state marker ("@VyOk@", "@VyError@") and an
// optional "@cmd:NAME;ARG;...@" parsed into a Message that owns its command name and argument
// texts. Nothing here keeps state between calls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal/log.hpp"
#include "veridazav/debug_aids.h"
#include "veridazav/string_util.h"

namespace
{

constexpr char kCmdMarker[] = "@cmd:";

// Heap copy of [pBegin, pEnd).
char *copyRange(const char *pBegin, const char *pEnd)
{
    // The extra zeroed byte ends the copy. An empty range gives an empty string, so null means
    // only that the allocation failed. The caller frees the result.
    const size_t len = static_cast<size_t>(pEnd - pBegin);
    char *p = static_cast<char *>(calloc(len + 1, 1));
    if (p)
        memcpy(p, pBegin, len);
    return p;
}

// Passing a null pointer to printf's %s is undefined, so the printing code goes through this.
const char *orNull(const char *p)
{
    return p ? p : "(null)";
}

} // namespace

extern "C" {

// Returns 0 also when the text has no command; pCmd is then null. The old contents of pstMsg are
// overwritten, not freed, so destroy a filled Message before parsing into it again.
VY_API int32_t VerIdAzav_Message_parse(const char *pText, Message *pstMsg)
{
    VY_GUARD(!pstMsg, "if (!pstMsg)\n", -1);
    memset(pstMsg, 0, sizeof *pstMsg);
    VY_GUARD(!pText, "if (!pText)\n", -1);

    if (strstr(pText, "@VyOk@"))
        pstMsg->eState = 0;
    // Tested second, so the error state wins when both markers are present. With neither, eState
    // stays 0, the same as for "@VyOk@".
    if (strstr(pText, "@VyError@"))
        pstMsg->eState = 1;

    const char *pCmd = strstr(pText, kCmdMarker);
    if (!pCmd)
        return 0;
    pCmd += sizeof kCmdMarker - 1;
    const char *pEnd = strchr(pCmd, ';');
    if (!pEnd)
        pEnd = strchr(pCmd, '@');
    if (!pEnd) {
        VY_LOG_ERR("No End!");
        return -1;
    }
    pstMsg->pCmd = copyRange(pCmd, pEnd);
    if (!pstMsg->pCmd) {
        VY_LOG_ERR("calloc() pstMsg->pCmd Failed!\n");
        return -1;
    }
    // No arguments, as in "@cmd:NAME@" or "@cmd:NAME;@". Reading pEnd[1] stays in bounds because
    // *pEnd is ';' here.
    if (*pEnd == '@' || pEnd[1] == '@')
        return 0;

    // Each ';' ends an argument, and so does the '@' that ends the list.
    const char *pArgs = pEnd + 1;
    int32_t count = 0;
    // For "a;b@" the count is 2; for "a;;b@" it is 3, the middle one an empty string.
    for (const char *p = pArgs; *p; ++p) {
        if (*p == ';' || *p == '@')
            ++count;
        if (*p == '@')
            break;
    }
    if (count == 0)
        return 0;
    pstMsg->stStringMgr.ppString =
        static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (!pstMsg->stStringMgr.ppString) {
        VerIdAzav_Message_destroy(pstMsg);
        return -1;
    }
    // Set before the slots are filled, so that a failed copy below leaves destroy the full array
    // size, with the remaining slots null.
    pstMsg->stStringMgr.count = count;

    int32_t i = 0;
    const char *pStart = pArgs;
    for (const char *p = pArgs; *p && i < count; ++p) {
        if (*p != ';' && *p != '@')
            continue;
        pstMsg->stStringMgr.ppString[i] = copyRange(pStart, p);
        if (!pstMsg->stStringMgr.ppString[i]) {
            VerIdAzav_Message_destroy(pstMsg);
            return -1;
        }
        ++i;
        if (*p == '@')
            break;
        pStart = p + 1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_Message_print(const char *pTitle, const Message *pstMsg)
{
    VY_GUARD(!pstMsg, "if (!pstMsg)\n", -1);
    const int32_t count = pstMsg->stStringMgr.ppString ? pstMsg->stStringMgr.count : 0;
    printf("@%s, DebugClient_printMessage:\n", orNull(pTitle));
    printf("\teState: %d\n", pstMsg->eState);
    printf("\tpCmd: %s\n", orNull(pstMsg->pCmd));
    printf("\tstStringMgr: %d\n", count);
    for (int32_t i = 0; i < count; ++i)
        printf("\t\t#%d, %s.\n", i, orNull(pstMsg->stStringMgr.ppString[i]));
    return count;
}

// Releases what the Message owns, not the struct itself. The pointers are cleared so that a second
// call cannot free the same memory again; eState is kept.
VY_API int32_t VerIdAzav_Message_destroy(Message *pstMsg)
{
    if (!pstMsg)
        return 0;
    free(pstMsg->pCmd);
    pstMsg->pCmd = nullptr;
    VerIdAzav_String_destroyStringMgr(&pstMsg->stStringMgr);
    pstMsg->stStringMgr.ppString = nullptr;
    pstMsg->stStringMgr.count = 0;
    return 0;
}

} // extern "C"
