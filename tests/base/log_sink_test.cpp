// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/child.hpp"
#include "support/mount_ns.hpp"
#include "support/version_lines.hpp"

namespace log_sink_test
{

// Checks where log lines go while a sink callback is installed, and that the default streams take
// over again once it is removed. The tests provoke lines through library calls, catch stdout and
// stderr with capture(), and compare them with what a collector, a counter or a datagram socket
// received. The installed sink is shared by the whole process, so a test has to remove its own
// before the object behind pArg goes away. Colour switching is checked on a separate program, the
// syslog sink against a private /dev.
const ModuleLines kListLog("vycomm_list.cpp");
const char kListGuard[] = "if (!pstListMgr->bCreated)\n";

struct Line {
    uint32_t level;
    std::string module;
    int32_t line;
    std::string func;
    std::string text;
};

// Collects every line it is handed.
struct Collector {
    std::mutex mu;
    std::vector<Line> lines;

    static void sink(void *pArg, uint32_t level, const char *pModule, int32_t line,
                     const char *pFunc, const char *pText)
    {
        Collector *self = static_cast<Collector *>(pArg);
        std::lock_guard<std::mutex> lock(self->mu);
        // Builds a std::string from each of the three pointers, so none may be null; lines without
        // an origin have to arrive with empty strings.
        self->lines.push_back({level, pModule, line, pFunc, pText});
    }
};

// Installs a sink for the scope, then restores the default output.
struct SinkGuard {
    SinkGuard(DebugSinkFuncPtr fn, void *pArg) { EXPECT_EQ(VerIdAzav_Debug_setSink(fn, pArg), 0); }
    ~SinkGuard() { VerIdAzav_Debug_setSink(nullptr, nullptr); }
};

// Lines of three kinds: an error, content pieces of one printed line, and nothing else.
void logSome()
{
    VerIdAzav_ListMgr_isEmpty(nullptr);
    char aArg[] = "ab";
    // One argument gives three content pieces: the header with the count, "\t#0, ab" and a bare
    // line break. With the error line above that makes four sink calls.
    ArgsMgr stArgs = {1, {aArg}};
    VerIdAzav_Packet_printArgsMgr("t", &stArgs);
}

TEST(LogSink, TakesEveryLineInsteadOfTheStreams)
{
    LogLevelGuard level(0xFFFFFFFFu, 0);
    Collector col;
    Captured c;
    {
        SinkGuard sink(Collector::sink, &col);
        c = capture(logSome);
    }
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    ASSERT_EQ(col.lines.size(), 4u);
    const Line &e = col.lines[0];
    EXPECT_EQ(e.level, VY_LEVEL_ERROR);
    EXPECT_EQ(e.module, "vycomm_list.cpp");
    EXPECT_GT(e.line, 0);
    EXPECT_EQ(e.func, "VerIdAzav_ListMgr_isEmpty");
    EXPECT_EQ(e.text, kListGuard);
    // Content lines carry no origin; exactly their text, without colour codes.
    const char *apTexts[] = {"@t, VerIdAzav_Packet_printArgsMgr: 1.", "\t#0, ab", "\n"};
    for (size_t i = 0; i < 3; ++i) {
        const Line &l = col.lines[i + 1];
        EXPECT_EQ(l.level, VY_LEVEL_CONTENT);
        EXPECT_EQ(l.module, "");
        EXPECT_EQ(l.line, 0);
        EXPECT_EQ(l.func, "");
        EXPECT_EQ(l.text, apTexts[i]);
    }
    // Removed again: the default output, byte for byte.
    c = capture(logSome);
    EXPECT_EQ(normalize(c.err), kListLog.err("VerIdAzav_ListMgr_isEmpty", kListGuard));
    EXPECT_EQ(c.out, contentLine("34", "@t, VerIdAzav_Packet_printArgsMgr: 1.") +
                         contentLine("34", "\t#0, ab") + contentLine("34", "\n"));
    EXPECT_EQ(col.lines.size(), 4u);
}

TEST(LogSink, LevelWordStillDecidesAndLongLinesArriveWhole)
{
    Collector col;
    // Declared after col, so it is destroyed first and the sink is gone before its collector.
    SinkGuard sink(Collector::sink, &col);
    {
        LogLevelGuard level(VY_LEVEL_CONTENT, 0);
        logSome();
    }
    ASSERT_EQ(col.lines.size(), 3u);
    EXPECT_EQ(col.lines[0].level, VY_LEVEL_CONTENT);
    {
        LogLevelGuard level(VY_LEVEL_ERROR, 0);
        logSome();
    }
    ASSERT_EQ(col.lines.size(), 4u);
    EXPECT_EQ(col.lines[3].level, VY_LEVEL_ERROR);
    // Longer than the C library writes at once.
    std::string big(50000, 'x');
    ArgsMgr stArgs = {1, {big.data()}};
    LogLevelGuard level(VY_LEVEL_CONTENT, 0);
    VerIdAzav_Packet_printArgsMgr("t", &stArgs);
    // Three more pieces make 4 + 3 = 7, at indexes 4 to 6. Index 5 is the argument: 5 characters
    // of prefix plus 50000, so 50005 in one call.
    ASSERT_EQ(col.lines.size(), 7u);
    EXPECT_EQ(col.lines[5].text, "\t#0, " + big);
}

// A sink that logs and tries to install another sink.
struct Reentrant {
    std::atomic<int> calls{0};
    std::atomic<int> setResult{0};
    static void sink(void *pArg, uint32_t, const char *, int32_t, const char *, const char *)
    {
        Reentrant *self = static_cast<Reentrant *>(pArg);
        self->calls++;
        // Were this line handed back to the sink, the call would recurse and calls would pass 1.
        VerIdAzav_ListMgr_isEmpty(nullptr);
        // Tried while the sink is still running; the test expects -1, a refusal, rather than a
        // deadlock.
        self->setResult = VerIdAzav_Debug_setSink(nullptr, nullptr);
    }
};

TEST(LogSink, LinesOfTheSinkItselfGoToTheDefaultOutput)
{
    LogLevelGuard level(0xFFFFFFFFu, 0);
    Reentrant re;
    Captured c;
    {
        SinkGuard sink(Reentrant::sink, &re);
        c = capture([] { VerIdAzav_ListMgr_isEmpty(nullptr); });
    }
    EXPECT_EQ(re.calls, 1);
    EXPECT_EQ(re.setResult, -1);
    // The sink's own line, coloured as ever; the outer line went to the sink.
    EXPECT_EQ(normalize(c.err), kListLog.err("VerIdAzav_ListMgr_isEmpty", kListGuard));
    EXPECT_EQ(c.out, "");
}

// Counts atomically, because four threads log at once while the main thread reads n.
struct Counter {
    std::atomic<long> n{0};
    static void sink(void *pArg, uint32_t, const char *, int32_t, const char *, const char *)
    {
        static_cast<Counter *>(pArg)->n++;
    }
};

TEST(LogSinkConcurrent, EveryLineReachesExactlyOneSinkAndAReplacedOneIsDone)
{
    LogLevelGuard level(VY_LEVEL_ERROR, 0);
    Counter a, b;
    ASSERT_EQ(VerIdAzav_Debug_setSink(Counter::sink, &a), 0);
    constexpr int kThreads = 4;
    constexpr long kLinesEach = 20000;
    std::atomic<bool> stop{false};
    {
        // Setting stop ends the logging loops before their count is reached, and the exact total
        // below would then fall short.
        Workers w([&] { stop = true; });
        for (int t = 0; t < kThreads; ++t)
            w.start([&] {
                for (long i = 0; i < kLinesEach && !stop; ++i)
                    VerIdAzav_ListMgr_isEmpty(nullptr);
            });
        for (int round = 0; round < 50; ++round) {
            // a is already installed, so round 0 switches to b, round 1 back to a, and so on;
            // every round really changes the target.
            Counter &now = round % 2 ? a : b;
            Counter &old = round % 2 ? b : a;
            ASSERT_EQ(VerIdAzav_Debug_setSink(Counter::sink, &now), 0);
            // Read after setSink() has returned: a call still running in the old sink, or a late
            // one, would raise n during the 200 microsecond pause.
            const long before = old.n;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            EXPECT_EQ(old.n, before) << "round " << round;
        }
        w.join();
    }
    VerIdAzav_Debug_setSink(nullptr, nullptr);
    // 4 * 20000 = 80000: a lost line makes the sum smaller, one delivered twice makes it larger.
    EXPECT_EQ(a.n + b.n, kThreads * kLinesEach);
}

// ---------------------------------------------------------------- NO_COLOR

std::string withoutColour(std::string text)
{
    // Cuts from the escape character through the next m, so "\033[35mOwner" loses 5 characters and
    // becomes "Owner"; the search then starts over.
    for (size_t at; (at = text.find('\033')) != std::string::npos;)
        text.erase(at, text.find('m', at) - at + 1);
    return text;
}

// normalizeVersion() for lines with or without colour codes (it finds the owner line by its
// colour): the plain owner line is coloured first and the codes dropped again afterwards.
std::string normalizeAnyVersion(const std::string &text)
{
    if (text.find('\033') != std::string::npos)
        return normalizeVersion(text);
    std::string coloured = text;
    const size_t at = coloured.find("Owner:");
    if (at != std::string::npos)
        coloured.insert(at, "\033[35m");
    return withoutColour(normalizeVersion(coloured));
}

TEST(NoColor, SetAndNotEmptyAtLoadDropsTheColourCodes)
{
    struct Case {
        std::string value;
        bool bColour;
    };
    // An empty value counts like an unset one, and "no" drops the colours just as "1" does: being
    // non-empty decides, not the meaning.
    const Case kCases[] = {{kUnset, true}, {"", true}, {"1", false}, {"no", false}};
    const std::string expOut = loadVersionLines("log_lines_host") + "done\n";
    const std::string expErr = kListLog.err("VerIdAzav_ListMgr_isEmpty", kListGuard);
    for (const Case &c : kCases) {
        // Every case needs a new process, because NO_COLOR takes effect when the library is
        // loaded.
        auto r = runProgram(hostPath("log_lines_host"), {},
                            {{"NO_COLOR", c.value}, {"VYCOMM_DEBUG_ON", kUnset}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(normalizeAnyVersion(r.out), c.bColour ? expOut : withoutColour(expOut))
            << c.value;
        EXPECT_EQ(normalize(r.err), c.bColour ? expErr : withoutColour(expErr)) << c.value;
    }
}

// ---------------------------------------------------------------- syslog

// A stand-in for the system log: a datagram socket at /dev/log (in a private /dev).
struct DevLog {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool bound = false;
    DevLog()
    {
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
        // A constructor has no result, so a failed socket() or bind() is remembered here for the
        // test to assert on before it logs.
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~DevLog() { close(fd); }
    // The next message, "" after a second without one.
    std::string next()
    {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 1000) != 1)
            return "";
        char aBuf[2048];
        // A datagram socket gives one message per recv(), so messages need no separator; anything
        // beyond 2048 bytes would be cut off.
        ssize_t n = recv(fd, aBuf, sizeof aBuf, 0);
        return n > 0 ? std::string(aBuf, static_cast<size_t>(n)) : "";
    }
};

// "<priority>" and what follows the identity of a message.
std::pair<int, std::string> parseMessage(const std::string &msg, const std::string &ident)
{
    // With the identity "vy-test", "<155>Jan  1 00:00:00 vy-test[42]: hi" becomes {155, "hi"}. The
    // search includes the bracket, so the sender has to log its process id.
    const size_t close = msg.find('>');
    const size_t at = msg.find(" " + ident + "[");
    // -1 cannot be a real priority, and returning the full message lets a failed check show what
    // arrived.
    if (msg.empty() || msg[0] != '<' || close == std::string::npos || at == std::string::npos)
        return {-1, msg};
    const size_t body = msg.find("]: ", at);
    if (body == std::string::npos)
        return {-1, msg};
    return {std::stoi(msg.substr(1, close - 1)), msg.substr(body + 3)};
}

TEST(LogSyslog, LinesReachTheSystemLogWithTheirPriority)
{
    expectInMountNamespace({"/dev"}, [] {
        DevLog devLog;
        ASSERT_TRUE(devLog.bound) << strerror(errno);
        LogLevelGuard level(0xFFFFFFFFu, 1);
        ASSERT_EQ(VerIdAzav_Debug_setSyslogSink("vy-test", LOG_LOCAL3), 0);
        Captured c = capture([] {
            logSome();
            char aSet[] = "0003abc";
            ArgsMgr stArgs = {};
            VerIdAzav_Packet_parseArgs(aSet, &stArgs); // debug lines
        });
        VerIdAzav_Debug_setSink(nullptr, nullptr);
        closelog();
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, "");
        // Sent messages wait in the socket queue and are read here in the order they were logged.
        // LOG_LOCAL3 | LOG_ERR is 152 | 3 = 155.
        auto err = parseMessage(devLog.next(), "vy-test");
        EXPECT_EQ(err.first, LOG_LOCAL3 | LOG_ERR);
        EXPECT_EQ(normalize(err.second),
                  "vycomm_list.cpp(N) [VerIdAzav_ListMgr_isEmpty]: if (!pstListMgr->bCreated)");
        // Content pieces alone, without their line ends; the bare line break sends nothing.
        for (const char *pText : {"@t, VerIdAzav_Packet_printArgsMgr: 1.", "\t#0, ab"}) {
            auto content = parseMessage(devLog.next(), "vy-test");
            EXPECT_EQ(content.first, LOG_LOCAL3 | LOG_DEBUG);
            EXPECT_EQ(content.second, pText);
        }
        // Had the bare line break been sent, its message would turn up here in place of the debug
        // line.
        auto dbg = parseMessage(devLog.next(), "vy-test");
        EXPECT_EQ(dbg.first, LOG_LOCAL3 | LOG_DEBUG);
        EXPECT_EQ(
            normalize(dbg.second).rfind("vycomm_packet.cpp(N) [VerIdAzav_Packet_parseArgs]: ", 0),
            0u)
            << dbg.second;
    });
}

TEST(LogSyslog, PriorityOfEachLevel)
{
    // The ready sink called directly; what openlog() was not given is LOG_USER.
    expectInMountNamespace({"/dev"}, [] {
        DevLog devLog;
        ASSERT_TRUE(devLog.bound) << strerror(errno);
        // LOG_PID adds the "[pid]" that parseMessage() looks for. openlog() may keep the pointer,
        // so the identity has to stay valid until closelog(), as a literal does.
        openlog("vy-levels", LOG_PID, LOG_USER);
        struct Case {
            uint32_t level;
            int priority;
            const char *pBody;
        };
        // Error, warning, info and debug keep their origin in front; the other four send the bare
        // text under the info or debug priority.
        const Case kCases[] = {
            {VY_LEVEL_ERROR, LOG_ERR, "m.cpp(7) [f]: text"},
            {VY_LEVEL_WARN, LOG_WARNING, "m.cpp(7) [f]: text"},
            {VY_LEVEL_INFO, LOG_INFO, "m.cpp(7) [f]: text"},
            {VY_LEVEL_DEBUG, LOG_DEBUG, "m.cpp(7) [f]: text"},
            {VY_LEVEL_OWNER, LOG_INFO, "text"},
            {VY_LEVEL_DATE_COMPILED, LOG_INFO, "text"},
            {VY_LEVEL_CONTENT, LOG_DEBUG, "text"},
            {VY_LEVEL_PING, LOG_DEBUG, "text"},
        };
        for (const Case &c : kCases) {
            // Both characters of the "\r\n" ending have to go, since the expected bodies end in
            // "text".
            VerIdAzav_Debug_syslogSink(nullptr, c.level, "m.cpp", 7, "f", "text\r\n");
            auto m = parseMessage(devLog.next(), "vy-levels");
            EXPECT_EQ(m.first, LOG_USER | c.priority) << c.level;
            EXPECT_EQ(m.second, c.pBody) << c.level;
        }
        closelog();
    });
}

} // namespace log_sink_test
