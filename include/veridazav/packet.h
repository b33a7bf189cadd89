/* Packet wire format and codec. */
#ifndef VERIDAZAV_PACKET_H
#define VERIDAZAV_PACKET_H

#include "buffer_mgr.h"
#include "common.h"

VY_EXTERN_C_BEGIN

/* Packet layout (all multi-byte fields little-endian):
 *   0  8  sync word FE FD FC FB FB FC FD FE
 *   8  2  packet length (header included)
 *  10  2  complement of the packet length
 *  12  1  sequence (not covered by the CRC)
 *  13  4  CRC-32 of bytes 17 to the end
 *  17  1  key length K
 *  18  K  key
 * 18+K 2  value length V
 * 20+K V  value
 */
#define VY_PACKET_SYNC_WORD 0xFEFDFCFBFBFCFDFEull
#define VY_PACKET_SYNC_LEN  8
#define VY_PACKET_HEAD_LEN  17
#define VY_PACKET_MIN_LEN   20
#define VY_PACKET_MAX_LEN   65535
#define VY_PACKET_ARGS_MAX  9

/* A packet, or any block of bytes, held by the caller. */
typedef struct Packet {
    uint32_t packLen;
    uint8_t *pPackData; /* heap block, released with VerIdAzav_Packet_free */
} Packet;

/* A Packet followed by the sync pattern; may be passed wherever a Packet is expected. */
typedef struct RawPacket {
    uint32_t packLen;
    uint8_t *pPackData;
    uint8_t syncWord[8];
} RawPacket;

/* One key and one value as a packet carries them; the lengths count the bytes on the wire. */
typedef struct KeyValue {
    uint16_t keyLen;
    char *pKey;
    uint16_t valueLen; /* 0: no value */
    char *pValue;
} KeyValue;

/* A parsed reply: the key read as a decimal number and the value. */
typedef struct ResultPacket {
    int32_t result;
    Packet stResData;
} ResultPacket;

/* Arguments split in place out of a value text; owns nothing. A null entry is an absent argument.
 */
typedef struct ArgsMgr {
    uint8_t count;
    char *apArgs[VY_PACKET_ARGS_MAX];
} ArgsMgr;

/* One patch of a data block (VerIdAzav_Packet_modify). */
typedef struct PackModify {
    uint32_t bReplaceStart; /* non-zero: the start pattern is replaced too */
    Packet stNewData;
    Packet stMatchStart;
    uint32_t nMatchEndCount;
    Packet *pstMatchEnd; /* tried in array order */
} PackModify;

/* The CRC-32 table (reflected polynomial 0xEDB88320). */
VY_API extern const uint32_t g_aCrc32Table[256];

VY_API int32_t VerIdAzav_Packet_init(RawPacket *pstRawPacket);
VY_API int32_t VerIdAzav_Packet_mallocRawPacket(Packet *pstPacket, uint32_t size);
VY_API int32_t VerIdAzav_Packet_malloc(Packet *pstPacket, uint32_t size);
VY_API int32_t VerIdAzav_Packet_freeRawPacket(Packet *pstPacket);
VY_API int32_t VerIdAzav_Packet_free(Packet *pstPacket);
VY_API int32_t VerIdAzav_Packet_freeResultPacket(ResultPacket *pstResultPacket);

/* Builds a new packet into pstOutPacket (heap block, the caller frees it). bAddLen non-zero puts
 * the value's length as 4 hexadecimal digits in front of it. Keys longer than 255 are refused. */
VY_API int32_t VerIdAzav_Packet_makeAddLen(const KeyValue *pstKeyValue, int32_t bAddLen,
                                           uint32_t seq, Packet *pstOutPacket);
VY_API int32_t VerIdAzav_Packet_make(const KeyValue *pstKeyValue, uint32_t seq,
                                     Packet *pstOutPacket);
/* Key and value texts go on the wire with their terminators; a null or empty value means none. */
VY_API int32_t VerIdAzav_Packet_makeWithKeyValue(const char *pKey, const char *pValue, uint32_t seq,
                                                 Packet *pstOutPacket);
/* Key = the number as "%x" text; value = the bytes of pstValue (may be null). */
VY_API int32_t VerIdAzav_Packet_makeWithKeyS32(int32_t key, const Packet *pstValue, uint32_t seq,
                                               Packet *pstOutPacket);
VY_API int32_t VerIdAzav_Packet_modifySeq(Packet *pstPacket, uint8_t seq);
/* pLen points at offset 8 of a packet; the length, or -1 when it and its complement disagree. */
VY_API int32_t VerIdAzav_Packet_getLen(const void *pLen);
/* The packet length when it has a value, 0 when it has none, -1 on failure. The caller frees the
 * copies with VerIdAzav_Packet_freeKeyValue. */
VY_API int32_t VerIdAzav_Packet_parse(const Packet *pstInPacket, KeyValue *pstKeyValue,
                                      uint32_t *pSeq);
/* 1: a whole packet is in the buffer, 0: more bytes needed, -1: error. */
VY_API int32_t VerIdAzav_Packet_fill(const void *pData, int32_t fillSize, BufMgr *pstBufMgr);
VY_API int32_t VerIdAzav_Packet_matchSyncWord(const void *pData1, const void *pData2);
VY_API int32_t VerIdAzav_Packet_printKeyValue(const char *pTitle, const Packet *pstPacket);
VY_API int32_t VerIdAzav_Packet_freeKeyValue(KeyValue *pstKeyValue);

/* Splits "%04X"-prefixed items of pValue in place (at most 9). */
VY_API int32_t VerIdAzav_Packet_parseArgs(char *pValue, ArgsMgr *pstArgsMgr);
VY_API void VerIdAzav_Packet_printArgsMgr(const char *pTitle, const ArgsMgr *pstArgsMgr);
VY_API int32_t VerIdAzav_Packet_makeResultData(const ArgsMgr *pstArgsMgr, Packet *pstResData);
VY_API int32_t VerIdAzav_Packet_makeResultData1String(const char *pStr, Packet *pstResData);
VY_API int32_t VerIdAzav_Packet_makeResultDataU32(uint32_t value, Packet *pstResData);
VY_API int32_t VerIdAzav_Packet_makeResultDataU64(uint64_t value, Packet *pstResData);
VY_API int32_t VerIdAzav_Packet_makeResultDataChar(const void *pData, uint32_t count,
                                                   Packet *pstResData);

/* Offset of the first occurrence of the pattern, or -1. */
VY_API int32_t VerIdAzav_Packet_findMatchPos(const void *pData, uint32_t nDataLen,
                                             const Packet *pstMatch);
/* Length written to pNewData; 0 when the part to replace already equals the new data. */
VY_API int32_t VerIdAzav_Packet_modify(const void *pOldData, uint32_t nOldDataLen, void *pNewData,
                                       int32_t nNewDataLenMax, const PackModify *pstPackModify);
/* Hexadecimal text to a new heap block of bytes (the caller frees it); the byte count or -1. */
VY_API int32_t VerIdAzav_Packet_parseStringToChar(const char *pStr, uint8_t **ppOut);

VY_EXTERN_C_END

#endif /* VERIDAZAV_PACKET_H */
