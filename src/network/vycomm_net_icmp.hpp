// SPDX-License-Identifier: MIT
// The echo request's constants and the reply parser of the ICMP probe, for the module, its
// tests and the fuzz target (which builds the library's sources in).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "veridazav/net_ping.h"

namespace vy::icmp
{

constexpr int32_t kIcmpLen = 84;     // ICMP_LEN: IP header and echo message
constexpr int32_t kIpHeadLen = 20;   // ICMP_IP_HEAD_LEN
constexpr int32_t kEchoLen = 64;     // the echo message
constexpr int32_t kMarkerOffset = 8; // in the echo message
constexpr int32_t kSendTimeOffset = 40;
constexpr int32_t kMarkerLen = 32;
constexpr char kMarker[kMarkerLen + 1] = "VyCommPingMarker0123456789ABCDEF";

// Result of a parse that wants more bytes before it can decide.
constexpr int32_t kParseNeedMore = -1;

} // namespace vy::icmp

// Parses the bytes of one wait's buffer for the probe with identifier id: 0 when it holds the
// probe's own reply (outside receive-only mode), kParseNeedMore, or the number of bytes from the
// buffer's start that are consumed. Reads only pBuf[0 .. len - 1]; sockFd is printed.
int32_t Net_parseIcmpPacket(const uint8_t *pBuf, int32_t len, uint16_t id, int32_t sockFd,
                            const PingCtx *pstCtx, const char *pIFace);
