// SPDX-License-Identifier: MIT
// The packet's wire format, in one place: the sync word, the layout of the head, the
// little-endian byte order of its fields and the "%04X" items of a value. The packet codec, the
// ring's packet extraction and the CRC code read and write packets through these names only.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "internal/byte_order.hpp"
#include "veridazav/packet.h"

namespace vy::wire
{

inline constexpr uint8_t kSyncWord[VY_PACKET_SYNC_LEN] = {0xFE, 0xFD, 0xFC, 0xFB,
                                                          0xFB, 0xFC, 0xFD, 0xFE};
inline constexpr uint32_t kSyncLen = VY_PACKET_SYNC_LEN; // the sync word opens every packet
inline constexpr uint32_t kOffLen = kSyncLen;            // 16-bit length, then its complement
inline constexpr uint32_t kLenHeadLen = kOffLen + 4;     // what tells a packet's length
inline constexpr uint32_t kOffSeq = kLenHeadLen;         // one byte of sequence number
inline constexpr uint32_t kOffCrc = kOffSeq + 1;         // CRC-32 of the bytes behind the head
inline constexpr uint32_t kHeadLen = VY_PACKET_HEAD_LEN; // sync word, lengths, sequence, CRC
inline constexpr uint32_t kMinLen = VY_PACKET_MIN_LEN;   // head, key length and value length

static_assert(kLenHeadLen == 12 && kOffCrc + 4 == kHeadLen && kHeadLen + 3 == kMinLen);

// Items of an argument or result list (and the optional value prefix): the length as four
// upper-case hexadecimal digits ("%04X"), then the bytes.
inline constexpr uint32_t kItemLenDigits = 4;

// The four digits of v (its low 16 bits), no terminator.
inline void putHex4(char *p, uint32_t v)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 3; i >= 0; --i, v >>= 4)
        p[i] = kDigits[v & 0xFu];
}

// Writes one item (the length taken modulo 65536) at p; returns the end.
inline char *putItem(char *p, const char *pText, size_t len)
{
    putHex4(p, static_cast<uint32_t>(len & 0xFFFFu));
    memcpy(p + kItemLenDigits, pText, len);
    return p + kItemLenDigits + len;
}

// The head's fields are little-endian.
using vy::load16le;
using vy::load32le;
using vy::load64le;
using vy::store16le;
using vy::store32le;

} // namespace vy::wire
