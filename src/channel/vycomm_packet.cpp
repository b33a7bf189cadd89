// SPDX-License-Identifier: MIT
// The framed key/value packet: building, parsing and patching packets, the argument list inside a
// value, and result values. Packets are caller-owned heap blocks; the layout is internal/wire.hpp.
// No state and no locks. Every log line is printed by an exported function.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "internal/crc32.hpp"
#include "internal/log.hpp"
#include "internal/wire.hpp"
#include "veridazav/buffer_mgr.h"
#include "veridazav/packet.h"
#include "veridazav/print_buffer.h"
#include "veridazav/string_util.h"

namespace
{

using vy::wire::kHeadLen;
using vy::wire::kLenHeadLen;
using vy::wire::kMinLen;
using vy::wire::kOffCrc;
using vy::wire::kOffLen;
using vy::wire::kOffSeq;
using vy::wire::kSyncLen;
using vy::wire::kSyncWord;
using vy::wire::load16le;
using vy::wire::load32le;
using vy::wire::load64le;
using vy::wire::putHex4;
using vy::wire::putItem;
using vy::wire::store16le;
using vy::wire::store32le;

constexpr uint32_t kMaxKeyLen = 255;
constexpr uint32_t kLenPrefix = vy::wire::kItemLenDigits; // "%04X" in front of a value
constexpr uint32_t kDumpMax = 64;

// A failed build leaves its output without a block.
inline void clearPacket(Packet *pstPacket)
{
    // Null is tolerated because the builders call this before they have checked their arguments. A
    // block the descriptor still points to is not freed here, since the output may hold nothing
    // meaningful yet.
    if (pstPacket) {
        pstPacket->packLen = 0;
        pstPacket->pPackData = nullptr;
    }
}

inline const char *textOrNull(const char *p)
{
    // Passing a null pointer to %s is undefined in printf-style formatting, so the log lines go
    // through this substitute.
    return p ? p : "(null)";
}

} // namespace

