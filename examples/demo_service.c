/* Demo service: answers "echo", "add" and "time" requests on a local socket.
 *
 * usage: vy_demo_service [@name]
 *
 * Requests are packets whose key is the command and whose value holds the arguments as
 * "%04X"-prefixed items. Each reply carries the request's sequence byte, the decimal result as
 * key (0 = done, 1 = refused, 127 = unknown command) and the result items as value. The library's
 * service does the receiving, parsing and answering; this file only has the table. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <veridazav.h>

static int parseNumber(const char *pText, long long *pValue)
{
    if (!pText || !*pText)
        return -1;
    char *pEnd = NULL;
    errno = 0;
    *pValue = strtoll(pText, &pEnd, 10);
    return errno || *pEnd ? -1 : 0;
}

/* Its arguments back, one item each. */
static int32_t onEcho(const NetServiceCtx *pstCtx, const ArgsMgr *pstArgs,
                      NetServiceReply *pstReply)
{
    (void)pstCtx;
    for (int i = 0; i < pstArgs->count; ++i)
        if (VerIdAzav_NetService_addItem(pstReply, pstArgs->apArgs[i] ? pstArgs->apArgs[i] : "") !=
            0)
            return -1;
    return VY_NET_SERVICE_DONE;
}

/* The sum of two whole numbers. */
static int32_t onAdd(const NetServiceCtx *pstCtx, const ArgsMgr *pstArgs, NetServiceReply *pstReply)
{
    (void)pstCtx;
    long long a, b;
    if (pstArgs->count != 2 || parseNumber(pstArgs->apArgs[0], &a) != 0 ||
        parseNumber(pstArgs->apArgs[1], &b) != 0)
        return VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_REFUSED,
                                         "add needs two whole numbers");
    return VerIdAzav_NetService_addItemf(pstReply, "%lld", a + b);
}

/* The service's local time. */
static int32_t onTime(const NetServiceCtx *pstCtx, const ArgsMgr *pstArgs,
                      NetServiceReply *pstReply)
{
    (void)pstCtx;
    (void)pstArgs;
    char aText[64];
    VerIdAzav_Time_getDateString(aText, sizeof aText);
    return VerIdAzav_NetService_addItem(pstReply, aText);
}

int main(int argc, char **argv)
{
    static const NetServiceCmd aCmds[] = {
        {"echo", onEcho, NULL},
        {"add", onAdd, NULL},
        {"time", onTime, NULL},
    };
    const char *pName = argc > 1 ? argv[1] : "@veridazav-demo";
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);

    NetServiceAttr stAttr = {0};
    stAttr.bUnixSocket = 1;
    snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", pName);
    stAttr.pstCmds = aCmds;
    stAttr.nCmdCount = sizeof aCmds / sizeof aCmds[0];
    printf("service: listening on local socket '%s'\n", pName + 1);
    fflush(stdout);
    VerIdAzav_NetService_start(&stAttr); /* returns only when it could not start */
    fprintf(stderr, "service: could not listen on '%s'\n", pName + 1);
    return 1;
}
