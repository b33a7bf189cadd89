/* SPDX-License-Identifier: MIT */
/**
 * @file packet.h
 * @brief Packet wire format and codec: framed key/value packets with CRC-32, argument lists and
 * results, payload helpers.
 *
 * Layout (all multi-byte fields little-endian):
 * | offset | size | field |
 * |---|---|---|
 * | 0 | 8 | sync word FE FD FC FB FB FC FD FE |
 * | 8 | 2 | packet length (head included) |
 * | 10 | 2 | complement of the packet length |
 * | 12 | 1 | sequence (not covered by the CRC) |
 * | 13 | 4 | CRC-32 of bytes 17 to the end |
 * | 17 | 1 | key length K |
 * | 18 | K | key |
 * | 18+K | 2 | value length V |
 * | 20+K | V | value |
 *
 * A request's value is a list of items, each its length as four hexadecimal digits ("%04X")
 * followed by its text; a reply's key is the decimal result and its value the result items.
 * Builders allocate the packet's block; the caller releases it with VerIdAzav_Packet_free().
 * The codec keeps no state and may be used from any thread.
 *
 * @code
 * Packet stPacket = {0};
 * KeyValue stKeyValue = {0};
 * uint32_t seq;
 * VerIdAzav_Packet_makeWithKeyValue("echo", "0005hello", 7, &stPacket);
 * if (VerIdAzav_Packet_parse(&stPacket, &stKeyValue, &seq) >= 0)
 *     printf("%s %s %u\n", stKeyValue.pKey, stKeyValue.pValue, seq);
 * VerIdAzav_Packet_freeKeyValue(&stKeyValue);
 * VerIdAzav_Packet_free(&stPacket);
 * @endcode
 */
#ifndef VERIDAZAV_PACKET_H
#define VERIDAZAV_PACKET_H

#include "buffer_mgr.h"
#include "common.h"

VY_EXTERN_C_BEGIN

/** The sync word read as a little-endian 64-bit value. */
#define VY_PACKET_SYNC_WORD 0xFEFDFCFBFBFCFDFEull
/** Bytes of the sync word. */
#define VY_PACKET_SYNC_LEN 8
/** Bytes of the head: sync word, lengths, sequence and CRC. */
#define VY_PACKET_HEAD_LEN 17
/** Smallest packet: the head, the key length and the value length. */
#define VY_PACKET_MIN_LEN 20
/** Largest packet. */
#define VY_PACKET_MAX_LEN 65535
/** Most arguments VerIdAzav_Packet_parseArgs() splits out of a value. */
#define VY_PACKET_ARGS_MAX 9

/** A packet, or any block of bytes, held by the caller. */
typedef struct Packet {
    uint32_t packLen;   /**< bytes in the block */
    uint8_t *pPackData; /**< heap block, released with VerIdAzav_Packet_free() */
} Packet;

/** A Packet followed by the sync pattern; may be passed wherever a Packet is expected. */
typedef struct RawPacket {
    uint32_t packLen;    /**< bytes in the block */
    uint8_t *pPackData;  /**< heap block, released with VerIdAzav_Packet_free() */
    uint8_t syncWord[8]; /**< the sync word, set by VerIdAzav_Packet_init() */
} RawPacket;

/** One key and one value as a packet carries them; the lengths count the bytes on the wire. */
typedef struct KeyValue {
    uint16_t keyLen;   /**< key bytes, its terminator included when built from a text */
    char *pKey;        /**< key text */
    uint16_t valueLen; /**< value bytes; 0: no value */
    char *pValue;      /**< value text, or null */
} KeyValue;

/** A parsed reply: the key read as a decimal number and the value. */
typedef struct ResultPacket {
    int32_t result;   /**< the reply's key as a number (0 done, 1 refused by convention) */
    Packet stResData; /**< the reply's value (result items); empty on failure or time-out */
} ResultPacket;

/** Arguments split in place out of a value text; owns nothing. A null entry is an absent one. */
typedef struct ArgsMgr {
    uint8_t count;                    /**< arguments found */
    char *apArgs[VY_PACKET_ARGS_MAX]; /**< the arguments, pointing into the split text */
} ArgsMgr;

/** One patch of a data block (VerIdAzav_Packet_modify()). */
typedef struct PackModify {
    uint32_t bReplaceStart;  /**< non-zero: the start pattern is replaced too */
    Packet stNewData;        /**< bytes that replace the matched part */
    Packet stMatchStart;     /**< pattern that starts the part to replace */
    uint32_t nMatchEndCount; /**< entries of pstMatchEnd */
    Packet *pstMatchEnd;     /**< patterns that end the part, tried in array order */
} PackModify;

/** The CRC-32 table (IEEE 802.3, reflected polynomial 0xEDB88320). */
VY_API extern const uint32_t g_aCrc32Table[256];

/**
 * @brief Empties a RawPacket and stores the sync word in it.
 * @return 0, or -1 for a null pointer.
 */
