// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/route.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/mount_ns.hpp"
#include "support/netns.hpp"
#include "support/tempdir.hpp"

// ---------------------------------------------------------------- test-only ioctl interposer
// The library's ioctl calls resolve to this definition first. Requests for the fake interfaces
// below are answered here: "vyphy0" plays a PHY at address 7 behind the MII ioctls, "vyflags0"
// keeps a flag word for the flag ioctls. Route requests are recorded as passed (IPv4 and IPv6
// by the socket's family) while bRecordRoutes is set. Everything else goes to the C library.
namespace fake
{
constexpr const char *kPhyIf = "vyphy0";
constexpr const char *kFlagsIf = "vyflags0";
constexpr uint16_t kPhyId = 7;
// One slot for each of the 32 register numbers that the MII interface can address; higher numbers
// are refused with EIO.
uint16_t g_aPhyRegs[32];
// Copied before the fake fills in its answer, so it shows the library's own input values.
mii_ioctl_data g_lastMii;    // the record as the library passed it in the last MII request
unsigned long g_lastRequest; // last request for a fake interface
// A test stores the starting flags here, calls the library and reads the outcome back.
short g_flags;               // flag word of kFlagsIf
// Recording does not replace the request; it still reaches the kernel, so return values and
// routing tables stay real.
bool g_bRecordRoutes;
struct RouteRequest {
    unsigned long request;
    // Only one of rt and rt6 is filled, and the other stays zero. The copy is shallow: rt_dev
    // remains a bare pointer, so the name behind it must still exist when a test reads it.
    rtentry rt;    // an AF_INET socket's request
    in6_rtmsg rt6; // an AF_INET6 socket's request
    bool bIPv6;
};
std::vector<RouteRequest> g_routes;
} // namespace fake

// The dynamic linker looks in the program before the C library, so calls to ioctl land here. The
// signature and noexcept have to agree with the system header's declaration.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    // The variable argument is taken as a pointer for each request and handed on unchanged at the
    // end.
    void *pArg = va_arg(ap, void *);
    va_end(ap);
    using Real = int (*)(int, unsigned long, ...);
    // RTLD_NEXT finds the definition after this one; a plain call to ioctl would come straight
    // back here. The static is initialised once, even when several threads arrive together.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    if (fake::g_bRecordRoutes && (request == SIOCADDRT || request == SIOCDELRT) && pArg) {
        int domain = -1;
        socklen_t len = sizeof domain;
        // IPv4 and IPv6 use the same request numbers with different records, so only the socket's
        // domain tells which structure pArg points to. If the query fails, domain stays -1 and the
        // record is taken as IPv4.
        getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len);
        fake::RouteRequest r;
        memset(&r, 0, sizeof r);
        r.request = request;
        r.bIPv6 = domain == AF_INET6;
        if (r.bIPv6)
            memcpy(&r.rt6, pArg, sizeof r.rt6);
        else
            memcpy(&r.rt, pArg, sizeof r.rt);
        fake::g_routes.push_back(r);
    }
    // Only these requests are known to carry an ifreq. The argument of another request may be of a
    // different type and must not be read as an interface name.
    bool bIfReq = request == SIOCGMIIPHY || request == SIOCGMIIREG || request == SIOCSMIIREG ||
                  request == SIOCGIFFLAGS || request == SIOCSIFFLAGS;
    if (bIfReq && pArg) {
        ifreq *pIfr = static_cast<ifreq *>(pArg);
        // Bounded by IFNAMSIZ because a name that fills the field has no terminator. Flag requests
        // for this interface are left to the kernel.
        if (strncmp(pIfr->ifr_name, fake::kPhyIf, IFNAMSIZ) == 0 && request != SIOCGIFFLAGS &&
            request != SIOCSIFFLAGS) {
            mii_ioctl_data mii;
            // The MII record lies inside the ifreq union. Copying it out and back avoids reading
            // the union through an unrelated type.
            memcpy(&mii, &pIfr->ifr_ifru, sizeof mii);
            fake::g_lastMii = mii;
            fake::g_lastRequest = request;
            if (request == SIOCGMIIPHY) {
                // The address query works for whatever address the caller passed. The library has
                // to put the 7 it gets here into its next request, or that one is refused.
                mii.phy_id = fake::kPhyId;
            } else if (mii.phy_id != fake::kPhyId || mii.reg_num >= 32) {
                // A wrong PHY address or a register number of 32 or more fails as an ioctl does,
                // with -1 and errno. The range check also keeps the array index valid.
                errno = EIO;
                return -1;
            } else if (request == SIOCSMIIREG) {
                fake::g_aPhyRegs[mii.reg_num] = mii.val_in;
            } else {
                mii.val_out = fake::g_aPhyRegs[mii.reg_num];
            }
            // Hands the answer back in the caller's own record, where the library looks for phy_id
            // or val_out.
            memcpy(&pIfr->ifr_ifru, &mii, sizeof mii);
            return 0;
        }
        if (strncmp(pIfr->ifr_name, fake::kFlagsIf, IFNAMSIZ) == 0 &&
            (request == SIOCGIFFLAGS || request == SIOCSIFFLAGS)) {
            // Reading and writing the flags both pass here, so after a change this holds the
            // write.
            fake::g_lastRequest = request;
            if (request == SIOCGIFFLAGS)
                pIfr->ifr_flags = fake::g_flags;
            else
                fake::g_flags = pIfr->ifr_flags;
            return 0;
        }
    }
    // Reached by recorded route requests, by other request numbers and by real interface names.
    return real(fd, request, pArg);
}

namespace net_test
{

const ModuleLines kLog("vycomm_net.cpp");

// The socket mode functions report through the file module, so their messages carry that module's
// name and lines.
const ModuleLines kFileLog("vycomm_file.cpp");

TEST(NetNonBlock, SocketModeSwitchesAndErrors)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_EQ(VerIdAzav_Net_setNonBlock(fds[0]), 0);
    EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    char c;
    // With nothing sent, a blocking socket would hang here; EAGAIN proves that the mode was really
    // switched.
    EXPECT_EQ(recv(fds[0], &c, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(VerIdAzav_Net_setBlock(fds[0]), 0);
    EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    close(fds[0]);
    close(fds[1]);
    const int closedFd = 999999;

    // The same messages as the file family's operations.
    LogLevelGuard g(0xFFFFFFFFu, 0);
    int32_t rc = 0;
    auto cap = capture([&] { rc = VerIdAzav_Net_setBlock(closedFd); });
    EXPECT_EQ(rc, -1);
    // fcntl returned -1, which the message prints as 0xffffffff. The function named is
    // File_setNonBlock although setBlock was called, since both modes share it.
    EXPECT_EQ(normalize(cap.err),
              kFileLog.err("File_setNonBlock", "fcntl<F_GETFL> Failed, fileFlags:0xffffffff, fd:" +
                                                   std::to_string(closedFd) +
                                                   ", Err:" + strerror(EBADF) + ".\n"));
}

// Upper case without prefix or padding, as the route deletion message prints its addresses.
std::string hex(uint32_t v)
{
    char a[16];
    snprintf(a, sizeof a, "%X", v);
    return a;
}

// Output of "ip args" in the current namespace.
std::string ipOut(const std::vector<std::string> &args)
{
    std::string out;
    // A failing ip command is recorded and whatever it printed is returned, so callers have to
    // cope with an empty text.
    EXPECT_EQ(ip(args, &out), 0) << "ip failed";
    return out;
}

// The "ip -j link" object of one interface.
std::string linkJson(const char *pIf)
{
    auto objs = jsonObjects(ipOut({"-j", "link", "show", "dev", pIf}));
    // An unknown interface gives an empty text instead of an out-of-range access.
    return objs.empty() ? "" : objs[0];
}

bool linkHasFlag(const char *pIf, const char *pFlag)
{
    // The quotes are part of the search, so that "UP" is not found inside "LOWER_UP".
    std::string flags = jsonMember(linkJson(pIf), "flags");
    return flags.find(std::string("\"") + pFlag + "\"") != std::string::npos;
}

// The routes of "ip -j [-6] route" as "dst dev [via gateway] [metric m]" lines.
std::vector<std::string> routes(bool bIPv6 = false)
{
    std::vector<std::string> lines;
    std::vector<std::string> args = {"-j", "route"};
    // The address family option has to come before the word route, hence the insertion at the
    // front.
    if (bIPv6)
        args.insert(args.begin(), "-6");
    for (const auto &o : jsonObjects(ipOut(args))) {
        std::string line = jsonMember(o, "dst") + " " + jsonMember(o, "dev");
        // Gateway and metric are added only if ip reports them, so an expected line must name a
        // metric whenever the route has one.
        if (!jsonMember(o, "gateway").empty())
            line += " via " + jsonMember(o, "gateway");
        if (!jsonMember(o, "metric").empty())
            line += " metric " + jsonMember(o, "metric");
        lines.push_back(line);
    }
    return lines;
}

// Compares the whole line, so a route that differs only in metric or gateway does not count. The
// table is read anew by each call, which lets a test check before and after a change.
bool hasRoute(const std::string &line, bool bIPv6 = false)
{
    for (const auto &r : routes(bIPv6))
        if (r == line)
            return true;
    return false;
}

// ---------------------------------------------------------------- conversions

TEST(NetText, MacTextAndValue)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    const uint8_t aMac[6] = {0x00, 0xAB, 0x0C, 0xDE, 0xF0, 0x01};
    // 17 characters and the terminator.
    char aText[18];
    EXPECT_EQ(VerIdAzav_Net_macValue2Str(aMac, aText), 0);
    EXPECT_STREQ(aText, "00:ab:0c:de:f0:01");

    uint8_t aOut[6] = {9, 9, 9, 9, 9, 9};
    // Groups need not have two digits. 0x100 does not fit a byte, and its low 8 bits leave 0x00.
    EXPECT_EQ(VerIdAzav_Net_macStr2Value("100:1:2:3:4:5", aOut), 0);
    EXPECT_EQ(aOut[0], 0x00);
    EXPECT_EQ(aOut[5], 0x05);
    // Single digits and either case are accepted, and text after the sixth group is ignored.
    // isValidMac below is the strict check.
    EXPECT_EQ(VerIdAzav_Net_macStr2Value("0:1:a:B:c:D and more", aOut), 0);
    EXPECT_EQ(aOut[3], 0x0B);
    EXPECT_EQ(aOut[5], 0x0D);

    // A refused text leaves the output alone.
    uint8_t aKeep[6] = {1, 2, 3, 4, 5, 6};
    int32_t rc = 0;
    auto cap = capture([&] { rc = VerIdAzav_Net_macStr2Value("00:11:22:33:44", aKeep); });
    EXPECT_EQ(rc, -1);
    // Five groups are not enough. The bytes that did parse are not stored, which the check of
    // aKeep shows.
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_Net_macStr2Value", "Invalid pMacStr: 00:11:22:33:44\n"));
    EXPECT_EQ(aKeep[0], 1);

    // Null pointers are refused, never followed.
    cap = capture([&] {
        EXPECT_EQ(VerIdAzav_Net_macStr2Value(nullptr, aOut), -1);
        EXPECT_EQ(VerIdAzav_Net_macStr2Value("00:11:22:33:44:55", nullptr), -1);
        EXPECT_EQ(VerIdAzav_Net_macValue2Str(nullptr, aText), -1);
        EXPECT_EQ(VerIdAzav_Net_macValue2Str(aMac, nullptr), -1);
    });
    // Four refusals give four lines, two from each function, in the order of the calls.
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_Net_macStr2Value", "if (!pMacStr || !pMac)\n") +
                  kLog.err("VerIdAzav_Net_macStr2Value", "if (!pMacStr || !pMac)\n") +
                  kLog.err("VerIdAzav_Net_macValue2Str", "if (!pMac || !pMacStr)\n") +
                  kLog.err("VerIdAzav_Net_macValue2Str", "if (!pMac || !pMacStr)\n"));
}

