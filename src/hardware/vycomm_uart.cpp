// SPDX-License-Identifier: MIT
// Serial port settings on a caller's terminal descriptor: raw mode, speed, size, parity, stop
// bits. No state. Log lines are printed by the exported function.
#include <termios.h>

#include "internal/log.hpp"
#include "veridazav/uart.h"

namespace
{

struct UartSpeed {
    uint32_t baudrate;
    speed_t speed;
};

// A speed_t constant need not equal the rate it names, so rates are translated through this table.
constexpr UartSpeed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Matches exactly, with no rounding to a near rate: 9600 gives B9600, 9601 gives false. *pSpeed is
// written only on a match, so test the result before using it.
bool Uart_speedOf(uint32_t baudrate, speed_t *pSpeed)
{
    for (const UartSpeed &s : kSpeeds) {
        if (s.baudrate == baudrate) {
            *pSpeed = s.speed;
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

// Changes the settings read from the descriptor and writes them back in one call. An unsupported
// value is logged and does not by itself cause a -1.
VY_API int32_t VerIdAzav_Uart_setAttribute(int32_t fd, const UartAttr *pstAttr)
{
    if (fd < 0)
        return -1;
    VY_GUARD(!pstAttr, "if (!pstAttr)\n", -1);

    termios stTermios = {};
    (void)tcgetattr(fd, &stTermios);
    // Has to run before the parity and size steps below: it clears PARENB and selects CS8, which
    // would undo them.
    cfmakeraw(&stTermios);

    speed_t speed;
    if (Uart_speedOf(pstAttr->baudrate, &speed)) {
        cfsetispeed(&stTermios, speed);
        cfsetospeed(&stTermios, speed);
    } else {
        VY_LOG_ERR("unsupported baudrate %d\n", static_cast<int>(pstAttr->baudrate));
    }

    switch (pstAttr->parity) {
    case 0:
        stTermios.c_cflag &= ~PARENB;
        stTermios.c_iflag &= ~INPCK;
        break;
    case 1:
        stTermios.c_cflag |= PARENB | PARODD;
        stTermios.c_iflag |= INPCK;
        break;
    case 2:
        stTermios.c_cflag |= PARENB;
        // cfmakeraw leaves PARODD alone, so a port last used with odd parity would stay odd
        // without this.
        stTermios.c_cflag &= ~PARODD;
        stTermios.c_iflag |= INPCK;
        break;
    default:
        VY_LOG_ERR("unsupported parity %d\n", pstAttr->parity);
        break;
    }

    // CSIZE is a multi-bit field: CS6 ORed onto the CS8 left by cfmakeraw would still read as CS8,
    // so clear it first.
    stTermios.c_cflag &= ~CSIZE;
    switch (pstAttr->dataBits) {
    case 5:
        break;
    case 6:
        stTermios.c_cflag |= CS6;
        break;
    case 7:
        stTermios.c_cflag |= CS7;
        break;
    case 8:
        stTermios.c_cflag |= CS8;
        break;
    default:
        VY_LOG_ERR("unsupported data bits %d\n", pstAttr->dataBits);
        break;
    }

    stTermios.c_cflag &= ~CSTOPB;
    if (pstAttr->stopBits == 2)
        stTermios.c_cflag |= CSTOPB;
    else if (pstAttr->stopBits != 0)
        VY_LOG_ERR("unsupported stop bits %d\n", pstAttr->stopBits);

    // A blocking read returns once one byte has arrived, and no timer runs.
    stTermios.c_cc[VMIN] = 1;
    stTermios.c_cc[VTIME] = 0;

    (void)tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &stTermios) != 0) {
        VY_LOG_ERR("tcsetattr\n");
        return -1;
    }
    return 0;
}

} // extern "C"