VY_API int32_t VerIdAzav_Packet_init(RawPacket *pstRawPacket);
/**
 * @brief Allocates a zero-filled block of size bytes into pPackData and sets packLen.
 * @return 0; -1 when the allocation fails (pPackData null, packLen unchanged, error line).
 */
VY_API int32_t VerIdAzav_Packet_mallocRawPacket(Packet *pstPacket, uint32_t size);
/**
 * @brief The same as VerIdAzav_Packet_mallocRawPacket().
 */
VY_API int32_t VerIdAzav_Packet_malloc(Packet *pstPacket, uint32_t size);
/**
 * @brief Frees pPackData (when set) and empties the descriptor.
 * @return 0, or -1 for a null pointer.
 */
VY_API int32_t VerIdAzav_Packet_freeRawPacket(Packet *pstPacket);
/**
 * @brief The same as VerIdAzav_Packet_freeRawPacket().
 */
VY_API int32_t VerIdAzav_Packet_free(Packet *pstPacket);
/**
 * @brief Frees the result data and sets result to 0.
 * @return 0, or -1 for a null pointer.
 */
VY_API int32_t VerIdAzav_Packet_freeResultPacket(ResultPacket *pstResultPacket);

/**
 * @brief Builds a packet of one key and one value into a new heap block.
 * @param pstKeyValue Key (keyLen 1 to 255 bytes) and value (valueLen 0 for none).
 * @param bAddLen Non-zero: the value goes out as the "%04X" text of its length followed by it.
 * @param seq Sequence; its low byte is stored.
 * @param pstOutPacket Receives the block (the caller frees it with VerIdAzav_Packet_free()).
 * @return 0; -1 for null arguments, keyLen 0, a packet above 65535 bytes or no memory (error
 *         line; the output then holds no block).
 */
VY_API int32_t VerIdAzav_Packet_makeAddLen(const KeyValue *pstKeyValue, int32_t bAddLen,
                                           uint32_t seq, Packet *pstOutPacket);
/**
 * @brief VerIdAzav_Packet_makeAddLen() without the length prefix.
 */
VY_API int32_t VerIdAzav_Packet_make(const KeyValue *pstKeyValue, uint32_t seq,
                                     Packet *pstOutPacket);
/**
 * @brief Builds a packet from a key text and a value text, each sent with its terminator.
 * @param pKey Key text, not empty.
 * @param pValue Value text; null or empty: the packet has no value.
 * @param seq Sequence; its low byte is stored.
 * @param pstOutPacket Receives the block (the caller frees it).
 * @return 0, or -1 as VerIdAzav_Packet_makeAddLen() or for an empty key.
 */
VY_API int32_t VerIdAzav_Packet_makeWithKeyValue(const char *pKey, const char *pValue, uint32_t seq,
                                                 Packet *pstOutPacket);
/**
 * @brief Builds a packet whose key is the number as "%x" text and whose value is a byte block.
 * @param pstValue Value bytes; may be null (no value).
 * @return 0, or -1 as VerIdAzav_Packet_makeAddLen().
 */
VY_API int32_t VerIdAzav_Packet_makeWithKeyS32(int32_t key, const Packet *pstValue, uint32_t seq,
                                               Packet *pstOutPacket);
/**
 * @brief Rewrites a built packet's sequence byte (the CRC stays valid).
 * @return 0; -1 for a null packet or block, or a packet of 12 bytes or fewer.
 */
VY_API int32_t VerIdAzav_Packet_modifySeq(Packet *pstPacket, uint8_t seq);
/**
 * @brief Reads a packet's length field.
 * @param pLen Points at offset 8 of a packet (4 readable bytes).
 * @return The length (0 to 65535), or -1 when the length and its complement disagree (error
 *         line).
 */
VY_API int32_t VerIdAzav_Packet_getLen(const void *pLen);
/**
 * @brief Checks a packet (sync word, length, CRC) and copies its key and value out.
 *
 * The sequence is stored before the CRC test, so it is delivered even for a packet that fails
 * it. Failures are logged with a dump of the packet's first bytes where it helps.
 * @param pstInPacket The bytes available (packLen of them).
 * @param pstKeyValue Receives heap copies of key and value, each terminated; the caller frees
 *        them with VerIdAzav_Packet_freeKeyValue().
 * @param pSeq Receives the sequence byte.
 * @return The packet length when it has a value, 0 when it has none, -1 on failure.
 */
VY_API int32_t VerIdAzav_Packet_parse(const Packet *pstInPacket, KeyValue *pstKeyValue,
                                      uint32_t *pSeq);
/**
 * @brief Appends received bytes to a buffer that begins with a packet and tells whether the
 * packet is complete.
 * @param pData Received bytes.
 * @param fillSize Their count, at least 1.
 * @param pstBufMgr Accumulating buffer.
 * @return 1 when a whole packet is in the buffer, 0 when more bytes are needed (also for an
 *         invalid length field, which never completes), -1 on failure.
 */
