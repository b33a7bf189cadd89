/* SPDX-License-Identifier: MIT */
/* Demo service: answers "echo", "add" and "time" requests on a local socket or a TCP port.
 *
 * usage: vy_demo_service [@name | :PORT]
 *
 * "@name" is a local (abstract) socket name, "@veridazav-demo" by default; ":PORT" (or
 * "0.0.0.0:PORT") a TCP port on all addresses, which the library's TCP service listens on.
 *
 * Requests are packets whose key is the command and whose value holds the arguments as
 * "%04X"-prefixed items. Each reply carries the request's sequence byte, the decimal result as
 * key (0 = done, 1 = refused, 127 = unknown command) and the result items as value. The library's
 * service does the receiving, parsing and answering; this file only has the table. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* The TCP port of ":PORT" or "0.0.0.0:PORT", 0 for a local name, -1 for anything else. */
static long tcpPort(const char *pAddress)
{
    const char *pColon = strrchr(pAddress, ':');
    if (pAddress[0] == '@')
        return 0;
    if (!pColon || (pColon != pAddress && strncmp(pAddress, "0.0.0.0:", 8) != 0))
        return -1;
    long long port;
    return parseNumber(pColon + 1, &port) == 0 && port >= 1 && port <= 65535 ? (long)port : -1;
}

int main(int argc, char **argv)
{
    static const NetServiceCmd aCmds[] = {
        {"echo", onEcho, NULL},
        {"add", onAdd, NULL},
        {"time", onTime, NULL},
    };
    const char *pName = argc > 1 ? argv[1] : "@veridazav-demo";
    const long port = tcpPort(pName);
    if (argc > 2 || port < 0) {
        fprintf(stderr, "usage: vy_demo_service [@name | :PORT] (the library's TCP service "
                        "listens on all addresses)\n");
        return 2;
    }
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);

    NetServiceAttr stAttr = {0};
    stAttr.bUnixSocket = port == 0;
    stAttr.port = (uint16_t)port;
    snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", port ? "" : pName);
    stAttr.pstCmds = aCmds;
    stAttr.nCmdCount = sizeof aCmds / sizeof aCmds[0];
    if (port)
        printf("service: listening on TCP port %ld (all addresses)\n", port);
    else
        printf("service: listening on local socket '%s'\n", pName + 1);
    fflush(stdout);
    VerIdAzav_NetService_start(&stAttr); /* returns only when it could not start */
    fprintf(stderr, "service: could not listen on '%s'\n", port ? pName : pName + 1);
    return 1;
}
