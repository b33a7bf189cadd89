/* SPDX-License-Identifier: MIT */
/**
 * @file random.h
 * @brief Random values and a reversible byte-rotation scramble of hexadecimal texts.
 *
 * The scramble rotates byte i of a text by (shift + 1 + i) mod 8 bit positions, left or right;
 * the opposite direction with the same shift undoes it, so VerIdAzav_Random_procString() turns
 * the output of VerIdAzav_Random_procNum() back into the number. All three operations are
 * thread-safe.
 */
#ifndef VERIDAZAV_RANDOM_H
#define VERIDAZAV_RANDOM_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief Returns a 32-bit random value.
 *
 * A generator value seeded from the wall clock and the since-boot clock (microseconds), mixed
 * with 4 bytes of "/dev/urandom" when that device exists. When the device exists but cannot be
 * read, logs the error line "read %s failed" (no line break) with its path and returns the
 * generator value alone. The generator is local to the call: the C library's rand() sequence is
 * left alone. Thread-safe.
 */
VY_API uint32_t VerIdAzav_Random_get(void);

/**
 * @brief Scrambles a number: its "%08X" text with each character rotated.
 *
 * The rotated text is read back as a hexadecimal number for the result.
 *
 * @param num   the number.
 * @param shift rotation base: character i is rotated by (shift + 1 + i) mod 8 bits.
 * @param pOut  receives the 8 rotated characters and a terminator (at least 9 bytes); may be
 *              null.
 * @param bLeft non-zero rotates left, 0 rotates right.
 * @return the leading hexadecimal digits of the rotated text as a number (0 when the first
 *         character is no hexadecimal digit; saturates at 0xFFFFFFFF). Reentrant, logs nothing.
 */
VY_API uint32_t VerIdAzav_Random_procNum(uint32_t num, uint32_t shift, char *pOut, int32_t bLeft);

/**
 * @brief Rotates the bytes of a text as VerIdAzav_Random_procNum() does its digits.
 *
 * With procNum's shift and the opposite direction, it turns procNum's 8-character output back
 * into the number's "%08X" text and returns that number.
 *
 * @param pData the bytes; may be null when count is 0 or less (no bytes are taken then).
 * @param count number of bytes, at most 15 (more are not taken; a count below 0 takes none).
 * @param shift rotation base, as for VerIdAzav_Random_procNum.
 * @param pOut  receives the rotated bytes as a text, up to the first zero byte (at least 16
 *              bytes); may be null.
 * @param bLeft non-zero rotates left, 0 rotates right.
 * @return the leading hexadecimal digits of the rotated text as a number, as for procNum.
 *         Reentrant, logs nothing.
 */
VY_API uint32_t VerIdAzav_Random_procString(const void *pData, int32_t count, uint32_t shift,
                                            char *pOut, int32_t bLeft);

VY_EXTERN_C_END

#endif /* VERIDAZAV_RANDOM_H */