TEST(NetText, MacValidationStepsInOrder)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    const std::string f = "VerIdAzav_Net_isValidMac";
    // The expected line tells which step refused the text. Length comes first, then digits and
    // separators by position, then the parse, then the multicast bit, then the all-zero test.
    // Separator j sits at index 3 * j - 1, so j 4 is index 11. The wrong sign at index 14 gets
    // past that loop and is caught by the parse instead. The broadcast address already falls to
    // the multicast bit and logs FF.
    struct Case {
        const char *pText;
        int32_t expected;
        std::string err;
    } cases[] = {
        {"00:11:22:33:44:55", VY_TRUE, ""},
        {"00:aa:BB:cc:DD:ee", VY_TRUE, ""},
        {"01:00:5e:00:00:01", VY_FALSE, kLog.err(f, "if ((aMac[0] & 0x1) != 0x0): 1 \n")},
        {"FF:FF:FF:FF:FF:FF", VY_FALSE, kLog.err(f, "if ((aMac[0] & 0x1) != 0x0): FF \n")},
        {"00:00:00:00:00:00", VY_FALSE, kLog.err(f, "if (Net_isMacAllZero(aMac))\n")},
        {"00-11-22-33-44-55", VY_FALSE, kLog.err(f, "pMac[2]: - != ':', j: 1\n")},
        {"00:11:22:33-44:55", VY_FALSE, kLog.err(f, "pMac[11]: - != ':', j: 4\n")},
        {"00:11:22:33:44-55", VY_FALSE,
         kLog.err("VerIdAzav_Net_macStr2Value", "Invalid pMacStr: 00:11:22:33:44-55\n") +
             kLog.err(f, "VerIdAzav_Net_macStr2Value Failed, pMac: 00:11:22:33:44-55.\n")},
        {"00:11:2g:33:44:55", VY_FALSE, kLog.err(f, "if (!isxdigit(pMac[7])): g \n")},
        {"00:11:22:33:44:5", VY_FALSE, kLog.err(f, "if (strlen(pMac): 16 != 17)\n")},
        {"00:11:22:33:44:555", VY_FALSE, kLog.err(f, "if (strlen(pMac): 18 != 17)\n")},
        {nullptr, VY_FALSE, kLog.err(f, "if (!pMac)\n")},
    };
    for (const auto &c : cases) {
        // -5 is neither VY_TRUE nor VY_FALSE, so the result must come from the call.
        int32_t rc = -5;
        auto cap = capture([&] { rc = VerIdAzav_Net_isValidMac(c.pText); });
        EXPECT_EQ(rc, c.expected) << (c.pText ? c.pText : "null");
        EXPECT_EQ(normalize(cap.err), c.err) << (c.pText ? c.pText : "null");
    }
}

TEST(NetText, Ipv4ValidationAndConversions)
{
    struct Case {
        const char *pText;
        int32_t valid;
    } cases[] = {
        {"192.168.1.1", VY_TRUE},     {"0.0.0.0", VY_TRUE},           {"1.2.3.4abc", VY_TRUE},
        {"100.100.100.100", VY_TRUE}, {"256.1.1.1", VY_FALSE},        {"1.2.3", VY_FALSE},
        {"1.2.3.-4", VY_FALSE},       {"1,2,3,4", VY_FALSE},          {"", VY_FALSE},
        {nullptr, VY_FALSE},          {"100.100.100.1000", VY_FALSE}, {"010.0.0.1", VY_TRUE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VerIdAzav_Net_isValidIp(c.pText), c.valid) << (c.pText ? c.pText : "null");

    LogLevelGuard g(0xFFFFFFFFu, 0);
    char aOut[32];
    memset(aOut, 'x', sizeof aOut);
    uint32_t v = inet_addr("192.168.100.200");
    EXPECT_EQ(VerIdAzav_Net_ipValue2Str(v, aOut, 8), 0);
    EXPECT_STREQ(aOut, "192.168");
    EXPECT_EQ(aOut[8], 'x'); // nothing beyond size
    EXPECT_EQ(VerIdAzav_Net_ipValue2Str(v, aOut, sizeof aOut), 0);
    EXPECT_STREQ(aOut, "192.168.100.200");
    EXPECT_EQ(VerIdAzav_Net_ipValue2Str(v, aOut, 1), 0);
    EXPECT_STREQ(aOut, "");

    uint32_t value = 1234;
    EXPECT_EQ(VerIdAzav_Net_ipStr2Value("010.0.0.1", &value), 0);
    EXPECT_EQ(value, inet_addr("8.0.0.1")); // the C library reads the leading zero as octal
    EXPECT_EQ(VerIdAzav_Net_ipStr2Value("198.51.100.7", &value), 0);
    EXPECT_EQ(value, inet_addr("198.51.100.7"));

    EXPECT_EQ(VerIdAzav_Net_ipStr2Value("255.255.255.255", &value), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);

    const std::string f = "VerIdAzav_Net_ipStr2Value";
    // Texts the validation lets pass but that read as no address: a failure, not 255.255.255.255.
    for (const char *pText : {"1.2.3.4abc", " 1.2.3.4", "+1.2.3.4", "1.2.3.4/24", "08.0.0.1"}) {
        int32_t rc = 0;
        value = 1234;
        auto c = capture([&] { rc = VerIdAzav_Net_ipStr2Value(pText, &value); });
        EXPECT_EQ(VerIdAzav_Net_isValidIp(pText), VY_TRUE) << pText;
        EXPECT_EQ(rc, -1) << pText;
        EXPECT_EQ(value, 0u) << pText;
        EXPECT_EQ(normalize(c.err), kLog.err(f, std::string("Invalid pIpStr: ") + pText + "\n"));
    }
    auto cap = capture([&] {
        value = 1234;
        EXPECT_EQ(VerIdAzav_Net_ipStr2Value("1.2.3", &value), -1);
        EXPECT_EQ(value, 0u);
        value = 1234;
        EXPECT_EQ(VerIdAzav_Net_ipStr2Value(nullptr, &value), -1);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(VerIdAzav_Net_ipStr2Value("1.2.3.4", nullptr), -1);
        EXPECT_EQ(VerIdAzav_Net_ipValue2Str(v, aOut, 0), -1);
        EXPECT_EQ(VerIdAzav_Net_ipValue2Str(v, nullptr, 8), -1);
    });
    const std::string sizeGuard =
        kLog.err("VerIdAzav_Net_ipValue2Str", "if (!pIpStr || size <= 0)\n");
    EXPECT_EQ(normalize(cap.err), kLog.err(f, "Invalid pIpStr: 1.2.3\n") +
                                      kLog.err(f, "if (!pIpStr)\n") +
                                      kLog.err(f, "if (!pIpValue)\n") + sizeGuard + sizeGuard);
}

TEST(NetText, InterfaceIndexTable)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    // Bridges start at 8 and add the number behind the name: bridge2 gives 8 + 2 = 10 and bridge10
    // gives 18. A tail that is no number, as in bridgeX, adds 0. Names are case-sensitive, and
    // eth4 lies outside the table.
    struct Case {
        const char *pName;
        int32_t index;
    } cases[] = {{"eth0", 0},      {"lo", 0},    {"eth1", 1},   {"eth2", 2},     {"eth3", 3},
                 {"wlan2", 4},     {"bond0", 5}, {"bridge", 8}, {"bridge2", 10}, {"bridgeX", 8},
                 {"bridge10", 18}, {"Eth0", -1}, {"eth4", -1},  {"", -1}};
    for (const auto &c : cases) {
        int32_t rc = -5;
        auto cap = capture([&] { rc = VerIdAzav_Net_getEthNameIndex(c.pName); });
        EXPECT_EQ(rc, c.index) << c.pName;
        // Only a name outside the table is logged; the index itself is returned in silence.
        std::string want = c.index < 0
                               ? kLog.err("VerIdAzav_Net_getEthNameIndex",
                                          std::string("Not Support Device ") + c.pName + "\n")
                               : "";
        EXPECT_EQ(normalize(cap.err), want) << c.pName;
    }
    // Null gives the same -1 as an unknown name, but without a message, so the log tells the two
    // apart.
    auto cap = capture([] { EXPECT_EQ(VerIdAzav_Net_getEthNameIndex(nullptr), -1); });
    EXPECT_EQ(cap.err, "");
}

// ---------------------------------------------------------------- names refused cleanly

// Every operation that takes an interface name, called with a given name, and its failure result.
struct NameOp {
    // Used to label failures, and also to pick out the operations whose null name is logged.
    // Renaming an entry can therefore change what the test expects.
    const char *pOp;
    std::function<int32_t(const char *)> call;
    // -1 for operations that act or read, VY_FALSE for yes-or-no questions.
    int32_t fail;
};

