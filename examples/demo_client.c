/* SPDX-License-Identifier: MIT */
#define _POSIX_C_SOURCE 200809L
/* Demo client: sends a few commands to the demo service and prints each result as it arrives.
 *
 * usage: vy_demo_client [@name | HOST:PORT]
 *
 * "@name" is the service's local socket name ("@veridazav-demo" by default), HOST:PORT its TCP
 * address: a host name or dotted address (the library's client connects to the first IPv4
 * address it has) and a port. */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <veridazav.h>

typedef struct Request {
    const char *pCmd;
    const char *apArgs[3];
} Request;

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
static int g_nDone;

/* Runs on the client's worker thread; the data is valid only during the call. */
static int32_t onResult(void *pArg, ResultPacket *pstResult)
{
    const Request *pstReq = pArg;
    printf("client: %-5s -> result %d", pstReq->pCmd, pstResult->result);
    if (pstResult->stResData.pPackData) {
        /* The value is a list of "%04X"-prefixed items: split a copy of it. */
        char *pCopy =
            strndup((const char *)pstResult->stResData.pPackData, pstResult->stResData.packLen);
        ArgsMgr stItems;
        memset(&stItems, 0, sizeof stItems);
        if (pCopy && VerIdAzav_Packet_parseArgs(pCopy, &stItems) == 0) {
            for (int i = 0; i < stItems.count; ++i)
                printf("%s'%s'", i ? ", " : ", data: ", stItems.apArgs[i] ? stItems.apArgs[i] : "");
        }
        free(pCopy);
    } else {
        printf(", no data (failed or timed out)");
    }
    printf("\n");
    fflush(stdout);
    pthread_mutex_lock(&g_mutex);
    ++g_nDone;
    pthread_cond_signal(&g_cond);
    pthread_mutex_unlock(&g_mutex);
    return 0;
}

/* The service's address into the client's settings: a local name, or HOST:PORT with the host
 * resolved to IPv4. 0, or -1 after saying why not. */
static int setAddress(const char *pAddress, NetTcpClientAttr *pstAttr)
{
    memset(pstAttr, 0, sizeof *pstAttr);
    if (pAddress[0] == '@') {
        pstAttr->bUnixSocket = 1;
        snprintf(pstAttr->aUnixPath, sizeof pstAttr->aUnixPath, "%s", pAddress);
        return 0;
    }
    const char *pColon = strrchr(pAddress, ':');
    char *pEnd = NULL;
    const long port = pColon ? strtol(pColon + 1, &pEnd, 10) : 0;
    if (!pColon || pColon == pAddress || pEnd == pColon + 1 || *pEnd || port < 1 || port > 65535) {
        fprintf(stderr, "client: give @name or HOST:PORT (a port is 1 to 65535): %s\n", pAddress);
        return -1;
    }
    char aHost[256];
    snprintf(aHost, sizeof aHost, "%.*s", (int)(pColon - pAddress), pAddress);
    struct addrinfo stHints, *pstList = NULL;
    memset(&stHints, 0, sizeof stHints);
    stHints.ai_family = AF_INET;
    stHints.ai_socktype = SOCK_STREAM;
    const int rc = getaddrinfo(aHost, NULL, &stHints, &pstList);
    if (rc != 0 || !pstList) {
        fprintf(stderr, "client: cannot resolve %s to an IPv4 address: %s\n", aHost,
                rc ? gai_strerror(rc) : "no address");
        return -1;
    }
    inet_ntop(AF_INET, &((const struct sockaddr_in *)(const void *)pstList->ai_addr)->sin_addr,
              pstAttr->aServerIp, sizeof pstAttr->aServerIp);
    freeaddrinfo(pstList);
    pstAttr->port = (uint16_t)port;
    return 0;
}

/* The request value: each argument as "%04X" length followed by its text. */
static void encodeArgs(const Request *pstReq, char *pOut, size_t size)
{
    size_t used = 0;
    pOut[0] = '\0';
    for (int i = 0; i < 3 && pstReq->apArgs[i]; ++i)
        used += (size_t)snprintf(pOut + used, size - used, "%04X%s",
                                 (unsigned)strlen(pstReq->apArgs[i]), pstReq->apArgs[i]);
}

int main(int argc, char **argv)
{
    static const Request aReqs[] = {
        {"echo", {"hello", "world", NULL}},
        {"add", {"40", "2", NULL}},
        {"time", {NULL}},
        {"add", {"forty", "2", NULL}},
    };
    const int nReqs = (int)(sizeof aReqs / sizeof aReqs[0]);
    const char *pAddress = argc > 1 ? argv[1] : "@veridazav-demo";
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);

    NetTcpClientAttr stAttr;
    if (setAddress(pAddress, &stAttr) != 0)
        return 2;
    /* The service as the user named it, without a local name's placeholder. */
    const char *pName = pAddress[0] == '@' ? pAddress + 1 : pAddress;
    if (VerIdAzav_NetTcp_tryConnectServer(&stAttr, 5) != 0) {
        fprintf(stderr, "client: no service on '%s'\n", pName);
        return 1;
    }
    int32_t socketFd = VerIdAzav_NetTcp_startClient(&stAttr);
    if (socketFd < 0) {
        fprintf(stderr, "client: cannot connect to '%s'\n", pName);
        return 1;
    }
    printf("client: connected to '%s', sending %d commands\n", pName, nReqs);
    fflush(stdout);

    for (int i = 0; i < nReqs; ++i) {
        char aValue[256];
        encodeArgs(&aReqs[i], aValue, sizeof aValue);
        Packet stPacket = {0, NULL};
        if (VerIdAzav_Packet_makeWithKeyValue(aReqs[i].pCmd, aValue, 0, &stPacket) != 0)
            return 1;
        ClientCmdNode stCmd = {stPacket, 3, onResult, (void *)&aReqs[i]};
        ClientCmdNode *pstQueued = VerIdAzav_NetTcp_enqueueClientCmd(socketFd, &stCmd);
        VerIdAzav_Packet_free(&stPacket); /* the queue holds its own copy */
        if (!pstQueued)
            return 1;
    }

    /* Every queued command ends in exactly one result call. */
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    pthread_mutex_lock(&g_mutex);
    while (g_nDone < nReqs && pthread_cond_timedwait(&g_cond, &g_mutex, &deadline) == 0) {
    }
    int nDone = g_nDone;
    pthread_mutex_unlock(&g_mutex);

    /* The worker's end shows as an unknown client to the stop: no need to see that line. */
    VerIdAzav_Debug_setLevel(0);
    VerIdAzav_NetTcp_stopClient(socketFd);
    printf("client: %d of %d results, stopped\n", nDone, nReqs);
    return nDone == nReqs ? 0 : 1;
}
