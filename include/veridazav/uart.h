/* SPDX-License-Identifier: MIT */
/**
 * @file uart.h
 * Serial port configuration: raw mode, line speed, character size, parity and stop bits.
 *
 * VerIdAzav_Uart_setAttribute() configures a terminal device that the caller opened; it keeps no
 * state and neither opens nor closes the device. Two threads configuring one port at once race
 * in the driver: the last setting wins.
 */
#ifndef VERIDAZAV_UART_H
#define VERIDAZAV_UART_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** Requested line settings. */
typedef struct UartAttr {
    uint32_t baudrate; /**< bits per second: 50 ... 4000000 from the terminal speed table */
    uint8_t dataBits;  /**< 5, 6, 7 or 8 bits per character */
    uint8_t parity;    /**< 0 none, 1 odd, 2 even */
    uint8_t stopBits;  /**< 0 one stop bit, 2 two stop bits (1, one and a half, is unsupported) */
} UartAttr;

/**
 * Puts an open terminal device into raw mode with the requested settings: speed both ways,
 * character size, parity (with input parity checking when enabled), stop bits, VMIN 1 and
 * VTIME 0; pending input and output are discarded and the settings apply at once. Flow control,
 * CLOCAL and CREAD stay as the device had them.
 *
 * An unsupported value logs "unsupported baudrate %d", "unsupported parity %d",
 * "unsupported data bits %d" or "unsupported stop bits %d" and does not fail the call: the speed
 * stays as it was, no parity is enabled, the character size becomes 5 bits, one stop bit
 * remains, and the other settings are still applied.
 *
 * @param fd      descriptor of the terminal device; a negative one fails without a message.
 * @param pstAttr the settings; must not be null (refused with an error line).
 * @return 0 when the settings were applied, -1 otherwise ("tcsetattr" when the device refused
 *         them, for example a descriptor that is not a terminal). Does not block.
 */
VY_API int32_t VerIdAzav_Uart_setAttribute(int32_t fd, const UartAttr *pstAttr);

VY_EXTERN_C_END

#endif /* VERIDAZAV_UART_H */