std::vector<NameOp> nameOps()
{
    // Static, so that the lambdas need no capture and the buffers outlive this function. They only
    // take output that no test looks at. The IPv6 readers split aText: 8 bytes for the prefix
    // length, then 40 for the address, within its 64.
    static char aText[64];
    static uint8_t aMac[6];
    static uint32_t reg;
    return {
        {"getIpAddr", [](const char *n) { return VerIdAzav_Net_getIpAddr(n, aText); }, -1},
        {"getNetmask", [](const char *n) { return VerIdAzav_Net_getNetmask(n, aText); }, -1},
        {"getBroadcastAddr", [](const char *n) { return VerIdAzav_Net_getBroadcastAddr(n, aText); },
         -1},
        {"getMacStr", [](const char *n) { return VerIdAzav_Net_getMacStr(n, aText); }, -1},
        {"getMacArray", [](const char *n) { return VerIdAzav_Net_getMacArray(n, aMac); }, -1},
        {"setIp", [](const char *n) { return VerIdAzav_Net_setIp(n, "192.0.2.1"); }, -1},
        {"setNetmask", [](const char *n) { return VerIdAzav_Net_setNetmask(n, "255.255.255.0"); },
         -1},
        {"setMacArray",
         [](const char *n) {
             // A fresh, writable array for each call, since setMacArray changes the caller's first
             // byte.
             uint8_t a[6] = {2, 0, 0, 0, 0, 1};
             return VerIdAzav_Net_setMacArray(n, a);
         },
         -1},
        {"setMAC", [](const char *n) { return VerIdAzav_Net_setMAC(n, "02:00:00:00:00:01"); }, -1},
        {"setEthXUp", VerIdAzav_Net_setEthXUp, -1},
        {"setEthXDown", VerIdAzav_Net_setEthXDown, -1},
        {"setEthXRun", VerIdAzav_Net_setEthXRun, -1},
        {"setEthXStop", VerIdAzav_Net_setEthXStop, -1},
        {"isDevUp", VerIdAzav_Net_isDevUp, VY_FALSE},
        {"isDevRunning", VerIdAzav_Net_isDevRunning, VY_FALSE},
        {"isDevExist", VerIdAzav_Net_isDevExist, VY_FALSE},
        {"writePhyReg", [](const char *n) { return VerIdAzav_Net_writePhyReg(n, 1, 2); }, -1},
        {"readPhyReg", [](const char *n) { return VerIdAzav_Net_readPhyReg(n, 1, &reg); }, -1},
        {"addHostRoute",
         [](const char *n) {
             return VerIdAzav_Net_addHostRoute(n, "198.51.100.1", "255.255.255.0");
         },
         -1},
        {"addHostRouteWithMetric",
         [](const char *n) {
             return VerIdAzav_Net_addHostRouteWithMetric(n, "198.51.100.1", "255.255.255.0", 5);
         },
         -1},
        {"deleteHostRoute",
         [](const char *n) {
             return VerIdAzav_Net_deleteHostRoute(n, "198.51.100.1", "255.255.255.0");
         },
         -1},
        {"deleteHostRouteU32",
         [](const char *n) {
             return VerIdAzav_Net_deleteHostRouteU32(n, inet_addr("198.51.100.0"),
                                                     inet_addr("255.255.255.0"));
         },
         -1},
        {"addGateway", [](const char *n) { return VerIdAzav_Net_addGateway(n, "198.51.100.254"); },
         -1},
        {"addDefaultRoute",
         [](const char *n) { return VerIdAzav_Net_addDefaultRoute(n, nullptr, 3); }, -1},
        {"deleteDefaultRoute", VerIdAzav_Net_deleteDefaultRoute, -1},
        {"setHostIPv6",
         [](const char *n) { return VerIdAzav_Net_setHostIPv6(n, "64", "2001:db8::5"); }, -1},
        {"deleteHostIPv6",
         [](const char *n) { return VerIdAzav_Net_deleteHostIPv6(n, "64", "2001:db8::5"); }, -1},
        {"addGatewayIPv6",
         [](const char *n) { return VerIdAzav_Net_addGatewayIPv6(n, nullptr, "2001:db8::1"); }, -1},
        {"deleteGatewayIPv6",
         [](const char *n) { return VerIdAzav_Net_deleteGatewayIPv6(n, "64", "2001:db8::1"); }, -1},
        {"getHostIPv6",
         [](const char *n) { return VerIdAzav_Net_getHostIPv6(n, aText, aText + 8, 40); }, -1},
        {"getGatewayIPv6",
         [](const char *n) { return VerIdAzav_Net_getGatewayIPv6(n, aText, aText + 8, 40); }, -1},
    };
}

TEST(NetNames, NullAndOverlongNamesAreRefusedBeforeAnyRequest)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    // 40 characters: refused by the length guard before any request reaches the kernel.
    const std::string longName = std::string("lo") + std::string(38, 'x');
    // 2 + 38 characters make the 40 in the message, against a limit of 16 that includes the
    // terminator.
    const std::string guard = "if (strlen(pEthName): 40 >= IFNAMSIZ: 16)\n";
    for (const auto &op : nameOps()) {
        int32_t rc = -5;
        auto cap = capture([&] { rc = op.call(longName.c_str()); });
        EXPECT_EQ(rc, op.fail) << op.pOp;
        // Searches for the message alone, because the function name in front of it varies from one
        // operation to the next.
        EXPECT_NE(normalize(cap.err).find(guard), std::string::npos) << op.pOp << ": " << cap.err;
        cap = capture([&] { rc = op.call(nullptr); });
        EXPECT_EQ(rc, op.fail) << op.pOp;
        // Null names are refused silently, except by the presence test and the IPv6 readers.
        if (std::string(op.pOp) == "isDevExist")
            EXPECT_EQ(normalize(cap.err), kLog.err("VerIdAzav_Net_isDevExist", "if (!pEthName)\n"));
        else if (std::string(op.pOp).find("IPv6") != std::string::npos &&
                 std::string(op.pOp).rfind("get", 0) == 0)
            EXPECT_EQ(normalize(cap.err),
                      kLog.err("VerIdAzav_Net_" + std::string(op.pOp), "Param Null\n"));
        else
            EXPECT_EQ(cap.err, "") << op.pOp;
    }
    // The longest name the kernel takes passes the guard (and then names no interface).
    EXPECT_EQ(VerIdAzav_Net_isDevExist("abcdefghijklmno"), VY_FALSE);
}

TEST(NetNames, NullTextsAndOutputsAreRefused)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    // The first byte is odd, which marks a multicast address; the check after the loop needs that.
    uint8_t aMac[6] = {3, 0, 0, 0, 0, 1};
    char aOut[64];
    // func is the name in the log line, which may belong to a shared helper: getIpAddr is reported
    // as Net_getIpNetmaskBroadcastAddr, and setIp as Net_setIpOrNetmask.
    struct Case {
        std::function<int32_t()> call;
        std::string func;
        std::string msg;
    } cases[] = {
        {[] { return VerIdAzav_Net_getIpAddr("lo", nullptr); }, "Net_getIpNetmaskBroadcastAddr",
         "if (!pIpStr)\n"},
        {[] { return VerIdAzav_Net_getMacArray("lo", nullptr); }, "Net_getMacStrOrArray",
         "if (!pMacStr && !pMac)\n"},
        {[] { return VerIdAzav_Net_setIp("lo", nullptr); }, "Net_setIpOrNetmask", "if (!pIpStr)\n"},
        {[] { return VerIdAzav_Net_setMacArray("lo", nullptr); }, "VerIdAzav_Net_setMacArray",
         "if (!pMac)\n"},
        {[] { return VerIdAzav_Net_setMAC("lo", nullptr); }, "VerIdAzav_Net_setMAC",
         "if (!pMacStr)\n"},
        {[] { return VerIdAzav_Net_readPhyReg("lo", 1, nullptr); }, "VerIdAzav_Net_readPhyReg",
         "if (!pRegVal)\n"},
        {[] { return VerIdAzav_Net_addHostRoute("lo", nullptr, "255.0.0.0"); }, "Net_addHostRoute",
         "if (!pHostIp || !pNetmask)\n"},
        {[] { return VerIdAzav_Net_deleteHostRoute("lo", "127.0.0.1", nullptr); },
         "VerIdAzav_Net_deleteHostRoute", "if (!pHostIp || !pNetmask)\n"},
        {[] { return VerIdAzav_Net_setHostIPv6("lo", nullptr, "::1"); },
         "VerIdAzav_Net_setHostIPv6", "if (!pPrefixLen || !pIp)\n"},
        {[] { return VerIdAzav_Net_deleteHostIPv6("lo", "64", nullptr); },
         "VerIdAzav_Net_deleteHostIPv6", "if (!pPrefixLen || !pIp)\n"},
        {[] { return VerIdAzav_Net_addGatewayIPv6("lo", nullptr, nullptr); },
         "VerIdAzav_Net_addGatewayIPv6", "if (!pGateWay)\n"},
        {[] { return VerIdAzav_Net_deleteGatewayIPv6("lo", nullptr, "::1"); },
         "VerIdAzav_Net_deleteGatewayIPv6", "if (!pPrefixLen || !pGateWay)\n"},
        {[&] { return VerIdAzav_Net_getHostIPv6("lo", aOut, aOut + 8, 0); },
         "VerIdAzav_Net_getHostIPv6", "Param Null\n"},
        {[&] { return VerIdAzav_Net_getGatewayIPv6("lo", nullptr, aOut, 40); },
         "VerIdAzav_Net_getGatewayIPv6", "Param Null\n"},
    };
    for (const auto &c : cases) {
        int32_t rc = -5;
        auto cap = capture([&] { rc = c.call(); });
        EXPECT_EQ(rc, -1) << c.msg;
        // A comparison of the whole text, so exactly one line is allowed per refusal.
        EXPECT_EQ(normalize(cap.err), kLog.err(c.func, c.msg));
    }
    // The multicast bit is cleared before anything can fail, even before an overlong name.
    capture([&] { VerIdAzav_Net_setMacArray(std::string(40, 'e').c_str(), aMac); });
    // 3 without its lowest bit is 2. The caller's array is changed although the call itself was
    // refused.
    EXPECT_EQ(aMac[0], 2);
    EXPECT_EQ(VerIdAzav_Net_getNetDevices(nullptr, 3), 0);
    NetDevInfo one;
    // With no room or no array there is nothing to fill, and the count returned is 0, not an
    // error.
    EXPECT_EQ(VerIdAzav_Net_getNetDevices(&one, 0), 0);
    EXPECT_EQ(VerIdAzav_Net_isExistInRoute(nullptr), VY_FALSE);
}

