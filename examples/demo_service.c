/* Demo service: answers "echo", "add" and "time" requests on a local socket.
 *
 * usage: vy_demo_service [@name]
 *
 * Requests are packets whose key is the command and whose value holds the arguments as
 * "%04X"-prefixed items. Each reply carries the request's sequence byte, the decimal result as
 * key (0 = done, 1 = refused) and the result items as value. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <veridazav.h>

/* Bytes of one connection that do not yet form a whole packet; one connection per thread. */
static _Thread_local RingBuffer *t_pstRing;

static int reply(int32_t socketFd, uint32_t seq, int32_t result, const Packet *pstResData)
{
    char aKey[12];
    snprintf(aKey, sizeof aKey, "%d", result);
    KeyValue stKeyValue = {(uint16_t)(strlen(aKey) + 1), aKey, 0, NULL};
    if (pstResData && pstResData->pPackData) {
        stKeyValue.valueLen = (uint16_t)pstResData->packLen;
        stKeyValue.pValue = (char *)pstResData->pPackData;
    }
    Packet stReply = {0, NULL};
    if (VerIdAzav_Packet_make(&stKeyValue, seq, &stReply) != 0)
        return -1;
    uint32_t sent = VerIdAzav_NetTcp_send(socketFd, stReply.pPackData, stReply.packLen);
    int rc = sent == stReply.packLen ? 0 : -1;
    VerIdAzav_Packet_free(&stReply);
    return rc;
}

static int parseNumber(const char *pText, long long *pValue)
{
    if (!pText || !*pText)
        return -1;
    char *pEnd = NULL;
    errno = 0;
    *pValue = strtoll(pText, &pEnd, 10);
    return errno || *pEnd ? -1 : 0;
}

/* Works out one request; the result code and the result items. */
static int32_t handle(const char *pCmd, const ArgsMgr *pstArgs, Packet *pstResData)
{
    char aText[64];
    if (strcmp(pCmd, "echo") == 0) {
        VerIdAzav_Packet_makeResultData(pstArgs, pstResData);
        return 0;
    }
    if (strcmp(pCmd, "add") == 0) {
        long long a, b;
        if (pstArgs->count != 2 || parseNumber(pstArgs->apArgs[0], &a) != 0 ||
            parseNumber(pstArgs->apArgs[1], &b) != 0) {
            VerIdAzav_Packet_makeResultData1String("add needs two whole numbers", pstResData);
            return 1;
        }
        snprintf(aText, sizeof aText, "%lld", a + b);
        VerIdAzav_Packet_makeResultData1String(aText, pstResData);
        return 0;
    }
    if (strcmp(pCmd, "time") == 0) {
        VerIdAzav_Time_getDateString(aText, sizeof aText);
        VerIdAzav_Packet_makeResultData1String(aText, pstResData);
        return 0;
    }
    snprintf(aText, sizeof aText, "unknown command '%.32s'", pCmd);
    VerIdAzav_Packet_makeResultData1String(aText, pstResData);
    return 1;
}

static int32_t onRecv(ServerConn *pstConn, uint8_t *pData, int32_t count)
{
    if (pstConn->bExit) {
        if (t_pstRing)
            VerIdAzav_RingBuffer_destroy(&t_pstRing);
        return 0;
    }
    if (!t_pstRing) {
        RingBufferAttr stAttr;
        memset(&stAttr, 0, sizeof stAttr);
        stAttr.bufSize = 65536;
        snprintf(stAttr.aName, sizeof stAttr.aName, "DemoConn%d", pstConn->socketFd);
        if (VerIdAzav_RingBuffer_create(&t_pstRing, &stAttr) != 0)
            return -1;
    }
    if (VerIdAzav_RingBuffer_write(t_pstRing, pData, (uint32_t)count) != count)
        return -1; /* a client that floods us is dropped */
    for (;;) {
        RawPacket stRaw;
        VerIdAzav_Packet_init(&stRaw);
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(t_pstRing, &stRaw) != 0)
            return 0;
        KeyValue stKeyValue;
        memset(&stKeyValue, 0, sizeof stKeyValue);
        uint32_t seq = 0;
        int32_t rc = VerIdAzav_Packet_parse((Packet *)&stRaw, &stKeyValue, &seq);
        VerIdAzav_Packet_free((Packet *)&stRaw);
        if (rc < 0)
            continue; /* not a packet: skip it */
        ArgsMgr stArgs;
        memset(&stArgs, 0, sizeof stArgs);
        if (stKeyValue.pValue)
            VerIdAzav_Packet_parseArgs(stKeyValue.pValue, &stArgs);
        Packet stResData = {0, NULL};
        int32_t result = handle(stKeyValue.pKey, &stArgs, &stResData);
        printf("service: %s with %d argument(s) -> result %d, '%s'\n", stKeyValue.pKey,
               stArgs.count, result, stResData.pPackData ? (char *)stResData.pPackData : "");
        fflush(stdout);
        rc = reply(pstConn->socketFd, seq, result, &stResData);
        VerIdAzav_Packet_free(&stResData);
        VerIdAzav_Packet_freeKeyValue(&stKeyValue);
        if (rc != 0)
            return -1;
    }
}

int main(int argc, char **argv)
{
    const char *pName = argc > 1 ? argv[1] : "@veridazav-demo";
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);

    NetTcpServerAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.bUnixSocket = 1;
    snprintf(stAttr.aUnixPath, sizeof stAttr.aUnixPath, "%s", pName);
    stAttr.pProcRecvDataFuncPtr = onRecv;
    printf("service: listening on local socket '%s'\n", pName + 1);
    fflush(stdout);
    VerIdAzav_NetTcp_startServer(&stAttr); /* returns only when it could not start */
    fprintf(stderr, "service: could not listen on '%s'\n", pName + 1);
    return 1;
}
