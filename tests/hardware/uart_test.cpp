// SPDX-License-Identifier: MIT
#include "support/common.hpp"
#include "support/emulation.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

// The last settings handed to tcsetattr by anyone in this process. A pseudo-terminal forces
// 8-bit characters without parity whatever it is given, so character size and parity are
// checked on what the library applied; everything else is read back from the port.
namespace uart_test
{
// These tests check how the library sets up a serial port, using a pseudo-terminal in place of
// real hardware. A replacement tcsetattr notes the settings passed to it and forwards them to the
// real function, so a test can compare both what was requested and what the terminal reports. Each
// settings case first puts the port into a state unlike the wanted one, then calls the library and
// checks the result, the error text and the flags. Further tests cover pending input and refused
// arguments.
termios g_applied;
int g_appliedCount = 0;
} // namespace uart_test

// A definition in the program is found before the C library's, so calls by name from the library
// under test and from the tests both arrive here. RTLD_NEXT looks up the next definition, the real
// one; a plain lookup could find this function again and recurse.
extern "C" int tcsetattr(int fd, int optionalActions, const termios *pTermios)
{
    using Fn = int (*)(int, int, const termios *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "tcsetattr"));
    if (pTermios) {
        // Recorded before the real call, so the count includes calls that then fail. Null settings
        // are passed on without being recorded.
        uart_test::g_applied = *pTermios;
        ++uart_test::g_appliedCount;
    }
    return real(fd, optionalActions, pTermios);
}

namespace uart_test
{

const ModuleLines kLog("vycomm_uart.cpp");
const std::string kFunc = "VerIdAzav_Uart_setAttribute";

// A pseudo-terminal pair; the serial port under test is the slave side.
class UartOnPty : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        // The slave can be opened only after grantpt and unlockpt.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            GTEST_SKIP() << "no pseudo-terminal: " << strerror(errno);
        const char *name = ptsname(master_);
        slave_ = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        termios t;
        if (slave_ < 0 || tcgetattr(slave_, &t) != 0)
            GTEST_SKIP() << "pseudo-terminal settings not readable: " << strerror(errno);
    }
    void TearDown() override
    {
        // This also runs after a skip in SetUp, when one or both descriptors may still be -1.
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    // Puts the port into a known cooked state at a given speed with the given control bits.
    void baseline(speed_t speed, tcflag_t cflagBits)
    {
        termios t;
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        // These flags are the opposite of raw mode, so the checks for raw mode can't pass merely
        // because nothing was changed.
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_oflag |= OPOST;
        // The old size, parity and stop bits are cleared first; or-ing alone would mix them with
        // the new ones.
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | cflagBits;
        t.c_iflag |= INPCK;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    }
    termios readBack()
    {
        termios t = {};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    int master_ = -1;
    int slave_ = -1;
};

TEST_F(UartOnPty, AppliesTheRequestedSettings)
{
    struct Case {
        UartAttr attr;
        speed_t speed;
        tcflag_t csize;
        bool bParity = false, bOdd = false, bTwoStop = false;
        const char *message = ""; // "" for none
    };
    // As the cases show, parity 0 is none, 1 odd and 2 even, and stopBits 2 means two stop bits.
    // An unsupported value is reported, but the call still returns 0 and applies the rest: 14400
    // ends at the baseline's 1200 bit/s, while 9 data bits end at CS5 and not at the baseline's
    // CS7.
    const Case cases[] = {
        {.attr = {.baudrate = 115200, .dataBits = 8, .parity = 0, .stopBits = 0},
         .speed = B115200,
         .csize = CS8},
        {.attr = {.baudrate = 9600, .dataBits = 7, .parity = 2, .stopBits = 0},
         .speed = B9600,
         .csize = CS7,
         .bParity = true},
        {.attr = {.baudrate = 9600, .dataBits = 8, .parity = 1, .stopBits = 2},
         .speed = B9600,
         .csize = CS8,
         .bParity = true,
         .bOdd = true,
         .bTwoStop = true},
        {.attr = {.baudrate = 300, .dataBits = 6, .parity = 0, .stopBits = 0},
         .speed = B300,
         .csize = CS6},
        {.attr = {.baudrate = 4000000, .dataBits = 5, .parity = 0, .stopBits = 0},
         .speed = B4000000,
         .csize = CS5},
        {.attr = {.baudrate = 14400, .dataBits = 8, .parity = 0, .stopBits = 0},
         .speed = B1200,
         .csize = CS8,
         .message = "unsupported baudrate 14400\n"},
        {.attr = {.baudrate = 0, .dataBits = 8, .parity = 0, .stopBits = 0},
         .speed = B1200,
         .csize = CS8,
         .message = "unsupported baudrate 0\n"},
        {.attr = {.baudrate = 115200, .dataBits = 9, .parity = 0, .stopBits = 0},
         .speed = B115200,
         .csize = CS5,
         .message = "unsupported data bits 9\n"},
        {.attr = {.baudrate = 115200, .dataBits = 8, .parity = 0, .stopBits = 1},
         .speed = B115200,
         .csize = CS8,
         .message = "unsupported stop bits 1\n"},
        {.attr = {.baudrate = 115200, .dataBits = 8, .parity = 3, .stopBits = 0},
         .speed = B115200,
         .csize = CS8,
         .message = "unsupported parity 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.attr.baudrate) + " " + std::to_string(c.attr.dataBits) + " " +
                     std::to_string(c.attr.parity) + " " + std::to_string(c.attr.stopBits));
        // Previous state: 1200 bit/s, 7E2 with parity checking, cooked.
        baseline(B1200, CS7 | PARENB | CSTOPB);
        // Taken after the baseline is set, because these flags must come through the library call
        // unchanged.
        const tcflag_t keptCflag = readBack().c_cflag & (CLOCAL | CREAD | CRTSCTS);
        int32_t rc = 1;
        // The baseline's own tcsetattr was counted too, so the count restarts just before the
        // library call.
        g_appliedCount = 0;
        auto out = capture([&] { rc = VerIdAzav_Uart_setAttribute(slave_, &c.attr); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(normalize(out.err), *c.message ? kLog.err(kFunc, c.message) : "");
        // With no call recorded, g_applied would still hold the baseline, and the checks below
        // would test the wrong settings.
        ASSERT_EQ(g_appliedCount, 1);
        EXPECT_EQ(g_applied.c_cflag & CSIZE, c.csize);
        EXPECT_EQ((g_applied.c_cflag & PARENB) != 0, c.bParity);
        // PARODD has no effect while parity is off, so its value is left open then.
        if (c.bParity) {
            EXPECT_EQ((g_applied.c_cflag & PARODD) != 0, c.bOdd);
        }

        const termios t = readBack();
        // qemu-user's termios translation knows no speed above 460800 bit/s: the terminal it
        // reports back then reads 0 (what the library applied is checked above).
        if (!(underEmulation() && c.speed == B4000000)) {
            EXPECT_EQ(cfgetispeed(&t), c.speed);
            EXPECT_EQ(cfgetospeed(&t), c.speed);
        }
        // For the unsupported parity 3 the test leaves the input parity check flag open.
        if (c.attr.parity <= 2) {
            EXPECT_EQ((t.c_iflag & INPCK) != 0, c.bParity);
        }
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.bTwoStop);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u); // raw
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), keptCflag);
    }
}