// ---------------------------------------------------------------- PHY registers and flag words

TEST(NetPhy, RequestLayoutAgainstAPlayedPhy)
{
    // Clears what an earlier test may have written; the read of register 5 below depends on it.
    memset(fake::g_aPhyRegs, 0, sizeof fake::g_aPhyRegs);
    // Both numbers are wider than the 16-bit fields of the MII record: 0x10004 must arrive as 4,
    // and 0xABCD1234 as 0x1234.
    EXPECT_EQ(VerIdAzav_Net_writePhyReg(fake::kPhyIf, 0x10004, 0xABCD1234), 0);
    // The write is the second of two requests. The first asks for the PHY address, which the next
    // check finds in this one.
    EXPECT_EQ(fake::g_lastRequest, static_cast<unsigned long>(SIOCSMIIREG));
    EXPECT_EQ(fake::g_lastMii.phy_id, fake::kPhyId); // the address SIOCGMIIPHY reported
    EXPECT_EQ(fake::g_lastMii.reg_num, 0x0004);      // low 16 bits
    EXPECT_EQ(fake::g_lastMii.val_in, 0x1234);
    // Starts with all bits set, so a read that stored only the low half would leave 0xFFFF1234.
    uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(VerIdAzav_Net_readPhyReg(fake::kPhyIf, 4, &value), 0);
    EXPECT_EQ(fake::g_lastRequest, static_cast<unsigned long>(SIOCGMIIREG));
    EXPECT_EQ(fake::g_lastMii.reg_num, 4);
    EXPECT_EQ(value, 0x1234u); // val_out, zero-extended
    // This register was never written, so the result is the 0 from the memset and not the value
    // read before.
    EXPECT_EQ(VerIdAzav_Net_readPhyReg(fake::kPhyIf, 5, &value), 0);
    EXPECT_EQ(value, 0u);

    // The played PHY refuses register 40: the request's failure line.
    LogLevelGuard g(0xFFFFFFFFu, 0);
    int32_t rc = 0;
    auto cap = capture([&] { rc = VerIdAzav_Net_writePhyReg(fake::kPhyIf, 40, 0x55); });
    EXPECT_EQ(rc, -1);
    // 40 is 0x28 in the message. The address query succeeded, so the failure is reported for the
    // register request and not for SIOCGMIIPHY.
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_Net_writePhyReg",
                       "ioctl() <SIOCSMIIREG> Failed, pEthName: vyphy0, regAddr: 0x28, regVal: "
                       "0x55, Err: " +
                           std::string(strerror(EIO)) + "!\n"));
    cap = capture([&] { rc = VerIdAzav_Net_readPhyReg(fake::kPhyIf, 40, &value); });
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_Net_readPhyReg",
                       "ioctl() <SIOCGMIIREG> Failed, pEthName: vyphy0, regAddr: 0x28, Err: " +
                           std::string(strerror(EIO)) + "!\n"));
}

TEST(NetFlags, EachChangeWritesOnlyItsBits)
{
    // IFF_UP is 0x1 and IFF_RUNNING is 0x40. Run sets both, so 0x1000 becomes 0x1041, while Stop
    // clears only 0x40, so 0x1043 becomes 0x1003. The other bits must come through unchanged, and
    // clearing a bit that is already clear changes nothing.
    struct Case {
        int32_t (*op)(const char *);
        short before;
        short after;
    } cases[] = {
        {VerIdAzav_Net_setEthXUp, 0x1042, 0x1043},   {VerIdAzav_Net_setEthXDown, 0x1043, 0x1042},
        {VerIdAzav_Net_setEthXRun, 0x1000, 0x1041},  {VerIdAzav_Net_setEthXStop, 0x1043, 0x1003},
        {VerIdAzav_Net_setEthXStop, 0x1002, 0x1002}, {VerIdAzav_Net_setEthXDown, 0x1040, 0x1040},
    };
    for (const auto &c : cases) {
        // Has to be set before the call, since the library reads the old flags first and writes
        // them back with its change.
        fake::g_flags = c.before;
        EXPECT_EQ(c.op(fake::kFlagsIf), 0);
        EXPECT_EQ(fake::g_flags, c.after) << std::hex << c.before;
    }
    // IFF_RUNNING without IFF_UP counts as neither up nor running. isDevRunning wants both bits,
    // which only 0x41 below provides.
    fake::g_flags = 0x40;
    EXPECT_EQ(VerIdAzav_Net_isDevUp(fake::kFlagsIf), VY_FALSE);
    EXPECT_EQ(VerIdAzav_Net_isDevRunning(fake::kFlagsIf), VY_FALSE);
    fake::g_flags = 0x1;
    EXPECT_EQ(VerIdAzav_Net_isDevUp(fake::kFlagsIf), VY_TRUE);
    EXPECT_EQ(VerIdAzav_Net_isDevRunning(fake::kFlagsIf), VY_FALSE);
    fake::g_flags = 0x41;
    EXPECT_EQ(VerIdAzav_Net_isDevRunning(fake::kFlagsIf), VY_TRUE);
}

// ---------------------------------------------------------------- against the kernel

TEST(NetKernel, PhyRequestsFailOnVeth)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create());
        LogLevelGuard g(0xFFFFFFFFu, 0);
        // Any value that a failed read must leave as it is.
        uint32_t value = 77;
        int32_t rc = 0;
        auto cap = capture([&] { rc = VerIdAzav_Net_readPhyReg(peer.localIf(), 1, &value); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(value, 77u);
        // A veth has no PHY, so the address query already fails and no register request follows.
        // The write below stops at the same place.
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("VerIdAzav_Net_readPhyReg",
                           "ioctl() <SIOCGMIIPHY> Failed, pEthName: vyveth0, Err: " +
                               std::string(strerror(EOPNOTSUPP)) + "!\n"));
        cap = capture([&] { rc = VerIdAzav_Net_writePhyReg(peer.localIf(), 1, 2); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("VerIdAzav_Net_writePhyReg",
                           "ioctl() <SIOCGMIIPHY> Failed, pEthName: vyveth0, Err: " +
                               std::string(strerror(EOPNOTSUPP)) + "!\n"));
    });
}

TEST(NetKernel, InterfaceListAndPresence)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        // lo plus four: eth2 and bridge2 (supported, secondary), vyb and eth0.
        ASSERT_EQ(ip({"link", "add", "name", "eth2", "type", "veth", "peer", "name", "bridge2"}),
                  0);
        ASSERT_EQ(ip({"link", "add", "name", "vyb", "type", "veth", "peer", "name", "eth0"}), 0);
        // The reference list is read from the kernel's own table, so the test does not depend on
        // the order in which interfaces were made.
        std::string dev = vy::test::readFile("/proc/net/dev");
        std::vector<std::string> names; // in the kernel's listing order
        // The two heading lines of this table contain no colon, so each colon found follows a
        // name.
        for (size_t pos = 0; (pos = dev.find(':', pos)) != std::string::npos; ++pos) {
            // The name runs from the start of its line to the colon. Without an earlier newline
            // rfind gives npos, and adding 1 makes that 0.
            size_t start = dev.rfind('\n', pos) + 1;
            std::string n = dev.substr(start, pos - start);
            // The kernel pads short names with spaces on the left.
            n.erase(0, n.find_first_not_of(' '));
            names.push_back(n);
        }
        // lo and two veth pairs. Another interface in the namespace would upset the checks that
        // follow, so the test stops here.
        ASSERT_EQ(names.size(), 5u);

        NetDevInfo devs[8];
        // A pattern other than zero tells entries that were cleared from entries that were never
        // touched.
        memset(devs, 0x5A, sizeof devs);
        EXPECT_EQ(VerIdAzav_Net_getNetDevices(devs, 2), 2);
        EXPECT_STREQ(devs[0].name, names[0].c_str());
        EXPECT_STREQ(devs[1].name, names[1].c_str());
        // With a count of 2 the third entry keeps its pattern, so clearing the array is bounded by
        // count as well.
        EXPECT_EQ(devs[2].name[0], 0x5A); // beyond count: untouched

        EXPECT_EQ(VerIdAzav_Net_getNetDevices(devs, 8), 5);
        for (int i = 0; i < 5; ++i) {
            std::string n = devs[i].name;
            EXPECT_EQ(n, names[static_cast<size_t>(i)]);
            // lo is not marked as supported, although the name table gives it an index. Of the
            // supported names, eth0 is the one that is not secondary.
            EXPECT_EQ(devs[i].bSupported, n == "eth2" || n == "bridge2" || n == "eth0") << n;
            EXPECT_EQ(devs[i].bSecondary, n == "eth2" || n == "bridge2") << n;
            // The array was filled with 0x5A, so zeros here were written by the call.
            for (uint8_t r : devs[i].reserved)
                EXPECT_EQ(r, 0);
            EXPECT_EQ(VerIdAzav_Net_isDevExist(devs[i].name), VY_TRUE) << n;
        }
        // Unused entries within the count are cleared, so an empty name marks the end of the list.
        EXPECT_EQ(devs[5].name[0], 0); // zero-filled
        // Both are the beginnings of names that do exist; only a whole name may match.
        EXPECT_EQ(VerIdAzav_Net_isDevExist("eth"), VY_FALSE);
        EXPECT_EQ(VerIdAzav_Net_isDevExist("bridge"), VY_FALSE);
        EXPECT_EQ(VerIdAzav_Net_isBondLink(), VY_FALSE);
    });
}

