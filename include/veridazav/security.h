/* SPDX-License-Identifier: MIT */
/**
 * @file security.h
 * @brief Digests built on MD5 (RFC 1321) and a DES/triple-DES cipher in electronic-codebook form.
 *
 * Their outputs are fixed exactly, so that separately built components agree: the same texts
 * give the same digests, and data enciphered by one process deciphers in another. Two of the
 * digests take fixed inputs that are settings of the build (the README's "Digest settings");
 * every process that must produce matching digests uses a library built with the same settings.
 * All operations keep their state per call, allocate nothing that outlives it and may run in any
 * number of threads at once.
 */
#ifndef VERIDAZAV_SECURITY_H
#define VERIDAZAV_SECURITY_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief Three-text digest: 15 characters derived from three texts.
 *
 * D1 = MD5 of pText1, the build's fixed 5-character text and a zero byte; D2 = MD5 of pText2 and
 * a zero byte; D3 = MD5 of D1, pText3, D2 and a zero byte (each as 32 lower-case hex digits).
 * Writes characters 0 to 9 and 20 to 24 of D3, without a terminator.
 *
 * @param pText1 first text (terminated); null logs the error line "\r\n Para 1 error \r\n" and
 *               writes nothing.
 * @param pText2 second text; null logs "\r\n Para 2 error \r\n" and writes nothing.
 * @param pText3 third text; null logs "\r\n Para 3 error \r\n" and writes nothing.
 * @param pOut   receives the 15 characters (at least 15 bytes); null logs
 *               "\r\n Para 4 error \r\n". The arguments are tested in this order.
 * @return 0 in every case.
 */
VY_API int32_t VerIdAzav_SecurityMD5_encrypt(const char *pText1, const char *pText2,
                                             const char *pText3, char *pOut);

/**
 * @brief Eight-character digest of a text.
 *
 * Character i is the digit or letter (0-9, A-Z, a-z: 62 values) of (d[2i] + d[2i+1]) mod 62, d
 * being the MD5 (RFC 1321) of the text's bytes without the terminator.
 *
 * @param pOut  receives 8 characters, no terminator (at least 8 bytes).
 * @param pText terminated text. A null pOut or pText writes nothing.
 * @return 0. Logs nothing.
 */
VY_API int32_t VerIdAzav_SecurityMD5_encrypt8B(char *pOut, const char *pText);

/**
 * @brief V11 digest of a text, in one of four forms.
 *
 * The MD5 of the text's bytes without the terminator, started from the build's own four chaining
 * values instead of those of RFC 1321.
 *
 * @param pOut  receives the digits and a terminator (at least 33 bytes).
 * @param pText terminated text. A null pOut or pText writes nothing.
 * @param form  0: bytes 4 to 11 of the digest as 16 lower-case hex digits; 1: the same in upper
 *              case; 2: all 16 bytes as 32 lower-case digits; 3: the same in upper case; any other
 *              value writes nothing.
 * @return 0. Logs nothing.
 */
VY_API int32_t VerIdAzav_SecurityMD5_encryptV11(char *pOut, const char *pText, int32_t form);

/**
 * @brief Enciphers len bytes as ceil(len / 8) independent 8-byte blocks.
 *
 * Electronic codebook: no chaining, no initialisation vector, no fill scheme. The cipher uses the
 * DES tables with this library's own bit numbering (bit i of a block is bit i mod 8, least
 * significant first, of byte i / 8), so its output is not that of a standard DES.
 *
 * Up to 16 key bytes are taken, zero-padded to 16: K1 = bytes 0..7, K2 = bytes 8..15. A key of
 * 1 to 8 bytes enciphers with K1 alone; a key of 9 bytes or more runs triple mode (encipher with
 * K1, decipher with K2, encipher with K1). A 16-byte key with equal halves thus equals its first
 * half alone.
 *
 * @param pOut   receives ceil(len / 8) * 8 bytes; may be pIn itself.
 * @param pIn    the data; when len is not a multiple of 8 the last block also reads the bytes
 *               that follow the data (the caller zero-fills them), so it holds ceil(len / 8) * 8
 *               bytes.
 * @param len    bytes of data.
 * @param pKey   the key bytes.
 * @param keyLen bytes at pKey; bytes beyond the 16th are ignored.
 * @return 0, or -1 (nothing logged, pOut untouched) for a null pOut, pIn or pKey or a len of 0 or
 *         less.
 */
VY_API int32_t VerIdAzav_SecurityDes_encrypt(void *pOut, const void *pIn, int32_t len,
                                             const void *pKey, uint32_t keyLen);

/**
 * @brief Deciphers what VerIdAzav_SecurityDes_encrypt() enciphered with the same key.
 *
 * Triple mode deciphers with K1, enciphers with K2 and deciphers with K1.
 *
 * @param pOut   receives ceil(len / 8) * 8 bytes; may be pIn itself.
 * @param pIn    the enciphered data, ceil(len / 8) * 8 bytes.
 * @param len    bytes of data.
 * @param pKey   the key bytes.
 * @param keyLen bytes at pKey; bytes beyond the 16th are ignored.
 * @return 0, or -1 (nothing logged, pOut untouched) for a null pOut, pIn or pKey or a len of 0 or
 *         less.
 */
VY_API int32_t VerIdAzav_SecurityDes_decrypt(void *pOut, const void *pIn, int32_t len,
                                             const void *pKey, uint32_t keyLen);

VY_EXTERN_C_END

#endif /* VERIDAZAV_SECURITY_H */