TEST_F(UartOnPty, DiscardsPendingInput)
{
    termios t = readBack();
    // In canonical mode, "abc" without a line end would not count as readable: poll would time
    // out, and the pending count would be 0 even without a discard.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(write(master_, "abc", 3), 3);
    pollfd pfd = {slave_, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1); // the bytes have reached the port
    const UartAttr attr = {115200, 8, 0, 0};
    EXPECT_EQ(VerIdAzav_Uart_setAttribute(slave_, &attr), 0);
    // Starts at -1 so that the 0 must come from ioctl.
    int pending = -1;
    ASSERT_EQ(ioctl(slave_, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0);
}

TEST(Uart, RefusedDescriptorsAndSettings)
{
    const UartAttr attr = {115200, 8, 0, 0};
    int fds[2];
    // The read end of a pipe is an open descriptor but no terminal, so setting terminal attributes
    // on it fails.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int32_t negative = 0, notTerminal = 0, noAttr = 0;
    auto out = capture([&] {
        negative = VerIdAzav_Uart_setAttribute(-1, &attr);
        notTerminal = VerIdAzav_Uart_setAttribute(fds[0], &attr);
        noAttr = VerIdAzav_Uart_setAttribute(fds[0], nullptr);
    });
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(negative, -1);
    EXPECT_EQ(notTerminal, -1);
    EXPECT_EQ(noAttr, -1);
    EXPECT_EQ(out.out, "");
    // Three refused calls leave only two lines: the two descriptor cases give a single tcsetattr
    // line between them, and the null settings give the other.
    EXPECT_EQ(normalize(out.err),
              kLog.err(kFunc, "tcsetattr\n") + kLog.err(kFunc, "if (!pstAttr)\n"));
}

} // namespace uart_test
