/* SPDX-License-Identifier: MIT */
/* Host: two servers and eight clients started at the same moment, each a first call that
 * meets the process-wide connection lists. Prints "ok N" with the number of clients that were
 * found in the client list afterwards. usage: net_tcp_first_calls NAME */
#define _DEFAULT_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <veridazav.h>

#define CLIENTS 8

static char g_aNames[2][64];
static pthread_barrier_t g_barrier;
static int g_aCalls[CLIENTS];

static int32_t onRecv(ServerConn *pstConn, uint8_t *pData, int32_t count)
{
    (void)pstConn;
    (void)pData;
    (void)count;
    return 0;
}

static void *server(void *pArg)
{
    NetTcpServerAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.bUnixSocket = 1;
    snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", (const char *)pArg);
    stAttr.pProcRecvDataFuncPtr = onRecv;
    VerIdAzav_NetTcp_startServer(&stAttr);
    return NULL;
}

static int32_t onResult(void *pArg, ResultPacket *pstResult)
{
    (void)pstResult;
    __atomic_add_fetch((int *)pArg, 1, __ATOMIC_SEQ_CST);
    return 0;
}

static void *client(void *pArg)
{
    int i = (int)(intptr_t)pArg;
    NetTcpClientAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.bUnixSocket = 1;
    snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", g_aNames[i % 2]);
    pthread_barrier_wait(&g_barrier);
    int32_t fd = VerIdAzav_NetTcp_startClient(&stAttr);
    if (fd < 0)
        return NULL;
    /* A command without packet bytes fails at once through its callback: proof that the
     * worker found its client in the list. Waits up to 20 s: a loaded machine may be slow. */
    ClientCmdNode stCmd = {{0, NULL}, 1, onResult, &g_aCalls[i]};
    if (VerIdAzav_NetTcp_enqueueClientCmd(fd, &stCmd)) {
        for (int k = 0; k < 20000 && !__atomic_load_n(&g_aCalls[i], __ATOMIC_SEQ_CST); ++k)
            usleep(1000);
    }
    VerIdAzav_NetTcp_stopClient(fd);
    return NULL;
}

static int connectable(const char *pName)
{
    NetTcpClientAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.bUnixSocket = 1;
    snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", pName);
    return VerIdAzav_NetTcp_tryConnectServer(&stAttr, 5) == 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    VerIdAzav_Debug_setLevel(0);
    snprintf(g_aNames[0], sizeof g_aNames[0], "%s-a", argv[1]);
    snprintf(g_aNames[1], sizeof g_aNames[1], "%s-b", argv[1]);
    pthread_t aThreads[2 + CLIENTS];
    for (int i = 0; i < 2; ++i)
        pthread_create(&aThreads[i], NULL, server, g_aNames[i]);
    if (!connectable(g_aNames[0]) || !connectable(g_aNames[1]))
        return 3;
    pthread_barrier_init(&g_barrier, NULL, CLIENTS);
    for (int i = 0; i < CLIENTS; ++i)
        pthread_create(&aThreads[2 + i], NULL, client, (void *)(intptr_t)i);
    for (int i = 0; i < CLIENTS; ++i)
        pthread_join(aThreads[2 + i], NULL);
    int found = 0;
    for (int i = 0; i < CLIENTS; ++i)
        found += g_aCalls[i] == 1;
    printf("ok %d\n", found);
    fflush(stdout);
    _exit(0); /* the servers never return */
}