TEST(NetKernel, AddressesAndFlagsAsTheKernelSeesThem)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create());
        const char *pIf = peer.localIf();
        // Starting from down shows that setting the address also brings the interface up, which is
        // checked further on.
        ASSERT_EQ(ip({"link", "set", pIf, "down"}), 0);
        ASSERT_EQ(VerIdAzav_Net_isDevUp(pIf), VY_FALSE);

        LogLevelGuard g(0xFFFFFFFFu, 0);
        int32_t rc = -5;
        auto cap = capture([&] { rc = VerIdAzav_Net_setIp(pIf, "192.0.2.10"); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(normalize(cap.out),
                  kLog.info("Net_setIpOrNetmask", "pEthName: vyveth0, Set Ip Successful\n"));
        cap = capture([&] { rc = VerIdAzav_Net_setNetmask(pIf, "255.255.255.128"); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(normalize(cap.out),
                  kLog.info("Net_setIpOrNetmask", "pEthName: vyveth0, Set Netmask Successful\n"));
        std::string addr = ipOut({"-j", "addr", "show", "dev", pIf});
        EXPECT_NE(addr.find("\"local\":\"192.0.2.10\",\"prefixlen\":25"), std::string::npos)
            << addr;
        // No call to setEthXUp was made; this comes from setting address and netmask.
        EXPECT_TRUE(linkHasFlag(pIf, "UP"));
        // Running follows the carrier, which the kernel reports a moment later.
        for (int i = 0; i < 100 && !VerIdAzav_Net_isDevRunning(pIf); ++i)
            usleep(20000);
        // The loop above allows 100 times 20 ms, about 2 seconds, for the carrier to be reported.
        EXPECT_EQ(VerIdAzav_Net_isDevRunning(pIf), VY_TRUE);
        EXPECT_TRUE(linkHasFlag(pIf, "LOWER_UP"));

        char aText[18];
        EXPECT_EQ(VerIdAzav_Net_getIpAddr(pIf, aText), 0);
        EXPECT_STREQ(aText, "192.0.2.10");
        EXPECT_EQ(VerIdAzav_Net_getNetmask(pIf, aText), 0);
        EXPECT_STREQ(aText, "255.255.255.128");
        // The search starts at the IPv4 address, because the output holds an earlier "broadcast"
        // member, that of the link layer.
        size_t brd = addr.find("\"broadcast\":\"", addr.find("\"local\":\"192.0.2.10\""));
        ASSERT_NE(brd, std::string::npos) << addr;
        EXPECT_EQ(VerIdAzav_Net_getBroadcastAddr(pIf, aText), 0);
        // 13 is the length of "broadcast":" with its quotes and colon. Taking one character more
        // and comparing it with the closing quote rules out a mere common beginning.
        EXPECT_EQ(addr.substr(brd + 13, strlen(aText) + 1), std::string(aText) + "\"");

        // Refused values never reach the interface.
        for (const char *pBad : {"255.255.255.255", "not-an-address"}) {
            cap = capture([&] { rc = VerIdAzav_Net_setIp(pIf, pBad); });
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(normalize(cap.err),
                      kLog.err("Net_setIpOrNetmask",
                               "if (-1 == sai.sin_addr.s_addr), pEthName: vyveth0\n"));
        }
        // Reads the address again to show that neither refused call changed it.
        EXPECT_EQ(VerIdAzav_Net_getIpAddr(pIf, aText), 0);
        EXPECT_STREQ(aText, "192.0.2.10");

        // Down clears only IFF_UP; the address stays.
        EXPECT_EQ(VerIdAzav_Net_setEthXDown(pIf), 0);
        EXPECT_FALSE(linkHasFlag(pIf, "UP"));
        EXPECT_EQ(VerIdAzav_Net_isDevUp(pIf), VY_FALSE);
        // Run also sets IFF_UP, so it brings the interface back up after the Down above.
        EXPECT_EQ(VerIdAzav_Net_setEthXRun(pIf), 0);
        EXPECT_TRUE(linkHasFlag(pIf, "UP"));
        EXPECT_EQ(VerIdAzav_Net_setEthXStop(pIf), 0); // the kernel keeps its running state
        EXPECT_TRUE(linkHasFlag(pIf, "UP"));

        // Errors name the request.
        cap = capture([&] { rc = VerIdAzav_Net_getIpAddr("vynone", aText); });
        EXPECT_EQ(rc, -1);
        // The message gives the request as a decimal number, hence to_string of the constant.
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("Net_getIpNetmaskBroadcastAddr",
                           "ioctl(" + std::to_string(SIOCGIFADDR) +
                               ") Failed, Error: " + strerror(ENODEV) + ", pEthName: vynone.\n"));
        cap = capture([&] { rc = VerIdAzav_Net_setEthXUp("vynone"); });
        // Changing a flag starts with reading the old ones, and that read already fails, so no
        // write is tried.
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("Net_setEthXUpOrDown", "SIOCGIFFLAGS Failed, pEthName: vynone\n"));
        cap = capture([&] { rc = VerIdAzav_Net_isDevRunning("vynone"); });
        EXPECT_EQ(rc, VY_FALSE);
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("Net_isDevUpOrRunning", "SIOCGIFFLAGS Failed, pEthName: vynone\n"));
    });
}

TEST(NetKernel, MacAddressSetAndRead)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create());
        const char *pIf = peer.localIf();
        LogLevelGuard g(0xFFFFFFFFu, 0);
        // 0x03 has the multicast bit set, which an interface address must not have. The library
        // clears it in this very array before it sends the request.
        uint8_t aMac[6] = {0x03, 0x11, 0x22, 0x33, 0x44, 0x55};
        int32_t rc = -5;
        auto cap = capture([&] { rc = VerIdAzav_Net_setMacArray(pIf, aMac); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(aMac[0], 0x02);
        // The line shows 02 and not 03, so the address is logged after its correction.
        EXPECT_EQ(normalize(cap.out), kLog.info("VerIdAzav_Net_setMacArray",
                                                "pEthName: vyveth0, 02:11:22:33:44:55.\n"));
        EXPECT_EQ(jsonMember(linkJson(pIf), "address"), "02:11:22:33:44:55");
        // The interface was up before, and changing the address does not take it down.
        EXPECT_TRUE(linkHasFlag(pIf, "UP")); // flags untouched

        char aText[18];
        uint8_t aRead[6];
        EXPECT_EQ(VerIdAzav_Net_getMacStr(pIf, aText), 0);
        EXPECT_STREQ(aText, "02:11:22:33:44:55");
        EXPECT_EQ(VerIdAzav_Net_getMacArray(pIf, aRead), 0);
        // aMac was changed by the set call, so it equals what the kernel now holds.
        EXPECT_EQ(memcmp(aRead, aMac, 6), 0);

        // Upper-case digits are accepted, and ip lists them in lower case. 0x0A is even, so no bit
        // needs clearing.
        EXPECT_EQ(VerIdAzav_Net_setMAC(pIf, "0A:BB:cc:00:00:01"), 0);
        EXPECT_EQ(jsonMember(linkJson(pIf), "address"), "0a:bb:cc:00:00:01");

        // The caller's array loses its multicast bit also when the request fails.
        uint8_t aFail[6] = {0x03, 0x11, 0x22, 0x33, 0x44, 0x55};
        cap = capture([&] { rc = VerIdAzav_Net_setMacArray("vynone", aFail); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(aFail[0], 0x02);
        EXPECT_EQ(normalize(cap.err), kLog.err("VerIdAzav_Net_setMacArray",
                                               "ioctl SIOCSIFHWADDR Failed, Eth:vynone, Err:" +
                                                   std::string(strerror(ENODEV)) + ".\n"));
        // A bad text is logged twice: first by the parser, then by the caller, which adds the
        // interface name.
        cap = capture([&] { rc = VerIdAzav_Net_setMAC(pIf, "zz"); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(
            normalize(cap.err),
            kLog.err("VerIdAzav_Net_macStr2Value", "Invalid pMacStr: zz\n") +
                kLog.err("VerIdAzav_Net_setMAC",
                         "VerIdAzav_Net_macStr2Value Failed, pMac: zz, pEthName: vyveth0.\n"));
        cap = capture([&] { rc = VerIdAzav_Net_getMacStr("vynone", aText); });
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("Net_getMacStrOrArray",
                           "ioctl <SIOCGIFHWADDR> Failed: " + std::string(strerror(ENODEV)) +
                               ", EthName: vynone!\n"));
    });
}

TEST(NetKernel, NetworkRoutes)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create("192.0.2.1/24"));
        const char *pIf = peer.localIf();
        LogLevelGuard g(0xFFFFFFFFu, 0);
        EXPECT_EQ(VerIdAzav_Net_addHostRoute(pIf, "198.51.100.77", "255.255.255.0"), 0);
        // Adding a route that already exists counts as success here, unlike the default route in
        // the next test, where a repetition returns -1.
        EXPECT_EQ(VerIdAzav_Net_addHostRoute(pIf, "198.51.100.77", "255.255.255.0"), 0);
        EXPECT_TRUE(hasRoute("198.51.100.0/24 vyveth0"));
        // /proc/net/route prints the address as one machine word. On a little-endian machine the
        // bytes C6 33 64 00 read as 006433C6.
        EXPECT_NE(vy::test::readFile("/proc/net/route").find("vyveth0\t006433C6"),
                  std::string::npos);
        // This is a text search in the routing table, so a word from its heading is found as well,
        // as the next check shows.
        EXPECT_EQ(VerIdAzav_Net_isExistInRoute("vyveth0"), VY_TRUE);
        EXPECT_EQ(VerIdAzav_Net_isExistInRoute("Iface"), VY_TRUE); // the header line counts
        EXPECT_EQ(VerIdAzav_Net_isExistInRoute("vynowhere"), VY_FALSE);

        // The metric's low 16 bits (the kernel lists metric - 1 of the old route interface).
        EXPECT_EQ(
            VerIdAzav_Net_addHostRouteWithMetric(pIf, "198.18.5.0", "255.255.0.0", 0x10000 + 8), 0);
        EXPECT_TRUE(hasRoute("198.18.0.0/16 vyveth0 metric 7"))
            << ::testing::PrintToString(routes());

        // The unmasked destination is not a route: the kernel refuses it.
        uint32_t host = inet_addr("198.51.100.77");
        uint32_t mask = inet_addr("255.255.255.0");
        int32_t rc = 0;
        // The U32 form passes the destination as given, unlike deleteHostRoute, which applies the
        // mask first. A destination with host bits set is invalid for the kernel.
        auto cap = capture([&] { rc = VerIdAzav_Net_deleteHostRouteU32(pIf, host, mask); });
        EXPECT_EQ(rc, -1);
        // Both addresses are printed as the raw 32-bit values, so hex() receives them without
        // conversion.
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("Net_deleteHostRoute", "SIOCDELRT Failed, Eth:vyveth0, HostIp: 0x" +
                                                      hex(host) + ", Netmask: 0x" + hex(mask) +
                                                      ".\n"));
        EXPECT_TRUE(hasRoute("198.51.100.0/24 vyveth0"));
        // The same host address works here, because it is masked to the network before the
        // request.
        EXPECT_EQ(VerIdAzav_Net_deleteHostRoute(pIf, "198.51.100.77", "255.255.255.0"), 0);
        EXPECT_FALSE(hasRoute("198.51.100.0/24 vyveth0"));
        // The deletion names no metric, and a request without one also matches the route listed
        // with metric 7.
        EXPECT_EQ(VerIdAzav_Net_deleteHostRouteU32(pIf, inet_addr("198.18.0.0"),
                                                   inet_addr("255.255.0.0")),
                  0);
        EXPECT_FALSE(hasRoute("198.18.0.0/16 vyveth0 metric 7"));

        cap = capture(
            [&] { rc = VerIdAzav_Net_addHostRoute("vynone", "198.51.100.1", "255.0.0.0"); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("Net_addHostRoute",
                           "SIOCADDRT Failed, Eth:vynone, HostIp:198.51.100.1, Netmask:255.0.0.0, "
                           "errno:" +
                               std::string(strerror(ENODEV)) + "\n"));
    });
}

