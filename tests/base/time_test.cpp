// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "support/child.hpp"

namespace time_test
{

const ModuleLines kLog("vycomm_time.cpp");

// Runs fn in a child whose local zone is tz; fn returns 0 when its checks hold.
int inZone(const char *tz, const std::function<int()> &fn)
{
    auto r = runInChild([&] {
        setenv("TZ", tz, 1);
        tzset();
        return fn();
    });
    EXPECT_EQ(r.err, "") << tz;
    return r.status;
}

std::string localFormat(time_t t, const char *fmt)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

// A date string taken now equals the format of one of the seconds around the call.
template <typename F> void expectNowFormatted(F fn, const char *fmt)
{
    time_t before = time(nullptr);
    char buf[64];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(fn(buf, sizeof buf), buf);
    time_t after = time(nullptr);
    std::string got = buf;
    EXPECT_TRUE(got == localFormat(before, fmt) || got == localFormat(after, fmt)) << got;
}

TEST(TimeClock, ReadingsAgreeWithTheSystem)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint64_t ref = (uint64_t)tv.tv_sec * 1000000 + tv.tv_usec;
    uint64_t us = VerIdAzav_Time_getNowUs();
    uint64_t ms = VerIdAzav_Time_getNowMs();
    EXPECT_GE(us, ref);
    EXPECT_LT(us - ref, 2000000u);
    EXPECT_LE(ms, VerIdAzav_Time_getNowUs() / 1000);
    EXPECT_GE(ms, ref / 1000);

    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t mono = (uint64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
    uint64_t bootUs = VerIdAzav_Time_getUsSinceBoot();
    uint64_t bootMs = VerIdAzav_Time_getMsSinceBoot();
    EXPECT_GE(bootUs, mono);
    EXPECT_LT(bootUs - mono, 2000000u);
    EXPECT_GE(bootMs, bootUs / 1000);
    EXPECT_LE(bootMs, VerIdAzav_Time_getUsSinceBoot() / 1000);

    double upSeconds = 0;
    FILE *fp = fopen("/proc/uptime", "r");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fscanf(fp, "%lf", &upSeconds), 1);
    fclose(fp);
    int64_t up = VerIdAzav_Time_getSecondsSinceBoot();
    EXPECT_GE(up + 1, (int64_t)upSeconds);
    EXPECT_LE(up, (int64_t)upSeconds + 2);
}

TEST(TimeClock, MonotonicDebugLine)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    auto c = capture([] { VerIdAzav_Time_getMsSinceBoot(); });
    const std::string head = kLog.dbg("VerIdAzav_Time_getMsSinceBoot", "");
    std::string out = normalize(c.out);
    ASSERT_EQ(out.compare(0, head.size() - 4, head, 0, head.size() - 4), 0) << out;
    unsigned long s = 0, ns = 0;
    char tail[8] = {0};
    ASSERT_EQ(sscanf(out.c_str() + head.size() - 4, "CLOCK_MONOTONIC: %lu, %lu%7s", &s, &ns, tail),
              3)
        << out;
    EXPECT_STREQ(tail, "\033[0m");
    EXPECT_LT(ns, 1000000000ul);
    EXPECT_EQ(c.err, "");

    LogLevelGuard off(0xFFFFFFFFu, 0);
    c = capture([] { VerIdAzav_Time_getUsSinceBoot(); });
    EXPECT_EQ(c.out, "");
}

TEST(TimeDate, StringsAndTruncation)
{
    expectNowFormatted(VerIdAzav_Time_getDateString, "%Y/%m/%d %a %H:%M:%S");
    expectNowFormatted(VerIdAzav_Time_getYMDHMSString, "%Y_%m_%d-%H_%M_%S");
    expectNowFormatted(VerIdAzav_Time_getYMDString, "%Y_%m_%d");
    expectNowFormatted(VerIdAzav_Time_getHMSString, "%H_%M_%S");

    char buf[8];
    memset(buf, 'X', sizeof buf);
    time_t now = time(nullptr);
    VerIdAzav_Time_getYMDString(buf, 5);
    EXPECT_STREQ(buf, localFormat(now, "%Y").c_str());
    memset(buf, 'X', sizeof buf);
    VerIdAzav_Time_getHMSString(buf, 0);
    EXPECT_EQ(buf[0], 'X');
}

TEST(TimeDate, PrintDateContentLines)
{
    time_t before = time(nullptr);
    auto c = capture([] { EXPECT_EQ(VerIdAzav_Time_printDate(), 0); });
    time_t after = time(nullptr);
    auto expected = [](time_t t) {
        return contentLine("34", localFormat(t, "%Y/%m/%d ")) +
               contentLine("34", localFormat(t, "%a %H:%M:%S\n"));
    };
    EXPECT_TRUE(c.out == expected(before) || c.out == expected(after)) << c.out;

    LogLevelGuard g(0xFFFFFFFFu & ~0x20000u, 1);
    c = capture([] { EXPECT_EQ(VerIdAzav_Time_printDate(), 0); });
    EXPECT_EQ(c.out, "");
}

