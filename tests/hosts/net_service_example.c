/* SPDX-License-Identifier: MIT */
/* The example of net_service.h, kept compiling and running. */
#include <stdio.h>
#include <stdlib.h>
#include <veridazav.h>

int32_t onEcho(const NetServiceCtx *pstCtx, const ArgsMgr *pstArgs, NetServiceReply *pstReply)
{
    (void)pstCtx;
    for (int i = 0; i < pstArgs->count; ++i) // "VYNULL" arrives as a null argument
        VerIdAzav_NetService_addItem(pstReply, pstArgs->apArgs[i] ? pstArgs->apArgs[i] : "");
    return VY_NET_SERVICE_DONE;
}

int32_t onAdd(const NetServiceCtx *pstCtx, const ArgsMgr *pstArgs, NetServiceReply *pstReply)
{
    (void)pstCtx;
    if (pstArgs->count != 2 || !pstArgs->apArgs[0] || !pstArgs->apArgs[1])
        return VerIdAzav_NetService_fail(pstReply, VY_NET_SERVICE_REFUSED, "add needs two");
    return VerIdAzav_NetService_addItemf(pstReply, "%ld", // -1 (failed) without memory
                                         atol(pstArgs->apArgs[0]) + atol(pstArgs->apArgs[1]));
}

int main(int argc, char **argv)
{
    static const NetServiceCmd aCmds[] = {{"echo", onEcho, NULL}, {"add", onAdd, NULL}};
    NetServiceAttr stAttr = {1, 0, "@my-service", aCmds, 2, NULL, 0, NULL};
    if (argc > 1) // another local name
        snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", argv[1]);
    return VerIdAzav_NetService_start(&stAttr); // returns only when it cannot start
}