TEST(NetKernel, DefaultRoutes)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create("192.0.2.1/24"));
        const char *pIf = peer.localIf();
        LogLevelGuard g(0xFFFFFFFFu, 0);
        // Without gateway (null or empty text): an on-link default route.
        EXPECT_EQ(VerIdAzav_Net_addGateway(pIf, nullptr), 0);
        // The line has neither gateway nor metric, which shows that both were left out of the
        // request.
        EXPECT_TRUE(hasRoute("default vyveth0")) << ::testing::PrintToString(routes());
        int32_t rc = 0;
        auto cap = capture([&] { rc = VerIdAzav_Net_addGateway(pIf, ""); });
        EXPECT_EQ(rc, -1); // already there
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("Net_addGatewayAndMetric",
                           "SetGateWay SIOCADDRT Failed, Err:" + std::string(strerror(EEXIST)) +
                               ", pEthName: vyveth0\n"));
        // After this the table has no default route, which the silent second removal below depends
        // on.
        EXPECT_EQ(VerIdAzav_Net_deleteDefaultRoute(pIf), 0);
        EXPECT_FALSE(hasRoute("default vyveth0"));
        // No default route left: -1 and nothing logged.
        cap = capture([&] { rc = VerIdAzav_Net_deleteDefaultRoute(pIf); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(cap.err + cap.out, "");

        // Through a gateway, with a metric above 65535.
        EXPECT_EQ(VerIdAzav_Net_addDefaultRoute(pIf, "192.0.2.254", 0x10000 + 21), 0);
        // 0x10000 + 21 keeps 21 in its low 16 bits, and the kernel lists one less, 20.
        EXPECT_TRUE(hasRoute("default vyveth0 via 192.0.2.254 metric 20"))
            << ::testing::PrintToString(routes());
        // The two default routes differ in metric, so the kernel accepts the second, and the
        // removal has to work on more than one interface.
        EXPECT_EQ(VerIdAzav_Net_addGateway("lo", ""), 0);
        EXPECT_TRUE(hasRoute("default lo"));
        EXPECT_EQ(VerIdAzav_Net_deleteAllDefaultRoutes(), 0);
        // Searching backwards from position 0 can only match at the start of the line, where the
        // destination stands.
        for (const auto &r : routes())
            EXPECT_NE(r.rfind("default", 0), 0u) << r;
    });
}

// The AF_INET address of a route request's member.
uint32_t routeIp(const sockaddr &sa, sa_family_t *pFamily = nullptr)
{
    // Copied because a generic sockaddr should not be read through a pointer to another type; both
    // structures are 16 bytes long.
    sockaddr_in sin;
    memcpy(&sin, &sa, sizeof sin);
    if (pFamily)
        *pFamily = sin.sin_family;
    return sin.sin_addr.s_addr;
}

// Route requests of the calls in body, as the library passed them to the kernel.
std::vector<fake::RouteRequest> recordRoutes(const std::function<void()> &body)
{
    // Requests kept from an earlier recording would spoil the count, so the list is emptied first.
    fake::g_routes.clear();
    fake::g_bRecordRoutes = true;
    body();
    fake::g_bRecordRoutes = false;
    // Returned as a copy, so a caller may keep it while the next recording clears the global list.
    return fake::g_routes;
}

TEST(NetKernel, RouteRequestsAsPassed)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create("192.0.2.1/24"));
        const char *pIf = peer.localIf();
        LogLevelGuard g(0, 0);
        struct Case {
            const char *pWhat;
            std::function<void()> call;
            unsigned long request;
            const char *pDst;
            sa_family_t maskFamily; // 0: no genmask
            const char *pMask;
            const char *pGateway; // null: no gateway member
            uint16_t flags;
            int16_t metric;
        } cases[] = {
            {.pWhat = "network route, metric's low 16 bits",
             .call =
                 [&] {
                     VerIdAzav_Net_addHostRouteWithMetric(pIf, "198.51.100.77", "255.255.255.0",
                                                          0x10005);
                 },
             .request = SIOCADDRT,
             .pDst = "198.51.100.0",
             .maskFamily = AF_INET,
             .pMask = "255.255.255.0",
             .pGateway = nullptr,
             .flags = 0x21,
             .metric = 5},
            {.pWhat = "masked deletion",
             .call = [&] { VerIdAzav_Net_deleteHostRoute(pIf, "198.51.100.77", "255.255.255.0"); },
             .request = SIOCDELRT,
             .pDst = "198.51.100.0",
             .maskFamily = AF_INET,
             .pMask = "255.255.255.0",
             .pGateway = nullptr,
             .flags = 0x21,
             .metric = 0},
            {.pWhat = "unmasked deletion",
             .call =
                 [&] {
                     VerIdAzav_Net_deleteHostRouteU32(pIf, inet_addr("198.51.100.77"),
                                                      inet_addr("255.255.255.0"));
                 },
             .request = SIOCDELRT,
             .pDst = "198.51.100.77",
             .maskFamily = AF_INET,
             .pMask = "255.255.255.0",
             .pGateway = nullptr,
             .flags = 0x21,
             .metric = 0},
            {.pWhat = "default route without gateway",
             .call = [&] { VerIdAzav_Net_addGateway(pIf, ""); },
             .request = SIOCADDRT,
             .pDst = "0.0.0.0",
             .maskFamily = 0,
             .pMask = "0.0.0.0",
             .pGateway = nullptr,
             .flags = 0x21,
             .metric = 0},
            {.pWhat = "default route through a gateway",
             .call = [&] { VerIdAzav_Net_addDefaultRoute(pIf, "192.0.2.254", 9); },
             .request = SIOCADDRT,
             .pDst = "0.0.0.0",
             .maskFamily = 0,
             .pMask = "0.0.0.0",
             .pGateway = "192.0.2.254",
             .flags = 0x23,
             .metric = 9},
            {.pWhat = "default route deletion",
             .call = [&] { VerIdAzav_Net_deleteDefaultRoute(pIf); },
             .request = SIOCDELRT,
             .pDst = "0.0.0.0",
             .maskFamily = 0,
             .pMask = "0.0.0.0",
             .pGateway = nullptr,
             .flags = 0x23,
             .metric = 0},
        };
        for (const auto &c : cases) {
            auto reqs = recordRoutes(c.call);
            ASSERT_EQ(reqs.size(), 1u) << c.pWhat;
            const rtentry &rt = reqs[0].rt;
            EXPECT_FALSE(reqs[0].bIPv6) << c.pWhat;
            EXPECT_EQ(reqs[0].request, c.request) << c.pWhat;
            sa_family_t family = 99;
            EXPECT_EQ(routeIp(rt.rt_dst, &family), inet_addr(c.pDst)) << c.pWhat;
            EXPECT_EQ(family, AF_INET) << c.pWhat;
            EXPECT_EQ(routeIp(rt.rt_genmask, &family), inet_addr(c.pMask)) << c.pWhat;
            EXPECT_EQ(family, c.maskFamily) << c.pWhat;
            EXPECT_EQ(routeIp(rt.rt_gateway, &family), c.pGateway ? inet_addr(c.pGateway) : 0u)
                << c.pWhat;
            EXPECT_EQ(family, c.pGateway ? AF_INET : 0) << c.pWhat;
            EXPECT_EQ(rt.rt_flags, c.flags) << c.pWhat;
            EXPECT_EQ(rt.rt_metric, c.metric) << c.pWhat;
            EXPECT_STREQ(rt.rt_dev, pIf) << c.pWhat;
        }
    });
}

