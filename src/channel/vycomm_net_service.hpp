// SPDX-License-Identifier: MIT
// The connection side of a service, declared for the fuzz target: the receive callback of every
// connection of a service, whose server argument is the service's record.
#pragma once

#include <stdint.h>

#include "veridazav/net_service.h"
#include "veridazav/net_tcp.h"

namespace vy
{

// What a service's connections share; lives in the frame of VerIdAzav_NetService_start.
struct NetServiceRecord {
    NetServiceAttr stAttr;
};

// The receive callback (pstServerConn->pArg: a NetServiceRecord). Per connection thread it keeps
// the connection's ring and reply until its call with bExit set.
int32_t NetService_recv(ServerConn *pstServerConn, uint8_t *pData, int32_t count);

} // namespace vy