VY_API int32_t VerIdAzav_Packet_fill(const void *pData, int32_t fillSize, BufMgr *pstBufMgr);
/**
 * @brief Compares the first 8 bytes of two blocks.
 * @return VY_TRUE when equal, else VY_FALSE.
 */
VY_API int32_t VerIdAzav_Packet_matchSyncWord(const void *pData1, const void *pData2);
/**
 * @brief Parses a packet and prints its key, value and sequence as a content line.
 * @return Always 0 (a failed parse is logged).
 */
VY_API int32_t VerIdAzav_Packet_printKeyValue(const char *pTitle, const Packet *pstPacket);
/**
 * @brief Frees pKey and pValue and zeroes the record.
 * @return 0.
 */
VY_API int32_t VerIdAzav_Packet_freeKeyValue(KeyValue *pstKeyValue);

/**
 * @brief Splits a value of "%04X"-prefixed items into arguments, in place.
 *
 * At most 9 items are taken; each argument is trimmed of white space, and one that reads "VYNULL"
 * (any case) becomes a null entry. An item longer than what remains ends the split (error line).
 * @param pValue Value text; modified (zeros written between the items).
 * @param pstArgsMgr Receives pointers into pValue.
 * @return 0 (also after a length error); -1 with count 0 for a null or empty text.
 */
VY_API int32_t VerIdAzav_Packet_parseArgs(char *pValue, ArgsMgr *pstArgsMgr);
/**
 * @brief Prints the arguments as content lines.
 * @param pTitle Title of the print.
 * @param pstArgsMgr Arguments to print.
 */
VY_API void VerIdAzav_Packet_printArgsMgr(const char *pTitle, const ArgsMgr *pstArgsMgr);
/**
 * @brief Encodes arguments as one result value of "%04X"-prefixed items.
 * @param pstArgsMgr Arguments; entries up to count must be non-null texts.
 * @param pstResData Receives a new block (the caller frees it); packLen counts the terminator.
 * @return 0 (packLen 0 for no arguments), or -1 when memory runs out.
 */
VY_API int32_t VerIdAzav_Packet_makeResultData(const ArgsMgr *pstArgsMgr, Packet *pstResData);
/**
 * @brief Encodes one text as a one-item result value.
 * @param pStr Text; null or empty leaves the output as it was.
 * @param pstResData Receives a new block (the caller frees it).
 * @return 0, or -1 when memory runs out.
 */
VY_API int32_t VerIdAzav_Packet_makeResultData1String(const char *pStr, Packet *pstResData);
/**
 * @brief One-item result of the value as "0x%x" text; as VerIdAzav_Packet_makeResultData1String().
 */
VY_API int32_t VerIdAzav_Packet_makeResultDataU32(uint32_t value, Packet *pstResData);
/**
 * @brief One-item result of the value as "0x%llx" text; as
 * VerIdAzav_Packet_makeResultData1String().
 */
VY_API int32_t VerIdAzav_Packet_makeResultDataU64(uint64_t value, Packet *pstResData);
/**
 * @brief One-item result of bytes as two lower-case hexadecimal digits each; as
 * VerIdAzav_Packet_makeResultData1String().
 */
VY_API int32_t VerIdAzav_Packet_makeResultDataChar(const void *pData, uint32_t count,
                                                   Packet *pstResData);

/**
 * @brief Finds the first occurrence of a byte pattern.
 * @param pstMatch Pattern (packLen 1 to nDataLen bytes).
 * @return Its offset, or -1 when absent or for an invalid pattern length (error line).
 */
VY_API int32_t VerIdAzav_Packet_findMatchPos(const void *pData, uint32_t nDataLen,
                                             const Packet *pstMatch);
/**
 * @brief Writes a copy of a data block with the part between a start pattern and the first end
 * pattern found replaced by new data.
 * @param pOldData Data to patch.
 * @param nOldDataLen Its length.
 * @param pNewData Destination of the patched copy.
 * @param nNewDataLenMax Capacity of the destination.
 * @param pstPackModify Patterns and new data.
 * @return The patched length; 0 when the part already equals the new data (nothing written); -1
 *         on failure (a pattern not found, the destination too small; error lines).
 */
VY_API int32_t VerIdAzav_Packet_modify(const void *pOldData, uint32_t nOldDataLen, void *pNewData,
                                       int32_t nNewDataLenMax, const PackModify *pstPackModify);
/**
 * @brief Converts hexadecimal text (two digits a byte, any case) into a new block of bytes.
 * @param pStr Text; an odd last character is ignored.
 * @param ppOut Receives the new heap block (the caller frees it).
 * @return The number of bytes, or -1 when memory runs out.
 */
VY_API int32_t VerIdAzav_Packet_parseStringToChar(const char *pStr, uint8_t **ppOut);

VY_EXTERN_C_END

#endif /* VERIDAZAV_PACKET_H */