TEST(NetKernel, Ipv6GatewayRemovalRequests)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create());
        const char *pIf = peer.localIf();
        // nodad skips duplicate address detection. Otherwise the address would stay tentative for
        // a while, and requests that depend on it could fail.
        ASSERT_EQ(ip({"-6", "addr", "add", "2001:db8:1:2::5/64", "dev", pIf, "nodad"}), 0);
        in6_addr gw;
        ASSERT_EQ(inet_pton(AF_INET6, "2001:db8:1:2::fe", &gw), 1);
        LogLevelGuard g(0, 0);
        // No such routes: the first request (length and flags from the prefix text) fails and
        // the ::/0 request decides.
        struct Case {
            const char *pPrefix;
            // The text is read digit by digit and limited to 128, so "200" gives 128. The x in
            // "6x" counts as 0 in its place, which makes 60. An empty or four-character text gives
            // 0.
            uint16_t dstLen;
            // 0x3 is RTF_UP with RTF_GATEWAY. A length of 128 names a single host and adds
            // RTF_HOST, 0x4.
            uint32_t flags;
        } cases[] = {{"128", 128, 0x7}, {"200", 128, 0x7}, {"64", 64, 0x3},
                     {"6x", 60, 0x3},   {"", 0, 0x3},      {"1000", 0, 0x3}};
        for (const auto &c : cases) {
            int32_t rc = 5;
            auto reqs = recordRoutes(
                [&] { rc = VerIdAzav_Net_deleteGatewayIPv6(pIf, c.pPrefix, "2001:db8:1:2::fe"); });
            EXPECT_EQ(rc, -1) << c.pPrefix;
            // Checked before the two references are taken, as these need both elements.
            ASSERT_EQ(reqs.size(), 2u) << c.pPrefix;
            const in6_rtmsg &first = reqs[0].rt6;
            const in6_rtmsg &second = reqs[1].rt6;
            EXPECT_TRUE(reqs[0].bIPv6 && reqs[1].bIPv6);
            EXPECT_EQ(reqs[0].request, static_cast<unsigned long>(SIOCDELRT));
            EXPECT_EQ(first.rtmsg_dst_len, c.dstLen) << c.pPrefix;
            EXPECT_EQ(first.rtmsg_flags, c.flags) << c.pPrefix;
            // The second request is the same for each prefix text: the default route, without the
            // host flag.
            EXPECT_EQ(second.rtmsg_dst_len, 0) << c.pPrefix;
            EXPECT_EQ(second.rtmsg_flags, 0x3u) << c.pPrefix;
            for (const in6_rtmsg *p : {&first, &second}) {
                EXPECT_EQ(memcmp(&p->rtmsg_gateway, &gw, sizeof gw), 0) << c.pPrefix;
                EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&p->rtmsg_dst)) << c.pPrefix;
                // The removal asks for the same metric 1 that the addition sets, so it aims at
                // routes of that kind.
                EXPECT_EQ(p->rtmsg_metric, 1u) << c.pPrefix;
                // Index 0 means no particular interface; the name passed to the call does not get
                // into the request.
                EXPECT_EQ(p->rtmsg_ifindex, 0) << c.pPrefix;
            }
        }
        // A first request that finds its route ends the removal: the second is not sent.
        ASSERT_EQ(ip({"-6", "route", "add", "::/64", "via", "2001:db8:1:2::fe", "dev", pIf,
                      "metric", "1"}),
                  0);
        int32_t rc = 5;
        auto reqs = recordRoutes(
            [&] { rc = VerIdAzav_Net_deleteGatewayIPv6(pIf, "64", "2001:db8:1:2::fe"); });
        // The route was added above with metric 1 and length 64, as the first request describes
        // it, so the kernel finds it.
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(reqs.size(), 1u);
        EXPECT_FALSE(hasRoute("::/64 vyveth0 via 2001:db8:1:2::fe metric 1", true));
        // The addition: ::/0 through the gateway, metric 1, flags 0x3, no interface.
        reqs =
            recordRoutes([&] { rc = VerIdAzav_Net_addGatewayIPv6(pIf, "x", "2001:db8:1:2::fe"); });
        // The prefix text "x" has no effect on an addition; the length below is 0 as for any
        // default route.
        EXPECT_EQ(rc, 0);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].request, static_cast<unsigned long>(SIOCADDRT));
        EXPECT_EQ(reqs[0].rt6.rtmsg_dst_len, 0);
        EXPECT_EQ(reqs[0].rt6.rtmsg_flags, 0x3u);
        EXPECT_EQ(reqs[0].rt6.rtmsg_metric, 1u);
        EXPECT_EQ(reqs[0].rt6.rtmsg_ifindex, 0);
    });
}

TEST(NetKernel, DefaultRouteRemovalTreatsTheFirstTenListed)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        // Six pairs are twelve interfaces, and with lo thirteen, enough to go beyond the ten that
        // the removal handles.
        for (int i = 0; i < 6; ++i) {
            std::string a = "vyd" + std::to_string(i) + "a";
            std::string b = "vyd" + std::to_string(i) + "b";
            ASSERT_EQ(ip({"link", "add", "name", a, "type", "veth", "peer", "name", b}), 0);
            ASSERT_EQ(ip({"link", "set", a, "up"}), 0);
            ASSERT_EQ(ip({"link", "set", b, "up"}), 0);
        }
        NetDevInfo devs[16];
        // Uses the library's own list, as the removal depends on the order of that listing and not
        // on the names. The indices 1, 9 and 10 below count from 0.
        ASSERT_EQ(VerIdAzav_Net_getNetDevices(devs, 16), 13);
        // Default routes on the second, the tenth and the eleventh interface listed.
        for (int i : {1, 9, 10})
            ASSERT_EQ(ip({"route", "add", "default", "dev", devs[i].name, "metric",
                          std::to_string(100 + i)}),
                      0)
                << devs[i].name;
        LogLevelGuard g(0, 0);
        // The result is 0 although a default route is left over, so success does not mean that the
        // table has none.
        EXPECT_EQ(VerIdAzav_Net_deleteAllDefaultRoutes(), 0);
        // Each route got 100 plus its index as metric, which lets the three exist side by side and
        // be told apart here.
        EXPECT_FALSE(hasRoute(std::string("default ") + devs[1].name + " metric 101"));
        EXPECT_FALSE(hasRoute(std::string("default ") + devs[9].name + " metric 109"));
        // Index 10 is the eleventh interface, just past the limit, while index 9 above is the last
        // one within it.
        EXPECT_TRUE(hasRoute(std::string("default ") + devs[10].name + " metric 110"))
            << ::testing::PrintToString(routes());
    });
}

TEST(NetKernel, UnreadableListings)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        // An "eth0" with a default route, for the fallback list of the default-route removal.
        ASSERT_EQ(ip({"link", "add", "name", "eth0", "type", "veth", "peer", "name", "vyl1"}), 0);
        // The interface must be up before the kernel accepts a route through it.
        ASSERT_EQ(ip({"link", "set", "eth0", "up"}), 0);
        ASSERT_EQ(ip({"route", "add", "default", "dev", "eth0"}), 0);
        // This process's /proc/net (/proc/self/net) hidden under an empty tmpfs.
        auto r = vy::test::runInMountNamespace({"/proc/self/net"}, [] {
            LogLevelGuard g(0xFFFFFFFFu, 0);
            NetDevInfo devs[4];
            // The pattern shows below that even the fallback clears the array before it fills in
            // one entry.
            memset(devs, 0x5A, sizeof devs);
            int32_t n = -5;
            auto cap = capture([&] { n = VerIdAzav_Net_getNetDevices(devs, 4); });
            // An unreadable list is not an error for the caller: the result is a single entry for
            // eth0, with an error line in the log.
            EXPECT_EQ(n, 1);
            EXPECT_STREQ(devs[0].name, "eth0");
            EXPECT_EQ(devs[0].bSupported, 1);
            EXPECT_EQ(devs[0].bSecondary, 0);
            EXPECT_EQ(devs[1].name[0], 0); // the whole array zero-filled
            EXPECT_EQ(normalize(cap.err),
                      kLog.err("VerIdAzav_Net_getNetDevices", "Open() Failed: /proc/net/dev!\n"));

            const std::string noEnt = strerror(ENOENT);
            // Both outputs start with a known word, so a failing reader that writes to them would
            // be noticed.
            char aLen[8] = "keep";
            char aAddr[64] = "keep";
            struct Case {
                std::function<int32_t()> call;
                int32_t expected;
                std::string err;
            } cases[] = {
                {[] { return VerIdAzav_Net_isDevExist("eth0"); }, VY_FALSE,
                 kLog.err("VerIdAzav_Net_isDevExist",
                          "Open() Failed: /proc/net/dev, pEthName: eth0!\n")},
                {[] { return VerIdAzav_Net_isExistInRoute("eth0"); }, VY_FALSE,
                 kLog.err("VerIdAzav_Net_isExistInRoute",
                          "fopen Failed: /proc/net/route, Error: " + noEnt + ", pEthName: eth0.")},
                {[&] { return VerIdAzav_Net_getHostIPv6("eth0", aLen, aAddr, sizeof aAddr); }, -1,
                 ""},
                {[&] { return VerIdAzav_Net_getGatewayIPv6("eth0", aLen, aAddr, sizeof aAddr); },
                 -1,
                 kLog.err("VerIdAzav_Net_getGatewayIPv6",
                          "fopen /proc/net/ipv6_route error, pEthName: eth0\n")},
            };
            for (const auto &c : cases) {
                int32_t rc = -5;
                cap = capture([&] { rc = c.call(); });
                EXPECT_EQ(rc, c.expected) << c.err;
                // The four readers differ when their listing cannot be opened: getHostIPv6 returns
                // -1 without a word, the others log the path.
                EXPECT_EQ(normalize(cap.err), c.err);
            }
            EXPECT_STREQ(aLen, "keep");
            EXPECT_STREQ(aAddr, "keep");

            // The removal falls back to "eth0" and removes its default route.
            cap = capture([&] { EXPECT_EQ(VerIdAzav_Net_deleteAllDefaultRoutes(), 0); });
            // The ip tool gets its routes from the kernel by netlink and not from /proc/net, so it
            // still works while that directory is hidden.
            EXPECT_FALSE(hasRoute("default eth0"));
            // The body runs in a child process, whose test failures the parent does not see; the
            // exit status has to carry them.
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        // Where no mount namespace can be made, the test prints the reason and ends without a
        // failure.
        if (!r.available) {
            printf("mount namespace unavailable: %s\n", r.reason.c_str());
            return;
        }
        // Adds the child's output to the message, since that is where the failed checks are
        // described.
        EXPECT_EQ(r.child.status, 0) << r.child.out << r.child.err;
    });
}