TEST(TimeZone, MinutesEastAndWest)
{
    EXPECT_EQ(inZone("CST-8", [] { return VerIdAzav_Time_getZoneMinutes() == 480 ? 0 : 1; }), 0);
    EXPECT_EQ(inZone("NST+5:30", [] { return VerIdAzav_Time_getZoneMinutes() == -330 ? 0 : 1; }),
              0);
    EXPECT_EQ(inZone("UTC0", [] { return VerIdAzav_Time_getZoneMinutes() == 0 ? 0 : 1; }), 0);

    auto r = runInChild([] {
        setenv("TZ", "CST-8", 1);
        tzset();
        VerIdAzav_System_setDebugOn(1);
        VerIdAzav_Time_getZoneMinutes();
        return 0;
    });
    EXPECT_EQ(normalize(r.out),
              kLog.dbg("VerIdAzav_Time_getZoneMinutes", "zone: CST, UTC+08:00\n"));
}

TEST(TimeConvert, RecordAndWordConversions)
{
    // Epoch in UTC: 1970 is before 2000, so the year is stored as 0; the unread fields are cleared.
    EXPECT_EQ(inZone("UTC0",
                     [] {
                         VySystemTime st;
                         memset(&st, 0x55, sizeof st);
                         if (VerIdAzav_Time_sec2VySystemTime(&st, 0) != 0)
                             return 1;
                         VySystemTime want = {0, 1, 1, 0, 0, 0, 0, 0};
                         return memcmp(&st, &want, sizeof st) == 0 ? 0 : 2;
                     }),
              0);
    EXPECT_EQ(VerIdAzav_Time_sec2VySystemTime(nullptr, 0), -1);
    EXPECT_EQ(VerIdAzav_Time_VySystemTime2Sec(nullptr), -1);

    // Year 24, month 0 (January), day 1, midnight: local midnight of 1 January 2024.
    const VyHeadDateTime word = (24u << 26) | (0u << 22) | (1u << 17);
    EXPECT_EQ(inZone("UTC0",
                     [&] { return VerIdAzav_Time_VyHeadDateTime2Sec(word) == 1704067200 ? 0 : 1; }),
              0);
    EXPECT_EQ(inZone("CST-8",
                     [&] {
                         return VerIdAzav_Time_VyHeadDateTime2Sec(word) == 1704067200 - 8 * 3600
                                    ? 0
                                    : 1;
                     }),
              0);

    // Every field of the word lands in its place: 2031-12-25 13:45:59 UTC.
    EXPECT_EQ(inZone("UTC0",
                     [] {
                         VyHeadDateTime w = (31u << 26) | (12u << 22) | (25u << 17) | (13u << 12) |
                                            (45u << 6) | 59u;
                         int64_t sec = VerIdAzav_Time_VyHeadDateTime2Sec(w);
                         VySystemTime st;
                         if (VerIdAzav_Time_sec2VySystemTime(&st, sec) != 0)
                             return 1;
                         VySystemTime want = {31, 12, 25, 0, 13, 45, 59, 0};
                         if (memcmp(&st, &want, sizeof st) != 0)
                             return 2;
                         // Round trip through the record, and day 32 rolls into the next month.
                         if (VerIdAzav_Time_VySystemTime2Sec(&st) != sec)
                             return 3;
                         VySystemTime jan32 = {24, 1, 32, 0, 0, 0, 0, 0};
                         VySystemTime feb1 = {24, 2, 1, 0, 0, 0, 0, 0};
                         if (VerIdAzav_Time_VySystemTime2Sec(&jan32) !=
                             VerIdAzav_Time_VySystemTime2Sec(&feb1))
                             return 4;
                         VySystemTime month0 = {24, 0, 1, 7, 0, 0, 0, 9}; // month 0 = January
                         return VerIdAzav_Time_VySystemTime2Sec(&month0) == 1704067200 ? 0 : 5;
                     }),
              0);
}

TEST(TimeConvert, YearsAtTheLimitsOfTheCalendar)
{
    EXPECT_EQ(inZone("UTC0",
                     [] {
                         VySystemTime huge = {INT32_MAX, 1, 1, 0, 0, 0, 0, 0};
                         if (VerIdAzav_Time_VySystemTime2Sec(&huge) != -1)
                             return 1;
                         // About two billion years on: the calendar year still fits an int.
                         const int64_t sec = (int64_t)(INT32_MAX - 3000) * 31556952;
                         VySystemTime st;
                         if (VerIdAzav_Time_sec2VySystemTime(&st, sec) != 0)
                             return 2;
                         return st.year > INT32_MAX - 6000 && st.month >= 1 && st.month <= 12 ? 0
                                                                                              : 3;
                     }),
              0);
}

} // namespace time_test
