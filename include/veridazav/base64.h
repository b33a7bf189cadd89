/* SPDX-License-Identifier: MIT */
/**
 * @file base64.h
 * @brief Base64 encoding and decoding over caller buffers.
 *
 * The standard alphabet of RFC 4648 with "=" padding and no line breaks. Encoding writes a
 * terminated text; decoding stops at the first pad and counts what it wrote. Both operations are
 * stateless and reentrant and allocate nothing.
 *
 * @code
 * char text[9];
 * uint8_t bytes[6];
 * VerIdAzav_Base64_encode("foobar", 6, text, sizeof text);         // "Zm9vYmFy"
 * int32_t n = VerIdAzav_Base64_decode(text, 8, bytes, sizeof bytes); // 6
 * @endcode
 */
#ifndef VERIDAZAV_BASE64_H
#define VERIDAZAV_BASE64_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief Encodes bytes as a terminated Base64 text.
 *
 * The text has (nSrcLen + 2) / 3 * 4 characters, padded with "=" to a multiple of 4, and is
 * terminated after them.
 *
 * @param pSrc    the bytes to encode; may be null (then -1, nothing logged).
 * @param nSrcLen number of bytes at pSrc; a negative count gives -1 without a message.
 * @param pDst    receives the text; may be null (then -1, nothing logged).
 * @param nDstLen size of pDst: at least the text length + 1, else the error line
 *                "nDstLen must be >= encLen + 1: %d" (no line break) with the size needed, and -1.
 * @return 0 (not the length), or -1 with pDst untouched.
 */
VY_API int32_t VerIdAzav_Base64_encode(const void *pSrc, int32_t nSrcLen, char *pDst,
                                       int32_t nDstLen);

/**
 * @brief Decodes a Base64 text into bytes; the output is not terminated.
 *
 * Groups of 4 characters give 3 bytes each. Decoding stops at the first "=" in the second,
 * third or fourth place of a group (that group then gives 0, 1 or 2 bytes, and any later groups
 * are ignored); bytes outside the alphabet, and "=" in the first place, count as the value 0.
 * With the debug switch on, debug lines mark where a pad stopped the decoding and give the count.
 *
 * @param pSrc    the text; may be null (then -1, nothing logged); need not be terminated.
 * @param nSrcLen characters at pSrc: a multiple of 4, else the error line
 *                "Src len must aligned to 4, len: %d." (no line break) and -1.
 * @param pDst    receives the bytes; may be null (then -1, nothing logged). Besides the bytes
 *                counted, the group where a pad stopped the decoding may write the partial byte
 *                that follows them; nothing is ever written at or beyond nSrcLen / 4 * 3.
 * @param nDstLen size of pDst: at least nSrcLen / 4 * 3 whatever the padding, else the error line
 *                "nDstLen: %d must >= %d." (no line break) with the size given and the size
 *                needed, and -1.
 * @return the number of bytes decoded, or -1 with pDst untouched.
 */
VY_API int32_t VerIdAzav_Base64_decode(const char *pSrc, uint32_t nSrcLen, void *pDst,
                                       int32_t nDstLen);

VY_EXTERN_C_END

#endif /* VERIDAZAV_BASE64_H */
