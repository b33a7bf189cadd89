/* TCP and local-socket packet channel. */
#ifndef VERIDAZAV_NET_TCP_H
#define VERIDAZAV_NET_TCP_H

#include "common.h"

VY_EXTERN_C_BEGIN

/* Socket primitives. */
VY_API uint32_t VerIdAzav_NetTcp_send(int32_t socketFd, const void *pData, uint32_t count);
VY_API int32_t VerIdAzav_NetTcp_recvTimeout(int32_t socketFd, void *pBuf, int32_t bufSize,
                                            uint32_t sec, uint32_t usec);
VY_API int32_t VerIdAzav_NetTcp_recvTimeoutOrEndStr(int32_t socketFd, void *pBuf, int32_t bufSize,
                                                    uint32_t sec, uint32_t usec,
                                                    const char *pEndStr);
VY_API int32_t VerIdAzav_NetTcp_startListen(uint16_t port, int32_t backlog);
VY_API int32_t VerIdAzav_NetTcp_accept(int32_t listenFd, int32_t seconds, int32_t bNonBlock);
VY_API int32_t VerIdAzav_NetTcp_connect(const char *pLocalIp, const char *pServerIp, uint32_t port,
                                        int32_t seconds);

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_TCP_H */
