// SPDX-License-Identifier: MIT
// Clocks (wall clock and monotonic), local date and time texts, and conversions between seconds
// and the calendar records (years counted from 2000, local time). No state. Log lines name the
// exported functions (the clock readers' helper is given the reader's name).
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <time.h>

#include "internal/log.hpp"
#include "internal/text.hpp"
#include "veridazav/clock.h"

namespace
{

const char *const kWeekDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

const char *weekDay(const struct tm &stTm)
{
    return (stTm.tm_wday >= 0 && stTm.tm_wday < 7) ? kWeekDays[stTm.tm_wday] : "???";
}

// Current local calendar time; false when the conversion fails.
bool localNow(struct tm &stTm)
{
    time_t now = time(nullptr);
    memset(&stTm, 0, sizeof(stTm));
    return localtime_r(&now, &stTm) != nullptr;
}

enum class Stamp { Date, YMDHMS, YMD, HMS };

// The local time now in one of the text layouts, copied into pBuf as far as it fits.
char *nowText(char *pBuf, uint32_t size, Stamp eStamp)
{
    struct tm stTm;
    localNow(stTm);
    char aText[64];
    aText[0] = '\0';
    const int year = stTm.tm_year + 1900;
    const int month = stTm.tm_mon + 1;
    switch (eStamp) {
    case Stamp::Date:
        snprintf(aText, sizeof(aText), "%04d/%02d/%02d %s %02d:%02d:%02d", year, month,
                 stTm.tm_mday, weekDay(stTm), stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
        break;
    case Stamp::YMDHMS:
        snprintf(aText, sizeof(aText), "%04d_%02d_%02d-%02d_%02d_%02d", year, month, stTm.tm_mday,
                 stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
        break;
    case Stamp::YMD:
        snprintf(aText, sizeof(aText), "%04d_%02d_%02d", year, month, stTm.tm_mday);
        break;
    case Stamp::HMS:
        snprintf(aText, sizeof(aText), "%02d_%02d_%02d", stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
        break;
    }
    if (pBuf)
        vy::copyTruncated(pBuf, size, aText);
    return pBuf;
}

int64_t localFieldsToSec(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                         int32_t second)
{
    // Years since 1900 must fit the calendar record's int.
    const int64_t tmYear = static_cast<int64_t>(year) + 2000 - 1900;
    if (tmYear > INT_MAX)
        return -1;
    struct tm stTm;
    memset(&stTm, 0, sizeof(stTm));
    stTm.tm_sec = second;
    stTm.tm_min = minute;
    stTm.tm_hour = hour;
    stTm.tm_mday = day;
    stTm.tm_mon = (month > 0 ? month : 1) - 1;
    stTm.tm_year = static_cast<int>(tmYear);
    stTm.tm_isdst = 0;
    time_t t = mktime(&stTm);
    return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

// The wall clock in microseconds.
uint64_t wallClockUs()
{
    struct timeval tv = {0, 0};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

// The monotonic clock in nanoseconds; its debug line names the exported reader pFunc.
uint64_t monotonicNs(const char *pFunc)
{
    struct timespec ts = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    VY_LOG_DBG_AT(pFunc, "CLOCK_MONOTONIC: %llu, %lu\n", static_cast<unsigned long long>(ts.tv_sec),
                  static_cast<unsigned long>(ts.tv_nsec));
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

extern "C" {

// Wall clock; the SinceBoot readings are monotonic.
VY_API uint64_t VerIdAzav_Time_getNowUs(void)
{
    return wallClockUs();
}

VY_API uint64_t VerIdAzav_Time_getNowMs(void)
{
    return wallClockUs() / 1000u;
}

VY_API uint64_t VerIdAzav_Time_getUsSinceBoot(void)
{
    return monotonicNs(__func__) / 1000u;
}

VY_API uint64_t VerIdAzav_Time_getMsSinceBoot(void)
{
    return monotonicNs(__func__) / 1000000u;
}

VY_API int64_t VerIdAzav_Time_getSecondsSinceBoot(void)
{
    struct sysinfo stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (sysinfo(&stInfo) != 0) {
        int err = errno;
        VY_LOG_ERR("sysinfo Failed,errno:%u[%s]\n", static_cast<unsigned>(err), vy::errText(err));
        return -1;
    }
    return static_cast<int64_t>(stInfo.uptime);
}

VY_API int32_t VerIdAzav_Time_printDate(void)
{
    struct tm stTm;
    localNow(stTm);
    VY_LOG_CONTENT("%04d/%02d/%02d ", stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday);
    VY_LOG_CONTENT("%s %02d:%02d:%02d\n", weekDay(stTm), stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
    return 0;
}

VY_API char *VerIdAzav_Time_getDateString(char *pBuf, uint32_t size)
{
    return nowText(pBuf, size, Stamp::Date);
}

VY_API char *VerIdAzav_Time_getYMDHMSString(char *pBuf, uint32_t size)
{
    return nowText(pBuf, size, Stamp::YMDHMS);
}

VY_API char *VerIdAzav_Time_getYMDString(char *pBuf, uint32_t size)
{
    return nowText(pBuf, size, Stamp::YMD);
}

VY_API char *VerIdAzav_Time_getHMSString(char *pBuf, uint32_t size)
{
    return nowText(pBuf, size, Stamp::HMS);
}

// Local time, year counted from 2000; -1 when it cannot be represented.
VY_API int64_t VerIdAzav_Time_VySystemTime2Sec(const VySystemTime *pstSystemTime)
{
    if (!pstSystemTime)
        return -1;
    return localFieldsToSec(pstSystemTime->year, pstSystemTime->month, pstSystemTime->day,
                            pstSystemTime->hour, pstSystemTime->minute, pstSystemTime->second);
}

VY_API int32_t VerIdAzav_Time_sec2VySystemTime(VySystemTime *pstSystemTime, int64_t sec)
{
    if (!pstSystemTime)
        return -1;
    memset(pstSystemTime, 0, sizeof(*pstSystemTime));
    time_t t = static_cast<time_t>(sec);
    struct tm stTm;
    memset(&stTm, 0, sizeof(stTm));
    if (!localtime_r(&t, &stTm))
        return -1;
    int32_t year = stTm.tm_year - (2000 - 1900); // tm_year + 1900 may overflow
    pstSystemTime->year = year < 0 ? 0 : year;
    pstSystemTime->month = stTm.tm_mon + 1;
    pstSystemTime->day = stTm.tm_mday;
    pstSystemTime->hour = stTm.tm_hour;
    pstSystemTime->minute = stTm.tm_min;
    pstSystemTime->second = stTm.tm_sec;
    return 0;
}

// Packed fields, low bits first: second 6, minute 6, hour 5, day 5, month 4, year 6.
VY_API int64_t VerIdAzav_Time_VyHeadDateTime2Sec(VyHeadDateTime headDateTime)
{
    const int32_t second = static_cast<int32_t>(headDateTime & 0x3F);
    const int32_t minute = static_cast<int32_t>((headDateTime >> 6) & 0x3F);
    const int32_t hour = static_cast<int32_t>((headDateTime >> 12) & 0x1F);
    const int32_t day = static_cast<int32_t>((headDateTime >> 17) & 0x1F);
    const int32_t month = static_cast<int32_t>((headDateTime >> 22) & 0x0F);
    const int32_t year = static_cast<int32_t>((headDateTime >> 26) & 0x3F);
    return localFieldsToSec(year, month, day, hour, minute, second);
}

VY_API int32_t VerIdAzav_Time_getZoneMinutes(void)
{
    struct tm stTm;
    localNow(stTm);
    const long offset = stTm.tm_gmtoff;
    const long absOffset = offset < 0 ? -offset : offset;
    VY_LOG_DBG("zone: %s, UTC%c%02ld:%02ld\n", stTm.tm_zone ? stTm.tm_zone : "NULL",
               offset < 0 ? '-' : '+', absOffset / 3600, (absOffset % 3600) / 60);
    return static_cast<int32_t>(offset / 60);
}

} // extern "C"