extern "C" {

// Overwrites the fields without freeing anything, so it is meant for a descriptor that does not
// yet own a block.
VY_API int32_t VerIdAzav_Packet_init(RawPacket *pstRawPacket)
{
    VY_GUARD(!pstRawPacket, "if (!pstRawPacket)\n", -1);
    pstRawPacket->packLen = 0;
    pstRawPacket->pPackData = nullptr;
    memcpy(pstRawPacket->syncWord, kSyncWord, sizeof(kSyncWord));
    return 0;
}

VY_API int32_t VerIdAzav_Packet_mallocRawPacket(Packet *pstPacket, uint32_t size)
{
    VY_GUARD(!pstPacket, "if (!pstRawPacket)\n", -1);
    // At least one byte is requested, because calloc of zero bytes may return null and would then
    // look like a failure. With size 0 the caller gets a real block to free while packLen stays 0.
    // The contents start zeroed.
    uint8_t *p = static_cast<uint8_t *>(calloc(size ? size : 1, 1));
    if (!p) {
        VY_LOG_ERR("calloc pstRawPacket->pPackData Failed:%d.\n", static_cast<int>(size));
        pstPacket->pPackData = nullptr;
        return -1;
    }
    pstPacket->pPackData = p;
    pstPacket->packLen = size;
    return 0;
}

VY_API int32_t VerIdAzav_Packet_malloc(Packet *pstPacket, uint32_t size)
{
    return VerIdAzav_Packet_mallocRawPacket(pstPacket, size);
}

VY_API int32_t VerIdAzav_Packet_freeRawPacket(Packet *pstPacket)
{
    VY_GUARD(!pstPacket, "if (!pstRawPacket)\n", -1);
    free(pstPacket->pPackData);
    // Clearing the fields makes a second call harmless: it would free a null pointer.
    pstPacket->pPackData = nullptr;
    pstPacket->packLen = 0;
    return 0;
}

VY_API int32_t VerIdAzav_Packet_free(Packet *pstPacket)
{
    return VerIdAzav_Packet_freeRawPacket(pstPacket);
}

// Frees the data block inside the result and resets the code; the ResultPacket structure itself
// stays with the caller.
VY_API int32_t VerIdAzav_Packet_freeResultPacket(ResultPacket *pstResultPacket)
{
    VY_GUARD(!pstResultPacket, "if (!pstResultPacket)\n", -1);
    VerIdAzav_Packet_freeRawPacket(&pstResultPacket->stResData);
    pstResultPacket->result = 0;
    return 0;
}

// The packet is a heap block in pstOutPacket, freed with VerIdAzav_Packet_free.
VY_API int32_t VerIdAzav_Packet_makeAddLen(const KeyValue *pstKeyValue, int32_t bAddLen,
                                           uint32_t seq, Packet *pstOutPacket)
{
    // The precision bounds the read, so key and value need no terminating zero. For a null pointer
    // the precision is 6, the length of "(null)", so that the substitute prints whole whatever
    // length the caller supplied.
    if (pstKeyValue)
        VY_LOG_DBG("Key: %.*s, Value: %.*s.\n", pstKeyValue->pKey ? pstKeyValue->keyLen : 6,
                   textOrNull(pstKeyValue->pKey), pstKeyValue->pValue ? pstKeyValue->valueLen : 6,
                   textOrNull(pstKeyValue->pValue));
    // Done before the checks, so that refused input also leaves the output empty. The block is
    // attached at the very end, once the packet is complete.
    clearPacket(pstOutPacket);
    VY_GUARD(!pstKeyValue || !pstOutPacket, "if (!pstKeyValue || !pstOutPacket).\n", -1);
    const uint32_t keyLen = pstKeyValue->keyLen;
    const uint32_t valueLen = pstKeyValue->valueLen;
    if (keyLen == 0) {
        VY_LOG_ERR("Invalid pstKeyValue->keyLen:%d.\n", 0);
        return -1;
    }
    // The key length travels in one byte: a longer key cannot be represented.
    if (keyLen > kMaxKeyLen) {
        VY_LOG_ERR("Too long keyLen:%d > %d.\n", static_cast<int>(keyLen),
                   static_cast<int>(kMaxKeyLen));
        return -1;
    }
    VY_GUARD(!pstKeyValue->pKey, "if (!pstKeyValue->pKey).\n", -1);
    // An empty value may come with a null pointer; a non-zero length may not.
    VY_GUARD(valueLen && !pstKeyValue->pValue, "if (!pstKeyValue->pValue).\n", -1);
    // Both lengths are 16-bit fields, so the 32-bit sum cannot wrap. kMinLen has to cover the
    // head, the key length byte and the two-byte value length. The prefix is counted even for an
    // empty value: with bAddLen, a 3-byte key and a 5-byte value take 3 + 5 + 4 + kMinLen bytes.
    const uint32_t size = keyLen + valueLen + kMinLen + (bAddLen ? kLenPrefix : 0);
    if (size > VY_PACKET_MAX_LEN) {
        VY_LOG_ERR("Too long packLen:%d > %d.\n", static_cast<int>(size), VY_PACKET_MAX_LEN);
        return -1;
    }
    uint8_t *p = static_cast<uint8_t *>(malloc(size));
    if (!p) {
        VY_LOG_ERR("malloc() pPackData Failed:%d.\n", static_cast<int>(size));
        return -1;
    }

    memcpy(p, kSyncWord, sizeof(kSyncWord));
    store16le(p + kOffLen, size);
    // The length is followed by its bitwise complement, which VerIdAzav_Packet_getLen uses to
    // recognise a damaged length. Size 0x0123 is stored as 23 01 DC FE, and each byte OR-ed with
    // its partner gives FF.
    store16le(p + kOffLen + 2, ~size & 0xFFFFu);
    // One byte on the wire: sequence 0x105 is sent as 5, so a receiver sees the number modulo 256.
    p[kOffSeq] = static_cast<uint8_t>(seq);
    uint8_t *q = p + kHeadLen;
    *q++ = static_cast<uint8_t>(keyLen);
    memcpy(q, pstKeyValue->pKey, keyLen);
    q += keyLen;
    // The field length counts the prefix as well as the value: "abc" with bAddLen becomes length 7
    // and the text "0003abc", the form VerIdAzav_Packet_parseArgs splits. The prefix itself holds
    // the length of the value alone.
    if (bAddLen && valueLen) {
        store16le(q, valueLen + kLenPrefix);
        putHex4(reinterpret_cast<char *>(q + 2), valueLen);
        memcpy(q + 2 + kLenPrefix, pstKeyValue->pValue, valueLen);
    } else {
        // With bAddLen and an empty value the field length is 0, yet four bytes were reserved for
        // the prefix. They are zeroed because malloc leaves them undefined and the checksum below
        // runs over them.
        store16le(q, valueLen);
        if (valueLen)
            memcpy(q + 2, pstKeyValue->pValue, valueLen);
        else if (bAddLen)
            memset(q + 2, 0, kLenPrefix);
    }
    // Computed last, since it covers everything after the head: key length, key, value length and
    // value. The head is left out, which is why VerIdAzav_Packet_modifySeq can change the sequence
    // byte without touching the checksum.
    store32le(p + kOffCrc, vy::crc32(p + kHeadLen, static_cast<int32_t>(size - kHeadLen)));
    pstOutPacket->pPackData = p;
    pstOutPacket->packLen = size;
    return 0;
}

VY_API int32_t VerIdAzav_Packet_make(const KeyValue *pstKeyValue, uint32_t seq,
                                     Packet *pstOutPacket)
{
    return VerIdAzav_Packet_makeAddLen(pstKeyValue, 0, seq, pstOutPacket);
}

// Both lengths include the terminating zero, so the receiver gets terminated text: key "ab" and
// value "xyz" are sent with lengths 3 and 4. A null or empty value is sent as length 0, not as a
// lone zero byte.
VY_API int32_t VerIdAzav_Packet_makeWithKeyValue(const char *pKey, const char *pValue, uint32_t seq,
                                                 Packet *pstOutPacket)
{
    clearPacket(pstOutPacket);
    const size_t keyTextLen = pKey ? strlen(pKey) : 0;
    VY_GUARD(keyTextLen == 0, "if (strlen(pKey) <= 0).\n", -1);
    const size_t valueTextLen = pValue ? strlen(pValue) : 0;
    // Checked before the lengths are narrowed to 16 bits.
    if (keyTextLen + 1 > kMaxKeyLen) {
        VY_LOG_ERR("Too long keyLen:%d > %d.\n", static_cast<int>(keyTextLen + 1),
                   static_cast<int>(kMaxKeyLen));
        return -1;
    }
    const size_t size = keyTextLen + 1 + (valueTextLen ? valueTextLen + 1 : 0) + kMinLen;
    if (size > VY_PACKET_MAX_LEN) {
        VY_LOG_ERR("Too long packLen:%d > %d.\n", static_cast<int>(size), VY_PACKET_MAX_LEN);
        return -1;
    }
    KeyValue stKeyValue;
    stKeyValue.keyLen = static_cast<uint16_t>(keyTextLen + 1);
    // The cast only satisfies the field type; the builder reads through this pointer and copies
    // the bytes.
    stKeyValue.pKey = const_cast<char *>(pKey);
    stKeyValue.valueLen = static_cast<uint16_t>(valueTextLen ? valueTextLen + 1 : 0);
    stKeyValue.pValue = valueTextLen ? const_cast<char *>(pValue) : nullptr;
    return VerIdAzav_Packet_make(&stKeyValue, seq, pstOutPacket);
}

VY_API int32_t VerIdAzav_Packet_makeWithKeyS32(int32_t key, const Packet *pstValue, uint32_t seq,
                                               Packet *pstOutPacket)
{
    // Taken before the output is cleared: the output may be the value's own descriptor.
    const Packet stValue = pstValue ? *pstValue : Packet{0, nullptr};
    // The output's old block pointer is dropped here. When output and value share one descriptor,
    // the caller must keep its own copy of that pointer to free the value's block, as the new
    // packet is a separate block.
    clearPacket(pstOutPacket);
    char aKey[16];
    // The key is lower-case hexadecimal text without "0x": 16 becomes "10" with keyLen 3,
    // terminating zero included. A negative key prints as its unsigned pattern, so -1 gives
    // "ffffffff"; eight digits and the zero fit the buffer.
    const int keyTextLen = snprintf(aKey, sizeof(aKey), "%x", static_cast<unsigned>(key));
    KeyValue stKeyValue;
    stKeyValue.keyLen = static_cast<uint16_t>(keyTextLen + 1);
    stKeyValue.pKey = aKey;
    stKeyValue.valueLen = 0;
    stKeyValue.pValue = nullptr;
    // A length without a block, or a block without a length, is sent as a packet with no value.
    if (stValue.packLen && stValue.pPackData) {
        // A value longer than the 16-bit field would be cut short on the wire.
        const uint64_t size = static_cast<uint64_t>(stValue.packLen) + stKeyValue.keyLen + kMinLen;
        // The sum is 64-bit, so a packLen near the 32-bit limit cannot wrap and pass. The test
        // must precede the narrowing to 16 bits below.
        if (size > VY_PACKET_MAX_LEN) {
            VY_LOG_ERR("Too long packLen:%d > %d.\n", static_cast<int>(size), VY_PACKET_MAX_LEN);
            return -1;
        }
        stKeyValue.valueLen = static_cast<uint16_t>(stValue.packLen);
        // The value's block is borrowed for the call: the builder copies it, and it remains the
        // caller's to free.
        stKeyValue.pValue = reinterpret_cast<char *>(stValue.pPackData);
    }
    return VerIdAzav_Packet_make(&stKeyValue, seq, pstOutPacket);
}

VY_API int32_t VerIdAzav_Packet_modifySeq(Packet *pstPacket, uint8_t seq)
{
    VY_GUARD(!pstPacket || !pstPacket->pPackData, "if (!pstPacket || !pstPacket->pPackData).\n",
             -1);
    // The byte at kOffSeq must lie inside the block. Nothing else is checked, neither the sync
    // word nor the declared length.
    if (pstPacket->packLen <= kOffSeq) {
        VY_LOG_ERR("Invalid pstPacket->packLen: %d, must > %d.\n",
                   static_cast<int>(pstPacket->packLen), 13);
        return -1;
    }
    pstPacket->pPackData[kOffSeq] = seq;
    return 0;
}

// Reads four bytes, so the caller must have that many: length low, length high, then their
// complements. 14 00 EB FF yields 20. Surplus complement bits pass too, so 14 00 FF FF also yields
// 20. The result is 0 to 65535, or -1.
VY_API int32_t VerIdAzav_Packet_getLen(const void *pLen)
{
    VY_GUARD(!pLen, "if (!pLen).\n", -1);
    const uint8_t *b = static_cast<const uint8_t *>(pLen);
    // An OR test, not an exact complement test: receivers in the field rely on its leniency.
    if ((b[1] | b[3]) != 0xFF || (b[0] | b[2]) != 0xFF) {
        VY_LOG_ERR("Invalid Packet Len:[0x%x,0x%x,0x%x,0x%x].\n", b[0], b[1], b[2], b[3]);
        return -1;
    }
    return static_cast<int32_t>(load16le(b));
}

// Key and value are heap copies, freed with VerIdAzav_Packet_freeKeyValue.
VY_API int32_t VerIdAzav_Packet_parse(const Packet *pstInPacket, KeyValue *pstKeyValue,
                                      uint32_t *pSeq)
{
    // Three outcomes: -1 on failure, 0 for a packet with a key but no value, and the packet's
    // declared length when a value is present. Callers must therefore test for a negative result,
    // as 0 is a success.
    VY_GUARD(!pstInPacket || !pstInPacket->pPackData || !pstKeyValue || !pSeq,
             "if (!pstInPacket || !pstInPacket->pPackData || !pstKeyValue || !pSeq).\n", -1);
    // Earlier pointers in the output are overwritten, not freed, so a reused KeyValue has to be
    // released first. Zeroing also means that a failure before the key is copied leaves nothing to
    // free.
    memset(pstKeyValue, 0, sizeof(*pstKeyValue));
    const uint8_t *p = pstInPacket->pPackData;
    // L is the number of bytes held, P below the length the packet declares. L may be larger when
    // more data follows the packet.
    const uint32_t L = pstInPacket->packLen;

    if (L >= kSyncLen && memcmp(p, kSyncWord, sizeof(kSyncWord)) != 0) {
        VY_LOG_ERR("Invalid syncWord:0x%llx[0x%llx].\n",
                   static_cast<unsigned long long>(load64le(p)),
                   static_cast<unsigned long long>(VY_PACKET_SYNC_WORD));
        VerIdAzav_PrintBuffer_asHex("VerIdAzav_Packet_parse() SyncWord", p,
                                    static_cast<int32_t>(L < kDumpMax ? L : kDumpMax));
        return -1;
    }
    // Too short to hold the length field: reported against the smallest packet, nothing beyond L
    // is read. A longer buffer is measured against its declared length below.
    if (L < kLenHeadLen) {
        VY_LOG_ERR("if (pstInPacket->packLen:%d < packLen:%d)!\n", static_cast<int>(L), kMinLen);
        return -1;
    }
    const int32_t P = VerIdAzav_Packet_getLen(p + kOffLen);
    if (P < 0) {
        VY_LOG_ERR("Invalid packLen:%d[0x%x,0x%x,0x%x,0x%x].\n", P, p[kOffLen], p[kOffLen + 1],
                   p[kOffLen + 2], p[kOffLen + 3]);
        return -1;
    }
    // From here on the packet is known to have room for the head, the key length byte and a value
    // length field, so the checksum length below cannot go negative.
    if (P < static_cast<int32_t>(kMinLen)) {
        VY_LOG_ERR("Invalid packLen:%d, must >= %d.\n", P, kMinLen);
        return -1;
    }
    const uint32_t packLen = static_cast<uint32_t>(P);
    if (L < packLen) {
        VY_LOG_ERR("if (pstInPacket->packLen:%d < packLen:%d)!\n", static_cast<int>(L), P);
        return -1;
    }
    *pSeq = p[kOffSeq];

    // Runs over the declared length, not L, because bytes after the packet were not part of the
    // sender's checksum. The sequence number has been handed out by now, so it is set even if this
    // check fails.
    const uint32_t crcNew = vy::crc32(p + kHeadLen, static_cast<int32_t>(packLen - kHeadLen));
    const uint32_t crcOrg = load32le(p + kOffCrc);
    if (crcNew != crcOrg) {
        VY_LOG_ERR("Error crc32, new:0x%x, org:0x%x!\n", crcNew, crcOrg);
        VerIdAzav_PrintBuffer_asHex("VerIdAzav_Packet_parse(), Error crc32", p,
                                    static_cast<int32_t>(L < kDumpMax ? L : kDumpMax));
        return -1;
    }

    // Key and value must lie inside the packet itself: bytes past it belong to the next one.
    const uint32_t K = p[kHeadLen];
    // Passing this also places the two-byte value length inside the packet. With packLen equal to
    // kMinLen + 5, keys of 1 to 5 bytes are accepted.
    if (K == 0 || K + kMinLen > packLen) {
        VY_LOG_ERR("Invalid keyLen:%d.\n", static_cast<int>(K));
        return -1;
    }
    // One byte more than the key, for a zero that makes it printable text even if the sender
    // included none. keyLen keeps the count from the wire.
    char *pKey = static_cast<char *>(malloc(K + 1));
    if (!pKey) {
        VY_LOG_ERR("malloc pKey Failed:%d.\n", static_cast<int>(K));
        return -1;
    }
    memcpy(pKey, p + kHeadLen + 1, K);
    pKey[K] = '\0';
    pstKeyValue->keyLen = static_cast<uint16_t>(K);
    pstKeyValue->pKey = pKey;
    VY_LOG_DBG("pKey: %s, keyLen:%d.\n", pKey, static_cast<int>(K));

    const uint8_t *pField = p + kHeadLen + 1 + K;
    const uint32_t V = load16le(pField);
    pstKeyValue->valueLen = static_cast<uint16_t>(V);
    // The key copy is already attached, so a result of 0 still needs
    // VerIdAzav_Packet_freeKeyValue. pValue stays null.
    if (V == 0) {
        VY_LOG_DBG("No Args, valueLen:%d.\n", 0);
        return 0;
    }
    // Any failure from here on has to release the key copied above; the helper also zeroes the
    // output, so the caller is left with nothing to free.
    if (K + V + kMinLen > packLen) {
        VY_LOG_ERR("Invalid valueLen:%d.\n", static_cast<int>(V));
        VerIdAzav_Packet_freeKeyValue(pstKeyValue);
        return -1;
    }
    char *pValue = static_cast<char *>(malloc(V + 1));
    if (!pValue) {
        VY_LOG_ERR("malloc pKey Failed:%d.\n", static_cast<int>(V));
        VerIdAzav_Packet_freeKeyValue(pstKeyValue);
        return -1;
    }
    memcpy(pValue, pField + 2, V);
    pValue[V] = '\0';
    // valueLen is made to count a terminating zero either way. "abc" sent as 3 bytes is reported
    // as 4, and "abc" sent with its zero as 4 bytes stays 4. The addition cannot overflow 16 bits,
    // since key, value and kMinLen together fit the declared length.
    if (pValue[V - 1] != '\0')
        pstKeyValue->valueLen = static_cast<uint16_t>(V + 1);
    pstKeyValue->pValue = pValue;
    VY_LOG_DBG("pValue: %s, valueLen:%d.\n", pValue, static_cast<int>(pstKeyValue->valueLen));
    // The declared length, not L, so a caller can tell where the next packet begins.
    return P;
}

// 1 once the buffer holds a whole packet, 0 while it needs more bytes.
VY_API int32_t VerIdAzav_Packet_fill(const void *pData, int32_t fillSize, BufMgr *pstBufMgr)
{
    if (fillSize <= 0) {
        VY_LOG_ERR("Invalid fillSize:%d.\n", fillSize);
        return -1;
    }
    const int32_t added =
        VerIdAzav_BufMgr_addData(pstBufMgr, pData, static_cast<uint32_t>(fillSize));
    VY_GUARD(added != 0, "VerIdAzav_BufMgr_addData() Failed.\n", -1);
    const uint32_t recv = pstBufMgr->dataLen;
    if (recv < kLenHeadLen)
        return 0;
    const uint32_t packLen =
        static_cast<uint32_t>(VerIdAzav_Packet_getLen(pstBufMgr->pBuf + kOffLen));
    if (recv < packLen)
        return 0;
    VY_LOG_DBG("Recv Packet OK, Recv:%d, pack.Len:%d.\n", static_cast<int>(recv),
               static_cast<int>(packLen));
    return 1;
}

// Compares the two buffers with each other, not with the known sync word. Both must have kSyncLen
// readable bytes.
VY_API int32_t VerIdAzav_Packet_matchSyncWord(const void *pData1, const void *pData2)
{
    if (!pData1 || !pData2)
        return VY_FALSE;
    return memcmp(pData1, pData2, kSyncLen) == 0 ? VY_TRUE : VY_FALSE;
}

VY_API int32_t VerIdAzav_Packet_printKeyValue(const char *pTitle, const Packet *pstPacket)
{
    KeyValue stKeyValue;
    uint32_t seq = 0;
    const int32_t parsed = VerIdAzav_Packet_parse(pstPacket, &stKeyValue, &seq);
    VY_GUARD(parsed < 0, "VerIdAzav_Packet_parse() Failed!\n", 0);
    VY_LOG_CONTENT("@%s, VerIdAzav_Packet_printKeyValue(), Key: %s, Value: %s, seq: %d.\n",
                   textOrNull(pTitle), stKeyValue.pKey, textOrNull(stKeyValue.pValue),
                   static_cast<int>(seq));
    VerIdAzav_Packet_freeKeyValue(&stKeyValue);
    return 0;
}

// For the heap copies made by VerIdAzav_Packet_parse. A KeyValue filled with borrowed pointers, as
// the builders above do, must not be passed here. The zeroing makes a repeated call harmless.
VY_API int32_t VerIdAzav_Packet_freeKeyValue(KeyValue *pstKeyValue)
{
    if (!pstKeyValue)
        return 0;
    free(pstKeyValue->pKey);
    free(pstKeyValue->pValue);
    memset(pstKeyValue, 0, sizeof(*pstKeyValue));
    return 0;
}

// Splits pValue in place: the arguments point into it.
VY_API int32_t VerIdAzav_Packet_parseArgs(char *pValue, ArgsMgr *pstArgsMgr)
{
    VY_GUARD(!pstArgsMgr, "if (!pstArgsMgr)\n", -1);
    memset(pstArgsMgr, 0, sizeof(*pstArgsMgr));
    if (!pValue || !*pValue)
        return -1;
    // Signed on purpose: a last length that counts the terminating zero takes the remainder to -1,
    // which ends the loop, where an unsigned count would wrap to a huge one.
    int64_t totalLen = static_cast<int64_t>(strlen(pValue));
    VY_LOG_DBG("pValue: %s, totalLen: %d <Enter>.\n", pValue, static_cast<int>(totalLen));

    char *pCur = pValue;
    int n = 0;
    // "0003abc0002de" has 13 characters. The first round reads length 3, stores "abc" and leaves
    // 6; the second puts a zero over the first digit of "0002", which ends "abc", then stores "de"
    // and leaves 0. The count is 2.
    while (totalLen > static_cast<int64_t>(kLenPrefix) && n < VY_PACKET_ARGS_MAX) {
        char aLen[kLenPrefix + 1];
        memcpy(aLen, pCur, kLenPrefix);
        aLen[kLenPrefix] = '\0';
        // Unsigned: a signed length text ("-FFF") converts to a huge value and is refused below
        // rather than stepping backwards out of the text.
        const unsigned long len = strtoul(aLen, nullptr, 16);
        // The zero over the first length digit ends the previous argument.
        *pCur = '\0';
        pCur += kLenPrefix;
        totalLen -= kLenPrefix;
        VY_LOG_DBG("n: %d, pValue: %s, totalLen: %d.\n", n, pCur, static_cast<int>(totalLen));
        // One more than the remaining text is allowed, for senders that count the terminating
        // zero: "0004abc" has 3 characters left and is accepted. Anything longer stops the scan;
        // arguments already found are kept.
        if (len > static_cast<unsigned long>(totalLen + 1)) {
            VY_LOG_ERR("len: %d > totalLen: %d + 1!\n", static_cast<int>(len),
                       static_cast<int>(totalLen));
            break;
        }
        VY_LOG_DBG("n: %d, pValue: %s, len: %d.\n", n, pCur, static_cast<int>(len));
        pstArgsMgr->apArgs[n++] = pCur;
        pCur += len;
        totalLen -= static_cast<int64_t>(len);
    }
    // Items beyond the ninth are dropped; the ninth still ends at its own length.
    if (n == VY_PACKET_ARGS_MAX && totalLen > 0)
        *pCur = '\0';
    pstArgsMgr->count = static_cast<uint8_t>(n);

    // A separate pass, because an argument has its terminating zero only after the following
    // prefix was overwritten; trimming earlier would see the rest of the text.
    for (int i = 0; i < n; ++i) {
        char *pArg = VerIdAzav_String_trimLeftRightSpace(pstArgsMgr->apArgs[i]);
        if (!pArg) {
            VY_LOG_ERR("if (!pstArgsMgr->apArgs[%d])\n", i);
            break;
        }
        // The word VYNULL, in any case, stands for an absent argument. It becomes a null pointer
        // but still counts, so the positions of later arguments hold and users of the array must
        // expect nulls.
        pstArgsMgr->apArgs[i] = strcasecmp(pArg, "VYNULL") == 0 ? nullptr : pArg;
    }
    return 0;
}

VY_API void VerIdAzav_Packet_printArgsMgr(const char *pTitle, const ArgsMgr *pstArgsMgr)
{
    if (!pstArgsMgr)
        return;
    VY_LOG_CONTENT("@%s, VerIdAzav_Packet_printArgsMgr: %d.", textOrNull(pTitle),
                   static_cast<int>(pstArgsMgr->count));
    // The count is clamped because the structure comes from the caller and its count could exceed
    // the array.
    const int count =
        pstArgsMgr->count < VY_PACKET_ARGS_MAX ? pstArgsMgr->count : VY_PACKET_ARGS_MAX;
    for (int i = 0; i < count; ++i)
        VY_LOG_CONTENT("\t#%d, %s", i, textOrNull(pstArgsMgr->apArgs[i]));
    VY_LOG_CONTENT("\n");
}

VY_API int32_t VerIdAzav_Packet_makeResultData(const ArgsMgr *pstArgsMgr, Packet *pstResData)
{
    VY_GUARD(!pstResData, "if (!pstResData)\n", -1);
    if (!pstArgsMgr || pstArgsMgr->count == 0) {
        if (pstArgsMgr)
            VY_LOG_ERR("if (pstArgsMgr->count: %d <= 0)\n", 0);
        pstResData->packLen = 0;
        return 0;
    }
    if (pstArgsMgr->count > VY_PACKET_ARGS_MAX) {
        VY_LOG_ERR("if (pstArgsMgr->count: %d > %d)\n", static_cast<int>(pstArgsMgr->count),
                   VY_PACKET_ARGS_MAX);
        return -1;
    }
    size_t size = 0;
    size_t aLen[VY_PACKET_ARGS_MAX];
    for (int i = 0; i < pstArgsMgr->count; ++i) {
        if (!pstArgsMgr->apArgs[i]) {
            VY_LOG_ERR("if (!pstArgsMgr->apArgs[%d])\n", i);
            return -1;
        }
        aLen[i] = strlen(pstArgsMgr->apArgs[i]);
        size += aLen[i] + kLenPrefix + 1;
    }
    char *pText = static_cast<char *>(calloc(size, 1));
    if (!pText) {
        VY_LOG_ERR("if (!pstResData->pPackData): %d!\n", static_cast<int>(size));
        return -1;
    }
    char *q = pText;
    for (int i = 0; i < pstArgsMgr->count; ++i)
        q = putItem(q, pstArgsMgr->apArgs[i], aLen[i]);
    pstResData->pPackData = reinterpret_cast<uint8_t *>(pText);
    pstResData->packLen = static_cast<uint32_t>(q - pText + 1);
    VY_LOG_DBG("packLen: %d, pstResData->pPackData: %s\n", static_cast<int>(pstResData->packLen),
               pText);
    return 0;
}

VY_API int32_t VerIdAzav_Packet_makeResultData1String(const char *pStr, Packet *pstResData)
{
    const size_t len = pStr ? strlen(pStr) : 0;
    if (len == 0)
        return 0;
    VY_GUARD(!pstResData, "if (!pstResData)\n", -1);
    const size_t size = len + kLenPrefix + 1;
    char *pText = static_cast<char *>(calloc(size, 1));
    if (!pText) {
        VY_LOG_ERR("if (!pstResData->pPackData): %d!\n", static_cast<int>(size));
        return -1;
    }
    putItem(pText, pStr, len);
    pstResData->pPackData = reinterpret_cast<uint8_t *>(pText);
    pstResData->packLen = static_cast<uint32_t>(size);
    return 0;
}

VY_API int32_t VerIdAzav_Packet_makeResultDataU32(uint32_t value, Packet *pstResData)
{
    char aText[16];
    // 255 becomes "0xff" and is packed as "00040xff". The longest text is "0x" and eight digits,
    // well within the buffer.
    snprintf(aText, sizeof(aText), "0x%x", value);
    return VerIdAzav_Packet_makeResultData1String(aText, pstResData);
}

VY_API int32_t VerIdAzav_Packet_makeResultDataU64(uint64_t value, Packet *pstResData)
{
    char aText[24];
    // At most "0x", sixteen digits and the terminating zero, 19 bytes. The cast matches the %llx
    // format whatever type uint64_t is on the platform.
    snprintf(aText, sizeof(aText), "0x%llx", static_cast<unsigned long long>(value));
    return VerIdAzav_Packet_makeResultData1String(aText, pstResData);
}

// Sends bytes as lower-case hexadecimal text, two digits each with the high half first: 0A FF
// becomes "0aff", packed as "00040aff".
VY_API int32_t VerIdAzav_Packet_makeResultDataChar(const void *pData, uint32_t count,
                                                   Packet *pstResData)
{
    if (!pData || count == 0)
        return VerIdAzav_Packet_makeResultData1String(nullptr, pstResData);
    const size_t size = 2 * static_cast<size_t>(count) + 1;
    char *pText = static_cast<char *>(malloc(size));
    if (!pText) {
        VY_LOG_ERR("malloc() pStr Failed:%d.\n", static_cast<int>(size));
        return -1;
    }
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t *p = static_cast<const uint8_t *>(pData);
    for (uint32_t i = 0; i < count; ++i) {
        pText[2 * i] = kDigits[p[i] >> 4];
        pText[2 * i + 1] = kDigits[p[i] & 0xFu];
    }
    pText[size - 1] = '\0';
    const int32_t res = VerIdAzav_Packet_makeResultData1String(pText, pstResData);
    // The packed result holds its own copy, so the temporary text is freed whether or not the
    // packing succeeded.
    free(pText);
    return res;
}

VY_API int32_t VerIdAzav_Packet_findMatchPos(const void *pData, uint32_t nDataLen,
                                             const Packet *pstMatch)
{
    // A null pattern with length 0 passes this guard and is refused by the length check below,
    // which logs the actual numbers.
    VY_GUARD(!pData || !pstMatch || (pstMatch->packLen && !pstMatch->pPackData),
             "if (!pData || !pstMatch || !pstMatch->pPackData)\n", -1);
    if (pstMatch->packLen <= 0 || pstMatch->packLen > nDataLen) {
        VY_LOG_ERR("if (pstMatch->packLen:%d <= 0 || pstMatch->packLen > nDataLen: %d)\n",
                   static_cast<int>(pstMatch->packLen), static_cast<int>(nDataLen));
        return -1;
    }
    // Compares raw bytes, so zeros in the data or the pattern are ordinary content. The first
    // occurrence counts, and its offset may be 0, which is why callers test for a negative result.
    const void *pFound = memmem(pData, nDataLen, pstMatch->pPackData, pstMatch->packLen);
    if (!pFound)
        return -1;
    return static_cast<int32_t>(static_cast<const uint8_t *>(pFound) -
                                static_cast<const uint8_t *>(pData));
}

// Writes the patched copy into pNewData and yields its length; pOldData is not changed.
VY_API int32_t VerIdAzav_Packet_modify(const void *pOldData, uint32_t nOldDataLen, void *pNewData,
                                       int32_t nNewDataLenMax, const PackModify *pstPackModify)
{
    VY_GUARD(!pOldData || !pNewData || nNewDataLenMax < 1 || !pstPackModify,
             "if (!pOldData || !pNewData || nNewDataLenMax < 0 || !pstPackModify)\n", -1);
    const Packet *pstNewData = &pstPackModify->stNewData;
    if (pstNewData->packLen == 0 || !pstNewData->pPackData) {
        VY_LOG_ERR("if (pstNewData->count: %d <= 0)\n", static_cast<int>(pstNewData->packLen));
        return -1;
    }
    const uint8_t *pOld = static_cast<const uint8_t *>(pOldData);
    const int32_t s =
        VerIdAzav_Packet_findMatchPos(pOld, nOldDataLen, &pstPackModify->stMatchStart);
    VY_GUARD(s < 0, "VerIdAzav_Packet_findMatchPos() Failed <MatchStart>!\n", -1);
    const int64_t startLen = pstPackModify->stMatchStart.packLen;
    // What remains after the start pattern. For "a<b>c" with start "<", s is 1 and 5 - 1 - 1 = 3
    // bytes remain, "b>c". Nothing remaining means no end pattern can follow.
    const int64_t rmdLen = static_cast<int64_t>(nOldDataLen) - s - startLen;
    if (rmdLen <= 0) {
        VY_LOG_ERR("nRmdLen: %d <= 0\n", static_cast<int>(rmdLen));
        return -1;
    }
    const uint8_t *pRmd = pOld + s + startLen;
    // Without end patterns there is no end to find: such a description is refused.
    int32_t e = -1;
    // The order of the list decides: the first pattern found anywhere in the remainder wins, even
    // if a later one occurs nearer the start. The offset e counts from the end of the start
    // pattern.
    for (uint32_t i = 0; pstPackModify->pstMatchEnd && i < pstPackModify->nMatchEndCount; ++i) {
        e = VerIdAzav_Packet_findMatchPos(pRmd, static_cast<uint32_t>(rmdLen),
                                          &pstPackModify->pstMatchEnd[i]);
        if (e >= 0) {
            VY_LOG_INFO("VerIdAzav_Packet_findMatchPos() OK <MatchEnd>!\n");
            break;
        }
    }
    VY_GUARD(e < 0, "Not Find End Matched Data!\n", -1);
    const int64_t newLen = pstNewData->packLen;
    // The bytes between the patterns already equal the new ones. The result 0 tells the caller
    // that pNewData was not written and the old data can stay.
    if (newLen == e && memcmp(pstNewData->pPackData, pRmd, static_cast<size_t>(e)) == 0) {
        VY_LOG_INFO("Is the same!\n");
        return 0;
    }
    // The end pattern stays in the tail, while the start pattern is kept or dropped by
    // bReplaceStart. Replacing "b" in "a<b>c" with "xy" gives "a<xy>c", 2 + 2 + 2 = 6 bytes, or
    // "axy>c", 1 + 2 + 2 = 5, when the start is replaced too.
    const int64_t prefixLen = pstPackModify->bReplaceStart ? s : s + startLen;
    const int64_t tailLen = rmdLen - e;
    const int64_t total = prefixLen + newLen + tailLen;
    if (total > nNewDataLenMax) {
        VY_LOG_ERR("Too small nNewDataLenMax: %d, must be >= %d!\n", nNewDataLenMax,
                   static_cast<int>(total));
        return -1;
    }
    uint8_t *q = static_cast<uint8_t *>(pNewData);
    // The size was checked first, so a refused call leaves pNewData untouched. memcpy requires
    // that the old and new buffers do not overlap. The data is treated as plain bytes: a packet
    // length or checksum inside it is not updated.
    memcpy(q, pOld, static_cast<size_t>(prefixLen));
    memcpy(q + prefixLen, pstNewData->pPackData, static_cast<size_t>(newLen));
    memcpy(q + prefixLen + newLen, pRmd + e, static_cast<size_t>(tailLen));
    return static_cast<int32_t>(total);
}

VY_API int32_t VerIdAzav_Packet_parseStringToChar(const char *pStr, uint8_t **ppOut)
{
    VY_GUARD(!pStr || !ppOut, "if (!pStr || !ppOut)\n", -1);
    // Two digits make one byte and an odd last character is ignored: "0A1F5" gives the 2 bytes 0A
    // 1F.
    const size_t n = strlen(pStr) / 2;
    // An empty string still yields a block, so a result of 0 comes with a pointer that the caller
    // has to free like any other.
    uint8_t *pOut = static_cast<uint8_t *>(malloc(n ? n : 1));
    if (!pOut) {
        VY_LOG_ERR("malloc Failed, count: %d\n", static_cast<int>(n));
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        // Each pair is read as the standard conversion reads hexadecimal text.
        const char aPair[3] = {pStr[2 * i], pStr[2 * i + 1], '\0'};
        // Conversion stops at the first character that is not a digit: "1g" gives 1 and "g1" gives
        // 0. A leading "0x" is not skipped but read as a pair of its own, so "0x1F" gives 00 1F.
        pOut[i] = static_cast<uint8_t>(strtoul(aPair, nullptr, 16));
    }
    *ppOut = pOut;
    return static_cast<int32_t>(n);
}

} // extern "C"