TEST(NetKernel, Ipv6AddressesAndPrefixTexts)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create());
        const char *pIf = peer.localIf();
        LogLevelGuard g(0xFFFFFFFFu, 0);
        struct Case {
            const char *pPrefix;
            const char *pAddr;
            // A format text: %02x takes the interface index in hexadecimal. The last field is the
            // prefix length in hexadecimal too: 40 is 64, 80 is 128 and 3c is 60.
            const char *pListed; // as /proc/net/if_inet6 lists it, with the prefix length
        } cases[] = {
            {"64", "2001:db8:0:1::5", "20010db8000000010000000000000005 %02x 40"},
            {"200", "2001:db8:0:2::5", "20010db8000000020000000000000005 %02x 80"},
            {"6x", "2001:db8:0:3::5", "20010db8000000030000000000000005 %02x 3c"},
        };
        // atoi gives 0 for an empty text, and 0 is no valid index, so the check below also catches
        // an interface that was not found.
        int ifIndex = atoi(jsonMember(linkJson(pIf), "ifindex").c_str());
        ASSERT_GT(ifIndex, 0);
        for (const auto &c : cases) {
            int32_t rc = -5;
            auto cap = capture([&] { rc = VerIdAzav_Net_setHostIPv6(pIf, c.pPrefix, c.pAddr); });
            EXPECT_EQ(rc, 0) << c.pPrefix << cap.err;
            // The log repeats the prefix text as given, not the number used: it says 200 where the
            // kernel gets 128.
            EXPECT_EQ(normalize(cap.out), kLog.info("VerIdAzav_Net_setHostIPv6",
                                                    std::string("pEthName: vyveth0, refixlen ") +
                                                        c.pPrefix + ", ip " + c.pAddr + "\n"));
            char aListed[64];
            snprintf(aListed, sizeof aListed, c.pListed, ifIndex);
            // Address, index and length are compared as one string, so a match cannot mix the
            // fields of two entries.
            EXPECT_NE(vy::test::readFile("/proc/net/if_inet6").find(aListed), std::string::npos)
                << aListed;
        }
        // The empty text and "1000" read as -1, clamped to 0: a /0 address.
        for (const char *pPrefix : {"", "1000"}) {
            EXPECT_EQ(capture([&] {
                          EXPECT_EQ(VerIdAzav_Net_setHostIPv6(pIf, pPrefix, "2001:db8::9"), 0);
                      }).err,
                      "");
            char aListed[64];
            snprintf(aListed, sizeof aListed, "20010db8000000000000000000000009 %02x 00", ifIndex);
            EXPECT_NE(vy::test::readFile("/proc/net/if_inet6").find(aListed), std::string::npos)
                << pPrefix;
            // Both rounds use the same address, so it has to go before the second round can add it
            // again. The removal reads the prefix text in the same way.
            EXPECT_EQ(VerIdAzav_Net_deleteHostIPv6(pIf, pPrefix, "2001:db8::9"), 0);
        }
        // A text that is not IPv6 goes to the kernel as ::, which refuses it.
        int32_t rc = 0;
        // Dotted IPv4 text is no IPv6 address, but the failure comes from the kernel and not from
        // a check of the text.
        auto cap = capture([&] { rc = VerIdAzav_Net_setHostIPv6(pIf, "64", "192.0.2.1"); });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(normalize(cap.err).find("]: ioctl sockfd6 SIOCSIFADDR add ipv6 Err: "),
                  std::string::npos);

        EXPECT_EQ(VerIdAzav_Net_deleteHostIPv6(pIf, "64", "2001:db8:0:1::5"), 0);
        EXPECT_EQ(vy::test::readFile("/proc/net/if_inet6").find("20010db8000000010000000000000005"),
                  std::string::npos);
        // The address is already gone, so a repeated removal is an error and not a silent success.
        cap = capture([&] { rc = VerIdAzav_Net_deleteHostIPv6(pIf, "64", "2001:db8:0:1::5"); });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(normalize(cap.err).find("ioctl sockfd6 SIOCSIFADDR del ipv6 Err: "),
                  std::string::npos);
    });
}

// The conversion's debug line is the exported operation's.
TEST(NetKernel, Ipv6AddressConversionLineIsTheOperations)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create());
        const char *pIf = peer.localIf();
        LogLevelGuard g(0xFFFFFFFFu, 1);
        const std::string line = "inet_pton successful, pEthName: vyveth0!\n";
        int32_t rc = -5;
        auto cap = capture([&] { rc = VerIdAzav_Net_setHostIPv6(pIf, "64", "2001:db8:0:7::5"); });
        EXPECT_EQ(rc, 0) << cap.err;
        EXPECT_EQ(normalize(cap.out),
                  kLog.info("VerIdAzav_Net_setHostIPv6",
                            "pEthName: vyveth0, refixlen 64, ip 2001:db8:0:7::5\n") +
                      kLog.dbg("VerIdAzav_Net_setHostIPv6", line));
        cap = capture([&] { rc = VerIdAzav_Net_deleteHostIPv6(pIf, "64", "2001:db8:0:7::5"); });
        EXPECT_EQ(rc, 0) << cap.err;
        EXPECT_EQ(normalize(cap.out), kLog.dbg("VerIdAzav_Net_deleteHostIPv6", line));
    });
}

TEST(NetKernel, Ipv6HostAddressAndDerivedGateway)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create());
        const char *pIf = peer.localIf();
        LogLevelGuard g(0xFFFFFFFFu, 0);
        // Only link-local (and, after the route, ::/0 through a link-local gateway).
        for (int i = 0;
             i < 100 && vy::test::readFile("/proc/net/if_inet6").find(pIf) == std::string::npos;
             ++i)
            usleep(10000);
        // Known contents for both outputs; they must survive the calls that find nothing to
        // report.
        char aLen[8] = "keep";
        char aAddr[64] = "keep";
        // With only a link-local address the call returns 0 and leaves both outputs alone. A
        // caller that needs to know whether an address was found has to preset them.
        EXPECT_EQ(VerIdAzav_Net_getHostIPv6(pIf, aLen, aAddr, sizeof aAddr), 0);
        EXPECT_STREQ(aLen, "keep");
        EXPECT_STREQ(aAddr, "keep");
        ASSERT_EQ(ip({"-6", "route", "add", "default", "via", "fe80::1", "dev", pIf}), 0);
        std::string table = vy::test::readFile("/proc/net/ipv6_route");
        // The multicast route ff00::/8 is in the table too. The assertion makes sure of it, so
        // that the -1 below also shows that this entry is not taken for a network with a gateway.
        ASSERT_NE(table.find("ff000000000000000000000000000000 08"), std::string::npos) << table;
        // Unlike getHostIPv6, this reader answers -1 when there is nothing suitable, even though a
        // default route through fe80::1 exists.
        EXPECT_EQ(VerIdAzav_Net_getGatewayIPv6(pIf, aLen, aAddr, sizeof aAddr), -1);
        EXPECT_STREQ(aAddr, "keep");

        // A global address with its /64.
        ASSERT_EQ(ip({"-6", "addr", "add", "2001:db8:1:2::5/64", "dev", pIf, "nodad"}), 0);
        EXPECT_EQ(VerIdAzav_Net_getHostIPv6(pIf, aLen, aAddr, sizeof aAddr), 0);
        EXPECT_STREQ(aLen, "64");
        EXPECT_STREQ(aAddr, "2001:db8:1:2::5");
        // The kernel added this route by itself together with the address; the gateway below is
        // worked out from its prefix.
        EXPECT_TRUE(hasRoute("2001:db8:1:2::/64 vyveth0 metric 256", true));
        EXPECT_EQ(VerIdAzav_Net_getGatewayIPv6(pIf, aLen, aAddr, sizeof aAddr), 0);
        EXPECT_STREQ(aLen, "64");
        // No such gateway was configured. The address is the network 2001:db8:1:2:: with 1 as its
        // last part.
        EXPECT_STREQ(aAddr, "2001:db8:1:2::1");
        // Outputs too small for the text are refused, not overrun.
        char aSmall[8] = "keep";
        // The text has 15 characters and needs 16 bytes with its terminator, so 8 cannot hold it.
        auto cap = capture([&] { EXPECT_EQ(VerIdAzav_Net_getHostIPv6(pIf, aLen, aSmall, 8), -1); });
        EXPECT_STREQ(aSmall, "keep");
        // The message shows the address in full groups, the form it has before inet_ntop shortens
        // it.
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("VerIdAzav_Net_getHostIPv6",
                           "inet_ntop Failed: 2001:0db8:0001:0002:0000:0000:0000:0005, pEthName: "
                           "vyveth0\n"));
    });
}

TEST(NetKernel, Ipv6Gateways)
{
    VY_SKIP_WITHOUT_NETNS();
    VY_IN_NETNS([] {
        PeerNs peer;
        ASSERT_TRUE(peer.create());
        const char *pIf = peer.localIf();
        ASSERT_EQ(ip({"-6", "addr", "add", "2001:db8:1:2::5/64", "dev", pIf, "nodad"}), 0);
        LogLevelGuard g(0xFFFFFFFFu, 0);
        EXPECT_EQ(VerIdAzav_Net_addGatewayIPv6(pIf, "ignored", "2001:db8:1:2::fe"), 0);
        // The prefix text "ignored" had no effect: the route is the default one, with the fixed
        // metric 1.
        EXPECT_TRUE(hasRoute("default vyveth0 via 2001:db8:1:2::fe metric 1", true))
            << ::testing::PrintToString(routes(true));
        int32_t rc = 0;
        auto cap =
            capture([&] { rc = VerIdAzav_Net_addGatewayIPv6(pIf, nullptr, "2001:db8:1:2::fe"); });
        EXPECT_EQ(rc, -1);
        // Repeating the addition is an error here, as with the IPv4 default route, while
        // addHostRoute accepts a repetition.
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("VerIdAzav_Net_addGatewayIPv6",
                           "ioctl SIOCADDRT error add GatewayIpv6 Err: " +
                               std::string(strerror(EEXIST)) + ", pEthName: vyveth0!\n"));
        // "128": the host route through the gateway is not there; the ::/0 request decides.
        EXPECT_EQ(VerIdAzav_Net_deleteGatewayIPv6(pIf, "128", "2001:db8:1:2::fe"), 0);
        // Length 128 did not match the default route, so its removal proves that the second
        // request, for ::/0, was sent.
        EXPECT_FALSE(hasRoute("default vyveth0 via 2001:db8:1:2::fe metric 1", true));
        // Both requests find nothing this time, so the result is that of the last one, ESRCH.
        cap = capture([&] { rc = VerIdAzav_Net_deleteGatewayIPv6(pIf, "64", "2001:db8:1:2::fe"); });
        EXPECT_EQ(rc, -1);
        // The text names SIOCADDRT although a deletion failed; the log is compared as it is
        // printed.
        EXPECT_EQ(normalize(cap.err),
                  kLog.err("VerIdAzav_Net_deleteGatewayIPv6",
                           "ioctl SIOCADDRT error del GatewayIpv6 Err: " +
                               std::string(strerror(ESRCH)) + ", pEthName: vyveth0!\n"));
        // A name that does not resolve is reported, and the request goes on with ::.
        cap = capture(
            [&] { rc = VerIdAzav_Net_addGatewayIPv6(pIf, nullptr, "no-such-host.invalid"); });
        // The failed name lookup does not end the call; the -1 comes from the request that follows
        // it.
        EXPECT_EQ(rc, -1);
        std::string err = normalize(cap.err);
        // The search stops before the resolver's own words, which depend on how the system looks
        // up names.
        EXPECT_NE(err.find("[Net_inet6Resolve]: pName: no-such-host.invalid, getaddrinfo Err: "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("[VerIdAzav_Net_addGatewayIPv6]: Net_inet6Resolve no-such-host.invalid, "
                           "pEthName: vyveth0\033[0m"),
                  std::string::npos)
            << err;
    });
}

} // namespace net_test
